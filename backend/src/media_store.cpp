/*
 * Streams upload bodies into temporary files, renames the accepted ones into the media folder, and
 * reads and updates the database rows that describe them. A request head becomes a receipt, which
 * enters the in-memory board, hashes and writes each piece, and leaves the board when discarded or
 * destroyed. What clients see as a media's state is computed on reading, by laying the board's
 * live and cut-off uploads over the stored row. Files are deleted in two steps: the row change
 * queues the name in media_cleanup, and the file goes after that commit, so a failed deletion can
 * be tried again.
 */
#include "media_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/clock.h"
#include "base/media_signature.h"
#include "base/random.h"
#include "base/uuid.h"
#include "crypto.h"

namespace orvanta::backend {

namespace {

constexpr std::size_t kEndedMax = 4096;
// The leading dot keeps half-received files apart from stored ones: open() sweeps names with this
// prefix, and remove_file refuses any name that starts with a dot.
constexpr const char* kTempPrefix = ".incoming-";

std::optional<std::string> opt_text(const Stmt& s, int col) {
  if (s.is_null(col)) return std::nullopt;
  return s.text(col);
}

// The bearer token of a request, as the store keeps it (its digest); empty without one.
std::string bearer_digest(const net::Request& req) {
  auto header = req.header("Authorization");
  // The scheme and its space take 7 characters, so 8 is the shortest header that can carry a
  // token.
  if (!header || header->size() < 8) return {};
  std::string scheme = header->substr(0, 7);
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "bearer ") return {};
  auto token = std::string_view(*header).substr(7);
  while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
  while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
  if (token.empty()) return {};
  auto digest = token_digest(token);
  return digest ? *digest : std::string();
}

// The media id of an upload endpoint's path, or nothing.
std::optional<std::string> upload_media_id(std::string_view method, std::string_view target) {
  if (method != "PUT") return std::nullopt;
  auto t = parse_target(target);
  if (!t.valid || t.segments.size() != 3 || t.segments[0] != "media") return std::nullopt;
  if (t.segments[2] != "file" && t.segments[2] != "publication-file") return std::nullopt;
  if (!is_uuid_text(t.segments[1])) return std::nullopt;
  // The board compares ids as plain text, so both spellings of a hexadecimal id must land under
  // one key.
  std::string id = t.segments[1];
  for (auto& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return id;
}

// True when the token digest is a live sign-in of this account.
Result<bool> token_of_user(Connection& conn, const std::string& digest, const std::string& user_id, std::uint64_t now) {
  if (digest.empty()) return false;
  // A token whose expiry equals `now` no longer counts, and revoking the session ends its tokens
  // at once, whatever their own expiry.
  auto s = conn.prepare(
      "SELECT 1 FROM access_tokens a JOIN sessions s ON s.id = a.session_id "
      "WHERE a.digest = ? AND a.expires_at > ? AND s.revoked_at IS NULL AND s.user_id = ?");
  s.bind_blob(1, digest).bind(2, now).bind(3, user_id);
  return TRY(s.step());
}

}  // namespace

// ---- Board --------------------------------------------------------------------------------

std::uint64_t TransferBoard::begin(const std::string& media_id, std::string token_digest, std::uint64_t now) {
  std::lock_guard lock(mu);
  // Tickets start at 1, which leaves 0 free to mean "exclude none" in live().
  std::uint64_t ticket = next++;
  receipts[media_id].push_back(Receipt{ticket, now, std::move(token_digest)});
  return ticket;
}

// Ending a ticket that has already left changes nothing. An interrupted one leaves a note under
// its media id, replacing an earlier note for the same media.
void TransferBoard::end(const std::string& media_id, std::uint64_t ticket, bool interrupted, std::uint64_t now) {
  std::lock_guard lock(mu);
  auto it = receipts.find(media_id);
  if (it == receipts.end()) return;
  auto& list = it->second;
  for (auto r = list.begin(); r != list.end(); ++r) {
    if (r->ticket != ticket) continue;
    if (interrupted) {
      // Only a media id without a note needs room. At the limit the whole map is scanned for the
      // oldest note; replacing an existing note evicts nothing.
      if (ended.size() >= kEndedMax && !ended.contains(media_id)) {
        auto oldest = ended.begin();
        for (auto e = ended.begin(); e != ended.end(); ++e)
          if (e->second.at < oldest->second.at) oldest = e;
        ended.erase(oldest);
      }
      // The digest is copied out here because the receipt that owns it is erased just below.
      ended[media_id] = Interrupted{now, r->token_digest};
    }
    list.erase(r);
    break;
  }
  if (list.empty()) receipts.erase(it);
}

// Answers copies, so the caller can run database queries on them without holding the board's lock.
std::vector<TransferBoard::Receipt> TransferBoard::live(const std::string& media_id, std::uint64_t except) const {
  std::lock_guard lock(mu);
  std::vector<Receipt> out;
  if (auto it = receipts.find(media_id); it != receipts.end())
    for (const auto& r : it->second)
      if (r.ticket != except) out.push_back(r);
  return out;
}

std::optional<TransferBoard::Interrupted> TransferBoard::interrupted(const std::string& media_id) const {
  std::lock_guard lock(mu);
  if (auto it = ended.find(media_id); it != ended.end()) return it->second;
  return std::nullopt;
}

void TransferBoard::forget_interrupted(const std::string& media_id) {
  std::lock_guard lock(mu);
  ended.erase(media_id);
}

// ---- Receipt ------------------------------------------------------------------------------

MediaReceipt::MediaReceipt(MediaStore& owner, std::string id, std::string token, std::optional<std::uint64_t> length,
                           std::uint64_t now)
    : store(owner), media_id(std::move(id)), expected(length) {
  // The receipt joins the board before its file is opened, so even one that cannot store anything
  // shows as in progress until it is discarded or destroyed.
  board_ticket = store.board().begin(media_id, std::move(token), now);
  temp = store.folder() / (std::string(kTempPrefix) + random_hex(16));
  // O_EXCL makes an existing name an error instead of writing into another upload's file.
  fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  digest = EVP_MD_CTX_new();
  // A failure here doesn't throw. It is remembered in `failed` and `cause`, later pieces are only
  // counted, and keep_as reports it.
  if (fd < 0) {
    failed = true;
    cause = std::string("open ") + temp.filename().string() + ": " + std::strerror(errno);
  } else if (!digest || EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) != 1) {
    failed = true;
    cause = "the SHA-256 digest could not start";
  }
}

MediaReceipt::~MediaReceipt() {
  if (fd >= 0) ::close(fd);
  if (!kept && !temp.empty()) ::unlink(temp.c_str());
  if (digest) EVP_MD_CTX_free(digest);
  // Cut off: the body stopped short of its length, or a body of no declared length was never
  // judged by its handler.
  bool cut = expected ? received < *expected : !handled;
  // With 1000 bytes declared and 400 received, an unsettled receipt ends as interrupted; with all
  // 1000 received it doesn't, even if unsettled. After discard() the receipt is off the board and
  // this is skipped.
  if (on_board) store.board().end(media_id, board_ticket, cut && !handled, unix_now_ms());
}

void MediaReceipt::write(std::string_view piece) {
  // Counted even after a failure, because the destructor compares this total with the declared
  // length. Otherwise a full disk would look like a connection that was cut off.
  received += piece.size();
  if (failed) return;
  // The leading bytes may be spread over several pieces, so they are topped up until the signature
  // length is reached.
  if (first_bytes.size() < kMediaSignatureBytes)
    first_bytes.append(piece.substr(0, kMediaSignatureBytes - first_bytes.size()));
  if (EVP_DigestUpdate(digest, piece.data(), piece.size()) != 1) {
    failed = true;
    cause = "the SHA-256 digest failed";
    return;
  }
  while (!piece.empty()) {
    // A write may take only part of the piece: if 5000 of 8192 bytes are written, the loop goes on
    // with the remaining 3192. A result of zero counts as a failure, so the loop cannot spin
    // without progress.
    ssize_t n = ::write(fd, piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed = true;
      cause = std::string("write: ") + std::strerror(errno);
      return;
    }
    piece.remove_prefix(static_cast<std::size_t>(n));
  }
}

void MediaReceipt::discard() {
  // Leaves the board as not interrupted, however much of the body arrived. Clearing `on_board`
  // then keeps the destructor from ending the ticket again.
  if (on_board) store.board().end(media_id, board_ticket, false, unix_now_ms());
  on_board = false;
  // Once kept, the file has been renamed away from its temporary path, so there is nothing to
  // remove.
  if (kept || temp.empty()) return;
  if (fd >= 0) ::close(fd);
  fd = -1;
  // From here a late write() only counts bytes and keep_as refuses, so neither touches the closed
  // descriptor.
  failed = true;
  ::unlink(temp.c_str());
  // An empty path tells the destructor that the file is already gone.
  temp.clear();
}

// Finishes the running digest, so call it once and only after the last write. An empty result
// means that no digest is available, not that the body was empty.
std::string MediaReceipt::sha256_hex() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (failed || EVP_DigestFinal_ex(digest, md, &len) != 1 || len != 32) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    // The high half of each byte comes first: 0x3f becomes "3f".
    out.push_back(kHex[md[i] >> 4]);
    out.push_back(kHex[md[i] & 15]);
  }
  return out;
}

// Closing comes before renaming because close can still report a write error. On failure the bytes
// keep their temporary name and the destructor removes them.
Status MediaReceipt::keep_as(const std::string& name) {
  if (failed) return fail("internal", "The upload could not be stored.", cause);
  // Not synced to disk, as the database's own commits aren't (WAL, synchronous=NORMAL): a crash
  // of the service loses nothing written, a crash of the machine may lose both alike.
  if (::close(fd) != 0) {
    // Forgotten even when close failed: closing the same number again could hit a descriptor that
    // another thread has opened since.
    fd = -1;
    return fail("internal", "The upload could not be stored.", std::string("close: ") + std::strerror(errno));
  }
  fd = -1;
  auto target = store.folder() / name;
  // Both paths are in the same folder, so the rename is atomic: the final name shows the whole
  // file or none of it. An existing file of that name would be replaced.
  if (::rename(temp.c_str(), target.c_str()) != 0)
    return fail("internal", "The upload could not be stored.", std::string("rename: ") + std::strerror(errno));
  kept = true;
  return {};
}

// ---- Store --------------------------------------------------------------------------------

MediaStore::MediaStore(std::filesystem::path folder, std::uint64_t transfer_window_ms)
    : dir(std::move(folder)), window(transfer_window_ms) {}

Status MediaStore::open() {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("internal", "The media folder could not be made.", dir.string() + ": " + ec.message());
  // Creating the folder follows the process umask and leaves an existing folder's mode alone, so
  // the mode is set explicitly on each start.
  if (::chmod(dir.c_str(), 0700) != 0)
    return fail("internal", "The media folder could not be protected.", dir.string() + ": " + std::strerror(errno));
  // No upload is in progress yet: what an earlier run left half-received goes.
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
    if (entry.path().filename().string().rfind(kTempPrefix, 0) == 0) std::filesystem::remove(entry.path(), ec);
  // A leftover that could not be removed does not fail the start.
  return {};
}

std::optional<std::size_t> MediaStore::body_limit(std::string_view method, std::string_view target) {
  // Uses the same path test as body_sink, so the raised limit of 67,108,864 bytes goes only to
  // requests whose body is streamed to a file.
  if (!upload_media_id(method, target)) return std::nullopt;
  return static_cast<std::size_t>(kMediaMaxBytes);
}

std::shared_ptr<net::BodySink> MediaStore::body_sink(const net::Request& head) {
  auto id = upload_media_id(head.method, head.target);
  if (!id) return nullptr;
  std::optional<std::uint64_t> length;
  // Any number of 19 digits fits in 64 bits, while 20 digits could overflow. A longer or
  // non-numeric value leaves the length undeclared, and the receipt then relies on settle() to
  // know that it was judged.
  if (auto text = head.header("Content-Length"); text && !text->empty() && text->size() <= 19) {
    std::uint64_t v = 0;
    bool digits = true;
    for (char c : *text) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (digits) length = v;
  }
  // The token's digest is only recorded here. Whether it belongs to the media's owner is checked
  // when the state is read, and the start time taken here is the base for the retry time.
  return std::make_shared<MediaReceipt>(*this, *id, bearer_digest(head), length, unix_now_ms());
}

bool MediaStore::remove_file(const std::string& name) {
  // Names are made by the service (hexadecimal), never taken from a request.
  if (name.empty() || name.find('/') != std::string::npos || name[0] == '.') return false;
  std::error_code ec;
  // Removing a file that doesn't exist sets no error, so it counts as removed and its queue entry
  // can go.
  std::filesystem::remove(dir / name, ec);
  return !ec;
}

bool MediaStore::clean(Database& db) {
  auto run = [&]() -> Result<bool> {
    std::vector<std::string> names;
    {
      // The read connection is given back at the end of this block, before the loop below asks for
      // write access.
      auto conn = TRY(db.lease());
      auto s = conn->prepare("SELECT file FROM media_cleanup ORDER BY queued_at LIMIT 1000");
      while (TRY(s.step())) names.push_back(s.text(0));
    }
    bool all = true;
    for (const auto& n : names) {
      if (!remove_file(n)) {
        all = false;
        continue;
      }
      // The file goes first and its queue entry second, each entry in its own transaction. If the
      // service stops in between, the next run finds the file missing, counts it as removed and
      // drops the entry.
      auto w = TRY(db.write());
      TRY(w->prepare("DELETE FROM media_cleanup WHERE file = ?").bind(1, n).run());
      TRY(w.commit());
    }
    // A full batch of 1000 may have more behind it, so it answers false even when each of its
    // files was removed.
    return all && names.size() < 1000;
  };
  // A database error also answers false: the queue is not known to be empty.
  auto done = run();
  return done && *done;
}

// ---- Records ------------------------------------------------------------------------------

Result<std::optional<MediaRow>> media_load(Connection& conn, const std::string& user_id, const std::string& id) {
  // The account is part of the condition, so another account's media looks the same as a missing
  // one. The reads below go by column position, so a change to this list must be matched there.
  auto s = conn.prepare(
      "SELECT m.id, m.project_id, m.user_id, m.original_name, m.mime_type, m.size, m.sha256, m.state, m.failure, "
      "m.version, m.request_digest, m.in_library, m.name, m.asset_version, m.archived, m.session_id, m.copy_name, "
      "m.publication_holds, m.created_at, m.updated_at, p.archived "
      "FROM media m JOIN projects p ON p.id = m.project_id WHERE m.id = ? AND m.user_id = ?");
  s.bind(1, id).bind(2, user_id);
  if (!TRY(s.step())) return std::nullopt;
  MediaRow r;
  r.id = s.text(0);
  r.project_id = s.text(1);
  r.user_id = s.text(2);
  r.original_name = s.text(3);
  r.mime_type = s.text(4);
  r.size = s.integer(5);
  r.sha256 = s.text(6);
  r.state = s.text(7);
  r.failure = opt_text(s, 8);
  r.version = s.integer(9);
  r.request_digest = s.text(10);
  r.in_library = s.integer(11) != 0;
  r.name = s.text(12);
  r.asset_version = s.integer(13);
  r.archived = s.integer(14) != 0;
  r.session_id = opt_text(s, 15);
  r.copy_name = opt_text(s, 16);
  r.publication_holds = s.integer(17);
  r.created_at = static_cast<std::uint64_t>(s.integer(18));
  r.updated_at = static_cast<std::uint64_t>(s.integer(19));
  r.project_archived = s.integer(20) != 0;
  return r;
}

// Overlays the board on the stored state without writing anything. A live upload wins over
// everything, even a stored "accessible"; a cut-off one matters only while the media isn't
// accessible.
Result<LiveState> media_live_state(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now,
                                   std::uint64_t except_ticket) {
  LiveState out{row.state, row.failure, std::nullopt};
  // An upload sent with someone else's token (or none) is nothing to this record: it will be
  // refused when its body is in.
  for (const auto& r : store.board().live(row.id, except_ticket)) {
    if (!TRY(token_of_user(conn, r.token_digest, row.user_id, now))) continue;
    auto until = r.started + store.window_ms();
    // The latest deadline wins: with a window of 60,000 ms, uploads begun at 1,000 and 5,000 give
    // 65,000.
    if (!out.retry_after || until > *out.retry_after) out.retry_after = until;
  }
  if (out.retry_after) {
    out.state = "transferring";
    out.failure = std::nullopt;
    return out;
  }
  if (row.state != "accessible") {
    // A note older than the record's last change is out of date: one from 2,000 is ignored when
    // the row was updated at 3,000, so the newer stored state shows.
    if (auto cut = store.board().interrupted(row.id); cut && cut->at >= row.updated_at) {
      if (TRY(token_of_user(conn, cut->token_digest, row.user_id, now))) {
        out.state = "failed";
        out.failure = "The upload didn’t finish. Try again.";
      }
    }
  }
  return out;
}

Result<Json> media_json(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now,
                        std::uint64_t except_ticket) {
  auto live = TRY(media_live_state(conn, store, row, now, except_ticket));
  // The state is the live one but the version is the stored one, so an upload starting or breaking
  // off changes the state shown without changing the version. Absent values are sent as null, not
  // left out.
  return Json{{"id", row.id},
              {"projectId", row.project_id},
              {"originalName", row.original_name},
              {"mimeType", row.mime_type},
              {"size", row.size},
              {"sha256", row.sha256},
              {"state", live.state},
              {"version", row.version},
              {"inLibrary", row.in_library},
              {"archived", row.archived},
              {"retryAfter", live.retry_after ? Json(iso_time(*live.retry_after)) : Json(nullptr)},
              {"failure", live.failure ? Json(*live.failure) : Json(nullptr)},
              {"createdAt", iso_time(row.created_at)},
              {"updatedAt", iso_time(row.updated_at)}};
}

Result<Json> asset_json(Connection& conn, MediaStore& store, const MediaRow& row, std::uint64_t now,
                        std::uint64_t except_ticket) {
  auto live = TRY(media_live_state(conn, store, row, now, except_ticket));
  // An asset carries two counters: `version` is the library entry's and `mediaVersion` the
  // underlying media's. In media_json, `version` means the latter.
  return Json{{"id", row.id},
              {"projectId", row.project_id},
              {"name", row.name},
              {"originalName", row.original_name},
              {"mimeType", row.mime_type},
              {"size", row.size},
              {"sha256", row.sha256},
              {"state", live.state},
              {"mediaVersion", row.version},
              {"version", row.asset_version},
              {"archived", row.archived},
              {"retryAfter", live.retry_after ? Json(iso_time(*live.retry_after)) : Json(nullptr)},
              {"failure", live.failure ? Json(*live.failure) : Json(nullptr)},
              {"sessionId", row.session_id ? Json(*row.session_id) : Json(nullptr)},
              {"createdAt", iso_time(row.created_at)},
              {"updatedAt", iso_time(row.updated_at)}};
}

namespace {

// Every (revision, variant, position) of the project's saved content that names the media.
constexpr const char* kUsesFrom =
    "FROM content c JOIN content_revisions r ON r.content_id = c.id JOIN json_each(r.variants) v "
    "JOIN json_each(v.value, '$.media') m "
    "WHERE c.project_id = ?1 AND c.user_id = ?2 AND json_extract(m.value, '$.mediaId') = ?3 ";

}  // namespace

// Counts positions, not posts: one post whose three revisions each name the media twice gives 6
// here and 1 in media_post_count.
Result<std::int64_t> media_reference_count(Connection& conn, const MediaRow& row) {
  static const std::string sql = std::string("SELECT COUNT(*) ") + kUsesFrom;
  auto s = conn.prepare(sql.c_str());
  s.bind(1, row.project_id).bind(2, row.user_id).bind(3, row.id);
  return TRY(s.step()) ? s.integer(0) : 0;
}

Result<std::int64_t> media_post_count(Connection& conn, const MediaRow& row) {
  static const std::string sql = std::string("SELECT COUNT(DISTINCT c.id) ") + kUsesFrom;
  auto s = conn.prepare(sql.c_str());
  s.bind(1, row.project_id).bind(2, row.user_id).bind(3, row.id);
  return TRY(s.step()) ? s.integer(0) : 0;
}

Result<std::vector<MediaUse>> media_uses(Connection& conn, const MediaRow& row, std::int64_t offset,
                                         std::int64_t limit) {
  // The order runs down to variant and position, so rows with equal times keep a fixed place and
  // offset pages don't shuffle them. The numbered parameters continue those of the shared FROM
  // clause, which takes ?1 to ?3.
  static const std::string sql =
      std::string(
          "SELECT c.internal_title, v.key, r.id, r.number, r.id = c.current_revision_id, c.archived, m.key, "
          "COALESCE(json_extract(m.value, '$.altText'), '') ") +
      kUsesFrom + "ORDER BY c.updated_at DESC, c.id, r.number DESC, v.key, m.key LIMIT ?4 OFFSET ?5";
  auto s = conn.prepare(sql.c_str());
  s.bind(1, row.project_id).bind(2, row.user_id).bind(3, row.id).bind(4, limit).bind(5, offset);
  std::vector<MediaUse> out;
  while (TRY(s.step()))
    out.push_back(MediaUse{s.text(0), s.text(1), s.text(2), s.integer(3), s.integer(4) != 0, s.integer(5) != 0,
                           s.integer(6), s.text(7)});
  return out;
}

// Clearing the settled time stops the countdown left by an earlier publication. It runs on the
// caller's connection, so it belongs to whatever transaction the caller has open there.
Status media_publication_started(Connection& conn, const std::string& media_id) {
  TRY(conn.prepare("UPDATE media SET publication_holds = publication_holds + 1, publication_settled_at = NULL "
                   "WHERE id = ?")
          .bind(1, media_id)
          .run());
  return {};
}

// Holds are counted because publications can overlap: settling one of two leaves 1, and the copy
// stays. The count stops at 0, and the newest settlement restarts the keeping time.
Status media_publication_settled(Connection& conn, const std::string& media_id, std::uint64_t at) {
  TRY(conn.prepare("UPDATE media SET publication_holds = MAX(publication_holds - 1, 0), publication_settled_at = ? "
                   "WHERE id = ?")
          .bind(1, at)
          .bind(2, media_id)
          .run());
  return {};
}

Result<int> media_release_copies(Database& db, MediaStore& store, std::uint64_t now) {
  int released = 0;
  {
    auto w = TRY(db.write());
    // A copy is released when its publication settled long enough ago, or when none took it
    // within the same time of its upload; never while a publication holds it. Library copies stay.
    auto s = w->prepare(
        "SELECT id, copy_name FROM media WHERE copy_name IS NOT NULL AND in_library = 0 AND publication_holds = 0 "
        "AND COALESCE(publication_settled_at, stored_at) <= ?");
    // The times are unsigned, so subtracting from a small `now` would wrap to a huge cutoff and
    // release every unheld copy. The keeping time is 604,800,000 ms: a `now` of 700,000,000 gives
    // 95,200,000, and a `now` of 1,000 gives 0.
    s.bind(1, now >= kPublishingCopyKeepMs ? now - kPublishingCopyKeepMs : 0);
    // The due rows are collected first because the updates below change the very columns this
    // query selects on.
    std::vector<std::pair<std::string, std::string>> due;
    while (TRY(s.step())) due.emplace_back(s.text(0), s.text(1));
    for (const auto& [id, file] : due) {
      // Queued in the same transaction that clears `copy_name`; after that the queue is what still
      // knows the file's name. A name already queued keeps its first entry.
      TRY(w->prepare("INSERT OR IGNORE INTO media_cleanup(file, queued_at) VALUES(?, ?)")
              .bind(1, file)
              .bind(2, now)
              .run());
      // The version goes up because the stored state changes, and MAX keeps `updated_at` from
      // moving backwards if the clock did.
      TRY(w->prepare("UPDATE media SET state = 'local_only', failure = NULL, copy_name = NULL, stored_at = NULL, "
                     "publication_settled_at = NULL, version = version + 1, updated_at = MAX(updated_at, ?) "
                     "WHERE id = ?")
              .bind(1, now)
              .bind(2, id)
              .run());
      ++released;
    }
    TRY(w.commit());
  }
  // Runs after the commit, so no file is deleted while its record still points to it. The result
  // is ignored because files that remain stay queued for a later run.
  store.clean(db);
  return released;
}

Result<std::int64_t> project_asset_count(Connection& conn, const std::string& project_id) {
  auto s = conn.prepare("SELECT COUNT(*) FROM media WHERE project_id = ? AND in_library = 1");
  s.bind(1, project_id);
  return TRY(s.step()) ? s.integer(0) : 0;
}

// The same answer serves a missing media and one of another account, so the reply doesn't reveal
// which it was.
ApiError media_gone() {
  return ApiError{404, "media_not_found", "This media or asset is unavailable or no longer belongs to this account.",
                  Json::object(), 0};
}

ApiError asset_gone() {
  return ApiError{404, "asset_not_found", "This media or asset is unavailable or no longer belongs to this account.",
                  Json::object(), 0};
}

}  // namespace orvanta::backend
