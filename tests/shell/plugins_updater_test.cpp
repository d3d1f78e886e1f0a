// The updater group as the page calls it, against a stand-in update service on loopback: what a
// check answers, what a download tells the page, and an install that changes nothing unless every
// session was closed first.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <fstream>
#include <mutex>

#include "shell/app.h"
#include "shell/plugins/path.h"
#include "shell/plugins/updater.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/update_server.h"
#include "support/update_signing.h"
#include "updates/manifest.h"

namespace orvanta::shell {
namespace {

namespace fs = std::filesystem;

// A package as the service publishes it: a zip whose one entry is the executable.
std::string package_zip(const fs::path& at, const std::string& executable) {
  // Truncating makes the archive start empty even if a file is already at this path, so the
  // executable stays its only entry.
  int error = 0;
  zip_t* z = zip_open(at.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  EXPECT_NE(z, nullptr) << error;
  // ASSERT macros can't be used in a function that returns a value, so the failure is recorded
  // above and the function leaves by hand.
  if (!z) return {};
  // The last argument 0 means libzip doesn't take over the buffer. It reads the bytes when the
  // archive is closed, so the string must live until then.
  zip_source_t* src = zip_source_buffer(z, executable.data(), executable.size(), 0);
  zip_int64_t index = zip_file_add(z, "orvanta", src, ZIP_FL_OVERWRITE);
  EXPECT_GE(index, 0);
  // For Unix entries the file mode sits in the upper 16 bits of the attributes: a regular file
  // with 0755 is 0x81ED, shifted to 0x81ED0000. This is how the entry carries its execute bits.
  zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                   static_cast<zip_uint32_t>(S_IFREG | 0755) << 16);
  // The archive is written to disk by the close, so reading it has to wait until after this.
  EXPECT_EQ(zip_close(z), 0);
  return testing::read_all(at);
}

// Collects what the app tells the page. The mutex guards the list because the subscriber may add
// to it while a test reads.
struct Events {
  std::mutex mu;
  std::vector<std::pair<std::string, Json>> seen;
  // Gives copies in the order they arrived, so the caller can go through them without holding the
  // lock.
  std::vector<Json> named(const std::string& name) {
    std::lock_guard lock(mu);
    std::vector<Json> out;
    for (const auto& [n, payload] : seen)
      if (n == name) out.push_back(payload);
    return out;
  }
};

// Each test starts with an installed "old orvanta" and a server offering a signed package that
// holds "new orvanta". Reading the installed file afterwards therefore tells whether an install
// took place.
class UpdaterGroup : public ::testing::Test {
 protected:
  void SetUp() override {
    install_dir = dir.path() / "install";
    fs::create_directories(install_dir);
    std::ofstream(install_dir / "orvanta") << "old orvanta";
    std::string bytes = package_zip(dir.path() / "made.zip", "new orvanta");
    net::Response r;
    r.body = bytes;
    server.put("/download/p.zip", r);
    // The platform key appears twice, in the manifest's path and as the entry inside it, and both
    // come from the same function so they agree on any machine. The signature is made from the
    // same zip whose bytes the server hands out.
    server.put_json(
        "/download/update/" + updates::update_platform_key() + ".json",
        Json{{"version", "0.2.0"},
             {"notes", "Faster."},
             {"pub_date", "2026-12-01T00:00:00Z"},
             {"platforms",
              {{updates::update_platform_key(),
                {{"url", server.origin() + "/download/p.zip"}, {"signature", key.sign(dir.path() / "made.zip")}}}}}}
            .dump());
  }

  // The key is a parameter because it decides whether updates are looked for; an empty one turns
  // the check off.
  std::unique_ptr<AppHandle> app_with_key(std::string pubkey) {
    auto config = std::make_shared<AppConfig>(app_config_builtin());
    config->updater.endpoints = {updater_endpoint(server.origin())};
    config->updater.pubkey = std::move(pubkey);
    auto app = std::make_unique<AppHandle>(config, dir.path() / "data", install_dir);
    resources.init(*app);
    // The subscriber refers to the fixture, so the app must not outlive it. Tests hold the app in
    // a local, which is gone before the fixture is.
    app->events().subscribe([this](const std::string& name, const std::string& payload) {
      std::lock_guard lock(events.mu);
      events.seen.emplace_back(name, Json::parse(payload));
    });
    return app;
  }

  Reply call(Plugin& p, AppHandle& app, const std::string& command, Json args) {
    PluginCall c;
    c.name = "plugin:" + std::string(p.name()) + "|" + command;
    c.command = command;
    c.args = std::move(args);
    c.app = &app;
    return p.handle(c);
  }
  Json ok(Plugin& p, AppHandle& app, const std::string& command, Json args) {
    auto r = call(p, app, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Value) << command << ": " << r.text;
    return r.kind == Reply::Kind::Value ? Json::parse(r.text) : Json();
  }
  std::string refused(Plugin& p, AppHandle& app, const std::string& command, Json args) {
    auto r = call(p, app, command, std::move(args));
    EXPECT_EQ(r.kind, Reply::Kind::Reject) << command << ": " << r.text;
    auto v = Json::parse(r.text);
    return v.is_string() ? v.get<std::string>() : r.text;
  }

  // Members are destroyed in reverse order, so the folder declared first is removed last, after
  // the server and the rest.
  testing::TempDir dir;
  testing::SigningKey key;
  testing::UpdateServer server;
  fs::path install_dir;
  ResourcesPlugin resources;
  Events events;
};

TEST_F(UpdaterGroup, WithoutAKeyNothingIsAskedOrOffered) {
  auto app = app_with_key("");
  UpdaterPlugin updater;
  EXPECT_EQ(ok(updater, *app, "check", Json::object()), Json(nullptr));
  // A null answer alone could also mean that no newer version was found; the empty request list
  // shows that the service wasn't contacted.
  EXPECT_EQ(server.requests(), std::vector<std::string>{});
}

TEST_F(UpdaterGroup, CheckOffersAndDownloadReportsToTheNamedEvent) {
  auto app = app_with_key(key.public_key_b64());
  UpdaterPlugin updater;
  Json offer = ok(updater, *app, "check", Json::object());
  ASSERT_TRUE(offer.is_object()) << offer.dump();
  EXPECT_EQ(offer["currentVersion"], "0.1.241");
  EXPECT_EQ(offer["version"], "0.2.0");
  EXPECT_EQ(offer["body"], "Faster.");
  EXPECT_EQ(offer["date"], "2026-12-01T00:00:00Z");
  // The manifest is passed on as well under its own field names, so the text offered as "body" is
  // still "notes" here.
  EXPECT_EQ(offer["rawJson"]["notes"], "Faster.");
  ASSERT_TRUE(offer["rid"].is_number_unsigned());

  // The event name comes from the page and is checked before use. The same offer then downloads
  // normally, so a refusal doesn't use it up.
  EXPECT_NE(refused(updater, *app, "download", {{"rid", offer["rid"]}, {"onEvent", "bad name!"}}).find("onEvent"),
            std::string::npos);
  // The answer is not the package itself but a second resource id, which "install" takes beside
  // the id of the offer.
  Json bytes = ok(updater, *app, "download", {{"rid", offer["rid"]}, {"onEvent", "__CHANNEL__:7"}});
  ASSERT_TRUE(bytes.is_number_unsigned()) << bytes.dump();
  auto heard = events.named("__CHANNEL__:7");
  // The least there can be: Started, one Progress and Finished.
  ASSERT_GE(heard.size(), 3u);
  auto size = fs::file_size(dir.path() / "made.zip");
  EXPECT_EQ(heard.front(), (Json{{"event", "Started"}, {"data", {{"contentLength", size}}}}));
  EXPECT_EQ(heard.back(), (Json{{"event", "Finished"}}));
  std::uint64_t received = 0;
  // Skips the first and last events, which are checked above. With three events only index 1 is
  // visited.
  for (std::size_t i = 1; i + 1 < heard.size(); ++i) {
    EXPECT_EQ(heard[i]["event"], "Progress");
    received += heard[i]["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, size);

  // A handle of the wrong kind, or one the page let go, names nothing.
  EXPECT_NE(refused(updater, *app, "install", {{"updateRid", offer["rid"]}, {"bytesRid", offer["rid"]}})
                .find("No downloaded update"),
            std::string::npos);
  // Ids are closed through the resources group, and the updater must see that: the next download
  // finds no update under this id.
  ok(resources, *app, "close", {{"rid", offer["rid"]}});
  EXPECT_NE(refused(updater, *app, "download", {{"rid", offer["rid"]}, {"onEvent", "x"}}).find("No update is open"),
            std::string::npos);
}

// The order is what counts: sessions are closed first, and the installed file is touched only if
// that succeeded.
TEST_F(UpdaterGroup, InstallWaitsForEverySessionToClose) {
  auto app = app_with_key(key.public_key_b64());
  bool sessions_close = false;
  int close_calls = 0;
  // Stands in for the application's own way of closing sessions. It refers to the two locals
  // above, so a test can change the outcome between two installs and count the attempts.
  UpdaterPlugin updater([&](AppHandle&) -> Status {
    ++close_calls;
    if (!sessions_close) return fail("sessions", "the open sessions could not be closed: one would not stop");
    return {};
  });
  Json offer = ok(updater, *app, "check", Json::object());
  ASSERT_TRUE(offer.is_object());
  Json bytes = ok(updater, *app, "download", {{"rid", offer["rid"]}, {"onEvent", "updater-download"}});
  Json install = {{"updateRid", offer["rid"]}, {"bytesRid", bytes}};

  std::string why = refused(updater, *app, "install", install);
  EXPECT_NE(why.find("could not be closed"), std::string::npos) << why;
  // Leaving out the first letter matches both "Signature" and "signature".
  EXPECT_EQ(why.find("ignature"), std::string::npos) << "would read as a signature failure: " << why;
  EXPECT_EQ(close_calls, 1);
  EXPECT_EQ(testing::read_all(install_dir / "orvanta"), "old orvanta");

  // Once the sessions close, the same downloaded package installs.
  sessions_close = true;
  // Both ids still work after the refused attempt, so the page can try again without a new
  // download.
  ok(updater, *app, "install", install);
  EXPECT_EQ(close_calls, 2);
  EXPECT_EQ(testing::read_all(install_dir / "orvanta"), "new orvanta");
}

TEST_F(UpdaterGroup, WithoutRunningSessionsTheInstallIsRefused) {
  // The application's own close-all: an app without its session runtime can't say that every
  // session is closed, so nothing is installed.
  auto app = app_with_key(key.public_key_b64());
  UpdaterPlugin updater;
  Json offer = ok(updater, *app, "check", Json::object());
  ASSERT_TRUE(offer.is_object());
  // The combined command must keep the same rule as the separate "install": the download alone
  // doesn't entitle it to replace the file.
  std::string why = refused(updater, *app, "download_and_install", {{"rid", offer["rid"]}, {"onEvent", "d"}});
  EXPECT_NE(why.find("sessions"), std::string::npos) << why;
  EXPECT_EQ(testing::read_all(install_dir / "orvanta"), "old orvanta");
}

TEST(UpdateFlags, ABadValueEndsTheRunWithASentence) {
  testing::TempDir home;
  struct Case {
    std::vector<std::string> args;
    std::string says;
  };
  // Covers both ways of writing a flag, with a space and with "=", as well as a value that is
  // missing or empty. The ftp case shows that a loopback host doesn't excuse the wrong scheme.
  for (const auto& c : std::vector<Case>{
           {{"--update-origin", "http://updates.example.com"}, "--update-origin takes an https origin"},
           {{"--update-origin=ftp://127.0.0.1"}, "--update-origin takes an https origin"},
           {{"--update-origin"}, "--update-origin needs a value"},
           {{"--update-pubkey", "not-a-key"}, "--update-pubkey takes the Base64 text"},
           {{"--update-pubkey="}, "--update-pubkey takes the Base64 text"},
       }) {
    std::vector<std::string> argv = {"orvanta", "--browser"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // HOME points to a temporary folder, so the program started here doesn't work in the home of
    // the person running the tests.
    auto run = testing::run_program(ORVANTA_EXE, argv, {{"HOME", home.path().string()}}, home.path());
    // A bad flag has to end the run with code 2 and its sentence on the error stream, instead of
    // being ignored.
    EXPECT_EQ(run.exit_code, 2) << c.args.front();
    EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
  }
}

}  // namespace
}  // namespace orvanta::shell
