// The update files' endpoint against the real service: files of the data folder's updates/ as
// they lie there, and nothing else of the machine, whatever the path sends.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <fstream>
#include <random>

#include "harness.h"

namespace orvanta::backend::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string kSecret = "the data folder's own secret 5f1c";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string random_bytes(std::size_t n) {
  std::mt19937 gen(7);
  std::string out(n, '\0');
  for (auto& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Raw requests: the path goes out exactly as written, with no client tidying "..".
Answer raw(const Backend& b, const std::string& method, const std::string& path) {
  return call_from("127.0.0.1", b.listen_port(), method, path, "");
}

class Downloads : public ::testing::Test {
 protected:
  Downloads() {
    updates = b.data() / "updates";
    write_file(updates / "update" / "linux-x86_64.json", manifest);
    write_file(updates / "update" / "orvanta 0.2.0.zip", package);
    // Things beside updates/ and elsewhere on the machine that no path may reach.
    write_file(b.data() / "secret.txt", kSecret);
    write_file(outside / "secret.txt", kSecret);
  }
  ~Downloads() override {
    std::error_code ec;
    std::filesystem::remove_all(outside, ec);
  }

  Backend b;
  std::filesystem::path updates;
  std::filesystem::path outside = std::filesystem::path(b.data()).parent_path() / "elsewhere";
  std::string manifest = R"({"version":"0.2.0","platforms":{}})";
  // Larger than one piece of the stream, and not a whole number of pieces.
  std::string package = random_bytes(3 * 1024 * 1024 + 17);
};

TEST_F(Downloads, FilesAreServedWholeWithTheirType) {
  std::filesystem::create_symlink("linux-x86_64.json", updates / "update" / "latest.json");
  struct Case {
    const char* path;
    const std::string& bytes;
    const char* type;
  };
  const Case cases[] = {
      {"/download/update/linux-x86_64.json", manifest, "application/json"},
      {"/download/update/orvanta%200.2.0.zip", package, "application/octet-stream"},
      // A link that stays inside the folder is followed.
      {"/download/update/latest.json", manifest, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto a = raw(b, "GET", c.path);
    EXPECT_EQ(a.status, 200) << a.raw.substr(0, 300);
    EXPECT_EQ(a.header("Content-Type").value_or(""), c.type);
    EXPECT_EQ(a.header("Content-Length").value_or(""), std::to_string(c.bytes.size()));
    EXPECT_TRUE(a.raw == c.bytes) << "the body differs from the file (" << a.raw.size() << " bytes)";

    auto head = raw(b, "HEAD", c.path);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("Content-Type").value_or(""), c.type);
    EXPECT_EQ(head.header("Content-Length").value_or(""), std::to_string(c.bytes.size()));
    EXPECT_EQ(head.raw, "");
  }
  // Through the project's own HTTP client too, as the updater fetches it.
  auto fetched = b.call("GET", "/download/update/orvanta%200.2.0.zip");
  EXPECT_EQ(fetched.status, 200);
  EXPECT_TRUE(fetched.raw == package);
}

TEST_F(Downloads, NothingOutsideTheFolderIsReachedAndNothingIsListed) {
  std::filesystem::create_symlink("../secret.txt", updates / "up-and-out");
  std::filesystem::create_symlink(outside / "secret.txt", updates / "absolute-link");
  std::filesystem::create_symlink(outside, updates / "linked-folder");
  std::filesystem::create_symlink(updates / "update" / "missing.json", updates / "dangling");
  ASSERT_EQ(::mkfifo((updates / "pipe").c_str(), 0600), 0);
  const char* paths[] = {
      "/download/../secret.txt",
      "/download/update/../../secret.txt",
      "/download/%2e%2e/secret.txt",
      "/download/%2E%2E%2Fsecret.txt",
      "/download/update/..%2F..%2Fsecret.txt",
      "/download//secret.txt",
      "/download/%2Fetc%2Fpasswd",
      "/download/.",
      "/download/./update/linux-x86_64.json",
      "/download/update%00.json",
      "/download/%ff.json",
      "/download/up-and-out",
      "/download/absolute-link",
      "/download/linked-folder/secret.txt",
      "/download/dangling",
      "/download/pipe",
      "/download/update/missing.json",
      "/download/update",
      "/download/update/",
      "/download/",
      "/download",
  };
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    auto a = raw(b, "GET", path);
    EXPECT_THAT(a.status, ::testing::AnyOf(404, 400)) << a.raw;
    EXPECT_THAT(a.raw, Not(HasSubstr(kSecret)));
    EXPECT_THAT(a.raw, Not(HasSubstr("linux-x86_64")));
    EXPECT_EQ(a.header("Content-Type").value_or(""), "application/json");
    EXPECT_FALSE(a.error().empty()) << a.raw;
    EXPECT_EQ(raw(b, "HEAD", path).status, a.status);
  }
  // The service is still answering after all of them.
  EXPECT_EQ(raw(b, "GET", "/download/update/linux-x86_64.json").status, 200);
}

TEST_F(Downloads, OnlyReadingIsAllowedAndAMissingFolderIsNoFault) {
  for (const char* method : {"POST", "PUT", "DELETE"}) {
    SCOPED_TRACE(method);
    auto a = raw(b, method, "/download/update/linux-x86_64.json");
    EXPECT_EQ(a.status, 405);
    EXPECT_EQ(a.body["details"]["allow"], "GET, HEAD");
  }
  std::filesystem::remove_all(updates);
  auto a = raw(b, "GET", "/download/update/linux-x86_64.json");
  EXPECT_EQ(a.status, 404);
  EXPECT_EQ(a.error(), "not_found");
}

}  // namespace
}  // namespace orvanta::backend::test
