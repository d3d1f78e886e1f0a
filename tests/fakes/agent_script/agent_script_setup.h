// For tests: a folder holding the scripted stand-in as "orvanta-agent" (and, when asked, orvanta
// itself beside it, so that a whole orvanta process finds the stand-in), its script and its log.
// Include with "fakes/agent_script/agent_script_setup.h"; the program's path is
// ORVANTA_AGENT_SCRIPT, which tests/fakes/agent_script gives the test programs that use it.
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace orvanta::testing {

class AgentScriptDir {
 public:
  // `dir` must exist. Hard links when it can (same file system), copies otherwise: a symbolic
  // link would make the programs look beside their targets.
  explicit AgentScriptDir(std::filesystem::path dir) : root(std::move(dir)) { place(ORVANTA_AGENT_SCRIPT, agent()); }

  // Puts orvanta beside the stand-in; answers its path.
  std::filesystem::path with_orvanta(const std::filesystem::path& exe) {
    place(exe, root / "orvanta");
    return root / "orvanta";
  }

  const std::filesystem::path& dir() const { return root; }
  std::filesystem::path agent() const { return root / "orvanta-agent"; }
  std::filesystem::path log_path() const { return root / "orvanta-agent.log"; }

  // Writes the script whole (a rename, so a run starting meanwhile reads the old or the new).
  void script(const nlohmann::json& s) const {
    auto tmp = root / "orvanta-agent.script.json.tmp";
    {
      std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
      out << s.dump();
    }
    std::filesystem::rename(tmp, root / "orvanta-agent.script.json");
  }

  // The log's lines, parsed; an unparsable line (one being written) is left out.
  std::vector<nlohmann::json> log() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(log_path(), std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
      auto v = nlohmann::json::parse(line, nullptr, false);
      if (!v.is_discarded()) out.push_back(std::move(v));
    }
    return out;
  }
  // The log's entries with that `t`.
  std::vector<nlohmann::json> log_of(const std::string& t) const {
    std::vector<nlohmann::json> out;
    for (auto& v : log())
      if (v.value("t", "") == t) out.push_back(std::move(v));
    return out;
  }
  // How many runs have started so far.
  std::size_t starts() const { return log_of("start").size(); }
  void log_clear() const {
    std::error_code ec;
    std::filesystem::remove(log_path(), ec);
  }

 private:
  static void place(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::remove(to, ec);
    std::filesystem::create_hard_link(from, to, ec);
    if (ec) std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  }

  std::filesystem::path root;
};

}  // namespace orvanta::testing
