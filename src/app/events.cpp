#include "app/events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

namespace orvanta {

bool event_name_valid(std::string_view name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  int32_t len = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
    if (c == '-' || c == '/' || c == ':' || c == '_') continue;
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) continue;
    auto cat = u_charType(c);
    if (cat == U_DECIMAL_DIGIT_NUMBER || cat == U_LETTER_NUMBER || cat == U_OTHER_NUMBER) continue;
    return false;
  }
  return true;
}

void EventSink::emit_text(std::string_view name, std::string payload) {
  Json value = Json::parse(payload, nullptr, false);
  if (value.is_discarded()) {
    std::fprintf(stderr, "orvanta: the event %.*s was dropped: its payload is not JSON\n",
                 static_cast<int>(name.size()), name.data());
    return;
  }
  emit(name, std::move(value));
}

}  // namespace orvanta
