/*
 * Decides whether a path written by an agent may be used, and fetches the bytes a file has now,
 * from a git commit or from the folder on disk. The path checks work on text alone and touch
 * neither disk nor git, while resolve_in_site_folder walks the real folders. A file in a commit is
 * found in two steps, its tree entry first and its blob second, so links and submodules are turned
 * down before content is read. CommitFiles answers the same questions from two maps that
 * read_ahead fills, and falls back to the single lookups for a path with no record. Those maps
 * have no lock, so read_ahead must not overlap other calls on the same object.
 */
#include "visibility/site_paths.h"

#include <sys/stat.h>

#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include "base/sha256.h"
#include "base/text.h"
#include "platform/files.h"
#include "visibility/git_runner.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

// change_path_check spells this number out in its message, so the two have to change together.
constexpr std::size_t kMaxPathChars = 512;

// The parts are views into `path`, so the text must outlive them. Empty parts are kept: "a//b"
// gives "a", "", "b" and "a/" gives "a", "". Even an empty path gives one empty part, which is why
// forbidden_path_check can call back() without a test.
std::vector<std::string_view> split_parts(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto slash = path.find('/', start);
    parts.push_back(path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

// Calls `f` with each scalar value; an invalid byte comes as -1.
template <class F>
void each_char(std::string_view s, F&& f) {
  // U8_NEXT advances `i` itself, by at least one byte even on an ill-formed sequence, so the loop
  // ends. Unsigned bytes are needed for it to recognise lead and trail bytes.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t i = 0, n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    f(c);
  }
}

// The `c >= 0` test keeps the -1 of an invalid byte from counting as a value below 0x20.
bool is_control(UChar32 c) { return (c >= 0 && c < 0x20) || c == 0x7f || (c >= 0x80 && c <= 0x9f); }

// Ranges are inclusive at both ends: 0x200b and 0x200f match, 0x200a and 0x2065 don't. The -1 for
// an invalid byte falls in none of them.
bool is_invisible(UChar32 c) {
  return c == 0xad || c == 0x61c || c == 0x180e || (c >= 0x200b && c <= 0x200f) || (c >= 0x202a && c <= 0x202e) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206f) || c == 0xfeff || (c >= 0xfff9 && c <= 0xfffb) ||
         (c >= 0xe0000 && c <= 0xe007f);
}

bool ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Bytes beyond ASCII are left alone, so the length stays the same and a multi-byte character is
// never damaged. The outcome doesn't depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Compared for equality with parts that are already lower-cased, so a name added here must be in
// lower case or it can't match.
constexpr std::array<std::string_view, 9> kToolFolders = {".github",   ".gitlab", ".circleci", ".buildkite",   ".husky",
                                                          ".githooks", ".vscode", ".idea",     ".devcontainer"};

// Only the last part of a path is compared with these, in lower case: "docs/Makefile" matches
// "makefile". The count in the type must equal the number of names, because a larger one would
// leave empty entries at the end, and those equal an empty part.
constexpr std::array<std::string_view, 33> kBuildFiles = {"package.json",
                                                          "package-lock.json",
                                                          "npm-shrinkwrap.json",
                                                          "pnpm-lock.yaml",
                                                          "pnpm-workspace.yaml",
                                                          "yarn.lock",
                                                          "bun.lock",
                                                          "bun.lockb",
                                                          ".npmrc",
                                                          ".yarnrc",
                                                          ".yarnrc.yml",
                                                          ".pnpmfile.cjs",
                                                          "deno.json",
                                                          "deno.jsonc",
                                                          "composer.json",
                                                          "gemfile",
                                                          "gemfile.lock",
                                                          ".travis.yml",
                                                          "azure-pipelines.yml",
                                                          "bitbucket-pipelines.yml",
                                                          "jenkinsfile",
                                                          ".drone.yml",
                                                          "lefthook.yml",
                                                          ".lefthook.yml",
                                                          ".pre-commit-config.yaml",
                                                          "makefile",
                                                          "dockerfile",
                                                          "netlify.toml",
                                                          "vercel.json",
                                                          "wrangler.toml",
                                                          "wrangler.jsonc",
                                                          "wrangler.json",
                                                          "firebase.json"};

// Matched as the end of the lower-cased file name, so "deploy.SH" is caught, and so is a file
// named just ".sh".
constexpr std::array<std::string_view, 7> kScriptEndings = {".sh", ".bash", ".zsh", ".ps1", ".bat", ".cmd", ".command"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view s) {
  for (auto m : list)
    if (m == s) return true;
  return false;
}

// When there is no newline, `nl` is npos and substr takes the whole text. The result is empty when
// git wrote nothing to standard error, so callers that need a message supply their own.
std::string git_first_err_line(const GitOutput& o) {
  std::string err = utf8_lossy(o.err);
  auto nl = err.find('\n');
  return sanitize_text(err.substr(0, nl), false);
}

// Runs of blanks count as one separator. CommitFiles::list depends on that, since `ls-tree -l`
// pads the size column with spaces. The words are views into `head`.
std::vector<std::string_view> split_words(std::string_view head) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < head.size()) {
    while (i < head.size() && (head[i] == ' ' || head[i] == '\t')) ++i;
    std::size_t start = i;
    while (i < head.size() && head[i] != ' ' && head[i] != '\t') ++i;
    if (i > start) words.push_back(head.substr(start, i - start));
  }
  return words;
}

// Standard output of `ls-tree -z`: none without a tab, else the entry before it.
std::optional<TreeEntry> tree_entry_parse(const std::string& out) {
  // For one path the output looks like "100644 blob <object>", a tab, the path and a NUL. Just the
  // part before the tab is used, so a path with spaces in it can't disturb the words.
  std::string text = utf8_lossy(out);
  while (!text.empty() && text.back() == '\0') text.pop_back();
  auto tab = text.find('\t');
  if (tab == std::string::npos) return std::nullopt;
  auto words = split_words(std::string_view(text.data(), tab));
  TreeEntry e;
  if (!words.empty()) e.mode = std::string(words[0]);
  if (words.size() > 1) e.type = std::string(words[1]);
  return e;
}

// The message is worded to follow a path or to stand after a colon, so new ones should read on
// from there and not begin a sentence.
AppError fragment(std::string text) { return app_error_new("path", std::move(text)); }

// Only a blob that is neither a link nor a submodule is a file a change can write.
Status regular_file_check(const TreeEntry& e) {
  // git stores a symbolic link as a blob whose content is the link's target, so the type alone
  // would let it through. Testing the mode first also gives links their own message.
  if (e.mode == "120000") return fail(fragment("is a symbolic link in HEAD"));
  if (e.type != "blob" || e.mode == "160000") return fail(fragment("isn’t a regular file in HEAD"));
  return {};
}

// The bytes of the blob at `path` in `commit`.
Result<std::optional<std::string>> blob_read(const fs::path& folder, std::string_view commit, std::string_view path) {
  // "<commit>:<path>" is git's way to name the blob at a path in a commit. `--end-of-options`
  // keeps a value that starts with a dash from being read as an option.
  auto blob = git_run(folder, {"cat-file", "--end-of-options", "blob", fill_braces("{}:{}", {commit, path})});
  if (!blob) return fail(fragment(fill_braces("git couldn’t be run: {}", {blob.error().message})));
  if (blob->code != 0) return fail(fragment(fill_braces("can’t be read from HEAD: {}", {git_first_err_line(*blob)})));
  return std::optional<std::string>(std::move(blob->out));
}

}  // namespace

bool has_invisible_formatting(std::string_view text) {
  bool found = false;
  each_char(text, [&](UChar32 c) { found = found || is_invisible(c); });
  return found;
}

// The order of the tests decides which problem is reported when a path has several. Characters are
// tested before the structure, so the later tests work on a path without control characters or
// backslashes.
std::optional<std::string> change_path_check(std::string_view path) {
  if (path.empty()) return "is empty";
  if (char_count(path) > kMaxPathChars) return "is longer than 512 characters";
  bool control = false;
  each_char(path, [&](UChar32 c) { control = control || is_control(c); });
  if (control) return "has a control character";
  if (has_invisible_formatting(path)) return "has an invisible formatting character (such as a right-to-left override)";
  if (path.find('\\') != std::string_view::npos) return "has a backslash; use / between folders";
  // The third case is a drive letter, as in "C:/site/a.html". It looks at the first two characters
  // only, so a relative name such as "a:b.html" is refused as well, just as "~drafts/a.html" is
  // for its tilde.
  if (path.starts_with('/') || path.starts_with('~') || (path.size() >= 2 && ascii_letter(path[0]) && path[1] == ':'))
    return "is absolute; give it relative to the folder";
  for (auto part : split_parts(path)) {
    if (part.empty()) return "has an empty part (// or a trailing /)";
    if (part == ".") return "has a . part";
    if (part == "..") return "has a .. part; it must stay inside the folder";
    // Compared without regard to case because ".GIT" opens the same folder on a file system that
    // ignores case. It covers a nested "sub/.git/config" too, since each part is tested.
    if (ascii_lower(part) == ".git") return "is under .git/";
  }
  return std::nullopt;
}

std::optional<std::string> forbidden_path_check(std::string_view path) {
  // The parts and `name` are views into this string, so it has to stay alive and unchanged until
  // the function returns.
  std::string lowered = ascii_lower(path);
  auto parts = split_parts(lowered);
  std::string_view name = parts.back();
  // Folder names are looked for at any depth, so "sub/.github/x.yml" is refused. A last part with
  // such a name is refused too, even if it is a plain file.
  for (auto part : parts)
    if (one_of(kToolFolders, part)) return "is in a CI, hook or editor folder; site audit changes don’t touch those";
  // A prefix test on each part: ".env", ".env.local" and "config/.env/notes.txt" are all refused,
  // and so is ".environment".
  for (auto part : parts)
    if (part.starts_with(".env"))
      return "is an environment file that can hold secrets; site audit changes don’t touch it";
  // Tests the last part alone. Folders such as ".github" and ".gitlab" were already answered above
  // with a message of their own.
  if (name.starts_with(".git"))
    return "is one of git’s own files (.gitignore, .gitattributes, .gitmodules…); site audit changes don’t touch it";
  if (one_of(kBuildFiles, name)) return "is a build, package or CI file; site audit changes don’t touch it";
  for (auto ending : kScriptEndings)
    if (name.ends_with(ending)) return "is a script; site audit changes don’t touch scripts";
  return std::nullopt;
}

// With no slash or dot allowed, an id that passes is a single path component and can't be "." or
// "..". That matters because site_write.cpp uses a change's id as a file name for its backup.
bool is_change_id(std::string_view text) {
  if (text.empty() || text.size() > 32) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(text[0])) return false;
  for (char c : text.substr(1))
    if (!lower_or_digit(c) && c != '_' && c != '-') return false;
  return true;
}

// For "assets/img/a.png" it looks at "assets", "assets/img" and then the whole path, and `prefix`
// holds the piece reached so that an error can name it. The folder itself isn't looked at. The
// answer describes the moment of the call, so a later write must still cope with a change.
Result<bool> resolve_in_site_folder(const fs::path& folder, std::string_view path) {
  auto parts = split_parts(path);
  fs::path at = folder;
  std::string prefix;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) prefix += '/';
    prefix += parts[i];
    at /= std::string(parts[i]);
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      // Nothing can exist below a missing part, so the walk ends here. False is an ordinary
      // answer, the one a new file gets.
      if (errno == ENOENT) return false;
      return fail(fragment(fill_braces("{}: {}", {prefix, std::strerror(errno)})));
    }
    if (S_ISLNK(st.st_mode)) return fail(fragment(fill_braces("{} is a symbolic link", {prefix})));
    // Only parts before the last must be folders. The last may be a file or a folder, and true
    // doesn't say which.
    if (i + 1 < parts.size() && !S_ISDIR(st.st_mode)) return fail(fragment(fill_braces("{} isn’t a folder", {prefix})));
  }
  return true;
}

Result<std::optional<TreeEntry>> head_tree_entry(const fs::path& folder, std::string_view commit,
                                                 std::string_view path) {
  // `-z` makes git print paths as they are, without quoting, and end the record with a NUL. A path
  // the commit doesn't hold gives empty output with exit code 0, which tree_entry_parse turns into
  // none.
  auto run = git_run(folder, {"ls-tree", "-z", "--end-of-options", std::string(commit), "--", std::string(path)});
  if (!run) return fail(fragment(fill_braces("git couldn’t be run: {}", {run.error().message})));
  if (run->code != 0) {
    std::string line = std::string(trim_white_space(git_first_err_line(*run)));
    return fail(fragment(line.empty() ? "git ls-tree failed" : line));
  }
  return tree_entry_parse(run->out);
}

Result<std::optional<std::string>> site_file_current(const fs::path& folder, bool git, std::string_view commit,
                                                     std::string_view path) {
  // In a git folder the answer comes from the commit, so uncommitted edits on disk don't show in
  // it.
  if (git) {
    auto run = git_run(folder, {"ls-tree", "-z", "--end-of-options", std::string(commit), "--", std::string(path)});
    if (!run) return fail(fragment(fill_braces("git couldn’t be run: {}", {run.error().message})));
    if (run->code != 0) {
      std::string line = git_first_err_line(*run);
      return fail(fragment(run->err.empty() ? "git ls-tree failed" : line));
    }
    auto entry = tree_entry_parse(run->out);
    if (!entry) return std::optional<std::string>();
    // Must come before blob_read: for a link, cat-file would return the link's target text as if
    // it were the page.
    TRY(regular_file_check(*entry));
    return blob_read(folder, commit, path);
  }
  fs::path target = folder / std::string(path);
  struct stat st {};
  // lstat reports a link at the last part itself rather than what it points to. Links in the
  // folders above are what resolve_in_site_folder looks for.
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return fail(fragment(std::strerror(errno)));
  }
  if (S_ISLNK(st.st_mode) || S_ISDIR(st.st_mode)) return fail(fragment("isn’t a regular file"));
  auto bytes = platform::read_file(target);
  if (!bytes) return fail(fragment(bytes.error().message()));
  return std::optional<std::string>(std::move(*bytes));
}

CommitFiles::CommitFiles(fs::path folder, std::string commit) : where(std::move(folder)), at(std::move(commit)) {}

// Gives none for a failed run and for any record that doesn't have the expected form, never a
// partial listing. That matters because read_ahead takes a missing path to mean that the commit
// doesn't hold it.
std::optional<CommitFiles::Listing> CommitFiles::list(const std::vector<std::string>& paths) const {
  // -t shows the folders it walks through as well as the paths asked for, so every path asked
  // for that the commit holds is shown, whatever its kind; -l adds the sizes of blobs.
  std::vector<std::string> args = {"ls-tree", "-z", "-l", "-t", "--end-of-options", at, "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  auto run = git_run(where, args);
  if (!run || run->code != 0) return std::nullopt;
  Listing shown;
  std::string_view out = run->out;
  while (!out.empty()) {
    auto end = out.find('\0');
    if (end == std::string_view::npos) return std::nullopt;  // a record cut short
    std::string_view record = out.substr(0, end);
    out.remove_prefix(end + 1);
    auto tab = record.find('\t');
    if (tab == std::string_view::npos) return std::nullopt;
    // Four words are expected: mode, type, object name and size. They are views into run->out, so
    // they are copied into strings before being kept.
    auto words = split_words(record.substr(0, tab));
    if (words.size() != 4) return std::nullopt;
    Listed e{TreeEntry{std::string(words[0]), std::string(words[1])}, std::string(words[2]), std::nullopt};
    // Entries other than blobs have "-" for the size. A number must fill the whole word: "12x"
    // stops from_chars at the "x", so `p` isn't at the end and the listing is given up.
    if (words[3] != "-") {
      std::uint64_t n = 0;
      auto [p, ec] = std::from_chars(words[3].data(), words[3].data() + words[3].size(), n);
      if (ec != std::errc() || p != words[3].data() + words[3].size()) return std::nullopt;
      e.size = n;
    }
    shown.emplace(std::string(record.substr(tab + 1)), std::move(e));
  }
  return shown;
}

// Works in three steps: list the paths, settle the folders above them that the listing left open,
// then read the blobs. A path that fails change_path_check, is already known or is repeated is
// left out. If the first listing fails, nothing is recorded and later calls look each path up on
// their own.
void CommitFiles::read_ahead(const std::vector<std::string>& paths) {
  std::vector<std::string> wanted;
  for (const auto& p : paths)
    if (!change_path_check(p) && !entries.contains(p) && std::find(wanted.begin(), wanted.end(), p) == wanted.end())
      wanted.push_back(p);
  if (wanted.empty()) return;
  auto shown = list(wanted);
  if (!shown) return;

  // A folder above a path is shown when it is a tree; one that isn't shown is either missing or
  // not a folder, which only a second listing of it tells.
  std::vector<std::string> unsure;
  for (const auto& p : wanted) {
    // For "assets/img/a.png" the prefixes are "assets" and then "assets/img", outermost first. The
    // walk stops at the first one not known to be a folder, because what lies deeper depends on
    // it.
    for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
      std::string prefix = p.substr(0, slash);
      if (auto known = entries.find(prefix); known != entries.end()) {
        if (known->second && known->second->entry.type == "tree") continue;
        break;
      }
      auto it = shown->find(prefix);
      if (it == shown->end() || it->second.entry.type != "tree") {
        if (std::find(unsure.begin(), unsure.end(), prefix) == unsure.end()) unsure.push_back(prefix);
        break;
      }
      entries.emplace(prefix, it->second);
    }
    // Absent from a complete listing is recorded as none, which is an answer. A path with no key
    // at all is one that still has to be looked up.
    auto it = shown->find(p);
    entries.emplace(p, it == shown->end() ? std::nullopt : std::optional<Listed>(it->second));
  }
  if (!unsure.empty()) {
    // Asked for by name, a prefix that is a file now appears with its own entry, while a missing
    // one still doesn't. If this run fails, the prefixes get no record and entry() asks git about
    // them.
    if (auto more = list(unsure)) {
      for (const auto& p : unsure) {
        auto it = more->find(p);
        entries.emplace(p, it == more->end() ? std::nullopt : std::optional<Listed>(it->second));
      }
      // Below a folder that is missing or isn't a folder, nothing is in the commit.
      for (const auto& p : wanted) {
        bool below = false;
        for (auto slash = p.find('/'); slash != std::string::npos; slash = p.find('/', slash + 1)) {
          std::string prefix = p.substr(0, slash);
          if (below) {
            // emplace doesn't overwrite, so a prefix that already has a record keeps it. With "a"
            // missing, "a/b/c.html" gets none recorded for "a/b" here.
            entries.emplace(prefix, std::nullopt);
            continue;
          }
          auto known = entries.find(prefix);
          below = known != entries.end() && (!known->second || known->second->entry.type != "tree");
        }
      }
    }
  }

  // Pointers into `entries` stay valid because map nodes don't move, and read_blobs changes only
  // `blobs`. `at` can't throw, since the first loop recorded each wanted path.
  std::vector<const Listed*> files;
  for (const auto& p : wanted) {
    const auto& e = entries.at(p);
    if (e && regular_file_check(e->entry) && e->size) files.push_back(&*e);
  }
  read_blobs(files);
}

void CommitFiles::read_blobs(const std::vector<const Listed*>& files) {
  // In batches whose answer stays below what git_run reads; a blob too large for any batch is
  // read on its own later and meets that limit the way it always has.
  std::size_t i = 0;
  // Each pass either gathers at least one file or reaches the end of the list, so the loop ends.
  // The break below can't happen with an empty batch, because a single answer at or over the cap
  // was skipped just before.
  while (i < files.size()) {
    std::string input;
    std::vector<const Listed*> batch;
    std::uint64_t answer = 0;
    for (; i < files.size(); ++i) {
      // "<object> blob <size>\n<bytes>\n"
      std::uint64_t one =
          files[i]->object.size() + 6 + std::to_string(*files[i]->size).size() + 1 + *files[i]->size + 1;
      if (one >= kGitOutputCap) continue;
      if (answer + one >= kGitOutputCap) break;
      answer += one;
      input += files[i]->object + "\n";
      batch.push_back(files[i]);
    }
    if (batch.empty()) continue;
    auto run = git_run_with_input(where, {"cat-file", "--batch"}, std::move(input));
    // `i` has already moved past this batch, so a failed run isn't tried again. file() reads those
    // blobs one at a time.
    if (!run || run->code != 0) continue;
    std::string_view out = run->out;
    // cat-file answers in the order of its input, so the output is matched to the batch from the
    // front. The size is tested before the closing newline is indexed. After a mismatch the start
    // of the next answer is unknown, so the rest of the batch is given up.
    for (const Listed* f : batch) {
      std::string head = f->object + " blob " + std::to_string(*f->size) + "\n";
      if (!out.starts_with(head) || out.size() < head.size() + *f->size + 1 || out[head.size() + *f->size] != '\n')
        break;  // missing or not what the listing said: read on its own later
      // Two paths with the same content share an object name, and emplace keeps the first copy.
      blobs.emplace(f->object, std::string(out.substr(head.size(), *f->size)));
      out.remove_prefix(head.size() + *f->size + 1);
    }
  }
}

Result<std::optional<TreeEntry>> CommitFiles::entry(std::string_view path) const {
  // Three outcomes: no key means not read ahead, a key holding none means the commit doesn't have
  // the path, and otherwise the stored entry is the answer.
  auto it = entries.find(path);
  if (it == entries.end()) return head_tree_entry(where, at, path);
  if (!it->second) return std::optional<TreeEntry>();
  return std::optional<TreeEntry>(it->second->entry);
}

Result<std::optional<std::string>> CommitFiles::file(std::string_view path) const {
  auto it = entries.find(path);
  if (it == entries.end()) return site_file_current(where, true, at, path);
  if (!it->second) return std::optional<std::string>();
  // Gives a link or submodule the same message as the single lookup, before `blobs` is consulted.
  // A regular file whose bytes weren't kept goes to blob_read, with no second ls-tree.
  TRY(regular_file_check(it->second->entry));
  if (auto blob = blobs.find(it->second->object); blob != blobs.end()) return std::optional<std::string>(blob->second);
  return blob_read(where, at, path);
}

std::string site_sha256_hex(std::string_view bytes) {
  // A digest that can't be made compares unequal to every real one.
  return sha256_hex(bytes).value_or(std::string());
}

}  // namespace orvanta
