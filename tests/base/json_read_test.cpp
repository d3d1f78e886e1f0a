/*
 * Pins down a strict JSON parser, which takes exactly one well-formed value or returns an error,
 * and the readers that take typed fields out of a parsed value. The parser tests feed in raw text
 * and look at the value or the message. The field tests run a table in which a row holds a
 * document, a read to perform and the exact answer or failure. Field errors carry a path that
 * grows on the way down, such as agents[2].name. The loose readers, tested last, report no error
 * and answer with nothing or a fallback.
 */
#include "base/json_read.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orvanta {
namespace {

// The innermost array is empty, so the nesting is exactly depth: 3 gives [[[]]].
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonReadStrict, ReadsOneValueWithWhiteSpaceAround) {
  auto v = json_read_strict(" \n\t{\"a\": [1, -2, 3.5, \"x\", true, null], \"b\": {}}\r\n ");
  ASSERT_TRUE(v.has_value()) << v.error().message;
  EXPECT_EQ((*v)["a"][0], 1);
  EXPECT_TRUE((*v)["a"][0].is_number_unsigned());
  EXPECT_EQ((*v)["a"][1], -2);
  EXPECT_DOUBLE_EQ((*v)["a"][2].get<double>(), 3.5);
  EXPECT_EQ((*v)["a"][3], "x");
  EXPECT_TRUE((*v)["b"].is_object());
  // This is the largest unsigned 64-bit value. Read by way of a double it would be rounded to
  // 2^64, so the check also shows that whole numbers keep all their digits.
  auto scalar = json_read_strict("18446744073709551615");
  ASSERT_TRUE(scalar.has_value());
  EXPECT_EQ(scalar->get<std::uint64_t>(), 18446744073709551615ull);
}

TEST(JsonReadStrict, RefusesWhatIsNotExactlyOneJsonValue) {
  const char* bad[] = {
      "",                    // nothing
      "   ",                 // only white space
      "{} x",                // text after the value
      "{\"version\":1} {}",  // a second value
      "[1] [2]",
      "1 2",
      "{\"a\":1,}",    // trailing comma
      "{'a':1}",       // not JSON quotes
      "\"a\xff\"",     // not UTF-8
      "\"\xc0\xaf\"",  // overlong form
      "1e400",         // out of range for a double
      "[1",            // cut short
      "NaN",
  };
  for (const char* text : bad) {
    auto v = json_read_strict(text);
    EXPECT_FALSE(v.has_value()) << "accepted: " << text;
    // EXPECT_FALSE lets the loop go on after a wrongly accepted text, and such a result holds no
    // error to look at.
    if (!v) {
      EXPECT_FALSE(v.error().message.empty());
    }
  }
}

TEST(JsonReadStrict, DuplicateKeysAreErrorsAtEveryLevel) {
  // In the third text the k of the first object is fine; the second object alone breaks the rule
  // by holding k twice.
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"a":1,"b":2,"a":3}})", R"([{"k":1},{"k":1,"k":1}])"}) {
    auto v = json_read_strict(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_NE(v.error().message.find("duplicate key"), std::string::npos) << v.error().message;
  }
  // The same key in two different objects is not a duplicate.
  EXPECT_TRUE(json_read_strict(R"({"a":{"x":1},"b":{"x":2},"c":[{"x":3},{"x":4}]})").has_value());
  EXPECT_TRUE(json_read_strict_ordered(R"({"a":{"x":1},"b":{"x":2}})").has_value());
  EXPECT_FALSE(json_read_strict_ordered(R"({"a":1,"a":2})").has_value());

  // Long objects: a repeat far from its first use is still found, in either kind of object.
  std::string many = "{";
  // Every member ends in a comma, so the text needs one more member to be valid. Adding "last"
  // gives 40 + 1 = 41 distinct keys; adding k5 again puts the repeat 35 members after its first
  // use.
  for (int i = 0; i < 40; ++i) many += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  std::string distinct = many + "\"last\":0}";
  std::string repeated = many + "\"k5\":0}";
  EXPECT_TRUE(json_read_strict(distinct).has_value());
  EXPECT_TRUE(json_read_strict_ordered(distinct).has_value());
  EXPECT_EQ(json_read_strict_ordered(distinct)->size(), 41u);
  EXPECT_FALSE(json_read_strict(repeated).has_value());
  EXPECT_FALSE(json_read_strict_ordered(repeated).has_value());
}

TEST(JsonReadStrict, DuplicateKeysCanBeAllowedLastWins) {
  JsonReadOptions o;
  o.allow_duplicate_keys = true;
  // The later value replaces the earlier one even when its type differs: c goes from a number to a
  // text.
  auto v = json_read_strict(R"({"a":1,"b":{"c":1,"c":"two"},"a":3})", o);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"], 3);
  EXPECT_EQ((*v)["b"]["c"], "two");
  auto ordered = json_read_strict_ordered(R"({"z":1,"a":2,"z":3})", o);
  ASSERT_TRUE(ordered.has_value());
  // The last value wins but the first position stays: z now holds 3 and is still ahead of a.
  EXPECT_EQ(ordered->dump(), R"({"z":3,"a":2})");
}

TEST(JsonReadStrict, LaterKeyWinsOnlyInTheObjectsNamed) {
  JsonReadOptions o;
  // An entry is a path of member names from the top value. {"a", "b"} allows repeats in the object
  // under b within a, but not in a itself, nor in objects further down inside b.
  o.later_key_wins_in = {{"roles"}, {"a", "b"}};
  struct Case {
    const char* text;
    const char* read;  // nothing: refused as a duplicate
  } cases[] = {
      {R"({"roles":{"x":1,"y":2,"x":3}})", R"({"roles":{"x":3,"y":2}})"},
      {R"({"a":{"b":{"k":[1],"k":{"z":0}}}})", R"({"a":{"b":{"k":{"z":0}}}})"},
      {R"({"roles":{"x":{"p":1,"p":2}}})", nullptr},  // inside a named object's values: still strict
      {R"({"roles":{},"roles":{}})", nullptr},        // the name itself twice
      {R"({"other":{"x":1,"x":2}})", nullptr},
      {R"({"a":{"x":1,"x":2}})", nullptr},            // a prefix of a named path
      {R"({"q":{"roles":{"x":1,"x":2}}})", nullptr},  // the same name deeper down
      {R"([{"roles":{"x":1,"x":2}}])", nullptr},      // under an array, not a member path
      {R"({"roles":[{"x":1,"x":2}]})", nullptr},
  };
  for (const auto& c : cases) {
    // The ordered reader is used so that the dump also shows where a repeated key ends up: x takes
    // the value 3 and keeps its place before y.
    auto v = json_read_strict_ordered(c.text, o);
    if (!c.read) {
      ASSERT_FALSE(v.has_value()) << c.text;
      EXPECT_NE(v.error().message.find("duplicate key"), std::string::npos) << v.error().message;
    } else {
      ASSERT_TRUE(v.has_value()) << c.text << ": " << v.error().message;
      EXPECT_EQ(v->dump(), c.read) << c.text;
    }
  }
}

// The default limit is 128 levels, with the outermost array counted as the first, so 129 is the
// smallest nesting refused.
TEST(JsonReadStrict, DepthCountsTheTopLevelValue) {
  EXPECT_TRUE(json_read_strict(nested_arrays(128)).has_value());
  auto too_deep = json_read_strict(nested_arrays(129));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_NE(too_deep.error().message.find("deep"), std::string::npos);

  JsonReadOptions o;
  // With a limit of 2, {"a":[1,2]} just fits: the object is level 1, the array level 2, and the
  // numbers add none. {"a":[{}]} reaches level 3, although its innermost object is empty.
  o.max_depth = 2;
  EXPECT_TRUE(json_read_strict(R"({"a":[1,2]})", o).has_value());
  EXPECT_TRUE(json_read_strict(R"("scalar")", o).has_value());
  EXPECT_FALSE(json_read_strict(R"({"a":[{}]})", o).has_value());
  EXPECT_FALSE(json_read_strict(R"([[[1]]])", o).has_value());
  // Siblings don't add up: depth is nesting, not count.
  EXPECT_TRUE(json_read_strict(R"([[1],[2],{"a":3}])", o).has_value());
}

TEST(JsonReadStrict, HugeNestingIsRefusedWithoutCrashing) {
  // This text is both too deep and cut short, so either rule may refuse it. What counts is that
  // the call returns at all, since a parser that recursed once for each bracket could run out of
  // stack here.
  std::string text(1'000'000, '[');
  auto v = json_read_strict(text);
  EXPECT_FALSE(v.has_value());
}

TEST(JsonReadStrict, OrderedReaderKeepsKeyOrder) {
  auto v = json_read_strict_ordered(R"({"zeta":1,"alpha":{"y":1,"b":2},"mid":[]})");
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->dump(), R"({"zeta":1,"alpha":{"y":1,"b":2},"mid":[]})");
}

TEST(JsonPretty, TwoSpaceIndentationAndNoThrowOnBrokenText) {
  // An ordered object keeps b before a in the expected text; a plain Json object would sort the
  // keys.
  OrderedJson v = OrderedJson::object();
  v["b"] = 1;
  v["a"] = OrderedJson::array({true});
  EXPECT_EQ(json_pretty(v), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}");
  Json broken = Json{{"t", std::string("x\xffy")}};
  std::string text;
  ASSERT_NO_THROW(text = json_pretty(broken));
  // The three bytes between x and y are U+FFFD in UTF-8, put in place of the single broken byte.
  EXPECT_NE(text.find("x\xef\xbf\xbdy"), std::string::npos);
}

TEST(JsonReadStrict, BadUtf8IsRefusedWithAMessageThatIsItselfUtf8) {
  // The texts hold bytes that never occur in UTF-8, an overlong form, and an encoded surrogate
  // half, which follows the bit pattern of UTF-8 but is not allowed in it.
  for (std::string text :
       {std::string("{\"a\":\"\xff\xfe\"}"), std::string("\"\xc0\xaf\""), std::string("[\"\xed\xa0\x80\"]")}) {
    auto r = json_read_strict(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(utf8_valid(r.error().message)) << r.error().message;
    // dump() with its default handler throws on broken UTF-8, so a message that quoted the bad
    // bytes as they are would fail here, when the error itself is turned into JSON.
    EXPECT_NO_THROW((void)Json(r.error().message).dump());
  }
}

// ---- the object reader ----

// One field read from a small document: what it answers, or the exact failure.
struct FieldCase {
  const char* name;
  const char* doc;
  std::function<Result<std::string>(const JsonFields&)> read;  // the value read, shown as text
  const char* want;                                            // the value, or the failure's message
  const char* kind = nullptr;                                  // the failure's kind; none on success
};

// Turns any value type the table uses into text, so that rows of different types share one
// function signature. Branches that don't fit T are dropped at compile time, which is why
// std::to_string can stand last without having to compile for Json or lists. It prints six
// decimals for a double: 2.5 becomes 2.500000.
template <class T>
std::string shown(const T& v) {
  if constexpr (std::is_same_v<T, std::string>)
    return v;
  else if constexpr (std::is_same_v<T, bool>)
    return v ? "true" : "false";
  else if constexpr (std::is_same_v<T, Json>)
    return v.dump();
  else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
    // Each item is closed by a semicolon, so a list with one empty text (";") differs from an
    // empty list ("").
    std::string out;
    for (const auto& s : v) out += s + ";";
    return out;
  } else
    return std::to_string(v);
}
// Overload resolution prefers this more specialised template for an optional; a value that is
// present goes on to the template above.
template <class T>
std::string shown(const std::optional<T>& v) {
  return v ? shown(*v) : "none";
}

// Builds the read for a table row. TRY returns from the lambda, so a failed read reaches the table
// loop with its error unchanged. The return type has to be spelled out because the lambda returns
// a text on one path and an error on the other. The key is kept as a pointer, which suits the
// string literals passed here.
template <class T>
auto get(const char* key) {
  return [key](const JsonFields& o) -> Result<std::string> { return shown(TRY(o.get<T>(key))); };
}
// The fallback is captured by copy because the lambda runs long after this function has returned;
// a reference to the parameter would dangle. Rows name T themselves, so "" becomes a std::string
// here and not a char pointer.
template <class T>
auto get_or(const char* key, T fallback) {
  return [key, fallback](const JsonFields& o) -> Result<std::string> { return shown(TRY(o.get_or<T>(key, fallback))); };
}
template <class T>
auto get_opt(const char* key) {
  return [key](const JsonFields& o) -> Result<std::string> { return shown(TRY(o.get_opt<T>(key))); };
}

TEST(JsonFields, ReadsFieldsByTheirRulesAndNamesWhatIsWrong) {
  auto nested_name = [](const JsonFields& o) -> Result<std::string> {
    // The inner reader sees one element as an object of its own and asks for its name. It never
    // mentions an index, yet the error reads agents[2].name, so the position comes from the list
    // call.
    auto agents = TRY(o.list<std::string>("agents", [](const JsonFields& a) { return a.get<std::string>("name"); }));
    std::string out;
    for (const auto& a : agents) out += a + ";";
    return out;
  };
  auto model_effort = [](const JsonFields& o) -> Result<std::string> {
    // Two outcomes are kept apart here: a model that isn't an object is an error and TRY returns
    // it, while a null one gives an empty optional and the answer "none". An error in effort then
    // carries the model. prefix.
    auto model = TRY(o.object_opt("model"));
    if (!model) return std::string("none");
    return shown(TRY(model->get_opt<std::string>("effort")));
  };
  // The kinds split number errors in two. A whole number that doesn't fit the width is
  // out_of_range, such as 65536 for a uint16_t, whose top is 65535. A value of the wrong sort is
  // wrong_type, and that includes -1 and 1.5 where an unsigned integer is asked for.
  const std::vector<FieldCase> cases = {
      // required
      {"text", R"({"a":"x"})", get<std::string>("a"), "x"},
      {"missing text", R"({})", get<std::string>("a"), "a: missing", "missing"},
      {"null is not text", R"({"a":null})", get<std::string>("a"), "a: not a string", "wrong_type"},
      {"number is not text", R"({"a":1})", get<std::string>("a"), "a: not a string", "wrong_type"},
      {"flag", R"({"a":true})", get<bool>("a"), "true"},
      {"text is not a flag", R"({"a":"true"})", get<bool>("a"), "a: not a boolean", "wrong_type"},
      {"largest u64", R"({"a":18446744073709551615})", get<std::uint64_t>("a"), "18446744073709551615"},
      {"negative is not unsigned", R"({"a":-1})", get<std::uint64_t>("a"), "a: not an unsigned integer", "wrong_type"},
      {"fraction is not an integer", R"({"a":1.5})", get<std::uint64_t>("a"), "a: not an unsigned integer",
       "wrong_type"},
      {"u16 edge", R"({"a":65535})", get<std::uint16_t>("a"), "65535"},
      {"u16 past its width", R"({"a":65536})", get<std::uint16_t>("a"), "a: out of range", "out_of_range"},
      {"u32 past its width", R"({"a":4294967296})", get<std::uint32_t>("a"), "a: out of range", "out_of_range"},
      {"signed", R"({"a":-5})", get<std::int64_t>("a"), "-5"},
      {"signed past i64", R"({"a":9223372036854775808})", get<std::int64_t>("a"), "a: out of range", "out_of_range"},
      {"i32 below its width", R"({"a":-2147483649})", get<std::int32_t>("a"), "a: out of range", "out_of_range"},
      {"number", R"({"a":2.5})", get<double>("a"), "2.500000"},
      {"text is not a number", R"({"a":"2"})", get<double>("a"), "a: not a number", "wrong_type"},
      {"any value", R"({"a":{"b":[1]}})", get<Json>("a"), R"({"b":[1]})"},
      {"text list", R"({"a":["x","y"]})", get<std::vector<std::string>>("a"), "x;y;"},
      {"text list with a number", R"({"a":["x",1]})", get<std::vector<std::string>>("a"),
       "a: holds a value that isn't a string", "wrong_type"},
      // defaults: only an absent field takes the default; null is a wrong value
      {"default when absent", R"({})", get_or<std::uint64_t>("a", 7), "7"},
      {"value over default", R"({"a":3})", get_or<std::uint64_t>("a", 7), "3"},
      {"null is not the default", R"({"a":null})", get_or<bool>("a", false), "a: not a boolean", "wrong_type"},
      {"default text", R"({})", get_or<std::string>("a", ""), ""},
      // optional: absent and null are none, anything else must be right
      {"optional absent", R"({})", get_opt<std::string>("a"), "none"},
      {"optional null", R"({"a":null})", get_opt<std::uint64_t>("a"), "none"},
      {"optional present", R"({"a":"x"})", get_opt<std::string>("a"), "x"},
      {"optional of the wrong type", R"({"a":[]})", get_opt<std::string>("a"), "a: not a string", "wrong_type"},
      {"optional past its width", R"({"a":70000})", get_opt<std::uint16_t>("a"), "a: out of range", "out_of_range"},
      // paths through lists and nested objects
      {"list of records", R"({"agents":[{"name":"a"},{"name":"b"}]})", nested_name, "a;b;"},
      {"absent list is empty", R"({})", nested_name, ""},
      {"path names the element", R"({"agents":[{"name":"a"},{"name":"b"},{"id":"c"}]})", nested_name,
       "agents[2].name: missing", "missing"},
      {"element that isn't an object", R"({"agents":[{"name":"a"},5]})", nested_name, "agents[1]: not an object",
       "wrong_type"},
      {"list that isn't a list", R"({"agents":{}})", nested_name, "agents: not an array", "wrong_type"},
      {"null list", R"({"agents":null})", nested_name, "agents: not an array", "wrong_type"},
      {"nested optional", R"({"model":{"effort":"high"}})", model_effort, "high"},
      {"nested null object", R"({"model":null})", model_effort, "none"},
      {"nested wrong member", R"({"model":{"effort":3}})", model_effort, "model.effort: not a string", "wrong_type"},
      {"nested not an object", R"({"model":"m"})", model_effort, "model: not an object", "wrong_type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The document must parse and be an object before the row's read runs, so a mistake in a row's
    // text shows up here and not as a wrong field error.
    auto doc = json_read_strict(c.doc);
    ASSERT_TRUE(doc) << doc.error().message;
    auto fields = JsonFields::of(*doc);
    ASSERT_TRUE(fields);
    auto got = c.read(*fields);
    // A row without a kind expects success, so a new failure row must give its kind or its message
    // will be compared with a value.
    if (!c.kind) {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << *got;
      // All field failures share this code. What tells missing, wrong_type and out_of_range apart
      // is the cause.
      EXPECT_STREQ(got.error().code, "invalid_input");
      EXPECT_EQ(got.error().message, c.want);
      EXPECT_EQ(got.error().cause, c.kind);
    }
  }
}

TEST(JsonFields, TheTopValueMustBeAnObjectAndItsPathPrefixesEveryField) {
  // Without a path the message stands alone; with one, as on the next line, the path and a colon
  // come first.
  EXPECT_EQ(JsonFields::of(Json::array()).error().message, "not an object");
  EXPECT_EQ(JsonFields::of(Json(nullptr), "roles.text").error().message, "roles.text: not an object");
  Json doc = {{"id", 5}};
  auto fields = JsonFields::of(doc, "providers[3]");
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields->get<std::string>("id").error().message, "providers[3].id: not a string");
  EXPECT_EQ(fields->get<std::string>("name").error().message, "providers[3].name: missing");
  EXPECT_TRUE(fields->has("id"));
  EXPECT_FALSE(fields->has("name"));
  // A count held signed (built in code, not read from text) still reads as unsigned.
  Json built = {{"n", std::int64_t{4}}};
  EXPECT_EQ(*JsonFields::of(built)->get<std::uint64_t>("n"), 4u);
}

// The loose readers never throw and never mistake another value for text: whatever isn't text
// under the key reads as nothing (or the fallback), and only the boolean true is true, whatever
// the value around it is.
TEST(JsonLooseReaders, OnlyTextUnderTheKeyIsText) {
  struct Case {
    const char* name;
    Json value;
    const char* text;   // the text under "k", nullptr for none
    bool member;        // json_member finds something under "k"
    bool flag = false;  // json_true: the boolean true under "k"
  };
  const std::vector<Case> cases = {
      {"text", Json{{"k", "v"}}, "v", true},
      {"empty text is text", Json{{"k", ""}}, "", true},
      {"absent", Json{{"other", "v"}}, nullptr, false},
      {"null", Json{{"k", nullptr}}, nullptr, true},
      {"number", Json{{"k", 5}}, nullptr, true},
      {"flag", Json{{"k", true}}, nullptr, true, true},
      {"false", Json{{"k", false}}, nullptr, true},
      {"the text true is no flag", Json{{"k", "true"}}, "true", true},
      {"one is no flag", Json{{"k", 1}}, nullptr, true},
      {"object", Json{{"k", {{"k", "v"}}}}, nullptr, true},
      {"list holding text", Json{{"k", {"v"}}}, nullptr, true},
      {"a list is not an object", Json::array({"k", "v"}), nullptr, false},
      {"a text is not an object", Json("k"), nullptr, false},
      {"null is not an object", Json(nullptr), nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Being there and being text are separate questions: a null or a number under "k" is found as
    // a member but has no text.
    EXPECT_EQ(json_member(c.value, "k") != nullptr, c.member);
    const std::string* text = json_text_member(c.value, "k");
    // ASSERT ends the test when only one side has text, so the comparison below never gets a null
    // c.text.
    ASSERT_EQ(text != nullptr, c.text != nullptr);
    if (text) EXPECT_EQ(*text, c.text);
    // json_text answers "" both for an empty text and for no text; a caller that must tell them
    // apart needs json_text_member.
    EXPECT_EQ(json_text(c.value, "k"), c.text ? c.text : "");
    // An empty text is still text, so it comes back as "" and doesn't turn into the fallback.
    EXPECT_EQ(json_text_or(c.value, "k", "fallback"), c.text ? c.text : "fallback");
    EXPECT_EQ(json_true(c.value, "k"), c.flag);
  }
}

}  // namespace
}  // namespace orvanta
