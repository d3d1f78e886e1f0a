// Content and media through orvanta-cli against the real backend: the answers the desktop's tool
// actions read, uploads typed by their bytes, and the refusals with their exit codes.
#include <gmock/gmock.h>

#include <fstream>

#include "cli_fixture.h"

namespace orvanta::cli::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs content and media commands as separate processes through cli(), which adds the signed-in
// session's variables and asks for JSON, then checks the parsed answer line and the exit code.
// Later commands in a test use ids from earlier ones, so their order matters: a draft must exist
// before it can be labelled, and media must be uploaded before a draft can name it. The helpers
// write upload files into the fixture's temporary folder, with contents chosen to agree or clash
// with their names.
class Content : public CliFixture {
 protected:
  // Binary mode keeps the bytes exact, which matters where the type is judged from them. The
  // stream is a temporary, closed at the end of its statement, so the file is complete before a
  // CLI process opens it.
  std::string file(const std::string& name, const std::string& bytes) const {
    auto p = folder.path() / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p.string();
  }
  static std::string png() {
    // The length 29 has to be given because the literal holds zero bytes: without it the string
    // would end at the first one, after 8 bytes. With the 64 bytes of filler the file is 93 bytes
    // long.
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29) + std::string(64, 'x');
  }
};

TEST_F(Content, DraftsAreSavedListedLabelledAndChecked) {
  auto made = cli({"content", "create", "--title", "  Launch week  ", "--body", "Hello", "--type", "post",
                   "--label=launch", "--label=news", "--mutation-id", "0b5f1f0e-8d3a-4f59-9d84-4b8f3c2f0a11"});
  // An assertion, not an expectation: the rest of the test works on the id read from this answer.
  ASSERT_EQ(made.exit, 0) << made.out << made.err;
  std::string id = made.data()["id"];
  // The title was sent with two spaces at either end and is answered trimmed.
  EXPECT_EQ(made.data()["internalTitle"], "Launch week");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(made.data()["labels"], (Json{"launch", "news"}));
  // Records carry the session that made them.
  EXPECT_EQ(made.data()["sessionId"], "s0123456789ab");
  // A retried call with the same mutation id answers the same draft.
  auto again = cli({"content", "create", "--title", "  Launch week  ", "--body", "Hello", "--type", "post",
                    "--label=launch", "--label=news", "--mutation-id", "0b5f1f0e-8d3a-4f59-9d84-4b8f3c2f0a11"});
  EXPECT_EQ(again.data()["id"], id);

  auto listed = cli({"content", "list", "--project", project, "--label=launch", "--limit", "25"});
  ASSERT_EQ(listed.exit, 0) << listed.out;
  ASSERT_TRUE(listed.data().is_array());
  // Exactly one entry also shows that the retried create left no second draft behind.
  ASSERT_EQ(listed.data().size(), 1u);
  EXPECT_EQ(listed.data()[0]["internalTitle"], "Launch week");
  EXPECT_TRUE(cli({"content", "list", "--label=other"}).data().empty());

  auto labelled = cli({"content", "label", id, "--add=promo", "--remove=news"});
  ASSERT_EQ(labelled.exit, 0) << labelled.out;
  // One call both adds and removes: launch and news, plus promo, less news, leaves launch and
  // promo.
  EXPECT_EQ(labelled.data()["labels"], (Json{"launch", "promo"}));
  EXPECT_EQ(labelled.data()["currentRevision"]["internalTitle"], "Launch week");

  auto labels = cli({"content", "labels", "--project", project, "--status", "active"});
  ASSERT_TRUE(labels.data().is_array());
  // Two and not three: news was taken off the one draft that carried it, so it no longer counts as
  // active.
  EXPECT_EQ(labels.data().size(), 2u);
  EXPECT_EQ(labels.data()[0]["label"], "launch");

  auto ready = cli({"content", "readiness", id});
  ASSERT_EQ(ready.exit, 0) << ready.out;
  EXPECT_EQ(ready.data()["ready"], true);
  EXPECT_EQ(ready.data()["contentId"], id);
}

TEST_F(Content, TextOutputIsReadableAndJsonWhenAsked) {
  draft();
  // session_vars drops its own ORVANTA_OUTPUT=json before adding this one, so the program sees a
  // single value, text.
  auto text = run_cli({"content", "list"}, session_vars({{"ORVANTA_OUTPUT", "text"}}));
  // Standard output is a pipe here: without a terminal the answer is JSON all the same.
  EXPECT_TRUE(text.line.is_object()) << text.out;
  auto help = cli({"content", "list", "--help"});
  EXPECT_EQ(help.exit, 0);
  EXPECT_THAT(help.data()["help"].get<std::string>(), HasSubstr("--label"));
  auto schema = cli({"schema"});
  std::vector<std::string> names;
  for (const auto& c : schema.data()["commands"]) names.push_back(c["command"]);
  // A superset check lets the schema gain commands without breaking the test, while these four
  // must stay.
  EXPECT_THAT(names, ::testing::IsSupersetOf({"publish send", "media upload", "visibility save", "auth login"}));
}

TEST_F(Content, MediaIsTypedByItsBytesAndUploadedOnceContentUsesIt) {
  std::string image = file("photo.jpg", png());  // a PNG whatever its name says
  std::string media_id = "7c0b0c59-3a55-4c85-9d7e-1d2b5cbb2a01";
  auto up = cli({"media", "upload", image, "--project", project, "--media-id", media_id});
  ASSERT_EQ(up.exit, 0) << up.out << up.err;
  EXPECT_EQ(up.data()["mimeType"], "image/png");
  // Nothing uses the media yet, so it stays local until the create below names it.
  EXPECT_EQ(up.data()["state"], "local_only");
  // The same upload again is the same media.
  auto again = cli({"media", "upload", image, "--project", project, "--media-id", media_id});
  ASSERT_EQ(again.exit, 0) << again.out;
  EXPECT_EQ(again.data()["id"], media_id);

  auto made = cli({"content", "create", "--title", "With a photo", "--media", media_id});
  ASSERT_EQ(made.exit, 0) << made.out;
  ASSERT_EQ(made.data()["mediaUploads"].size(), 1u) << made.out;
  EXPECT_EQ(made.data()["mediaUploads"][0]["state"], "accessible") << made.out;
  // Asks the backend directly, so the new state doesn't rest on the CLI's answer alone.
  EXPECT_EQ(get("/media/" + media_id).body["state"], "accessible");

  // Other bytes under the same id are another upload, refused as such.
  std::string other = file("other.png", png() + "more");
  auto reused = cli({"media", "upload", other, "--project", project, "--media-id", media_id});
  EXPECT_EQ(reused.code(), "mutation_reused");
  // Exit code 2 is shared with plain usage errors, so the code above is what tells this refusal
  // apart.
  EXPECT_EQ(reused.exit, 2);
}

TEST_F(Content, RefusalsAnswerOneLineWithTheirExitCode) {
  // draft() labels its content launch, which the "label already there" row depends on.
  std::string id = draft();
  // Named like an image but holding words, so accepting it by its name would fail the "not media"
  // row.
  std::string text_file = file("notes.png", "just some words");
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int exit;
    const char* code;
  };
  // Exit codes group the refusals: 2 for a call that is wrong in itself, 4 for something that
  // isn't found, 5 for a conflict with the present state. An empty code means that only the exit
  // code and the shape of the answer are checked.
  const Case cases[] = {
      {"no title", {"content", "create", "--title", "   "}, 2, "usage"},
      {"not media", {"media", "upload", text_file, "--media-id", "7c0b0c59-3a55-4c85-9d7e-1d2b5cbb2a02"}, 2, "usage"},
      {"no such file", {"media", "upload", "/no/such/file.png"}, 2, "usage"},
      {"bad mutation id", {"content", "create", "--title", "A", "--mutation-id", "abc"}, 2, "usage"},
      {"unknown option", {"content", "list", "--bogus", "1"}, 2, "usage"},
      {"unknown command", {"content", "frobnicate"}, 2, "usage"},
      {"missing argument", {"content", "label"}, 2, "usage"},
      {"field refused", {"content", "list", "--status", "sideways"}, 2, "invalid_request"},
      {"unknown content", {"content", "readiness", "3f1c7a52-9b1e-4d7a-8a55-0c1d2e3f4a5b"}, 4, "content_not_found"},
      {"label already there", {"content", "label", id, "--add=launch"}, 5, "content_labels_conflict"},
      {"unknown project", {"content", "list", "--project", "5d2e4b1a-0c3f-4e8a-9b7d-6a5c4e3b2a10"}, 4, ""},
  };
  for (const auto& c : cases) {
    auto r = cli(c.args);
    EXPECT_EQ(r.exit, c.exit) << c.name << ": " << r.out << r.err;
    EXPECT_EQ(r.line["ok"], false) << c.name;
    // Tests the first character: an empty string starts with its terminating zero, so that row
    // skips the comparison.
    if (*c.code) EXPECT_EQ(r.code(), c.code) << c.name << ": " << r.out;
    // One answer line, nothing else on standard output.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << c.name;
  }
}

}  // namespace
}  // namespace orvanta::cli::test
