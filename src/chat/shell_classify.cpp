#include "chat/shell_classify.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>

#include "base/clock.h"
#include "base/text.h"
#include "chat/chat_state.h"
#include "sessions/panel/tool_actions.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

using Words = std::span<const std::string>;

constexpr std::array<std::string_view, 27> kReadOnly = {
    "ls",   "cat",   "head", "tail", "wc",      "pwd",      "echo",    "printf", "rg",
    "grep", "which", "file", "stat", "du",      "df",       "date",    "uniq",   "cut",
    "tr",   "diff",  "tree", "jq",   "ffprobe", "basename", "dirname", "shasum", "sha256sum"};

constexpr std::array<std::string_view, 14> kTwoWord = {"git", "npm",    "pnpm",    "yarn", "bun", "cargo", "docker",
                                                       "gh",  "gcloud", "orvanta", "brew", "pip", "uv",    "npx"};

constexpr std::array<std::string_view, 6> kPathOptions = {"--out",       "--audit",   "--findings",
                                                          "--questions", "--answers", "--next-steps"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& table, std::string_view w) {
  return std::find(table.begin(), table.end(), w) != table.end();
}

bool is_path_option(std::string_view w) { return one_of(kPathOptions, w); }

// A short-option cluster: one "-", not "--", and something after it.
bool short_cluster(std::string_view w) { return w.size() > 1 && w[0] == '-' && w[1] != '-'; }

// The option name of a long option word ("--out=x" → "--out").
std::string_view long_name(std::string_view w) { return w.substr(0, w.find('=')); }

// GNU getopt takes any unambiguous prefix of a long option ("--outp" is "--output"), so a
// check of a dangerous long option must catch its prefixes too. `least` is the shortest prefix
// that could select it.
bool long_option_prefix(std::string_view w, std::string_view option, std::size_t least) {
  if (!w.starts_with("--")) return false;
  std::string_view name = long_name(w);
  return name.size() >= least && option.starts_with(name);
}

bool git_read_only(Words args) {
  std::size_t i = 0;
  for (;;) {
    if (i < args.size() && args[i] == "-C" && args.size() - i >= 2) {
      i += 2;
    } else if (i < args.size() && args[i] == "--no-pager") {
      i += 1;
    } else {
      break;
    }
  }
  if (i >= args.size()) return false;
  std::string_view sub = args[i];
  static constexpr std::array<std::string_view, 6> kSubs = {"status", "diff", "log", "show", "rev-parse", "ls-files"};
  if (one_of(kSubs, sub)) {
    for (std::size_t k = i; k < args.size(); ++k) {
      if (args[k].starts_with("--output") || long_option_prefix(args[k], "--output", 4)) return false;
      // Both run the programs that git's settings name for diffs, as "git -c" would.
      if (args[k] == "--ext-diff" || args[k] == "--textconv") return false;
    }
    return true;
  }
  if (sub == "branch") {
    static constexpr std::array<std::string_view, 8> kBranch = {"-a",     "-r",    "-v",        "-vv",
                                                                "--list", "--all", "--remotes", "--show-current"};
    for (std::size_t k = i + 1; k < args.size(); ++k)
      if (!one_of(kBranch, args[k])) return false;
    return true;
  }
  return false;
}

bool find_read_only(Words args) {
  static constexpr std::array<std::string_view, 9> kActs = {"-exec", "-execdir", "-delete",  "-ok",     "-okdir",
                                                            "-fls",  "-fprint",  "-fprint0", "-fprintf"};
  for (const auto& a : args)
    if (one_of(kActs, a)) return false;
  return true;
}

bool sort_read_only(Words args) {
  for (const auto& a : args) {
    if (a == "-o" || a.starts_with("--output") || a.starts_with("--compress-program")) return false;
    if (long_option_prefix(a, "--output", 3) || long_option_prefix(a, "--compress-program", 3)) return false;
    if (short_cluster(a) && a.find('o') != std::string::npos) return false;
  }
  return true;
}

bool tree_read_only(Words args) {
  for (const auto& a : args) {
    if (a == "-o" || a.starts_with("--output")) return false;
    // tree reads short options as clusters ("-ao file" writes), and -R writes 00Tree.html into
    // every folder it descends.
    if (short_cluster(a) && a.find_first_of("oR") != std::string::npos) return false;
  }
  return true;
}

bool uniq_read_only(Words args) {
  std::size_t plain = 0;
  for (const auto& a : args)
    if (a.empty() || a[0] != '-') ++plain;
  return plain < 2;
}

bool rg_read_only(Words args) {
  for (const auto& a : args) {
    if (a == "--pre" || a.starts_with("--pre=")) return false;
    // ripgrep runs the program named here to print the host name in hyperlinks.
    if (a == "--hostname-bin" || a.starts_with("--hostname-bin=")) return false;
  }
  return true;
}

bool orvanta_read_only(Words args) {
  if (args.empty()) return false;
  if (args[0] == "visibility") return orvanta_cli_args_check(args.subspan(1));
  if (args.size() == 1) return args[0] == "help" || args[0] == "--help" || args[0] == "schema" || args[0] == "session";
  if (args.size() == 2) return (args[0] == "schema" || args[0] == "session") && args[1] == "--json";
  return false;
}

// Read-only words that still write or run something with certain arguments.
bool table_word_read_only(std::string_view first, Words args) {
  if (first == "date") {
    // -s/--set changes the system clock.
    for (const auto& a : args)
      if ((short_cluster(a) && a.find('s') != std::string::npos) || long_option_prefix(a, "--set", 3)) return false;
  } else if (first == "file") {
    // -C/--compile writes a compiled magic file.
    for (const auto& a : args)
      if ((short_cluster(a) && a.find('C') != std::string::npos) || long_option_prefix(a, "--compile", 4)) return false;
  } else if (first == "printf") {
    // bash's printf -v assigns to a name whose array subscript the shell evaluates, running any
    // command substitution in it.
    for (const auto& a : args)
      if (a.starts_with("-v")) return false;
  } else if (first == "ffprobe") {
    // -o and -report write files; a URL makes a network request.
    for (const auto& a : args)
      if (a == "-o" || a == "-report" || a.starts_with("-dump_attachment") || a.find("://") != std::string::npos)
        return false;
  }
  return true;
}

bool read_only(const CommandSegment& seg) {
  if (seg.words.empty()) return false;
  const std::string& first = seg.words[0];
  Words args = Words(seg.words).subspan(1);
  // bash opens a network connection for these names in redirections.
  for (const auto& a : args)
    if (a.starts_with("/dev/tcp/") || a.starts_with("/dev/udp/")) return false;
  if (first == "rg") return rg_read_only(args);
  if (first == "tree") return tree_read_only(args);
  if (first == "uniq") return uniq_read_only(args);
  if (first == "git") return git_read_only(args);
  if (first == "find") return find_read_only(args);
  if (first == "sort") return sort_read_only(args);
  if (first == "orvanta") return orvanta_read_only(args);
  if (first == "realpath") return true;
  if (one_of(kReadOnly, first)) return table_word_read_only(first, args);
  return false;
}

bool path_outside(const fs::path& session_dir, std::string_view text) {
  return !session_path_resolve(session_dir, text).inside;
}

// A tilde the shell expands: at the start of a word, or after "=" or ":".
bool has_expanding_tilde(std::string_view w) {
  for (std::size_t k = 0; k < w.size(); ++k)
    if (w[k] == '~' && (k == 0 || w[k - 1] == '=' || w[k - 1] == ':')) return true;
  return false;
}

// A part that starts with "." and holds a glob character may match "..".
bool has_dot_glob_part(std::string_view w) {
  std::size_t start = 0;
  while (start <= w.size()) {
    std::size_t end = w.find('/', start);
    if (end == std::string_view::npos) end = w.size();
    std::string_view part = w.substr(start, end - start);
    if (part.starts_with(".") && part.find_first_of("*?[") != std::string_view::npos) return true;
    start = end + 1;
  }
  return false;
}

// Whether a read-only command's argument may name something outside the session folder: the
// word itself, the value after its first "=", any tail of a short-option cluster ("-rf/etc"),
// and every word whose expansion the shell decides ("$", backquotes, "~", braces, dot globs).
bool argument_reaches_outside(const fs::path& session_dir, std::string_view w) {
  if (w.find_first_of("$`") != std::string_view::npos) return true;
  if (has_expanding_tilde(w)) return true;
  if (w.find('{') != std::string_view::npos && w.find('}') != std::string_view::npos) return true;
  if (has_dot_glob_part(w)) return true;
  if (auto eq = w.find('='); eq != std::string_view::npos && path_outside(session_dir, w.substr(eq + 1))) return true;
  if (w.starts_with("--")) return false;
  if (short_cluster(w)) {
    // Each tail is resolved on disk: a cluster too long to try them all counts as outside.
    if (w.size() > 256) return true;
    for (std::size_t k = 2; k < w.size(); ++k)
      if (path_outside(session_dir, w.substr(k))) return true;
    return false;
  }
  return path_outside(session_dir, w);
}

// A word the shell may expand into names it finds on the disk.
bool is_glob_word(std::string_view w) { return w.find_first_of("*?[") != std::string_view::npos; }

// An option that makes a read-only command follow links as it goes: recursive -R, -L, the
// dereferencing and following long options (and the prefixes GNU getopt takes for them), tree -l,
// find -L, -H and -follow.
bool follows_links(std::string_view first, Words args) {
  for (const auto& a : args) {
    if (short_cluster(a) && a.find_first_of("RL") != std::string::npos) return true;
    if (a.starts_with("--dereference") || long_option_prefix(a, "--dereference", 4)) return true;
    if (a == "--follow" || long_option_prefix(a, "--follow", 4)) return true;
    if (first == "tree" && short_cluster(a) && a.find('l') != std::string::npos) return true;
    if (first == "find" && (a == "-H" || a == "-follow")) return true;
  }
  return false;
}

// Entries looked at for links before the session folder counts as holding one.
constexpr std::size_t kLinkScanMax = 20000;

// Whether some symbolic link below the session folder leads outside it (a dangling one by where
// it points). Links are not followed. A folder too large to look through whole, or one that
// can't be read, counts as holding one.
bool session_links_outside(const fs::path& session_dir) {
  std::error_code ec;
  const fs::path real = fs::canonical(session_dir, ec);
  if (ec) return true;
  fs::recursive_directory_iterator it(real, fs::directory_options::none, ec);
  if (ec) return true;
  std::size_t seen = 0;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (ec || ++seen > kLinkScanMax) return true;
    std::error_code lec;
    if (!it->is_symlink(lec)) continue;
    const fs::path target = fs::read_symlink(it->path(), lec);
    if (lec) return true;
    const fs::path joined = target.is_absolute() ? target : it->path().parent_path() / target;
    const fs::path lands = fs::weakly_canonical(joined, lec);
    if (lec || !path_components_within(lands, real)) return true;
  }
  return false;
}

// Looked up once per command line, and only when a segment needs it.
class OutsideLinks {
 public:
  explicit OutsideLinks(const fs::path& session_dir) : dir(session_dir) {}
  bool operator()() {
    if (!found) found = session_links_outside(dir);
    return *found;
  }

 private:
  const fs::path& dir;
  std::optional<bool> found;
};

enum class Need { No, Nested, TaintedCheck, OutsideArgument, Writes, NotReadOnly, TaintedRead };

std::vector<std::string_view> visibility_path_args(Words words) {
  std::vector<std::string_view> out;
  const bool propose = words[2] == "propose";
  for (std::size_t k = 3; k < words.size(); ++k) {
    std::string_view w = words[k];
    if (auto eq = w.find('='); eq != std::string_view::npos && is_path_option(w.substr(0, eq))) {
      out.push_back(w.substr(eq + 1));
    } else if (is_path_option(w)) {
      if (k + 1 < words.size()) out.push_back(words[++k]);
    } else if (propose && (w.empty() || w[0] != '-')) {
      out.push_back(w);
    }
  }
  return out;
}

Need segment_need(const CommandSegment& seg, bool nested, bool tainted, const fs::path& session_dir,
                  const std::vector<ParsedRule>& allow, OutsideLinks& links) {
  if (nested) return Need::Nested;
  const Words words(seg.words);
  if (tainted && visibility_reads_web(words) && words[2] == "check") return Need::TaintedCheck;
  if (words.size() > 3 && words[0] == "orvanta" && words[1] == "visibility") {
    for (std::string_view p : visibility_path_args(words))
      if (path_outside(session_dir, p)) return Need::OutsideArgument;
  }
  if (seg.writes) return Need::Writes;
  if (read_only(seg)) {
    if (tainted) {
      for (std::size_t k = 1; k < seg.words.size(); ++k)
        if (argument_reaches_outside(session_dir, seg.words[k])) return Need::TaintedRead;
      // A glob or a link followed on the way reaches through a link of the session folder, which
      // no argument shows.
      const Words args = Words(seg.words).subspan(1);
      const bool globs = std::any_of(args.begin(), args.end(), [](const auto& a) { return is_glob_word(a); });
      if ((globs || follows_links(seg.words[0], args)) && links()) return Need::TaintedRead;
    }
    return Need::No;
  }
  for (const auto& rule : allow)
    if (shell_matcher_matches(rule.matcher, seg.text)) return Need::No;
  return Need::NotReadOnly;
}

// The form selected by the words after `orvanta visibility`.
struct CliForm {
  std::vector<std::string_view> options;
  std::size_t max_positional = 0;
  bool positional_paths = false;
  std::string_view kind;  // the --kind value "save" demands, empty for any known kind
};

bool word_is_option(std::string_view w) { return !w.empty() && w[0] == '-'; }

bool utf8_next(std::string_view s, std::size_t& i, UChar32& c) {
  if (i >= s.size()) return false;
  int32_t k = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), k, static_cast<int32_t>(s.size()), c);
  i = static_cast<std::size_t>(k);
  return true;
}

// A word of the command that mentions curl or wget (maximal runs of ASCII letters, digits and "-").
bool mentions_downloader(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto in_word = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    };
    if (!in_word(text[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < text.size() && in_word(text[j])) ++j;
    std::string_view w = text.substr(i, j - i);
    if (w == "curl" || w == "wget") return true;
    i = j;
  }
  return false;
}

std::string join_words(Words words) {
  std::string text;
  for (std::size_t k = 0; k < words.size(); ++k) {
    if (k > 0) text += ' ';
    text += words[k];
  }
  return text;
}

bool is_assignment(std::string_view w) {
  const auto eq = w.find('=');
  if (eq == std::string_view::npos || eq == 0) return false;
  for (std::size_t k = 0; k < eq; ++k) {
    const char c = w[k];
    const bool ok = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (k > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

bool all_digits(std::string_view w) {
  return !w.empty() && std::all_of(w.begin(), w.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
}

// The commands that deny and ask rules are matched against: words and their joined text.
struct RuleCommand {
  std::vector<std::string> words;
  std::string text;
};
// What unwrapping one command line may cost: command lines inside command lines are lexed
// again, and a line built of many openings would otherwise take exponential time.
struct RuleCommands {
  std::vector<RuleCommand> list;
  std::size_t bytes_left = 0;  // still to be lexed again
  bool full() const { return list.size() >= 4096; }
};

// Deeper than this, a command is only judged by its outer words.
constexpr int kUnwrapDepth = 4;

void rule_texts(Words words, int depth, RuleCommands& out);

void rule_texts_of_line(std::string_view line, int depth, RuleCommands& out) {
  if (depth > kUnwrapDepth || line.size() > out.bytes_left || out.full()) return;
  out.bytes_left -= line.size();
  const ShellSplit split = shell_segments(line);
  for (const auto& seg : split.segments) rule_texts(seg.words, depth + 1, out);
  for (const auto& inner : split.quoted_substitutions) rule_texts_of_line(inner, depth + 1, out);
}

// Past the options of a wrapper; `with_value` lists its short options that take the next word.
std::size_t skip_options(Words words, std::size_t k, std::string_view with_value) {
  while (k < words.size() && words[k].size() > 1 && words[k][0] == '-') {
    if (words[k] == "--") return k + 1;
    if (words[k].size() == 2 && with_value.find(words[k][1]) != std::string_view::npos) ++k;
    ++k;
  }
  return k;
}

// The commands a segment runs as deny and ask rules see them: the segment itself, then the
// command behind leading assignments and wrappers (env, nohup, timeout, xargs, sudo, …), the
// command line of sh -c, bash -c and eval, and the command of find -exec. Allow rules never see
// these: they only ever match a segment as written.
void rule_texts(Words words, int depth, RuleCommands& out) {
  if (words.empty() || depth > kUnwrapDepth || out.full()) return;
  out.list.push_back({std::vector<std::string>(words.begin(), words.end()), join_words(words)});
  std::size_t k = 0;
  while (k < words.size() && is_assignment(words[k])) ++k;
  if (k > 0) return rule_texts(words.subspan(k), depth + 1, out);

  const std::string_view w = words[0];
  static constexpr std::array<std::string_view, 7> kPlain = {"nohup", "time",   "command", "builtin",
                                                             "exec",  "setsid", "unbuffer"};
  static constexpr std::array<std::string_view, 5> kShells = {"sh", "bash", "zsh", "dash", "ksh"};
  if (one_of(kPlain, w)) {
    // "command -v rm" only looks a name up.
    if (w == "command" && words.size() > 1 && (words[1] == "-v" || words[1] == "-V")) return;
    return rule_texts(words.subspan(skip_options(words, 1, "a")), depth + 1, out);
  }
  if (w == "sudo" || w == "doas") return rule_texts(words.subspan(skip_options(words, 1, "ugCDhprtU")), depth + 1, out);
  if (w == "nice" || w == "ionice" || w == "chrt" || w == "stdbuf" || w == "taskset") {
    k = skip_options(words, 1, "ncpl");
    while (k < words.size() && all_digits(words[k])) ++k;
    return rule_texts(words.subspan(k), depth + 1, out);
  }
  if (w == "timeout") {
    k = skip_options(words, 1, "sk");
    return rule_texts(words.subspan(std::min(k + 1, words.size())), depth + 1, out);
  }
  if (w == "xargs") return rule_texts(words.subspan(skip_options(words, 1, "InPLdEsa")), depth + 1, out);
  if (w == "env") {
    k = 1;
    while (k < words.size()) {
      const std::string& a = words[k];
      if (a == "-u" || a == "--unset" || a == "-C" || a == "--chdir") {
        k += 2;
      } else if (a == "-S" || a == "--split-string") {
        if (k + 1 < words.size()) rule_texts_of_line(words[k + 1], depth, out);
        k += 2;
      } else if (a.starts_with("-S") || a.starts_with("--split-string=")) {
        rule_texts_of_line(a.substr(a.starts_with("-S") ? 2 : 15), depth, out);
        ++k;
      } else if ((a.size() > 1 && a[0] == '-') || is_assignment(a)) {
        ++k;
      } else {
        break;
      }
    }
    return rule_texts(words.subspan(std::min(k, words.size())), depth + 1, out);
  }
  if (w == "watch") {
    k = skip_options(words, 1, "nd");
    if (k < words.size()) rule_texts_of_line(join_words(words.subspan(k)), depth, out);
    return;
  }
  if (w == "eval") return rule_texts_of_line(join_words(words.subspan(1)), depth, out);
  if (one_of(kShells, w)) {
    for (k = 1; k < words.size(); ++k) {
      const std::string& a = words[k];
      if (a.size() < 2 || a[0] != '-' || a[1] == '-') continue;
      if (a.find('c') != std::string::npos) {
        if (k + 1 < words.size()) rule_texts_of_line(words[k + 1], depth, out);
        return;
      }
    }
    return;
  }
  if (w == "find") {
    for (k = 1; k < words.size(); ++k) {
      if (words[k] != "-exec" && words[k] != "-execdir" && words[k] != "-ok" && words[k] != "-okdir") continue;
      std::size_t end = k + 1;
      while (end < words.size() && words[end] != ";" && words[end] != "+") ++end;
      rule_texts(words.subspan(k + 1, end - k - 1), depth + 1, out);
      k = end;
    }
  }
}

// Every text of the command line that deny and ask rules are matched against, in order.
std::vector<RuleCommand> command_rule_texts(std::string_view command, const ShellSplit& split) {
  RuleCommands out;
  out.bytes_left = 65536 + 8 * command.size();
  for (const auto& seg : split.segments) {
    if (seg.words.empty()) continue;
    rule_texts(seg.words, 0, out);
  }
  for (const auto& inner : split.quoted_substitutions) rule_texts_of_line(inner, 0, out);
  return std::move(out.list);
}

Json null_or(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

}  // namespace

bool cli_path_arg_safe(std::string_view text) {
  if (text.empty() || text[0] == '/' || text[0] == '~') return false;
  if (text.find_first_of("\\$`") != std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    if (text.substr(start, end - start) == "..") return false;
    start = end + 1;
  }
  return true;
}

bool orvanta_cli_args_check(std::span<const std::string> words) {
  if (words.empty()) return true;
  CliForm form;
  std::size_t rest = 1;
  const std::string_view first = words[0];
  const std::string_view second = words.size() > 1 ? std::string_view(words[1]) : std::string_view();
  if (first == "context") {
  } else if (first == "propose") {
    form.max_positional = 1;
    form.positional_paths = true;
  } else if (first == "ask") {
    form.options = {"--questions", "--out"};
  } else if (first == "check") {
    form.options = {"--url", "--out"};
  } else if (first == "questions" && second == "get") {
    form.options = {"--project", "--out"};
    rest = 2;
  } else if (first == "snapshots" && second == "get") {
    form.options = {"--project", "--kind"};
    form.max_positional = 1;
    rest = 2;
  } else if (first == "snapshots" && second == "list") {
    form.options = {"--project", "--kind", "--limit", "--cursor"};
    rest = 2;
  } else if (first == "save") {
    bool answers = false;
    for (std::size_t k = 1; k < words.size(); ++k) {
      if (words[k] == "--kind=ai_answers") answers = true;
      if (words[k] == "--kind" && k + 1 < words.size() && words[k + 1] == "ai_answers") answers = true;
    }
    if (answers) {
      form.options = {"--project", "--kind", "--answers", "--next-steps"};
      form.kind = "ai_answers";
    } else {
      form.options = {"--project", "--kind", "--audit", "--findings", "--mutation-id"};
      form.kind = "site_audit";
    }
  } else if (first == "--help" && words.size() == 1) {
    return true;
  } else {
    return false;
  }

  std::size_t positional = 0;
  for (std::size_t k = rest; k < words.size(); ++k) {
    std::string_view w = words[k];
    if (w == "--json" || w == "--help") continue;
    if (!word_is_option(w)) {
      if (++positional > form.max_positional) return false;
      if (form.positional_paths && !cli_path_arg_safe(w)) return false;
      continue;
    }
    std::string_view name = w;
    std::string_view value;
    if (auto eq = w.find('='); eq != std::string_view::npos) {
      name = w.substr(0, eq);
      value = w.substr(eq + 1);
    } else {
      if (k + 1 >= words.size()) return false;
      value = words[++k];
    }
    if (std::find(form.options.begin(), form.options.end(), name) == form.options.end()) return false;
    if (is_path_option(name) && !cli_path_arg_safe(value)) return false;
    if (name == "--kind") {
      if (value != "site_audit" && value != "ai_answers") return false;
      if (!form.kind.empty() && value != form.kind) return false;
    }
  }
  return true;
}

bool visibility_reads_web(std::span<const std::string> words) {
  return words.size() >= 3 && words[0] == "orvanta" && words[1] == "visibility" &&
         (words[2] == "ask" || words[2] == "check");
}

std::optional<std::string> shell_rule_suggest(std::span<const std::string> words) {
  if (words.empty()) return std::nullopt;
  const std::string& first = words[0];
  if (first.find_first_of("=/") != std::string::npos) return std::nullopt;
  // A quoted word holding a space ("'rm -rf' x") would give a rule for other commands than this one.
  auto spaced = [](const std::string& w) {
    const std::string n = shell_text_normalise(w);
    return n != w || n.find(' ') != std::string::npos;
  };
  if (spaced(first)) return std::nullopt;
  if (words.size() == 1) return "Shell(" + first + ":*)";
  if (one_of(kTwoWord, first) && (words[1].empty() || words[1][0] != '-')) {
    if (spaced(words[1])) return std::nullopt;
    return "Shell(" + first + " " + words[1] + ":*)";
  }
  return "Shell(" + first + ":*)";
}

std::string shell_text_normalise(std::string_view text) {
  std::string out;
  std::string piece;
  auto flush = [&] {
    if (piece.empty()) return;
    if (!out.empty()) out += ' ';
    out += piece;
    piece.clear();
  };
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t at = i;
    UChar32 c = 0;
    utf8_next(text, i, c);
    if (c >= 0 && u_isUWhiteSpace(c)) {
      flush();
    } else {
      piece.append(text.substr(at, i - at));
    }
  }
  flush();
  return out;
}

bool shell_matcher_matches(const RuleMatcher& matcher, std::string_view text) {
  switch (matcher.type) {
    case RuleMatcher::Type::ShellExact:
      return text == matcher.text;
    case RuleMatcher::Type::ShellPrefix:
      return text == matcher.text ||
             (text.size() > matcher.text.size() && text.starts_with(matcher.text) && text[matcher.text.size()] == ' ');
    case RuleMatcher::Type::File:
      return false;
  }
  return false;
}

bool shell_segment_needs_ask(const CommandSegment& segment, bool nested, bool tainted, const fs::path& session_dir,
                             const std::vector<ParsedRule>& allow) {
  OutsideLinks links(session_dir);
  return segment_need(segment, nested, tainted, session_dir, allow, links) != Need::No;
}

RuleOutcome shell_procedure(std::string_view command, const RuleSet& rules, std::string_view mode, bool tainted,
                            const HostCallContext& ctx) {
  if (trim_white_space(command).empty()) return RuleOutcome::deny("Give a command to run.");
  // The shell gets the command as a C string and so runs only what comes before a NUL: not the
  // command judged here ("find . -delete\0x" would pass as read-only).
  if (command.find('\0') != std::string_view::npos)
    return RuleOutcome::deny("Give a command without NUL characters: the shell would end it at the first one.");
  const ShellSplit split = shell_segments(command);

  const std::vector<RuleCommand> commands = command_rule_texts(command, split);
  for (const auto& command_seen : commands)
    for (const auto& rule : rules.deny)
      if (shell_matcher_matches(rule.matcher, command_seen.text))
        return RuleOutcome::deny("A rule denies this command: " + rule.pattern + ".");

  // Also behind a wrapper: "timeout 60 orvanta visibility check …" brings the web in all the same.
  std::optional<TaintSource> web;
  for (const auto& command_seen : commands) {
    if (visibility_reads_web(command_seen.words)) {
      web = TaintSource{"shell", cut_chars(command, 500), unix_now_ms()};
      break;
    }
  }
  if (mode == "skip") return RuleOutcome::allow_with(web);

  std::vector<const ParsedRule*> ask_matches;
  for (const auto& command_seen : commands)
    for (const auto& rule : rules.ask)
      if (shell_matcher_matches(rule.matcher, command_seen.text)) ask_matches.push_back(&rule);

  std::vector<std::pair<const CommandSegment*, Need>> unsafe;
  OutsideLinks links(ctx.session_dir);
  for (const auto& seg : split.segments) {
    Need need = segment_need(seg, split.nested, tainted, ctx.session_dir, rules.allow, links);
    if (need != Need::No) unsafe.emplace_back(&seg, need);
  }

  if (mode == "allowlist" && ask_matches.empty() && unsafe.empty()) return RuleOutcome::allow_with(web);

  bool publish = false;
  for (const ParsedRule* r : ask_matches)
    if (r->id == "d3") publish = true;

  const CommandSegment* named = !unsafe.empty()           ? unsafe.front().first
                                : !split.segments.empty() ? &split.segments.front()
                                                          : nullptr;
  std::string title =
      "Run " + (named && !named->words.empty() ? named->words.front() : std::string("this command")) + "?";

  std::optional<std::string> suggested;
  if (mode == "allowlist" && unsafe.size() == 1 && !tainted && !split.nested && ask_matches.empty() &&
      !unsafe.front().first->writes)
    suggested = shell_rule_suggest(unsafe.front().first->words);

  std::string detail;
  if (!ask_matches.empty()) {
    detail = "A rule asks before " + ask_matches.front()->pattern + " runs.";
  } else if (mode == "ask") {
    detail = "Ask every time is on for this tab.";
  } else if (tainted) {
    const bool reads_only = !unsafe.empty() && std::all_of(unsafe.begin(), unsafe.end(),
                                                           [](const auto& u) { return u.second == Need::TaintedRead; });
    detail = reads_only
                 ? "This conversation read the web, so reading files outside this session’s folder asks every time."
                 : "This conversation read the web, so commands outside the built-in allowlist ask every time.";
  } else if (split.nested) {
    detail = "It runs a command inside another, which the allowlist can’t check.";
  } else {
    detail = "It isn’t in the allowlist.";
  }

  std::optional<TaintSource> source = web;
  bool downloads = false;
  for (const ParsedRule* r : ask_matches)
    if (r->id == "d4" || r->id == "d5") downloads = true;
  if (split.nested && mentions_downloader(command)) downloads = true;
  if (downloads) source = TaintSource{"shell", std::string(command), 0};

  Json card = {{"kind", publish ? "publish" : "command"},
               {"tool", "bash"},
               {"title", title},
               {"detail", detail},
               {"command", std::string(command)},
               {"suggestedRule", null_or(suggested)},
               {"offerAlways", suggested.has_value()},
               {"offerSession", false}};
  return RuleOutcome::ask(std::move(card), std::move(source));
}

}  // namespace orvanta
