/*
 * Runs git in a folder under fixed settings and a time limit, and builds the folder's state from
 * several such runs. The layers stack: one function starts the process, a capture function reduces
 * a run to trimmed text or a one-line failure, and the state function asks for the top, the branch
 * and the commit in turn. Before any of that, a plain walk up the directories looks for a .git
 * entry, so git isn't asked about a folder outside a repository. The person-facing check then
 * turns the state's error text into coded errors.
 */
#include "visibility/git_runner.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/text.h"
#include "platform/process.h"
#include "platform/search_path.h"
#include "visibility/config.h"
#include "visibility/site_commands.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

// What run_process keeps of one stream; an output that reaches it may have been cut short.
constexpr std::size_t kOutputCap = kGitOutputCap;

// Variables that would point git at another repository, index or object store than the folder's.
bool git_env_dropped(std::string_view name) {
  return name == "GIT_DIR" || name == "GIT_WORK_TREE" || name == "GIT_INDEX_FILE" || name == "GIT_OBJECT_DIRECTORY" ||
         name == "GIT_COMMON_DIR";
}

std::string first_line(std::string_view text) {
  auto nl = text.find('\n');
  std::string_view line = text.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return std::string(line);
}

std::optional<std::string> canonical_text(const fs::path& p) {
  auto c = path_canonical_plain(p);
  if (!c) return std::nullopt;
  return c->string();
}

// Follows links, so a symbolic link to a directory counts as one; a path that can't be examined
// counts as no directory.
bool is_dir_followed(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Scans the pattern once and never rescans an inserted value, so a folder name or git message that
// itself holds "{}" stays intact. With "{} of {}" and the single value "3" the result is "3 of
// {}".
std::string fill_braces(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  auto next = values.begin();
  std::size_t i = 0;
  while (i < pattern.size()) {
    if (next != values.end() && pattern.compare(i, 2, "{}") == 0) {
      out += *next++;
      i += 2;
    } else {
      out += pattern[i++];
    }
  }
  return out;
}

namespace {

Result<GitOutput> git_run_fed(const fs::path& folder, const std::vector<std::string>& args,
                              std::optional<std::string> input, std::chrono::milliseconds limit) {
  const char* path_env = std::getenv("PATH");
  auto program = platform::find_program_in_path(path_env ? path_env : "", "git");
  if (!program) return fail("io", std::strerror(ENOENT), "git isn’t on the PATH");

  platform::ProcessSpec spec;
  spec.program = *program;
  // Settings given with -c override the repository's own, so a file monitor named in its
  // configuration isn't started. These options must come before the caller's arguments, which
  // begin with the subcommand.
  spec.args = {"-c", "core.fsmonitor=false", "-C", folder.string()};
  spec.args.insert(spec.args.end(), args.begin(), args.end());
  // Without a terminal prompt git fails at once where it would otherwise wait for a password.
  // Literal pathspecs make a file name holding "*" or a leading ":" mean just that file.
  spec.env = platform::environment_with({{"GIT_TERMINAL_PROMPT", "0"},
                                         {"GIT_OPTIONAL_LOCKS", "0"},
                                         {"GIT_LFS_SKIP_SMUDGE", "1"},
                                         {"GIT_LITERAL_PATHSPECS", "1"}},
                                        git_env_dropped);
  spec.input = std::move(input);
  auto outcome = TRY(platform::run_process(spec, limit));
  if (outcome.timed_out) {
    // Whole seconds, rounded down: the default 120000 ms reads as "120 seconds".
    auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return fail("io", fill_braces("git didn’t finish within {} seconds and was stopped", {std::to_string(seconds)}));
  }
  // A cut-off blob would read as the file's content; better to say it can't be read.
  if (outcome.out.size() >= kOutputCap)
    return fail("io",
                fill_braces("git's output is larger than the {} bytes orvanta reads", {std::to_string(kOutputCap)}));
  GitOutput o;
  o.out = std::move(outcome.out);
  o.err = std::move(outcome.err);
  if (outcome.exit_code) {
    o.code = *outcome.exit_code;
  } else {
    // A run ended by a signal has no exit code, so it gets the shell's form: signal 9 becomes 137.
    // With no signal known it is 128, still not 0, so it can't pass for success.
    o.code = 128 + outcome.signal.value_or(0);
  }
  return o;
}

}  // namespace

Result<GitOutput> git_run(const fs::path& folder, const std::vector<std::string>& args,
                          std::chrono::milliseconds limit) {
  return git_run_fed(folder, args, std::nullopt, limit);
}

Result<GitOutput> git_run_with_input(const fs::path& folder, const std::vector<std::string>& args, std::string input,
                                     std::chrono::milliseconds limit) {
  return git_run_fed(folder, args, std::move(input), limit);
}

// Both a git that couldn't run and one that exited with an error come back under the code "git",
// so callers need only look at the message.
Result<std::string> git_capture(const fs::path& folder, const std::vector<std::string>& args) {
  auto run = git_run(folder, args);
  if (!run) return fail("git", run.error().message);
  if (run->code != 0) {
    std::string err = utf8_lossy(run->err);
    std::string line = err.empty() ? "git failed" : first_line(err);
    return fail("git", sanitize_text(line, false));
  }
  return std::string(trim_white_space(utf8_lossy(run->out)));
}

std::optional<std::string> git_version_check() {
  std::error_code ec;
  // The version question needs no repository, but the run still changes into a folder first, so it
  // uses one that should exist: the temporary folder, or "/" when that can't be found.
  fs::path where = fs::temp_directory_path(ec);
  auto run = git_run(ec ? fs::path("/") : where, {"--version"});
  if (!run) return run.error().message;
  if (run->code != 0) {
    if (run->err.empty()) return "git failed";
    return std::string(trim_white_space(first_line(utf8_lossy(run->err))));
  }
  if (!run->out.starts_with("git version")) return "it didn’t answer as git";
  return std::nullopt;
}

// Walks up one parent at a time: for /srv/shop/pages it tries that folder, /srv/shop, /srv and
// then /. The entry is examined without following links, so a .git file, as linked worktrees have,
// or a broken link also ends the search.
std::optional<fs::path> git_root_find(const fs::path& folder) {
  auto c = path_canonical_plain(folder);
  fs::path at = c ? *c : folder;
  for (;;) {
    struct stat st {};
    if (::lstat((at / ".git").c_str(), &st) == 0) return at;
    if (!at.has_relative_path()) return std::nullopt;
    auto parent = at.parent_path();
    if (parent == at) return std::nullopt;
    at = parent;
  }
}

OrderedJson folder_state_to_json(const FolderState& s) {
  OrderedJson j = OrderedJson::object();
  j["exists"] = s.exists;
  j["git"] = s.git;
  j["branch"] = s.branch ? OrderedJson(*s.branch) : OrderedJson(nullptr);
  j["head"] = s.head ? OrderedJson(*s.head) : OrderedJson(nullptr);
  if (s.git_error) j["gitError"] = *s.git_error;
  if (s.git_top) j["gitTop"] = *s.git_top;
  return j;
}

FolderState folder_git_state(const fs::path& folder) {
  FolderState s;
  if (!is_dir_followed(folder)) return s;
  s.exists = true;
  auto root = git_root_find(folder);
  if (!root) return s;

  auto top = git_capture(folder, {"rev-parse", "--show-toplevel"});
  auto own = canonical_text(folder);
  // Something named .git exists, yet git can't use it. When that entry lies in a parent folder,
  // the message names the parent, as the person may not know of it.
  if (!top) {
    const std::string& f = top.error().message;
    if (own && *own == root->string()) {
      s.git_error = f;
    } else {
      s.git_error = fill_braces("{} has a .git that git can’t read ({})", {root->string(), f});
    }
    return s;
  }
  // Both sides are made canonical before comparing, so a folder reached through a symbolic link
  // still matches the top that git reports.
  if (canonical_text(*top) != own) {
    s.git_error = std::string(kNotTopError);
    s.git_top = *top;
    return s;
  }
  s.git = true;
  // On a detached HEAD symbolic-ref fails, which leads to the text "HEAD". In a repository without
  // commits it still gives the branch name.
  auto branch = git_capture(folder, {"symbolic-ref", "--short", "-q", "HEAD"});
  s.branch = branch && !branch->empty() ? *branch : "HEAD";
  // Fails before the first commit, which leaves the commit absent and is no error.
  auto head = git_capture(folder, {"rev-parse", "--verify", "-q", "HEAD"});
  if (head && !head->empty()) s.head = *head;
  return s;
}

AppError git_unavailable_error(std::string_view reason) {
  return visibility_error_new("git_unavailable",
                              "The folder is a git repository, but git can’t run on this computer. Install git (on "
                              "Debian: sudo apt install git), then try again.",
                              Json{{"cause", std::string(reason)}});
}

// The top goes in with its own brackets, so an unknown top leaves no empty pair behind: "
// (/srv/shop)" or nothing.
AppError git_not_top_error(const std::optional<std::string>& top, std::string_view suffix) {
  std::string where = top ? fill_braces(" ({})", {*top}) : std::string();
  return visibility_error_new(
      "git_not_top",
      fill_braces("This folder is inside a larger git repository{}, so orvanta won’t write into it. Choose the "
                  "repository’s top folder, the one that holds .git, and accepted changes go on a new branch there.{}",
                  {where, suffix}),
      Json{{"top", top ? Json(*top) : Json(nullptr)}});
}

Result<FolderState> site_folder_inspect(std::string_view path) {
  if (trim_white_space(path).empty() || !path.starts_with('/'))
    return fail(visibility_error_new("invalid", "Choose the folder with its full path."));
  fs::path folder{std::string(path)};
  if (!is_dir_followed(folder)) return FolderState{};
  // Git is tested only when a .git entry is found, so plain folders pass on a computer without
  // git. Testing before the state is read lets a missing git be reported as such and not as a
  // broken repository.
  if (git_root_find(folder)) {
    if (auto reason = git_version_check()) return fail(git_unavailable_error(*reason));
  }
  auto state = folder_git_state(folder);
  if (!state.git_error) return state;
  if (*state.git_error == kNotTopError) return fail(git_not_top_error(state.git_top, ""));
  const std::string& g = *state.git_error;
  return fail(visibility_error_new(
      "git_error",
      fill_braces("Git couldn’t read this folder’s repository ({}). Fix the repository or choose another folder.", {g}),
      Json{{"cause", g}}));
}

// The page's check of a folder it is about to choose as the site folder.
Result<OrderedJson> visibility_folder_inspect(SessionRuntime&, std::string_view path) {
  return folder_state_to_json(TRY(site_folder_inspect(path)));
}

}  // namespace orvanta
