// Media and content: uploads typed by their bytes, drafts, labels, lists and readiness.
#include <filesystem>

#include "base/json_read.h"
#include "base/media_signature.h"
#include "base/random.h"
#include "base/sha256.h"
#include "base/text.h"
#include "commands.h"
#include "platform/files.h"

namespace orvanta::cli {

namespace fs = std::filesystem;

namespace {

// 64 MiB, which is 67,108,864 bytes; a file of exactly this size is accepted.
constexpr std::uint64_t kMediaMaxBytes = 64ull << 20;

// Where `media upload` remembers a file until content that uses it is saved: the service takes
// a media's bytes only then.
fs::path original_note(const Ctx& c, const std::string& media_id) {
  // One note for each media id, beside the profile’s files. A later upload under the same id
  // overwrites it.
  return c.api.store().dir() / "media-originals" / (media_id + ".json");
}

// A member of what the service sent, or null: its answers are read without trusting their shape.
Json member_or_null(const Json& object, const char* key) {
  const Json* m = json_member(object, key);
  return m ? *m : Json(nullptr);
}

// Joins the string labels with commas and skips other members, so ["a", 3, "b"] reads "a, b". No
// usable label, or a value that isn’t a list, reads "none".
std::string labels_text(const Json& labels) {
  std::string out;
  if (labels.is_array())
    for (const auto& l : labels)
      if (l.is_string()) out += (out.empty() ? "" : ", ") + shown(l);
  return out.empty() ? "none" : out;
}

// A file held whole in memory, so that the type, digest and size sent to the service describe
// exactly the bytes that are uploaded.
struct LocalFile {
  std::string bytes;
  std::string mime_type;
  std::string sha256;
};

// Checks and loads a file for upload. `path` is what gets opened; `as_typed` only appears in
// messages, so the person sees the name they gave.
std::expected<LocalFile, Json> read_media_file(const fs::path& path, const std::string& as_typed) {
  std::error_code ec;
  // `fs::status` follows symbolic links, so a link to a regular file is accepted while a folder or
  // device is not.
  auto st = fs::status(path, ec);
  if (ec || !fs::is_regular_file(st)) return usage(as_typed + ": no such file.");
  auto size = fs::file_size(path, ec);
  // The size is checked before the read, so that a huge file is refused without being loaded.
  if (ec || size == 0 || size > kMediaMaxBytes) return usage(as_typed + ": choose a nonempty file of at most 64 MiB.");
  auto bytes = platform::read_file(path);
  if (!bytes) return usage(as_typed + ": " + bytes.error().message());
  auto type = media_type_of(std::string_view(*bytes).substr(0, kMediaSignatureBytes));
  if (!type)
    return usage(as_typed + " isn’t a JPEG, PNG, WebP, MP4 or WebM file (orvanta reads the type from its bytes).");
  // The digest has to be taken before the bytes are moved into the result below.
  auto digest = sha256_hex(*bytes);
  if (!digest) return refused("internal", digest.error().message);
  return LocalFile{std::move(*bytes), std::string(*type), *digest};
}

// Sends a registered media's bytes when the service will take them: once content uses it.
// Answers the media record as it stands after.
Answer upload_remembered(Ctx& c, const std::string& media_id) {
  auto record = c.api.call("GET", "/media/" + seg(media_id));
  if (!record) return record;
  // The service already has the bytes, so neither the note nor the local file is needed any more.
  if (json_text(*record, "state") == "accessible") return record;
  auto note_text = platform::read_file(original_note(c, media_id));
  if (!note_text) return record;  // not uploaded from this computer: nothing to send
  auto note = json_read_strict(*note_text);
  // A note that can’t be parsed counts as no note: the record is answered as it is, without an
  // error.
  if (!note) return record;
  std::string path = json_text(*note, "path");
  auto file = read_media_file(path, path);
  // From here on this computer is known to be the source, so a file that was moved or deleted is
  // an error and not a silent skip.
  if (!file) return std::unexpected(file.error());
  const Json* size = json_member(*record, "size");
  // The file is compared with the service’s record, not with the local note. It may have been
  // edited between registering and saving the content, and the record’s digest and size must still
  // match what is sent.
  if (file->sha256 != json_text(*record, "sha256") || !size || *size != file->bytes.size())
    return refused("media_changed", path + " changed since it was uploaded; upload it again with a new --media-id.");
  const Json* version = json_member(*record, "version");
  // A record without a whole-number version is sent as version 1.
  std::string v = version && version->is_number_integer() ? std::to_string(version->get<std::int64_t>()) : "1";
  // The bytes are moved, which avoids a second copy of up to 64 MiB.
  return c.api.put_bytes("/media/" + seg(media_id) + "/publication-file" + query({{"version", v}}),
                         std::move(file->bytes), file->mime_type);
}

}  // namespace

// Registers the file with the service, notes where it lies, then tries to send the bytes. That
// order matters: `upload_remembered` needs both the record and the note to find and check the
// file.
Outcome run_media_upload(Ctx& c) {
  auto project = project_of(c);
  if (!project) return std::unexpected(project.error());
  auto media_id = mutation_id_of(c, "media-id");
  if (!media_id) return std::unexpected(media_id.error());
  const std::string& typed = c.words.positional[0];
  std::error_code ec;
  // The path is made absolute because a later `content create` reads it from the note and may run
  // in another folder.
  fs::path path = fs::absolute(typed, ec);
  if (ec) return usage(typed + ": " + ec.message());
  auto file = read_media_file(path, typed);
  if (!file) return std::unexpected(file.error());
  std::string name = utf8_lossy(path.filename().string());
  // The name is cleaned before it is cut to 255 characters, and one that is blank afterwards
  // becomes "media", so the record never gets an empty name.
  name = cut_chars(sanitize_text(name, false), 255);
  if (trim_white_space(name).empty()) name = "media";
  Json body{{"id", *media_id},
            {"originalName", name},
            {"mimeType", file->mime_type},
            {"size", file->bytes.size()},
            {"sha256", file->sha256}};
  if (auto s = session_id_of(c.env)) body["sessionId"] = *s;
  auto record = c.api.call("POST", "/projects/" + seg(*project) + "/media", body);
  if (!record) return std::unexpected(record.error());
  Json note{{"path", path.string()}, {"sha256", file->sha256}, {"size", file->bytes.size()}};
  fs::path note_path = original_note(c, *media_id);
  // Written atomically, so that another run never reads half a note, and readable by the owner
  // only because it holds a local path.
  if (auto err = platform::write_atomic(note_path, json_line(note), 0600))
    return refused("io", "Couldn’t note " + typed + " for its upload: " + err.message());
  // Already used by saved content (an upload repeated after a save): the bytes can go now.
  auto latest = upload_remembered(c, *media_id);
  // When the bytes couldn’t go yet, the record from the registration is the answer.
  Json data = latest ? *latest : *record;
  // `media_not_in_content` is the normal outcome of a first upload, as no content uses the media
  // yet. Other errors fail the command, though the registration and the note stay in place.
  if (!latest && json_text(latest.error(), "code") != "media_not_in_content") return std::unexpected(latest.error());
  bool stored = json_text(data, "state") == "accessible";
  std::string text =
      "Media " + *media_id + " (" + file->mime_type + ", " + std::to_string(file->bytes.size()) +
      " bytes): " + (stored ? "uploaded." : "registered; its bytes go up when content that uses it is saved.");
  return Done{data, text};
}

// Saves the draft first and then sends the bytes of its media, because the service takes them only
// once content uses them. After the save the command succeeds even if an upload fails; each
// failure is reported in the answer.
Outcome run_content_create(Ctx& c) {
  auto project = project_of(c);
  if (!project) return std::unexpected(project.error());
  // The title is trimmed before the check, so one made of spaces is refused like a missing one.
  std::string title(trim_white_space(c.words.value("title").value_or("")));
  if (title.empty()) return usage("Give the draft a title with --title.");
  auto mutation = mutation_id_of(c, "mutation-id");
  if (!mutation) return std::unexpected(mutation.error());
  const auto& media_ids = c.words.all("media");
  Json media = Json::array();
  // The ids are sent in the order they were given on the command line.
  for (const auto& id : media_ids) media.push_back(Json{{"mediaId", id}});
  Json shared{{"body", c.words.value("body").value_or("")}, {"media", media}};
  if (auto t = c.words.value("public-title")) shared["publicTitle"] = *t;
  Json body{{"internalTitle", title}, {"variants", Json{{"shared", shared}}}, {"mutationId", *mutation}};
  // A blank type is left out of the request rather than sent as an empty string.
  if (auto t = c.words.value("type"); t && !trim_white_space(*t).empty())
    body["contentType"] = std::string(trim_white_space(*t));
  if (!c.words.all("label").empty()) body["labels"] = c.words.all("label");
  if (auto s = session_id_of(c.env)) body["sessionId"] = *s;
  auto record = c.api.call("POST", "/projects/" + seg(*project) + "/content", body);
  if (!record) return std::unexpected(record.error());
  Json data = *record;
  std::string text = "Saved “" + title + "” as a draft (content " + shown(json_text(data, "id")) + ").";
  // Files uploaded from here go up now that content uses them.
  Json uploads = Json::array();
  // Each media is tried on its own, so one that fails doesn’t keep the rest from going up.
  for (const auto& id : media_ids) {
    auto up = upload_remembered(c, id);
    Json entry{{"mediaId", id}};
    if (up) {
      // The state comes from the service’s record. For media that was not noted on this computer
      // it is simply the current state, with nothing sent.
      entry["state"] = json_text(*up, "state");
    } else {
      entry["state"] = "failed";
      entry["error"] = up.error();
      text += "\nMedia " + id + " didn’t upload: " + shown(json_text(up.error(), "message"));
    }
    uploads.push_back(std::move(entry));
  }
  // `mediaUploads` is added to the service’s own record, and only when the draft names media.
  if (!uploads.empty() && data.is_object()) data["mediaUploads"] = uploads;
  return Done{data, text};
}

// Additions and removals go in one request. The labels printed are those in the service’s answer,
// not those typed, so they show the result of both.
Outcome run_content_label(Ctx& c) {
  const std::string& id = c.words.positional[0];
  Json body = Json::object();
  if (!c.words.all("add").empty()) body["add"] = c.words.all("add");
  if (!c.words.all("remove").empty()) body["remove"] = c.words.all("remove");
  // With neither option there is nothing to change, so no request is made.
  if (body.empty()) return usage("Give labels with --add <label> or --remove <label>.");
  auto record = c.api.call("POST", "/content/" + seg(id) + "/labels", body);
  if (!record) return std::unexpected(record.error());
  const Json* labels = json_member(*record, "labels");
  return Done{*record, "Labels on content " + id + ": " + labels_text(labels ? *labels : Json()) + "."};
}

Outcome run_content_labels(Ctx& c) {
  auto project = project_of(c);
  if (!project) return std::unexpected(project.error());
  std::vector<std::pair<std::string, std::string>> q;
  if (auto s = c.words.value("status")) q.emplace_back("status", *s);
  auto page = c.api.call("GET", "/projects/" + seg(*project) + "/content/labels" + query(q));
  if (!page) return std::unexpected(page.error());
  Json items = items_of(*page);
  std::string text;
  // One line for each label, such as "news (3)"; a label that comes without a count shows "-" in
  // its place.
  for (const auto& l : items) text += shown(json_text(l, "label")) + " (" + shown(member_or_null(l, "count")) + ")\n";
  return Done{items, text.empty() ? "This project has no labels yet." : text};
}

Outcome run_content_list(Ctx& c) {
  auto project = project_of(c);
  if (!project) return std::unexpected(project.error());
  std::vector<std::pair<std::string, std::string>> q;
  // Every `--label` becomes its own pair, so two of them give `label=a&label=b` in the query.
  for (const auto& l : c.words.all("label")) q.emplace_back("label", l);
  if (auto s = c.words.value("search")) q.emplace_back("search", *s);
  if (auto s = c.words.value("status")) q.emplace_back("status", *s);
  // The limit is passed on as typed; its range is not checked on this side.
  if (auto l = c.words.value("limit")) q.emplace_back("limit", *l);
  auto page = c.api.call("GET", "/projects/" + seg(*project) + "/content" + query(q));
  if (!page) return std::unexpected(page.error());
  Json items = items_of(*page);
  std::string text;
  for (const auto& item : items)
    text += shown(json_text(item, "id")) + "  " + shown(json_text(item, "internalTitle")) + "  [" +
            labels_text(member_or_null(item, "labels")) + "]\n";
  return Done{items, text.empty() ? "No content." : text};
}

// Readiness belongs to a revision, so the content is fetched first to learn its current one, and
// that revision is then asked about.
Outcome run_content_readiness(Ctx& c) {
  const std::string& id = c.words.positional[0];
  auto record = c.api.call("GET", "/content/" + seg(id));
  if (!record) return std::unexpected(record.error());
  std::string revision = json_text(*record, "currentRevisionId");
  // Without a revision id the path below would have an empty segment, so the answer is refused
  // here.
  if (revision.empty()) return refused("bad_answer", "orvanta sent content without its current version.");
  std::string variant = c.words.value("variant").value_or("shared");
  auto answer = c.api.call(
      "GET", "/content/" + seg(id) + "/revisions/" + seg(revision) + "/variants/" + seg(variant) + "/readiness");
  if (!answer) return std::unexpected(answer.error());
  // Blockers are listed under either headline. Content that isn’t ready is still a successful
  // answer, so a script has to read `ready`.
  std::string text = json_true(*answer, "ready") ? "Ready to publish." : "Not ready:";
  if (const Json* blockers = json_member(*answer, "blockers"); blockers && blockers->is_array())
    for (const auto& b : *blockers) text += "\n  - " + shown(json_text(b, "message"));
  return Done{*answer, text};
}

}  // namespace orvanta::cli
