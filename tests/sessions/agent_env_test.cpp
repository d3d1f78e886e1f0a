/*
 * These tests pin down the environment an agent is started with, along with its access tokens, ids
 * and paths. The fixture builds a runtime on a temporary data folder and opens bare sessions on
 * it. The tests then set process variables and folders first and call the builder after, because
 * its result depends on both at the moment of the call. The token test works through the table
 * held by one session, so its steps build on each other. The id and path tests need no session at
 * all.
 */
#include "sessions/agents/agent_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session_fixtures.h"
#include "sessions/runtime.h"
#include "support/process_env.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::Pair;
using testing::ScopedEnv;
using testing::TempFolder;

// True for an empty string too, so callers have to check the length separately.
bool lower_hex(const std::string& s) { return s.find_first_not_of("0123456789abcdef") == std::string::npos; }

// Every session opened here has the id s_env and differs only in its project id, so expected paths
// can be written out from data alone.
class AgentEnv : public ::testing::Test {
 protected:
  AgentEnv() {
    // Set before the runtime is created, which takes this path.
    data = tmp.path() / "data";
    rt = SessionRuntime::create(data, std::make_shared<testing::RecordingSink>(), nullptr);
  }

  std::shared_ptr<OpenSession> open(const std::string& project_id) {
    SessionMeta meta;
    meta.id = "s_env";
    meta.project_id = project_id;
    return std::make_shared<OpenSession>("s_env", data / "sessions" / "s_env", rt->weak(), std::move(meta),
                                         ProjectInfo{}, std::vector<std::string>{},
                                         std::map<std::string, std::uint8_t>{});
  }

  // Declared first and so destroyed last, after the runtime that was created on a folder inside
  // it.
  TempFolder tmp;
  fs::path data;
  std::shared_ptr<SessionRuntime> rt;
};

TEST_F(AgentEnv, EverySessionVariableInItsOrder) {
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  // Unset explicitly, since a value inherited from the machine running the tests would suppress
  // the last pair expected below.
  ScopedEnv dnt("DO_NOT_TRACK", std::nullopt);
  fs::create_directories(data / "projects" / "p_1" / "shared");
  rt->set_api_url("https://api.orvanta.example");
  auto s = open("p_1");
  s->set_urls({"http://127.0.0.1:41234", "http://127.0.0.1:41234/v/k/"});

  // The given search path goes behind the data folder's bin, so "/usr/bin:/bin" becomes
  // "<data>/bin:/usr/bin:/bin". The agent id has only six characters, which agent_id_valid
  // refuses; the builder passes it through all the same.
  auto env = agent_env_build(*s, *rt, "/usr/bin:/bin", "a0b1c2", "tok");
  // ElementsAre checks order and count, so a variable added to the builder or moved within it
  // fails here until this list follows.
  EXPECT_THAT(env, ElementsAre(Pair("PATH", (data / "bin").string() + ":/usr/bin:/bin"),  //
                               Pair("LANG", "de_DE.UTF-8"),                               //
                               Pair("ORVANTA_SESSION_ID", "s_env"),                       //
                               Pair("ORVANTA_AGENT_ID", "a0b1c2"),                        //
                               Pair("ORVANTA_PROJECT_ID", "p_1"),                         //
                               Pair("ORVANTA_SESSION_DIR", (data / "sessions" / "s_env").string()),
                               Pair("ORVANTA_PANEL_URL", "http://127.0.0.1:41234"),  //
                               Pair("ORVANTA_AGENT_TOKEN", "tok"),                   //
                               Pair("ORVANTA_CONFIG_DIR", (data / "agent-auth" / "s_env").string()),
                               Pair("ORVANTA_PROFILE", "default"),
                               Pair("ORVANTA_SHARED_DIR", (data / "projects" / "p_1" / "shared").string()),
                               Pair("ORVANTA_API_URL", "https://api.orvanta.example"),  //
                               Pair("DO_NOT_TRACK", "1")));
}

TEST_F(AgentEnv, OptionalPairsLeftOutAndDefaults) {
  ScopedEnv lang("LANG", std::nullopt);
  ScopedEnv dnt("DO_NOT_TRACK", "0");
  // No server address yet, no API URL, and a project without a shared folder.
  auto s = open("p_1");
  auto env = agent_env_build(*s, *rt, "", "a0b1c2", "tok");
  std::vector<std::string> names;
  for (const auto& [name, value] : env) names.push_back(name);
  // Ten of the thirteen names remain: the shared folder, the API URL and DO_NOT_TRACK are left out
  // altogether.
  EXPECT_THAT(names, ElementsAre("PATH", "LANG", "ORVANTA_SESSION_ID", "ORVANTA_AGENT_ID", "ORVANTA_PROJECT_ID",
                                 "ORVANTA_SESSION_DIR", "ORVANTA_PANEL_URL", "ORVANTA_AGENT_TOKEN",
                                 "ORVANTA_CONFIG_DIR", "ORVANTA_PROFILE"));
  EXPECT_EQ(env[1].second, "en_US.UTF-8");
  // Index 6 is ORVANTA_PANEL_URL. Without a server address it stays in the list with an empty
  // value, unlike the optional pairs.
  EXPECT_EQ(env[6].second, "");
}

TEST_F(AgentEnv, SharedFolderOnlyForAValidProjectIdWithAnExistingFolder) {
  ScopedEnv dnt("DO_NOT_TRACK", "");
  // Where make_folder is true and expected is false, the id alone is the reason for the refusal;
  // p_2 is the reverse, a valid id without a folder.
  struct Case {
    std::string project_id;
    bool make_folder;
    bool expected;
  };
  // 64 characters is the longest id accepted, 65 the first length refused.
  const std::string id64(64, 'p');
  const std::string id65(65, 'p');
  // Joined as plain paths, the empty id leads to projects/shared and "../p" to p/shared beside
  // projects, so a builder that skipped the id check would find real folders there.
  const Case cases[] = {
      {"A-z_09", true, true}, {id64, true, true},    {id65, true, false},   {"p.1", true, false},
      {"", true, false},      {"../p", true, false}, {"p_2", false, false},
  };
  for (const auto& c : cases) {
    if (c.make_folder) {
      std::error_code ec;
      // Created through plain path joining, so even the refused ids have a folder to find.
      fs::create_directories(data / "projects" / c.project_id / "shared", ec);
    }
    auto env = agent_env_build(*open(c.project_id), *rt, "", "a000000", "t");
    bool has = false;
    for (const auto& [name, value] : env)
      if (name == "ORVANTA_SHARED_DIR") {
        has = true;
        EXPECT_EQ(value, (data / "projects" / c.project_id / "shared").string());
      }
    // Checked after the loop, because a missing variable would never reach the comparison inside
    // it.
    EXPECT_EQ(has, c.expected) << c.project_id;
    // DO_NOT_TRACK set to the empty text is still the person's choice.
    EXPECT_NE(env.back().first, "DO_NOT_TRACK");
  }
}

TEST_F(AgentEnv, ASharedThatIsALinkOrAFileIsNoSharedFolder) {
  fs::path elsewhere = data / "elsewhere";
  fs::create_directories(elsewhere);
  // The first link leads to a real folder, so a check that follows links would accept it. The
  // second has no target, and the third exists but is no folder.
  struct Case {
    const char* project_id;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"p_link", [&](const fs::path& s) { fs::create_directory_symlink(elsewhere, s); }},
      {"p_dangling", [&](const fs::path& s) { fs::create_directory_symlink(elsewhere / "gone", s); }},
      {"p_file", [](const fs::path& s) { std::ofstream(s) << "x"; }},
  };
  for (const auto& c : cases) {
    fs::path shared = data / "projects" / c.project_id / "shared";
    // Only the parent is made, since each case creates the entry named shared itself.
    fs::create_directories(shared.parent_path());
    c.make(shared);
    auto env = agent_env_build(*open(c.project_id), *rt, "", "a000000", "t");
    for (const auto& [name, value] : env) EXPECT_NE(name, "ORVANTA_SHARED_DIR") << c.project_id << ": " << value;
    EXPECT_FALSE(project_shared_dir_found(data, c.project_id)) << c.project_id;
  }
}

TEST(DoNotTrack, OnlyWhenTheVariableIsAbsent) {
  struct Case {
    std::optional<std::string> value;
    bool pair;
  };
  // Presence decides, not the value: even "0" and the empty text keep the pair from being added.
  const Case cases[] = {{std::nullopt, true}, {"0", false}, {"", false}, {"1", false}};
  for (const auto& c : cases) {
    ScopedEnv dnt("DO_NOT_TRACK", c.value);
    auto p = do_not_track_env();
    EXPECT_EQ(p.has_value(), c.pair) << c.value.value_or("(unset)");
    if (p) {
      // The extra parentheses keep the commas inside the braces from being read as further macro
      // arguments.
      EXPECT_EQ(*p, (std::pair<std::string, std::string>{"DO_NOT_TRACK", "1"}));
    }
  }
}

TEST_F(AgentEnv, TokensIssueReplaceAndRevoke) {
  auto s = open("p_1");
  std::string t1 = agent_token_issue(*s, "a111111");
  std::string t2 = agent_token_issue(*s, "a111111");
  std::string other = agent_token_issue(*s, "a222222");
  EXPECT_EQ(t1.size(), 48u);
  EXPECT_TRUE(lower_hex(t1)) << t1;
  EXPECT_NE(t1, t2);
  // t1 still works after t2 was issued for the same agent: issuing adds a token and withdraws
  // none.
  EXPECT_EQ(s->agent_for_token(t1), "a111111");
  EXPECT_EQ(s->agent_for_token(other), "a222222");

  // A new start of the agent leaves it exactly one token; other agents keep theirs.
  agent_token_replace(*s, "a111111", "f00d");
  EXPECT_EQ(s->agent_for_token(t1), std::nullopt);
  EXPECT_EQ(s->agent_for_token(t2), std::nullopt);
  EXPECT_EQ(s->agent_for_token("f00d"), "a111111");
  EXPECT_EQ(s->agent_for_token(other), "a222222");

  // Comparing the whole table shows that revoking an unknown or empty token removes nobody's
  // entry.
  auto before = s->tokens();
  agent_token_revoke(*s, "not-a-token");
  agent_token_revoke(*s, "");
  EXPECT_EQ(s->tokens(), before);

  agent_token_revoke(*s, "f00d");
  EXPECT_EQ(s->agent_for_token("f00d"), std::nullopt);
  EXPECT_EQ(s->agent_for_token(other), "a222222");

  // Gives the agent a second token, so that revoking all has more than one to remove. The other
  // agent has none left by now, which is why the table must end up empty.
  agent_token_issue(*s, "a222222");
  agent_tokens_revoke_all(*s, "a222222");
  EXPECT_TRUE(s->tokens().empty());
}

TEST(AgentIds, NewIdsAndTheirCheck) {
  for (int i = 0; i < 50; ++i) {
    std::string id = new_agent_id();
    EXPECT_TRUE(agent_id_valid(id)) << id;
    EXPECT_EQ(id.size(), 7u);
    EXPECT_EQ(id[0], 'a');
  }
  struct Case {
    std::string id;
    bool ok;
  };
  // A valid id is "a" followed by six lower-case hex digits. "../../x" and "a0b/c2f" also have
  // seven characters, so only the character check can refuse them. The last case passes its length
  // explicitly, as the text would otherwise stop at the NUL and be refused for being too short.
  const Case cases[] = {
      {"a0b1c2f", true},
      {"a000000", true},
      {"a0B1c2f", false},
      {"b0b1c2f", false},
      {"a0b1c2", false},
      {"a0b1c2f3", false},
      {"../../x", false},
      {"a0b/c2f", false},
      {"a0b1c2g", false},
      {"", false},
      {std::string("a0b1c2\0", 7), false},
  };
  for (const auto& c : cases) EXPECT_EQ(agent_id_valid(c.id), c.ok) << c.id;
}

TEST(AgentPaths, StateScrollbackAndSharedFolders) {
  const fs::path session = "/s/one";
  EXPECT_EQ(agent_state_dir(session, "a0b1c2f"), fs::path("/s/one/.orvanta/agents/a0b1c2f"));
  EXPECT_EQ(scrollback_path(session, "a0b1c2f"), fs::path("/s/one/.orvanta/scrollback/a0b1c2f.log"));
  // Working out the path creates nothing on disk.
  EXPECT_FALSE(fs::exists(agent_state_dir(session, "a0b1c2f")));

  struct Case {
    std::string id;
    bool ok;
  };
  // The last id ends in two bytes outside ASCII, so letters beyond A to Z and a to z are refused.
  const Case cases[] = {
      {"p", true},          {std::string(64, 'Z'), true},
      {"a-B_9", true},      {std::string(65, 'Z'), false},
      {"", false},          {"p 1", false},
      {"p/1", false},       {"..", false},
      {"p\xc3\xa9", false},
  };
  for (const auto& c : cases) {
    // Judges the id alone: a path comes back although the test creates no such folder, whereas
    // project_shared_dir_found also looks at what is on disk.
    auto dir = project_shared_dir("/data", c.id);
    EXPECT_EQ(dir.has_value(), c.ok) << c.id;
    if (dir) {
      EXPECT_EQ(*dir, fs::path("/data/projects") / c.id / "shared");
    }
  }
}

}  // namespace
}  // namespace orvanta
