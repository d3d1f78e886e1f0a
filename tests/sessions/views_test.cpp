// Which session-relative paths name a file that may be shown or served: links of views/ and work/
// stay inside the session folder, and a backslash is part of a name, not a separator.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "sessions/panel/views.h"
#include "sessions/session_fixtures.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_all;

TEST(ViewPagePath, LinkedFoldersAndNames) {
  TempFolder tmp;
  const fs::path outside = tmp.path() / "outside";
  write_all(outside / "a.html", "x");
  struct Case {
    const char* what;
    // How the session folder's views/ is made: "folder", "out" (a link to a folder outside),
    // "self" (a link to the session folder) or "in" (a link to a folder inside the session).
    std::string views;
    std::string relative;
    std::optional<std::string> shown;  // the file found, relative to the session folder
  };
  const Case cases[] = {
      {"a plain folder", "folder", "views/a.html", "views/a.html"},
      {"a link to a folder outside", "out", "views/a.html", std::nullopt},
      {"a link to the session folder itself", "self", "views/a.html", std::nullopt},
      {"a link to a folder inside", "in", "views/a.html", "work/pages/a.html"},
      {"a backslash in a name", "folder", "views/a\\b.html", "views/a\\b.html"},
      {"a backslash is no separator", "folder", "views\\a.html", std::nullopt},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path session = tmp.path() / ("s" + std::to_string(n++));
    write_all(session / "work" / "pages" / "a.html", "x");
    write_all(session / "a.html", "x");
    if (c.views == "folder") {
      write_all(session / "views" / "a.html", "x");
      write_all(session / "views" / "a\\b.html", "x");
    } else if (c.views == "out") {
      fs::create_directory_symlink(outside, session / "views");
    } else if (c.views == "self") {
      fs::create_directory_symlink(session, session / "views");
    } else {
      fs::create_directory_symlink(session / "work" / "pages", session / "views");
    }
    auto found = view_page_path(session, c.relative);
    if (!c.shown) {
      EXPECT_FALSE(found.has_value()) << found->string();
    } else {
      ASSERT_TRUE(found.has_value());
      EXPECT_EQ(*found, fs::canonical(session / *c.shown));
    }
  }
}

}  // namespace
}  // namespace orvanta
