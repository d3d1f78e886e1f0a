#include "sessions/store/record.h"

#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace orvanta {

std::string_view session_state_name(SessionState s) {
  switch (s) {
    case SessionState::Open:
      return "open";
    case SessionState::Quit:
      return "quit";
    case SessionState::Closed:
      return "closed";
  }
  return "closed";
}

namespace {

// ---- writing ----

// The free values keep their sorted key order when they go into the ordered document.
OrderedJson to_ordered(const Json& v) {
  if (v.is_object()) {
    OrderedJson o = OrderedJson::object();
    for (auto it = v.begin(); it != v.end(); ++it) o[it.key()] = to_ordered(it.value());
    return o;
  }
  if (v.is_array()) {
    OrderedJson a = OrderedJson::array();
    for (const auto& e : v) a.push_back(to_ordered(e));
    return a;
  }
  switch (v.type()) {
    case Json::value_t::null:
      return nullptr;
    case Json::value_t::boolean:
      return v.get<bool>();
    case Json::value_t::number_integer:
      return v.get<std::int64_t>();
    case Json::value_t::number_unsigned:
      return v.get<std::uint64_t>();
    case Json::value_t::number_float:
      return v.get<double>();
    case Json::value_t::string:
      return v.get_ref<const std::string&>();
    default:
      return nullptr;
  }
}

template <class J, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

template <class J>
J or_null_json(const std::optional<Json>& v) {
  if (!v) return J(nullptr);
  if constexpr (std::is_same_v<J, OrderedJson>)
    return to_ordered(*v);
  else
    return *v;
}

template <class J>
J failure_j(const Failure& f) {
  if constexpr (std::is_same_v<J, OrderedJson>)
    return failure_to_ordered_json(f);
  else
    return failure_to_json(f);
}

template <class J>
J item_j(const ImageItem& i) {
  J o = J::object();
  o["state"] = i.state;
  o["file"] = or_null<J>(i.file);
  o["savedAssetId"] = or_null<J>(i.saved_asset_id);
  return o;
}

template <class J>
J job_j(const ImageJob& j) {
  J o = J::object();
  o["prompt"] = j.prompt;
  o["shape"] = j.shape;
  o["providerId"] = j.provider_id;
  o["providerName"] = j.provider_name;
  o["model"] = j.model;
  o["state"] = j.state;
  J items = J::array();
  for (const auto& i : j.items) items.push_back(item_j<J>(i));
  o["items"] = std::move(items);
  o["failure"] = j.failure ? failure_j<J>(*j.failure) : J(nullptr);
  o["startedAt"] = j.started_at;
  o["endedAt"] = or_null<J>(j.ended_at);
  o["id"] = j.id;
  o["callId"] = or_null<J>(j.call_id);
  o["notify"] = j.notify;
  o["notified"] = j.notified;
  return o;
}

template <class J>
J view_j(const ViewMeta& v) {
  J o = J::object();
  o["id"] = v.id;
  o["name"] = v.name;
  o["title"] = v.title;
  o["kind"] = v.kind;
  o["agentId"] = v.agent_id;
  o["file"] = or_null<J>(v.file);
  o["createdAt"] = v.created_at;
  o["updatedAt"] = v.updated_at;
  o["form"] = or_null_json<J>(v.form);
  o["answer"] = or_null_json<J>(v.answer);
  o["answeredAt"] = or_null<J>(v.answered_at);
  o["delivery"] = or_null<J>(v.delivery);
  o["savedAssetId"] = or_null<J>(v.saved_asset_id);
  if (v.job) o["job"] = job_j<J>(*v.job);
  if (v.skill) o["skill"] = or_null_json<J>(v.skill);
  if (v.visibility) o["visibility"] = or_null_json<J>(v.visibility);
  return o;
}

template <class J>
J exit_j(const ExitInfo& e) {
  J o = J::object();
  o["code"] = or_null<J>(e.code);
  o["success"] = e.success;
  o["byApp"] = e.by_app;
  o["at"] = e.at;
  return o;
}

template <class J>
J agent_j(const AgentMeta& a) {
  J o = J::object();
  o["id"] = a.id;
  o["kind"] = a.kind;
  o["name"] = a.name;
  o["createdAt"] = a.created_at;
  o["startedAt"] = or_null<J>(a.started_at);
  o["claudeSessionId"] = or_null<J>(a.claude_session_id);
  o["lastExit"] = a.last_exit ? exit_j<J>(*a.last_exit) : J(nullptr);
  o["wasRunning"] = a.was_running;
  if (a.model) {
    J m = J::object();
    m["choiceId"] = a.model->choice_id;
    m["model"] = a.model->model;
    if (a.model->effort) m["effort"] = *a.model->effort;
    o["model"] = std::move(m);
  }
  return o;
}

template <class J>
J held_j(const HeldMessage& h) {
  J o = J::object();
  o["id"] = h.id;
  o["agentId"] = h.agent_id;
  o["text"] = h.text;
  o["createdAt"] = h.created_at;
  o["viewId"] = or_null<J>(h.view_id);
  return o;
}

template <class J>
J saved_j(const SavedItem& s) {
  J o = J::object();
  o["viewId"] = s.view_id;
  o["assetId"] = s.asset_id;
  o["title"] = s.title;
  o["at"] = s.at;
  o["version"] = s.version;
  if (s.content_id) o["contentId"] = *s.content_id;
  if (s.item) o["item"] = *s.item;
  return o;
}

// ---- reading ----

struct Bad {
  std::string what;
};
using R = std::expected<void, Bad>;

// Field readers over one object. Each knows the rules of its column: required, defaulted, or
// optional (null reads as none).
class Obj {
 public:
  Obj(const Json& v, std::string where) : v(v), where(std::move(where)) {}

  bool is_object() const { return v.is_object(); }

  const Json* find(const char* key) const {
    auto it = v.find(key);
    return it == v.end() ? nullptr : &*it;
  }

  Bad bad(const char* key, const char* why) const { return Bad{where + "." + key + ": " + why}; }

  std::expected<std::string, Bad> text(const char* key) const {
    const Json* m = find(key);
    if (!m) return std::unexpected(bad(key, "missing"));
    if (!m->is_string()) return std::unexpected(bad(key, "not a string"));
    return m->get<std::string>();
  }
  std::expected<std::string, Bad> text_or_empty(const char* key) const {
    const Json* m = find(key);
    if (!m) return std::string();
    if (!m->is_string()) return std::unexpected(bad(key, "not a string"));
    return m->get<std::string>();
  }
  std::expected<std::optional<std::string>, Bad> opt_text(const char* key) const {
    const Json* m = find(key);
    if (!m || m->is_null()) return std::optional<std::string>();
    if (!m->is_string()) return std::unexpected(bad(key, "not a string"));
    return std::optional<std::string>(m->get<std::string>());
  }

  static std::optional<std::uint64_t> unsigned_of(const Json& m, std::uint64_t max) {
    std::uint64_t n;
    if (m.is_number_unsigned()) {
      n = m.get<std::uint64_t>();
    } else if (m.is_number_integer()) {
      auto s = m.get<std::int64_t>();
      if (s < 0) return std::nullopt;
      n = static_cast<std::uint64_t>(s);
    } else {
      return std::nullopt;
    }
    if (n > max) return std::nullopt;
    return n;
  }

  std::expected<std::uint64_t, Bad> uint(const char* key,
                                         std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) const {
    const Json* m = find(key);
    if (!m) return std::unexpected(bad(key, "missing"));
    auto n = unsigned_of(*m, max);
    if (!n) return std::unexpected(bad(key, "not an unsigned integer in range"));
    return *n;
  }
  std::expected<std::uint64_t, Bad> uint_or(const char* key, std::uint64_t dflt) const {
    const Json* m = find(key);
    if (!m) return dflt;
    auto n = unsigned_of(*m, std::numeric_limits<std::uint64_t>::max());
    if (!n) return std::unexpected(bad(key, "not an unsigned integer"));
    return *n;
  }
  std::expected<std::optional<std::uint64_t>, Bad> opt_uint(
      const char* key, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) const {
    const Json* m = find(key);
    if (!m || m->is_null()) return std::optional<std::uint64_t>();
    auto n = unsigned_of(*m, max);
    if (!n) return std::unexpected(bad(key, "not an unsigned integer in range"));
    return std::optional<std::uint64_t>(*n);
  }
  std::expected<bool, Bad> boolean(const char* key) const {
    const Json* m = find(key);
    if (!m) return std::unexpected(bad(key, "missing"));
    if (!m->is_boolean()) return std::unexpected(bad(key, "not a boolean"));
    return m->get<bool>();
  }
  std::expected<bool, Bad> boolean_or(const char* key, bool dflt) const {
    const Json* m = find(key);
    if (!m) return dflt;
    if (!m->is_boolean()) return std::unexpected(bad(key, "not a boolean"));
    return m->get<bool>();
  }
  // Any JSON value; null reads as none.
  std::optional<Json> opt_any(const char* key) const {
    const Json* m = find(key);
    if (!m || m->is_null()) return std::nullopt;
    return *m;
  }
  // A list key: absent reads as empty (unless required), anything but an array fails.
  std::expected<const Json*, Bad> list(const char* key, bool required) const {
    const Json* m = find(key);
    if (!m) {
      if (required) return std::unexpected(bad(key, "missing"));
      return nullptr;
    }
    if (!m->is_array()) return std::unexpected(bad(key, "not an array"));
    return m;
  }

 private:
  const Json& v;
  std::string where;
};

#define TRY_SET(target, expr)                               \
  do {                                                      \
    auto _r = (expr);                                       \
    if (!_r) return std::unexpected(std::move(_r.error())); \
    target = std::move(*_r);                                \
  } while (0)

std::expected<Failure, Bad> read_failure(const Json& v, const std::string& where) {
  auto f = failure_read(v, where);
  if (!f) return std::unexpected(Bad{f.error().message});
  return std::move(*f);
}

std::expected<ImageItem, Bad> read_item(const Json& v, const std::string& where) {
  Obj o(v, where);
  if (!o.is_object()) return std::unexpected(Bad{where + ": not an object"});
  ImageItem i;
  TRY_SET(i.state, o.text("state"));
  TRY_SET(i.file, o.opt_text("file"));
  TRY_SET(i.saved_asset_id, o.opt_text("savedAssetId"));
  return i;
}

std::expected<ImageJob, Bad> read_job(const Json& v, const std::string& where) {
  Obj o(v, where);
  if (!o.is_object()) return std::unexpected(Bad{where + ": not an object"});
  ImageJob j;
  TRY_SET(j.prompt, o.text("prompt"));
  TRY_SET(j.shape, o.text("shape"));
  TRY_SET(j.provider_id, o.text("providerId"));
  TRY_SET(j.provider_name, o.text("providerName"));
  TRY_SET(j.model, o.text_or_empty("model"));
  TRY_SET(j.state, o.text("state"));
  const Json* items = nullptr;
  TRY_SET(items, o.list("items", true));
  for (std::size_t k = 0; k < items->size(); ++k) {
    ImageItem item;
    TRY_SET(item, read_item((*items)[k], where + ".items[" + std::to_string(k) + "]"));
    j.items.push_back(std::move(item));
  }
  if (const Json* f = o.find("failure"); f && !f->is_null()) {
    Failure fl;
    TRY_SET(fl, read_failure(*f, where + ".failure"));
    j.failure = std::move(fl);
  }
  TRY_SET(j.started_at, o.uint("startedAt"));
  TRY_SET(j.ended_at, o.opt_uint("endedAt"));
  TRY_SET(j.id, o.text_or_empty("id"));
  TRY_SET(j.call_id, o.opt_text("callId"));
  TRY_SET(j.notify, o.boolean_or("notify", false));
  TRY_SET(j.notified, o.boolean_or("notified", false));
  return j;
}

std::expected<ViewMeta, Bad> read_view(const Json& v, const std::string& where) {
  Obj o(v, where);
  if (!o.is_object()) return std::unexpected(Bad{where + ": not an object"});
  ViewMeta m;
  TRY_SET(m.id, o.text("id"));
  TRY_SET(m.name, o.text("name"));
  TRY_SET(m.title, o.text("title"));
  TRY_SET(m.kind, o.text("kind"));
  TRY_SET(m.agent_id, o.text("agentId"));
  TRY_SET(m.file, o.opt_text("file"));
  TRY_SET(m.created_at, o.uint("createdAt"));
  TRY_SET(m.updated_at, o.uint("updatedAt"));
  m.form = o.opt_any("form");
  m.answer = o.opt_any("answer");
  TRY_SET(m.answered_at, o.opt_uint("answeredAt"));
  TRY_SET(m.delivery, o.opt_text("delivery"));
  TRY_SET(m.saved_asset_id, o.opt_text("savedAssetId"));
  if (const Json* j = o.find("job"); j && !j->is_null()) {
    ImageJob job;
    TRY_SET(job, read_job(*j, where + ".job"));
    m.job = std::move(job);
  }
  m.skill = o.opt_any("skill");
  m.visibility = o.opt_any("visibility");
  return m;
}

std::expected<AgentMeta, Bad> read_agent(const Json& v, const std::string& where) {
  Obj o(v, where);
  if (!o.is_object()) return std::unexpected(Bad{where + ": not an object"});
  AgentMeta a;
  TRY_SET(a.id, o.text("id"));
  TRY_SET(a.kind, o.text("kind"));
  TRY_SET(a.name, o.text("name"));
  TRY_SET(a.created_at, o.uint("createdAt"));
  TRY_SET(a.started_at, o.opt_uint("startedAt"));
  TRY_SET(a.claude_session_id, o.opt_text("claudeSessionId"));
  if (const Json* e = o.find("lastExit"); e && !e->is_null()) {
    Obj x(*e, where + ".lastExit");
    if (!x.is_object()) return std::unexpected(Bad{where + ".lastExit: not an object"});
    ExitInfo info;
    std::optional<std::uint64_t> code;
    TRY_SET(code, x.opt_uint("code", 4294967295ull));
    if (code) info.code = static_cast<std::uint32_t>(*code);
    TRY_SET(info.success, x.boolean("success"));
    TRY_SET(info.by_app, x.boolean_or("byApp", false));
    TRY_SET(info.at, x.uint("at"));
    a.last_exit = info;
  }
  TRY_SET(a.was_running, o.boolean_or("wasRunning", false));
  if (const Json* m = o.find("model"); m && !m->is_null()) {
    Obj x(*m, where + ".model");
    if (!x.is_object()) return std::unexpected(Bad{where + ".model: not an object"});
    AgentModelRef ref;
    TRY_SET(ref.choice_id, x.text("choiceId"));
    TRY_SET(ref.model, x.text("model"));
    TRY_SET(ref.effort, x.opt_text("effort"));
    a.model = std::move(ref);
  }
  return a;
}

std::expected<HeldMessage, Bad> read_held(const Json& v, const std::string& where) {
  Obj o(v, where);
  if (!o.is_object()) return std::unexpected(Bad{where + ": not an object"});
  HeldMessage h;
  TRY_SET(h.id, o.text("id"));
  TRY_SET(h.agent_id, o.text("agentId"));
  TRY_SET(h.text, o.text("text"));
  TRY_SET(h.created_at, o.uint("createdAt"));
  TRY_SET(h.view_id, o.opt_text("viewId"));
  return h;
}

std::expected<SavedItem, Bad> read_saved(const Json& v, const std::string& where) {
  Obj o(v, where);
  if (!o.is_object()) return std::unexpected(Bad{where + ": not an object"});
  SavedItem s;
  TRY_SET(s.view_id, o.text("viewId"));
  TRY_SET(s.asset_id, o.text("assetId"));
  TRY_SET(s.title, o.text("title"));
  TRY_SET(s.at, o.uint("at"));
  TRY_SET(s.version, o.uint_or("version", 0));
  TRY_SET(s.content_id, o.opt_text("contentId"));
  TRY_SET(s.item, o.opt_uint("item"));
  return s;
}

template <class T, class ReadOne>
std::expected<void, Bad> read_list(const Obj& o, const char* key, std::vector<T>& out, ReadOne read_one) {
  const Json* arr = nullptr;
  TRY_SET(arr, o.list(key, false));
  if (!arr) return {};
  out.reserve(arr->size());
  for (std::size_t k = 0; k < arr->size(); ++k) {
    T item;
    TRY_SET(item, read_one((*arr)[k], std::string(key) + "[" + std::to_string(k) + "]"));
    out.push_back(std::move(item));
  }
  return {};
}

std::expected<SessionMeta, Bad> read_meta(const Json& v) {
  Obj o(v, "session");
  if (!o.is_object()) return std::unexpected(Bad{"the record is not an object"});
  SessionMeta m;
  std::uint64_t version = 0;
  TRY_SET(version, o.uint("version", 4294967295ull));
  m.version = static_cast<std::uint32_t>(version);
  TRY_SET(m.id, o.text("id"));
  TRY_SET(m.owner_user_id, o.text("ownerUserId"));
  TRY_SET(m.project_id, o.text("projectId"));
  TRY_SET(m.project_name, o.text("projectName"));
  TRY_SET(m.name, o.text("name"));
  TRY_SET(m.created_at, o.uint("createdAt"));
  TRY_SET(m.last_opened_at, o.uint("lastOpenedAt"));
  TRY_SET(m.last_active_at, o.uint("lastActiveAt"));
  std::string state;
  TRY_SET(state, o.text("state"));
  if (state == "open")
    m.state = SessionState::Open;
  else if (state == "quit")
    m.state = SessionState::Quit;
  else if (state == "closed")
    m.state = SessionState::Closed;
  else
    return std::unexpected(Bad{"session.state: unknown state"});
  TRY(read_list(o, "agents", m.agents, read_agent));
  TRY(read_list(o, "views", m.views, read_view));
  TRY(read_list(o, "held", m.held, read_held));
  TRY(read_list(o, "saved", m.saved, read_saved));
  return m;
}

#undef TRY_SET

// ---- the record's own keys, each at most once per object ----

// A record's keys, with the nested records and lists of records among them.
struct Shape;
struct Field {
  const char* key;
  const Shape* record = nullptr;  // a nested record, or the element of a list of records
  bool list = false;
};
struct Shape {
  std::vector<Field> fields;
  const Field* find(std::string_view key) const {
    for (const auto& f : fields)
      if (key == f.key) return &f;
    return nullptr;
  }
};

const Shape kModelShape{{{"choiceId"}, {"model"}, {"effort"}}};
const Shape kExitShape{{{"code"}, {"success"}, {"byApp"}, {"at"}}};
const Shape kAgentShape{{{"id"},
                         {"kind"},
                         {"name"},
                         {"createdAt"},
                         {"startedAt"},
                         {"claudeSessionId"},
                         {"lastExit", &kExitShape},
                         {"wasRunning"},
                         {"model", &kModelShape}}};
const Shape kFailureShape{{{"kind"}, {"message"}, {"status"}, {"resetAt"}, {"at"}}};
const Shape kItemShape{{{"state"}, {"file"}, {"savedAssetId"}}};
const Shape kJobShape{{{"prompt"},
                       {"shape"},
                       {"providerId"},
                       {"providerName"},
                       {"model"},
                       {"state"},
                       {"items", &kItemShape, true},
                       {"failure", &kFailureShape},
                       {"startedAt"},
                       {"endedAt"},
                       {"id"},
                       {"callId"},
                       {"notify"},
                       {"notified"}}};
const Shape kViewShape{{{"id"},
                        {"name"},
                        {"title"},
                        {"kind"},
                        {"agentId"},
                        {"file"},
                        {"createdAt"},
                        {"updatedAt"},
                        {"form"},
                        {"answer"},
                        {"answeredAt"},
                        {"delivery"},
                        {"savedAssetId"},
                        {"job", &kJobShape},
                        {"skill"},
                        {"visibility"}}};
const Shape kHeldShape{{{"id"}, {"agentId"}, {"text"}, {"createdAt"}, {"viewId"}}};
const Shape kSavedShape{{{"viewId"}, {"assetId"}, {"title"}, {"at"}, {"version"}, {"contentId"}, {"item"}}};
const Shape kSessionShape{{{"version"},
                           {"id"},
                           {"ownerUserId"},
                           {"projectId"},
                           {"projectName"},
                           {"name"},
                           {"createdAt"},
                           {"lastOpenedAt"},
                           {"lastActiveAt"},
                           {"state"},
                           {"agents", &kAgentShape, true},
                           {"views", &kViewShape, true},
                           {"held", &kHeldShape, true},
                           {"saved", &kSavedShape, true}}};

// Walks the (already well-formed) text and refuses a record key given twice in one record
// object. Free values and unknown keys are not looked into.
class KeyWalk : public nlohmann::json_sax<Json> {
 public:
  std::string error;

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    const Shape* shape = expected(false);
    stack.push_back(Frame{shape, false, nullptr, {}});
    return true;
  }
  bool start_array(std::size_t) override {
    const Shape* element = expected(true);
    stack.push_back(Frame{element, true, nullptr, {}});
    return true;
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  bool key(string_t& k) override {
    Frame& f = stack.back();
    f.field = f.shape ? f.shape->find(k) : nullptr;
    if (f.field && !f.seen.insert(f.field->key).second) {
      error = "duplicate key \"" + k + "\"";
      return false;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  struct Frame {
    const Shape* shape;  // the record of this object, or the record of each element of a list; none: free
    bool list;
    const Field* field;  // the record key being read in an object
    std::set<std::string_view> seen;
  };

  // What the value about to start is: a record object, a list of records or free.
  const Shape* expected(bool array) const {
    if (stack.empty()) return array ? nullptr : &kSessionShape;
    const Frame& f = stack.back();
    if (!f.shape) return nullptr;
    if (f.list) return array ? nullptr : f.shape;
    if (!f.field || !f.field->record || f.field->list != array) return nullptr;
    return f.field->record;
  }
  bool scalar() { return true; }
  bool end() {
    stack.pop_back();
    return true;
  }

  std::vector<Frame> stack;
};

Status record_keys_once(std::string_view text) {
  KeyWalk walk;
  bool ok = false;
  try {
    ok = Json::sax_parse(text.begin(), text.end(), &walk, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail("invalid_input", "the record could not be read", ex.what());
  }
  if (!ok) return fail("invalid_input", walk.error.empty() ? "invalid JSON" : walk.error);
  return {};
}

}  // namespace

std::string session_meta_text(const SessionMeta& m) {
  OrderedJson o = OrderedJson::object();
  o["version"] = m.version;
  o["id"] = m.id;
  o["ownerUserId"] = m.owner_user_id;
  o["projectId"] = m.project_id;
  o["projectName"] = m.project_name;
  o["name"] = m.name;
  o["createdAt"] = m.created_at;
  o["lastOpenedAt"] = m.last_opened_at;
  o["lastActiveAt"] = m.last_active_at;
  o["state"] = std::string(session_state_name(m.state));
  OrderedJson agents = OrderedJson::array();
  for (const auto& a : m.agents) agents.push_back(agent_j<OrderedJson>(a));
  o["agents"] = std::move(agents);
  OrderedJson views = OrderedJson::array();
  for (const auto& v : m.views) views.push_back(view_j<OrderedJson>(v));
  o["views"] = std::move(views);
  OrderedJson held = OrderedJson::array();
  for (const auto& h : m.held) held.push_back(held_j<OrderedJson>(h));
  o["held"] = std::move(held);
  OrderedJson saved = OrderedJson::array();
  for (const auto& s : m.saved) saved.push_back(saved_j<OrderedJson>(s));
  o["saved"] = std::move(saved);
  return json_pretty(o);
}

Result<SessionMeta> session_meta_parse(std::string_view text) {
  // Free values and unknown keys are read as plain JSON values (a repeated key keeps its last
  // value); only the record's own keys must not repeat, which the key walk below checks.
  JsonReadOptions options;
  options.max_depth = 127;
  options.allow_duplicate_keys = true;
  auto doc = TRY(json_read_strict(text, options));
  TRY(record_keys_once(text));
  auto meta = read_meta(doc);
  if (!meta) return fail("invalid_input", meta.error().what);
  return std::move(*meta);
}

Json view_meta_json(const ViewMeta& v) { return view_j<Json>(v); }
Json image_job_json(const ImageJob& j) { return job_j<Json>(j); }
Json saved_item_json(const SavedItem& s) { return saved_j<Json>(s); }
Json agent_meta_json(const AgentMeta& a) { return agent_j<Json>(a); }

Json saved_list_json(const std::vector<SavedItem>& saved) {
  Json out = Json::array();
  for (const auto& s : saved) out.push_back(saved_j<Json>(s));
  return out;
}

}  // namespace orvanta
