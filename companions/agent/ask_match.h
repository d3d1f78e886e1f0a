// How an answer is read for the brand: whole-word, case-insensitive matches of its names, its
// site and its competitors, and where the brand stands among the products the answer names.
// Kept apart from the ask loop so that the rules can be tested as a table.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvanta::agent {

// The version of these rules; kept with every ask so that checks made with other rules aren't
// compared with each other.
inline constexpr unsigned kMatchVersion = 1;

// The offset of the first whole-word occurrence of `needle` in `text`, compared after Unicode
// simple lower-casing: the characters just before and after must each be absent or neither a
// letter nor a digit. None when it doesn't occur (or `needle` is blank).
std::optional<std::size_t> whole_word_find(std::string_view text, std::string_view needle);

// The host of an http(s) address, lower-cased, without "www." and a trailing dot; empty when
// there is none.
std::string url_host(std::string_view url);
// Whether `host` is the site itself or one of its subdomains.
bool host_is_site(std::string_view host, std::string_view site);

struct AnswerMatch {
  bool named = false;               // one of the brand's names occurs
  bool mentioned = false;           // named, or the site occurs in the text or among the sources
  std::string position;             // "first", "list", "end" or "none"
  unsigned rank = 0;                // the brand's place among the products named, 1-based; 0: not named
  unsigned of = 0;                  // how many products (the brand and its competitors) the answer names
  std::vector<std::string> others;  // the competitors named, in the order they first occur
};

AnswerMatch answer_match(std::string_view answer, const std::vector<std::string>& names, const std::string& site,
                         const std::vector<std::string>& competitors, const std::vector<std::string>& source_urls);

}  // namespace orvanta::agent
