// What the window's start-up sets in the process environment for the toolkit is gone once the
// window stands, so programs orvanta starts later (agents, the file browser, a web browser) don't
// inherit it, and a value the person set stays as it was.
#include <gtest/gtest.h>

#include <cstdlib>

#include "window/window_harness.h"

namespace orvanta {
namespace {

using testing::WindowHarness;

TEST(WindowStart, TheToolkitSettingsOfTheStartDontOutliveIt) {
  for (const char* name : {"GDK_GL", "WEBKIT_DISABLE_DMABUF_RENDERER"}) ::unsetenv(name);
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  EXPECT_EQ(std::getenv("GDK_GL"), nullptr);
  EXPECT_EQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), nullptr);
}

TEST(WindowStart, ThePersonsOwnToolkitSettingsStay) {
  ::setenv("GDK_GL", "always", 1);
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "0", 1);
  ORVANTA_NEEDS_DISPLAY();
  WindowHarness w;
  ASSERT_TRUE(w.open());
  EXPECT_STREQ(std::getenv("GDK_GL"), "always");
  EXPECT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "0");
}

}  // namespace
}  // namespace orvanta
