// One orvanta agent's tool policy on disk (`policy.json` in its state folder) and in memory:
// mode, the person's rules and allowances, the conversation's taint and the approval cards that
// wait for the person. Every function here runs under the SessionToolPolicy lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "chat/path_rules.h"  // TaintSource
#include "chat/tool_policy.h"

namespace orvanta {

struct HostCallContext;

struct PolicyRule {
  std::string id;
  std::string effect;  // "allow", "deny" or "ask"
  std::string pattern;
  std::string origin;  // "person" for rules kept from a card
  std::uint64_t at = 0;
};

struct Allowance {
  std::string kind = "spend";
  std::string spend;  // the spending category, such as "image"
  std::uint64_t at = 0;
};

struct Taint {
  std::uint64_t at = 0;
  std::vector<TaintSource> sources;  // at most 20, oldest first
};

struct Card {
  std::string call_id;
  Json approval;
  std::uint64_t at = 0;
  std::optional<TaintSource> taint;
  // policy_call_digest of the call the card was raised for: an answer binds to these arguments.
  // Empty (a file written before digests) never matches, so such a card is asked again.
  std::string digest;
};

struct PolicyFile {
  std::uint32_t version = 1;
  std::string mode = "allowlist";
  std::vector<PolicyRule> rules;
  std::vector<Allowance> allowances;
  std::optional<Taint> taint;
  std::vector<Card> pending;
};

// An answered card, held until the agent's policy.wait collects it.
struct DecidedCall {
  PolicyVerdict verdict;  // the ask with the card as raised
  Json answer;
  std::string digest;
  std::string tool;    // of the call, when the policy saw it decided in this run
  std::string action;  // its `action` for tool "orvanta"
  std::uint64_t order = 0;
};

// A call this run's policy let through, for policy_call_allowed.
struct AllowedCall {
  std::uint64_t gen = 0;
  std::string tool;
  std::string action;
  std::string digest;
  std::uint64_t order = 0;
};

// What the policy last saw decided for a call id that asks (tool and action), so an answer
// collected later can be recorded as allowed for that tool.
struct CallFacts {
  std::string tool;
  std::string action;
};

struct PolicyState {
  PolicyFile file;
  std::map<std::string, DecidedCall> decided;  // bounded by kPolicyDecidedMax
  std::set<std::uint64_t> ended_generations;
  std::map<std::string, AllowedCall> allowed;  // bounded by kPolicyAllowedMax
  std::map<std::string, CallFacts> facts;      // bounded with `pending`
  std::uint64_t allowed_order = 0;
  std::uint64_t decided_order = 0;
  // The file on disk couldn't be read: the next save first keeps it aside as policy.json.damaged.
  bool damaged = false;
};

inline constexpr std::size_t kPolicyPendingMax = 8;
inline constexpr std::size_t kPolicyTaintSourcesMax = 20;
inline constexpr std::size_t kPolicyAllowedMax = 256;
// Answers whose agent never came back for them; the oldest go first.
inline constexpr std::size_t kPolicyDecidedMax = 256;

struct BuiltinRule {
  const char* id;
  const char* effect;
  const char* pattern;
};
// d1–d5: ahead of the file's rules, never written, never removed.
std::span<const BuiltinRule> policy_builtin_rules();

std::filesystem::path policy_file_path(const std::filesystem::path& session_dir, std::string_view agent_id);
PolicyFile policy_file_defaults();

// The file's text read as a PolicyFile: an unknown mode reads as "allowlist", unknown keys are
// skipped; a duplicated key, a wrong shape or a version other than 1 fails.
Result<PolicyFile> policy_file_parse(std::string_view text);
// The exact bytes of policy.json: two-space indentation, declared key order, no final line feed.
std::string policy_file_text(const PolicyFile& file);

// The context's agent state: the map's entry, or a new one read from its file. A missing file
// gives the defaults; an unreadable one mode "ask" with the "unknown" taint (and the line on
// standard error), kept aside at the next save. Never writes.
PolicyState& policy_file_load(std::map<std::string, PolicyState>& states, const HostCallContext& ctx);

// Writes the agent's file through policy.json.tmp and a rename. A failure is printed on
// standard error and answered ("io" with the system's text); the state is left as it is.
Status policy_file_save(const HostCallContext& ctx, PolicyState& state);

// {mode, taint, rules (built-in first), allowances, pending (call ids), rev}.
Json policy_snapshot_json(const PolicyState& state);

// True when the state had no taint before.
bool policy_taint_add(PolicyState& state, TaintSource source);
void policy_allowances_remove_spend(PolicyState& state, std::string_view spend);
void policy_allowances_clear(PolicyState& state);
void policy_rules_remove(PolicyState& state, std::string_view rule_id);

// SHA-256 (hex) over the tool name and the arguments' compact JSON (keys sorted): what binds a
// card or an answer to one call.
Result<std::string> policy_call_digest(std::string_view tool, const Json& args);
// The `action` text of an orvanta call's arguments; empty when missing or not a text.
std::string policy_call_action(const Json& args);

}  // namespace orvanta
