/*
 * Holds the exit code, origin override and window raiser under one mutex, so other threads can
 * change them while one waits for the exit request.
 */
#include "shell/app.h"

namespace orvanta::shell {

AppHandle::AppHandle(std::shared_ptr<const AppConfig> config, std::filesystem::path data_dir,
                     std::filesystem::path resource_dir)
    : cfg(std::move(config)), data(std::move(data_dir)), resources(std::move(resource_dir)) {}

std::string AppHandle::api_origin() const {
  std::lock_guard lock(mu);
  // Setting an empty override brings the configured origin back.
  return origin_override.empty() ? cfg->api_origin : origin_override;
}

void AppHandle::set_api_origin(std::string origin) {
  std::lock_guard lock(mu);
  origin_override = std::move(origin);
}

void AppHandle::request_exit(int code) {
  std::lock_guard lock(mu);
  // The first code stays: after request_exit(3), a restart request still leaves 3.
  if (!exit_code) exit_code = code;
  exit_cv.notify_all();
}

void AppHandle::request_restart() {
  // Set before the wake-up, so the woken waiter sees it.
  restart = true;
  request_exit(0);
}

void AppHandle::set_window_raiser(std::function<void()> raise) {
  std::lock_guard lock(mu);
  raiser = std::move(raise);
}

void AppHandle::raise_main_window() {
  std::function<void()> r;
  {
    std::lock_guard lock(mu);
    r = raiser;
  }
  // Called unlocked, since a raiser that used this handle's locking methods would deadlock.
  if (r) r();
}

int AppHandle::wait_for_exit_request() {
  std::unique_lock lock(mu);
  exit_cv.wait(lock, [&] { return exit_code.has_value(); });
  return *exit_code;
}

}  // namespace orvanta::shell
