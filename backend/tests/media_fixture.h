// One account with one project, files of each media type, and the calls the media and asset
// tests make: registering, uploading raw bytes, and a half-sent upload on a socket of its own.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/sha256.h"
#include "base/uuid.h"
#include "harness.h"

namespace orvanta::backend::test {

// Leading bytes of each kind of file, padded to `size` with a pattern.
inline std::string media_bytes(const std::string& head, std::size_t size = 4096) {
  std::string out = head;
  for (std::size_t i = 0; out.size() < size; ++i) out.push_back(static_cast<char>((i * 131 + 7) & 0xff));
  return out;
}
inline std::string jpeg_file() { return media_bytes(std::string("\xff\xd8\xff\xe0\x00\x10JFIF\x00", 11)); }
inline std::string png_file() { return media_bytes(std::string("\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR", 16)); }
inline std::string webp_file() { return media_bytes(std::string("RIFF\x00\x10\x00\x00WEBPVP8 ", 16)); }
inline std::string mp4_file() {
  return media_bytes(
      std::string("\x00\x00\x00\x18"
                  "ftypisom\x00\x00\x02\x00isomiso2",
                  24));
}
inline std::string webm_file() {
  // EBML header: EBMLVersion 1, DocType "webm".
  return media_bytes(std::string("\x1a\x45\xdf\xa3\x8b\x42\x86\x81\x01\x42\x82\x84webm", 16));
}

// A real file's SHA-256 in lower-case hex.
inline std::string sha_hex(const std::string& bytes) { return sha256_hex(bytes).value(); }

class MediaFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    token = b.sign_up("owner@example.com")["accessToken"];
    auto p = b.call("POST", "/projects", Json{{"name", "Acme"}}, token);
    if (p.status != 201) throw std::runtime_error(p.raw);
    project = p.body["id"];
  }

  static Json registration(const std::string& bytes, const std::string& type, const std::string& name = "") {
    Json r{{"id", new_uuid()},
           {"originalName", "file.bin"},
           {"mimeType", type},
           {"size", bytes.size()},
           {"sha256", sha_hex(bytes)}};
    if (!name.empty()) r["name"] = name;
    return r;
  }
  Answer register_media(const Json& body, const std::string& who = "") const {
    return b.call("POST", "/projects/" + project + "/media", body, who.empty() ? token : who);
  }
  Answer register_asset(const Json& body) const {
    return b.call("POST", "/projects/" + project + "/assets", body, token);
  }
  // A registered media record; fails the test when it isn't made.
  Json media(const std::string& bytes, const std::string& type) const {
    auto a = register_media(registration(bytes, type));
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  Json asset(const std::string& bytes, const std::string& type, const std::string& name = "Logo") const {
    auto a = register_asset(registration(bytes, type, name));
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  Answer put(const std::string& id, const std::string& bytes, std::int64_t version = 1,
             const std::string& kind = "file", const std::string& who = "") const {
    return b.call_raw("PUT", "/media/" + id + "/" + kind + "?version=" + std::to_string(version), bytes,
                      who.empty() ? token : who);
  }
  Answer get(const std::string& path, const std::string& who = "") const {
    return b.call("GET", path, std::nullopt, who.empty() ? token : who);
  }
  // A post whose shared copy uses these media.
  Json post_using(const std::vector<std::string>& media_ids, const std::string& title = "Launch") const {
    Json media = Json::array();
    for (const auto& id : media_ids) media.push_back(Json{{"mediaId", id}, {"altText", "A logo"}});
    Json body{{"internalTitle", title},
              {"variants", {{"shared", {{"body", "Hello"}, {"media", media}}}}},
              {"mutationId", new_uuid()}};
    auto a = b.call("POST", "/projects/" + project + "/content", body, token);
    if (a.status != 201) throw std::runtime_error(a.raw);
    return a.body;
  }
  // The files in the media folder.
  std::vector<std::string> stored_files() const {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(b.data() / "media", ec))
      out.push_back(e.path().filename().string());
    return out;
  }

  Backend b;
  std::string token;
  std::string project;
};

// An upload whose head and first part are sent, the rest held back until `finish` (or never,
// when it is dropped: the connection then closes mid-body).
class HalfUpload {
 public:
  HalfUpload(int port, const std::string& path, const std::string& body, std::size_t sent_first,
             const std::string& token)
      : body(body), sent(sent_first) {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval tv{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) throw std::runtime_error("connect failed");
    std::string head = "PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                       std::to_string(body.size()) + "\r\n";
    if (!token.empty()) head += "Authorization: Bearer " + token + "\r\n";
    send_all(head + "\r\n" + body.substr(0, sent_first));
  }
  ~HalfUpload() {
    if (fd >= 0) ::close(fd);
  }
  // Sends the rest and answers the status line's code.
  long finish() {
    send_all(body.substr(sent));
    return answer();
  }
  // The status of the answer that came without the rest being sent.
  long answer() {
    std::string raw;
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      raw.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    fd = -1;
    return raw.rfind("HTTP/1.1 ", 0) == 0 ? std::stol(raw.substr(9, 3)) : 0;
  }
  void drop() {
    ::close(fd);
    fd = -1;
  }

 private:
  void send_all(const std::string& data) {
    for (std::size_t at = 0; at < data.size();) {
      ssize_t n = ::send(fd, data.data() + at, data.size() - at, MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send failed");
      at += static_cast<std::size_t>(n);
    }
  }
  int fd = -1;
  std::string body;
  std::size_t sent;
};

}  // namespace orvanta::backend::test
