// A project's website as the person typed it, made into a web address, and the host that names
// the site in an ask or a draft.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace orvanta {

// The trimmed text with "https://" put in front when it has no "://"; none when it is empty,
// holds white space, isn't http or https, or gives no host. Letter case is kept.
std::optional<std::string> site_url_normalize(std::string_view website);

// The address's host as a URL parser finds it, lower-cased, without one trailing "." and a
// leading "www."; none when the address doesn't parse or has no host left.
std::optional<std::string> site_host_of(std::string_view address);

}  // namespace orvanta
