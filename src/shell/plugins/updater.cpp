/*
 * Takes an update from offer to installed package in steps the page drives by resource id. `check`
 * registers an offer, `download` turns it into a package with its own id, and `install` needs both
 * ids; `download_and_install` does the last two steps in one call and registers no package. The
 * application's ResourceTable owns the offers and packages, while the plugin's two maps hold weak
 * pointers under `mu` that record which ids are of which type. Closing an id in the table is
 * therefore enough to make later calls refuse it.
 */
#include "shell/plugins/updater.h"

#include <exception>

#include "app/events.h"
#include "sessions/close.h"
#include "sessions/runtime.h"
#include "shell/app.h"
#include "shell/plugins/path.h"
#include "updates/download.h"
#include "updates/manifest.h"
#include "updates/package_install.h"

namespace orvanta::shell {

// Held by shared pointer, and its address is its identity: `install` compares pointers, not
// versions.
struct UpdaterPlugin::Offer {
  updates::UpdateOffer offer;
};

// Sharing the offer keeps its address from being reused while the package exists, so the
// comparison in `install` can't match a different, later offer.
struct UpdaterPlugin::Package {
  std::shared_ptr<updates::DownloadedPackage> file;
  std::shared_ptr<Offer> offer;  // the offer it was downloaded for
};

namespace {

// The default close step. Exceptions become a Status here, and a missing runtime counts as a
// failure too, so `install_package` stops in both cases.
Status close_every_session(AppHandle& app) {
  auto runtime = app.state().get<SessionRuntime>();
  if (!runtime) return fail("sessions", "the open sessions could not be closed: sessions aren’t running");
  try {
    sessions_close_all(runtime);
  } catch (const std::exception& e) {
    return fail("sessions", std::string("the open sessions could not be closed: ") + e.what());
  }
  return {};
}

// Where downloaded packages wait for their install.
std::filesystem::path package_folder(const AppHandle& app) { return app.data_dir() / "updates"; }

Reply reject(const AppError& e) { return Reply::reject_text(e.message); }

// The page chooses the event name for progress reports; a bad one is refused before the download
// starts.
Result<std::string> event_channel(const ArgDecoder& args) {
  auto name = TRY(args.text("onEvent"));
  if (!event_name_valid(name))
    return std::unexpected(
        args.invalid("onEvent", "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`."));
  return name;
}

// Builds the message the page receives, such as {"event":"Progress","data":{"chunkLength":4096}}.
// `contentLength` is null when the event carries no length, and "Finished" has no data.
Json event_payload(const updates::DownloadEvent& e) {
  switch (e.kind) {
    case updates::DownloadEvent::Kind::Started:
      return Json{{"event", "Started"},
                  {"data", {{"contentLength", e.content_length ? Json(*e.content_length) : Json(nullptr)}}}};
    case updates::DownloadEvent::Kind::Progress:
      return Json{{"event", "Progress"}, {"data", {{"chunkLength", e.chunk_length}}}};
    case updates::DownloadEvent::Kind::Finished:
      break;
  }
  return Json{{"event", "Finished"}};
}

// Returns the object only when the table still holds the id and this type's map knows it, so an
// offer's id passed as a package gives null. The address comparison also rejects an id whose table
// entry is now another object.
template <class T>
std::shared_ptr<T> typed_resource(std::mutex& mu, std::map<std::uint64_t, std::weak_ptr<T>>& mine,
                                  const ResourceTable& table, std::uint64_t rid) {
  // Holding the table's reference from here on keeps the object alive through the comparison
  // below.
  auto held = table.get(rid);
  std::lock_guard lock(mu);
  auto it = mine.find(rid);
  if (!held || it == mine.end()) return nullptr;
  auto typed = it->second.lock();
  return typed && static_cast<void*>(typed.get()) == held.get() ? typed : nullptr;
}

// The table hands out the id, so it comes first and the map entry follows. The page learns the id
// only from the reply, after both are in place.
template <class T>
std::uint64_t add_resource(std::mutex& mu, std::map<std::uint64_t, std::weak_ptr<T>>& mine, ResourceTable& table,
                           std::shared_ptr<T> object) {
  std::weak_ptr<T> weak = object;
  auto rid = table.add(std::move(object));
  std::lock_guard lock(mu);
  // Entries of closed resources are cleared at each addition. This keeps the map small, and a
  // stale entry under the same id can't make `emplace` do nothing.
  std::erase_if(mine, [](const auto& entry) { return entry.second.expired(); });
  mine.emplace(rid, std::move(weak));
  return rid;
}

}  // namespace

UpdaterPlugin::UpdaterPlugin() : UpdaterPlugin(close_every_session) {}
// Takes the close step from the caller, so an install can be run with something other than
// `close_every_session`.
UpdaterPlugin::UpdaterPlugin(CloseAll close_all) : close_all(std::move(close_all)) {}
UpdaterPlugin::~UpdaterPlugin() = default;

void UpdaterPlugin::init(AppHandle& app) {
  // A package waits only for the install of the run that downloaded it.
  updates::package_leftovers_remove(package_folder(app));
}

Reply UpdaterPlugin::handle(PluginCall& call) {
  const auto& c = call.command;
  if (c != "check" && c != "download" && c != "install" && c != "download_and_install")
    return Reply::reject_text("Command " + call.name + " not found");
  // The handlers below dereference the application and its ResourceTable without checking again;
  // they rely on this line.
  if (!call.app || !call.app->state().get<ResourceTable>()) return Reply::reject_text("The application isn’t running.");
  if (c == "check") return check(call);
  if (c == "download") return download(call);
  if (c == "install") return install(call);
  return download_and_install(call);
}

// A null answer means there is nothing to offer; a rejection means the check itself failed.
Reply UpdaterPlugin::check(PluginCall& call) {
  const auto& config = call.app->config();
  // No key to check packages with: nothing is ever offered.
  if (config.updater.pubkey.empty()) return Reply::value(Json(nullptr));
  auto running = updates::version_parse(config.version);
  if (!running) return reject(running.error());
  // Starts as a failure, so an empty endpoint list is rejected instead of passing for "no update".
  Result<std::optional<updates::UpdateOffer>> found = fail("update_check", "no update endpoint is configured");
  for (const auto& endpoint : config.updater.endpoints) {
    found = updates::manifest_fetch(endpoint, *running);
    // The first endpoint to answer decides, even if its answer is that there is no update. Later
    // ones are tried only after a failure, and when all fail the last error is reported.
    if (found) break;
  }
  if (!found) return reject(found.error());
  if (!*found) return Reply::value(Json(nullptr));
  auto offer = std::make_shared<Offer>(Offer{std::move(**found)});
  const auto& o = offer->offer;
  Json answer = {{"currentVersion", o.current_version},
                 {"version", o.version},
                 {"date", o.date ? Json(*o.date) : Json(nullptr)},
                 {"body", o.body ? Json(*o.body) : Json(nullptr)},
                 {"rawJson", o.manifest}};
  // The table becomes the offer's owner here; the plugin keeps only a weak pointer to it.
  answer["rid"] = add_resource(mu, offers, *call.app->state().get<ResourceTable>(), std::move(offer));
  return Reply::value(answer);
}

Result<std::shared_ptr<UpdaterPlugin::Offer>> UpdaterPlugin::find_offer(PluginCall& call, std::uint64_t rid) {
  auto offer = typed_resource(mu, offers, *call.app->state().get<ResourceTable>(), rid);
  if (!offer) return fail("not_found", "No update is open with the id " + std::to_string(rid) + ".");
  return offer;
}

Result<std::shared_ptr<UpdaterPlugin::Package>> UpdaterPlugin::find_package(PluginCall& call, std::uint64_t rid) {
  auto package = typed_resource(mu, packages, *call.app->state().get<ResourceTable>(), rid);
  if (!package) return fail("not_found", "No downloaded update is open with the id " + std::to_string(rid) + ".");
  return package;
}

// The part shared by `download` and `download_and_install`. The event name and key are checked
// before anything is fetched, and the call returns only with a package or an error.
Result<std::shared_ptr<UpdaterPlugin::Package>> UpdaterPlugin::fetch(PluginCall& call,
                                                                     const std::shared_ptr<Offer>& offer) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto channel = TRY(event_channel(args));
  AppHandle& app = *call.app;
  const std::string& key = app.config().updater.pubkey;
  if (key.empty()) return fail("update_key", "there is no public key to check the update’s signature with");
  // Captures the local `channel` by reference, so it may be called only until `package_download`
  // returns.
  auto report = [&app, &channel](const updates::DownloadEvent& e) {
    app.events().emit_to(kMainWindow, channel, event_payload(e));
  };
  auto file =
      TRY(updates::package_download(offer->offer.url, offer->offer.signature, key, package_folder(app), report));
  return std::make_shared<Package>(Package{std::move(file), offer});
}

Reply UpdaterPlugin::download(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto rid = args.number("rid");
  if (!rid) return Reply::reject_text(rid.error());
  auto offer = find_offer(call, *rid);
  if (!offer) return reject(offer.error());
  auto package = fetch(call, *offer);
  if (!package) return reject(package.error());
  // The package is registered under an id of its own, which the page passes to `install` as
  // "bytesRid".
  return Reply::value(Json(add_resource(mu, packages, *call.app->state().get<ResourceTable>(), std::move(*package))));
}

Status UpdaterPlugin::install_package(AppHandle& app, const Package& package) {
  // A second install doesn't wait for the first but fails at once as busy. The lock is held until
  // `package_install` has returned.
  std::unique_lock lock(installing, std::try_to_lock);
  if (!lock.owns_lock()) return fail("busy", "an update is already being installed");
  // Checked before the sessions are closed, so an install that has nowhere to go doesn't end them.
  // If `package_install` itself fails later, they stay closed.
  if (app.resource_dir().empty()) return fail("io", "orvanta’s own folder is unknown, so nothing was installed");
  // Nothing is replaced while a session could still run from the installed files; a close that
  // didn't work ends the install here, with nothing changed.
  TRY(close_all(app));
  return updates::package_install(package.file->path(), app.resource_dir());
}

Reply UpdaterPlugin::install(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  // The offer's id may come as "updateRid" or "rid"; with both present "updateRid" is used, and
  // with neither the error speaks of "rid".
  bool named_update = call.args.is_object() && call.args.contains("updateRid");
  auto update_rid = args.number(named_update ? "updateRid" : "rid");
  if (!update_rid) return Reply::reject_text(update_rid.error());
  auto bytes_rid = args.number("bytesRid");
  if (!bytes_rid) return Reply::reject_text(bytes_rid.error());
  auto offer = find_offer(call, *update_rid);
  if (!offer) return reject(offer.error());
  auto package = find_package(call, *bytes_rid);
  if (!package) return reject(package.error());
  // Each check makes a new offer, so a package downloaded for an earlier check is refused with a
  // later one's id, even for the same version.
  if ((*package)->offer != *offer) return Reply::reject_text("The downloaded update belongs to another update.");
  // On failure the package stays in the table, so the page can try again with the same ids without
  // downloading anew.
  if (auto done = install_package(*call.app, **package); !done) return reject(done.error());
  // Installed: the package's file has done its work.
  (void)call.app->state().get<ResourceTable>()->close(*bytes_rid);  // the page may have closed it already
  return Reply::value(Json(nullptr));
}

// The package is never registered and lives only for this call. After a failed install the page
// has no id to retry with and must download again.
Reply UpdaterPlugin::download_and_install(PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto rid = args.number("rid");
  if (!rid) return Reply::reject_text(rid.error());
  auto offer = find_offer(call, *rid);
  if (!offer) return reject(offer.error());
  auto package = fetch(call, *offer);
  if (!package) return reject(package.error());
  if (auto done = install_package(*call.app, **package); !done) return reject(done.error());
  return Reply::value(Json(nullptr));
}

}  // namespace orvanta::shell
