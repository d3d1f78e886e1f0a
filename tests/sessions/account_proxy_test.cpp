// Account calls made through the page: a waiter in account_proxy_request, and the page's reply
// sent through the real command layer as the page sends it.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <future>
#include <optional>
#include <thread>

#include "app/commands.h"
#include "sessions/panel/account_proxy.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"

namespace orvanta {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::TempFolder;

// Compared in full with the error's message in the timeout test, so a change of wording, down to
// the curly apostrophe, has to be made here and in the proxy together.
constexpr const char* kUnavailable =
    "orvanta couldn’t reach your account: open the orvanta app, signed in as the person this session belongs to, "
    "and try again.";

class AccountProxy : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    rt = SessionRuntime::create(tmp.path(), sink, nullptr);
    app = std::make_unique<shell::AppHandle>(std::make_shared<const shell::AppConfig>(shell::app_config_builtin()),
                                             tmp.path(), tmp.path());
    // The runtime managed here is the one the tests pass to account_proxy_request. page_reply
    // hands the command only the app, so this is what lets a reply meet the waiter it belongs to.
    app->state().manage(rt);
  }

  // `visibility_account_reply` as the page calls it: through the command table, answered before
  // the call returns.
  Reply page_reply(const Json& args) {
    // Optional, so that a handler that never answered can be told from one that answered with a
    // default Reply.
    std::optional<Reply> got;
    Invocation inv;
    inv.cmd = "visibility_account_reply";
    inv.args = args;
    inv.app = app.get();
    // The callback writes to a local by reference, so it must not run after page_reply has
    // returned.
    inv.reply = [&got](Reply r) { got = std::move(r); };
    EXPECT_TRUE(ipc_invoke_handler(shell::command_table(), std::move(inv)));
    EXPECT_TRUE(got.has_value()) << "a synchronous command answers before it returns";
    return got.value_or(Reply{});
  }

  // The payload of the next "visibility://account" event, waited for with a deadline.
  Json next_request() {
    // Shorter than the 30s the background waiters are given, so a missing event is reported here
    // before such a waiter times out.
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      // One take() may hand over several events. Account payloads are queued in arrival order and
      // events with other names are dropped, so a second request picked up now is still there for
      // the next call.
      for (auto& [name, payload] : sink->take())
        if (name == "visibility://account") seen.push_back(std::move(payload));
      if (!seen.empty()) {
        Json first = std::move(seen.front());
        seen.pop_front();
        return first;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The fatal ASSERT macros need a void function, so this records a failure and returns a null
    // Json for the caller to carry on with.
    ADD_FAILURE() << "no visibility://account event";
    return Json();
  }

  // Both tests that use this call it after account_proxy_request has returned, when no waiter is
  // running.
  std::size_t pending() { return rt->account_pending.size(); }

  // Declared first and therefore destroyed last, after the fixture's own handles to the app and
  // runtime that were given its path.
  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::unique_ptr<shell::AppHandle> app;
  std::deque<Json> seen;
};

TEST_F(AccountProxy, SaveReplyReachesTheWaiterUnchangedAndOnlyOnce) {
  Json snapshot = {{"assistants", Json::array({"chatgpt"})}, {"answers", Json::array()}};
  // The request blocks until it is answered, so it runs on its own thread while the test plays the
  // page. The lambda borrows snapshot and rt; if an ASSERT leaves the test early, the future's
  // destructor waits for the thread before snapshot goes away.
  auto waiter = std::async(std::launch::async,
                           [&] { return account_proxy_request(*rt, "u1", AccountOp::Save, "p-1", snapshot, 30s); });

  Json req = next_request();
  std::string id = req.value("reqId", std::string());
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(req, (Json{{"reqId", id}, {"op", "save"}, {"userId", "u1"}, {"projectId", "p-1"}, {"body", snapshot}}));
  // The comparison above ignores key order, so the text is checked too: of body, op, projectId,
  // reqId and userId, "body" sorts first. rfind with position 0 is a starts-with test.
  EXPECT_EQ(req.dump().rfind(R"({"body":)", 0), 0u) << "keys in ascending order: " << req.dump();

  Json body = {{"id", "snap-9"}, {"createdAt", "2026-01-01T00:00:00Z"}};
  Reply first = page_reply({{"reqId", id}, {"status", 201}, {"body", body}});
  EXPECT_EQ(first.kind, Reply::Kind::Value);
  EXPECT_EQ(first.text, "true");
  // Same id, but a different status and a null body: had this reply replaced the first, the checks
  // for 201 and the snapshot's body below would fail.
  Reply second = page_reply({{"reqId", id}, {"status", 200}, {"body", nullptr}});
  EXPECT_EQ(second.text, "false");

  auto got = waiter.get();
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(got->status, 201);
  EXPECT_EQ(got->body, body);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(AccountProxy, SettingsCarryNoBodyAndAnyStatusComesBack) {
  auto waiter = std::async(std::launch::async, [&] {
    return account_proxy_request(*rt, "u1", AccountOp::Settings, "p1", std::nullopt, 30s);
  });
  Json req = next_request();
  // A nullopt body leaves the key out altogether rather than sending it as null.
  EXPECT_FALSE(req.contains("body"));
  EXPECT_EQ(req["op"], "settings");
  // The page's refusal of a wrong account is handed on like any answer.
  EXPECT_EQ(page_reply({{"reqId", req["reqId"]}, {"status", 401}, {"body", {{"error", "session_required"}}}}).text,
            "true");
  auto got = waiter.get();
  ASSERT_TRUE(got.has_value());
  // A 401 arrives as a value, not as an error; the error side is what a request without any reply
  // gets.
  EXPECT_EQ(got->status, 401);
  EXPECT_EQ(got->body, (Json{{"error", "session_required"}}));
}

TEST_F(AccountProxy, NoReplyInTimeIsUnavailableAndALateReplyFindsNobody) {
  // Called directly on the test thread, since nobody is going to answer: it returns by itself once
  // the 150ms are over.
  auto got = account_proxy_request(*rt, "u1", AccountOp::Settings, "p1", std::nullopt, 150ms);
  ASSERT_FALSE(got.has_value());
  EXPECT_STREQ(got.error().code, "account_unavailable");
  EXPECT_EQ(got.error().message, kUnavailable);
  // A timed-out request takes its own entry out of the pending table, which is why the late reply
  // below gets "false".
  EXPECT_EQ(pending(), 0u);

  // The event was sent before the wait ran out and is still in the sink, so this id is a real one
  // that has expired. The next reply uses a well-formed id taken from no request, and gets the
  // same answer.
  Json req = next_request();
  EXPECT_EQ(page_reply({{"reqId", req["reqId"]}, {"status", 200}, {"body", nullptr}}).text, "false");
  EXPECT_EQ(page_reply({{"reqId", "0123456789abcdef0123456789abcdef"}, {"status", 0}, {"body", nullptr}}).text,
            "false");
}

TEST_F(AccountProxy, ConcurrentRequestsAreToldApartByTheirIds) {
  auto a = std::async(std::launch::async,
                      [&] { return account_proxy_request(*rt, "u1", AccountOp::Settings, "pa", std::nullopt, 30s); });
  auto b = std::async(std::launch::async,
                      [&] { return account_proxy_request(*rt, "u2", AccountOp::Settings, "pb", std::nullopt, 30s); });
  // Either thread may ask first, so first can belong to "pa" or "pb". Each reply therefore echoes
  // the projectId of its own request instead of assuming an order.
  Json first = next_request();
  Json second = next_request();
  // Answered in the other order than asked, each with its own project's answer.
  for (const Json& req : {second, first})
    EXPECT_EQ(page_reply({{"reqId", req["reqId"]}, {"status", 200}, {"body", {{"project", req["projectId"]}}}}).text,
              "true");
  // Whichever request came first, the waiter for "pa" must get "pa" back; replies matched by
  // arrival order instead of reqId would be swapped here.
  EXPECT_EQ(a.get()->body, (Json{{"project", "pa"}}));
  EXPECT_EQ(b.get()->body, (Json{{"project", "pb"}}));
}

}  // namespace
}  // namespace orvanta
