/*
 * Shows file choosers by running zenity as a separate process and turns its exit status and output
 * into JSON. A request is first checked for kind, display and an executable zenity, then becomes
 * command-line arguments, and the answer is read back as paths. The environment given to the
 * constructor serves both those checks and the process itself, so the two can't disagree.
 */
#include "shell/zenity_dialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string_view>
#include <utility>

#include "platform/process.h"

namespace orvanta::shell {

namespace {

constexpr const char* kNoZenity = "Choosing a file in browser mode needs zenity and a display.";
constexpr const char* kNoMessages = "Messages need orvanta’s window; dialogs aren’t available in browser mode.";

// A filter named Images with png and jpg becomes "--file-filter=Images | *.png *.jpg"; the
// extension "*" stays bare, as "*.*" would miss names without a dot.
std::string filter_arg(const FileFilter& filter) {
  std::string patterns;
  for (const auto& ext : filter.extensions) {
    if (!patterns.empty()) patterns += ' ';
    patterns += ext == "*" ? std::string("*") : "*." + ext;
  }
  return "--file-filter=" + filter.name + " | " + patterns;
}

// zenity's last line feed ends its answer; it is not part of the path.
std::vector<std::string> answer_paths(std::string out, bool multiple) {
  if (!out.empty() && out.back() == '\n') out.pop_back();
  std::vector<std::string> paths;
  // A single answer is taken whole, so a line feed inside the name survives.
  if (!multiple) {
    if (!out.empty()) paths.push_back(std::move(out));
    return paths;
  }
  std::size_t at = 0;
  // For "/a\n/b" the first pass takes 0 to 2 and moves to 3, the second finds no line feed, takes
  // 3 to 5 and moves to 6, past the size, which ends the loop. Empty pieces are dropped.
  while (at <= out.size()) {
    std::size_t end = out.find('\n', at);
    if (end == std::string::npos) end = out.size();
    if (end > at) paths.push_back(out.substr(at, end - at));
    at = end + 1;
  }
  return paths;
}

std::string first_line(std::string_view text) {
  auto end = text.find('\n');
  std::string line(text.substr(0, end));
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

std::vector<std::string> zenity_args(const DialogRequest& request) {
  std::vector<std::string> args{"--file-selection"};
  if (!request.title.empty()) args.push_back("--title=" + request.title);
  if (request.kind == DialogRequest::Kind::Save) args.emplace_back("--save");
  if (request.kind == DialogRequest::Kind::Open && request.directory) args.emplace_back("--directory");
  if (request.kind == DialogRequest::Kind::Open && request.multiple) {
    // One path a line: "|", zenity's own separator, may stand in a file name.
    args.emplace_back("--multiple");
    args.emplace_back("--separator=\n");
  }
  if (request.default_path && !request.default_path->empty()) args.push_back("--filename=" + *request.default_path);
  for (const auto& filter : request.filters)
    if (!filter.extensions.empty()) args.push_back(filter_arg(filter));
  return args;
}

ZenityDialogs::ZenityDialogs(std::vector<std::string> env) : env(std::move(env)) {}

std::optional<std::string> ZenityDialogs::env_value(std::string_view name) const {
  // The size test comes first so that reading the "=" stays in range; the "=" keeps PATH from
  // matching PATHS=x. The first match wins, and "NAME=" gives an empty string, not nullopt.
  for (const auto& entry : env)
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  return std::nullopt;
}

std::optional<std::filesystem::path> ZenityDialogs::program() const {
  auto path = env_value("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    auto colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    // An empty entry or a relative folder would depend on the current folder: only full paths.
    if (!dir.empty() && dir.front() == '/') {
      std::filesystem::path candidate = std::filesystem::path(std::string(dir)) / "zenity";
      struct stat st {};
      // A folder can pass the X_OK test too, so the regular-file test is needed; stat follows
      // links, so a linked zenity is accepted.
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

Result<Json> ZenityDialogs::choose(DialogRequest request) {
  if (request.kind == DialogRequest::Kind::Message) return fail("unsupported", kNoMessages);
  auto display = env_value("DISPLAY");
  auto wayland = env_value("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no display.
  bool has_display = (display && !display->empty()) || (wayland && !wayland->empty());
  auto zenity = program();
  if (!zenity || !has_display) return fail("unsupported", kNoZenity);

  platform::ProcessSpec spec;
  spec.program = *zenity;
  spec.args = zenity_args(request);
  spec.env = env;
  auto outcome = TRY(platform::run_process(spec, limit));
  // Must match the condition under which zenity_args adds --multiple, or the output would be split
  // wrongly.
  bool multiple = request.kind == DialogRequest::Kind::Open && request.multiple;
  // Left open past the wait: it was closed, which is no choice.
  if (outcome.timed_out || outcome.exit_code == 1) return Json(nullptr);
  // A missing exit code also compares unequal to 0 and lands here.
  if (outcome.exit_code != 0) {
    std::string why = first_line(outcome.err);
    if (why.empty())
      why = outcome.exit_code ? "exit status " + std::to_string(*outcome.exit_code) : std::string("it was stopped");
    return fail("io", "The file dialog failed: " + why);
  }
  auto paths = answer_paths(std::move(outcome.out), multiple);
  if (paths.empty()) return Json(nullptr);
  // An open with multiple gives a list even when one path was chosen.
  if (multiple) return Json(paths);
  return Json(paths.front());
}

// A cancelled chooser is a null value, not a rejection; of an error only the message is passed on.
Reply ZenityDialogs::ask(DialogRequest request) {
  auto answer = choose(std::move(request));
  if (!answer) return Reply::reject_text(answer.error().message);
  return Reply::value(*answer);
}

}  // namespace orvanta::shell
