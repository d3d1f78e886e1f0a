#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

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

Result<std::vector<std::optional<std::string>>> SecretStore::get_many(const std::vector<std::string>& accounts) const {
  for (const auto& account : accounts)
    if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  std::vector<Outcome> outcomes(accounts.size());
  int pending = static_cast<int>(accounts.size());
  {
    CallLoop loop(limit);
    for (std::size_t i = 0; i < accounts.size(); ++i) {
      outcomes[i].pending = &pending;
      secret_password_lookup(
          schema(), loop.cancellable(),
          +[](GObject*, GAsyncResult* r, gpointer p) {
            auto* o = static_cast<Outcome*>(p);
            o->value = secret_password_lookup_finish(r, &o->err);
            --*o->pending;
          },
          &outcomes[i], "service", svc.c_str(), "account", accounts[i].c_str(), nullptr);
    }
    loop.run(pending);
  }
  std::vector<std::optional<std::string>> out(accounts.size());
  std::optional<AppError> failed;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    if (outcomes[i].err && !failed)
      failed = from_gerror(outcomes[i].err, "read a secret");
    else if (outcomes[i].err)
      g_error_free(outcomes[i].err);
    if (outcomes[i].value) out[i] = std::string(outcomes[i].value);
    secret_password_free(outcomes[i].value);
  }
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
  if (o.err) return std::unexpected(from_gerror(o.err, "remove a secret"));
  return {};
}

}  // namespace orvanta::platform
