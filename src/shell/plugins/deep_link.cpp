#include "shell/plugins/deep_link.h"

#include <algorithm>

#include "base/origin.h"
#include "shell/app.h"

namespace orvanta::shell {
namespace {

constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The authority after "//": optional user info, a host without the characters that can't
// stand in one (an IPv6 address in brackets), and an optional port of at most 65535.
bool authority_valid(std::string_view a) {
  if (auto at = a.rfind('@'); at != std::string_view::npos) a = a.substr(at + 1);
  std::string_view host = a, port;
  if (a.starts_with('[')) {
    auto close = a.find(']');
    if (close == std::string_view::npos) return false;
    host = a.substr(1, close - 1);
    auto after = a.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return false;
      port = after.substr(1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), [](char c) {
          return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
        }))
      return false;
  } else {
    if (auto colon = a.find(':'); colon != std::string_view::npos) {
      host = a.substr(0, colon);
      port = a.substr(colon + 1);
    }
    constexpr std::string_view forbidden = "#/:<>?@[\\]^|";
    if (host.find_first_of(forbidden) != std::string_view::npos) return false;
  }
  // Leading zeros don't count: a link may write the port as "0080".
  std::size_t start = port.find_first_not_of('0');
  return start == std::string_view::npos || port_parse(port.substr(start)).has_value();
}

}  // namespace

std::optional<std::string> url_scheme(std::string_view text) {
  // Spaces and control characters don't belong in a link handed over on a command line.
  for (char c : text)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || !is_alpha(text[0])) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
  }
  auto rest = text.substr(colon + 1);
  if (rest.starts_with("//")) {
    auto authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (!authority_valid(authority)) return std::nullopt;
  }
  return scheme;
}

DeepLinkPlugin::DeepLinkPlugin(std::vector<std::string> argv) : own_argv(std::move(argv)) {}

std::optional<std::string> DeepLinkPlugin::link_of(const std::vector<std::string>& argv) const {
  // A link longer than any the application makes (8 KiB) is refused rather than carried along.
  if (argv.size() != 2 || argv[1].size() > 8 * 1024) return std::nullopt;
  auto scheme = url_scheme(argv[1]);
  if (!scheme || std::find(schemes.begin(), schemes.end(), *scheme) == schemes.end()) return std::nullopt;
  return argv[1];
}

void DeepLinkPlugin::init(AppHandle& handle) {
  app = &handle;
  schemes.clear();
  for (const auto& s : handle.config().deep_link_schemes) {
    std::string lower;
    for (char c : s) lower.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    schemes.push_back(std::move(lower));
  }
  // The page doesn't exist yet: it finds this link through get_current, so nothing is emitted.
  if (auto link = link_of(own_argv)) {
    std::lock_guard lock(mu);
    current = std::vector<std::string>{*link};
  }
}

void DeepLinkPlugin::handle_second_instance(const std::vector<std::string>& argv) {
  if (!app) return;
  auto link = link_of(argv);
  if (!link) return;
  {
    std::lock_guard lock(mu);
    current = std::vector<std::string>{*link};
  }
  app->events().emit_to(kMainWindow, kNewUrlEvent, Json::array({*link}));
}

Reply DeepLinkPlugin::handle(PluginCall& call) {
  if (call.command != "get_current") return Reply::reject_text("Command " + call.name + " not found");
  std::lock_guard lock(mu);
  return Reply::value(current ? Json(*current) : Json(nullptr));
}

}  // namespace orvanta::shell
