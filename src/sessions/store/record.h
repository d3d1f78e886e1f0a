// The session record `SessionMeta` and its nested records, their text form in `session.json`
// and their free JSON forms for events and replies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/failure.h"
#include "base/error.h"
#include "base/json_read.h"

namespace orvanta {

enum class SessionState { Open, Quit, Closed };

std::string_view session_state_name(SessionState s);

struct AgentModelRef {
  std::string choice_id;
  std::string model;
  std::optional<std::string> effort;
};

struct ExitInfo {
  std::optional<std::uint32_t> code;
  bool success = false;
  bool by_app = false;
  std::uint64_t at = 0;
};

struct AgentMeta {
  std::string id;
  std::string kind;
  std::string name;
  std::uint64_t created_at = 0;
  std::optional<std::uint64_t> started_at;
  std::optional<std::string> claude_session_id;
  std::optional<ExitInfo> last_exit;
  bool was_running = false;
  std::optional<AgentModelRef> model;
};

struct ImageItem {
  std::string state;
  std::optional<std::string> file;
  std::optional<std::string> saved_asset_id;
};

struct ImageJob {
  std::string prompt;
  std::string shape;
  std::string provider_id;
  std::string provider_name;
  std::string model;
  std::string state;
  std::vector<ImageItem> items;
  std::optional<Failure> failure;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> ended_at;
  std::string id;
  std::optional<std::string> call_id;
  bool notify = false;
  bool notified = false;
};

struct ViewMeta {
  std::string id;
  std::string name;
  std::string title;
  std::string kind;
  std::string agent_id;
  std::optional<std::string> file;
  std::uint64_t created_at = 0;
  std::uint64_t updated_at = 0;
  std::optional<Json> form;
  std::optional<Json> answer;
  std::optional<std::uint64_t> answered_at;
  std::optional<std::string> delivery;
  std::optional<std::string> saved_asset_id;
  std::optional<ImageJob> job;
  std::optional<Json> skill;
  std::optional<Json> visibility;
};

struct HeldMessage {
  std::string id;
  std::string agent_id;
  std::string text;
  std::uint64_t created_at = 0;
  std::optional<std::string> view_id;
};

struct SavedItem {
  std::string view_id;
  std::string asset_id;
  std::string title;
  std::uint64_t at = 0;
  std::uint64_t version = 0;
  std::optional<std::string> content_id;
  std::optional<std::uint64_t> item;
};

struct SessionMeta {
  std::uint32_t version = 1;
  std::string id;
  std::string owner_user_id;
  std::string project_id;
  std::string project_name;
  std::string name;
  std::uint64_t created_at = 0;
  std::uint64_t last_opened_at = 0;
  std::uint64_t last_active_at = 0;
  SessionState state = SessionState::Open;
  std::vector<AgentMeta> agents;
  std::vector<ViewMeta> views;
  std::vector<HeldMessage> held;
  std::vector<SavedItem> saved;
};

// The exact text of `session.json`: keys in declared order, two-space indentation, free JSON
// values with sorted keys, no final line feed.
std::string session_meta_text(const SessionMeta& meta);

// Parses a stored record by the reading rules (a record key given twice, types, integer widths,
// depth of 127, the three states); free values and unknown keys are plain JSON, where a repeated
// key keeps its last value. The error is "invalid_input" with a short description; callers
// replace it with their own.
Result<SessionMeta> session_meta_parse(std::string_view text);

// Each record's JSON forms: `to_json` with keys sorted (events and replies) and
// `to_ordered_json` in the declared key order (files), with the same keys and null/omission
// rules as the file; `from_json<T>` reads one by the record's rules, its failure
// "invalid_input" naming the field's path ("agents[2].name: missing").
Json to_json(const ViewMeta& v);
Json to_json(const ImageJob& j);
Json to_json(const SavedItem& s);
Json to_json(const AgentMeta& a);
// The model choice as the page and the agent events show it: {choiceId, model, effort?}; null for
// none.
Json model_choice_json(const AgentModelRef& ref);
Json model_choice_json(const std::optional<AgentModelRef>& ref);
OrderedJson to_ordered_json(const SessionMeta& m);
Json saved_list_json(const std::vector<SavedItem>& saved);

template <>
Result<ImageItem> from_json<ImageItem>(const JsonFields& o);
template <>
Result<ImageJob> from_json<ImageJob>(const JsonFields& o);
template <>
Result<ViewMeta> from_json<ViewMeta>(const JsonFields& o);
template <>
Result<ExitInfo> from_json<ExitInfo>(const JsonFields& o);
template <>
Result<AgentModelRef> from_json<AgentModelRef>(const JsonFields& o);
template <>
Result<AgentMeta> from_json<AgentMeta>(const JsonFields& o);
template <>
Result<HeldMessage> from_json<HeldMessage>(const JsonFields& o);
template <>
Result<SavedItem> from_json<SavedItem>(const JsonFields& o);
// The record alone; session_meta_parse adds the file's rules (each record key once, depth).
template <>
Result<SessionMeta> from_json<SessionMeta>(const JsonFields& o);

}  // namespace orvanta
