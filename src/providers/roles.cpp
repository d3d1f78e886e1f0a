#include "providers/roles.h"

#include <algorithm>
#include <vector>

#include "providers/list.h"

namespace orvanta {

namespace {

bool role_known(const std::string& role) { return role == "agent" || role == "image" || role == "media"; }

bool shape_known(const std::string& shape) { return shape == "9:16" || shape == "1:1" || shape == "16:9"; }

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

}  // namespace

Result<OrderedJson> providers_set_role(ProviderStore& store, const std::string& role,
                                       const std::optional<std::string>& provider,
                                       const std::optional<std::string>& model,
                                       const std::optional<std::string>& shape) {
  if (!role_known(role)) return fail("usage", "Unknown role.");
  OrderedJson list;
  TRY(providers_update(
      store,
      [&](Config& c) -> Status {
        if (!provider) {
          c.roles.erase(role);
          return {};
        }
        auto it =
            std::find_if(c.providers.begin(), c.providers.end(), [&](const Record& r) { return r.id == *provider; });
        if (it == c.providers.end()) return fail("not_found", kProviderNotAdded);
        const Record& r = *it;
        if (!contains(record_capabilities(r), role)) return fail("usage", r.name + " can’t do this here.");
        if (shape && !shape_known(*shape)) return fail("usage", "Pick 9:16, 1:1 or 16:9.");
        const auto& choices = role == "image" ? r.image_models : r.models;
        std::optional<std::string> chosen;
        if (model && (choices.empty() || contains(choices, *model)))
          chosen = model;
        else
          chosen = role_default_model(r, role);
        std::optional<std::string> chosen_shape = shape;
        if (!chosen_shape && role == "image") chosen_shape = "9:16";
        c.roles[role] = Role{r.id, std::move(chosen), std::move(chosen_shape)};
        return {};
      },
      [&](const Config& c) -> Status {
        list = providers_list_of(c);
        return {};
      }));
  return list;
}

Result<OrderedJson> provider_remove_stored(ProviderStore& store, const std::string& id) {
  std::lock_guard write(store.write_mu);
  Record record = TRY(provider_record_find(store, id));
  std::string account = record_secret_account(record);
  OrderedJson cleared = OrderedJson::array();
  OrderedJson list;
  // The key goes only after the file no longer names the record: a failed save must not leave
  // a record whose key is gone.
  TRY(providers_update_locked(
      store,
      [&](Config& c) -> Status {
        std::erase_if(c.providers, [&](const Record& r) { return r.id == id; });
        for (auto it = c.roles.begin(); it != c.roles.end();) {
          if (it->second.provider == id) {
            cleared.push_back(it->first);  // the map walks names in ascending order
            it = c.roles.erase(it);
          } else {
            ++it;
          }
        }
        return {};
      },
      [&](const Config& c) -> Status {
        list = providers_list_of(c);
        return {};
      }));
  // A record with nothing in the keyring (a local server, a keyless endpoint) is gone once the
  // file no longer names it; a leftover entry is still deleted when the keyring answers.
  if (auto removed = store.secret_store().remove(account); !removed && record_holds_secret(record))
    return fail("store",
                std::string("The provider was removed, but its key couldn’t be deleted from ") + kKeyringName + ": " +
                    removed.error().message,
                removed.error().cause);
  OrderedJson out = OrderedJson::object();
  out["cleared"] = std::move(cleared);
  out["list"] = std::move(list);
  return out;
}

}  // namespace orvanta
