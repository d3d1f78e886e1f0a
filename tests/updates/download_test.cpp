// Downloading an update package: what the page hears while it comes, and every way a package is
// refused without leaving a file behind.
#include "updates/download.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <numeric>

#include "support/temp_dir.h"
#include "support/update_server.h"
#include "support/update_signing.h"

namespace orvanta::updates {
namespace {

namespace fs = std::filesystem;
using Kind = DownloadEvent::Kind;

// Bytes that differ from position to position, so a piece out of place shows.
std::string package_bytes(std::size_t n) {
  std::string s(n, '\0');
  // A fixed nonzero seed gives the same bytes on each run, so a failure can be repeated. It must
  // not be zero: the shift and xor steps below would then yield zero for ever, and with it a
  // package of equal bytes.
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    // Keeps the low 8 bits of the 32-bit state. The state itself carries on whole to the next
    // position.
    c = static_cast<char>(x);
  }
  return s;
}

// Signs bytes held in memory by way of a file, because SigningKey::sign takes a path. Callers pass
// their work folder and not the download folder, so this file can't show up when a test lists what
// a download left behind.
std::string signature_of(const testing::SigningKey& key, const testing::TempDir& dir, const std::string& bytes) {
  fs::path file = dir.path() / "to-sign.zip";
  // The stream is a temporary, closed at the end of this statement. The bytes are therefore on
  // disk before the signing program opens the file.
  std::ofstream(file, std::ios::binary) << bytes;
  auto sig = key.sign(file);
  fs::remove(file);
  return sig;
}

// Lists a folder without throwing: an error ends the loop and what was found so far is returned,
// so a folder that can't be opened gives an empty list. The order is whatever the file system
// yields, which is enough while callers expect one entry at most.
std::vector<fs::path> files_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path());
  return out;
}

// Collects the events of one download in the order they are reported, for the tests to examine
// afterwards.
struct Heard {
  std::vector<DownloadEvent> events;
  DownloadReport report() {
    // The callback holds a pointer to this object, so a Heard has to stay in place and alive for
    // as long as the download may report.
    return [this](const DownloadEvent& e) { events.push_back(e); };
  }
  std::uint64_t progress_total() const {
    std::uint64_t n = 0;
    for (const auto& e : events)
      if (e.kind == Kind::Progress) n += e.chunk_length;
    return n;
  }
  // Started first, Finished last, Progress between, each Progress carrying bytes.
  void expect_well_formed() const {
    // Stops here on fewer than two events, as front() and back() need a non-empty list and one
    // event can't be both Started and Finished.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().kind, Kind::Started);
    EXPECT_EQ(events.back().kind, Kind::Finished);
    // Runs from the second event to the last but one. With exactly two events the body is skipped,
    // so a download without Progress passes here, and the byte totals have to be compared
    // separately.
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, Kind::Progress) << i;
      EXPECT_GT(events[i].chunk_length, 0u) << i;
    }
  }
};

// GoogleTest builds a new fixture for each test, so each has its own key pair, server and folders.
// `work` takes the files to be signed and `folder` is given to the download, which lets a test
// treat anything in `folder` as the download's doing.
class PackageDownload : public ::testing::Test {
 protected:
  testing::SigningKey key;
  testing::UpdateServer server;
  testing::TempDir work, folder;
};

TEST_F(PackageDownload, AnnouncedPackageArrivesWholeWithItsProgress) {
  // 3 MiB, or 3145728 bytes, meant to span several report steps.
  std::string bytes = package_bytes(3u << 20);
  net::Response r;
  r.body = bytes;
  server.put("/p.zip", r);
  Heard heard;
  auto got = package_download(server.origin() + "/p.zip", signature_of(key, work, bytes), key.public_key_b64(),
                              folder.path(), heard.report());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  heard.expect_well_formed();
  EXPECT_EQ(heard.events.front().content_length, bytes.size());
  EXPECT_EQ(heard.progress_total(), bytes.size());
  // Several reports for a package of several report steps, none for less than a step but the last.
  EXPECT_GE(heard.events.size(), 2u + bytes.size() / DownloadLimits{}.report_step - 1);
  // Leaves out the last Progress as well as Finished, since the last one carries the remainder and
  // may be shorter than a step. With five events, Started, three Progress and Finished, `i` takes
  // 1 and 2, and the Progress at 3 is exempt.
  for (std::size_t i = 1; i + 2 < heard.events.size(); ++i)
    EXPECT_GE(heard.events[i].chunk_length, DownloadLimits{}.report_step) << i;
  EXPECT_EQ((*got)->size(), bytes.size());
  EXPECT_EQ(testing::read_all((*got)->path()), bytes);
  EXPECT_EQ((*got)->path().parent_path(), folder.path());

  // The path is copied first, because reset() destroys the object that holds it. Its file has to
  // disappear with it.
  fs::path file = (*got)->path();
  got->reset();
  EXPECT_FALSE(fs::exists(file)) << "the package's file outlived it";
}

TEST_F(PackageDownload, UnannouncedSizeStartsWithoutALength) {
  std::string bytes = package_bytes(700000);
  net::Response r;
  // A streamed body with no Content-Length header, so the downloader can't know the size
  // beforehand. The 700000 bytes go out as ten pieces of 65536 and a last one of 44640, which
  // substr cuts short at the end. The lambda owns a copy of the bytes.
  r.stream = [bytes](net::StreamWriter& w) {
    for (std::size_t at = 0; at < bytes.size(); at += 65536) w.write(std::string_view(bytes).substr(at, 65536));
  };
  server.put("/p.zip", r);
  Heard heard;
  auto got = package_download(server.origin() + "/p.zip", signature_of(key, work, bytes), key.public_key_b64(),
                              folder.path(), heard.report());
  ASSERT_TRUE(got.has_value()) << got.error().message;
  heard.expect_well_formed();
  EXPECT_EQ(heard.events.front().content_length, std::nullopt);
  EXPECT_EQ(heard.progress_total(), bytes.size());
  EXPECT_EQ(testing::read_all((*got)->path()), bytes);
}

TEST_F(PackageDownload, LeftoversOfAnEarlierRunGoButNothingElse) {
  // A name of the pattern the cleanup has to recognise: "package-", sixteen hexadecimal digits,
  // ".zip". The other file stands for anything a user may keep in the same folder.
  std::ofstream(folder.path() / "package-0123456789abcdef.zip") << "old";
  std::ofstream(folder.path() / "notes.txt") << "mine";
  package_leftovers_remove(folder.path());
  EXPECT_EQ(files_in(folder.path()), std::vector<fs::path>{folder.path() / "notes.txt"});
}

// One way for a download to fail, run by RefusedAndNothingKept. The setup is a function because
// the URL and signature depend on the port and key that the fixture makes for each test.
struct Refusal {
  std::string name;
  // Puts the package on the server; answers the URL and the signature to download it with.
  std::function<std::pair<std::string, std::string>(testing::UpdateServer&, const testing::SigningKey&,
                                                    const testing::TempDir&)>
      setup;
  std::string expect;  // a part of the refusal's text
  // Whether Started is expected before the refusal: true when the fault shows only once the body
  // is coming, false when the address, status or announced length already settles it.
  bool heard_start = true;
  std::uint64_t cap = DownloadLimits{}.max_bytes;
};

// Joins the fixture's key, server and folders with GetParam(), so each Refusal runs against fresh
// ones.
class PackageRefusals : public PackageDownload, public ::testing::WithParamInterface<Refusal> {};

TEST_P(PackageRefusals, RefusedAndNothingKept) {
  const auto& c = GetParam();
  auto [url, signature] = c.setup(server, key, work);
  Heard heard;
  DownloadLimits limits;
  limits.max_bytes = c.cap;
  auto got = package_download(url, signature, key.public_key_b64(), folder.path(), heard.report(), limits);
  ASSERT_FALSE(got.has_value()) << "downloaded " << (got ? (*got)->path().string() : "");
  EXPECT_NE(got.error().message.find(c.expect), std::string::npos) << got.error().message;
  // The folder has to be empty, which also rules out a partly written file under any name.
  EXPECT_EQ(files_in(folder.path()), std::vector<fs::path>{});
  // Some refusals come before any event, so emptiness is tested before front() is read.
  bool started = !heard.events.empty() && heard.events.front().kind == Kind::Started;
  EXPECT_EQ(started, c.heard_start);
}

net::Response plain(std::string body) {
  net::Response r;
  r.body = std::move(body);
  return r;
}

INSTANTIATE_TEST_SUITE_P(
    Packages, PackageRefusals,
    ::testing::Values(Refusal{"AnnouncedOverTheCap",
                              [](auto& server, auto& key, auto& work) {
                                // 100000 bytes against a cap of 65536. The signature is right, so
                                // the size is the only ground for refusal, and the announced
                                // length must give it away before Started.
                                std::string bytes = package_bytes(100000);
                                server.put("/p.zip", plain(bytes));
                                return std::pair{server.origin() + "/p.zip", signature_of(key, work, bytes)};
                              },
                              "larger than", false, 65536},
                      Refusal{"UnannouncedOverTheCap",
                              [](auto& server, auto& key, auto& work) {
                                std::string bytes = package_bytes(300000);
                                net::Response r;
                                r.stream = [bytes](net::StreamWriter& w) {
                                  // Without an announced length the cap can only be noticed while
                                  // bytes arrive. Four pieces of 16384 make exactly 65536, and the
                                  // fifth brings 81920 and goes over. The loop ends when a write
                                  // reports failure, as the downloader may hang up midway.
                                  for (std::size_t at = 0; at < bytes.size(); at += 16384)
                                    if (!w.write(std::string_view(bytes).substr(at, 16384))) return;
                                };
                                server.put("/p.zip", r);
                                return std::pair{server.origin() + "/p.zip", signature_of(key, work, bytes)};
                              },
                              "larger than", true, 65536},
                      Refusal{"Truncated",
                              [](auto& server, auto& key, auto& work) {
                                std::string bytes = package_bytes(100000);
                                net::Response r;
                                // The header promises 100000 bytes while the stream ends after
                                // 50000, so the transfer is cut short after a normal start.
                                r.headers.emplace_back("Content-Length", std::to_string(bytes.size()));
                                r.stream = [half = bytes.substr(0, 50000)](net::StreamWriter& w) { w.write(half); };
                                server.put("/p.zip", r);
                                return std::pair{server.origin() + "/p.zip", signature_of(key, work, bytes)};
                              },
                              "could not be downloaded"},
                      Refusal{"SignedForOtherBytes",
                              [](auto& server, auto& key, auto& work) {
                                std::string bytes = package_bytes(100000);
                                server.put("/p.zip", plain(bytes));
                                // Flips a single bit after the server got its own copy. What is
                                // served and what is signed thus differ in one byte of 100000,
                                // with equal lengths.
                                bytes[5000] ^= 1;
                                return std::pair{server.origin() + "/p.zip", signature_of(key, work, bytes)};
                              },
                              "signature"},
                      Refusal{"SignedByAnotherKey",
                              [](auto& server, auto&, auto& work) {
                                std::string bytes = package_bytes(100000);
                                server.put("/p.zip", plain(bytes));
                                // A second valid key pair signs the very bytes that are served,
                                // while the test still passes the fixture's public key. Only the
                                // key is wrong.
                                testing::SigningKey other;
                                return std::pair{server.origin() + "/p.zip", signature_of(other, work, bytes)};
                              },
                              "signature"},
                      Refusal{"Missing",
                              [](auto& server, auto&, auto&) {
                                // The signature is a mere filler, since the expected text is the
                                // HTTP status and not a complaint about the signature.
                                return std::pair{server.origin() + "/nothing.zip", std::string("AAAA")};
                              },
                              "HTTP 404", false},
                      Refusal{"RedirectedElsewhere",
                              [](auto& server, auto& key, auto& work) {
                                // The package and its signature are good, and the redirect leads
                                // to the same port under the name localhost. Only the change of
                                // host can cause the refusal.
                                std::string bytes = package_bytes(1000);
                                server.put("/p.zip", plain(bytes));
                                server.put_redirect("/moved.zip",
                                                    "http://localhost:" + std::to_string(server.port()) + "/p.zip");
                                return std::pair{server.origin() + "/moved.zip", signature_of(key, work, bytes)};
                              },
                              "another origin", false},
                      Refusal{"OverHttpElsewhere",
                              [](auto&, auto&, auto&) {
                                // An address from a range reserved for documentation. The refusal
                                // must come from the URL itself, before any event.
                                return std::pair{std::string("http://192.0.2.1/p.zip"), std::string("AAAA")};
                              },
                              "http only on this computer", false}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace orvanta::updates
