// Where media bytes are kept and how they arrive: the media folder (`<data>/media`, owner only),
// the receipt that takes an upload's body straight into a temporary file there (with its digest,
// size and leading bytes) while it arrives, the board of uploads in progress, the stored record
// of a media identity, and the release of stored copies that are no longer needed.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "api.h"
#include "db.h"
#include "net/http_server.h"

namespace orvanta::backend {

inline constexpr std::uint64_t kMediaMaxBytes = 64ull << 20;
// A publishing copy is kept this long after its publication settled, or after its upload when
// no publication took it.
inline constexpr std::uint64_t kPublishingCopyKeepMs = 7ull * 24 * 3600 * 1000;

// Uploads whose bodies are arriving, by media id. A receipt is entered when its head is read and
// leaves when its request is over; one that ended before its handler saw the whole body is kept
// as interrupted, so the record can say the upload didn't finish.
class TransferBoard {
 public:
  struct Receipt {
    std::uint64_t ticket = 0;
    std::uint64_t started = 0;
    std::string token_digest;  // of the bearer token that sent it; checked before it counts
  };
  struct Interrupted {
    std::uint64_t at = 0;
    std::string token_digest;
  };
  std::uint64_t begin(const std::string& media_id, std::string token_digest, std::uint64_t now);
  void end(const std::string& media_id, std::uint64_t ticket, bool interrupted, std::uint64_t now);
  // The receipts of a media other than `except`, and its last interrupted one.
  std::vector<Receipt> live(const std::string& media_id, std::uint64_t except = 0) const;
  std::optional<Interrupted> interrupted(const std::string& media_id) const;
  void forget_interrupted(const std::string& media_id);

 private:
  mutable std::mutex mu;
  std::uint64_t next = 1;
  std::map<std::string, std::vector<Receipt>> receipts;
  std::map<std::string, Interrupted> ended;  // at most kEndedMax, the oldest dropped first
};

class MediaStore;

// The body of one upload, written to a temporary file in the media folder as it arrives.
class MediaReceipt : public net::BodySink {
 public:
  // `expected`: the declared length of the body, when it had one.
  MediaReceipt(MediaStore& store, std::string media_id, std::string token_digest, std::optional<std::uint64_t> expected,
               std::uint64_t now);
  ~MediaReceipt() override;
  void write(std::string_view piece) override;

  // After the whole body: its size, lower-case hex SHA-256 and leading bytes; false when the
  // body could not be stored (the cause then in `failure`).
  bool stored() const { return !failed; }
  std::uint64_t size() const { return received; }
  std::string sha256_hex();
  const std::string& head() const { return first_bytes; }
  const std::string& failure() const { return cause; }
  std::uint64_t ticket() const { return board_ticket; }
  // Moves the bytes to their place under `name` in the media folder.
  Status keep_as(const std::string& name);
  // The handler has judged the upload (kept or refused): it no longer counts as interrupted.
  void settle() { handled = true; }
  // The handler is done with it: it leaves the board, and the temporary file (unless kept) goes
  // now instead of when the connection moves on.
  void discard();

 private:
  MediaStore& store;
  std::string media_id;
  std::filesystem::path temp;
  int fd = -1;
  EVP_MD_CTX* digest = nullptr;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> expected;
  std::string first_bytes;
  bool failed = false;
  bool handled = false;
  bool kept = false;
  std::string cause;
  std::uint64_t board_ticket = 0;
  bool on_board = true;
};

class MediaStore {
 public:
  // `transfer_window_ms`: how long an upload may take once its head is in (the server's read
  // timeout) plus its checking; the earliest retry of one in progress is that long after it began.
  MediaStore(std::filesystem::path folder, std::uint64_t transfer_window_ms);
  // Makes the folder (mode 0700) and removes temporary files left by an earlier run.
  Status open();
  const std::filesystem::path& folder() const { return dir; }
  TransferBoard& board() { return transfers; }
  std::uint64_t window_ms() const { return window; }

  // For the server: the limit and the receipt of the upload endpoints (PUT /media/{id}/file and
  // /media/{id}/publication-file); nothing for every other request.
  static std::optional<std::size_t> body_limit(std::string_view method, std::string_view target);
  std::shared_ptr<net::BodySink> body_sink(const net::Request& head);

  // Deletes the stored files queued for removal; true when none is left.
  bool clean(Database& db);
  // Removes one stored file now; false when it is still there.
  bool remove_file(const std::string& name);

 private:
  std::filesystem::path dir;
  std::uint64_t window;
  TransferBoard transfers;
};

// One media identity as stored. An asset is a media identity in the project's library.
struct MediaRow {
  std::string id, project_id, user_id, original_name, mime_type, sha256;
  std::int64_t size = 0;
  std::string state;  // local_only, accessible or failed; an upload in progress shows as transferring
  std::optional<std::string> failure;
  std::int64_t version = 0;
  std::string request_digest;
  bool in_library = false;
  std::string name;
  std::int64_t asset_version = 0;
  bool archived = false;
  std::optional<std::string> session_id;
  // The stored file's name in the media folder, while bytes are kept: the library's copy for an
  // asset, else a publishing copy.
  std::optional<std::string> copy_name;
  std::int64_t publication_holds = 0;
  std::uint64_t created_at = 0, updated_at = 0;
  bool project_archived = false;
};

// The row when it exists and belongs to the account.
Result<std::optional<MediaRow>> media_load(Connection& conn, const std::string& user_id, const std::string& id);

// What the record shows of uploads in progress or cut off, counting only those sent with the
// owner's own sign-in.
struct LiveState {
  std::string state;
  std::optional<std::string> failure;
  std::optional<std::uint64_t> retry_after;
};
Result<LiveState> media_live_state(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now,
                                   std::uint64_t except_ticket = 0);

// `except_ticket`: the upload being answered, which doesn't count as one in progress.
Result<Json> media_json(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now,
                        std::uint64_t except_ticket = 0);
Result<Json> asset_json(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now,
                        std::uint64_t except_ticket = 0);

// How saved content refers to a media: rows of (content, revision, variant, position).
struct MediaUse {
  std::string content_title, variant_key, revision_id;
  std::int64_t revision_number = 0;
  bool current = false, content_archived = false;
  std::int64_t position = 0;
  std::string alt_text;
};
Result<std::int64_t> media_reference_count(Connection& conn, const MediaRow& row);
Result<std::int64_t> media_post_count(Connection& conn, const MediaRow& row);
Result<std::vector<MediaUse>> media_uses(Connection& conn, const MediaRow& row, std::int64_t offset,
                                         std::int64_t limit);

// Publishing's side of a publishing copy: a publication that sends it holds it (never released
// while held); once that publication settled (published, failed or cancelled), the copy is
// released kPublishingCopyKeepMs later by `media_release_copies`.
Status media_publication_started(Connection& conn, const std::string& media_id);
Status media_publication_settled(Connection& conn, const std::string& media_id, std::uint64_t at);
// Releases the publishing copies whose time is up (the record goes back to local_only) and
// deletes the files queued for removal. Answers how many copies were released.
Result<int> media_release_copies(Database& db, MediaStore& store, std::uint64_t now);

// The project's library entries (archived ones too), for the project's impact.
Result<std::int64_t> project_asset_count(Connection& conn, const std::string& project_id);

ApiError media_gone();
ApiError asset_gone();

}  // namespace orvanta::backend
