/*
 * Keeps each session's sign-in as a credentials.json file in a folder of its own under agent-auth.
 * Two kinds of session id meet here: one names the folder, while session_id inside Credentials
 * belongs to the backend and tells whether a stored sign-in is still the same one. Setting writes
 * the file and hands back a different sign-in it replaced, forgetting deletes the folder, and the
 * leftovers scan lists sign-ins whose session isn't open. All three hold store locks while they
 * touch the files.
 */
#include "sessions/agents/agent_auth.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <system_error>

#include "base/text.h"

#include "base/json_read.h"
#include "base/origin.h"
#include "platform/files.h"
#include "platform/folders.h"
#include "platform/search_path.h"
#include "sessions/runtime.h"
#include "sessions/store/store.h"

namespace orvanta {

namespace {

// Counted in bytes, and applied to the session id and user id as well as to both tokens. The email
// has no such check.
constexpr std::size_t kMaxTokenBytes = 4096;
constexpr const char* kFileName = "credentials.json";

std::error_code last_error() { return {errno, std::generic_category()}; }

AppError io_error(const std::error_code& ec) { return app_error_new("io", ec.message()); }

// A folder that only its owner may enter: the sign-in tokens inside are the account's.
std::error_code make_private_dir(const std::filesystem::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0) {
    if (errno != EEXIST) return last_error();
    struct stat st {};
    // EEXIST also covers a plain file of that name, hence the type check. For a folder with mode
    // 0755, the mask 0077 leaves 0055, so it is set to 0700.
    if (::stat(dir.c_str(), &st) != 0) return last_error();
    if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
    // A folder left by an earlier version may be open to others; close it.
    if ((st.st_mode & 0077) != 0 && ::chmod(dir.c_str(), 0700) != 0) return last_error();
  }
  return {};
}

bool loopback_host(std::string_view host) {
  if (host == "localhost" || host == "[::1]") return true;
  // A dotted IPv4 address in 127.0.0.0/8, four decimal parts of at most 255.
  int parts = 0;
  std::string_view rest = host;
  std::string_view first;
  for (;;) {
    auto dot = rest.find('.');
    auto part = rest.substr(0, dot);
    if (part.empty() || part.size() > 3) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    if (parts == 0) first = part;
    ++parts;
    if (dot == std::string_view::npos) break;
    rest = rest.substr(dot + 1);
  }
  return parts == 4 && first == "127";
}

}  // namespace

// The id must be a plain folder name, since an absolute path on the right of this operator
// replaces everything before it.
std::filesystem::path agent_auth_dir(const std::filesystem::path& data_dir, std::string_view session_id) {
  return data_dir / "agent-auth" / std::filesystem::path(session_id);
}

OrderedJson credentials_ordered_json(const Credentials& c) {
  OrderedJson user = OrderedJson::object();
  user["id"] = c.user.id;
  user["email"] = c.user.email;
  OrderedJson j = OrderedJson::object();
  j["apiUrl"] = c.api_url;
  j["accessToken"] = c.access_token;
  j["refreshToken"] = c.refresh_token;
  j["accessExpiresAt"] = c.access_expires_at;
  j["user"] = std::move(user);
  j["sessionId"] = c.session_id;
  return j;
}

std::string agent_auth_file_text(const Credentials& c) {
  Json profiles = Json::object();
  profiles["default"] = credentials_json(c);
  Json file = Json::object();
  file["profiles"] = std::move(profiles);
  file["store"] = "file";
  return json_pretty(file);
}

Result<Credentials> agent_auth_read(const std::filesystem::path& folder) {
  auto text = platform::read_file(folder / kFileName);
  if (!text) return std::unexpected(io_error(text.error()));
  if (!utf8_valid(*text)) return fail("io", "The sign-in file isn't UTF-8 text.");
  auto doc = json_read_strict(*text);
  if (!doc) return fail("io", "The sign-in file isn't valid JSON: " + doc.error().message + ".");
  // Stays null when the file has no profiles object or no default entry in it, which leaves
  // credentials_read to judge both cases.
  Json profile = nullptr;
  if (doc->is_object()) {
    auto profiles = doc->find("profiles");
    if (profiles != doc->end() && profiles->is_object()) {
      auto def = profiles->find("default");
      if (def != profiles->end()) profile = *def;
    }
  }
  auto creds = credentials_read(profile);
  if (!creds) return fail("io", "The sign-in file has no usable profile: " + creds.error().message + ".");
  return std::move(*creds);
}

bool api_url_transport_safe(std::string_view url) {
  if (url.starts_with("https://")) return true;
  if (!url.starts_with("http://")) return false;
  // Plain http would carry the tokens readable by anyone on the way; only this computer's own
  // addresses never leave it.
  auto origin = api_origin_parse(url);
  if (!origin || !origin->starts_with("http://")) return false;
  std::string_view authority = std::string_view(*origin).substr(7);
  std::string_view host = authority;
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return false;
    host = authority.substr(0, close + 1);
  } else if (auto colon = authority.find(':'); colon != std::string_view::npos) {
    host = authority.substr(0, colon);
  }
  return loopback_host(host);
}

Result<OrderedJson> agent_auth_set(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                                   const Credentials& credentials) {
  const auto& url = credentials.api_url;
  bool https = url.starts_with("https://") && url.size() > 8;
  bool http = url.starts_with("http://") && url.size() > 7;
  if (!https && !http) return fail("usage", "The API URL must be http(s).");
  if (!api_url_transport_safe(url))
    return fail("usage", "The API URL must use https unless it points at this computer.");
  auto sized = [](const std::string& s) { return !s.empty() && s.size() <= kMaxTokenBytes; };
  if (!sized(credentials.access_token) || !sized(credentials.refresh_token) || !sized(credentials.session_id) ||
      !sized(credentials.user.id))
    return fail("usage", "The credentials are incomplete.");

  auto lifecycle = TRY(rt->store_lock_settled(session_id));
  auto session = TRY(session_lookup_open(rt, session_id));

  const auto dir = agent_auth_dir(rt->data_dir(), session_id);
  // Read before the write below replaces the file. New tokens for the same backend session give
  // null, and so does a stored file that can't be read; only a different backend session is handed
  // back.
  std::optional<Credentials> previous;
  if (auto stored = agent_auth_read(dir); stored && stored->session_id != credentials.session_id)
    previous = std::move(*stored);

  std::error_code ec;
  // Made first because mkdir creates one level only; the two private folders below it then follow
  // from the outside in.
  std::filesystem::create_directories(rt->data_dir(), ec);
  if (ec) return std::unexpected(io_error(ec));
  if (auto e = make_private_dir(dir.parent_path())) return std::unexpected(io_error(e));
  if (auto e = make_private_dir(dir)) return std::unexpected(io_error(e));
  // Whole or not at all, and readable by the owner only.
  if (auto e = platform::write_atomic(dir / kFileName, agent_auth_file_text(credentials), 0600))
    return std::unexpected(io_error(e));

  // Set only after the file is in place, so a failed write doesn't mark the session as signed in.
  session->agent_auth.exchange(true);
  return previous ? credentials_ordered_json(*previous) : OrderedJson(nullptr);
}

Result<bool> agent_auth_forget(const std::shared_ptr<SessionRuntime>& rt, const std::string& session_id,
                               const std::string& backend_session_id) {
  // Checked before the path is built, because the id names the folder that remove_all deletes.
  if (!session_id_valid(session_id)) return fail("usage", "Not a session id.");
  auto lifecycle = TRY(rt->store_lock_settled(session_id));
  const auto dir = agent_auth_dir(rt->data_dir(), session_id);
  auto stored = agent_auth_read(dir);
  // A newer sign-in may have taken the place of the one the caller means; it is kept and the
  // answer is false. With no readable file there is nothing to compare, and the folder is removed.
  if (stored && stored->session_id != backend_session_id) return false;
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return std::unexpected(io_error(ec));
  return true;
}

Result<Json> agent_auth_leftovers(const std::shared_ptr<SessionRuntime>& rt) {
  // A session being closed counts as open until its close has ended.
  auto lifecycle = TRY(rt->store_lock_all_settled());
  std::set<std::string, std::less<>> open_ids;
  for (const auto& s : rt->open_list()) open_ids.insert(s->id);

  Json out = Json::array();
  // A folder that can't be listed has no leftovers; an entry that can't be read is skipped and
  // the scan goes on with the rest.
  auto entries = platform::folder_entries(rt->data_dir() / "agent-auth");
  if (!entries) return out;
  for (const auto& path : *entries) {
    const auto name = path.filename().string();
    // Entries skipped here stay on disk untouched, whether their name isn't a session id or their
    // session is still open.
    if (!utf8_valid(name) || !session_id_valid(name) || open_ids.contains(name)) continue;
    auto creds = agent_auth_read(path);
    if (!creds) {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
      continue;
    }
    Json entry = Json::object();
    entry["credentials"] = credentials_json(*creds);
    // The folder's name, not the backend's session_id that Credentials holds.
    entry["sessionId"] = name;
    out.push_back(std::move(entry));
  }
  return out;
}

}  // namespace orvanta
