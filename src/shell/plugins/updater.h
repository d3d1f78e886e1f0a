// "plugin:updater|…": self-update from the update service of the configuration (or of
// --update-origin), verified with its minisign key (or --update-pubkey). Without a key, updates
// are off and `check` answers null.
//
// The calls, as the page makes them:
// - `check` {}: null, or {rid, currentVersion, version, date, body, rawJson}; `rid` names the
//   offer (released with "plugin:resources|close").
// - `download` {rid, onEvent}: fetches and verifies the offer's package, telling the page how it
//   goes through the event named `onEvent` with the payloads {event: "Started", data:
//   {contentLength}} (null when not announced), {event: "Progress", data: {chunkLength}} and
//   {event: "Finished"}. Answers the downloaded package's rid.
// - `install` {updateRid (or rid), bytesRid}: closes every session, and only once that has
//   worked replaces the files beside the executable with the package's. The page then restarts.
// - `download_and_install` {rid, onEvent}: both.
// Refusals are texts; a refused signature's text says "signature".
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

class UpdaterPlugin : public Plugin {
 public:
  // Closes every open session before an install; a failure stops the install.
  using CloseAll = std::function<Status(AppHandle&)>;

  UpdaterPlugin();
  explicit UpdaterPlugin(CloseAll close_all);
  ~UpdaterPlugin() override;
  std::string_view name() const override { return "updater"; }
  void init(AppHandle& app) override;
  Reply handle(PluginCall& call) override;

  struct Offer;
  struct Package;

 private:
  Reply check(PluginCall& call);
  Reply download(PluginCall& call);
  Reply install(PluginCall& call);
  Reply download_and_install(PluginCall& call);
  Result<std::shared_ptr<Package>> fetch(PluginCall& call, const std::shared_ptr<Offer>& offer);
  Status install_package(AppHandle& app, const Package& package);
  Result<std::shared_ptr<Offer>> find_offer(PluginCall& call, std::uint64_t rid);
  Result<std::shared_ptr<Package>> find_package(PluginCall& call, std::uint64_t rid);

  CloseAll close_all;
  std::mutex mu;  // the two maps; memory work only
  // The objects this group put in the resource table, by rid: a rid the page gives is used only
  // when it names an object of the right kind that the table still holds.
  std::map<std::uint64_t, std::weak_ptr<Offer>> offers;
  std::map<std::uint64_t, std::weak_ptr<Package>> packages;
  std::mutex installing;  // one install at a time
};

}  // namespace orvanta::shell
