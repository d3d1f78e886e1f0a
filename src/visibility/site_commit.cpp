/*
 * Turns a list of accepted changes into one git commit and hands back its branch and id.
 * commit_in_worktree drives the sequence: check that git has an identity, clear leftovers, add a
 * detached worktree, write and stage the files, commit there, then point a new branch at the
 * result. The steps that change the repository share one option list and go through
 * git_run_or_fail, which turns a non-zero exit into an error carrying git's own words. The
 * worktrees folder is emptied when a commit starts, so two commits of one project must not
 * overlap.
 */
#include "visibility/site_commit.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "base/clock.h"
#include "base/random.h"
#include "base/text.h"
#include "visibility/folders.h"
#include "visibility/git_runner.h"
#include "visibility/site_paths.h"

namespace orvanta {

namespace {

namespace fs = std::filesystem;

// As the expected old value of update-ref, forty zeros tell git that the ref must not exist yet,
// so an existing branch is refused instead of moved.
const std::string kZeroId(40, '0');

// The options come first because git reads its own "-c" settings before the subcommand; after it
// they would be taken as the subcommand's arguments.
std::vector<std::string> join_args(const std::vector<std::string>& options, std::vector<std::string> args) {
  std::vector<std::string> all = options;
  all.insert(all.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  return all;
}

// Git's output when it exited 0; otherwise its standard error on one line.
Result<GitOutput> git_run_or_fail(const fs::path& folder, const std::vector<std::string>& options,
                                  std::vector<std::string> args) {
  auto run = git_run(folder, join_args(options, std::move(args)));
  if (!run) return fail("git", "git couldn’t be run: " + run.error().message);
  if (run->code != 0) {
    std::string err = utf8_lossy(run->err), text;
    std::size_t start = 0;
    // Joins the trimmed, non-empty lines with single spaces: "fatal: a\n\n hint: b\n" becomes
    // "fatal: a hint: b". On the last line nl is npos, so the length passed to substr is huge and
    // is cut to what remains.
    while (start <= err.size()) {
      auto nl = err.find('\n', start);
      std::string_view line = trim_white_space(std::string_view(err).substr(start, nl - start));
      if (!line.empty()) {
        if (!text.empty()) text += ' ';
        text += line;
      }
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
    return fail("git", std::string(trim_white_space(text)));
  }
  return std::move(*run);
}

AppError identity_error() {
  return visibility_error_new(
      "git_identity_missing",
      "Git doesn’t know your name and email, so orvanta can’t commit for you. In a terminal, run git config "
      "--global user.name \"Your Name\" and git config --global user.email \"you@example.com\", then press Commit "
      "again. Nothing was written.");
}

AppError git_step_error(const char* pattern, const std::string& cause) {
  return visibility_error_new("git_error", fill_braces(pattern, {cause}), Json{{"cause", cause}});
}

// The stale error carries a list of changes, here with a single entry. A change without an id gets
// null there, so the entry keeps the same four members.
AppError stale_one(const AcceptedChange& item, const std::string& reason, const std::string& message) {
  Json entry = {{"id", item.change.is_object() && item.change.contains("id") ? item.change["id"] : Json(nullptr)},
                {"file", change_text(item.change, "file")},
                {"reason", reason},
                {"message", message}};
  return visibility_error_new("stale", "A change no longer fits the latest commit. Nothing was written.",
                              Json{{"changes", Json::array({entry})}});
}

// Expects text already passed through ascii_lower, because the hints are lower case and find
// compares exact bytes.
bool identity_text(const std::string& lowered) {
  for (const char* hint : {"tell me who you are", "auto-detect", "user.email", "user.name"})
    if (lowered.find(hint) != std::string::npos) return true;
  return false;
}

std::string ascii_lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Also used after a failed "worktree add", when git may not know the folder. If git refuses or
// something still stands at the path, the folder is deleted directly and the prune drops git's
// record of it. symlink_status makes a dangling link count as still there.
void worktree_remove(const fs::path& folder, const fs::path& worktree, const std::vector<std::string>& options) {
  auto removed =
      git_run_or_fail(folder, options, {"worktree", "remove", "--force", "--end-of-options", worktree.string()});
  std::error_code ec;
  if (!removed || fs::exists(fs::symlink_status(worktree, ec))) {
    fs::remove_all(worktree, ec);
    (void)git_run_or_fail(folder, options, {"worktree", "prune"});  // git forgets it on its next prune anyway
  }
}

// Folders left by an interrupted commit: nothing else lives there.
void worktrees_clear(const fs::path& dir, const fs::path& folder, const std::vector<std::string>& options) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec), end;
  if (ec) return;
  // The paths are collected first and deleted afterwards, so the folder isn't changed while it is
  // being iterated. Symbolic links are left out, because is_directory follows them.
  std::vector<fs::path> old;
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_directory(ec) && !it->is_symlink(ec)) old.push_back(it->path());
  }
  for (const auto& p : old) fs::remove_all(p, ec);
  if (!old.empty()) (void)git_run_or_fail(folder, options, {"worktree", "prune"});  // outcome doesn't matter
}

}  // namespace

Result<fs::path> worktrees_dir(const fs::path& data, std::string_view project_id) {
  auto vis = visibility_dir(data, project_id);
  if (!vis) return fail(visibility_error_new("invalid", "That isn’t a project id."));
  return *vis / "worktrees";
}

std::vector<std::string> git_no_hooks_options() {
  // The null device as the hooks folder: no file anyone puts anywhere can run as a hook.
  return {"-c", "core.hooksPath=/dev/null", "-c", "core.fsmonitor=false", "-c", "commit.gpgsign=false"};
}

std::string commit_message_build(const std::vector<AcceptedChange>& items, std::string_view snapshot_id) {
  std::string m = fill_braces("Visibility: {} site audit {}\n\n",
                              {std::to_string(items.size()), items.size() == 1 ? "change" : "changes"});
  for (const auto& item : items)
    m += fill_braces("- {} ({})\n", {change_text(item.change, "title"), change_text(item.change, "file")});
  m += fill_braces("\nProposed by orvanta's site audit (snapshot {}) and accepted in Visibility.\n", {snapshot_id});
  return m;
}

std::string civil_date_from_days(std::int64_t days) {
  // Moves the zero day to 1 March of year 0, so that a leap day falls at the end of a counted
  // year. For days = 0, z is 719468, era 4, doe 135080, yoe 369 and doy 306; mp is then 10 and d
  // is 1, which gives month 1 of 1969 + 1.
  std::int64_t z = days + 719468;
  // Rounds down for negative values too, where plain division would round towards zero: z = -1
  // gives era -1 and doe 146096, so doe stays within 0 to 146096.
  std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  std::int64_t doe = z - era * 146097;
  std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  std::int64_t mp = (5 * doy + 2) / 153;
  std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February belong to the counted year that began the March before, so the calendar
  // year is one higher.
  if (m <= 2) ++y;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return buf;
}

std::string branch_date_from_snapshot(std::string_view snapshot_id, std::uint64_t now_ms) {
  std::uint64_t ms = 0;
  int taken = 0;
  bool hex = true;
  for (char c : snapshot_id) {
    // Dashes are skipped, and reading stops after twelve hex digits, the 48-bit millisecond time
    // of a version-7 id. What follows those digits isn't checked here.
    if (c == '-') continue;
    if (taken == 12) break;
    int v = (c >= '0' && c <= '9')   ? c - '0'
            : (c >= 'a' && c <= 'f') ? c - 'a' + 10
            : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                     : -1;
    if (v < 0) {
      hex = false;
      break;
    }
    ms = ms * 16 + static_cast<std::uint64_t>(v);
    ++taken;
  }
  // Index 14 is the version digit in the dashed form of an id. An id starting "018f0000-0000-7"
  // gives 1713691951104 ms, which whole division by 86400000 turns into day 19834. A zero time or
  // any other form falls back to now_ms.
  if (hex && taken > 0 && snapshot_id.size() >= 15 && snapshot_id[14] == '7' && ms != 0)
    return civil_date_from_days(static_cast<std::int64_t>(ms / 86400000));
  return civil_date_from_days(static_cast<std::int64_t>(now_ms / 86400000));
}

Result<std::string> branch_name_pick(const fs::path& folder, std::string_view date) {
  std::string base = "orvanta/visibility-" + std::string(date);
  for (int i = 1; i <= 99; ++i) {
    std::string candidate = i == 1 ? base : base + "-" + std::to_string(i);
    auto run = git_run(folder, {"rev-parse", "--verify", "-q", "--end-of-options", "refs/heads/" + candidate});
    // A non-zero exit means the ref wasn't found. A git that couldn't be run also counts as a free
    // name; the later update-ref still refuses if the branch exists.
    if (!run || run->code != 0) return candidate;
  }
  return fail(visibility_error_new(
      "git_error",
      fill_braces("Every branch name from {} to {}-99 is taken. Delete old ones and try again; nothing was written.",
                  {base, base})));
}

// The hook options matter here as well, since git can run a reference-transaction hook when a ref
// is deleted.
void branch_delete(const fs::path& folder, std::string_view branch, std::string_view commit) {
  (void)git_run_or_fail(folder, git_no_hooks_options(),
                        {"update-ref", "-d", "--end-of-options", "refs/heads/" + std::string(branch),
                         std::string(commit)});  // git keeps a branch that moved on
}

Result<NewCommit> commit_in_worktree(const fs::path& data, std::string_view project_id, const fs::path& folder,
                                     std::string_view commit, std::string_view snapshot_id,
                                     const std::vector<AcceptedChange>& items) {
  // Asked before anything is created, so a missing identity ends the commit with no folder or
  // worktree to tidy up.
  for (const char* key : {"user.name", "user.email"}) {
    auto value = git_capture(folder, {"config", "--get", key});
    if (!value || trim_white_space(*value).empty()) return fail(identity_error());
  }
  fs::path dir = TRY(worktrees_dir(data, project_id));
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(visibility_io_error(ec.message()));
  const auto options = git_no_hooks_options();
  worktrees_clear(dir, folder, options);

  fs::path worktree = dir / random_hex(6);
  // With --detach no branch is checked out in the worktree, so the commit made there moves only
  // that worktree's HEAD. A failed add may leave part of a folder, hence the removal before
  // returning.
  if (auto added = git_run_or_fail(
          folder, options,
          {"worktree", "add", "-q", "--detach", "--end-of-options", worktree.string(), std::string(commit)});
      !added) {
    worktree_remove(folder, worktree, options);
    return fail(git_step_error("Git couldn’t make a separate copy to commit in ({}). Nothing was written.",
                               added.error().message));
  }

  // The steps run inside a lambda so that each early return, the failures included, still reaches
  // the worktree_remove after it.
  auto body = [&]() -> Result<NewCommit> {
    std::vector<std::string> paths;
    for (const auto& item : items) {
      std::string file = change_text(item.change, "file");
      // Resolved against the worktree, which holds the files of the given commit, and not against
      // the person's folder, whose contents may differ.
      if (auto fits = resolve_in_site_folder(worktree, file); !fits)
        return fail(stale_one(item, "path", fits.error().message + "."));
      fs::path target = worktree / file;
      std::error_code mk;
      fs::create_directories(target.parent_path(), mk);
      Status wrote = mk ? Status(fail("io", mk.message())) : atomic_replace_file(target, item.content);
      if (!wrote)
        return fail(visibility_error_new("io",
                                         fill_braces("Couldn’t write {} in the separate copy: {}. Nothing was written.",
                                                     {file, wrote.error().message}),
                                         Json::object()));
      paths.push_back(file);
    }
    // One check of every path: exit 0 lists the ignored ones a line each, 1 means none is,
    // anything else counts as none. Paths hold no line feed; an unusual one git still quotes
    // isn't matched here and is refused by the staging step instead.
    std::vector<std::string> check = {"-c", "core.quotePath=false", "--no-literal-pathspecs", "check-ignore", "--"};
    check.insert(check.end(), paths.begin(), paths.end());
    auto ignored = git_run(worktree, join_args(options, check));
    if (ignored && ignored->code == 0) {
      std::vector<std::string> listed;
      for (std::size_t start = 0; start < ignored->out.size();) {
        auto end = ignored->out.find('\n', start);
        if (end == std::string::npos) end = ignored->out.size();
        listed.emplace_back(ignored->out.substr(start, end - start));
        start = end + 1;
      }
      for (const auto& item : items) {
        std::string file = change_text(item.change, "file");
        if (std::find(listed.begin(), listed.end(), file) == listed.end()) continue;
        // Ignore rules don't stop git from staging a file it already tracks. A listed path is
        // therefore refused only when HEAD has no entry for it or the lookup failed.
        auto tracked = head_tree_entry(worktree, "HEAD", file);
        if (!tracked || !tracked->has_value())
          return fail(stale_one(
              item, "ignored",
              fill_braces("{} is ignored by the repository’s .gitignore, so it can’t be committed.", {file})));
      }
    }
    std::vector<std::string> add = {"add", "--"};
    add.insert(add.end(), paths.begin(), paths.end());
    if (auto staged = git_run_or_fail(worktree, options, add); !staged)
      return fail(git_step_error("Git couldn’t stage the changes ({}). Nothing was written.", staged.error().message));
    // With --quiet, exit 0 means that nothing staged differs from HEAD, so success here is the
    // "nothing to commit" case. A failure of the diff itself also falls through, and the commit
    // then reports what is wrong.
    if (git_run_or_fail(worktree, options, {"diff", "--cached", "--quiet", "--no-ext-diff", "--no-textconv"}))
      return fail(visibility_error_new("noop",
                                       "The accepted changes are already in the latest commit, so there is nothing to "
                                       "commit. Nothing was written; decline them, and the next audit checks again.",
                                       Json::object()));
    if (auto made = git_run_or_fail(worktree, options,
                                    {"commit", "-q", "--no-verify", "-m", commit_message_build(items, snapshot_id)});
        !made) {
      // Git can still reject the identity after both settings were found, so its message is
      // searched and answered with the same advice.
      if (identity_text(ascii_lower(made.error().message))) return fail(identity_error());
      return fail(git_step_error("Git couldn’t commit the changes ({}). Nothing was written.", made.error().message));
    }
    auto id = git_capture(worktree, {"rev-parse", "HEAD"});
    if (!id)
      return fail(git_step_error("Git couldn’t read the new commit ({}). Nothing was written.", id.error().message));
    std::string branch = TRY(branch_name_pick(folder, branch_date_from_snapshot(snapshot_id, unix_now_ms())));
    // Run in the person's folder, because branches and objects are shared between the worktrees of
    // a repository. Once the ref exists, the commit stays reachable after the temporary worktree
    // is gone.
    if (auto ref =
            git_run_or_fail(folder, options, {"update-ref", "--end-of-options", "refs/heads/" + branch, *id, kZeroId});
        !ref)
      return fail(visibility_error_new(
          "git_error",
          fill_braces("Git couldn’t make the branch {} ({}). Nothing was written.", {branch, ref.error().message}),
          Json{{"cause", ref.error().message}}));
    return NewCommit{branch, *id};
  };
  auto result = body();
  worktree_remove(folder, worktree, options);
  return result;
}

}  // namespace orvanta
