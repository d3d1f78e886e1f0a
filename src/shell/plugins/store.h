// "plugin:store|…": key-value store files in the application data folder. A store file holds one
// JSON object from key to value, written pretty-printed with two-space indentation. The page
// names a file relative to the data folder; loading the same file twice gives the same store.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "shell/plugins/plugin.h"

namespace orvanta::shell {

// A file the page names inside the data folder: refuses empty and absolute paths and any ".."
// part, so that the page can't reach files outside that folder. The error is a whole sentence.
Result<std::filesystem::path> data_file_path(const std::filesystem::path& data_dir, std::string_view relative);

class StorePlugin : public Plugin {
 public:
  StorePlugin();
  ~StorePlugin() override;
  std::string_view name() const override { return "store"; }
  Reply handle(PluginCall& call) override;

 private:
  struct Store;
  // The store of the file the call names, opened (read from its file) when it isn't yet.
  Result<std::pair<std::uint64_t, std::shared_ptr<Store>>> open(const PluginCall& call);
  // The same for a path given apart from the call's arguments ("load_all" names several).
  Result<std::pair<std::uint64_t, std::shared_ptr<Store>>> open_path(const PluginCall& call, const std::string& path);
  Reply load(const PluginCall& call);
  Reply load_entries(const PluginCall& call);
  Reply load_all(const PluginCall& call);
  // The most files one "load_all" opens.
  static constexpr std::size_t kMaxLoadAll = 16;
  Reply get_store(const PluginCall& call);
  std::shared_ptr<Store> find(std::uint64_t rid);

  std::mutex mu;  // guards the two maps and next_rid; memory work only
  std::map<std::filesystem::path, std::uint64_t> by_path;
  std::map<std::uint64_t, std::shared_ptr<Store>> stores;
  std::uint64_t next_rid = 1;
};

}  // namespace orvanta::shell
