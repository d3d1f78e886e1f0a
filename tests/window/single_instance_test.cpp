// One orvanta per data folder: the lock, the local socket and the hand-over message, with real
// sockets in a folder of the test's own. No display needed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "shell/plugins/single_instance.h"
#include "window/window_harness.h"

namespace orvanta {
namespace {

using shell::SecondLaunch;
using shell::SingleInstancePlugin;
using Role = SingleInstancePlugin::Role;
using testing::TempDir;

// The message must be an object with exactly the two keys, a non-empty list of strings and a
// string. Everything else is refused as a whole, with no attempt to use the good half.
TEST(WindowSecondLaunchMessage, OnlyTheExactShapeWithinTheLimitsIsTaken) {
  auto ok = shell::second_launch_parse(R"({"argv": ["orvanta", "orvanta://auth/x"], "cwd": "/home/a"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->argv, (std::vector<std::string>{"orvanta", "orvanta://auth/x"}));
  EXPECT_EQ(ok->cwd, "/home/a");

  // The two lengths sit on either side of the cap: an argument of exactly the cap passes, one byte
  // more is refused.
  std::string long_arg(shell::kInstanceArgumentCap + 1, 'x');
  std::string at_limit(shell::kInstanceArgumentCap, 'x');
  EXPECT_TRUE(shell::second_launch_parse(Json{{"argv", {"orvanta", at_limit}}, {"cwd", "/"}}.dump()));
  // The repeated "argv" row needs a parser that notices duplicates; one that quietly kept a single
  // value would let it through.
  for (const std::string& refused : {
           std::string(""),
           std::string("not json"),
           std::string("[]"),
           std::string(R"({"argv": ["orvanta"]})"),
           std::string(R"({"cwd": "/"})"),
           std::string(R"({"argv": [], "cwd": "/"})"),
           std::string(R"({"argv": "orvanta", "cwd": "/"})"),
           std::string(R"({"argv": ["orvanta", 5], "cwd": "/"})"),
           std::string(R"({"argv": ["orvanta"], "cwd": 5})"),
           std::string(R"({"argv": ["orvanta"], "cwd": "/", "more": 1})"),
           std::string(R"({"argv": ["orvanta"], "argv": ["again"], "cwd": "/"})"),
           std::string(R"({"argv": [["nested"]], "cwd": "/"})"),
           Json{{"argv", {"orvanta", long_arg}}, {"cwd", "/"}}.dump(),
       })
    EXPECT_FALSE(shell::second_launch_parse(refused)) << refused.substr(0, 80);
}

// The launches a first instance took, as its handler saw them.
struct Taken {
  // Guards launches, which the listener fills while the test waits on its own thread.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<SecondLaunch> launches;

  // The handler keeps a pointer to this object, so the object must not move or go away while
  // launches can still arrive.
  SingleInstancePlugin::Handler handler() {
    return [this](SecondLaunch l) {
      std::lock_guard lock(mu);
      launches.push_back(std::move(l));
      cv.notify_all();
    };
  }
  // The condition looks at the stored count, so a launch that came before the call is found at
  // once. False means that ten seconds passed without enough of them.
  bool wait_for(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return launches.size() >= n; });
  }
};

TEST(WindowSingleInstance, ALaterClaimHandsItsCommandLineToTheFirstAndTheFolderFreesOnRelease) {
  TempDir dir;
  auto data = dir.path() / "com.orvanta.app";
  SingleInstancePlugin first;
  ASSERT_EQ(first.claim(data, {"orvanta"}, "/"), Role::First);
  Taken taken;
  ASSERT_TRUE(first.serve(taken.handler()));

  SingleInstancePlugin second;
  EXPECT_EQ(second.claim(data, {"orvanta", "orvanta://auth/x"}, "/somewhere"), Role::HandedOver);
  // The second claim may return before the handler has run, so the list is read only after this
  // wait.
  ASSERT_TRUE(taken.wait_for(1));
  EXPECT_EQ(taken.launches[0].argv, (std::vector<std::string>{"orvanta", "orvanta://auth/x"}));
  EXPECT_EQ(taken.launches[0].cwd, "/somewhere");
  EXPECT_TRUE(std::filesystem::exists(first.socket_path()));

  // The object first is still alive below, so it is release, not destruction, that frees the
  // folder for the third claim.
  first.release();
  EXPECT_FALSE(std::filesystem::exists(data / "instance.sock"));
  SingleInstancePlugin third;
  EXPECT_EQ(third.claim(data, {"orvanta"}, "/"), Role::First);
  // A different data folder is a different instance.
  SingleInstancePlugin elsewhere;
  EXPECT_EQ(elsewhere.claim(dir.path() / "other", {"orvanta"}, "/"), Role::First);
}

// One listener per claim; `release` returns only once a command line being handled is done,
// and a plugin that no longer holds the folder serves nothing.
TEST(WindowSingleInstance, ServesOncePerClaimAndReleaseWaitsForTheListener) {
  TempDir dir;
  auto data = dir.path() / "com.orvanta.app";
  SingleInstancePlugin unclaimed;
  auto nothing_held = unclaimed.serve([](SecondLaunch) {});
  ASSERT_FALSE(nothing_held);
  EXPECT_STREQ(nothing_held.error().code, "io");

  // Before the plugin: its listener uses them until `release`.
  std::promise<void> entered;
  // The handler reports that it was entered and then stays until the gate opens, ten seconds at
  // most so that a failure can't hang the run. A promise can be set only once, so this handler
  // suits a single hand-over.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::atomic<bool> handled{false};
  SingleInstancePlugin first;
  ASSERT_EQ(first.claim(data, {"orvanta"}, "/"), Role::First);
  ASSERT_TRUE(first.serve([&](SecondLaunch) {
    entered.set_value();
    if (opened.wait_for(std::chrono::seconds(10)) == std::future_status::ready) handled.store(true);
  }));
  auto again = first.serve([](SecondLaunch) {});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "later launches are already answered");

  SingleInstancePlugin second;
  // The gate is still shut, so the later launch gets its answer without waiting for the handler to
  // finish.
  EXPECT_EQ(second.claim(data, {"orvanta", "orvanta://x"}, "/"), Role::HandedOver);
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Runs on another thread because release blocks while the handler is held; called directly, it
  // would keep this thread from opening the gate.
  auto released = std::async(std::launch::async, [&] { first.release(); });
  gate.set_value();
  released.get();
  // Read only after release has returned: had it not waited for the handler, the flag could still
  // be false.
  EXPECT_TRUE(handled.load());
  EXPECT_FALSE(first.serve([](SecondLaunch) {}));
}

TEST(WindowSingleInstance, WorksInAFolderWhoseSocketPathIsTooLongForAnAddress) {
  TempDir dir;
  // A Unix socket address has room for 108 bytes of path on Linux, and this one folder name
  // already takes 120.
  auto data = dir.path() / std::string(120, 'd') / "com.orvanta.app";
  SingleInstancePlugin first;
  ASSERT_EQ(first.claim(data, {"orvanta"}, "/"), Role::First);
  Taken taken;
  ASSERT_TRUE(first.serve(taken.handler()));
  SingleInstancePlugin second;
  EXPECT_EQ(second.claim(data, {"orvanta", "orvanta://x"}, "/"), Role::HandedOver);
  ASSERT_TRUE(taken.wait_for(1));
  first.release();
  EXPECT_FALSE(std::filesystem::exists(data / "instance.sock"));
}

// Sends raw bytes to the socket; answers the byte the instance answered, or 0 when it closed
// without one.
char send_raw(const std::filesystem::path& sock, const std::string& bytes) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return '?';
  }
  // Without MSG_NOSIGNAL, an instance that closes early could end the whole test process with
  // SIGPIPE.
  send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Ends only the sending side: the instance sees that no more bytes will come, while its answer
  // can still be read.
  shutdown(fd, SHUT_WR);
  timeval tv{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char answer = 0;
  // A closed connection and a wait of ten seconds without a byte both give 0.
  if (recv(fd, &answer, 1, 0) != 1) answer = 0;
  close(fd);
  return answer;
}

// Puts the length in front as four bytes, highest first: 25 becomes 00 00 00 19 in hex. It is
// passed separately so that a test can announce a length the text doesn't have.
std::string framed(const std::string& json, std::uint32_t length) {
  std::string out = {char(length >> 24), char(length >> 16), char(length >> 8), char(length)};
  return out + json;
}

std::string framed(const std::string& json) { return framed(json, static_cast<std::uint32_t>(json.size())); }

TEST(WindowSingleInstance, MalformedMessagesAreRefusedWithoutEffectAndTheInstanceGoesOn) {
  TempDir dir;
  auto data = dir.path() / "com.orvanta.app";
  SingleInstancePlugin first;
  ASSERT_EQ(first.claim(data, {"orvanta"}, "/"), Role::First);
  Taken taken;
  ASSERT_TRUE(first.serve(taken.handler()));
  auto sock = first.socket_path();
  std::string good = R"({"argv": ["orvanta", "orvanta://ok"], "cwd": "/"})";
  // 'R' stands for a refusal and 0 for a close without an answer. The row with the cap plus one
  // sends no body at all, so the announced length alone must be enough to refuse it.
  struct Case {
    std::string bytes;
    char answer;
  } cases[] = {
      {framed("", 0), 'R'},
      {framed("", shell::kInstanceMessageCap + 1), 'R'},
      {framed("{not json", 9), 'R'},
      {framed(R"({"argv": "x", "cwd": "/"})", 25), 'R'},
      {framed(Json{{"argv", {"orvanta", "orvanta://" + std::string(9000, 'x')}}, {"cwd", "/"}}.dump()), 'R'},
      {framed(good.substr(0, 10), static_cast<std::uint32_t>(good.size())), 0},  // cut short
      {"\x00\x00", 0},                                                           // no whole length
  };
  for (const auto& c : cases) EXPECT_EQ(send_raw(sock, c.bytes), c.answer) << c.bytes.substr(0, 40);
  // The same instance must still accept a good message after all the bad ones.
  EXPECT_EQ(send_raw(sock, framed(good, static_cast<std::uint32_t>(good.size()))), 'A');
  ASSERT_TRUE(taken.wait_for(1));
  // The listener is still running, so the list is read under its lock.
  std::lock_guard lock(taken.mu);
  // Exactly one launch shows that none of the refused messages reached the handler.
  ASSERT_EQ(taken.launches.size(), 1u);
  EXPECT_EQ(taken.launches[0].argv[1], "orvanta://ok");
}

// An instance that holds the folder but never answers: the later launch gives up after the limit
// and says so, rather than claiming it handed over.
TEST(WindowSingleInstance, AHandOverNobodyTakesFailsAfterTheLimit) {
  TempDir dir;
  auto data = dir.path() / "com.orvanta.app";
  SingleInstancePlugin first;
  ASSERT_EQ(first.claim(data, {"orvanta"}, "/"), Role::First);  // holds the lock, doesn't serve
  SingleInstancePlugin second;
  auto r = second.claim(data, {"orvanta", "orvanta://x"}, "/");
  ASSERT_FALSE(r);
  // Only part of the text is matched, so the test doesn't fix how long the limit is.
  EXPECT_THAT(r.error().message, ::testing::HasSubstr("in time"));
}

}  // namespace
}  // namespace orvanta
