// The file tools: read, ls, grep, find, write and edit. Each is bounded: lines and entries are
// counted, long lines cut, walks stop after a number of entries, and the text answered never
// passes kTextCap.
#include <regex.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <system_error>

#include "base/base64.h"
#include "base/json_read.h"
#include "base/text.h"
#include "platform/files.h"
#include "tools.h"

namespace fs = std::filesystem;

namespace orvanta::agent::tools {

namespace {

// Lets the model look at and change files on disk. Each tool follows the same path: read the
// arguments, refuse bad ones with a sentence, resolve the path against the session folder, check
// what is there, and only then do the work. grep and find share walk, which feeds them entries
// through a callback and leaves in a Walk why it ended early; write and edit share the steps that
// follow a link and keep the file's mode. Nothing is remembered between calls, so edit reads the
// file afresh. Long work looks at the cancel flag as it goes.
constexpr std::size_t kReadDefaultLines = 2000;
constexpr std::size_t kLineCap = 2000;                // bytes of one line read back
constexpr std::uintmax_t kImageFileCap = 10u << 20;   // an image shown to the model
constexpr std::uintmax_t kEditFileCap = 20u << 20;    // a file edit reads whole
constexpr std::uintmax_t kSearchFileCap = 20u << 20;  // larger files aren't searched
// A match that lies wholly beyond this point of a line isn't found, which bounds the time one huge
// line can take.
constexpr std::size_t kSearchLineCap = 10000;         // bytes of a line the pattern sees
constexpr std::size_t kGrepShownLineCap = 300;        // bytes of a matching line answered
// ls uses it too, as the number of names it holds in memory.
constexpr std::size_t kWalkCap = 50000;               // entries one walk visits
constexpr std::size_t kListCap = 1000;                // entries ls answers

// A context without a flag can't be cancelled.
bool cancelled(const ToolContext& ctx) { return ctx.cancel && ctx.cancel->load(); }

// The mark is added only to a line longer than cap, so a caller that shortens its input beforehand
// must leave more than cap bytes for the cut to show.
std::string cut_line(std::string_view line, std::size_t cap) {
  if (line.size() <= cap) return std::string(line);
  std::size_t keep = cap;
  while (keep > 0 && (static_cast<unsigned char>(line[keep]) & 0xC0) == 0x80) --keep;
  return std::string(line.substr(0, keep)) + "… (line cut)";
}

// Callers pass the first 8192 bytes at most, so a NUL further on doesn't count. UTF-16 text with
// plain ASCII letters counts as binary, since half its bytes are NUL.
bool looks_binary(std::string_view head) { return head.find('\0') != std::string_view::npos; }

// How a found path is shown: relative to the session folder when it lies inside it, so the
// model can hand it straight to another tool; absolute otherwise.
std::string shown_path(const ToolContext& ctx, const fs::path& p) {
  // Compares the text of the paths only. With session folder /s, /s/a/b.txt gives a/b.txt; /t/x
  // gives ../t/x, whose first part shows that it lies outside, so the absolute form is used.
  auto rel = p.lexically_relative(ctx.session_dir);
  if (!rel.empty() && *rel.begin() != "..") {
    auto s = rel.generic_string();
    return s == "." ? std::string(".") : s;
  }
  return p.generic_string();
}

std::string sys_text(const std::error_code& ec) { return ec.message(); }

// The file's permission bits, kept when it is written anew; 0644 for a new file.
unsigned file_mode(const fs::path& p) {
  struct stat st {};
  // stat follows links, so a link gives the mode of the file it leads to. The mask also keeps the
  // set-user, set-group and sticky bits.
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return st.st_mode & 07777;
  return 0644;
}

// A link is written through, so the link stays and its file changes.
fs::path write_target(const fs::path& p) {
  std::error_code ec;
  // symlink_status looks at the link itself; status would follow it and never report a link.
  // weakly_canonical then resolves a chain of links to its end, not just the first step.
  if (fs::is_symlink(fs::symlink_status(p, ec))) {
    auto target = fs::weakly_canonical(p, ec);
    if (!ec) return target;
  }
  return p;
}

// One glob part against one name: "*" any run of bytes, "?" one byte.
bool part_match(std::string_view glob, std::string_view name) {
  // star is the place of the latest "*" and mark the point in the name up to which it has
  // swallowed. On a mismatch the star takes one byte more and matching resumes behind it. For
  // "*.ts" and "a.b.ts", the first "." fits but "b" isn't "t", so the star grows over "a.b" and
  // ".ts" then fits.
  std::size_t g = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (g < glob.size() && (glob[g] == '?' || glob[g] == name[n])) {
      ++g;
      ++n;
    } else if (g < glob.size() && glob[g] == '*') {
      star = g++;
      mark = n;
    } else if (star != std::string_view::npos) {
      g = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') ++g;
  // The name is used up here and trailing stars have been passed over, as they may stand for
  // nothing: "a*" matches "a". Any glob text left means no match.
  return g == glob.size();
}

// Empty parts are dropped, so "a//b" and "/a/b/" both give a and b. The parts are views into s,
// which must outlive them.
std::vector<std::string_view> split_parts(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  while (i <= s.size()) {
    auto j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    if (j > i) parts.push_back(s.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

// A glob over "/"-separated parts, "**" standing for any number of whole parts.
bool glob_match(std::string_view glob, std::string_view path) {
  auto g = split_parts(glob);
  auto p = split_parts(path);
  // ok[i][j]: the first i glob parts match the first j path parts.
  std::vector<std::vector<char>> ok(g.size() + 1, std::vector<char>(p.size() + 1, 0));
  // An empty glob matches an empty path; the other entries grow from this one, row by row.
  ok[0][0] = 1;
  for (std::size_t i = 1; i <= g.size(); ++i) {
    bool any = g[i - 1] == "**";
    for (std::size_t j = 0; j <= p.size(); ++j) {
      if (any) {
        ok[i][j] = ok[i - 1][j] || (j > 0 && ok[i][j - 1]);
      } else {
        ok[i][j] = j > 0 && ok[i - 1][j - 1] && part_match(g[i - 1], p[j - 1]);
      }
    }
  }
  return ok[g.size()][p.size()];
}

// A pattern given without "/" matches names at any depth; with one, the path below the base.
bool glob_hits(std::string_view glob, const fs::path& rel) {
  // "*.md" hits docs/a.md through its last name. A leading "/" counts as a slash but yields no
  // part, so "/a.md" hits only an a.md directly below the base.
  if (glob.find('/') == std::string_view::npos) return part_match(glob, rel.filename().string());
  return glob_match(glob, rel.generic_string());
}

// Filled in by walk for its caller. When neither flag is set, the walk reached its end, met an
// error or was ended by the callback, and a callback that ends it has to note its own reason.
struct Walk {
  std::vector<fs::path> found;
  std::size_t visited = 0;
  bool cut = false;      // stopped at kWalkCap
  bool stopped = false;  // cancelled
};

// Visits everything below `base` (links to folders not followed; .git and node_modules left
// out), calling `take` for each entry until it answers false.
template <class Take>
void walk(const fs::path& base, const ToolContext& ctx, Walk& w, Take take) {
  std::error_code ec;
  // Folders that may not be opened are passed over instead of ending the walk.
  fs::recursive_directory_iterator it(base, fs::directory_options::skip_permission_denied, ec);
  if (ec) return;
  for (; it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // A folder that vanished or broke mid-walk ends the walk with what was found so far: an
    // iterator that failed to advance can't be trusted to move on.
    if (ec) return;
    // Counted before anything is filtered, so the cap bounds the work and not the hits. A tree of
    // exactly 50000 entries is walked whole; one more sets cut.
    if (++w.visited > kWalkCap) {
      w.cut = true;
      return;
    }
    // Looks at the flag on every 256th entry, which matters when few entries pass the caller's
    // filter and the callback does little.
    if ((w.visited & 255) == 0 && cancelled(ctx)) {
      w.stopped = true;
      return;
    }
    const auto& entry = *it;
    auto name = entry.path().filename().string();
    std::error_code tec;
    // is_directory follows links, so the second test is needed to tell a real folder. A link to a
    // folder reaches the callback with is_dir false.
    bool is_dir = entry.is_directory(tec) && !entry.is_symlink(tec);
    if (is_dir && (name == ".git" || name == "node_modules")) {
      // Has to be called before the iterator moves on, since the next increment is what would
      // enter the folder. The folder itself isn't handed to the callback either.
      it.disable_recursion_pending();
      continue;
    }
    if (!take(entry, is_dir)) return;
  }
}

// Common regular-expression shorthands that the extended syntax lacks.
std::string pattern_for_regcomp(const std::string& pattern) {
  // Rewrites \d and \D only; other escapes, \w, \s and \b among them, go to regcomp as they stand.
  // Inside brackets nothing is rewritten, because "[0-9]" can't be nested there: "\d+[ab]" becomes
  // "[0-9]+[ab]".
  std::string out;
  bool in_bracket = false;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (!in_bracket && c == '\\' && i + 1 < pattern.size()) {
      char n = pattern[i + 1];
      if (n == 'd') {
        out += "[0-9]";
      } else if (n == 'D') {
        out += "[^0-9]";
      } else {
        // The escaped character is copied together with its backslash and skipped, so "\[" doesn't
        // open a bracket, and in "\\d" the d stays a plain letter after an escaped backslash.
        out += c;
        out += n;
      }
      ++i;
      continue;
    }
    if (!in_bracket && c == '[') {
      in_bracket = true;
      out += c;
      // "]" right after "[" or "[^" is a member, not the end.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') out += pattern[++i];
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') out += pattern[++i];
      continue;
    }
    if (in_bracket && c == ']') in_bracket = false;
    out += c;
  }
  return out;
}

// ok is set only once regcomp has succeeded, so the destructor frees just what was compiled. A
// copy would free the same pattern twice; grep keeps one in place and its lambda refers to it.
struct Regex {
  regex_t re{};
  bool ok = false;
  ~Regex() {
    if (ok) regfree(&re);
  }
};

}  // namespace

ToolOutcome read(const Json& args, const ToolContext& ctx) {
  const std::string* path = json_text_member(args, "path");
  if (!path || trim_white_space(*path).empty()) return failure("Name the file to read in path.");
  if (auto refused = control_refusal(*path, "path")) return *refused;
  auto p = resolve(ctx, *path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return failure("There is no file " + *path + ".");
  if (fs::is_directory(st)) return failure(*path + " is a folder; list it with ls.");
  // Has to come before the open: opening a named pipe that has no writer would wait without end.
  if (!fs::is_regular_file(st)) return failure(*path + " isn’t a regular file.");
  std::ifstream in(p, std::ios::binary);
  if (!in) return failure("Couldn’t open " + *path + " (" + std::strerror(errno) + ").");
  const auto size = fs::file_size(p, ec);

  std::string head(8192, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  // Asked before looks_binary, since image data usually holds NUL bytes and would be refused as
  // binary. offset and limit play no part for an image.
  if (auto mime = image_mime_sniff(head)) {
    if (size > kImageFileCap)
      return failure(*path + " is an image of " + std::to_string(size) + " bytes; images of up to " +
                     std::to_string(kImageFileCap) + " bytes can be shown.");
    auto bytes = platform::read_file(p);
    if (!bytes) return failure("Couldn’t read " + *path + " (" + sys_text(bytes.error()) + ").");
    ToolOutcome out;
    out.text = "The image " + *path + " (" + *mime + ", " + std::to_string(bytes->size()) + " bytes).";
    out.images.push_back(ImagePart{*mime, base64_encode(*bytes)});
    out.details = {{"path", *path}, {"mime", *mime}, {"bytes", bytes->size()}};
    return out;
  }
  if (looks_binary(head))
    return failure(*path + " is a binary file (" + std::to_string(size) + " bytes) and can’t be read as text.");

  long long offset = std::max<long long>(1, int_arg(args, "offset").value_or(1));
  // kReadDefaultLines is both the default and the ceiling, so a huge limit, held at the maximum by
  // int_arg, simply becomes 2000.
  long long limit = std::clamp<long long>(int_arg(args, "limit").value_or(kReadDefaultLines), 1, kReadDefaultLines);

  // A file shorter than head has left the stream in a failed state, in which seekg would do
  // nothing; the flags are cleared first.
  in.clear();
  in.seekg(0);
  std::string text;
  std::string line;
  long long line_no = 0;
  // Line numbers start at 1, so 0 means that nothing has been shown.
  long long first_shown = 0, last_shown = 0;
  bool cut_by_size = false;
  bool more = false;
  // Lines are read in pieces so that one enormous line never has to be held whole.
  char buf[65536];
  bool line_open = false;
  auto finish_line = [&]() {
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line_no >= offset && !cut_by_size && line_no < offset + limit) {
      std::string num = std::to_string(line_no);
      std::string row =
          std::string(num.size() < 6 ? 6 - num.size() : 0, ' ') + num + "\t" + cut_line(line, kLineCap) + "\n";
      // The 200 bytes are kept free for the closing note. Once a row doesn't fit, no later one is
      // tried, even a shorter one, so the lines shown have no gap and last_shown + 1 is the right
      // place to read on.
      if (text.size() + row.size() > kTextCap - 200) {
        cut_by_size = true;
      } else {
        if (first_shown == 0) first_shown = line_no;
        last_shown = line_no;
        text += row;
      }
    } else if (line_no >= offset) {
      more = true;
    }
    line.clear();
    line_open = false;
  };
  while (in) {
    if (cancelled(ctx)) return failure("The read was stopped.");
    in.read(buf, sizeof buf);
    auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0) break;
    std::string_view chunk(buf, n);
    while (!chunk.empty()) {
      auto nl = chunk.find('\n');
      auto piece = chunk.substr(0, nl);
      // Keeps at most 2008 bytes of a line, a little over kLineCap, so that cut_line still sees it
      // is too long and marks it, even after a carriage return was taken off.
      if (line.size() < kLineCap + 8) line.append(piece.substr(0, kLineCap + 8 - line.size()));
      // Marks text since the last newline, so a last line without one is still counted: "a\nb" and
      // "a\nb\n" both have 2 lines.
      line_open = true;
      if (nl == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(nl + 1);
    }
    // Past what is shown, the rest only needs counting when it is small enough to count fast.
    if ((more || cut_by_size) && size > (64u << 20)) break;
  }
  if (line_open) finish_line();
  const bool counted_all = !((more || cut_by_size) && size > (64u << 20));

  ToolOutcome out;
  if (line_no == 0) {
    out.text = "(" + *path + " is empty.)";
    out.details = {{"path", *path}, {"lines", 0}};
    return out;
  }
  // A single row is far smaller than the room for text, so the first wanted line fits when it
  // exists; nothing shown therefore means that offset lies past the end.
  if (first_shown == 0)
    return failure(*path + " has " + std::to_string(line_no) + " lines; offset " + std::to_string(offset) +
                   " is past its end.");
  if (last_shown < line_no || !counted_all) {
    std::string total = counted_all ? std::to_string(line_no) : "more than " + std::to_string(line_no);
    text += "\n(Lines " + std::to_string(first_shown) + "–" + std::to_string(last_shown) + " of " + total +
            ". Read on with offset " + std::to_string(last_shown + 1) + ".)";
  }
  out.text = std::move(text);
  out.details = {{"path", *path}, {"from", first_shown}, {"to", last_shown}};
  if (counted_all) out.details["lines"] = line_no;
  return out;
}

ToolOutcome ls(const Json& args, const ToolContext& ctx) {
  auto path = json_text_or(args, "path", ".");
  if (trim_white_space(path).empty()) path = ".";
  if (auto refused = control_refusal(path, "path")) return *refused;
  auto p = resolve(ctx, path);
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return failure("There is no folder " + path + ".");
  if (!fs::is_directory(st)) return failure(path + " is a file, not a folder; read it with read.");
  std::vector<std::string> names;
  std::size_t total = 0;
  fs::directory_iterator it(p, ec);
  if (ec) return failure("Couldn’t list " + path + " (" + sys_text(ec) + ").");
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    ++total;
    // Goes on counting without keeping the name, so the total stays right while memory stays
    // bounded.
    if (names.size() >= kWalkCap) continue;
    std::error_code tec;
    auto name = it->path().filename().string();
    if (it->is_directory(tec)) name += "/";
    names.push_back(std::move(name));
  }
  // The system gives entries in no set order. Sorting goes by bytes, so capitals come before small
  // letters.
  std::sort(names.begin(), names.end());
  ToolOutcome out;
  if (names.empty()) {
    out.text = "(" + path + " is empty.)";
  } else {
    std::string text;
    std::size_t shown = 0;
    for (const auto& n : names) {
      // The 100 bytes leave room for the line that tells how many entries were left out: of 1200
      // short names, 1000 are listed and 200 reported.
      if (shown >= kListCap || text.size() + n.size() + 1 > kTextCap - 100) break;
      text += n;
      text += '\n';
      ++shown;
    }
    if (shown < total) text += "… and " + std::to_string(total - shown) + " more entries\n";
    out.text = std::move(text);
  }
  out.details = {{"path", path}, {"entries", total}};
  return out;
}

ToolOutcome grep(const Json& args, const ToolContext& ctx) {
  const std::string* pattern = json_text_member(args, "pattern");
  if (!pattern || pattern->empty()) return failure("Give the regular expression to search for in pattern.");
  auto path = json_text_or(args, "path", ".");
  if (trim_white_space(path).empty()) path = ".";
  auto glob = json_text(args, "glob");
  for (const auto& [text, key] : {std::pair{&*pattern, "pattern"}, {&path, "path"}, {&glob, "glob"}})
    if (auto refused = control_refusal(*text, key)) return *refused;
  const bool icase = bool_arg(args, "ignoreCase", false);
  const long long limit = std::clamp<long long>(int_arg(args, "limit").value_or(100), 1, 1000);

  Regex rx;
  int flags = REG_EXTENDED | REG_NEWLINE | (icase ? REG_ICASE : 0);
  if (int rc = regcomp(&rx.re, pattern_for_regcomp(*pattern).c_str(), flags); rc != 0) {
    char msg[256];
    regerror(rc, &rx.re, msg, sizeof msg);
    regfree(&rx.re);
    return failure("The pattern isn’t a regular expression this search understands (" + std::string(msg) +
                   "). It uses the extended syntax of grep -E.");
  }
  rx.ok = true;

  auto base = resolve(ctx, path);
  std::error_code ec;
  auto st = fs::status(base, ec);
  if (ec || !fs::exists(st)) return failure("There is no file or folder " + path + ".");

  std::string text;
  long long matches = 0;
  std::size_t files_with = 0, skipped_large = 0;
  bool out_full = false;

  // The answer tells the walk whether to go on. A file that can't be read, is too large or looks
  // binary answers true, so one such file doesn't end the search; the match limit, a full text or
  // an abort answers false.
  auto search_file = [&](const fs::path& file) -> bool {
    std::error_code fec;
    auto size = fs::file_size(file, fec);
    if (fec) return true;
    if (size > kSearchFileCap) {
      ++skipped_large;
      return true;
    }
    auto bytes = platform::read_file(file);
    if (!bytes) return true;
    std::string_view all(*bytes);
    if (looks_binary(all.substr(0, 8192))) return true;
    bool counted = false;
    long long line_no = 0;
    std::size_t pos = 0;
    while (pos < all.size()) {
      auto nl = all.find('\n', pos);
      auto end = nl == std::string_view::npos ? all.size() : nl;
      ++line_no;
      auto line = all.substr(pos, end - pos);
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      auto seen = line.substr(0, kSearchLineCap);
      regmatch_t m[1];
      m[0].rm_so = 0;
      m[0].rm_eo = static_cast<regoff_t>(seen.size());
      // REG_STARTEND makes regexec take the bounds from m[0] instead of looking for a closing NUL.
      // The line is a view into the whole file, so without it matching would run on into the
      // following lines.
      if (regexec(&rx.re, seen.data(), 1, m, REG_STARTEND) == 0) {
        if (!counted) {
          counted = true;
          ++files_with;
        }
        ++matches;
        std::string row =
            shown_path(ctx, file) + ":" + std::to_string(line_no) + ": " + cut_line(line, kGrepShownLineCap) + "\n";
        if (text.size() + row.size() > kTextCap - 300) {
          out_full = true;
          return false;
        }
        text += row;
        if (matches >= limit) return false;
      }
      if (nl == std::string_view::npos) break;
      pos = nl + 1;
    }
    return !cancelled(ctx);
  };

  Walk w;
  if (fs::is_directory(st)) {
    walk(base, ctx, w, [&](const fs::directory_entry& e, bool is_dir) {
      if (is_dir) return true;
      std::error_code tec;
      // Links found on the way aren't read through (as grep -r does): the desktop judged this
      // search by its folder, and a link may lead out of it.
      if (e.is_symlink(tec) || !e.is_regular_file(tec)) return true;
      if (!glob.empty() && !glob_hits(glob, e.path().lexically_relative(base))) return true;
      return search_file(e.path());
    });
  } else {
    // A file named outright is searched whatever glob says, and a link named outright is read
    // through.
    search_file(base);
  }
  if (cancelled(ctx)) return failure("The search was stopped.");

  ToolOutcome out;
  if (matches == 0) {
    text = "No matches.";
  } else {
    text += "\n" + std::to_string(matches) + (matches == 1 ? " match" : " matches") + " in " +
            std::to_string(files_with) + (files_with == 1 ? " file." : " files.");
  }
  if (matches >= limit) text += " Stopped at the limit of " + std::to_string(limit) + " matches; narrow the search.";
  if (out_full) text += " Stopped when the answer was full; narrow the search.";
  if (w.cut) text += " Stopped after " + std::to_string(kWalkCap) + " entries; search a smaller folder.";
  if (skipped_large) text += " " + std::to_string(skipped_large) + " files over 20 MB weren’t searched.";
  out.text = std::move(text);
  out.details = {{"matches", matches}, {"files", files_with}};
  return out;
}

ToolOutcome find(const Json& args, const ToolContext& ctx) {
  const std::string* pattern = json_text_member(args, "pattern");
  if (!pattern || trim_white_space(*pattern).empty()) return failure("Give the glob to look for in pattern.");
  auto path = json_text_or(args, "path", ".");
  if (trim_white_space(path).empty()) path = ".";
  for (const auto& [text, key] : {std::pair{&*pattern, "pattern"}, {&path, "path"}})
    if (auto refused = control_refusal(*text, key)) return *refused;
  const long long limit = std::clamp<long long>(int_arg(args, "limit").value_or(200), 1, 2000);
  auto base = resolve(ctx, path);
  std::error_code ec;
  auto st = fs::status(base, ec);
  if (ec || !fs::exists(st)) return failure("There is no folder " + path + ".");
  if (!fs::is_directory(st)) return failure(path + " is a file, not a folder.");

  std::vector<std::string> hits;
  bool at_limit = false;
  Walk w;
  walk(base, ctx, w, [&](const fs::directory_entry& e, bool is_dir) {
    if (!glob_hits(*pattern, e.path().lexically_relative(base))) return true;
    // Tested before the hit is added, so the note about the limit appears only when there was one
    // more: exactly 200 hits give none, the 201st does.
    if (static_cast<long long>(hits.size()) >= limit) {
      at_limit = true;
      return false;
    }
    hits.push_back(shown_path(ctx, e.path()) + (is_dir ? "/" : ""));
    return true;
  });
  if (w.stopped || cancelled(ctx)) return failure("The search was stopped.");
  // Orders what the walk met; when the limit ended it, these are the first hits met and not the
  // first by name.
  std::sort(hits.begin(), hits.end());
  std::string text;
  for (const auto& h : hits) text += h + "\n";
  if (hits.empty()) text = "Nothing matches.";
  if (at_limit) text += "Stopped at the limit of " + std::to_string(limit) + " paths; narrow the glob.";
  if (w.cut) text += " Stopped after " + std::to_string(kWalkCap) + " entries; search a smaller folder.";
  ToolOutcome out;
  out.text = bounded(std::move(text));
  out.details = {{"found", hits.size()}};
  return out;
}

ToolOutcome write(const Json& args, const ToolContext& ctx) {
  const std::string* path = json_text_member(args, "path");
  if (!path || trim_white_space(*path).empty()) return failure("Name the file to write in path.");
  if (auto refused = control_refusal(*path, "path")) return *refused;
  const std::string* content = json_text_member(args, "content");
  // Only a missing or non-text content is refused; empty text is allowed and leaves an empty file.
  if (!content) return failure("Give the file’s whole content as text in content.");
  auto p = write_target(resolve(ctx, *path));
  std::error_code ec;
  if (fs::is_directory(p, ec)) return failure(*path + " is a folder; name a file.");
  const unsigned mode = file_mode(p);
  // The result is an error code, so the branch is taken on failure and a false value means the
  // file was written.
  if (auto werr = platform::write_atomic(p, *content, mode))
    return failure("Couldn’t write " + *path + " (" + sys_text(werr) + ").");
  ToolOutcome out;
  out.text = "Wrote " + std::to_string(content->size()) + " bytes to " + *path + ".";
  out.details = {{"path", *path}, {"bytes", content->size()}};
  return out;
}

ToolOutcome edit(const Json& args, const ToolContext& ctx) {
  const std::string* path = json_text_member(args, "path");
  if (!path || trim_white_space(*path).empty()) return failure("Name the file to edit in path.");
  if (auto refused = control_refusal(*path, "path")) return *refused;
  const std::string* old_text = json_text_member(args, "oldText");
  const std::string* new_text = json_text_member(args, "newText");
  // An empty oldText must be stopped here: count_of steps forward by the length of the needle, and
  // with length 0 its loop would never end.
  if (!old_text || old_text->empty()) return failure("Give the exact text to replace in oldText.");
  if (!new_text) return failure("Give the replacement text in newText (empty text removes oldText).");
  auto p = write_target(resolve(ctx, *path));
  std::error_code ec;
  auto st = fs::status(p, ec);
  if (ec || !fs::exists(st)) return failure("There is no file " + *path + "; make it with write.");
  if (!fs::is_regular_file(st)) return failure(*path + " isn’t a regular file.");
  if (fs::file_size(p, ec) > kEditFileCap)
    return failure(*path + " is larger than 20 MB; change it with bash instead.");
  auto bytes = platform::read_file(p);
  if (!bytes) return failure("Couldn’t read " + *path + " (" + sys_text(bytes.error()) + ").");
  std::string& file = *bytes;

  // Leaves the offset of the first hit in first, or npos when there is none; edit uses it only
  // when the count is exactly 1.
  auto count_of = [&](const std::string& needle, std::size_t& first) {
    std::size_t n = 0;
    first = std::string::npos;
    for (auto at = file.find(needle); at != std::string::npos; at = file.find(needle, at + needle.size())) {
      if (n == 0) first = at;
      ++n;
    }
    return n;
  };
  std::string from = *old_text, to = *new_text;
  std::size_t at = 0;
  std::size_t n = count_of(from, at);
  // read hands out lines without their carriage returns; a file with CRLF line ends is matched
  // in that form too.
  if (n == 0 && file.find("\r\n") != std::string::npos && from.find('\n') != std::string::npos &&
      from.find("\r\n") == std::string::npos) {
    auto crlf = [](const std::string& s) {
      std::string r;
      for (char c : s) {
        if (c == '\n') r += '\r';
        r += c;
      }
      return r;
    };
    // Tried only for text with a newline in it, as a piece within one line reads the same in both
    // forms. The replacement is converted as well, so "a\nb" goes in as "a\r\nb" and the file
    // keeps its line ends.
    std::string from_crlf = crlf(from);
    std::size_t at2 = 0;
    if (std::size_t n2 = count_of(from_crlf, at2); n2 > 0) {
      from = std::move(from_crlf);
      to = crlf(to);
      n = n2;
      at = at2;
    }
  }
  if (n == 0)
    return failure("oldText wasn’t found in " + *path +
                   "; it must match the file exactly, white space included. Read the file again to see its text.");
  if (n > 1)
    return failure("oldText occurs " + std::to_string(n) + " times in " + *path +
                   "; include more of the surrounding text so that it matches once.");
  const long long line = 1 + std::count(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(at), '\n');
  file.replace(at, from.size(), to);
  if (auto werr = platform::write_atomic(p, file, file_mode(p)))
    return failure("Couldn’t write " + *path + " (" + sys_text(werr) + ").");
  ToolOutcome out;
  out.text = "Edited " + *path + " at line " + std::to_string(line) + ".";
  out.details = {{"path", *path}, {"line", line}};
  return out;
}

}  // namespace orvanta::agent::tools
