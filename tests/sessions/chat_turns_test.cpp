// The orvanta agent's turn events and status: the status word and the model choice's JSON.
#include "sessions/chat/turns.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(ChatStatus, StatusWords) {
  struct Case {
    bool bridge, started, model, busy, crashed;
    const char* status;
  };
  const Case cases[] = {
      {true, false, true, true, true, "starting"},
      {true, true, false, true, true, "no_provider"},
      {true, true, true, true, true, "working"},
      {true, true, true, false, true, "idle"},
      {false, true, true, true, true, "interrupted"},
      {false, false, false, false, true, "interrupted"},
      {false, false, false, true, false, "no_provider"},
      {false, true, true, true, false, "idle"},
  };
  for (const auto& c : cases) {
    ChatState s;
    // The status reads only whether a bridge is there; a stand-in pointer never dereferenced.
    if (c.bridge) s.bridge = std::shared_ptr<AgentBridge>(reinterpret_cast<AgentBridge*>(&s), [](AgentBridge*) {});
    s.started = c.started;
    if (c.model) s.choices.selected = AgentModelRef{"c", "m", std::nullopt};
    s.busy = c.busy;
    s.crashed = c.crashed;
    EXPECT_EQ(turn_status_name(s), c.status) << c.bridge << c.started << c.model << c.busy << c.crashed;
  }
}

TEST(ChatStatus, ModelChoiceJson) {
  EXPECT_EQ(model_choice_json(AgentModelRef{"c1", "m", std::nullopt}).dump(), R"({"choiceId":"c1","model":"m"})");
  EXPECT_EQ(model_choice_json(AgentModelRef{"c1", "m", "high"}).dump(), R"({"choiceId":"c1","effort":"high","model":"m"})");
  EXPECT_EQ(model_choice_json(std::optional<AgentModelRef>{}), Json(nullptr));
}

}  // namespace
}  // namespace orvanta
