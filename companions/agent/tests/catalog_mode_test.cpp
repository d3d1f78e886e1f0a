// The real program in catalog mode, started as the desktop starts it (a cleared environment,
// nothing on its input): one line that the desktop's strict reading takes, then an exit, in time.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/json_read.h"
#include "platform/child.h"

namespace orvanta::agent {
namespace {

using namespace std::chrono_literals;

// The desktop's reading of a catalog: every key optional, unknown keys skipped, a value of the
// wrong type (a negative or fractional size included) makes the whole catalog unreadable.
std::optional<std::string> catalog_fault(const Json& providers) {
  if (!providers.is_array()) return "providers is not an array";
  auto text = [](const Json& o, const char* k) { return !o.contains(k) || o[k].is_string(); };
  auto flag = [](const Json& o, const char* k) { return !o.contains(k) || o[k].is_boolean(); };
  auto size = [](const Json& o, const char* k) { return !o.contains(k) || o[k].is_number_unsigned(); };
  auto texts = [](const Json& o, const char* k) {
    if (!o.contains(k)) return true;
    if (!o[k].is_array()) return false;
    for (auto& v : o[k])
      if (!v.is_string()) return false;
    return true;
  };
  for (auto& p : providers) {
    if (!p.is_object()) return "a provider is not an object";
    if (!text(p, "id") || !text(p, "name") || !flag(p, "signIn")) return "provider " + p.dump();
    if (p.contains("models")) {
      if (!p["models"].is_array()) return "models of " + p.value("id", "");
      for (auto& m : p["models"]) {
        if (!m.is_object()) return "a model is not an object";
        if (!text(m, "id") || !text(m, "name") || !size(m, "contextWindow") || !size(m, "maxTokens") ||
            !flag(m, "reasoning") || !texts(m, "input") || !texts(m, "thinkingLevels"))
          return "model " + m.dump();
      }
    }
  }
  return std::nullopt;
}

TEST(CatalogMode, OneReadableLineThenExit) {
  platform::ChildSpec spec;
  spec.program = ORVANTA_AGENT_EXE;
  spec.args = {"catalog"};
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "HOME=/nonexistent", "LANG=C.UTF-8"};
  spec.pipe_stdin = false;
  spec.pipe_stderr = false;
  auto started = std::chrono::steady_clock::now();
  auto child = platform::Child::start(spec);
  ASSERT_TRUE(child) << child.error().message;
  std::vector<std::string> lines;
  std::thread reader([&] {
    platform::LineReader r((*child)->stdout_fd(), 1 << 16);
    while (auto line = r.next()) lines.push_back(*line);
  });
  auto exit = (*child)->wait_for(10s);
  if (!exit) (*child)->terminate();
  reader.join();
  ASSERT_TRUE(exit) << "still running after 10 s";
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_EQ(exit->code, 0);

  ASSERT_EQ(lines.size(), 1u);
  // A key given twice would make the desktop's reader refuse the line.
  auto line = json_read_strict(lines[0]);
  ASSERT_TRUE(line) << line.error().message;
  ASSERT_TRUE(line->is_object());
  EXPECT_EQ((*line)["t"], "catalog");
  ASSERT_TRUE(line->contains("providers"));
  auto fault = catalog_fault((*line)["providers"]);
  EXPECT_FALSE(fault) << *fault;

  std::set<std::string> ids;
  for (auto& p : (*line)["providers"]) {
    ids.insert(p.value("id", ""));
    EXPECT_FALSE(p.value("models", Json::array()).empty()) << p.value("id", "");
  }
  for (const char* id :
       {"openai", "anthropic", "google", "openrouter", "deepseek", "zai", "moonshotai", "minimax", "xai", "opencode-go",
        "opencode", "mistral", "groq", "together", "fireworks", "cerebras", "vercel-ai-gateway", "huggingface"})
    EXPECT_TRUE(ids.contains(id)) << id;
  // Key-only providers can't be signed in to.
  for (auto& p : (*line)["providers"]) {
    if (p["id"] == "deepseek" || p["id"] == "mistral") {
      EXPECT_EQ(p["signIn"], false);
    }
  }
}

}  // namespace
}  // namespace orvanta::agent
