// The session record's text form and its reading rules.
#include <gtest/gtest.h>

#include "sessions/store/record.h"

namespace orvanta {
namespace {

// Builds the record that kFullText spells out. Nearly each number is different, so two time fields
// swapped by the writer change the exact text. The version isn't set here; the 1 in the text is
// the default of SessionMeta.
SessionMeta full_record() {
  SessionMeta m;
  m.id = "s0123456789ab";
  m.owner_user_id = "u1";
  m.project_id = "p1";
  m.project_name = "Café «Ü»";
  m.name = "Teaser \"one\"";
  m.created_at = 1;
  m.last_opened_at = 2;
  m.last_active_at = 3;
  m.state = SessionState::Quit;
  AgentMeta a;
  a.id = "a1";
  a.kind = "claude";
  a.name = "Claude";
  a.created_at = 4;
  a.started_at = 5;
  // Positional order is code, success, byApp, at. 4294967295 is the largest 32-bit unsigned value,
  // so a signed or narrower code field would print something else.
  a.last_exit = ExitInfo{4294967295u, false, true, 6};
  a.was_running = true;
  a.model = AgentModelRef{"c1", "m1", "high"};
  m.agents.push_back(a);
  // The second agent leaves its start time, last exit and model unset. The expected text then
  // shows both ways of writing an unset value: startedAt and lastExit appear as null, while model
  // is left out.
  AgentMeta b;
  b.id = "a2";
  b.kind = "terminal";
  b.name = "Shell";
  b.created_at = 7;
  m.agents.push_back(b);
  ViewMeta v;
  v.id = "v1";
  v.name = "cover";
  v.title = "Cover";
  v.kind = "images";
  v.agent_id = "a1";
  v.file = "work/a.png";
  v.created_at = 8;
  v.updated_at = 9;
  // The form is given with b before a, yet the expected text has a first: keys inside a free JSON
  // value are sorted, while the record's own keys keep a fixed order (id before agents, and so
  // on).
  v.form = Json::parse(R"({"b":1,"a":[true,null]})");
  ImageJob j;
  j.prompt = "p";
  j.shape = "1:1";
  j.provider_id = "pr";
  j.provider_name = "Prov";
  // An empty text is written as "" and must not turn into null or vanish.
  j.model = "";
  j.state = "failed";
  j.items = {ImageItem{"done", "work/images/1.png", "as1"}, ImageItem{"failed", std::nullopt, std::nullopt}};
  // The three numbers are status 429, reset time 99 and the failure's own time 10, in that order;
  // the text writes them as status, resetAt and at.
  j.failure = Failure{"limit_reached", "Too many.", 429, 99, 10};
  j.started_at = 11;
  j.id = "j1";
  j.notify = true;
  v.job = j;
  m.views.push_back(v);
  m.held.push_back(HeldMessage{"h1", "a1", "line\nnext\t\x01", 12, "v1"});
  // The last 0 is the item index. It has to be written as 0: an index of zero is a value, unlike
  // an unset one, which is left out.
  m.saved.push_back(SavedItem{"v1", "as1", "T", 13, 9, "c1", 0});
  return m;
}

constexpr const char* kFullText = R"({
  "version": 1,
  "id": "s0123456789ab",
  "ownerUserId": "u1",
  "projectId": "p1",
  "projectName": "Café «Ü»",
  "name": "Teaser \"one\"",
  "createdAt": 1,
  "lastOpenedAt": 2,
  "lastActiveAt": 3,
  "state": "quit",
  "agents": [
    {
      "id": "a1",
      "kind": "claude",
      "name": "Claude",
      "createdAt": 4,
      "startedAt": 5,
      "claudeSessionId": null,
      "lastExit": {
        "code": 4294967295,
        "success": false,
        "byApp": true,
        "at": 6
      },
      "wasRunning": true,
      "model": {
        "choiceId": "c1",
        "model": "m1",
        "effort": "high"
      }
    },
    {
      "id": "a2",
      "kind": "terminal",
      "name": "Shell",
      "createdAt": 7,
      "startedAt": null,
      "claudeSessionId": null,
      "lastExit": null,
      "wasRunning": false
    }
  ],
  "views": [
    {
      "id": "v1",
      "name": "cover",
      "title": "Cover",
      "kind": "images",
      "agentId": "a1",
      "file": "work/a.png",
      "createdAt": 8,
      "updatedAt": 9,
      "form": {
        "a": [
          true,
          null
        ],
        "b": 1
      },
      "answer": null,
      "answeredAt": null,
      "delivery": null,
      "savedAssetId": null,
      "job": {
        "prompt": "p",
        "shape": "1:1",
        "providerId": "pr",
        "providerName": "Prov",
        "model": "",
        "state": "failed",
        "items": [
          {
            "state": "done",
            "file": "work/images/1.png",
            "savedAssetId": "as1"
          },
          {
            "state": "failed",
            "file": null,
            "savedAssetId": null
          }
        ],
        "failure": {
          "kind": "limit_reached",
          "message": "Too many.",
          "status": 429,
          "resetAt": 99,
          "at": 10
        },
        "startedAt": 11,
        "endedAt": null,
        "id": "j1",
        "callId": null,
        "notify": true,
        "notified": false
      }
    }
  ],
  "held": [
    {
      "id": "h1",
      "agentId": "a1",
      "text": "line\nnext\t\u0001",
      "createdAt": 12,
      "viewId": "v1"
    }
  ],
  "saved": [
    {
      "viewId": "v1",
      "assetId": "as1",
      "title": "T",
      "at": 13,
      "version": 9,
      "contentId": "c1",
      "item": 0
    }
  ]
})";

TEST(SessionRecord, WritesTheExactTextAndReadsItBack) {
  SessionMeta m = full_record();
  std::string text = session_meta_text(m);
  EXPECT_EQ(text, kFullText);
  auto back = session_meta_parse(text);
  ASSERT_TRUE(back.has_value()) << back.error().message;
  // Writing the parsed record again stands in for comparing it field by field: a value lost while
  // reading would fall back to its default and change the text.
  EXPECT_EQ(session_meta_text(*back), text);
}

TEST(SessionRecord, EmptyListsAndNullsAreFilledInOnTheNextWrite) {
  // No lists at all, unknown keys, null optional values.
  auto m = session_meta_parse(R"({"version":0,"id":"s0123456789ab","ownerUserId":"u","projectId":"p",
    "projectName":"P","name":"n","createdAt":1,"lastOpenedAt":1,"lastActiveAt":1,"state":"open","extra":{"x":1},
    "views":[{"id":"v","name":"n","title":"t","kind":"page","agentId":"a","createdAt":1,"updatedAt":1,
      "form":null,"skill":null,"job":null,"unknown":5}],
    "agents":[{"id":"a","kind":"k","name":"n","createdAt":1,"model":null}],
    "saved":[{"viewId":"v","assetId":"x","title":"t","at":1,"contentId":null,"item":null}]})");
  ASSERT_TRUE(m.has_value()) << m.error().message;
  // The version is kept as read; parsing doesn't raise 0 to the current number.
  EXPECT_EQ(m->version, 0u);
  EXPECT_TRUE(m->held.empty());
  EXPECT_FALSE(m->agents[0].model);
  EXPECT_FALSE(m->views[0].form);
  EXPECT_FALSE(m->views[0].skill);
  // The saved item has no version in the text, and a missing one reads as 0.
  EXPECT_EQ(m->saved[0].version, 0u);
  std::string text = session_meta_text(*m);
  // A list missing from the input is written as an empty array, so the next reader finds the key.
  EXPECT_NE(text.find("\"held\": []"), std::string::npos);
  EXPECT_NE(text.find("\"form\": null"), std::string::npos);
  // Unset optional values differ by key: form stays as null, whereas skill, model and contentId
  // disappear, even though the input spelled them out as null.
  EXPECT_EQ(text.find("\"skill\""), std::string::npos);
  EXPECT_EQ(text.find("\"model\": null"), std::string::npos);
  EXPECT_EQ(text.find("contentId"), std::string::npos);
  // Unknown keys are accepted but not kept, so reading a record and writing it back drops them.
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("unknown"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

// A valid record with one member replaced by the given JSON text.
std::string with(const std::string& key, const std::string& value) {
  // Json sorts its keys and dump() adds no spaces, so the text is compact and a key can be found
  // as "key": directly. The lists are empty, so no nested object repeats one of these names.
  Json base = Json::parse(R"({"version":1,"id":"s0123456789ab","ownerUserId":"u","projectId":"p","projectName":"P",
    "name":"n","createdAt":1,"lastOpenedAt":1,"lastActiveAt":1,"state":"open","agents":[],"views":[],"held":[],"saved":[]})");
  std::string text = base.dump();
  std::string needle = "\"" + key + "\":";
  auto at = text.find(needle);
  // A key the base lacks is added at the end: the closing brace is cut off, then a comma, the
  // member and a new brace follow.
  if (at == std::string::npos) return text.substr(0, text.size() - 1) + "," + needle + value + "}";
  auto end = at + needle.size();
  // Finds where the old value ends. A comma or closing bracket at depth 0 ends it, so the [] of an
  // array is skipped as a whole: for views the scan goes to depth 1, back to 0, and stops at the
  // record's final brace. Quotes aren't tracked, which works because no text in the base contains
  // a comma or bracket.
  int depth = 0;
  std::size_t i = end;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '[' || c == '{') ++depth;
    if (c == ']' || c == '}') {
      if (depth == 0) break;
      --depth;
    }
    if (c == ',' && depth == 0) break;
  }
  // The value goes in as raw text without being parsed. That lets a case pass broken JSON, or more
  // members after the value, such as "open","extra":1,"extra":2 for state.
  return text.substr(0, end) + value + text.substr(i);
}

// Gives a record with one agent that has just its required fields. The extra text must be empty or
// start with a comma, since it is pasted right after createdAt.
std::string agent_with(const std::string& extra) {
  return with("agents", R"([{"id":"a","kind":"k","name":"n","createdAt":1)" + extra + "}]");
}

// Same idea for a single view: a repeated key such as ,"title":"x" lands beside the required title
// and so makes a duplicate.
std::string view_with(const std::string& extra) {
  return with("views", R"([{"id":"v","name":"n","title":"t","kind":"k","agentId":"a","createdAt":1,"updatedAt":1)" +
                           extra + "}]");
}

std::string job_with(const std::string& job) { return view_with(",\"job\":" + job); }

TEST(SessionRecord, ReadingRules) {
  struct Case {
    const char* what;
    std::string text;
    bool reads;
  };
  // The record, the views array and the view are three levels; the form adds the rest.
  auto nest = [](int n) {
    // Wraps the number 1 in n pairs of brackets: nest(2) gives [[1]].
    std::string s = "1";
    for (int i = 0; i < n; ++i) s = "[" + s + "]";
    return s;
  };
  // 124 brackets and the 3 levels around them make 127, the deepest that still reads; one more
  // makes 128 and is refused.
  std::string deep = view_with(",\"form\":" + nest(124));
  std::string deeper = view_with(",\"form\":" + nest(125));
  // The rows come in pairs around each limit. A repeated key is refused where the record knows the
  // key, but accepted among unknown keys and inside form and skill. Numbers must be plain unsigned
  // digits within the field's width: 4294967295 reads as an exit code and 4294967296 doesn't, and
  // 1e3 is refused as a time although it equals 1000.
  const Case cases[] = {
      {"valid", with("state", "\"open\""), true},
      {"trailing white space", with("state", "\"open\"") + " \n\t", true},
      {"a second value", with("state", "\"open\"") + " {}", false},
      {"duplicate key", R"({"version":1,"version":1})", false},
      {"duplicate key inside a view", view_with(R"(,"title":"x")"), false},
      {"duplicate form key of a view", view_with(R"(,"form":null,"form":{})"), false},
      {"duplicate key inside an exit", agent_with(R"(,"lastExit":{"success":true,"at":1,"at":2})"), false},
      {"duplicate key inside a model", agent_with(R"(,"model":{"choiceId":"c","model":"m","model":"n"})"), false},
      {"duplicate key inside a job item",
       job_with(
           R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1,"items":[{"state":"done","state":"x"}]})"),
       false},
      {"duplicate key inside a failure",
       job_with(
           R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1,"items":[],"failure":{"kind":"k","kind":"k","message":"m"}})"),
       false},
      {"duplicate key inside a form", view_with(R"(,"form":{"a":1,"a":2})"), true},
      {"duplicate key deep in a skill", view_with(R"(,"skill":[{"name":{"x":1,"x":1}}])"), true},
      {"duplicate unknown key at the top", with("state", R"("open","extra":1,"extra":2)"), true},
      {"duplicate unknown key inside a view", view_with(R"(,"note":1,"note":{"a":1,"a":1})"), true},
      {"record keys inside an unknown key", with("state", R"("open","extra":{"version":1,"version":2})"), true},
      {"state with a capital", with("state", "\"Open\""), false},
      {"unknown state", with("state", "\"paused\""), false},
      {"quit", with("state", "\"quit\""), true},
      {"closed", with("state", "\"closed\""), true},
      {"version 2 still parses", with("version", "2"), true},
      {"version above u32", with("version", "4294967296"), false},
      {"version as text", with("version", "\"1\""), false},
      {"time with a fraction", with("createdAt", "1.5"), false},
      {"time with an exponent", with("createdAt", "1e3"), false},
      {"negative time", with("createdAt", "-1"), false},
      {"time beyond u64", with("createdAt", "18446744073709551616"), false},
      {"largest time", with("createdAt", "18446744073709551615"), true},
      {"required name missing", R"({"version":1,"id":"s0123456789ab"})", false},
      {"null in a required text", with("name", "null"), false},
      {"agents not an array", with("agents", "{}"), false},
      {"agents null", with("agents", "null"), false},
      {"exit code -1", agent_with(R"(,"lastExit":{"code":-1,"success":true,"at":1})"), false},
      {"exit code u32 max", agent_with(R"(,"lastExit":{"code":4294967295,"success":true,"at":1})"), true},
      {"exit code beyond u32", agent_with(R"(,"lastExit":{"code":4294967296,"success":true,"at":1})"), false},
      {"exit without success", agent_with(R"(,"lastExit":{"at":1})"), false},
      {"wasRunning null", agent_with(R"(,"wasRunning":null)"), false},
      {"model without choiceId", agent_with(R"(,"model":{"model":"m"})"), false},
      {"job without items",
       job_with(R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1})"),
       false},
      {"job with items and defaults",
       job_with(
           R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1,"items":[]})"),
       true},
      {"job items not an array",
       job_with(
           R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1,"items":{}})"),
       false},
      {"status above u16",
       job_with(
           R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1,"items":[],"failure":{"kind":"k","message":"m","status":65536}})"),
       false},
      {"status u16 max, no at",
       job_with(
           R"({"prompt":"p","shape":"s","providerId":"i","providerName":"n","state":"done","startedAt":1,"items":[],"failure":{"kind":"k","message":"m","status":65535}})"),
       true},
      {"127 levels", deep, true},
      {"128 levels", deeper, false},
      {"not an object", "[]", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto r = session_meta_parse(c.text);
    // The error is looked at just when there is one, as a result that holds a value has none to
    // give.
    EXPECT_EQ(r.has_value(), c.reads) << c.what << ": " << (r ? std::string("read") : r.error().message);
  }
}

// Shows which value survives where repeats are allowed: b is 1 and then 3 and ends as 3, and the x
// nested in a goes from 1 to 2.
TEST(SessionRecord, ARepeatedKeyInAFreeValueKeepsItsLastValue) {
  auto r = session_meta_parse(view_with(R"(,"form":{"b":1,"a":{"x":1,"x":2},"b":3})"));
  ASSERT_TRUE(r.has_value()) << r.error().message;
  // Stops the test here if the list is empty, since the next line indexes it.
  ASSERT_EQ(r->views.size(), 1u);
  EXPECT_EQ(r->views[0].form, Json::parse(R"({"a":{"x":2},"b":3})"));
}

TEST(SessionRecord, FreeValuesComeOutSorted) {
  ViewMeta v;
  v.id = "v";
  v.file = std::nullopt;
  v.skill = Json::parse(R"({"z":1,"a":2})");
  Json j = to_json(v);
  // Position 1 is right behind the opening brace. Unlike session_meta_text, to_json sorts the
  // view's own keys too, and agentId comes first although it was never set.
  EXPECT_EQ(j.dump().find("\"agentId\""), 1u);  // sorted keys
  EXPECT_TRUE(j["file"].is_null());
  // An unset file is still written as null, but an unset job or visibility has no key at all.
  EXPECT_FALSE(j.contains("job"));
  EXPECT_FALSE(j.contains("visibility"));
  Failure f{"k", "m", std::nullopt, std::nullopt, 5};
  // Status and reset time are unset and therefore missing, not null.
  EXPECT_EQ(to_json(f).dump(), R"({"at":5,"kind":"k","message":"m"})");
  SavedItem s{"v", "a", "t", 1, 2, std::nullopt, 3};
  EXPECT_EQ(saved_list_json({s}).dump(), R"([{"assetId":"a","at":1,"item":3,"title":"t","version":2,"viewId":"v"}])");
}

}  // namespace
}  // namespace orvanta
