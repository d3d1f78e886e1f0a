/*
 * Runs the backend executable as a child process in a temporary folder of its own and drives it
 * over HTTP. Construction spawns the child, reads the chosen port from its standard output and
 * stores it for the request methods to build URLs from. Requests pass through one sender that
 * turns every HTTP answer, error statuses included, into an Answer, and throws when no answer
 * came. The SQL and outbox helpers go around HTTP to the files in the data folder. After a stop, a
 * new start reuses that folder but may get another port.
 */
#include "harness.h"

#include <fcntl.h>
#include <openssl/rand.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/base64.h"
#include "base/sha256.h"
#include "net/http_client.h"

extern char** environ;

namespace orvanta::backend::test {

// Returns the first header whose name matches without regard to ASCII case. The length check comes
// first, so name[i] stays in range.
std::optional<std::string> Answer::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size(); ++i)
      same =
          same && std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(name[i]));
    if (same) return v;
  }
  return std::nullopt;
}

Backend::Backend(std::vector<std::string> args) : extra(std::move(args)) {
  std::string tmpl = (std::filesystem::temp_directory_path() / "orvanta-backend-test-XXXXXX").string();
  // mkdtemp overwrites the XXXXXX in place, which is why the path is held in a writable string.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root = tmpl;
  data_dir = root / "data";
  start();
}

// The child has to be gone before its folder is removed, or it could still be writing there. The
// error_code overload keeps a failed removal from throwing out of the destructor.
Backend::~Backend() {
  stop();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

void Backend::start() {
  int fds[2];
  // Both ends close on exec. The copy that dup2 makes on descriptor 1 doesn't inherit the flag, so
  // the child keeps just that one as its standard output.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::string log_path = (root / "stderr.log").string();
  // O_APPEND lets the log grow across restarts, so log() also returns what earlier runs wrote.
  posix_spawn_file_actions_addopen(&actions, 2, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  std::string exe = ORVANTA_BACKEND_EXE;
  std::string data = data_dir.string();
  // Port 0 asks for a free port. The pointers refer to exe, data and the strings in extra, which
  // have to stay unchanged until posix_spawn returns.
  std::vector<char*> argv = {exe.data(), const_cast<char*>("--port"), const_cast<char*>("0"),
                             const_cast<char*>("--data"), data.data()};
  for (auto& a : extra) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn returns the error number itself. The parent's write end is closed right after, so
  // that a child which exits early gives end of file below instead of a 20-second wait.
  int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    throw std::runtime_error("could not start orvanta-backend");
  }
  // The first line names the port.
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The line may arrive in pieces, so they are collected until a newline. Polling in 200 ms steps
  // lets the deadline be checked while the child is silent.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, 200) <= 0) continue;
    char buf[256];
    ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fds[0]);
  auto colon = line.rfind(':');
  if (line.find("listening on http://127.0.0.1:") == std::string::npos || colon == std::string::npos)
    throw std::runtime_error("orvanta-backend did not start: " + line + log());
  port = std::stoi(line.substr(colon + 1));
}

void Backend::stop() {
  // Makes a second stop do nothing. It also keeps -1 away from kill, where it means every process
  // the caller may signal.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  pid = -1;
}

std::filesystem::path Backend::write_file(const std::string& name, const std::string& text) const {
  auto path = root / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  // The stream is flushed and closed as the function returns, so the caller can hand the path on
  // at once.
  return path;
}

std::string Backend::log() const {
  std::ifstream in(root / "stderr.log");
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

Answer Backend::call_raw(const std::string& method, const std::string& path, const std::string& body,
                         const std::string& token, const Headers& headers) const {
  net::HttpClient client;
  net::ClientRequest req;
  req.method = method;
  req.url = base() + path;
  req.body = body;
  if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
  if (!token.empty()) req.headers.emplace_back("Authorization", "Bearer " + token);
  // The caller's headers are added after the ones set here and replace none of them.
  for (const auto& h : headers) req.headers.push_back(h);
  auto res = client.send(req);
  if (!res) throw std::runtime_error("request failed: " + res.error().message);
  Answer a;
  a.status = res->status;
  a.raw = res->body;
  a.headers = res->headers;
  // With exceptions off, text that isn't JSON gives a discarded value. It becomes null below, and
  // raw still holds the text.
  a.body = Json::parse(res->body, nullptr, false);
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}

Answer Backend::call(const std::string& method, const std::string& path, const std::optional<Json>& body,
                     const std::string& token, const Headers& headers) const {
  // No body sends nothing and no Content-Type, while a Json null is sent as the text null.
  return call_raw(method, path, body ? body->dump() : std::string(), token, headers);
}

Json Backend::sign_up(const std::string& email, const std::string& password) {
  auto reg = call("POST", "/auth/native/register", Json{{"email", email}, {"password", password}});
  if (reg.status != 201) throw std::runtime_error("register failed: " + reg.raw);
  return sign_in(email, password);
}

Json Backend::sign_in(const std::string& email, const std::string& password) {
  auto a = call("POST", "/auth/native/password", Json{{"email", email}, {"password", password}});
  if (a.status != 200) throw std::runtime_error("sign-in failed: " + a.raw);
  return a.body;
}

void Backend::sql(const std::string& statement) const {
  sqlite3* db = nullptr;
  std::string file = (data_dir / "backend.sqlite3").string();
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  // The service may hold a lock on the same database file, so wait up to 10 seconds for it.
  sqlite3_busy_timeout(db, 10000);
  char* err = nullptr;
  int rc = sqlite3_exec(db, statement.c_str(), nullptr, nullptr, &err);
  // Copied before sqlite3_free releases it; a null message becomes an empty string.
  std::string msg = err ? err : "";
  sqlite3_free(err);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("sql failed: " + msg);
}

std::vector<std::string> Backend::outbox() const {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  // A mail being filed shows as the atomic write's temporary file first: not a mail yet.
  for (const auto& e : std::filesystem::directory_iterator(data_dir / "outbox", ec))
    if (e.path().filename().string().find(".tmp-") == std::string::npos) files.push_back(e.path());
  // Directory order is unspecified. Oldest first therefore rests on file names that sort by time.
  std::sort(files.begin(), files.end());
  std::vector<std::string> out;
  for (const auto& f : files) {
    std::ifstream in(f);
    std::stringstream ss;
    ss << in.rdbuf();
    out.push_back(ss.str());
  }
  return out;
}

std::vector<std::string> Backend::outbox_wait(std::size_t n) const {
  std::vector<std::string> mails;
  // The outcome of the wait is not passed on: after a timeout the last listing is returned, so
  // callers check its size.
  eventually([&] {
    mails = outbox();
    return mails.size() >= n;
  });
  return mails;
}

Answer call_from(const std::string& source, int port, const std::string& method, const std::string& path,
                 const std::string& body, const Headers& headers) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in from{};
  // The source port stays 0 from the initialisation, so the kernel picks one.
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
  timeval tv{60, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    throw std::runtime_error("connect from " + source + " failed");
  }
  std::string req =
      method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
      "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n";
  for (const auto& [k, v] : headers) req += k + ": " + v + "\r\n";
  req += "\r\n" + body;
  // send may take only part of the request. MSG_NOSIGNAL turns a closed connection into an error
  // return instead of a SIGPIPE that would end the test program.
  for (std::size_t sent = 0; sent < req.size();) {
    ssize_t n = ::send(fd, req.data() + sent, req.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  std::string raw;
  char buf[4096];
  for (;;) {
    // "Connection: close" makes the end of the stream the end of the answer; the 60-second receive
    // timeout ends the loop as well.
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  Answer a;
  auto head_end = raw.find("\r\n\r\n");
  if (raw.rfind("HTTP/1.", 0) != 0 || head_end == std::string::npos) return a;  // status 0: no answer
  // In "HTTP/1.1 200 OK" the three status digits start at index 9.
  a.status = std::stol(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  // The last header's line end is head_end itself, so pos then becomes head_end + 2 and the loop
  // stops.
  while (pos < head_end) {
    auto eol = raw.find("\r\n", pos);
    auto line = raw.substr(pos, eol - pos);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      auto value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      a.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = eol + 2;
  }
  a.raw = raw.substr(head_end + 4);
  a.body = Json::parse(a.raw, nullptr, false);
  if (a.body.is_discarded()) a.body = nullptr;
  return a;
}

std::string s256(const std::string& verifier) { return base64url_encode(sha256(verifier).value()); }

std::string random_verifier() {
  static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~";
  unsigned char bytes[64];
  RAND_bytes(bytes, sizeof bytes);
  std::string out;
  // The remainder is 0 to 65, so the array's closing null character is never picked.
  for (unsigned char b : bytes) out.push_back(alphabet[b % 66]);
  return out;
}

}  // namespace orvanta::backend::test
