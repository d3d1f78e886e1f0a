#include "visibility/decisions.h"

#include <algorithm>
#include <mutex>
#include <optional>

#include "base/json_read.h"
#include "sessions/runtime.h"
#include "visibility/folders.h"
#include "visibility/notify.h"
#include "visibility/site_commands.h"

namespace fs = std::filesystem;

namespace orvanta {

namespace {

constexpr std::string_view kDeclinedFile = "declined.json";
constexpr std::string_view kDismissedFile = "dismissed.json";

// The list file's entries: none when it doesn't exist, the entries when it reads, or why it
// can't be read (the reason alone, without the file's name).
template <class T, class ReadList>
Result<std::vector<T>> list_file_read(const fs::path& data, std::string_view project_id, std::string_view name,
                                      ReadList&& read_list) {
  auto file = TRY(visibility_file(data, project_id, name));
  auto bytes = TRY(visibility_file_read(file));
  if (!bytes) return std::vector<T>();
  auto value = TRY(json_read_strict(*bytes));
  auto fields = TRY(JsonFields::of(value));
  TRY(fields.get<std::uint64_t>("v"));
  return read_list(fields);
}

Result<std::vector<DeclinedItem>> declined_read(const fs::path& data, std::string_view project_id) {
  return list_file_read<DeclinedItem>(data, project_id, kDeclinedFile, [](const JsonFields& f) {
    return f.list<DeclinedItem>("items", [](const JsonFields& item) -> Result<DeclinedItem> {
      DeclinedItem d;
      d.check_id = TRY(item.get<std::string>("checkId"));
      d.file = TRY(item.get<std::string>("file"));
      d.at = TRY(item.get_or<std::uint64_t>("at", 0));
      d.snapshot_id = TRY(item.get_or<std::string>("snapshotId", ""));
      d.change_id = TRY(item.get_or<std::string>("changeId", ""));
      return d;
    });
  });
}

Result<std::vector<std::string>> dismissed_read(const fs::path& data, std::string_view project_id) {
  return list_file_read<std::string>(data, project_id, kDismissedFile, [](const JsonFields& f) {
    return f.get_or<std::vector<std::string>>("keys", {});
  });
}

// A writer's read: a file that is there but can't be read as the list is refused, naming it.
template <class T>
Result<std::vector<T>> for_writing(Result<std::vector<T>> read, std::string_view name) {
  if (read) return read;
  const AppError& e = read.error();
  if (e.visibility) return fail(e);  // the file couldn't be read at all; already names it
  return fail(visibility_io_error(std::string(name) + " is damaged (" + e.message +
                                  "), so it was left as it is; fix or remove it and try again"));
}

}  // namespace

bool suggestion_key_check(std::string_view key) {
  if (key.empty() || key.size() > 120) return false;
  auto lower_or_digit = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
  if (!lower_or_digit(key.front())) return false;
  return std::all_of(key.begin() + 1, key.end(),
                     [&](char c) { return lower_or_digit(c) || c == '-' || c == '.' || c == ':' || c == '_'; });
}

std::vector<DeclinedItem> declined_load(const fs::path& data, std::string_view project_id) {
  return declined_read(data, project_id).value_or(std::vector<DeclinedItem>());
}

std::vector<std::string> dismissed_load(const fs::path& data, std::string_view project_id) {
  return dismissed_read(data, project_id).value_or(std::vector<std::string>());
}

OrderedJson declined_item_json(const DeclinedItem& d) {
  OrderedJson o = OrderedJson::object();
  o["checkId"] = d.check_id;
  o["file"] = d.file;
  o["at"] = d.at;
  o["snapshotId"] = d.snapshot_id;
  o["changeId"] = d.change_id;
  return o;
}

Status declined_save(const fs::path& data, std::string_view project_id, const std::vector<DeclinedItem>& items) {
  auto file = TRY(visibility_file(data, project_id, kDeclinedFile));
  OrderedJson list = OrderedJson::array();
  for (const auto& d : items) list.push_back(declined_item_json(d));
  OrderedJson doc = OrderedJson::object();
  doc["v"] = 1;
  doc["items"] = std::move(list);
  return visibility_file_write(file, json_pretty(doc));
}

Status declined_record(const fs::path& data, std::string_view project_id, const std::vector<DeclinedItem>& items) {
  auto current = TRY(for_writing(declined_read(data, project_id), kDeclinedFile));
  for (const auto& n : items) {
    std::erase_if(current, [&](const DeclinedItem& d) { return d.check_id == n.check_id && d.file == n.file; });
    current.push_back(n);
  }
  return declined_save(data, project_id, current);
}

Status dismissed_add(const fs::path& data, std::string_view project_id, const std::string& key) {
  auto keys = TRY(for_writing(dismissed_read(data, project_id), kDismissedFile));
  if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
  auto file = TRY(visibility_file(data, project_id, kDismissedFile));
  OrderedJson doc = OrderedJson::object();
  doc["v"] = 1;
  doc["keys"] = keys;
  return visibility_file_write(file, json_pretty(doc));
}

Result<OrderedJson> visibility_dismiss(SessionRuntime& rt, std::string_view project_id, std::string_view key) {
  std::unique_lock lock(visibility_write_lock());
  TRY(project_id_check(project_id));
  if (!suggestion_key_check(key)) return fail(visibility_error_new("invalid", "That isn’t a suggestion’s key."));
  TRY(dismissed_add(rt.data_dir(), project_id, std::string(key)));
  auto keys = dismissed_load(rt.data_dir(), project_id);
  lock.unlock();
  visibility_notify_changed(rt, project_id);
  OrderedJson out = OrderedJson::object();
  out["dismissed"] = keys;
  return out;
}

Result<OrderedJson> visibility_prune_declined(SessionRuntime& rt, std::string_view project_id,
                                              const std::vector<std::string>& passing) {
  std::unique_lock lock(visibility_write_lock());
  TRY(project_id_check(project_id));
  auto items = declined_load(rt.data_dir(), project_id);
  const std::size_t before = items.size();
  std::erase_if(items, [&](const DeclinedItem& d) {
    return std::find(passing.begin(), passing.end(), d.check_id) != passing.end();
  });
  const std::size_t dropped = before - items.size();
  if (dropped > 0) TRY(declined_save(rt.data_dir(), project_id, items));
  lock.unlock();
  if (dropped > 0) visibility_notify_changed(rt, project_id);
  OrderedJson out = OrderedJson::object();
  out["dropped"] = dropped;
  return out;
}

}  // namespace orvanta
