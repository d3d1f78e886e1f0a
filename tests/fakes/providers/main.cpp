// orvanta_fake_provider: the fake AI provider (fake_provider.h) as a program, for whole-process
// tests, end-to-end tests and benchmarks.
//
//   orvanta_fake_provider [--port N] [--second-port N] [--key K] [--models a,b,c]
//                         [--silent-port N]... [--chat-script FILE]
//
//   --port N          the main origin's port (default: one the system picks)
//   --second-port N   the second origin's port, where "cross" redirects go (default: picked)
//   --key K           the key every API asks for (default: none needed)
//   --models a,b,c    the models each list answers (default: gpt-4o,gpt-image-1,o4-mini,dall-e-3)
//   --silent-port N   also take connections on N and never answer (repeatable; e.g. 1234)
//   --chat-script F   the scripted chat answers: a JSON file {"<name>": script, …}, reached under
//                     "{origin}/chat/<name>/v1" and so on (the script format is in fake_provider.h)
//
// Once listening it prints one line to standard output and flushes it:
//   fake-provider: http://127.0.0.1:<port> second http://127.0.0.1:<port> silent <port> ...
// It runs until SIGTERM or SIGINT, or until its parent process ends. Example, in a test:
//   start the program with --port 0, read the first line, take the origin from it and use
//   "{origin}/v1" as a custom endpoint's base URL; behaviour segments such as
//   "{origin}/status/503/v1" or "{origin}/silent/v1" are listed in fake_provider.h.
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/json_read.h"
#include "base/origin.h"
#include "fake_provider.h"

using orvanta::testing::FakeProvider;
using orvanta::testing::FakeProviderOptions;
using orvanta::testing::SilentPort;

namespace {

int usage(const std::string& why) {
  std::cerr << "orvanta_fake_provider: " << why
            << "\nusage: orvanta_fake_provider [--port N] [--second-port N] [--key K] [--models a,b] "
               "[--silent-port N]... [--chat-script FILE]\n";
  return 2;
}

// A port argument; 0 asks for any free port.
bool port_arg(const std::string& s, std::uint16_t& out) {
  auto port = orvanta::port_parse(s, true);
  if (port) out = static_cast<std::uint16_t>(*port);
  return port.has_value();
}

}  // namespace

int main(int argc, char** argv) {
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // before any thread starts, so sigwait gets them

  FakeProviderOptions opts;
  std::vector<std::uint16_t> silent_ports;
  std::optional<orvanta::Json> chat_scripts;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return usage("missing value after " + a);
    std::string v = argv[++i];
    if (a == "--port") {
      if (!port_arg(v, opts.port)) return usage("bad port " + v);
    } else if (a == "--second-port") {
      if (!port_arg(v, opts.second_port)) return usage("bad port " + v);
    } else if (a == "--key") {
      opts.key = v;
    } else if (a == "--models") {
      opts.models.clear();
      for (std::size_t pos = 0; pos <= v.size();) {
        auto comma = v.find(',', pos);
        if (comma == std::string::npos) comma = v.size();
        if (comma > pos) opts.models.push_back(v.substr(pos, comma - pos));
        pos = comma + 1;
      }
    } else if (a == "--silent-port") {
      std::uint16_t p;
      if (!port_arg(v, p)) return usage("bad port " + v);
      silent_ports.push_back(p);
    } else if (a == "--chat-script") {
      std::ifstream in(v, std::ios::binary);
      if (!in) return usage("can't read " + v);
      std::stringstream text;
      text << in.rdbuf();
      auto json = orvanta::json_read_strict(text.str());
      if (!json) return usage(v + ": " + json.error().message);
      chat_scripts = std::move(*json);
    } else {
      return usage("unknown option " + a);
    }
  }

  std::vector<std::unique_ptr<SilentPort>> silent;
  std::string silent_text;
  for (auto p : silent_ports) {
    auto s = SilentPort::bind(p);
    if (!s) return std::cerr << "orvanta_fake_provider: " << s.error().message << "\n", 1;
    silent_text += " silent " + std::to_string((*s)->port());
    silent.push_back(std::move(*s));
  }
  auto fake = FakeProvider::start(opts);
  if (!fake) return std::cerr << "orvanta_fake_provider: " << fake.error().message << "\n", 1;
  if (chat_scripts) {
    if (auto loaded = (*fake)->chat_scripts(*chat_scripts); !loaded) return usage(loaded.error().message);
  }
  std::printf("fake-provider: %s second %s%s\n", (*fake)->origin().c_str(), (*fake)->second_origin().c_str(),
              silent_text.c_str());
  std::fflush(stdout);
  int sig = 0;
  sigwait(&set, &sig);
  (*fake)->stop();
  return 0;
}
