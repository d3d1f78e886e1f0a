// Holds a Studio open until it is killed: opens a session under <data folder>, starts its Studio
// with the fake HyperFrames of <fakes folder>, prints the Studio's process id once it runs, then
// waits. The sessions tests kill it with SIGKILL and look for the Studio to go with it.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/events.h"
#include "sessions/open.h"
#include "sessions/runtime.h"
#include "sessions/studio/studio.h"

namespace {

struct NoSink : orvanta::EventSink {
  void emit(std::string_view, orvanta::Json) override {}
};

}  // namespace

int main(int argc, char** argv) {
  using namespace orvanta;
  namespace fs = std::filesystem;
  if (argc != 3) return 64;
  const fs::path data = argv[1];
  fs::create_directories(data / "skills");
  auto rt = SessionRuntime::create(data / "data", std::make_shared<NoSink>(), nullptr);
  rt->set_builtin_skills(data / "skills");
  ProjectInfo project{.id = "p1", .name = "Acme"};
  auto snap = session_create(rt, "u1", project, "Held", "http://127.0.0.1:8780");
  if (!snap) return 1;
  std::string id = (*snap)["id"];
  fs::path dir = (*snap)["dir"].get<std::string>();
  fs::create_directories(dir / "work" / "video");
  std::ofstream(dir / "work" / "video" / "index.html") << "<p>";
  StudioOptions options;
  options.search_path = argv[2];
  if (!session_studio_open(rt, id, options)) return 2;
  // Polled: this program only stands in for orvanta, and its one reader waits on the line.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    if (std::chrono::steady_clock::now() > give_up) return 6;
    auto status = session_studio_status(rt, id, options);
    if (!status) return 3;
    if ((*status)["state"] == "running") break;
    if ((*status)["state"] != "starting") return 4;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::ifstream record(dir / ".orvanta" / "studio.json");
  std::string text((std::istreambuf_iterator<char>(record)), std::istreambuf_iterator<char>());
  auto pid = Json::parse(text, nullptr, false);
  if (!pid.is_object()) return 5;
  std::printf("%d\n", pid["pid"].get<int>());
  std::fflush(stdout);
  for (;;) pause();
}
