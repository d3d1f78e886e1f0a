// The command names the page's own sources call through `invoke('…')`, read from frontend/src
// (test files left out), so routing and grant tests can check the page against the backend.
#pragma once

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace orvanta::testing {

inline std::filesystem::path page_sources() {
  return std::filesystem::path(ORVANTA_TEST_FAKES).parent_path().parent_path() / "frontend" / "src";
}

inline std::set<std::string> page_invoked_names() {
  static const std::regex call(R"(invoke\s*(?:<[^>()]*>)?\(\s*['"]([A-Za-z0-9_:|-]+)['"])");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(page_sources())) {
    if (!entry.is_regular_file()) continue;
    const auto path = entry.path();
    const auto ext = path.extension();
    if (ext != ".ts" && ext != ".tsx") continue;
    if (path.filename().string().find(".test.") != std::string::npos) continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    for (std::sregex_iterator it(s.begin(), s.end(), call), end; it != end; ++it) names.insert((*it)[1].str());
  }
  return names;
}

}  // namespace orvanta::testing
