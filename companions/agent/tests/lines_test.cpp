/*
 * Exercises LineChannel over two real pipes, with the test playing the desktop at the far ends.
 * Desk holds the pipes, the channel and a reader of its output. A test writes lines, has the
 * channel take its first line or start its callbacks, and then checks what comes back. A request
 * blocks its caller, so a test that must act while one is pending runs it through std::async and
 * reads its line from the pipe before going on.
 */
#include "lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/child.h"
#include "support/eventually.h"

namespace orvanta::agent {
namespace {

using namespace std::chrono_literals;

// The desktop's end of a channel: what it writes goes to the agent's input, and the agent's
// output is read line by line.
struct Desk {
  int to_agent[2];
  int from_agent[2];
  std::unique_ptr<LineChannel> ch;
  std::unique_ptr<platform::LineReader> out;
  Desk() {
    EXPECT_EQ(::pipe2(to_agent, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(from_agent, O_CLOEXEC), 0);
    ch = std::make_unique<LineChannel>(to_agent[0], from_agent[1]);
    out = std::make_unique<platform::LineReader>(from_agent[0], 4096);
  }
  ~Desk() {
    // The order matters: closing the write end gives the channel its end of input, the channel
    // then goes away, and only after that are the descriptors it was using closed.
    close_input();
    ch.reset();
    for (int fd : {to_agent[0], from_agent[0], from_agent[1]}) ::close(fd);
  }
  void write(const std::string& line) { ASSERT_TRUE(platform::write_all_fd(to_agent[1], line + "\n")); }
  void close_input() {
    if (to_agent[1] >= 0) ::close(to_agent[1]);
    // Marks the descriptor as closed, so the destructor doesn't close the same number again after
    // a test has called this itself.
    to_agent[1] = -1;
  }
  Json read() {
    auto line = out->next();
    EXPECT_TRUE(line);
    return line ? Json::parse(*line) : Json();
  }
};

TEST(LineChannel, FirstLineSkipsWhatIsNotAnObjectAndKeepsWhatFollows) {
  Desk d;
  d.write("not json");
  d.write("[1,2]");
  // Both lines go out in one write, so the second may already be buffered when read_first returns
  // the first. It must still reach the callback given to start.
  d.write(R"({"t":"init","v":1})"
          "\n"
          R"({"t":"cmd","id":"c-1","op":"snapshot"})");
  auto first = d.ch->read_first(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["t"], "init");
  std::promise<Json> got;
  d.ch->start([&](Json line) { got.set_value(line); }, [] {});
  auto f = got.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(f.get()["op"], "snapshot");
}

TEST(LineChannel, FirstLineGivesUpAtItsLimit) {
  Desk d;
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.ch->read_first(150ms));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
}

TEST(LineChannel, RequestsMeetTheirRepliesWhateverTheOrder) {
  Desk d;
  d.ch->start([](Json) {}, [] {});
  // Each request line is read before the next request starts, so `first` surely belongs to `a` and
  // `second` to `b`.
  auto a = std::async(std::launch::async, [&] { return d.ch->request("cred.read", {{"providerId", "openai"}}, 5s); });
  auto first = d.read();
  auto b = std::async(std::launch::async, [&] { return d.ch->request("policy.decide", {{"callId", "x"}}, 5s); });
  auto second = d.read();
  EXPECT_EQ(first["t"], "req");
  EXPECT_EQ(first["op"], "cred.read");
  EXPECT_EQ(first["providerId"], "openai");
  EXPECT_NE(first["id"], second["id"]);
  // The second is answered first, with an error; the first with a value.
  d.write(
      Json{{"t", "res"}, {"id", second["id"]}, {"ok", false}, {"error", {{"code", "bad_request"}, {"message", "No."}}}}
          .dump());
  d.write(Json{{"t", "res"}, {"id", first["id"]}, {"ok", true}, {"result", {{"type", "api_key"}}}}.dump());
  auto ra = a.get();
  ASSERT_TRUE(ra);
  EXPECT_EQ((*ra)["type"], "api_key");
  auto rb = b.get();
  ASSERT_FALSE(rb);
  // The caller gets the channel's own code, not the "bad_request" of the reply; the message passes
  // through unchanged.
  EXPECT_STREQ(rb.error().code, "agent_error");
  EXPECT_EQ(rb.error().message, "No.");
}

TEST(LineChannel, AnUnansweredRequestIsWithdrawnAtItsLimitOrOnCancel) {
  Desk d;
  d.ch->start([](Json) {}, [] {});
  // Nobody answers, so this blocks for the 100ms. The request and its withdrawal then both wait in
  // the pipe, in that order.
  auto r = d.ch->request("policy.wait", {}, 100ms);
  ASSERT_FALSE(r);
  EXPECT_STREQ(r.error().code, "timeout");
  auto req = d.read();
  auto cancel = d.read();
  EXPECT_EQ(cancel["t"], "cancel");
  EXPECT_EQ(cancel["id"], req["id"]);

  std::atomic<bool> stop{false};
  auto later = std::async(std::launch::async, [&] { return d.ch->request("policy.wait", {}, 30s, &stop); });
  auto req2 = d.read();
  // Set only once the request line has been read, so the request is surely pending; with a limit
  // of 30s, it is the flag that ends it.
  stop = true;
  auto r2 = later.get();
  ASSERT_FALSE(r2);
  EXPECT_STREQ(r2.error().code, "cancelled");
  EXPECT_EQ(d.read()["id"], req2["id"]);
  // A reply after the withdrawal is dropped.
  d.write(Json{{"t", "res"}, {"id", req2["id"]}, {"ok", true}}.dump());
}

TEST(LineChannel, TheEndOfInputFailsWaitingRequestsAndSaysSo) {
  Desk d;
  std::atomic<bool> ended{false};
  d.ch->start([](Json) {}, [&] { ended = true; });
  auto waiting = std::async(std::launch::async, [&] { return d.ch->request("cred.read", {}, 30s); });
  // Waits until the request is on the wire, so the end of input meets a pending request and not
  // one made afterwards, which the last check covers.
  d.read();
  d.close_input();
  auto r = waiting.get();
  ASSERT_FALSE(r);
  EXPECT_STREQ(r.error().code, "closed");
  // The callback may run slightly after the waiting request has failed, so this polls instead of
  // checking once.
  EXPECT_TRUE(orvanta::testing::eventually([&] { return ended.load(); }));
  EXPECT_TRUE(d.ch->ended());
  EXPECT_FALSE(d.ch->request("cred.read", {}, 1s));
}

}  // namespace
}  // namespace orvanta::agent
