// The chat benchmark's stand-in of orvanta-agent: put beside a copy of orvanta as "orvanta-agent",
// it speaks just enough of the host line protocol for orvanta to start it and attach to it, and
// measures from the agent's end of the pipe.
//
//   orvanta-agent catalog       one empty catalog line (orvanta runs it before every start)
//   orvanta-agent host          the chat: "ready", then a snapshot of `entries` transcript entries
//                               (chat_agent_standin.json beside the program: {"entries": N});
//                               commands, each acknowledged:
//                                 snapshot      a fresh snapshot line, then the ack
//                                 bench_decide  {rounds}: that many `policy.decide` requests for a
//                                               three-segment shell command and as many
//                                               `panel.state` requests, alternated (which goes first
//                                               swaps every round), one at a time, each timed from
//                                               its `req` line written to its `res` line read; the
//                                               ack carries the microsecond figures
//                                 bench_burst   {count}: that many `ev` lines of one streamed text
//                                               delta each, written back to back, then the ack
//                                 shutdown      the ack, then exit
//   orvanta-agent raw <count>   the burst's lines on standard output and exit: the reference
//                               for how fast the bare pipe carries them
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

std::mutex out_mu;

void write_line(const Json& j) {
  std::string s = j.dump();
  s.push_back('\n');
  std::lock_guard lk(out_mu);
  for (std::size_t at = 0; at < s.size();) {
    ssize_t n = ::write(1, s.data() + at, s.size() - at);
    if (n <= 0) std::_Exit(3);  // orvanta went away
    at += static_cast<std::size_t>(n);
  }
}

std::uint64_t seq = 0;
std::mutex seq_mu;

std::uint64_t next_seq() {
  std::lock_guard lk(seq_mu);
  return ++seq;
}

// A transcript of `n` entries shaped like the real agent's: a person's message, then an answer.
Json snapshot(std::size_t n) {
  Json entries = Json::array();
  const std::string words =
      "The launch post reads well; I tightened the second paragraph, kept the product names as they "
      "were and moved the call to action to the end, where the readers of the newsletter expect it.";
  for (std::size_t i = 0; i < n; ++i) {
    std::string id = "e" + std::to_string(i + 1);
    if (i % 2 == 0)
      entries.push_back({{"id", id},
                         {"kind", "orvanta.input"},
                         {"model",
                          {{{"role", "user"},
                            {"content", {{{"type", "text"}, {"text", "Tidy up part " + id}}}},
                            {"timestamp", 1700000000000 + i}}}},
                         {"data", {{"requestId", "u:" + id}, {"source", "chat"}}}});
    else
      entries.push_back({{"id", id},
                         {"kind", "pi.assistant"},
                         {"model",
                          {{{"role", "assistant"},
                            {"content", {{{"type", "text"}, {"text", words}}}},
                            {"provider", "bench"},
                            {"model", "bench-1"},
                            {"stopReason", "stop"},
                            {"usage", {{"input", 120}, {"output", 40}, {"cacheRead", 0}, {"cacheWrite", 0}}},
                            {"timestamp", 1700000000000 + i}}}},
                         {"data", Json::object()}});
  }
  return {{"t", "ev"},
          {"seq", next_seq()},
          {"kind", "snapshot"},
          {"snapshot",
           {{"entries", entries},
            {"run", nullptr},
            {"generation", nullptr},
            {"tools", Json::array()},
            {"compactions", Json::array()},
            {"model", nullptr},
            {"usage", {{"models", Json::object()}}},
            {"queued", 0}}}};
}

Json burst_line(std::uint64_t s) {
  return {{"t", "ev"},
          {"seq", s},
          {"kind", "events"},
          {"events", {{{"type", "message_update"}, {"changes", {{{"type", "text_delta"}, {"delta", "word "}}}}}}}};
}

// Host requests on their way: id → the `res` line once it came.
std::mutex req_mu;
std::condition_variable req_cv;
std::map<std::string, std::optional<Json>> waiting;
std::uint64_t req_counter = 0;

// One request, timed from its line written to its answer read; nothing after 30 s.
std::optional<std::pair<double, Json>> round_trip(Json req) {
  std::string id;
  {
    std::lock_guard lk(req_mu);
    id = "b-" + std::to_string(++req_counter);
    waiting[id];
  }
  req["t"] = "req";
  req["id"] = id;
  auto t0 = Clock::now();
  write_line(req);
  std::unique_lock lk(req_mu);
  bool came = req_cv.wait_for(lk, std::chrono::seconds(30), [&] { return waiting[id].has_value(); });
  auto t1 = Clock::now();
  Json res = came ? *waiting[id] : Json();
  waiting.erase(id);
  if (!came) return std::nullopt;
  return std::make_pair(std::chrono::duration<double, std::micro>(t1 - t0).count(), res);
}

Json figures(std::vector<double> v) {
  if (v.empty()) return nullptr;
  std::sort(v.begin(), v.end());
  auto q = [&](double f) { return v[std::min(v.size() - 1, static_cast<std::size_t>(f * (v.size() - 1) + 0.5))]; };
  return {{"median", q(0.5)}, {"p10", q(0.1)}, {"p90", q(0.9)}, {"count", v.size()}};
}

void bench_decide(const std::string& cmd_id, std::uint64_t rounds) {
  std::vector<double> decide, panel;
  std::map<std::string, std::uint64_t> decisions;
  std::uint64_t lost = 0;
  const Json decide_req = {
      {"op", "policy.decide"},  {"tool", "bash"}, {"args", {{"command", "ls -la && git status | head -5"}}},
      {"conversation", "main"}, {"depth", 0},     {"trigger", {{"source", "chat"}, {"resumed", false}}}};
  const std::uint64_t warm = std::min<std::uint64_t>(rounds / 10 + 1, 100);
  for (std::uint64_t i = 0; i < warm + rounds; ++i) {
    bool keep = i >= warm;
    auto one = [&](bool is_decide) {
      Json req = is_decide ? decide_req : Json{{"op", "panel.state"}};
      if (is_decide) req["callId"] = "bench-" + std::to_string(i);
      auto r = round_trip(std::move(req));
      if (!r) {
        ++lost;
        return;
      }
      if (!keep) return;
      (is_decide ? decide : panel).push_back(r->first);
      if (is_decide) {
        const Json& res = r->second;
        std::string d =
            res.value("ok", false) && res["result"].is_object() ? res["result"].value("decision", "?") : "error";
        ++decisions[d];
      }
    };
    one(i % 2 == 0);
    one(i % 2 != 0);
  }
  write_line(
      {{"t", "ack"},
       {"id", cmd_id},
       {"ok", true},
       {"result", {{"decide", figures(decide)}, {"panel", figures(panel)}, {"decisions", decisions}, {"lost", lost}}}});
}

void bench_burst(const std::string& cmd_id, std::uint64_t count) {
  std::uint64_t first = 0, last = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    std::uint64_t s = next_seq();
    if (i == 0) first = s;
    last = s;
    write_line(burst_line(s));
  }
  write_line({{"t", "ack"}, {"id", cmd_id}, {"ok", true}, {"result", {{"first", first}, {"last", last}}}});
}

std::size_t configured_entries() {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::ifstream in(self.parent_path() / "chat_agent_standin.json");
  auto j = Json::parse(in, nullptr, false);
  if (j.is_object() && j["entries"].is_number_unsigned()) return j["entries"].get<std::size_t>();
  return 2000;
}

int host() {
  std::string line;
  if (!std::getline(std::cin, line)) return 1;  // the init line; its content doesn't matter here
  const std::size_t entries = configured_entries();
  write_line({{"t", "ready"}});
  write_line(snapshot(entries));
  std::vector<std::thread> work;
  while (std::getline(std::cin, line)) {
    Json j = Json::parse(line, nullptr, false);
    if (!j.is_object()) continue;
    std::string t = j.value("t", "");
    std::string id = j.value("id", "");
    if (t == "res") {
      std::lock_guard lk(req_mu);
      if (auto it = waiting.find(id); it != waiting.end()) it->second = std::move(j);
      req_cv.notify_all();
      continue;
    }
    if (t != "cmd") continue;
    std::string op = j.value("op", "");
    auto count = [&](const char* key, std::uint64_t fallback) {
      return j.contains(key) && j[key].is_number_unsigned() ? j[key].get<std::uint64_t>() : fallback;
    };
    if (op == "shutdown") {
      write_line({{"t", "ack"}, {"id", id}, {"ok", true}, {"result", Json::object()}});
      break;
    } else if (op == "snapshot") {
      write_line(snapshot(entries));
      write_line({{"t", "ack"}, {"id", id}, {"ok", true}, {"result", Json::object()}});
    } else if (op == "bench_decide") {
      // On a thread of its own: the answers come in on this loop.
      work.emplace_back(bench_decide, id, count("rounds", 2000));
    } else if (op == "bench_burst") {
      work.emplace_back(bench_burst, id, count("count", 20000));
    } else {
      write_line({{"t", "ack"}, {"id", id}, {"ok", true}, {"result", Json::object()}});
    }
  }
  // Waits that can't be answered any more end at their 30 s; the process doesn't wait for them.
  for (auto& w : work) w.detach();
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "catalog") {
    write_line({{"t", "catalog"}, {"providers", Json::array()}});
    return 0;
  }
  if (mode == "raw" && argc > 2) {
    std::uint64_t n = std::strtoull(argv[2], nullptr, 10);
    for (std::uint64_t i = 1; i <= n; ++i) write_line(burst_line(i));
    return 0;
  }
  if (mode == "host") return host();
  std::cerr << "usage: orvanta-agent catalog | host | raw <count>\n";
  return 2;
}
