#include "shell/setup.h"

#include <cstdio>
#include <system_error>

#include "base/origin.h"
#include "base/thread_group.h"
#include "channels/credentials.h"
#include "channels/store.h"
#include "chat/session_link.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "providers/store.h"
#include "sessions/channels_link.h"
#include "sessions/runtime.h"
#include "shell/app.h"
#include "shell/event_hub.h"
#include "visibility/link.h"

namespace orvanta {

namespace fs = std::filesystem;

std::string channel_api_origin(const std::string& configured) {
  std::string first = api_origin_parse(configured).value_or(configured);
  if (auto again = api_origin_parse(first)) return *again;
  while (!first.empty() && first.back() == '/') first.pop_back();
  return first;
}

Status session_cli_install(const fs::path& data_dir, const fs::path& exe) {
  std::error_code ec;
  fs::path bin = data_dir / "bin";
  fs::create_directories(bin, ec);
  if (ec) return fail("io", "could not create " + bin.string() + ": " + ec.message());
  fs::path entry = bin / "orvanta";
  if (fs::is_symlink(fs::symlink_status(entry, ec))) {
    fs::path target = fs::read_symlink(entry, ec);
    if (!ec) {
      if (target.is_relative()) target = bin / target;
      if (target.lexically_normal() == exe.lexically_normal()) return {};
    }
  }
  // A new link beside the entry, renamed over it, so the entry is never missing.
  fs::path temp = platform::atomic_temp_path(entry);
  fs::create_symlink(exe, temp, ec);
  if (ec) return fail("io", "could not link " + entry.string() + ": " + ec.message());
  fs::rename(temp, entry, ec);
  if (ec) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return fail("io", "could not replace " + entry.string() + ": " + ec.message());
  }
  return {};
}

namespace {

// Setup keeps no handle of the one-pass clean-up thread; it is joined at exit so that no
// thread outlives the process's orderly end. One pass at a time: a setup while one still runs
// starts none.
ThreadGroup& setup_threads() {
  static ThreadGroup group("the start-up studio pass", 1);
  return group;
}

}  // namespace

void join_setup_threads() { setup_threads().join(); }

namespace {

// The data folder is orvanta's own, and every store file lives right in it (the page's stores,
// providers.json, channels-refused.json): what an interrupted atomic write left there (store
// contents, which can hold the account's tokens) goes. Session folders are swept as they open.
void sweep_data_folder(const fs::path& data) {
  auto swept = platform::sweep_atomic_temps(data);
  if (!swept) std::fprintf(stderr, "orvanta: %s\n", app_error_log_text(swept.error()).c_str());
}

}  // namespace

namespace {

// The broker as the sessions see it: the origin it sends tokens to, and agents' credentials.
class BrokerLink final : public ChannelsLink {
 public:
  explicit BrokerLink(std::shared_ptr<ChannelTokenStore> store) : store(std::move(store)) {}
  std::string api_origin() const override { return store->api_origin(); }
  Result<Json> channel_credentials(const std::string& user_id, const std::string& bearer,
                                   const std::vector<std::string>& connections,
                                   const std::vector<std::string>& destinations, std::uint64_t min_life_ms) override {
    return channel_credentials_call(*store, user_id, bearer, connections, destinations, min_life_ms);
  }

 private:
  std::shared_ptr<ChannelTokenStore> store;
};

}  // namespace

Status app_setup(shell::AppHandle& app) {
  const fs::path& data = app.data_dir();
  if (data.empty()) return fail("io", "the application data folder could not be determined");
  sweep_data_folder(data);

  auto providers = providers_store_load(data / "providers.json", platform::SecretStore(kProvidersService));
  platform::SecretStore channel_secrets("app.orvanta.channels");
  std::string origin = channel_api_origin(app.api_origin());
  auto transport = std::make_shared<BackendTransport>();
  auto channels = std::make_shared<ChannelTokenStore>(origin, data / "channels-refused.json",
                                                      std::move(channel_secrets), transport);
  auto sink = std::make_shared<shell::HubEventSink>(app.events());
  auto runtime = SessionRuntime::create(data, sink, providers);
  runtime->set_channel_store(channels);
  runtime->set_channels_link(std::make_shared<BrokerLink>(channels));
  // The sessions reach the orvanta agent's chat only through this link; provider changes reach
  // the running agents through it from now on.
  runtime->set_chat_link(chat_session_link());
  runtime->set_visibility_link(visibility_session_link());
  app.state().manage(channels);

  std::error_code ec;
  if (!app.resource_dir().empty()) {
    fs::path skills = app.resource_dir() / "skills";
    if (fs::is_directory(skills, ec)) runtime->set_builtin_skills(skills);
  }

  auto exe = platform::current_exe();
  Status installed = exe ? session_cli_install(data, *exe) : fail("io", "the running executable can't be found");
  if (!installed)
    std::fprintf(stderr, "orvanta: could not install the session CLI: %s\n", installed.error().message.c_str());

  // The pass only tidies; setup goes on without it.
  if (auto started = setup_threads().spawn("studio pass", [runtime] { studio_thread(runtime); }); !started)
    std::fprintf(stderr, "orvanta: %s\n", app_error_log_text(started.error()).c_str());
  app.state().manage(runtime);
  return {};
}

}  // namespace orvanta
