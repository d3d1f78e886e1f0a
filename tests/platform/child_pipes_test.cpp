// A child with pipes beyond its three streams: each at the descriptor asked for, in the right
// direction, and nothing else of this process inherited above them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>

#include "platform/child.h"

namespace orvanta::platform {
namespace {

using namespace std::chrono_literals;

TEST(ChildPipes, ExtraDescriptorsReachTheProgram) {
  // A descriptor of this process that isn't close-on-exec must still stay out of the child.
  int null_fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(null_fd, 0);
  int stray = ::fcntl(null_fd, F_DUPFD, 10);  // above the descriptors the child is given
  ::close(null_fd);
  ASSERT_GE(stray, 10);
  ChildSpec spec;
  spec.program = "/bin/sh";
  // Copies what arrives on 3 to 4, then says on its output whether 5 and the stray are open.
  spec.args = {"-c", "cat <&3 >&4; for fd in 5 " + std::to_string(stray) +
                         "; do if [ -e /proc/$$/fd/$fd ]; then echo open; else echo closed; fi; done"};
  spec.pipe_stdin = false;
  spec.pipe_stderr = false;
  // Listed with the higher descriptor first: placing one must not overwrite the other.
  spec.extra_pipes = {{4, true}, {3, false}};
  auto started = Child::start(spec);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  auto& child = **started;
  ASSERT_GE(child.extra_fd(3), 0);
  ASSERT_GE(child.extra_fd(4), 0);
  EXPECT_EQ(child.extra_fd(5), -1);

  ASSERT_TRUE(write_all_fd(child.extra_fd(3), std::string("hello\0there", 11)).has_value());
  child.close_extra(3);  // the program's cat ends at the end of its input
  EXPECT_EQ(child.extra_fd(3), -1);
  std::string got;
  char buf[64];
  for (;;) {
    ssize_t n = ::read(child.extra_fd(4), buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
  }
  EXPECT_EQ(got, std::string("hello\0there", 11));
  LineReader out(child.stdout_fd(), 256);
  EXPECT_EQ(out.next(), "closed");
  EXPECT_EQ(out.next(), "closed");
  auto exit = child.wait_for(10s);
  ASSERT_TRUE(exit.has_value());
  EXPECT_EQ(exit->code, 0);
  ::close(stray);
}

TEST(ChildPipes, DescriptorsBelowThreeAreRefused) {
  ChildSpec spec;
  spec.program = "/bin/true";
  spec.extra_pipes = {{2, true}};
  EXPECT_FALSE(Child::start(spec).has_value());
}

}  // namespace
}  // namespace orvanta::platform
