/*
 * Converts session records between their structs and JSON. The writers are templates over the JSON
 * type, so one body gives both the sorted form for events and replies and the ordered form for the
 * file. The readers build each struct field by field and stop at the first failure.
 * session_meta_parse joins the reading steps: a strict read, a second walk over the same text that
 * refuses repeated record keys by the Shape tables, then the readers. A new field therefore has to
 * be added in three places: its writer, its reader and its shape.
 */
#include "sessions/store/record.h"

#include <limits>
#include <set>
#include <string_view>
#include <vector>

#include "base/json_read.h"

namespace orvanta {

// These names are what the reader of SessionMeta compares with, so both must change together. The
// return after the switch is reached only by a value outside the enum.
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
  // Containers are rebuilt level by level, since an ordered object keeps the order of insertion:
  // iterating {"b": 1, "a": 2} as Json gives a first, and so does the result.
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
  // Each number is copied by its stored type, so a large unsigned value such as
  // 18446744073709551615 is not forced through a signed integer or a double.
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
    // Binary and discarded values have no JSON text of their own and become null.
    default:
      return nullptr;
  }
}

// Keeps the key in the document with null when there is no value, unlike the optional keys that
// are left out altogether. J can't be deduced from the argument, so callers name it.
template <class J, class T>
J or_null(const std::optional<T>& v) {
  return v ? J(*v) : J(nullptr);
}

// The free values are held as sorted Json, so only the ordered form needs the conversion; the
// choice is made at compile time.
template <class J>
J or_null_json(const std::optional<Json>& v) {
  if (!v) return J(nullptr);
  if constexpr (std::is_same_v<J, OrderedJson>)
    return to_ordered(*v);
  else
    return *v;
}

// Failure has a writer for each form; J decides at compile time which one is called.
template <class J>
J failure_j(const Failure& f) {
  if constexpr (std::is_same_v<J, OrderedJson>)
    return to_ordered_json(f);
  else
    return to_json(f);
}

// With OrderedJson the order of these assignments is the key order in the file, so moving a line
// in this or the writers below changes the text of session.json.
template <class J>
J item_j(const ImageItem& i) {
  J o = J::object();
  o["state"] = i.state;
  o["file"] = or_null<J>(i.file);
  o["savedAssetId"] = or_null<J>(i.saved_asset_id);
  return o;
}

// The items are written in their order in the job, which must hold: SavedItem::item is an index
// into this list.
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
  // These three keys are left out when unset, while form and answer above are written as null. A
  // reader of the JSON must accept both ways of saying none.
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
  // An agent without a model choice has no "model" key at all, though a missing last exit is
  // written as null. The effort is left out in the same way inside the model object.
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
  // Both tests ask whether a value is there, not what it is, so item 0, the first image of a set,
  // is still written.
  if (s.content_id) o["contentId"] = *s.content_id;
  if (s.item) o["item"] = *s.item;
  return o;
}

}  // namespace

// ---- reading ----

template <>
Result<ImageItem> from_json<ImageItem>(const JsonFields& o) {
  // In this and the readers below, TRY hands the first failure straight to the caller, so a
  // half-filled struct is never returned.
  ImageItem i;
  i.state = TRY(o.get<std::string>("state"));
  i.file = TRY(o.get_opt<std::string>("file"));
  i.saved_asset_id = TRY(o.get_opt<std::string>("savedAssetId"));
  return i;
}

template <>
Result<ImageJob> from_json<ImageJob>(const JsonFields& o) {
  ImageJob j;
  j.prompt = TRY(o.get<std::string>("prompt"));
  j.shape = TRY(o.get<std::string>("shape"));
  j.provider_id = TRY(o.get<std::string>("providerId"));
  j.provider_name = TRY(o.get<std::string>("providerName"));
  // A job without a model is still readable and gets an empty one; the fields read with get have
  // no such fallback.
  j.model = TRY(o.get_or<std::string>("model", ""));
  j.state = TRY(o.get<std::string>("state"));
  j.items = TRY(o.list<ImageItem>("items", from_json<ImageItem>, true));
  // The nested failure is read only when the key holds one, but a fault inside it then fails the
  // whole job.
  if (auto f = TRY(o.object_opt("failure"))) j.failure = TRY(from_json<Failure>(*f));
  j.started_at = TRY(o.get<std::uint64_t>("startedAt"));
  j.ended_at = TRY(o.get_opt<std::uint64_t>("endedAt"));
  // A missing id reads as empty and the missing flags below as false, so neither makes the job
  // unreadable.
  j.id = TRY(o.get_or<std::string>("id", ""));
  j.call_id = TRY(o.get_opt<std::string>("callId"));
  j.notify = TRY(o.get_or("notify", false));
  j.notified = TRY(o.get_or("notified", false));
  return j;
}

namespace {
// A free value: any JSON, null reads as none.
std::optional<Json> free_value(const JsonFields& o, const char* key) {
  // The writer puts null for an unset form or answer, so reading null as none brings back the same
  // state. No type is checked, which is why the callers need no TRY.
  const Json* m = o.find(key);
  if (!m || m->is_null()) return std::nullopt;
  return *m;
}
}  // namespace

template <>
Result<ViewMeta> from_json<ViewMeta>(const JsonFields& o) {
  ViewMeta m;
  m.id = TRY(o.get<std::string>("id"));
  m.name = TRY(o.get<std::string>("name"));
  m.title = TRY(o.get<std::string>("title"));
  m.kind = TRY(o.get<std::string>("kind"));
  m.agent_id = TRY(o.get<std::string>("agentId"));
  m.file = TRY(o.get_opt<std::string>("file"));
  m.created_at = TRY(o.get<std::uint64_t>("createdAt"));
  m.updated_at = TRY(o.get<std::uint64_t>("updatedAt"));
  m.form = free_value(o, "form");
  m.answer = free_value(o, "answer");
  m.answered_at = TRY(o.get_opt<std::uint64_t>("answeredAt"));
  m.delivery = TRY(o.get_opt<std::string>("delivery"));
  m.saved_asset_id = TRY(o.get_opt<std::string>("savedAssetId"));
  if (auto job = TRY(o.object_opt("job"))) m.job = TRY(from_json<ImageJob>(*job));
  m.skill = free_value(o, "skill");
  m.visibility = free_value(o, "visibility");
  return m;
}

template <>
Result<ExitInfo> from_json<ExitInfo>(const JsonFields& o) {
  ExitInfo info;
  info.code = TRY(o.get_opt<std::uint32_t>("code"));
  info.success = TRY(o.get<bool>("success"));
  info.by_app = TRY(o.get_or("byApp", false));
  info.at = TRY(o.get<std::uint64_t>("at"));
  return info;
}

// The keys match the "model" object that agent_j writes for an agent; keep the two alike.
Json model_choice_json(const AgentModelRef& ref) {
  Json o = Json::object();
  o["choiceId"] = ref.choice_id;
  o["model"] = ref.model;
  if (ref.effort) o["effort"] = *ref.effort;
  return o;
}

// The dereference selects the overload above; passing `ref` itself would call this one again
// without end.
Json model_choice_json(const std::optional<AgentModelRef>& ref) {
  return ref ? model_choice_json(*ref) : Json(nullptr);
}

template <>
Result<AgentModelRef> from_json<AgentModelRef>(const JsonFields& o) {
  AgentModelRef ref;
  ref.choice_id = TRY(o.get<std::string>("choiceId"));
  ref.model = TRY(o.get<std::string>("model"));
  ref.effort = TRY(o.get_opt<std::string>("effort"));
  return ref;
}

template <>
Result<AgentMeta> from_json<AgentMeta>(const JsonFields& o) {
  AgentMeta a;
  a.id = TRY(o.get<std::string>("id"));
  a.kind = TRY(o.get<std::string>("kind"));
  a.name = TRY(o.get<std::string>("name"));
  a.created_at = TRY(o.get<std::uint64_t>("createdAt"));
  a.started_at = TRY(o.get_opt<std::uint64_t>("startedAt"));
  a.claude_session_id = TRY(o.get_opt<std::string>("claudeSessionId"));
  if (auto e = TRY(o.object_opt("lastExit"))) a.last_exit = TRY(from_json<ExitInfo>(*e));
  // An agent record without this flag counts as not running.
  a.was_running = TRY(o.get_or("wasRunning", false));
  if (auto m = TRY(o.object_opt("model"))) a.model = TRY(from_json<AgentModelRef>(*m));
  return a;
}

template <>
Result<HeldMessage> from_json<HeldMessage>(const JsonFields& o) {
  HeldMessage h;
  h.id = TRY(o.get<std::string>("id"));
  h.agent_id = TRY(o.get<std::string>("agentId"));
  h.text = TRY(o.get<std::string>("text"));
  h.created_at = TRY(o.get<std::uint64_t>("createdAt"));
  h.view_id = TRY(o.get_opt<std::string>("viewId"));
  return h;
}

template <>
Result<SavedItem> from_json<SavedItem>(const JsonFields& o) {
  SavedItem s;
  s.view_id = TRY(o.get<std::string>("viewId"));
  s.asset_id = TRY(o.get<std::string>("assetId"));
  s.title = TRY(o.get<std::string>("title"));
  s.at = TRY(o.get<std::uint64_t>("at"));
  // A saved item without a version reads as version 0.
  s.version = TRY(o.get_or<std::uint64_t>("version", 0));
  s.content_id = TRY(o.get_opt<std::string>("contentId"));
  s.item = TRY(o.get_opt<std::uint64_t>("item"));
  return s;
}

template <>
Result<SessionMeta> from_json<SessionMeta>(const JsonFields& o) {
  SessionMeta m;
  // The version is kept as read; its value is not compared with anything in this function.
  m.version = TRY(o.get<std::uint32_t>("version"));
  m.id = TRY(o.get<std::string>("id"));
  m.owner_user_id = TRY(o.get<std::string>("ownerUserId"));
  m.project_id = TRY(o.get<std::string>("projectId"));
  m.project_name = TRY(o.get<std::string>("projectName"));
  m.name = TRY(o.get<std::string>("name"));
  m.created_at = TRY(o.get<std::uint64_t>("createdAt"));
  m.last_opened_at = TRY(o.get<std::uint64_t>("lastOpenedAt"));
  m.last_active_at = TRY(o.get<std::uint64_t>("lastActiveAt"));
  // The match is exact and by case: "quit" is read, while "Quit" fails with the path of the field
  // in the message.
  auto state = TRY(o.get<std::string>("state"));
  if (state == "open")
    m.state = SessionState::Open;
  else if (state == "quit")
    m.state = SessionState::Quit;
  else if (state == "closed")
    m.state = SessionState::Closed;
  else
    return fail("invalid_input", o.path_of("state") + ": unknown state");
  // The lists keep the order of the file. One unreadable element fails the whole record rather
  // than being skipped.
  m.agents = TRY(o.list<AgentMeta>("agents", from_json<AgentMeta>));
  m.views = TRY(o.list<ViewMeta>("views", from_json<ViewMeta>));
  m.held = TRY(o.list<HeldMessage>("held", from_json<HeldMessage>));
  m.saved = TRY(o.list<SavedItem>("saved", from_json<SavedItem>));
  return m;
}

namespace {

// ---- the record's own keys, each at most once per object ----

// A record's keys, with the nested records and lists of records among them.
struct Shape;
// One known key of a record. Without `record` the key itself may still not repeat, but its value
// is not looked into, be it a plain value or free JSON.
struct Field {
  const char* key;
  const Shape* record = nullptr;  // a nested record, or the element of a list of records
  // True when the value is an array and `record` describes its elements instead of the value
  // itself.
  bool list = false;
};
// The known keys of one kind of record. `find` returns null for an unknown key, which the walk
// then ignores. The pointer leads into `fields`, so the vector must not change while a walk uses
// it.
struct Shape {
  std::vector<Field> fields;
  const Field* find(std::string_view key) const {
    for (const auto& f : fields)
      if (key == f.key) return &f;
    return nullptr;
  }
};

// The tables go from the innermost record outwards, since each one takes the address of those it
// nests. They repeat the keys of the readers above by hand: a key left out is still read, but its
// repetition goes unnoticed.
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
// These are the keys of Failure, a type declared in app/failure.h, so a change there has to be
// followed here.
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
// "form", "answer", "skill" and "visibility" carry no shape because they hold free JSON: each may
// appear once in a view, but keys inside them may repeat.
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
// The root record, where the walk starts; the other shapes are reached through it.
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
  // Stays empty until the walk refuses something; record_keys_once then uses it as the failure's
  // message.
  std::string error;

  // Plain values are accepted without a change to the stack. The key they belong to stays in the
  // frame until the next key replaces it.
  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t&) override { return scalar(); }
  bool binary(binary_t&) override { return scalar(); }

  bool start_object(std::size_t) override {
    // The question must be asked before the push, because it is answered from the enclosing frame,
    // still on top at this point.
    const Shape* shape = expected(false);
    stack.push_back(Frame{shape, false, nullptr, {}});
    return true;
  }
  bool start_array(std::size_t) override {
    // For an array, the frame holds the shape of its elements, not of the array.
    const Shape* element = expected(true);
    stack.push_back(Frame{element, true, nullptr, {}});
    return true;
  }
  bool end_object() override { return end(); }
  bool end_array() override { return end(); }

  // Looks the key up in the current record and notes it as seen. For {"id": "a", "id": "b"} the
  // second insert reports that the key is already there, and returning false ends the parse. The
  // set holds views of the table's literals rather than of `k`, which belongs to the parser and
  // need not outlive the call.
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
    // The first message is kept, so a later parser error can't replace it.
    if (error.empty()) error = ex.what();
    return false;
  }

 private:
  // One frame stands for each object or array still open, with the innermost on top. `seen`
  // belongs to a single object, so two views of one list can both have an "id".
  struct Frame {
    const Shape* shape;  // the record of this object, or the record of each element of a list; none: free
    bool list;
    const Field* field;  // the record key being read in an object
    std::set<std::string_view> seen;
  };

  // What the value about to start is: a record object, a list of records or free.
  const Shape* expected(bool array) const {
    // A root array is treated as free and passes the walk; session_meta_parse refuses it
    // afterwards for not being an object.
    if (stack.empty()) return array ? nullptr : &kSessionShape;
    const Frame& f = stack.back();
    // Freedom is inherited: everything below a free value or an unknown key is free too.
    if (!f.shape) return nullptr;
    // In a list of records each object is a record, while an array inside the list is free.
    if (f.list) return array ? nullptr : f.shape;
    // A value of the wrong kind, such as an object under "agents", is not refused at this point
    // but counted as free. The type is checked later by the readers, which can name the field's
    // path.
    if (!f.field || !f.field->record || f.field->list != array) return nullptr;
    return f.field->record;
  }
  bool scalar() { return true; }
  bool end() {
    // The enclosing container's frame is on top again, with the keys seen in it intact, so
    // checking goes on where it stopped.
    stack.pop_back();
    return true;
  }

  std::vector<Frame> stack;
};

// Runs the walk over the raw text and turns its outcome into a Status: an exception, a repeated
// key and malformed text all become "invalid_input".
Status record_keys_once(std::string_view text) {
  KeyWalk walk;
  bool ok = false;
  try {
    // The last argument asks for strict parsing, so text left over after the value is an error.
    ok = Json::sax_parse(text.begin(), text.end(), &walk, nlohmann::detail::input_format_t::json, true);
  } catch (const std::exception& ex) {
    return fail("invalid_input", "the record could not be read", ex.what());
  }
  if (!ok) return fail("invalid_input", walk.error.empty() ? "invalid JSON" : walk.error);
  return {};
}

}  // namespace

// The assignments follow the order of the file. The four lists are written even when empty, as [],
// because the reader takes them as plain lists and not as optional ones.
OrderedJson to_ordered_json(const SessionMeta& m) {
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
  return o;
}

std::string session_meta_text(const SessionMeta& m) { return json_pretty(to_ordered_json(m)); }

Result<SessionMeta> session_meta_parse(std::string_view text) {
  // Free values and unknown keys are read as plain JSON values (a repeated key keeps its last
  // value); only the record's own keys must not repeat, which the key walk below checks.
  JsonReadOptions options;
  options.max_depth = 127;
  options.allow_duplicate_keys = true;
  // This comes before the walk, which relies on well-formed text of limited depth.
  auto doc = TRY(json_read_strict(text, options));
  // The walk needs the text and not `doc`, where a repeated key has already been reduced to its
  // last value and can't be seen any more.
  TRY(record_keys_once(text));
  // A root such as null, 5 or [] is valid JSON and passes both steps above, so it has to be
  // refused before the fields are read.
  if (!doc.is_object()) return fail("invalid_input", "the record is not an object");
  return from_json<SessionMeta>(TRY(JsonFields::of(doc)));
}

// The writer templates are local to this source file; these overloads are how other code gets the
// sorted form.
Json to_json(const ViewMeta& v) { return view_j<Json>(v); }
Json to_json(const ImageJob& j) { return job_j<Json>(j); }
Json to_json(const SavedItem& s) { return saved_j<Json>(s); }
Json to_json(const AgentMeta& a) { return agent_j<Json>(a); }

// The order of the list is kept, so an entry's position matches its index in SessionMeta::saved.
// An empty list gives [] and not null.
Json saved_list_json(const std::vector<SavedItem>& saved) {
  Json out = Json::array();
  for (const auto& s : saved) out.push_back(saved_j<Json>(s));
  return out;
}

}  // namespace orvanta
