/*
 * Looks at the Codex CLI through one short-lived client, reports the findings as JSON and enters
 * the CLI as a provider with roles. codex_status_look fills its status step by step, so a failure
 * midway keeps what was learned before it and adds an error text. codex_provider_add runs no CLI
 * itself: it relies on the look passed in and edits the configuration through providers_update.
 */
#include "providers/codex_account.h"

#include <algorithm>
#include <filesystem>

#include "app/program_version.h"
#include "base/clock.h"
#include "base/json_read.h"
#include "platform/search_path.h"
#include "providers/codex.h"
#include "providers/list.h"

namespace orvanta {
namespace {

Json text_or_null(const std::optional<std::string>& s) { return s ? Json(*s) : Json(nullptr); }

// Without an object at rateLimits.primary there are no limits at all. Inside it each field stands
// alone: one of the wrong type keeps its default, so used_percent stays 0 while the reset time may
// still be read.
std::optional<CodexLimits> limits_of(const Json& result) {
  if (!result.is_object()) return std::nullopt;
  auto rl = result.find("rateLimits");
  if (rl == result.end() || !rl->is_object()) return std::nullopt;
  auto primary = rl->find("primary");
  if (primary == rl->end() || !primary->is_object()) return std::nullopt;
  CodexLimits l;
  if (auto it = primary->find("usedPercent"); it != primary->end() && it->is_number())
    l.used_percent = it->get<double>();
  // A negative or fractional duration isn't an unsigned number and is left out.
  if (auto it = primary->find("windowDurationMins"); it != primary->end() && it->is_number_unsigned())
    l.window_mins = it->get<std::uint64_t>();
  if (auto it = primary->find("resetsAt"); it != primary->end()) l.resets_at = codex_reset_ms(*it);
  return l;
}

Record codex_record() {
  Record r;
  r.id = "codex";
  r.kind = "codex";
  r.name = "Codex";
  r.added_at = unix_now_ms();
  // One clock reading serves both times, since the look that found the CLI signed in counts as the
  // first test.
  r.tested_at = r.added_at;
  r.status = "ok";
  return r;
}

}  // namespace

Json codex_status_json(const CodexStatus& s) {
  Json limits = nullptr;
  if (s.limits) {
    limits = Json{{"usedPercent", s.limits->used_percent},
                  {"windowMins", s.limits->window_mins ? Json(*s.limits->window_mins) : Json(nullptr)},
                  {"resetsAt", s.limits->resets_at ? Json(*s.limits->resets_at) : Json(nullptr)}};
  }
  return Json{{"found", s.found},
              {"path", text_or_null(s.path)},
              {"version", text_or_null(s.version)},
              {"signedIn", s.signed_in},
              {"account", text_or_null(s.account)},
              {"plan", text_or_null(s.plan)},
              {"limits", std::move(limits)},
              {"error", text_or_null(s.error)}};
}

CodexStatus codex_status_look(const std::string& search_path) {
  CodexStatus s;
  auto program = platform::find_program_in_path(search_path, "codex");
  if (!program) return s;
  s.found = true;
  s.path = program->string();
  s.version = cli_version_probe(*program, search_path);

  std::error_code ec;
  std::filesystem::path tmp = std::filesystem::temp_directory_path(ec);
  // The overload with an error code doesn't throw, so a missing temporary folder ends in this
  // fallback.
  if (ec) tmp = "/tmp";
  auto client = codex_start(*program, search_path, tmp);
  if (!client) {
    s.error = client.error().message;
    return s;
  }
  auto account = codex_account_read(**client);
  // A failed read sets the error, while a null account leaves both signed_in false and the error
  // empty; that is how signed out differs from unknown.
  if (!account) {
    s.error = account.error().message;
  } else if (account->is_object()) {
    s.signed_in = true;
    if (const std::string* type = json_text_member(*account, "type")) s.account = *type;
    if (const std::string* plan = json_text_member(*account, "planType")) s.plan = *plan;
    // A failed read of the limits leaves them unknown; the look itself stands.
    if (auto limits = codex_request(**client, "account/rateLimits/read", Json::object(), kCodexRequestLimit))
      s.limits = limits_of(*limits);
  }
  codex_close(**client);
  return s;
}

Result<OrderedJson> codex_provider_add(ProviderStore& store, const CodexStatus& look,
                                       const std::vector<std::string>& roles) {
  if (!look.signed_in) return fail("signed_out", kCodexAddSignedOut);
  OrderedJson list;
  TRY(providers_update(
      store,
      [&](Config& c) -> Status {
        // An existing record is kept unchanged, so adding twice makes no duplicate and only
        // assigns the roles again.
        auto it = std::find_if(c.providers.begin(), c.providers.end(), [](const Record& r) { return r.id == "codex"; });
        if (it == c.providers.end()) {
          c.providers.push_back(codex_record());
          // push_back may move the vector's storage, which invalidates the old iterator.
          it = std::prev(c.providers.end());
        }
        const Record& rec = *it;
        auto can = record_capabilities(rec);
        for (const auto& name : roles) {
          if (std::find(can.begin(), can.end(), name) == can.end()) continue;
          // Replaces whatever provider held the role before. Only "image" gets a shape; other
          // roles get none.
          c.roles[name] = Role{"codex", role_default_model(rec, name),
                               name == "image" ? std::optional<std::string>("9:16") : std::nullopt};
        }
        return {};
      },
      [&](const Config& c) -> Status {
        // The callback can return only a Status, so the list leaves through the captured variable.
        list = providers_list_of(c);
        return {};
      }));
  return list;
}

}  // namespace orvanta
