// The page's two file reads on real files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <filesystem>
#include <fstream>

#include "shell/plugins/fs.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own and removes it afterwards. The plugin is neither
// initialised nor handed an application, because its commands work from the path argument alone.
struct Harness {
  fs::path dir;
  FsPlugin plugin;
  Harness() {
    std::string tmpl = (fs::temp_directory_path() / "orvanta-fs-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in place, so it needs the string's
    // writable buffer.
    dir = ::mkdtemp(tmpl.data());
  }
  ~Harness() {
    std::error_code ec;
    // The overload with an error code doesn't throw on a failed removal, which in a destructor
    // would end the program.
    fs::remove_all(dir, ec);
  }
  Reply call(const std::string& command, Json args) {
    PluginCall c;
    c.name = "plugin:fs|" + command;
    c.command = command;
    c.args = std::move(args);
    return plugin.handle(c);
  }
  std::string refused(const std::string& command, Json args) {
    auto r = call(command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << r.text;
    return Json::parse(r.text).get<std::string>();
  }
};

TEST(FsPlugin, StatReportsTheFileAsThePageReadsIt) {
  Harness h;
  auto file = h.dir / "photo.png";
  // The temporary stream is closed at the end of this statement. The file has to be complete
  // before its times are set, or a later write would move mtime again.
  std::ofstream(file, std::ios::binary) << std::string(1234, 'x');
  timespec times[2] = {{1700000000, 250000000}, {1700000100, 750000000}};  // atime, mtime
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  auto r = h.call("stat", {{"path", file.string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Value) << r.text;
  auto st = Json::parse(r.text);
  EXPECT_EQ(st["isFile"], true);
  EXPECT_EQ(st["isDirectory"], false);
  EXPECT_EQ(st["isSymlink"], false);
  EXPECT_EQ(st["size"], 1234);
  // Times are in milliseconds: 1700000100 s and 750000000 ns give 1700000100 * 1000 + 750.
  EXPECT_EQ(st["mtime"], 1700000100750LL);
  EXPECT_EQ(st["atime"], 1700000000250LL);
  EXPECT_EQ(st["readonly"], false);
  // Not every file system records a creation time, so null is accepted.
  EXPECT_TRUE(st["birthtime"].is_null() || st["birthtime"].is_number());
  for (const char* key : {"fileAttributes", "dev", "ino", "mode", "nlink", "uid", "gid", "rdev", "blksize", "blocks"})
    EXPECT_TRUE(st.contains(key)) << key;
  // mode also carries the file type; the mask leaves only those bits.
  EXPECT_EQ(st["mode"].get<unsigned>() & S_IFMT, static_cast<unsigned>(S_IFREG));
  EXPECT_EQ(st["nlink"], 1);

  // With both write and execute bits gone and only read bits left, the same file has to be
  // reported as read-only.
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(Json::parse(h.call("stat", {{"path", file.string()}}).text)["readonly"], true);

  auto folder = Json::parse(h.call("stat", {{"path", h.dir.string()}}).text);
  EXPECT_EQ(folder["isFile"], false);
  EXPECT_EQ(folder["isDirectory"], true);
}

TEST(FsPlugin, ReadFileAnswersTheWholeFileAsBytes) {
  Harness h;
  // The length is given because the literal contains zero bytes: without it the string would end
  // after 8 of its 16 bytes. The run of 0xab that follows isn't valid UTF-8, so the content has to
  // travel as raw bytes and not as JSON text.
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  bytes += std::string(200000, '\xab');
  auto file = h.dir / "image.png";
  std::ofstream(file, std::ios::binary) << bytes;
  auto r = h.call("read_file", {{"path", file.string()}});
  ASSERT_EQ(r.kind, Reply::Kind::Bytes);
  EXPECT_EQ(r.text, bytes);

  // An empty file is a success with no bytes, not a failure.
  std::ofstream(h.dir / "empty");
  auto empty = h.call("read_file", {{"path", (h.dir / "empty").string()}});
  ASSERT_EQ(empty.kind, Reply::Kind::Bytes);
  EXPECT_EQ(empty.text, "");
}

TEST(FsPlugin, FailuresAreSentences) {
  Harness h;
  auto missing = (h.dir / "gone.mp4").string();
  EXPECT_EQ(h.refused("stat", {{"path", missing}}), "The file " + missing + " doesn’t exist.");
  EXPECT_EQ(h.refused("read_file", {{"path", missing}}), "The file " + missing + " doesn’t exist.");
  EXPECT_EQ(h.refused("read_file", {{"path", h.dir.string()}}), h.dir.string() + " is a folder, not a file.");
  // A pipe would block the read for ever.
  auto fifo = h.dir / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(h.refused("read_file", {{"path", fifo.string()}}), fifo.string() + " isn’t a regular file.");
  // The complaint is about the form of the path and not about a missing file, so this check comes
  // before the disk is consulted.
  EXPECT_EQ(h.refused("stat", {{"path", "relative/file.png"}}), "The path relative/file.png isn’t absolute.");
  EXPECT_EQ(h.refused("read_file", Json::object()),
            "invalid args `path` for command `read_file`: command read_file missing required key path");
  EXPECT_EQ(h.refused("write_file", {{"path", missing}}), "Command plugin:fs|write_file not found");
  // Confirms that the refused write left nothing behind.
  EXPECT_FALSE(fs::exists(missing));
}

TEST(FsPlugin, ReadFileRefusesFilesPastTheLimitWithoutReadingThem) {
  Harness h;
  auto at_limit = h.dir / "at-limit.webm";
  auto over = h.dir / "over.mp4";
  // Sparse files: the sizes are real, the disk holds nothing.
  fs::resize_file((std::ofstream(at_limit), at_limit), kFsReadFileLimit);
  // The comma expression first creates the file through a temporary stream and then yields its
  // path, since resize_file needs an existing file. The limit is inclusive: at 64 MiB, 67108864
  // bytes are read and 67108865 are refused.
  fs::resize_file((std::ofstream(over), over), kFsReadFileLimit + 1);
  auto whole = h.call("read_file", {{"path", at_limit.string()}});
  ASSERT_EQ(whole.kind, Reply::Kind::Bytes);
  EXPECT_EQ(whole.text.size(), kFsReadFileLimit);
  EXPECT_EQ(h.refused("read_file", {{"path", over.string()}}),
            "The file " + over.string() + " is larger than 64 MiB, more than orvanta reads at once.");
}

}  // namespace
}  // namespace orvanta::shell
