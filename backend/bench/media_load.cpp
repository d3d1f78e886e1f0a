// Load driver for orvanta-backend's uploads: a 64 MiB publishing copy sent by `curl` to
//   PUT /media/{id}/publication-file?version=1   (received into the media folder, its signature,
// size and SHA-256 checked against the registration, kept), against the same `curl` sending the
// same file to a bare loopback server of this program that reads and discards it. Rounds
// alternate between the two so both meet the same load of a shared machine; the medians and
// their ratio are printed.
//
//   media_bench [--rounds 5] [--mib 64]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>
#include <fstream>

#include "base/sha256.h"
#include "load_driver.h"

namespace {

using namespace orvanta::bench_load;

// Accepts connections one at a time, reads each request's head and Content-Length bytes of
// body, throws the body away and answers 200.
class DiscardServer {
 public:
  DiscardServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("discard server: bind failed");
    port = ntohs(a.sin_port);
    worker = std::thread([this] { serve(); });
  }
  ~DiscardServer() {
    stopping = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    worker.join();
  }
  int port = 0;

 private:
  void serve() {
    std::vector<char> buf(1 << 20);
    while (!stopping) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string head;
      std::size_t body_left = 0;
      for (;;) {
        ssize_t n = ::recv(c, buf.data(), buf.size(), 0);
        if (n <= 0) break;
        head.append(buf.data(), static_cast<std::size_t>(n));
        auto end = head.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        std::string lower = head.substr(0, end);
        for (auto& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        auto at = lower.find("content-length:");
        std::size_t length = at == std::string::npos ? 0 : std::stoul(lower.substr(at + 15));
        std::size_t have = head.size() - end - 4;
        body_left = length > have ? length - have : 0;
        break;
      }
      while (body_left > 0) {
        ssize_t n = ::recv(c, buf.data(), std::min(buf.size(), body_left), 0);
        if (n <= 0) break;
        body_left -= static_cast<std::size_t>(n);
      }
      const char answer[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(c, answer, sizeof answer - 1, MSG_NOSIGNAL);
      ::close(c);
    }
  }
  int fd = -1;
  std::atomic<bool> stopping{false};
  std::thread worker;
};

// One upload by the curl program; its time in seconds, or a failure.
double curl_put(const std::string& url, const std::filesystem::path& file, const std::string& token) {
  std::string cmd = "curl -s -o /dev/null -w '%{http_code}' -X PUT -H 'Expect:' -H 'Content-Type: image/png' ";
  if (!token.empty()) cmd += "-H 'Authorization: Bearer " + token + "' ";
  cmd += "--data-binary @'" + file.string() + "' '" + url + "'";
  auto t0 = Clock::now();
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) throw std::runtime_error("curl could not start");
  char code[8] = "";
  std::size_t n = std::fread(code, 1, sizeof code - 1, p);
  code[n] = '\0';
  ::pclose(p);
  double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (std::strcmp(code, "200") != 0) throw std::runtime_error(std::string("upload answered ") + code + ": " + url);
  return s;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  std::size_t mib = 64;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::min(10, std::atoi(argv[i + 1])));
    if (std::strcmp(argv[i], "--mib") == 0)
      mib = static_cast<std::size_t>(std::max(1, std::min(64, std::atoi(argv[i + 1]))));
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  Service svc;
  Client c(svc.base);
  const std::string creds = R"({"email":"media@example.com","password":"bench password 1"})";
  if (c.send("POST", "/auth/native/register", creds) != 201) throw std::runtime_error("register: " + c.body);
  if (c.send("POST", "/auth/native/password", creds) != 200) throw std::runtime_error("sign-in: " + c.body);
  std::string token = c.json()["accessToken"];
  if (c.send("POST", "/projects", R"({"name":"Bench"})", token) != 201) throw std::runtime_error("project: " + c.body);
  std::string project = c.json()["id"];

  // A PNG's signature, then bytes that don't compress or repeat.
  std::string bytes = "\x89PNG\r\n\x1a\n";
  bytes.resize(mib << 20);
  std::uint64_t x = 0x9e3779b97f4a7c15ull;
  for (std::size_t i = 8; i < bytes.size(); ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    bytes[i] = static_cast<char>(x);
  }
  auto file = svc.dir / "upload.png";
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::string sha = orvanta::sha256_hex(bytes).value();

  // One media per round, all used by one saved post, so each round is a first upload.
  std::vector<std::string> ids;
  Json media = Json::array();
  for (int r = 0; r < rounds; ++r) {
    char id[37];
    std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", r + 1);
    Json reg{
        {"id", id}, {"originalName", "upload.png"}, {"mimeType", "image/png"}, {"size", bytes.size()}, {"sha256", sha}};
    if (c.send("POST", "/projects/" + project + "/media", reg.dump(), token) != 201)
      throw std::runtime_error("media: " + c.body);
    ids.push_back(id);
    media.push_back({{"mediaId", id}, {"altText", ""}});
  }
  Json post{{"internalTitle", "Bench"},
            {"variants", {{"shared", {{"body", "Bench"}, {"media", media}}}}},
            {"mutationId", "00000000-0000-4000-8000-000000000000"}};
  if (c.send("POST", "/projects/" + project + "/content", post.dump(), token) != 201)
    throw std::runtime_error("content: " + c.body);

  DiscardServer discard;
  std::string discard_url = "http://127.0.0.1:" + std::to_string(discard.port) + "/discard";
  curl_put(discard_url, file, "");  // both files and programs warm
  std::vector<double> backend_s, discard_s;
  for (int r = 0; r < rounds; ++r) {
    discard_s.push_back(curl_put(discard_url, file, ""));
    backend_s.push_back(
        curl_put(svc.base + "/media/" + ids[static_cast<std::size_t>(r)] + "/publication-file?version=1", file, token));
  }
  for (const auto& id : ids) {
    if (c.send("GET", "/media/" + id, "", token) != 200 || c.json()["state"] != "accessible")
      throw std::runtime_error("not kept: " + c.body);
  }
  double b = median(backend_s), d = median(discard_s);
  double size_mb = static_cast<double>(bytes.size()) / 1e6;
  std::printf("%-52s %8.1f ms  %7.0f MB/s  (median of %d)\n", "orvanta-backend: publishing copy received and checked",
              b * 1000, size_mb / b, rounds);
  std::printf("%-52s %8.1f ms  %7.0f MB/s  (median of %d)\n", "bare loopback server: same upload discarded", d * 1000,
              size_mb / d, rounds);
  std::printf("ratio (orvanta-backend / discard): %.2fx  (target at most 2x), %zu MiB each\n", b / d, mib);
  curl_global_cleanup();
  return 0;
}
