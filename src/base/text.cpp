/*
 * Trims, cuts, checks, repairs and escapes text held as UTF-8 bytes. The trimming, counting and
 * checking loops walk it with ICU's macros, which give a negative value for an ill-formed
 * sequence; the escaping, repair and control-character loops look at the bytes themselves. The
 * lossy and form decoders build on the plain percent decoder. Nothing here keeps state between
 * calls.
 */
#include "base/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <algorithm>
#include <string>

namespace orvanta {

std::string_view trim_white_space_end(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t end = static_cast<int32_t>(s.size());
  while (end > 0) {
    int32_t i = end;
    UChar32 c;
    U8_PREV(p, 0, i, c);
    // U8_PREV has moved i back to the start of the character, but end follows only for white
    // space. For "a", U+00A0 and a space, end goes 4, 3, 1 and stops at the letter. An ill-formed
    // byte also stops the trim and is kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = i;
  }
  return s.substr(0, static_cast<std::size_t>(end));
}

std::string_view trim_white_space(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t start = 0;
  while (start < len) {
    int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    start = i;
  }
  // The result is a view into the caller's bytes, empty when start has reached len.
  return trim_white_space_end(s.substr(static_cast<std::size_t>(start)));
}

namespace {
// Length of the UTF-8 sequence starting at s[i], 1 for a byte that starts none.
std::size_t seq_len(std::string_view s, std::size_t i) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t j = static_cast<int32_t>(i);
  UChar32 c;
  U8_NEXT(p, j, static_cast<int32_t>(s.size()), c);
  return static_cast<std::size_t>(j) - i;
}
}  // namespace

std::string cut_chars(std::string_view s, std::size_t n) {
  std::size_t i = 0, count = 0;
  // Whole sequences are stepped over, so a well-formed character is never split: for "é€x" and n =
  // 2, i goes 0, 2, 5 and five bytes are returned. A text shorter than n comes back whole.
  while (i < s.size() && count < n) {
    i += seq_len(s, i);
    ++count;
  }
  return std::string(s.substr(0, i));
}

std::size_t char_count(std::string_view s) {
  std::size_t i = 0, count = 0;
  while (i < s.size()) {
    i += seq_len(s, i);
    ++count;
  }
  return count;
}

bool utf8_valid(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  int32_t len = static_cast<int32_t>(s.size());
  int32_t i = 0;
  while (i < len) {
    UChar32 c;
    U8_NEXT(p, i, len, c);
    if (c < 0) return false;
  }
  return true;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A C1 control (U+0080..U+009F) begins at `i`: its two UTF-8 bytes.
bool c1_control_at(std::string_view text, std::size_t i) {
  if (static_cast<unsigned char>(text[i]) != 0xc2 || i + 1 >= text.size()) return false;
  const auto next = static_cast<unsigned char>(text[i + 1]);
  return next >= 0x80 && next <= 0x9f;
}
}  // namespace

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside the text, so "%4" at the end stays as sent, while "%41" gives 4
    // * 16 + 1 = 65, "A". The output isn't decoded again: "%2541" becomes "%41".
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(s[i]);
  }
  return out;
}

std::string percent_decode_lossy(std::string_view s) { return utf8_lossy(percent_decode(s)); }

std::optional<std::string> percent_decode_strict(std::string_view s, bool form) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      // Only a "+" in the raw text is changed; one made from %2B is pushed further down and stays
      // a plus.
      out.push_back(form && s[i] == '+' ? ' ' : s[i]);
      continue;
    }
    if (i + 2 >= s.size()) return std::nullopt;
    int hi = hex_value(s[i + 1]), lo = hex_value(s[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked on the whole result, since one character may span several escapes: %C3%A9 is "é",
  // though neither byte is valid alone.
  if (!utf8_valid(out)) return std::nullopt;
  return out;
}

std::string percent_encode(std::string_view s) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    if (!out.empty()) out += '&';
    out += percent_encode(name);
    out += '=';
    out += percent_encode(value);
  }
  return out;
}

std::map<std::string, std::string> form_decode(std::string_view text) {
  std::map<std::string, std::string> out;
  auto decode = [](std::string_view part) {
    std::string s(part);
    // Plus signs are replaced before the escapes are decoded, or a plus sent as %2B would become a
    // space too.
    for (char& c : s)
      if (c == '+') c = ' ';
    return percent_decode(s);
  };
  while (!text.empty()) {
    auto amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    auto eq = pair.find('=');
    std::string name = decode(pair.substr(0, eq));
    std::string value = eq == std::string_view::npos ? std::string() : decode(pair.substr(eq + 1));
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

std::string utf8_lossy(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = p[i];
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // The longest well-formed prefix decides how many bytes one replacement stands for.
    std::size_t len = (c >= 0xC2 && c <= 0xDF) ? 2 : (c >= 0xE0 && c <= 0xEF) ? 3 : (c >= 0xF0 && c <= 0xF4) ? 4 : 0;
    // Stray continuation bytes, C0, C1 and F5 to FF can't start a character; each gets a
    // replacement of its own.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    std::size_t k = 1;
    for (; k < len && i + k < s.size(); ++k) {
      unsigned char b = p[i + k];
      unsigned char lo = 0x80, hi = 0xBF;
      // The second byte has tighter limits after four leads: E0 and F0 would otherwise allow
      // overlong forms, ED surrogates and F4 values past U+10FFFF.
      if (k == 1) {
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      if (b < lo || b > hi) break;
    }
    if (k == len) {
      out.append(s.substr(i, len));
    } else {
      out += kReplacement;
    }
    // k is at least 1, so the loop always advances, and the byte that broke the sequence is read
    // again as a new start. F0 9F 98 41 gives one replacement for three bytes, then "A"; ED A0 80
    // gives three replacements.
    i += k;
  }
  return out;
}

std::string sanitize_text(std::string_view text, bool keep_newlines) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\t' || c == '\r') {
      out.push_back(' ');
    } else if (c == '\n') {
      out.push_back(keep_newlines ? '\n' : ' ');
    } else if (c < 0x20 || c == 0x7f) {
      // dropped
    } else if (c1_control_at(text, i)) {
      ++i;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

bool has_control_char(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Tab, CR and LF count as controls here, though sanitize_text turns them into spaces or keeps
    // them.
    if (c < 0x20 || c == 0x7f || c1_control_at(text, i)) return true;
  }
  return false;
}

namespace {

// A name whose stem (before its first dot, trailing white space dropped) is a device name.
bool stem_reserved(std::string_view name) {
  // Without a dot, find gives npos and min takes the whole name. "nul.tar.gz" has the stem "nul",
  // and "com1 .txt" loses its space; both are reserved once upper-cased.
  std::string stem(name.substr(0, std::min(name.find('.'), name.size())));
  while (!stem.empty() && (stem.back() == ' ' || stem.back() == '\t')) stem.pop_back();
  std::string_view ws = trim_white_space_end(stem);
  stem.resize(ws.size());
  for (char& c : stem)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  // Exactly one digit may follow: "LPT1" matches, "COM10" doesn't.
  return stem.size() == 4 && (stem.starts_with("COM") || stem.starts_with("LPT")) && stem[3] >= '0' && stem[3] <= '9';
}

}  // namespace

bool file_name_safe(std::string_view name) {
  if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    auto c = static_cast<unsigned char>(name[i]);
    if (c == '/' || c == '\\' || c == ':' || c < 0x20 || c == 0x7F) return false;
    // U+0080 to U+009F are C2 80 to C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < name.size()) {
      auto n = static_cast<unsigned char>(name[i + 1]);
      if (n >= 0x80 && n <= 0x9F) return false;
    }
  }
  if (name.back() == '.' || name.back() == ' ') return false;
  return !stem_reserved(name);
}

}  // namespace orvanta
