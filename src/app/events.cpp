/*
 * Checks event names and supplies the default text and byte paths of the event outlet. Bytes are
 * wrapped into JSON text, which is parsed back into a value for `emit`, so a sink that implements
 * only `emit` still receives them.
 */
#include "app/events.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdio>

#include "base/base64.h"

namespace orvanta {

bool event_name_valid(std::string_view name) {
  const auto* p = reinterpret_cast<const uint8_t*>(name.data());
  int32_t len = static_cast<int32_t>(name.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    // U8_NEXT gives a negative code point for malformed UTF-8, which refuses the whole name.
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
  // Parsing without exceptions marks bad text as discarded, so it can be dropped here instead of
  // throwing at the emitter.
  Json value = Json::parse(payload, nullptr, false);
  if (value.is_discarded()) {
    std::fprintf(stderr, "orvanta: the event %.*s was dropped: its payload is not JSON\n",
                 static_cast<int>(name.size()), name.data());
    return;
  }
  emit(name, std::move(value));
}

void EventSink::emit_bytes(std::string_view name, const std::string& head, std::string_view bytes) {
  emit_text(name, bytes_payload_text(head, bytes));
}

std::string bytes_payload_text(std::string_view head, std::string_view bytes) {
  std::string out;
  bytes_payload_append(out, head, bytes);
  return out;
}

void bytes_payload_append(std::string& out, std::string_view head, std::string_view bytes) {
  // Up to the object's closing brace, without the blanks before it.
  std::size_t end = head.find_last_of('}');
  if (end == std::string_view::npos) end = head.size();
  std::size_t last = end == 0 ? std::string_view::npos : head.find_last_not_of(" \t\r\n", end - 1);
  std::size_t kept = last == std::string_view::npos ? 0 : last + 1;
  // No comma may follow an opening brace: `{}` keeps `{` and gets `"data"` directly, while
  // `{"id":1}` keeps its first 7 characters and gets `,"data"`.
  const bool empty = kept == 0 || head[last] == '{';
  out.reserve(out.size() + bytes_payload_size(head, bytes));
  if (kept == 0) out += '{';
  out.append(head.substr(0, kept));
  out += empty ? "\"data\":\"" : ",\"data\":\"";
  base64_append(out, bytes);
  out += "\"}";
}

// For the head `{"id":1}` and 3 bytes this gives 8 + 12 + 4 = 24, while the text takes 22.
std::size_t bytes_payload_size(std::string_view head, std::string_view bytes) {
  // A brace if the head has none, ,"data":" and the closing "}.
  return head.size() + 12 + (bytes.size() + 2) / 3 * 4;
}

}  // namespace orvanta
