#include "providers/store.h"

#include <limits>

#include "base/json_read.h"
#include "platform/files.h"

namespace orvanta {

std::optional<ProvidersConfig> providers_config_parse(std::string_view text) {
  auto doc = json_read_strict(text);
  if (!doc || !doc->is_object()) return std::nullopt;
  ProvidersConfig c;
  auto v = doc->find("version");
  if (v == doc->end() || !v->is_number_unsigned() ||
      v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  c.version = static_cast<std::uint32_t>(v->get<std::uint64_t>());
  if (auto p = doc->find("providers"); p != doc->end()) {
    if (!p->is_array()) return std::nullopt;
    for (const auto& r : *p) {
      if (!r.is_object()) return std::nullopt;
      c.providers.push_back(r);
    }
  }
  if (auto r = doc->find("roles"); r != doc->end()) {
    if (!r->is_object()) return std::nullopt;
    for (auto it = r->begin(); it != r->end(); ++it) {
      if (!it.value().is_object()) return std::nullopt;
      c.roles.emplace(it.key(), it.value());
    }
  }
  if (auto d = doc->find("deviceId"); d != doc->end()) {
    if (d->is_string())
      c.device_id = d->get<std::string>();
    else if (!d->is_null())
      return std::nullopt;
  }
  return c;
}

ProvidersConfig providers_config_load(const std::filesystem::path& path) {
  auto text = platform::read_file(path);
  if (!text) return {};
  if (auto c = providers_config_parse(*text)) return std::move(*c);
  return {};
}

}  // namespace orvanta
