#include "app/program_version.h"

#include "base/text.h"
#include "platform/process.h"

namespace orvanta {

namespace {

constexpr std::size_t kVersionChars = 80;

// Only ASCII white space makes standard output count as empty.
bool ascii_blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

}  // namespace

std::optional<std::string> cli_version_pick(std::string_view out, std::string_view err) {
  std::string text = utf8_lossy(ascii_blank(out) ? err : out);
  std::string_view rest = text;
  for (;;) {
    auto lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim_white_space(line);
    if (!line.empty()) return cut_chars(line, kVersionChars);
    if (lf == std::string_view::npos) return std::nullopt;
    rest = rest.substr(lf + 1);
  }
}

std::optional<std::string> cli_version_probe(const std::filesystem::path& program, const std::string& search_path,
                                             std::chrono::milliseconds limit) {
  platform::ProcessSpec spec;
  spec.program = program;
  spec.args = {"--version"};
  spec.env = platform::environment_with({{"PATH", search_path}});
  // A program that outlives its limit is killed with everything it started: a hung probe
  // must not keep a process (or a thread waiting on it) for the rest of the run.
  auto run = platform::run_process(spec, limit);
  if (!run || run->timed_out) return std::nullopt;
  return cli_version_pick(run->out, run->err);
}

}  // namespace orvanta
