/*
 * Turns one agent's policy.json into a PolicyState, lets callers change that state in memory, and
 * writes it back. policy_file_load keeps one state per agent id in the caller's map and parses the
 * file only when the map has no entry; policy_file_text is the counterpart of policy_file_parse
 * and fixes the bytes that a save writes. The small edit functions (taint, allowances, rules)
 * change memory only, so a change reaches the disk when policy_file_save is called after it. The
 * damaged flag links the two ends: a load that can't read the file sets it, and the next save
 * moves that file aside before writing.
 */
#include "chat/policy_file.h"

#include <atomic>
#include <cstdio>

#include "base/clock.h"
#include "base/json_read.h"
#include "base/sha256.h"
#include "chat/chat_state.h"
#include "platform/files.h"
#include "sessions/agents/agent_env.h"

namespace orvanta {

namespace fs = std::filesystem;

namespace {

// These rows live outside PolicyFile, so policy_rules_remove with the id "d1" leaves the built-in
// rule in place; it looks only at the file's rules.
constexpr BuiltinRule kBuiltinRules[] = {
    {"d1", "deny", "Write(.orvanta/**)"},
    {"d2", "deny", "Edit(.orvanta/**)"},
    {"d3", "ask", "Shell(orvanta publish:*)"},
    {"d4", "ask", "Shell(curl:*)"},
    {"d5", "ask", "Shell(wget:*)"},
};

// One counter for all agents in the process, so the revisions of one agent rise but may skip
// numbers. It starts again at 0 with the process.
std::atomic<std::uint64_t> snapshot_rev{0};

// Always a failure, meant to be wrapped in TRY so that policy_file_parse returns at once; the
// lines after such a check rely on the shape being right.
Status shape(const char* what) { return fail("invalid_input", std::string("policy.json: ") + what); }

// A field by the reader's rules, in policy.json's own words when it can't be read.
template <class T>
Result<T> field(const Json& o, const char* key, const char* must_be) {
  // A value that isn't an object and a field that can't be read give the same kind of message, for
  // example "policy.json: at must be a whole number of milliseconds"; the reader's own error text
  // is dropped.
  auto fields = JsonFields::of(o);
  auto v = fields ? fields->get<T>(key) : Result<T>(std::unexpected(fields.error()));
  if (!v) return fail("invalid_input", std::string("policy.json: ") + key + " must be " + must_be);
  return v;
}
Result<std::string> need_text(const Json& o, const char* key) { return field<std::string>(o, key, "a text"); }
Result<std::uint64_t> need_ms(const Json& o, const char* key) {
  return field<std::uint64_t>(o, key, "a whole number of milliseconds");
}

Result<TaintSource> taint_source_read(const Json& o) {
  if (!o.is_object()) return fail("invalid_input", "policy.json: a taint source must be an object");
  TaintSource s;
  s.source = TRY(need_text(o, "source"));
  s.detail = TRY(need_text(o, "detail"));
  s.at = TRY(need_ms(o, "at"));
  return s;
}

// An array member: missing gives none; anything but an array fails.
Result<const Json*> optional_array(const Json& o, const char* key) {
  // The pointer leads into `o`, so the parsed document must outlive its use. Success with a null
  // pointer means the member is missing, which is why callers test the pointer after TRY.
  const Json* m = json_member(o, key);
  if (!m) return nullptr;
  if (!m->is_array()) return fail("invalid_input", std::string("policy.json: ") + key + " must be an array");
  return m;
}

OrderedJson taint_source_json(const TaintSource& s) {
  OrderedJson o = OrderedJson::object();
  o["source"] = s.source;
  o["detail"] = s.detail;
  o["at"] = s.at;
  return o;
}

// No taint is written as an explicit null, so the key is in the file either way; the parser reads
// null and a missing key alike.
OrderedJson taint_json(const std::optional<Taint>& taint) {
  if (!taint) return nullptr;
  OrderedJson o = OrderedJson::object();
  o["at"] = taint->at;
  o["sources"] = OrderedJson::array();
  for (const auto& s : taint->sources) o["sources"].push_back(taint_source_json(s));
  return o;
}

void print_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// The first of policy.json.damaged, policy.json.damaged-2, … that doesn't exist yet.
fs::path damaged_aside_path(const fs::path& path) {
  // symlink_status looks at the link itself, so a link whose target is gone still counts as a
  // taken name. With .damaged and .damaged-2 present, the answer is .damaged-3.
  std::error_code ec;
  fs::path first = path;
  first += ".damaged";
  if (!fs::exists(fs::symlink_status(first, ec))) return first;
  for (unsigned n = 2;; ++n) {
    fs::path next = path;
    next += ".damaged-" + std::to_string(n);
    if (!fs::exists(fs::symlink_status(next, ec))) return next;
  }
}

Status save_inner(const HostCallContext& ctx, PolicyState& state) {
  // The id becomes a folder name in the path below, so it is checked before anything touches the
  // disk.
  if (!agent_id_valid(ctx.agent_id)) return fail("usage", "That agent id can’t name a folder.");
  fs::path path = policy_file_path(ctx.session_dir, ctx.agent_id);
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return fail("io", ec.message(), "create " + path.parent_path().string());
  // This must come before the write: the rename at the end would otherwise replace the only copy
  // of the unreadable file.
  if (state.damaged) {
    // The unreadable file is the person's to look at; it is never overwritten.
    if (fs::exists(fs::symlink_status(path, ec))) {
      fs::path aside = damaged_aside_path(path);
      fs::rename(path, aside, ec);
      // Returning here leaves `damaged` set and the file where it is, so the next save tries the
      // move again.
      if (ec) return fail("io", ec.message(), "move " + path.string() + " aside");
    }
    // Cleared before the write on purpose of order: by now nothing unreadable is left at the path,
    // so if the write below fails, a later save has nothing to move.
    state.damaged = false;
  }
  std::string text = policy_file_text(state.file);
  // The temporary file sits in the same folder as the target, so the rename stays within one file
  // system.
  fs::path temp = path.parent_path() / "policy.json.tmp";
  // A temporary file left by an interrupted save is ours; the write creates it new, never
  // following a link.
  auto st = fs::symlink_status(temp, ec);
  // Removing a link removes the link and not its target. Anything else of that name, such as a
  // folder, is left alone.
  if (fs::is_regular_file(st) || fs::is_symlink(st)) fs::remove(temp, ec);
  if (auto err = platform::write_replace(temp, path, text)) return fail("io", err.message(), "write " + path.string());
  return {};
}

}  // namespace

std::span<const BuiltinRule> policy_builtin_rules() { return kBuiltinRules; }

// Only builds the path and checks nothing; load and save both test the agent id before they call
// it.
fs::path policy_file_path(const fs::path& session_dir, std::string_view agent_id) {
  return agent_state_dir(session_dir, agent_id) / "policy.json";
}

PolicyFile policy_file_defaults() { return PolicyFile{}; }

// All or nothing: the result is built in a local value, so a failure at any field gives the caller
// an error and no half-read policy.
Result<PolicyFile> policy_file_parse(std::string_view text) {
  Json doc = TRY(json_read_strict(text));
  if (!doc.is_object()) return fail("invalid_input", "policy.json: not an object");
  PolicyFile f;
  auto version = doc.find("version");
  // The number must be a plain unsigned integer: a text "1", a fraction or a negative number fails
  // like a wrong version.
  if (version == doc.end() || !version->is_number_unsigned() || version->get<std::uint64_t>() != 1)
    return fail("invalid_input", "policy.json: version must be 1");
  f.mode = TRY(need_text(doc, "mode"));
  // The unknown word isn't remembered, so the next save writes "allowlist" in its place.
  if (f.mode != "ask" && f.mode != "allowlist" && f.mode != "skip") f.mode = "allowlist";

  if (const Json* rules = TRY(optional_array(doc, "rules"))) {
    // Only the types are checked here: effect, pattern and origin are kept as whatever text they
    // hold, in the file's order.
    for (const auto& r : *rules) {
      if (!r.is_object()) TRY(shape("a rule must be an object"));
      PolicyRule rule;
      rule.id = TRY(need_text(r, "id"));
      rule.effect = TRY(need_text(r, "effect"));
      rule.pattern = TRY(need_text(r, "pattern"));
      rule.origin = TRY(need_text(r, "origin"));
      rule.at = TRY(need_ms(r, "at"));
      f.rules.push_back(std::move(rule));
    }
  }
  if (const Json* allowances = TRY(optional_array(doc, "allowances"))) {
    for (const auto& a : *allowances) {
      if (!a.is_object()) TRY(shape("an allowance must be an object"));
      Allowance al;
      al.kind = TRY(need_text(a, "kind"));
      al.spend = TRY(need_text(a, "spend"));
      al.at = TRY(need_ms(a, "at"));
      f.allowances.push_back(std::move(al));
    }
  }
  if (auto t = doc.find("taint"); t != doc.end() && !t->is_null()) {
    if (!t->is_object()) TRY(shape("taint must be an object or null"));
    Taint taint;
    taint.at = TRY(need_ms(*t, "at"));
    auto sources = t->find("sources");
    if (sources == t->end() || !sources->is_array()) TRY(shape("taint sources must be an array"));
    // Sources are stored oldest first, so trimming takes from the front: of 23 in the file, the
    // first 3 go and the last 20 stay.
    for (const auto& s : *sources) taint.sources.push_back(TRY(taint_source_read(s)));
    while (taint.sources.size() > kPolicyTaintSourcesMax) taint.sources.erase(taint.sources.begin());
    f.taint = std::move(taint);
  }
  if (const Json* pending = TRY(optional_array(doc, "pending"))) {
    for (const auto& c : *pending) {
      if (!c.is_object()) TRY(shape("a card must be an object"));
      Card card;
      card.call_id = TRY(need_text(c, "callId"));
      auto approval = c.find("approval");
      if (approval == c.end()) TRY(shape("a card needs its approval"));
      // The approval may be JSON of any type; it is carried along without being looked into.
      card.approval = *approval;
      card.at = TRY(need_ms(c, "at"));
      if (auto t = c.find("taint"); t != c.end() && !t->is_null()) card.taint = TRY(taint_source_read(*t));
      // Only a missing digest is let through and stays empty. A null here fails, unlike a null
      // taint.
      if (auto d = c.find("digest"); d != c.end()) {
        if (!d->is_string()) TRY(shape("a card's digest must be a text"));
        card.digest = d->get<std::string>();
      }
      f.pending.push_back(std::move(card));
    }
  }
  return f;
}

std::string policy_file_text(const PolicyFile& f) {
  // OrderedJson keeps keys in the order they are assigned, so the order of the statements in this
  // function is the order in the file; moving one changes the bytes.
  OrderedJson o = OrderedJson::object();
  o["version"] = f.version;
  o["mode"] = f.mode;
  o["rules"] = OrderedJson::array();
  for (const auto& r : f.rules) {
    OrderedJson j = OrderedJson::object();
    j["id"] = r.id;
    j["effect"] = r.effect;
    j["pattern"] = r.pattern;
    j["origin"] = r.origin;
    j["at"] = r.at;
    o["rules"].push_back(std::move(j));
  }
  o["allowances"] = OrderedJson::array();
  for (const auto& a : f.allowances) {
    OrderedJson j = OrderedJson::object();
    j["kind"] = a.kind;
    j["spend"] = a.spend;
    j["at"] = a.at;
    o["allowances"].push_back(std::move(j));
  }
  o["taint"] = taint_json(f.taint);
  o["pending"] = OrderedJson::array();
  // The approval goes through text to get from Json to OrderedJson. Bytes in it that aren't valid
  // UTF-8 become the replacement character there, where a strict dump would throw.
  for (const auto& c : f.pending) {
    OrderedJson j = OrderedJson::object();
    j["callId"] = c.call_id;
    // The card keeps the key order it has in memory: ascending, as every card is built.
    j["approval"] = OrderedJson::parse(c.approval.dump(-1, ' ', false, Json::error_handler_t::replace));
    j["at"] = c.at;
    j["taint"] = c.taint ? taint_source_json(*c.taint) : OrderedJson(nullptr);
    j["digest"] = c.digest;
    o["pending"].push_back(std::move(j));
  }
  return json_pretty(o);
}

PolicyState& policy_file_load(std::map<std::string, PolicyState>& states, const HostCallContext& ctx) {
  // A known agent is answered from memory, so edits made to the file on disk after the first load
  // aren't seen.
  if (auto it = states.find(ctx.agent_id); it != states.end()) return it->second;
  PolicyState state;
  // An id that can't name a folder still gets a state with the defaults, though policy_file_save
  // will refuse to write it.
  if (agent_id_valid(ctx.agent_id)) {
    fs::path path = policy_file_path(ctx.session_dir, ctx.agent_id);
    auto text = platform::read_file(path);
    // Only a file that doesn't exist keeps the plain defaults. Any other read error goes on as
    // empty text, which is not valid JSON, and so ends in the same branch as a broken file.
    if (text || text.error() != std::errc::no_such_file_or_directory) {
      auto parsed = policy_file_parse(text ? std::string_view(*text) : std::string_view());
      if (parsed) {
        state.file = std::move(*parsed);
      } else {
        print_line("orvanta-agent: " + path.string() + " couldn’t be read; starting from the defaults, marked");
        // What the person allowed can't be known, so nothing runs unasked until they decide.
        std::uint64_t now = unix_now_ms();
        state.file = policy_file_defaults();
        state.file.mode = "ask";
        // The taint and its one source share the same time stamp.
        state.file.taint = Taint{now, {TaintSource{"unknown", "policy.json couldn’t be read", now}}};
        state.damaged = true;
      }
    }
  }
  // References into a std::map stay valid while other entries are added, so the caller can keep
  // this one as long as the entry isn't erased.
  return states.emplace(ctx.agent_id, std::move(state)).first->second;
}

Status policy_file_save(const HostCallContext& ctx, PolicyState& state) {
  Status st;
  try {
    // Exceptions thrown while paths or JSON text are built become an "io" failure here, so callers
    // only have to look at the Status.
    st = save_inner(ctx, state);
  } catch (const std::exception& ex) {
    st = fail("io", ex.what());
  }
  if (!st) print_line("orvanta-agent: couldn’t write policy.json for " + ctx.agent_id + ": " + st.error().message);
  return st;
}

// A view for display and not a copy of the file: rules lose their `at`, cards shrink to their call
// ids, and the built-in rules appear with the origin "default".
Json policy_snapshot_json(const PolicyState& state) {
  const PolicyFile& f = state.file;
  Json o = Json::object();
  o["mode"] = f.mode;
  if (f.taint) {
    Json sources = Json::array();
    for (const auto& s : f.taint->sources)
      sources.push_back(Json{{"source", s.source}, {"detail", s.detail}, {"at", s.at}});
    o["taint"] = Json{{"at", f.taint->at}, {"sources", std::move(sources)}};
  } else {
    o["taint"] = nullptr;
  }
  Json rules = Json::array();
  for (const auto& r : kBuiltinRules)
    rules.push_back(Json{{"id", r.id}, {"effect", r.effect}, {"pattern", r.pattern}, {"origin", "default"}});
  for (const auto& r : f.rules)
    rules.push_back(Json{{"id", r.id}, {"effect", r.effect}, {"pattern", r.pattern}, {"origin", r.origin}});
  o["rules"] = std::move(rules);
  Json allowances = Json::array();
  for (const auto& a : f.allowances) allowances.push_back(Json{{"kind", a.kind}, {"spend", a.spend}, {"at", a.at}});
  o["allowances"] = std::move(allowances);
  Json pending = Json::array();
  for (const auto& c : f.pending) pending.push_back(c.call_id);
  o["pending"] = std::move(pending);
  // fetch_add returns the old value, so the first snapshot is 1. Each call takes a new number,
  // even when the state hasn't changed.
  o["rev"] = snapshot_rev.fetch_add(1) + 1;
  return o;
}

bool policy_taint_add(PolicyState& state, TaintSource source) {
  auto& taint = state.file.taint;
  if (!taint) {
    // Braced initialisers are evaluated left to right, so source.at is read before source is moved
    // from.
    taint = Taint{source.at, {std::move(source)}};
    return true;
  }
  // The same source and detail count as a duplicate, whatever their times; the stored entry keeps
  // its first `at`.
  for (const auto& s : taint->sources)
    if (s.source == source.source && s.detail == source.detail) return false;
  // The 21st source pushes out the oldest one, while the taint's own `at` stays that of the very
  // first.
  taint->sources.push_back(std::move(source));
  while (taint->sources.size() > kPolicyTaintSourcesMax) taint->sources.erase(taint->sources.begin());
  return false;
}

void policy_allowances_remove_spend(PolicyState& state, std::string_view spend) {
  // Compares the category alone, so every allowance with that category goes, whatever its kind.
  std::erase_if(state.file.allowances, [&](const Allowance& a) { return a.spend == spend; });
}

void policy_allowances_clear(PolicyState& state) { state.file.allowances.clear(); }

void policy_rules_remove(PolicyState& state, std::string_view rule_id) {
  std::erase_if(state.file.rules, [&](const PolicyRule& r) { return r.id == rule_id; });
}

Result<std::string> policy_call_digest(std::string_view tool, const Json& args) {
  std::string text(tool);
  // The zero byte marks where the tool name ends. Without it, tool "x1" with arguments 2 and tool
  // "x" with arguments 12 would both hash "x12".
  text.push_back('\0');
  text += args.dump(-1, ' ', false, Json::error_handler_t::replace);
  return sha256_hex(text);
}

std::string policy_call_action(const Json& args) { return json_text(args, "action"); }

}  // namespace orvanta
