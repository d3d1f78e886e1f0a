#include "platform/secret_store.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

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

// Runs a libsecret call with a cancellable that fires when the time limit passes.
template <class F>
auto with_limit(std::chrono::milliseconds limit, F&& call) {
  GCancellable* cancel = g_cancellable_new();
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // Plain and joined in this scope: a group would add only a name to one call's timer.
  std::thread timer([&] {
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancel);
  });
  auto result = call(cancel);
  {
    std::lock_guard lock(mu);
    done = true;
  }
  cv.notify_all();
  timer.join();
  g_object_unref(cancel);
  return result;
}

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
  if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  GError* err = nullptr;
  gchar* value = with_limit(limit, [&](GCancellable* c) {
    return secret_password_lookup_sync(schema(), c, &err, "service", svc.c_str(), "account", account.c_str(), nullptr);
  });
  if (err) return std::unexpected(from_gerror(err, "read a secret"));
  if (!value) return std::optional<std::string>();
  std::string out(value);
  secret_password_free(value);
  return std::optional<std::string>(std::move(out));
}

Status SecretStore::set(const std::string& account, const std::string& secret) const {
  if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = secret_check(secret)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  GError* err = nullptr;
  std::string label = svc + " " + account;
  gboolean ok = with_limit(limit, [&](GCancellable* c) {
    return secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), c, &err,
                                      "service", svc.c_str(), "account", account.c_str(), nullptr);
  });
  if (err || !ok) return std::unexpected(from_gerror(err, "store a secret"));
  return {};
}

Status SecretStore::remove(const std::string& account) const {
  if (auto e = account_check(account)) return std::unexpected(*e);
  if (auto e = no_bus()) return std::unexpected(*e);
  GError* err = nullptr;
  with_limit(limit, [&](GCancellable* c) {
    return secret_password_clear_sync(schema(), c, &err, "service", svc.c_str(), "account", account.c_str(), nullptr);
  });
  if (err) return std::unexpected(from_gerror(err, "remove a secret"));
  return {};
}

}  // namespace orvanta::platform
