#include "chat/shell_lexer.h"

#include <algorithm>

namespace orvanta {

namespace {

// Every special character of the lexer is ASCII, and UTF-8 continuation bytes never equal an
// ASCII byte, so reading bytes splits the text exactly as reading code points would.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s(text) {}

  ShellSplit run() {
    while (i < s.size()) {
      if (quote == '\'') {
        single_quoted();
      } else if (quote == '"') {
        double_quoted();
      } else {
        unquoted();
      }
    }
    if (quote != 0) out.nested = true;
    if (redirect_pending && !started) writes = true;
    end_segment();
    return std::move(out);
  }

 private:
  std::string_view s;
  std::size_t i = 0;
  std::string word;
  bool started = false;
  char quote = 0;
  bool redirect_pending = false;
  std::vector<std::string> words;
  bool writes = false;
  ShellSplit out;

  char peek(std::size_t ahead) const { return i + ahead < s.size() ? s[i + ahead] : '\0'; }
  bool has(std::size_t ahead) const { return i + ahead < s.size(); }

  void finish_word() {
    if (started) {
      if (redirect_pending) {
        // ">&2" and ">&-" never get here (output_redirect takes them), so a target that still
        // begins with "&" was quoted or escaped ("> '&x'") and names a file.
        if (word != "/dev/null") writes = true;
        redirect_pending = false;
      } else {
        words.push_back(std::move(word));
      }
    }
    word.clear();
    started = false;
  }

  void end_segment() {
    finish_word();
    // An operator right after a redirection ("echo hi > ; ls", "echo >| f"): the output goes
    // somewhere this segment names, so it counts as a write here rather than on the next one.
    if (redirect_pending) {
      writes = true;
      redirect_pending = false;
    }
    if (!words.empty() || writes) {
      CommandSegment seg;
      for (std::size_t k = 0; k < words.size(); ++k) {
        if (k > 0) seg.text += ' ';
        seg.text += words[k];
      }
      seg.words = std::move(words);
      seg.writes = writes;
      out.segments.push_back(std::move(seg));
    }
    words.clear();
    writes = false;
  }

  void append(char c) {
    word += c;
    started = true;
  }

  void single_quoted() {
    char c = s[i++];
    if (c == '\'') {
      quote = 0;
    } else {
      word += c;
    }
  }

  void double_quoted() {
    char c = s[i++];
    if (c == '"') {
      quote = 0;
    } else if (c == '$' && peek(0) == '(') {
      out.nested = true;
      keep_substitution(i + 1, ')');
    } else if (c == '`') {
      out.nested = true;
      keep_substitution(i, '`');
    } else if (c == '\\') {
      if (has(0)) {
        word += s[i++];
      } else {
        word += c;
      }
    } else {
      word += c;
    }
  }

  // The text from `from` to the closing character: parentheses counted for ")", the next
  // unescaped backquote for "`"; to the end of the text when it never closes.
  std::string substitution(std::size_t from, char close) const {
    int depth = 0;
    std::size_t k = from;
    for (; k < s.size(); ++k) {
      const char c = s[k];
      if (c == '\\') {
        ++k;
        continue;
      }
      if (close == ')' && c == '(') ++depth;
      if (c == close) {
        if (depth == 0) break;
        --depth;
      }
    }
    return std::string(s.substr(from, std::min(k, s.size()) - from));
  }

  // Each kept text is scanned to its end and copied, so a line of many openings is kept to a
  // few: past them the line is nested all the same and asks.
  void keep_substitution(std::size_t from, char close) {
    if (out.quoted_substitutions.size() >= kShellQuotedSubstitutionsMax) return;
    out.quoted_substitutions.emplace_back(substitution(from, close));
  }

  static bool is_word_end(char c) {
    return c == '\0' || c == ' ' || c == '\t' || c == '\n' || c == ';' || c == '&' || c == '|' || c == '(' ||
           c == ')' || c == '<' || c == '>';
  }

  void output_redirect() {
    // A descriptor number before ">" ("2>") belongs to the operator.
    if (started) {
      bool digits = !word.empty();
      for (char c : word)
        if (!((c >= '0' && c <= '9') || c == '&')) digits = false;
      if (digits) {
        word.clear();
        started = false;
      } else {
        finish_word();
      }
    }
    // A redirection still waiting for its target when another begins ("> > f") writes anyway.
    if (redirect_pending) {
      writes = true;
      redirect_pending = false;
    }
    if (peek(0) == '>') ++i;
    if (peek(0) == '&') {
      std::size_t k = 1;
      while (has(k) && ((s[i + k] >= '0' && s[i + k] <= '9') || s[i + k] == '-')) ++k;
      if (k > 1 && is_word_end(peek(k))) {
        // ">&2", "2>&1", ">&-": a descriptor, no file.
        i += k;
        return;
      }
      ++i;
      if (k > 1) {
        // ">&2x" names a file, not a descriptor: the digits start its target.
        redirect_pending = true;
        return;
      }
    }
    redirect_pending = true;
  }

  void unquoted() {
    char c = s[i++];
    switch (c) {
      case ' ':
      case '\t':
        finish_word();
        return;
      case '\n':
      case ';':
      case ')':
        end_segment();
        return;
      case '&':
      case '|':
        end_segment();
        if (peek(0) == c) ++i;
        return;
      case '(':
      case '`':
        out.nested = true;
        end_segment();
        return;
      case '\'':
      case '"':
        started = true;
        quote = c;
        return;
      case '#':
        if (!started) {
          while (i < s.size() && s[i] != '\n') ++i;
          return;
        }
        append(c);
        return;
      case '$':
        if (peek(0) == '(') {
          out.nested = true;
          end_segment();
          ++i;
          return;
        }
        if (peek(0) == '\'') {
          out.nested = true;
          append(c);
          return;
        }
        append(c);
        return;
      case '<':
        if (peek(0) == '(') {
          out.nested = true;
          end_segment();
          ++i;
          return;
        }
        if (peek(0) == '<') out.nested = true;
        finish_word();
        return;
      case '>':
        if (peek(0) == '(') {
          out.nested = true;
          end_segment();
          ++i;
          return;
        }
        output_redirect();
        return;
      case '\\':
        if (peek(0) == '\n') {
          ++i;
          return;
        }
        if (has(0)) {
          append(s[i++]);
          return;
        }
        append(c);
        return;
      default:
        append(c);
        return;
    }
  }
};

}  // namespace

ShellSplit shell_segments(std::string_view command) { return Lexer(command).run(); }

}  // namespace orvanta
