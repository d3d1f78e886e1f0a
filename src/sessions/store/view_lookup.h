// A session's view found by its id or by its name, in the record's own list; nullptr when the
// session has none.
#pragma once

#include <string_view>

#include "sessions/store/record.h"

namespace orvanta {

inline ViewMeta* view_with_id(SessionMeta& meta, std::string_view id) {
  for (auto& v : meta.views)
    if (v.id == id) return &v;
  return nullptr;
}

inline const ViewMeta* view_with_id(const SessionMeta& meta, std::string_view id) {
  for (const auto& v : meta.views)
    if (v.id == id) return &v;
  return nullptr;
}

inline ViewMeta* view_named(SessionMeta& meta, std::string_view name) {
  for (auto& v : meta.views)
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace orvanta
