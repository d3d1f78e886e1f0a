#include "shell/plugins/store.h"

#include <array>
#include <system_error>

#include "base/json_read.h"
#include "platform/files.h"
#include "shell/app.h"

namespace orvanta::shell {

Result<std::filesystem::path> data_file_path(const std::filesystem::path& data_dir, std::string_view relative) {
  std::string shown(relative);
  if (relative.empty()) return fail("invalid_input", "No file name was given.");
  if (relative.find('\0') != std::string_view::npos)
    return fail("invalid_input", "The file name " + Json(shown).dump() + " contains a NUL character.");
  std::filesystem::path p(shown);
  if (p.is_absolute() || p.has_root_name() || p.has_root_directory())
    return fail("invalid_input",
                "The path " + shown + " is absolute; only paths inside the application data folder are allowed.");
  for (const auto& part : p)
    if (part == "..")
      return fail("invalid_input",
                  "The path " + shown + " leads out of the application data folder; \"..\" isn’t allowed in it.");
  auto joined = (data_dir / p).lexically_normal();
  // "." or "a/.." name the folder itself, not a file in it.
  if (joined == data_dir.lexically_normal() || !joined.has_filename())
    return fail("invalid_input", "The path " + shown + " doesn’t name a file.");
  return joined;
}

struct StorePlugin::Store {
  std::filesystem::path file;
  std::string shown;   // the path as the page gave it, for messages
  std::mutex data_mu;  // guards entries; memory work only
  OrderedJson entries = OrderedJson::object();
  // Held across a save so that two saves reach the disk in the order of their snapshots.
  std::mutex save_mu;
};

namespace {

// The store's contents from its file: an empty store when there is no file yet. A file that
// can't be read or parsed is an error and is never replaced by an empty store, so the next
// save can't silently overwrite what the person had.
std::expected<OrderedJson, std::string> read_store_file(const std::filesystem::path& file, const std::string& shown) {
  std::error_code ec;
  auto st = std::filesystem::status(file, ec);
  if (ec && ec != std::errc::no_such_file_or_directory)
    return std::unexpected("The store file " + shown + " can’t be read: " + ec.message() + ".");
  if (st.type() == std::filesystem::file_type::not_found) return OrderedJson::object();
  auto bytes = platform::read_file(file);
  if (!bytes) {
    if (bytes.error() == std::errc::no_such_file_or_directory) return OrderedJson::object();
    return std::unexpected("The store file " + shown + " can’t be read: " + bytes.error().message() + ".");
  }
  auto parsed = json_read_strict_ordered(*bytes);
  if (!parsed)
    return std::unexpected("The store file " + shown + " isn’t valid JSON (" + parsed.error().message +
                           "); it was left as it is.");
  if (!parsed->is_object())
    return std::unexpected("The store file " + shown + " doesn’t hold a JSON object; it was left as it is.");
  return std::move(*parsed);
}

Reply not_found(const PluginCall& call) { return Reply::reject_text("Command " + call.name + " not found"); }

constexpr std::array kStoreCommands = {"get",     "set",    "delete", "has",   "keys",   "values",
                                       "entries", "length", "clear",  "reset", "reload", "save"};

}  // namespace

StorePlugin::StorePlugin() = default;
StorePlugin::~StorePlugin() = default;

std::shared_ptr<StorePlugin::Store> StorePlugin::find(std::uint64_t rid) {
  std::lock_guard lock(mu);
  auto it = stores.find(rid);
  return it == stores.end() ? nullptr : it->second;
}

Result<std::pair<std::uint64_t, std::shared_ptr<StorePlugin::Store>>> StorePlugin::open(const PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto path = TRY(args.text("path"));
  return open_path(call, path);
}

Result<std::pair<std::uint64_t, std::shared_ptr<StorePlugin::Store>>> StorePlugin::open_path(const PluginCall& call,
                                                                                             const std::string& path) {
  if (!call.app) return fail("unavailable", "The store isn’t ready: the application isn’t running.");
  auto file = TRY(data_file_path(call.app->data_dir(), path));
  {
    std::lock_guard lock(mu);
    if (auto it = by_path.find(file); it != by_path.end()) return std::pair{it->second, stores.at(it->second)};
  }
  // Read outside the lock; a concurrent load of the same file keeps whichever came first.
  auto contents = read_store_file(file, path);
  if (!contents) return fail("invalid_input", contents.error());
  auto store = std::make_shared<Store>();
  store->file = file;
  store->shown = path;
  store->entries = std::move(*contents);
  std::lock_guard lock(mu);
  if (auto it = by_path.find(file); it != by_path.end()) return std::pair{it->second, stores.at(it->second)};
  auto rid = next_rid++;
  by_path.emplace(file, rid);
  stores.emplace(rid, store);
  return std::pair{rid, std::move(store)};
}

Reply StorePlugin::load(const PluginCall& call) {
  auto opened = open(call);
  if (!opened) return Reply::reject_text(opened.error());
  return Reply::value(Json(opened->first));
}

namespace {

// A store's resource id and its key-value pairs (as "entries" answers them).
OrderedJson rid_and_pairs(std::uint64_t rid, std::mutex& data_mu, const OrderedJson& entries) {
  OrderedJson pairs = OrderedJson::array();
  {
    std::lock_guard lock(data_mu);
    for (auto& [k, v] : entries.items()) pairs.push_back(OrderedJson::array({k, v}));
  }
  return OrderedJson::array({rid, std::move(pairs)});
}

}  // namespace

// The resource id and the store's key-value pairs in one answer, so a page that reads a store as
// it opens it waits for one call instead of two in a row.
Reply StorePlugin::load_entries(const PluginCall& call) {
  auto opened = open(call);
  if (!opened) return Reply::reject_text(opened.error());
  auto& [rid, store] = *opened;
  return Reply::value(rid_and_pairs(rid, store->data_mu, store->entries));
}

// "load_entries" for several files in one call, so that a page reading its files as it starts
// sends one request for all of them. Each file answers on its own: the resource id and pairs, or
// {"error": sentence} when it can't be opened (a broken file doesn't keep the others from the page).
Reply StorePlugin::load_all(const PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto paths = args.texts("paths");
  if (!paths) return Reply::reject_text(paths.error());
  if (paths->size() > kMaxLoadAll)
    return Reply::reject_text(args.invalid("paths", "more than " + std::to_string(kMaxLoadAll) + " files"));
  OrderedJson answers = OrderedJson::array();
  for (const auto& path : *paths) {
    auto opened = open_path(call, path);
    if (!opened) {
      answers.push_back(OrderedJson{{"error", opened.error().message}});
      continue;
    }
    auto& [rid, store] = *opened;
    answers.push_back(rid_and_pairs(rid, store->data_mu, store->entries));
  }
  return Reply::value(std::move(answers));
}

Reply StorePlugin::get_store(const PluginCall& call) {
  ArgDecoder args(call.command, call.args, call.bytes_payload);
  auto path = args.text("path");
  if (!path) return Reply::reject_text(path.error());
  if (!call.app) return Reply::value(Json(nullptr));
  auto file = data_file_path(call.app->data_dir(), *path);
  if (!file) return Reply::reject_text(file.error().message);
  std::lock_guard lock(mu);
  auto it = by_path.find(*file);
  return Reply::value(it == by_path.end() ? Json(nullptr) : Json(it->second));
}

Reply StorePlugin::handle(PluginCall& call) {
  const auto& cmd = call.command;
  if (cmd == "load") return load(call);
  if (cmd == "load_entries") return load_entries(call);
  if (cmd == "load_all") return load_all(call);
  if (cmd == "get_store") return get_store(call);
  bool known = false;
  for (const char* c : kStoreCommands) known = known || cmd == c;
  if (!known) return not_found(call);

  ArgDecoder args(cmd, call.args, call.bytes_payload);
  auto rid = args.number("rid");
  if (!rid) return Reply::reject_text(rid.error());
  auto store = find(*rid);
  if (!store) return Reply::reject_text("No store is open with the resource id " + std::to_string(*rid) + ".");

  if (cmd == "get" || cmd == "has" || cmd == "delete") {
    auto key = args.text("key");
    if (!key) return Reply::reject_text(key.error());
    std::lock_guard lock(store->data_mu);
    auto it = store->entries.find(*key);
    bool found = it != store->entries.end();
    if (cmd == "get") {
      OrderedJson pair = OrderedJson::array({found ? *it : OrderedJson(nullptr), found});
      return Reply::value(pair);
    }
    if (cmd == "delete" && found) store->entries.erase(it);
    return Reply::value(Json(found));
  }
  if (cmd == "set") {
    auto key = args.text("key");
    if (!key) return Reply::reject_text(key.error());
    auto value = args.json("value");
    if (!value) return Reply::reject_text(value.error());
    std::lock_guard lock(store->data_mu);
    store->entries[*key] = OrderedJson(*value);
    return Reply::value(Json(nullptr));
  }
  if (cmd == "keys" || cmd == "values" || cmd == "entries" || cmd == "length") {
    std::lock_guard lock(store->data_mu);
    if (cmd == "length") return Reply::value(Json(store->entries.size()));
    OrderedJson out = OrderedJson::array();
    for (auto& [k, v] : store->entries.items()) {
      if (cmd == "keys")
        out.push_back(k);
      else if (cmd == "values")
        out.push_back(v);
      else
        out.push_back(OrderedJson::array({k, v}));
    }
    return Reply::value(out);
  }
  if (cmd == "clear" || cmd == "reset") {
    // The page gives no default values, so resetting empties the store as clearing does.
    std::lock_guard lock(store->data_mu);
    store->entries = OrderedJson::object();
    return Reply::value(Json(nullptr));
  }
  if (cmd == "reload") {
    // A file that became unreadable keeps the store as it was in memory.
    std::lock_guard order(store->save_mu);
    auto contents = read_store_file(store->file, store->shown);
    if (!contents) return Reply::reject_text(contents.error());
    std::lock_guard lock(store->data_mu);
    store->entries = std::move(*contents);
    return Reply::value(Json(nullptr));
  }
  // save
  std::lock_guard order(store->save_mu);
  std::string text;
  {
    std::lock_guard lock(store->data_mu);
    text = json_pretty(store->entries);
  }
  // Store files hold the account session's tokens: readable by this user only.
  if (auto ec = platform::write_atomic(store->file, text, 0600))
    return Reply::reject_text("The store file " + store->shown + " couldn’t be saved: " + ec.message() + ".");
  return Reply::value(Json(nullptr));
}

}  // namespace orvanta::shell
