// The sign-in of this terminal (status, device sign-in, sign-out) and the site audit's save.
#include <unistd.h>

#include <chrono>
#include <thread>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/origin.h"
#include "base/text.h"
#include "commands.h"
#include "platform/files.h"

namespace orvanta::cli {

namespace {

// The buffer starts zeroed and `gethostname` is told it is one byte shorter, so the last byte
// stays NUL even when a long name is cut without a terminator. A failed call gives an empty name,
// which the sign-in request still sends.
std::string hostname() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return utf8_lossy(name);
}

// Splits an eight-character code in two for reading, so ABCD1234 is shown as ABCD-1234. A code of
// another length is shown as it came.
std::string shown_code(const std::string& code) {
  return code.size() == 8 ? code.substr(0, 4) + "-" + code.substr(4) : code;
}

}  // namespace

Outcome run_auth_status(Ctx& c) {
  auto creds = c.api.sign_in();
  // Without stored credentials the command ends here, before anything is asked of the service.
  if (!creds) return std::unexpected(creds.error());
  // The service's word on it: a sign-in ended elsewhere shows as not signed in.
  auto me = c.api.call("GET", "/auth/me");
  if (!me) return std::unexpected(me.error());
  // Only the origin of the stored address is reported; an address that doesn’t parse is shown
  // whole.
  std::string origin = api_origin_parse(creds->api_url).value_or(creds->api_url);
  Json data{{"signedIn", true},
            {"apiUrl", origin},
            {"profile", c.api.store().profile()},
            {"user",
             Json{{"id", json_text(*me, "id")}, {"email", json_text(*me, "email")}, {"name", json_text(*me, "name")}}},
            {"accessExpiresAt", iso_time(creds->access_expires_at)}};
  return Done{data, "Signed in to " + origin + " as " + shown(json_text(*me, "email")) + " (profile " +
                        c.api.store().profile() + ")."};
}

// Asks for a device code, shows the person its short user code, then polls until the request is
// approved, denied or out of time. Nothing is written to the profile before an approval has
// arrived with both tokens, a user id and a lifetime.
Outcome run_auth_login(Ctx& c) {
  if (!c.words.flag("device"))
    return usage("Sign in with `orvanta auth login --device`: it shows a code to approve in orvanta.");
  Json ask{{"clientName", "orvanta-cli"}, {"clientVersion", ORVANTA_VERSION}, {"hostname", cut_chars(hostname(), 255)}};
  auto opened = c.api.call_anonymous("POST", "/auth/cli/requests", ask);
  if (!opened) return std::unexpected(opened.error());
  std::string device = json_text(*opened, "deviceCode");
  std::string code = json_text(*opened, "userCode");
  // Reads an optional number from the answer: a missing member and one that isn’t an unsigned
  // number both give the fallback, so neither stops the sign-in.
  auto number = [&](const char* key, std::uint64_t fallback) {
    const Json* m = json_member(*opened, key);
    return m ? JsonFields::read<std::uint64_t>(*m, key).value_or(fallback) : fallback;
  };
  auto interval = number("interval", 5);
  auto expires_in = number("expiresIn", 600);
  if (device.empty() || code.empty() || code.size() > 16)
    return refused("bad_answer", "orvanta sent a sign-in request this client can’t read.");
  // Keeps the polling pace within bounds whatever the service sends: 0 becomes 1 second, which
  // prevents a busy loop, and 120 becomes 30.
  interval = std::clamp<std::uint64_t>(interval, 1, 30);
  if (c.progress)
    c.progress("To sign in, open orvanta → Account & settings → CLI & agents → Approve a CLI sign-in, and enter " +
               shown_code(sanitize_text(code, false)) + ". The code works once, for " +
               std::to_string(expires_in / 60) + " minutes.");
  // The steady clock keeps the deadline right when the system time is changed. The wait is capped
  // at an hour even if the service names a longer life.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(std::min<std::uint64_t>(expires_in, 3600));
  for (;;) {
    // The first poll goes out without a pause. A failed call ends the sign-in rather than being
    // tried again.
    auto polled = c.api.call_anonymous("POST", "/auth/cli/token", Json{{"deviceCode", device}});
    if (!polled) return std::unexpected(polled.error());
    std::string status = json_text(*polled, "status");
    if (status == "denied") return refused("declined", "The sign-in was denied in orvanta. Nothing was granted.");
    if (status == "approved") {
      const Json* user = json_member(*polled, "user");
      const Json* session = json_member(*polled, "session");
      const Json* expires = json_member(*polled, "expiresIn");
      // A missing `expiresIn` is turned into an error here, so that the check below refuses it
      // just like an unreadable one. The 0 used as expiry in that case is never saved.
      auto seconds = expires ? JsonFields::read<std::uint64_t>(*expires, "expiresIn") : fail("invalid_input", "");
      Credentials creds{c.api.base(),
                        json_text(*polled, "accessToken"),
                        json_text(*polled, "refreshToken"),
                        seconds ? unix_now_ms() + *seconds * 1000 : 0,
                        User{user ? json_text(*user, "id") : "", user ? json_text(*user, "email") : ""},
                        session ? json_text(*session, "id") : ""};
      if (creds.access_token.empty() || creds.refresh_token.empty() || creds.user.id.empty() || !seconds)
        return refused("bad_answer", "orvanta sent a sign-in this client can’t read.");
      // The folder is locked only now, around the save, so a wait of many minutes for approval
      // doesn’t hold up other runs that need the lock.
      auto lock = FolderLock::take(c.api.store().dir());
      if (!lock) return refused("io", lock.error().message);
      if (auto saved = c.api.store().save(creds); !saved)
        return refused(saved.error().code, "Signed in, but the sign-in couldn’t be saved in " +
                                               c.api.store().file().string() + " (" + saved.error().message + ").");
      // The answer names the user and profile but leaves out both tokens, since it may be printed
      // or logged.
      return Done{Json{{"signedIn", true},
                       {"apiUrl", c.api.origin()},
                       {"profile", c.api.store().profile()},
                       {"user", Json{{"id", creds.user.id}, {"email", creds.user.email}}}},
                  "Signed in as " + shown(creds.user.email) + "."};
    }
    if (status != "pending") return refused("bad_answer", "orvanta sent a sign-in state this client doesn’t know.");
    // Stops as soon as the next poll would fall after the deadline. With a 600-second life and a
    // 5-second interval, a poll at 597 seconds is the last one, and the command doesn’t sleep
    // first.
    if (std::chrono::steady_clock::now() + std::chrono::seconds(interval) > until)
      return refused("timeout", "The code expired before it was approved. Run `orvanta auth login --device` again.");
    std::this_thread::sleep_for(std::chrono::seconds(interval));
  }
}

// Ends the sign-in at the service, then removes the profile here. The lock is taken before the
// read, so the tokens read, ended and removed belong to the same sign-in.
Outcome run_auth_logout(Ctx& c) {
  auto lock = FolderLock::take(c.api.store().dir());
  if (!lock) return refused("io", lock.error().message);
  auto r = c.api.store().read();
  // Signing out twice is no error: a missing profile answers success, with `revoked` false because
  // nothing was ended.
  if (r.state == ProfileRead::State::missing)
    return Done{Json{{"signedOut", true}, {"revoked", false}}, "This terminal wasn’t signed in."};
  if (r.state == ProfileRead::State::damaged) return std::unexpected(c.api.unreadable_file(r.problem));
  // Nothing is ended at the service unless the file can then lose the profile.
  if (auto writable = c.api.store().rewritable(); !writable)
    return std::unexpected(c.api.unreadable_file(writable.error().message));
  // Ended at the service that issued it, whatever address this run was given.
  ApiOptions issuer;
  issuer.api_url = r.credentials->api_url;
  Api at_issuer(c.env, issuer);
  // The outcome is kept rather than checked at once: the local profile is removed even when this
  // call fails, and `revoked` tells the caller which of the two happened.
  auto ended =
      at_issuer.call_anonymous("POST", "/auth/native/logout", Json{{"refreshToken", r.credentials->refresh_token}});
  if (auto removed = c.api.store().remove(); !removed) return refused(removed.error().code, removed.error().message);
  return Done{Json{{"signedOut", true}, {"revoked", ended.has_value()}},
              ended ? "Signed out." : "Signed out here; orvanta couldn’t be reached to end the sign-in there."};
}

// Builds the snapshot from the audit file, with the command’s options and the session laid over it
// in turn, and posts it to the project.
Outcome run_visibility_save(Ctx& c) {
  auto project = project_of(c);
  if (!project) return std::unexpected(project.error());
  auto audit_path = c.words.value("audit");
  if (!audit_path) return usage("Give the audit with --audit <file>.");
  // Reads a file as JSON and puts its path in front of each error, so that the person can tell the
  // audit from the findings. A file of exactly 4 MiB (4,194,304 bytes) still passes.
  auto read_json_file = [](const std::string& path) -> std::expected<Json, Json> {
    auto text = platform::read_file(path);
    if (!text) return usage(path + ": " + text.error().message());
    if (text->size() > (4u << 20)) return usage(path + " is larger than 4 MiB.");
    auto parsed = json_read_strict(*text);
    if (!parsed) return usage(path + " is not valid JSON: " + parsed.error().message);
    return *parsed;
  };
  auto audit = read_json_file(*audit_path);
  if (!audit) return std::unexpected(audit.error());
  if (!audit->is_object()) return usage(*audit_path + " must hold one JSON object.");
  Json body = *audit;
  // An audit without a `kind` is accepted and gets one below; one that names a different kind is
  // refused rather than relabelled.
  if (const std::string* kind = json_text_member(body, "kind"); kind && *kind != "site_audit")
    return usage(*audit_path + " is a “" + *kind + "” record; this saves site audits.");
  body["kind"] = "site_audit";
  if (auto findings_path = c.words.value("findings")) {
    auto findings = read_json_file(*findings_path);
    if (!findings) return std::unexpected(findings.error());
    // The file may hold a bare list or an object with a `findings` list. The pointer refers into
    // `findings`, so the list is copied into the body while that value is still alive.
    const Json* list = findings->is_array() ? &*findings : json_member(*findings, "findings");
    if (!list || !list->is_array()) return usage(*findings_path + " must hold a list of findings.");
    body["findings"] = *list;
  }
  // The option wins over an id in the audit file, and a new one is made only when both are
  // missing. Keeping the file’s id lets a repeated save of the same file count as the same change.
  if (c.words.value("mutation-id") || !body.contains("mutationId")) {
    auto mutation = mutation_id_of(c, "mutation-id");
    if (!mutation) return std::unexpected(mutation.error());
    body["mutationId"] = *mutation;
  }
  // The session of this run replaces a `sessionId` that the audit file may carry.
  if (auto s = session_id_of(c.env)) body["sessionId"] = *s;
  auto answer = c.api.call("POST", "/projects/" + seg(*project) + "/visibility/snapshots", body);
  if (!answer) return std::unexpected(answer.error());
  return Done{*answer, json_text(*answer, "id")};
}

}  // namespace orvanta::cli
