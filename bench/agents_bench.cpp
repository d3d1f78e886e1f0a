// The terminal agents' costs through a real `orvanta --browser`, each beside a reference measured
// in the same run (the machine is shared and noisy, so the ratio is the figure that holds):
// - output throughput: a fake agent program writes 200 MB to its terminal, received as
//   `session://pty` events from /ipc/events, against the same program writing the same bytes to
//   a plain pseudo-terminal that this process reads and throws away;
// - a keystroke's round trip: `agent_write` of one character POSTed to /ipc until the terminal's
//   echo of it arrives as a `session://pty` event, against a bare /ipc round trip
//   (`plugin:app|version`) on the same kind of keep-alive connection.
// The measured and the reference runs alternate, their order swapped every round.
// A breakdown beside the throughput: the plain pty read again, with each chunk made into an
// event's text on the reading thread, to tell the encoding's share from the rest.
// A second one hands the plain pty's output on as events with the least work that can (see HandOn).
// Usage: orvanta_agents_bench [throughput rounds] [round-trip rounds] [batch] [throughput|keys]
// ORVANTA_EXE in the environment measures another build of orvanta than the one built beside it.
// ORVANTA_BENCH_EVENTS=socket receives the events over the page's own socket (/ipc/socket, where
// `session://pty` comes as binary frames) instead of the event stream.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "base/error.h"
#include "browser_child.h"
#include "loopback_client.h"
#include "sessions/agents/terminal.h"

namespace {

namespace fs = std::filesystem;
namespace beast = boost::beast;
using bench::Clock;
using orvanta::Json;

constexpr std::uint64_t kFloodBytes = 200000000;
constexpr std::string_view kFloodDone = "flood done\r\n";
const fs::path kFakes = fs::path(ORVANTA_BENCH_FAKES);

// ---- orvanta in browser mode, with the fake agents on its PATH ----

bench::BrowserChild start_browser_mode(const fs::path& dir) {
  fs::create_directories(dir / "home" / ".local" / "bin");
  for (const char* name : {"pi", "codex"})
    fs::create_symlink(kFakes / "agents" / name, dir / "home" / ".local" / "bin" / name);
  fs::create_symlink(kFakes / "agents" / "login-shell", dir / "login-shell");
  return bench::browser_child_start(bench::orvanta_exe(ORVANTA_EXE), dir / "stderr.txt",
                                    {{"XDG_DATA_HOME", (dir / "data").string()},
                                     {"XDG_CONFIG_HOME", (dir / "config").string()},
                                     {"HOME", (dir / "home").string()},
                                     {"SHELL", (dir / "login-shell").string()},
                                     {"FAKE_AGENT_LOG", std::nullopt}});
}

// Processor time (user and system) of a process so far, in seconds.
double cpu_seconds(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
  if (!f) return 0;
  char line[1024] = {};
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  const char* rest = std::strrchr(line, ')');
  if (!rest) return 0;
  // After the name: the state, ten more fields, then utime and stime.
  unsigned long long utime = 0, stime = 0;
  if (std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2) return 0;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// ---- the event stream: what each agent's `session://pty` events carried ----

struct PtyCounter {
  std::atomic<std::uint64_t> end{0};   // the end offset of the last event
  std::atomic<std::uint64_t> gaps{0};  // events whose offset wasn't the end of the one before
  std::atomic<std::uint64_t> events{0};
  std::string tail;  // the last bytes of the output; the reader's own

  // The end of a flood is waited for without waking up to look: a thread of this process waking
  // every millisecond during the measured run only would take processor time from what is
  // measured that the reference runs don't lose.
  void flood_reset() {
    std::lock_guard lock(mu);
    flood_done = false;
  }
  void flood_seen() {
    {
      std::lock_guard lock(mu);
      flood_done = true;
    }
    cv.notify_all();
  }
  bool flood_wait(std::chrono::seconds limit) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return flood_done; });
  }

 private:
  std::mutex mu;
  std::condition_variable cv;
  bool flood_done = false;
};

// Reads the events on a thread of its own and keeps, per agent, where its output got to. It
// decodes no more than the last few bytes of each event, so that it keeps up with the stream.
class EventReader {
 public:
  // Over the page's socket (/ipc/socket, `session://pty` as binary frames) or over the event
  // stream (/ipc/events, the text events that tests and tools read).
  EventReader(int port, const std::string& token, bool socket) : socket(socket) {
    if (socket) {
      // Subscribed before the handshake's answer: connected once the handshake is done.
      beast::error_code ec;
      ws.next_layer().connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
      if (!ec) ws.handshake("127.0.0.1:" + std::to_string(port), "/ipc/socket?token=" + token, ec);
      if (ec) return;
      ws.read_message_max(64u << 20);
      fd = ws.next_layer().native_handle();
      connected = true;
    } else {
      fd = bench::connect_loopback(port);
      if (fd < 0) return;
      std::string sub =
          "GET /ipc/events?token=" + token + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
      send(fd, sub.data(), sub.size(), MSG_NOSIGNAL);
    }
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    thread = std::thread([this] { this->socket ? run_socket() : run(); });
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!connected.load() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~EventReader() {
    stopping = true;
    if (fd >= 0) shutdown(fd, SHUT_RDWR);
    if (thread.joinable()) thread.join();
    if (fd >= 0 && !socket) close(fd);
  }
  bool ready() const { return connected.load(); }
  bool over_socket() const { return socket; }
  bool ended() const { return gone.load(); }

  // The agent's counter, made on first sight (its first events may come before its start answers).
  PtyCounter& counter(const std::string& agent) {
    std::lock_guard lock(mu);
    auto& c = counters[agent];
    if (!c) c = std::make_unique<PtyCounter>();
    return *c;
  }

 private:
  void run() {
    std::string buf;
    buf.reserve(8 << 20);
    std::vector<char> chunk(1 << 20);
    bool head = false;
    while (!stopping) {
      ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
      if (n <= 0) break;
      buf.append(chunk.data(), static_cast<std::size_t>(n));
      std::size_t at = 0;
      if (!head) {
        auto end = buf.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        at = end + 4;
        head = true;
      }
      for (auto end = buf.find("\n\n", at); end != std::string::npos; end = buf.find("\n\n", at)) {
        take(std::string_view(buf).substr(at, end - at));
        at = end + 2;
      }
      buf.erase(0, at);
    }
    gone = true;
  }

  void run_socket() {
    beast::flat_buffer buffer;
    beast::error_code ec;
    while (!stopping) {
      buffer.clear();
      ws.read(buffer, ec);
      if (ec) break;
      if (!ws.got_binary()) continue;
      auto data = buffer.cdata();
      take_frame(std::string_view(static_cast<const char*>(data.data()), data.size()));
    }
    gone = true;
  }

  // 0x02, the head's length (u16 big-endian), the head {"agentId":…,"at":N,…}, the bytes.
  void take_frame(std::string_view frame) {
    if (frame.size() < 3 || frame[0] != '\x02') return;
    std::size_t head_len =
        static_cast<std::size_t>(static_cast<unsigned char>(frame[1])) << 8 | static_cast<unsigned char>(frame[2]);
    if (frame.size() < 3 + head_len) return;
    std::string_view head = frame.substr(3, head_len), data = frame.substr(3 + head_len);
    auto id_at = head.find("\"agentId\":\"");
    auto at_at = head.find("\"at\":");
    if (id_at == std::string_view::npos || at_at == std::string_view::npos) return;
    id_at += 11;
    std::string agent(head.substr(id_at, head.find('"', id_at) - id_at));
    std::uint64_t offset = std::strtoull(head.data() + at_at + 5, nullptr, 10);
    record(agent, offset, data.size(), std::string(data.substr(data.size() - std::min<std::size_t>(data.size(), 18))));
  }

  void take(std::string_view block) {
    if (block.starts_with(": connected")) connected = true;
    constexpr std::string_view pty = "event: session://pty\ndata: ";
    if (!block.starts_with(pty)) return;
    // {"agentId":"…","at":N,"sessionId":"…","data":"…"}, each member found where it stands.
    auto id_at = block.find("\"agentId\":\"");
    auto at_at = block.find("\"at\":");
    auto data_at = block.find("\"data\":\"");
    if (id_at == std::string_view::npos || at_at == std::string_view::npos || data_at == std::string_view::npos) return;
    id_at += 11;
    std::string agent(block.substr(id_at, block.find('"', id_at) - id_at));
    std::uint64_t offset = std::strtoull(block.data() + at_at + 5, nullptr, 10);
    data_at += 8;
    auto data_end = block.find('"', data_at);
    std::string_view data = block.substr(data_at, data_end - data_at);
    std::size_t pad = data.ends_with("==") ? 2 : data.ends_with("=") ? 1 : 0;
    std::uint64_t bytes = data.size() / 4 * 3 - pad;
    record(agent, offset, bytes, decode_tail(data));
  }

  // An event of `bytes` bytes of the agent's output from `offset` on, ending with `last`.
  void record(const std::string& agent, std::uint64_t offset, std::uint64_t bytes, const std::string& last) {
    PtyCounter& c = counter(agent);
    if (offset != c.end.load(std::memory_order_relaxed)) c.gaps.fetch_add(1, std::memory_order_relaxed);
    if (last.size() < bytes)
      c.tail = last;
    else
      c.tail += last;
    if (c.tail.size() > 32) c.tail.erase(0, c.tail.size() - 32);
    c.events.fetch_add(1, std::memory_order_relaxed);
    c.end.store(offset + bytes, std::memory_order_release);
    // Told last, so that the waiting run reads the counts with this event in them.
    if (std::string_view(c.tail).ends_with(kFloodDone)) c.flood_seen();
  }

  // Decodes the last 24 Base64 characters at most: the last 18 bytes of the event.
  static std::string decode_tail(std::string_view data) {
    std::string_view tail = data.substr(data.size() - std::min<std::size_t>(data.size() / 4 * 4, 24));
    std::string out;
    auto value = [](char ch) -> int {
      if (ch >= 'A' && ch <= 'Z') return ch - 'A';
      if (ch >= 'a' && ch <= 'z') return ch - 'a' + 26;
      if (ch >= '0' && ch <= '9') return ch - '0' + 52;
      return ch == '+' ? 62 : ch == '/' ? 63 : 0;
    };
    for (std::size_t i = 0; i < tail.size(); i += 4) {
      std::uint32_t n = 0;
      for (int k = 0; k < 4; ++k) n = n << 6 | static_cast<std::uint32_t>(value(tail[i + k]));
      out.push_back(static_cast<char>(n >> 16));
      if (tail[i + 2] != '=') out.push_back(static_cast<char>(n >> 8 & 0xff));
      if (tail[i + 3] != '=') out.push_back(static_cast<char>(n & 0xff));
    }
    return out;
  }

  bool socket = false;
  boost::asio::io_context io;
  beast::websocket::stream<boost::asio::ip::tcp::socket> ws{io};
  int fd = -1;
  std::atomic<bool> stopping{false}, connected{false}, gone{false};
  std::mutex mu;
  std::map<std::string, std::unique_ptr<PtyCounter>> counters;
  std::thread thread;
};

// ---- /ipc calls on one keep-alive connection ----

class Ipc {
 public:
  Ipc(int port, const std::string& token) : conn(port, token) {}
  std::string request(const std::string& cmd, const Json& args) const {
    return conn.request(Json{{"cmd", cmd}, {"args", args}}.dump());
  }
  bench::Answer send(const std::string& req) const { return conn.send(req); }
  std::optional<Json> call(const std::string& cmd, const Json& args) const {
    auto a = send(request(cmd, args));
    if (a.status != 200) {
      std::printf("  %s answered %d %s%s\n", cmd.c_str(), a.status, a.body.c_str(), a.failure.c_str());
      return std::nullopt;
    }
    return Json::parse(a.body, nullptr, false);
  }

 private:
  bench::IpcConnection conn;
};

// Waits for `done` with a deadline, spinning: the wait is part of what is measured.
template <class F>
bool spin_until(F&& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Waits for `done` with a deadline, looking every millisecond: for waits of seconds, where a
// spinning thread would only take a processor from what is measured.
template <class F>
bool poll_until(F&& done, std::chrono::seconds limit) {
  auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// ---- the reference: the same program on a plain pseudo-terminal ----

struct PlainPty {
  pid_t pid = -1;
  int fd = -1;
};

PlainPty plain_start(const fs::path& program) {
  PlainPty p;
  winsize size{30, 100, 0, 0};
  p.pid = forkpty(&p.fd, nullptr, nullptr, &size);
  if (p.pid == 0) {
    unsetenv("FAKE_AGENT_LOG");
    execl(program.c_str(), program.c_str(), nullptr);
    _exit(127);
  }
  return p;
}

// Reads into a throw-away buffer until `marker` has come, or the deadline; the bytes read. Each
// chunk read goes to `each` first when one is given.
std::optional<std::uint64_t> plain_read_until(const PlainPty& p, std::string_view marker, std::chrono::seconds limit,
                                              const std::function<void(std::string_view)>& each = {}) {
  std::vector<char> buf(16384);
  std::string tail;
  std::uint64_t total = 0;
  auto deadline = Clock::now() + limit;
  while (Clock::now() < deadline) {
    ssize_t n = read(p.fd, buf.data(), buf.size());
    if (n <= 0) return std::nullopt;
    total += static_cast<std::uint64_t>(n);
    if (each) each(std::string_view(buf.data(), static_cast<std::size_t>(n)));
    if (n >= 64)
      tail.assign(buf.data() + n - 64, buf.data() + n);
    else
      tail.append(buf.data(), buf.data() + n);
    if (tail.size() > 128) tail.erase(0, tail.size() - 64);
    if (tail.find(marker) != std::string::npos) return total;
  }
  return std::nullopt;
}

void plain_stop(PlainPty& p) {
  if (p.pid > 0) {
    kill(p.pid, SIGKILL);
    waitpid(p.pid, nullptr, 0);
  }
  if (p.fd >= 0) close(p.fd);
}

struct Figures {
  std::vector<double> measured, reference, breakdown, handed_on;
};

// A chunk made into an event's text by the function orvanta's terminal reporting uses.
std::size_t pty_payload_size(std::string_view chunk) {
  auto text = orvanta::pty_payload_text("s0123456789ab", "a012345", 0, chunk);
  return text ? text->size() : 0;
}

// The least work that delivers a terminal's output as events to another process, which
// orvanta's own path can't do without: the plain pty's reads gathered into blocks of one report
// on the reading thread, a second thread making each block into an event's text and writing it to
// a loopback TCP connection, and a process of its own reading that and throwing it away (a
// switch between two processes costs far more than one between two threads on a virtual
// machine, and orvanta's events cross one). What this costs beside the plain pty is the share of
// the target that no arrangement of orvanta's threads can take back.
class HandOn {
 public:
  HandOn() {
    int port = 0;
    int listener = bench::listen_loopback(1, port);
    if (listener < 0) return;
    fd = bench::connect_loopback(port);
    int other = fd >= 0 ? accept4(listener, nullptr, nullptr, SOCK_CLOEXEC) : -1;
    close(listener);
    if (other < 0) return;
    reader = fork();
    if (reader == 0) {
      // Only what is safe after a fork in a process with threads: reads, then the exit.
      static char sink[1 << 16];
      while (read(other, sink, sizeof sink) > 0) continue;
      _exit(0);
    }
    close(other);
    writer = std::thread([this] { write_all(); });
  }
  ~HandOn() { finish(); }
  // Waits until every block has been written and read on the other side.
  void finish() {
    if (finished) return;
    finished = true;
    {
      std::lock_guard lock(mu);
      ended = true;
    }
    cv.notify_all();
    if (writer.joinable()) writer.join();
    if (fd >= 0) {
      shutdown(fd, SHUT_WR);
      close(fd);
    }
    if (reader > 0) waitpid(reader, nullptr, 0);
  }
  void add(std::string_view chunk) {
    bool begun = false;
    {
      std::lock_guard lock(mu);
      if (blocks.empty() || blocks.back().size() + chunk.size() > orvanta::kReportChunkBytes) {
        // A handled block's buffer is used again, as orvanta's reader does: fresh memory for
        // every block would cost the reading thread a page fault per page.
        std::string block;
        if (!spare.empty()) {
          block.swap(spare.back());
          spare.pop_back();
          block.clear();
        }
        block.reserve(orvanta::kReportChunkBytes);
        blocks.push_back(std::move(block));
        begun = blocks.size() <= 2;
      }
      blocks.back().append(chunk);
    }
    if (begun) cv.notify_all();
  }

 private:
  void write_all() {
    std::uint64_t at = 0;
    for (;;) {
      std::string block;
      {
        std::unique_lock lock(mu);
        cv.wait(lock, [&] { return !blocks.empty() || ended; });
        if (blocks.empty()) return;
        block.swap(blocks.front());
        blocks.pop_front();
      }
      auto text = orvanta::pty_payload_text("s0123456789ab", "a012345", at, block);
      at += block.size();
      {
        std::lock_guard lock(mu);
        spare.push_back(std::move(block));
      }
      if (!text) continue;
      for (std::size_t sent = 0; sent < text->size();) {
        ssize_t n = send(fd, text->data() + sent, text->size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
    }
  }
  int fd = -1;
  pid_t reader = -1;
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> blocks;
  std::vector<std::string> spare;
  bool ended = false;
  bool finished = false;
  std::thread writer;
};

// ---- (a) output throughput ----

bool throughput(const Ipc& ipc, EventReader& events, const std::string& session, const fs::path& program, int rounds,
                pid_t orvanta) {
  auto started = ipc.call("agent_start", Json{{"sessionId", session}, {"req", {{"kind", "pi"}}}});
  if (!started || !(*started)["id"].is_string()) return false;
  std::string agent = (*started)["id"];
  PtyCounter& counter = events.counter(agent);
  if (!poll_until([&] { return counter.end.load() > 0; }, std::chrono::seconds(10))) {
    std::printf("throughput: the agent printed nothing\n");
    return false;
  }
  PlainPty plain = plain_start(program);
  if (!plain_read_until(plain, "ready", std::chrono::seconds(10))) {
    std::printf("throughput: the program on the plain terminal printed nothing\n");
    plain_stop(plain);
    return false;
  }

  const std::string flood = "flood " + std::to_string(kFloodBytes) + "\r";
  const std::string write =
      ipc.request("agent_write", Json{{"sessionId", session}, {"agentId", agent}, {"data", flood}});
  Figures mb_per_s;
  std::uint64_t measured_bytes = 0, reference_bytes = 0, measured_events = 0;
  std::vector<double> orvanta_cpu;  // seconds of orvanta's processor time per measured run
  bool ok = true;
  auto measured = [&] {
    counter.flood_reset();
    std::uint64_t before = counter.end.load(), events_before = counter.events.load();
    double cpu_before = cpu_seconds(orvanta);
    auto t0 = Clock::now();
    auto a = ipc.send(write);
    if (a.status != 200 || !counter.flood_wait(std::chrono::seconds(120))) {
      std::printf("throughput: the agent's flood didn't arrive (%d %s, stream %s)\n", a.status, a.failure.c_str(),
                  events.ended() ? "ended" : "open");
      return false;
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    measured_bytes = counter.end.load() - before;
    measured_events = counter.events.load() - events_before;
    orvanta_cpu.push_back(cpu_seconds(orvanta) - cpu_before);
    mb_per_s.measured.push_back(static_cast<double>(measured_bytes) / 1e6 / secs);
    return true;
  };
  auto reference = [&] {
    auto t0 = Clock::now();
    if (::write(plain.fd, flood.data(), flood.size()) != static_cast<ssize_t>(flood.size())) return false;
    auto got = plain_read_until(plain, kFloodDone, std::chrono::seconds(120));
    if (!got) {
      std::printf("throughput: the plain terminal's flood didn't arrive\n");
      return false;
    }
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    reference_bytes = *got;
    mb_per_s.reference.push_back(static_cast<double>(reference_bytes) / 1e6 / secs);
    return true;
  };
  std::size_t payload_bytes = 0;
  auto breakdown = [&] {
    auto t0 = Clock::now();
    if (::write(plain.fd, flood.data(), flood.size()) != static_cast<ssize_t>(flood.size())) return false;
    auto got = plain_read_until(plain, kFloodDone, std::chrono::seconds(120),
                                [&](std::string_view chunk) { payload_bytes += pty_payload_size(chunk); });
    if (!got) return false;
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    mb_per_s.breakdown.push_back(static_cast<double>(*got) / 1e6 / secs);
    return true;
  };
  auto handed_on = [&] {
    HandOn hand;
    auto t0 = Clock::now();
    if (::write(plain.fd, flood.data(), flood.size()) != static_cast<ssize_t>(flood.size())) return false;
    auto got = plain_read_until(plain, kFloodDone, std::chrono::seconds(120),
                                [&](std::string_view chunk) { hand.add(chunk); });
    if (!got) return false;
    hand.finish();  // delivered, as the measured run's last event is
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    mb_per_s.handed_on.push_back(static_cast<double>(*got) / 1e6 / secs);
    return true;
  };
  for (int r = 0; r < rounds && ok; ++r)
    ok = r % 2 ? (reference() && measured() && breakdown() && handed_on())
               : (measured() && reference() && handed_on() && breakdown());
  plain_stop(plain);
  ipc.call("agent_stop", Json{{"sessionId", session}, {"agentId", agent}});
  if (!ok) return false;

  double m = bench::quantile(mb_per_s.measured, 0.5), ref = bench::quantile(mb_per_s.reference, 0.5);
  std::printf("output throughput: %d runs each of a program writing %llu bytes of output to its terminal\n", rounds,
              static_cast<unsigned long long>(kFloodBytes));
  std::printf("  measured   median %8.1f MB/s  (min %.1f, max %.1f; %llu bytes per run as session://pty events %s)\n",
              m, mb_per_s.measured.front(), mb_per_s.measured.back(), static_cast<unsigned long long>(measured_bytes),
              events.over_socket() ? "over the page's socket" : "over the event stream");
  std::printf("  reference  median %8.1f MB/s  (min %.1f, max %.1f; %llu bytes per run from a plain pty)\n", ref,
              mb_per_s.reference.front(), mb_per_s.reference.back(), static_cast<unsigned long long>(reference_bytes));
  std::printf("  ratio      %5.2f   target >= 0.95: %s\n", m / ref, m / ref >= 0.95 ? "met" : "NOT met");
  std::printf("  %llu events per run, %.0f bytes each on average; orvanta's processor time per run: median %.2f s\n",
              static_cast<unsigned long long>(measured_events),
              measured_events ? static_cast<double>(measured_bytes) / static_cast<double>(measured_events) : 0.0,
              bench::quantile(orvanta_cpu, 0.5));
  double bd = bench::quantile(mb_per_s.breakdown, 0.5);
  std::printf(
      "  breakdown: the plain pty read with each chunk made into an event's text on the reading thread (the\n"
      "             payload writer orvanta uses): median %.1f MB/s, %.2f of the reference\n",
      bd, bd / ref);
  double ho = bench::quantile(mb_per_s.handed_on, 0.5);
  std::printf(
      "  handed on: the plain pty read, its reads gathered into reports that a second thread makes into\n"
      "             events' text and writes to a loopback TCP connection that another process reads\n"
      "             (the least work that delivers the output as events): median %.1f MB/s, %.2f of the\n"
      "             reference; orvanta %.2f of it\n",
      ho, ho / ref, m / ho);
  if (counter.gaps.load())
    std::printf("  %llu events didn't join the one before\n", static_cast<unsigned long long>(counter.gaps.load()));
  if (measured_bytes != reference_bytes) std::printf("  the two runs' byte counts differ\n");
  std::fflush(stdout);
  return counter.gaps.load() == 0;
}

// ---- (b) a keystroke's round trip ----

bool keystrokes(const Ipc& ipc, EventReader& events, const std::string& session, int rounds, int batch) {
  auto started = ipc.call("agent_start", Json{{"sessionId", session}, {"req", {{"kind", "codex"}}}});
  if (!started || !(*started)["id"].is_string()) return false;
  std::string agent = (*started)["id"];
  PtyCounter& counter = events.counter(agent);
  if (!poll_until([&] { return counter.end.load() > 0; }, std::chrono::seconds(10))) {
    std::printf("keystrokes: the agent printed nothing\n");
    return false;
  }
  // Quiet before measuring: the program's first lines are out.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  const std::string key = ipc.request("agent_write", Json{{"sessionId", session}, {"agentId", agent}, {"data", "k"}});
  const std::string enter =
      ipc.request("agent_write", Json{{"sessionId", session}, {"agentId", agent}, {"data", "\r"}});
  const std::string bare = ipc.request("plugin:app|version", Json::object());
  int failures = 0, typed = 0;
  // Submits the line now and then, outside the timing, so the terminal's line never fills up.
  auto submit = [&] {
    std::uint64_t before = counter.end.load();
    ipc.send(enter);
    spin_until([&] { return counter.end.load() >= before + 2 + 5 + static_cast<std::uint64_t>(typed) + 2; },
               std::chrono::seconds(10));
    typed = 0;
  };
  auto measured = [&](std::vector<double>& into) {
    if (typed >= 200) submit();
    std::uint64_t before = counter.end.load();
    auto t0 = Clock::now();
    auto a = ipc.send(key);
    bool echoed = a.status == 200 && spin_until([&] { return counter.end.load() > before; }, std::chrono::seconds(10));
    auto t1 = Clock::now();
    ++typed;
    if (!echoed) {
      ++failures;
      return;
    }
    into.push_back(bench::micros(t1 - t0));
  };
  auto reference = [&](std::vector<double>& into) {
    auto t0 = Clock::now();
    auto a = ipc.send(bare);
    auto t1 = Clock::now();
    if (a.status != 200) {
      ++failures;
      return;
    }
    into.push_back(bench::micros(t1 - t0));
  };
  Figures us;
  std::vector<double> warm;
  for (int i = 0; i < 100; ++i) measured(warm), reference(warm);
  for (int r = 0; r < rounds; ++r)
    for (int i = 0; i < batch; ++i)
      if (r % 2)
        reference(us.reference), measured(us.measured);
      else
        measured(us.measured), reference(us.reference);
  ipc.call("agent_stop", Json{{"sessionId", session}, {"agentId", agent}});
  if (us.measured.empty() || us.reference.empty()) return false;

  double m50 = bench::quantile(us.measured, 0.5), m90 = bench::quantile(us.measured, 0.9);
  double r50 = bench::quantile(us.reference, 0.5), r90 = bench::quantile(us.reference, 0.9);
  bool met = m50 < 2000 && m50 / r50 <= 2;
  std::printf(
      "keystroke round trip: %zu keystrokes, agent_write of one character until its echo's session://pty event\n",
      us.measured.size());
  std::printf("  measured   median %8.1f us   p90 %8.1f us\n", m50, m90);
  std::printf("  reference  median %8.1f us   p90 %8.1f us   (bare /ipc round trip of plugin:app|version)\n", r50, r90);
  std::printf("  ratio      median %5.2f   p90 %5.2f   target median < 2000 us and ratio <= 2: %s\n", m50 / r50,
              m90 / r90, met ? "met" : "NOT met");
  if (failures) std::printf("  %d calls failed or weren't echoed\n", failures);
  std::fflush(stdout);
  return failures == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int flood_rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
  int batch = argc > 3 ? std::max(1, std::atoi(argv[3])) : 100;
  std::string only = argc > 4 ? argv[4] : "";
  std::printf("load before: %s   cpus: %u\n", bench::load_average().c_str(), std::thread::hardware_concurrency());

  std::string tmpl = (fs::temp_directory_path() / "orvanta-agents-bench-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return 1;
  fs::path dir = tmpl;
  bench::BrowserChild c = start_browser_mode(dir);
  bool ok = c.port != 0;
  if (!ok) std::printf("orvanta --browser did not print its page address (see %s)\n", (dir / "stderr.txt").c_str());
  if (ok) {
    const char* via = std::getenv("ORVANTA_BENCH_EVENTS");
    EventReader events(c.port, c.token, via && std::string_view(via) == "socket");
    Ipc ipc(c.port, c.token);
    auto session = ipc.call("session_create", Json{{"userId", "bench-user"},
                                                   {"project", {{"id", "p1"}, {"name", "Bench"}}},
                                                   {"name", "Bench"},
                                                   {"apiUrl", "http://127.0.0.1:8780"}});
    ok = events.ready() && session && (*session)["id"].is_string();
    if (ok) {
      std::string id = (*session)["id"];
      if (only.empty() || only == "throughput")
        ok = throughput(ipc, events, id, dir / "home" / ".local" / "bin" / "pi", flood_rounds, c.pid) && ok;
      if (only.empty() || only == "keys") ok = keystrokes(ipc, events, id, rounds, batch) && ok;
      ipc.call("session_close", Json{{"sessionId", id}});
    } else {
      std::printf("the event stream or the session didn't start\n");
    }
  }
  bench::browser_child_stop(c);
  fs::remove_all(dir);
  std::printf("load after: %s\n", bench::load_average().c_str());
  return ok ? 0 : 1;
}
