// The files of image and video views handed to the page, and the address of a page view for its
// export: every refusal, the size limit on sparse files, and files swapped after the check.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include "app/commands.h"
#include "sessions/close.h"
#include "sessions/open.h"
#include "sessions/panel/view_files.h"
#include "sessions/runtime.h"
#include "sessions/session_fixtures.h"
#include "shell/app.h"
#include "shell/commands.h"
#include "shell/config.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::RecordingSink;
using testing::TempFolder;
using testing::write_all;

// The expected wording is spelled out here rather than taken from the code under test, so a
// changed message fails these tests. The deleted-file check below extends this sentence with the
// system's reason and so has its own literal.
constexpr const char* kFileGone = "The file is no longer in the session folder.";
constexpr const char* kTooLarge = "Only files of up to 64 MiB can be saved to the project.";
constexpr const char* kOneImage = "Name one image of an images view, and only of one.";
constexpr const char* kNoFile = "Only image and video views have a file to save.";
constexpr const char* kNoImage = "This image isn’t in the view.";

// The id doubles as name and title, which keeps each table row down to the id, the kind and the
// file. Passing nullopt as the file gives a view that names none.
ViewMeta make_view(std::string id, std::string kind, std::optional<std::string> file) {
  ViewMeta v;
  v.id = std::move(id);
  v.name = v.id;
  v.title = v.id;
  v.kind = std::move(kind);
  v.file = std::move(file);
  return v;
}

// A view of this kind keeps its files in the job's items, not in the view's own file field.
// Positions are kept, so {"work/a.png", nullopt} gives item 0 as done with a file and item 1 as
// running without one.
ViewMeta images_view(std::string id, std::vector<std::optional<std::string>> files) {
  ViewMeta v = make_view(std::move(id), "images", std::nullopt);
  ImageJob job;
  job.state = "done";
  for (auto& f : files) job.items.push_back(ImageItem{f ? "done" : "running", f, std::nullopt});
  v.job = std::move(job);
  return v;
}

// Growing an empty file with truncate sets its size without writing the content, and the gap reads
// back as zeros. The function returns void because ASSERT_EQ needs that, and a failure there
// leaves this helper only, not the calling test.
void sparse_file(const fs::path& p, std::uint64_t size) {
  write_all(p, "");
  ASSERT_EQ(::truncate(p.c_str(), static_cast<off_t>(size)), 0);
}

// Each test gets its own runtime with one open session in a temporary folder. Members are
// destroyed in reverse order, so tmp, declared first, outlives the session and the runtime that
// work inside it.
class ViewFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_shared<RecordingSink>();
    // The runtime is set before the first assertion because TearDown still runs when an assertion
    // in SetUp fails, and it passes rt on.
    rt = SessionRuntime::create(tmp.path() / "data", sink, nullptr);
    ProjectInfo project;
    project.id = "p1";
    auto snap = session_create(rt, "u1", project, "Files", "http://127.0.0.1:8780");
    ASSERT_TRUE(snap.has_value()) << snap.error().message;
    id = (*snap)["id"];
    session = *session_lookup_open(rt, id);
    dir = session->dir;
  }
  void TearDown() override { sessions_close_all(rt); }

  void add_views(std::vector<ViewMeta> views) {
    session->with_record([&](SessionMeta& meta) {
      for (auto& v : views) meta.views.push_back(std::move(v));
    });
  }

  // Runs the two steps as one: the choice looks up and checks the view, then the read opens what
  // was chosen. A refusal by the choice returns early through TRY. Tests that change the disk
  // between the steps call them separately.
  Result<std::string> read(std::string_view view, std::optional<std::uint64_t> item = std::nullopt) {
    auto choice = TRY(view_file_choose(rt, id, view, item));
    return view_file_read(choice);
  }

  TempFolder tmp;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<SessionRuntime> rt;
  std::shared_ptr<OpenSession> session;
  std::string id;
  fs::path dir;
};

TEST_F(ViewFiles, RefusalsInTheirOrder) {
  write_all(dir / "work/a.png", "png-bytes");
  write_all(dir / "views/page.html", "<p>");
  write_all(dir / "notes/b.png", "outside");
  write_all(dir / "work/empty.png", "");
  fs::create_directories(dir / "work/folder.png");
  fs::create_directories(tmp.path() / "elsewhere");
  write_all(tmp.path() / "elsewhere/c.png", "outside the session");
  // The last part of work/linked/c.png is an ordinary file and just its folder is a link, so a
  // check of the final name alone would let it through.
  fs::create_symlink(tmp.path() / "elsewhere", dir / "work/linked");
  // The files of voutside and vlink do exist, so their refusals come from where they lie and not
  // from absence. vempty names an empty file, which is refused with the same message as one that
  // is too large.
  add_views({make_view("vimg", "image", "work/a.png"), make_view("vpage", "page", "views/page.html"),
             make_view("vnofile", "image", std::nullopt), make_view("vgone", "image", "work/deleted.png"),
             make_view("voutside", "image", "notes/b.png"), make_view("vlink", "image", "work/linked/c.png"),
             make_view("vfolder", "image", "work/folder.png"), make_view("vempty", "video", "work/empty.png"),
             make_view("vquestion", "question", std::nullopt),
             images_view("vset", {std::string("work/a.png"), std::nullopt})});

  // The session is part of a case because the first row needs an id that isn't open.
  struct Case {
    std::string session;
    std::string view;
    std::optional<std::uint64_t> item;
    const char* code;
    std::string message;
  };
  // Some rows break two rules at once and so fix the order of the checks: vpage with item 0 is
  // told about the item, not that pages have no file. vset has two items, so 2 is out of range,
  // while 1 exists but has no file yet.
  const std::vector<Case> cases = {
      {"s-not-open", "vimg", std::nullopt, "not_open", "This session isn't open."},
      {id, "vmissing", std::nullopt, "not_found", "This view is no longer in the session."},
      {id, "vimg", 0, "usage", kOneImage},
      {id, "vpage", 0, "usage", kOneImage},
      {id, "vset", std::nullopt, "usage", kOneImage},
      {id, "vset", 2, "not_found", kNoImage},
      {id, "vset", 1, "not_found", kNoImage},
      {id, "vpage", std::nullopt, "usage", kNoFile},
      {id, "vnofile", std::nullopt, "usage", kNoFile},
      {id, "vquestion", std::nullopt, "usage", kNoFile},
      {id, "vgone", std::nullopt, "not_found", kFileGone},
      {id, "voutside", std::nullopt, "not_found", kFileGone},
      {id, "vlink", std::nullopt, "not_found", kFileGone},
      {id, "vfolder", std::nullopt, "not_found", kFileGone},
      {id, "vempty", std::nullopt, "usage", kTooLarge},
  };
  for (const auto& c : cases) {
    auto choice = view_file_choose(rt, c.session, c.view, c.item);
    // Either step may refuse, and both errors end up in one result, so a row states what the
    // caller sees and not which step said it.
    auto got = choice ? view_file_read(*choice) : std::unexpected(choice.error());
    ASSERT_FALSE(got.has_value()) << c.view;
    EXPECT_STREQ(got.error().code, c.code) << c.view;
    EXPECT_EQ(got.error().message, c.message) << c.view;
  }

  // The set that refused items 1 and 2 still serves its finished image: one unfinished item
  // doesn't block the others.
  auto first = read("vset", 0);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, "png-bytes");
}

TEST_F(ViewFiles, SizeLimitIsSixtyFourMebibytesInclusive) {
  // The two sizes sit on either side of the limit: 64 * 1024 * 1024 = 67108864 bytes is accepted
  // whole, and 67108865 is refused.
  sparse_file(dir / "work/exact.mp4", kViewFileCap);
  sparse_file(dir / "work/over.mp4", kViewFileCap + 1);
  add_views({make_view("vexact", "video", "work/exact.mp4"), make_view("vover", "video", "work/over.mp4")});
  auto exact = read("vexact");
  ASSERT_TRUE(exact.has_value()) << exact.error().message;
  EXPECT_EQ(exact->size(), 67108864u);
  auto over = read("vover");
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, kTooLarge);
}

TEST_F(ViewFiles, FilesChangedAfterTheCheckAreCaughtByTheRead) {
  write_all(dir / "work/a.png", "first");
  write_all(dir / "work/other.png", "another file of the session");
  add_views({make_view("vimg", "image", "work/a.png")});

  // Deleted between the check and the read: the system's own words.
  auto choice = view_file_choose(rt, id, "vimg", std::nullopt);
  // This one choice is used for all three reads below and isn't made again, so every refusal has
  // to come from the read itself.
  ASSERT_TRUE(choice.has_value());
  fs::remove(dir / "work/a.png");
  auto gone = view_file_read(*choice);
  ASSERT_FALSE(gone.has_value());
  EXPECT_STREQ(gone.error().code, "not_found");
  EXPECT_EQ(gone.error().message, "The file is no longer in the session folder: No such file or directory");

  // A FIFO put in its place is refused at once rather than waited on.
  ASSERT_EQ(::mkfifo((dir / "work/a.png").c_str(), 0600), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. The
  // read runs on its own thread so that the wait can be timed.
  auto fifo = std::async(std::launch::async, [&] { return view_file_read(*choice); });
  ASSERT_EQ(fifo.wait_for(10s), std::future_status::ready) << "the read hangs on a FIFO";
  auto fifo_read = fifo.get();
  ASSERT_FALSE(fifo_read.has_value());
  EXPECT_EQ(fifo_read.error().message, kFileGone);

  // A link put in its place, even to a file of the session, isn't the file that was checked.
  fs::remove(dir / "work/a.png");
  // The target lies in work/ and is readable, so following the link would return its text instead
  // of an error.
  fs::create_symlink(dir / "work/other.png", dir / "work/a.png");
  auto linked = view_file_read(*choice);
  ASSERT_FALSE(linked.has_value());
  EXPECT_EQ(linked.error().message, kFileGone);
}

// The limit is passed in, so ten bytes are enough to test both sides of it. The choice has already
// accepted the file, which leaves the smaller limit to the read: 10 lets all ten bytes through, 9
// is passed by the tenth.
TEST_F(ViewFiles, ReadStopsOneBytePastTheCap) {
  write_all(dir / "work/ten.png", "0123456789");
  add_views({make_view("vten", "image", "work/ten.png")});
  auto choice = view_file_choose(rt, id, "vten", std::nullopt);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(view_file_read(*choice, 10).value_or("refused"), "0123456789");
  auto over = view_file_read(*choice, 9);
  ASSERT_FALSE(over.has_value());
  EXPECT_EQ(over.error().message, kTooLarge);
}

// The file name has a space to show that the path is percent-encoded when it is joined to the
// session's base address. An image view and a page without a file get the same refusal.
TEST_F(ViewFiles, ExportTargetIsThePageAddressOnTheSessionOrigin) {
  write_all(dir / "views/my page.html", "<p>");
  write_all(dir / "work/a.png", "x");
  add_views({make_view("vpage", "page", "views/my page.html"), make_view("vimg", "image", "work/a.png"),
             make_view("vbare", "page", std::nullopt)});
  SessionUrls urls = session->urls();
  auto target = view_export_target(rt, id, "vpage");
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->url, urls.view_base + "views/my%20page.html");
  EXPECT_EQ(target->origin, urls.origin);
  for (const char* view : {"vimg", "vbare"}) {
    auto refused = view_export_target(rt, id, view);
    ASSERT_FALSE(refused.has_value());
    EXPECT_STREQ(refused.error().code, "usage");
    EXPECT_EQ(refused.error().message, "Only pages can be exported.");
  }
  EXPECT_EQ(view_export_target(rt, id, "nope").error().message, "This view is no longer in the session.");
}

// Through the command layer as the page calls it: raw bytes back, or the error object.
TEST_F(ViewFiles, CommandsAnswerRawBytesOrTheErrorObject) {
  // The length is given because the content starts with a zero byte: without it the string would
  // end there and be empty. The same six bytes must come back, which shows that nothing treats
  // them as text.
  write_all(dir / "work/clip.webm", std::string("\0\x01webm", 6));
  add_views({make_view("vclip", "video", "work/clip.webm")});
  shell::AppHandle app(std::make_shared<const shell::AppConfig>(shell::app_config_builtin()), tmp.path(), tmp.path());
  app.state().manage(rt);
  auto call = [&](const std::string& cmd, Json args) {
    // The callback shares ownership of the promise, so it stays valid however long the command
    // keeps the callback. A promise takes one value, so a second reply would throw.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    Invocation inv;
    inv.cmd = cmd;
    inv.args = std::move(args);
    inv.app = &app;
    inv.reply = [promise](Reply r) { promise->set_value(std::move(r)); };
    // The lambda returns a Reply, so the ASSERT macros, which need a void function, can't be used
    // in it.
    EXPECT_TRUE(ipc_invoke_handler(shell::command_table(), std::move(inv)));
    EXPECT_EQ(future.wait_for(60s), std::future_status::ready);
    return future.get();
  };
  // A null item counts as no item given; a number would be refused for a video view.
  Reply bytes = call("view_file", {{"sessionId", id}, {"viewId", "vclip"}, {"item", nullptr}});
  EXPECT_EQ(bytes.kind, Reply::Kind::Bytes);
  EXPECT_EQ(bytes.text, std::string("\0\x01webm", 6));
  Reply refused = call("view_export", {{"sessionId", id}, {"viewId", "vclip"}, {"viewport", "desktop"}});
  EXPECT_EQ(refused.kind, Reply::Kind::Reject);
  // Comparing parsed JSON keeps key order and spacing out of the test.
  EXPECT_EQ(Json::parse(refused.text), (Json{{"code", "usage"}, {"message", "Only pages can be exported."}}));
}

}  // namespace
}  // namespace orvanta
