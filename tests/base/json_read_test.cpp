#include "base/json_read.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta {
namespace {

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
    if (!v) {
      EXPECT_FALSE(v.error().message.empty());
    }
  }
}

TEST(JsonReadStrict, DuplicateKeysAreErrorsAtEveryLevel) {
  for (const char* text : {R"({"a":1,"a":2})", R"({"x":{"a":1,"b":2,"a":3}})", R"([{"k":1},{"k":1,"k":1}])"}) {
    auto v = json_read_strict(text);
    ASSERT_FALSE(v.has_value()) << text;
    EXPECT_NE(v.error().message.find("duplicate key"), std::string::npos) << v.error().message;
  }
  // The same key in two different objects is not a duplicate.
  EXPECT_TRUE(json_read_strict(R"({"a":{"x":1},"b":{"x":2},"c":[{"x":3},{"x":4}]})").has_value());
  EXPECT_TRUE(json_read_strict_ordered(R"({"a":{"x":1},"b":{"x":2}})").has_value());
  EXPECT_FALSE(json_read_strict_ordered(R"({"a":1,"a":2})").has_value());
}

TEST(JsonReadStrict, DuplicateKeysCanBeAllowedLastWins) {
  JsonReadOptions o;
  o.allow_duplicate_keys = true;
  auto v = json_read_strict(R"({"a":1,"b":{"c":1,"c":"two"},"a":3})", o);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ((*v)["a"], 3);
  EXPECT_EQ((*v)["b"]["c"], "two");
  auto ordered = json_read_strict_ordered(R"({"z":1,"a":2,"z":3})", o);
  ASSERT_TRUE(ordered.has_value());
  EXPECT_EQ(ordered->dump(), R"({"z":3,"a":2})");
}

TEST(JsonReadStrict, LaterKeyWinsOnlyInTheObjectsNamed) {
  JsonReadOptions o;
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

TEST(JsonReadStrict, DepthCountsTheTopLevelValue) {
  EXPECT_TRUE(json_read_strict(nested_arrays(128)).has_value());
  auto too_deep = json_read_strict(nested_arrays(129));
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_NE(too_deep.error().message.find("deep"), std::string::npos);

  JsonReadOptions o;
  o.max_depth = 2;
  EXPECT_TRUE(json_read_strict(R"({"a":[1,2]})", o).has_value());
  EXPECT_TRUE(json_read_strict(R"("scalar")", o).has_value());
  EXPECT_FALSE(json_read_strict(R"({"a":[{}]})", o).has_value());
  EXPECT_FALSE(json_read_strict(R"([[[1]]])", o).has_value());
  // Siblings don't add up: depth is nesting, not count.
  EXPECT_TRUE(json_read_strict(R"([[1],[2],{"a":3}])", o).has_value());
}

TEST(JsonReadStrict, HugeNestingIsRefusedWithoutCrashing) {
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
  OrderedJson v = OrderedJson::object();
  v["b"] = 1;
  v["a"] = OrderedJson::array({true});
  EXPECT_EQ(json_pretty(v), "{\n  \"b\": 1,\n  \"a\": [\n    true\n  ]\n}");
  Json broken = Json{{"t", std::string("x\xffy")}};
  std::string text;
  ASSERT_NO_THROW(text = json_pretty(broken));
  EXPECT_NE(text.find("x\xef\xbf\xbdy"), std::string::npos);
}

TEST(JsonReadStrict, BadUtf8IsRefusedWithAMessageThatIsItselfUtf8) {
  for (std::string text :
       {std::string("{\"a\":\"\xff\xfe\"}"), std::string("\"\xc0\xaf\""), std::string("[\"\xed\xa0\x80\"]")}) {
    auto r = json_read_strict(text);
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(utf8_valid(r.error().message)) << r.error().message;
    EXPECT_NO_THROW((void)Json(r.error().message).dump());
  }
}

}  // namespace
}  // namespace orvanta
