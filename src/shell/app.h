// The running application as every part of it sees it: the managed-state registry, the event
// hub, the compiled-in configuration and the data folder. One per process in desktop mode.
#pragma once

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/state.h"
#include "base/error.h"
#include "shell/config.h"
#include "shell/event_hub.h"

namespace orvanta::shell {

using orvanta::ManagedState;

enum class RunEvent { Ready, ExitRequested, Exit };

class AppHandle : public RunningApp {
 public:
  AppHandle(std::shared_ptr<const AppConfig> config, std::filesystem::path data_dir,
            std::filesystem::path resource_dir);

  ManagedState& state() override { return managed; }
  EventHub& events() { return hub; }
  const AppConfig& config() const { return *cfg; }
  // The application data folder: the user's data folder joined with the identifier.
  const std::filesystem::path& data_dir() const { return data; }
  // The folder of the running executable; empty when it can't be found.
  const std::filesystem::path& resource_dir() const { return resources; }

  // The origin of the backend service for this run (compiled in, or --api-origin).
  std::string api_origin() const;
  void set_api_origin(std::string origin);

  // Asks the event loop to end (exit code) or to start the program again after it ends.
  void request_exit(int code);
  void request_restart();

  // Set by whoever shows the window "main": restores, shows and focuses it.
  void set_window_raiser(std::function<void()> raise);
  void raise_main_window();

  // The event loop waits on this; -1 while running.
  int wait_for_exit_request();
  bool restart_requested() const { return restart.load(); }

 private:
  std::shared_ptr<const AppConfig> cfg;
  std::filesystem::path data;
  std::filesystem::path resources;
  ManagedState managed;
  EventHub hub;
  mutable std::mutex mu;
  std::condition_variable exit_cv;
  std::optional<int> exit_code;
  std::atomic<bool> restart{false};
  std::string origin_override;
  std::function<void()> raiser;
};

}  // namespace orvanta::shell
