#include "platform/secret_store.h"

// The item-path calls (search, then the secrets of several items in one request) are marked
// unstable by libsecret, though the D-Bus methods under them are the Secret Service's own.
#define SECRET_WITH_UNSTABLE 1
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>

#include "base/text.h"

namespace orvanta::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema s = {"app.orvanta.Secret",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

std::optional<AppError> no_bus() {
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (!bus || !*bus) return app_error_new("io", "The system keyring isn’t reachable: no D-Bus session is running.");
  return std::nullopt;
}

// libsecret's calls run on a main context of the calling thread's own until every one begun has
// finished; a timeout on that context cancels them all once the time limit passes. No thread is
// made for a call, and several lookups begun together travel to the keyring at once.
class CallLoop {
 public:
  explicit CallLoop(std::chrono::milliseconds limit)
      : ctx(g_main_context_new()), cancel(g_cancellable_new()), timeout(g_timeout_source_new(limit_ms(limit))) {
    g_main_context_push_thread_default(ctx);
    g_source_set_callback(
        timeout,
        +[](gpointer c) -> gboolean {
          g_cancellable_cancel(G_CANCELLABLE(c));
          return G_SOURCE_REMOVE;
        },
        cancel, nullptr);
    g_source_attach(timeout, ctx);
  }
  ~CallLoop() {
    g_source_destroy(timeout);
    g_source_unref(timeout);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    g_object_unref(cancel);
  }
  CallLoop(const CallLoop&) = delete;
  CallLoop& operator=(const CallLoop&) = delete;

  GCancellable* cancellable() const { return cancel; }
  // Every call begun reports back, cancelled or not, so this ends.
  void run(const int& pending) {
    while (pending > 0) g_main_context_iteration(ctx, TRUE);
  }

 private:
  static guint limit_ms(std::chrono::milliseconds limit) {
    return static_cast<guint>(std::clamp<std::int64_t>(limit.count(), 1, G_MAXUINT));
  }
  GMainContext* ctx;
  GCancellable* cancel;
  GSource* timeout;
};

// One call's outcome, filled in by its callback.
struct Outcome {
  int* pending = nullptr;
  GError* err = nullptr;
  gchar* value = nullptr;  // lookups
  gboolean done = FALSE;   // stores and clears
};

AppError from_gerror(GError* err, const char* what) {
  std::string m = std::string("The system keyring couldn’t ") + what + ": " +
                  (err && err->message ? err->message : "unknown error");
  if (err) g_error_free(err);
  return app_error_new("io", m);
}

// Checked before the keyring is asked, so an oversized call changes nothing.
std::optional<AppError> account_check(const std::string& account) {
  if (account.size() > SecretStore::kMaxAccountBytes)
    return app_error_new("io", "The account name is longer than the system keyring takes here (at most 513 bytes).");
  if (!utf8_valid(account) || account.find('\0') != std::string::npos)
    return app_error_new("io", "The account name isn’t text the system keyring can keep.");
  return std::nullopt;
}

std::optional<AppError> secret_check(const std::string& secret) {
  if (secret.size() > SecretStore::kMaxSecretBytes)
    return app_error_new("io", "The secret is longer than the system keyring takes here (at most 16 KiB of UTF-8).");
  // libsecret keeps text up to the first zero character: the rest would be lost unseen.
  if (!utf8_valid(secret) || secret.find('\0') != std::string::npos)
    return app_error_new("io", "The secret isn’t text the system keyring can keep.");
  return std::nullopt;
}

}  // namespace

Result<std::optional<std::string>> SecretStore::get(const std::string& account) const {
  auto many = TRY(get_many({account}));
  return std::move(many.front());
}

struct SecretStore::Paths {
  std::mutex mu;
  std::map<std::string, std::string> of;
};

SecretStore::SecretStore(std::string service, std::chrono::milliseconds limit)
    : svc(std::move(service)), limit(limit), paths(std::make_shared<Paths>()) {}

namespace {

// The text of a secret as the password calls keep it.
std::string value_text(SecretValue* v) {
  gsize size = 0;
  const gchar* bytes = secret_value_get(v, &size);
  return bytes ? std::string(bytes, size) : std::string();
}

// What one step of a read came to, filled in by its callback.
struct Step {
  int* pending = nullptr;
  GError* err = nullptr;
  SecretService* service = nullptr;  // getting the service
  GHashTable* secrets = nullptr;     // the secrets of item paths: path → SecretValue
  gchar** unlocked = nullptr;        // a search
  gchar** locked = nullptr;
  gchar* value = nullptr;  // a lookup
};

void step_free(Step& s) {
  if (s.err) g_error_free(s.err);
  if (s.secrets) g_hash_table_unref(s.secrets);
  g_strfreev(s.unlocked);
  g_strfreev(s.locked);
  secret_password_free(s.value);
  s = Step{s.pending};
}

// The secrets of `items` in one request, into `step.secrets`.
void secrets_of(SecretService* service, const std::vector<std::string>& items, CallLoop& loop, Step& step) {
  std::vector<const gchar*> list;
  for (const auto& p : items) list.push_back(p.c_str());
  list.push_back(nullptr);
  *step.pending = 1;
  secret_service_get_secrets_for_dbus_paths(
      service, list.data(), loop.cancellable(),
      +[](GObject* source, GAsyncResult* r, gpointer p) {
        auto* s = static_cast<Step*>(p);
        s->secrets = secret_service_get_secrets_for_dbus_paths_finish(SECRET_SERVICE(source), r, &s->err);
        --*s->pending;
      },
      &step);
  loop.run(*step.pending);
}

}  // namespace

Result<std::vector<std::optional<std::string>>> SecretStore::get_many(const std::vector<std::string>& accounts) const {
  for (const auto& account : accounts)
    if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  const std::size_t n = accounts.size();
  std::vector<std::optional<std::string>> out(n);
  if (n == 0) return out;
  std::vector<std::string> known(n);  // the item path remembered for each account, if any
  {
    std::lock_guard lock(paths->mu);
    for (std::size_t i = 0; i < n; ++i)
      if (auto it = paths->of.find(accounts[i]); it != paths->of.end()) known[i] = it->second;
  }
  auto remember = [&](std::size_t i, const std::string& path) {
    std::lock_guard lock(paths->mu);
    if (path.empty())
      paths->of.erase(accounts[i]);
    else
      paths->of[accounts[i]] = path;
  };

  CallLoop loop(limit);
  int pending = 1;
  Step step{&pending};
  secret_service_get(
      SECRET_SERVICE_OPEN_SESSION, loop.cancellable(),
      +[](GObject*, GAsyncResult* r, gpointer p) {
        auto* s = static_cast<Step*>(p);
        s->service = secret_service_get_finish(r, &s->err);
        --*s->pending;
      },
      &step);
  loop.run(pending);
  if (step.err || !step.service) {
    AppError e = from_gerror(step.err, "read a secret");
    step.err = nullptr;
    step_free(step);
    return std::unexpected(std::move(e));
  }
  SecretService* service = step.service;
  step.service = nullptr;
  std::vector<bool> done(n, false);

  // Remembered items: their secrets in one request. An item that doesn't answer (deleted or
  // moved since) is looked for again below.
  std::vector<std::string> items;
  for (std::size_t i = 0; i < n; ++i)
    if (!known[i].empty()) items.push_back(known[i]);
  if (!items.empty()) {
    secrets_of(service, items, loop, step);
    for (std::size_t i = 0; i < n; ++i) {
      if (known[i].empty()) continue;
      auto* v = step.secrets ? static_cast<SecretValue*>(g_hash_table_lookup(step.secrets, known[i].c_str())) : nullptr;
      if (v) {
        out[i] = value_text(v);
        done[i] = true;
      } else {
        remember(i, "");
      }
    }
    step_free(step);
  }

  // The rest: each account's item found by its attributes (the searches travel together), then
  // the secrets of those found in one request. An item only in a locked collection takes the
  // password lookup, which may unlock it.
  std::vector<Step> searches(n, Step{&pending});
  pending = 0;
  std::vector<GHashTable*> attrs(n, nullptr);
  for (std::size_t i = 0; i < n; ++i) {
    if (done[i]) continue;
    attrs[i] = secret_attributes_build(schema(), "service", svc.c_str(), "account", accounts[i].c_str(), nullptr);
    ++pending;
    secret_service_search_for_dbus_paths(
        service, schema(), attrs[i], loop.cancellable(),
        +[](GObject* source, GAsyncResult* r, gpointer p) {
          auto* s = static_cast<Step*>(p);
          secret_service_search_for_dbus_paths_finish(SECRET_SERVICE(source), r, &s->unlocked, &s->locked, &s->err);
          --*s->pending;
        },
        &searches[i]);
  }
  loop.run(pending);
  std::optional<AppError> failed;
  std::vector<std::string> found(n);
  std::vector<std::size_t> lookups;
  items.clear();
  for (std::size_t i = 0; i < n; ++i) {
    if (attrs[i]) g_hash_table_unref(attrs[i]);
    if (done[i]) continue;
    Step& s = searches[i];
    if (s.err) {
      if (!failed) failed = from_gerror(s.err, "read a secret");
      s.err = nullptr;
    } else if (s.unlocked && s.unlocked[0]) {
      found[i] = s.unlocked[0];
      items.push_back(found[i]);
    } else if (s.locked && s.locked[0]) {
      lookups.push_back(i);
    } else {
      done[i] = true;  // nothing stored
    }
    step_free(s);
  }
  if (!failed && !items.empty()) {
    secrets_of(service, items, loop, step);
    if (step.err) {
      failed = from_gerror(step.err, "read a secret");
      step.err = nullptr;
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (found[i].empty()) continue;
        auto* v =
            step.secrets ? static_cast<SecretValue*>(g_hash_table_lookup(step.secrets, found[i].c_str())) : nullptr;
        // Gone between the search and the read: as good as never stored.
        if (v) out[i] = value_text(v);
        remember(i, v ? found[i] : "");
      }
    }
    step_free(step);
  }
  if (!failed && !lookups.empty()) {
    std::vector<Step> looked(lookups.size(), Step{&pending});
    pending = static_cast<int>(lookups.size());
    for (std::size_t k = 0; k < lookups.size(); ++k)
      secret_password_lookup(
          schema(), loop.cancellable(),
          +[](GObject*, GAsyncResult* r, gpointer p) {
            auto* s = static_cast<Step*>(p);
            s->value = secret_password_lookup_finish(r, &s->err);
            --*s->pending;
          },
          &looked[k], "service", svc.c_str(), "account", accounts[lookups[k]].c_str(), nullptr);
    loop.run(pending);
    for (std::size_t k = 0; k < lookups.size(); ++k) {
      if (looked[k].err && !failed) {
        failed = from_gerror(looked[k].err, "read a secret");
        looked[k].err = nullptr;
      }
      if (looked[k].value) out[lookups[k]] = std::string(looked[k].value);
      step_free(looked[k]);
    }
  }
  g_object_unref(service);
  if (failed) return std::unexpected(std::move(*failed));
  return out;
}

Status SecretStore::set(const std::string& account, const std::string& secret) const {
  if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = secret_check(secret)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  std::string label = svc + " " + account;
  int pending = 1;
  Outcome o{&pending};
  {
    CallLoop loop(limit);
    secret_password_store(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), loop.cancellable(),
        +[](GObject*, GAsyncResult* r, gpointer p) {
          auto* o = static_cast<Outcome*>(p);
          o->done = secret_password_store_finish(r, &o->err);
          --*o->pending;
        },
        &o, "service", svc.c_str(), "account", account.c_str(), nullptr);
    loop.run(pending);
  }
  {
    // A write or a delete may move the account's item; the next read looks for it again.
    std::lock_guard lock(paths->mu);
    paths->of.erase(account);
  }
  if (o.err || !o.done) return std::unexpected(from_gerror(o.err, "store a secret"));
  return {};
}

Status SecretStore::remove(const std::string& account) const {
  if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  int pending = 1;
  Outcome o{&pending};
  {
    CallLoop loop(limit);
    secret_password_clear(
        schema(), loop.cancellable(),
        +[](GObject*, GAsyncResult* r, gpointer p) {
          auto* o = static_cast<Outcome*>(p);
          o->done = secret_password_clear_finish(r, &o->err);
          --*o->pending;
        },
        &o, "service", svc.c_str(), "account", account.c_str(), nullptr);
    loop.run(pending);
  }
  {
    // A write or a delete may move the account's item; the next read looks for it again.
    std::lock_guard lock(paths->mu);
    paths->of.erase(account);
  }
  if (o.err) return std::unexpected(from_gerror(o.err, "remove a secret"));
  return {};
}

}  // namespace orvanta::platform
