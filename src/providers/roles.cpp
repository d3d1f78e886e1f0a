/*
 * Edits roles and records in the Config, and ties a removal to the keyring and the open sessions.
 * An edit runs as the first callback of an update and refuses by returning an error; the second
 * callback builds the answering list from the Config it is handed. providers_remove and
 * providers_signout both wrap provider_remove_stored and then tell the sessions, while
 * providers_set_role tells none itself.
 */
#include "providers/roles.h"

#include <algorithm>
#include <vector>

#include "providers/list.h"
#include "sessions/runtime.h"

namespace orvanta {

namespace {

bool role_known(const std::string& role) { return role == "agent" || role == "image" || role == "media"; }

bool shape_known(const std::string& shape) { return shape == "9:16" || shape == "1:1" || shape == "16:9"; }

bool contains(const std::vector<std::string>& list, const std::string& v) {
  return std::find(list.begin(), list.end(), v) != list.end();
}

bool image_job_running_for(const ViewMeta& view, const std::string& provider_id) {
  return view.job && view.job->state == "running" && view.job->provider_id == provider_id;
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
        // Taking a role away ignores model and shape, and is no error when nobody held the role.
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
        // A model outside a non-empty list is replaced, not refused: with choices a and b, a
        // request for c gets what role_default_model picks. With no choices there is nothing to
        // check against, so c is kept as given.
        const auto& choices = role == "image" ? r.image_models : r.models;
        std::optional<std::string> chosen;
        if (model && (choices.empty() || contains(choices, *model)))
          chosen = model;
        else
          chosen = role_default_model(r, role);
        std::optional<std::string> chosen_shape = shape;
        // Only the image role gets a default shape; agent and media keep what was passed, which
        // may be nothing.
        if (!chosen_shape && role == "image") chosen_shape = "9:16";
        // The whole role is replaced, so a model or shape from an earlier assignment doesn't carry
        // over.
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
  // Held from the lookup to the key's deletion: recording a sign-in takes the same lock, so it
  // can't put the record back between the save and the deletion.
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
        // erase already returns the next role, so only the branch that keeps one steps forward.
        // With agent and media on this id and image elsewhere, `cleared` becomes
        // ["agent","media"].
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

// Takes two passes per session: the ids of matching views are copied inside with_record, and their
// jobs are looked up after it returns. Setting a job's flag doesn't wait for it to stop, so the
// count is of flags set: two matching views, one without a live job, give 1.
std::size_t provider_image_jobs_cancel(SessionRuntime& rt, const std::string& provider_id) {
  std::vector<std::shared_ptr<OpenSession>> sessions = rt.open_list();
  std::size_t cancelled = 0;
  for (const auto& s : sessions) {
    std::vector<std::string> views;
    s->with_record([&](const SessionMeta& meta) {
      for (const auto& v : meta.views)
        if (image_job_running_for(v, provider_id)) views.push_back(v.id);
    });
    for (const auto& view : views) {
      auto cancel = s->live_job(view);
      if (!cancel) continue;
      cancel->store(true);
      ++cancelled;
    }
  }
  return cancelled;
}

// Cancels before removing, so the jobs stay cancelled even when the removal fails.
Result<OrderedJson> providers_remove(SessionRuntime& rt, const std::string& id) {
  std::size_t cancelled = provider_image_jobs_cancel(rt, id);
  auto removed = provider_remove_stored(rt.providers(), id);
  // A key that couldn't be deleted still leaves the record removed: the agents hear of it.
  if (removed || std::string_view(removed.error().code) == "store") sessions_push_provider_change(rt);
  if (!removed) return std::unexpected(std::move(removed.error()));
  (*removed)["cancelled"] = cancelled;
  return removed;
}

// Unlike providers_remove, it cancels no image jobs and adds no `cancelled` count. A failed lookup
// and a record that isn't a sign-in both answer `not_found` before anything changes.
Result<OrderedJson> providers_signout(SessionRuntime& rt, const std::string& id) {
  auto record = provider_record_find(rt.providers(), id);
  if (!record || !record_is_signin(*record)) return fail("not_found", kSignInNotHere);
  auto removed = provider_remove_stored(rt.providers(), id);
  if (removed || std::string_view(removed.error().code) == "store") sessions_push_provider_change(rt);
  return removed;
}

}  // namespace orvanta
