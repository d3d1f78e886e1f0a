/*
 * Checks how errors are built, written as JSON and handed up through functions that return a
 * Result or a Status. The first tests compare the serialised text whole, which pins the order of
 * the members as well as whether details appear. The last ones use three small helpers: a digit
 * parser and an evenness check that fail in their own ways, and a loop that calls both and passes
 * on whichever failure comes first.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// The replace handler writes U+FFFD for bytes that aren't UTF-8, where the default handler would
// throw.
std::string dump(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

TEST(AppError, SerialisesCodeThenMessageAndNothingElse) {
  auto e = app_error_new("not_found", "This view is no longer in the session.");
  EXPECT_EQ(dump(app_error_serialize(e)), R"({"code":"not_found","message":"This view is no longer in the session."})");
  // Details on an ordinary command error never reach the page.
  e.details = Json{{"x", 1}};
  EXPECT_EQ(dump(app_error_serialize(e)), R"({"code":"not_found","message":"This view is no longer in the session."})");
}

TEST(AppError, EmptyMessageStaysAMember) {
  EXPECT_EQ(dump(app_error_serialize(app_error_new("internal", ""))), R"({"code":"internal","message":""})");
}

TEST(AppError, TypographicPunctuationKeptByteForByte) {
  const std::string msg = "The orvanta agent isn\u2019t part of this build. \u201cquoted\u201d";
  auto v = app_error_serialize(app_error_new("no_sidecar", msg));
  EXPECT_EQ(v["message"].get<std::string>(), msg);
  EXPECT_NE(dump(v).find(msg), std::string::npos);
}

TEST(AppError, VisibilityErrorCarriesDetailsThird) {
  auto with = visibility_error_new("usage", "Bad.", Json{{"field", "x"}, {"n", 2}});
  EXPECT_EQ(dump(app_error_serialize(with)), R"({"code":"usage","message":"Bad.","details":{"field":"x","n":2}})");
  auto without = visibility_error_new("internal", "Broke.");
  EXPECT_EQ(dump(app_error_serialize(without)), R"({"code":"internal","message":"Broke."})");
  // A null passed on purpose still counts as details and is written out; only leaving the argument
  // out drops the member.
  auto null_details = visibility_error_new("internal", "Broke.", Json(nullptr));
  EXPECT_EQ(dump(app_error_serialize(null_details)), R"({"code":"internal","message":"Broke.","details":null})");
}

TEST(AppError, DetailsWithBrokenTextDoNotThrow) {
  // Details can hold text taken from files or processes; bytes that aren't UTF-8 must not
  // turn the error itself into a crash.
  auto e = visibility_error_new("usage", "Bad.",
                                Json{{"file", std::string("a\xff"
                                                          "b")}});
  OrderedJson v;
  ASSERT_NO_THROW(v = app_error_serialize(e));
  EXPECT_EQ(v["code"], "usage");
  EXPECT_TRUE(v["details"]["file"].is_string());
}

TEST(AppError, FailMakesAnUnexpectedValue) {
  Result<int> r = fail("conflict", "This agent is already running.");
  ASSERT_FALSE(r.has_value());
  EXPECT_STREQ(r.error().code, "conflict");
  EXPECT_EQ(r.error().message, "This agent is already running.");
  EXPECT_FALSE(r.error().visibility);
}

Result<int> parse_digit(char c) {
  // The offending character travels as the cause, apart from the message, so the log text can show
  // it while the serialised error leaves it out.
  if (c < '0' || c > '9') return fail("invalid_input", "Not a digit.", std::string(1, c));
  return c - '0';
}

Status check_even(int n) {
  if (n % 2) return fail("invalid_input", "Odd.");
  return {};
}

Result<int> sum_of_even_digits(std::string_view s) {
  int sum = 0;
  for (char c : s) {
    // TRY returns from this function on a failure, and the sum so far is lost. For "243" the 2 and
    // 4 make 6, then 3 parses but isn't even, so the caller gets "Odd." and no number.
    int d = TRY(parse_digit(c));
    TRY(check_even(d));
    sum += d;
  }
  return sum;
}

TEST(Try, PassesTheFirstFailureOnWithItsCauseAndValuesThrough) {
  EXPECT_EQ(sum_of_even_digits("248"), 14);
  auto odd = sum_of_even_digits("243");
  ASSERT_FALSE(odd);
  EXPECT_EQ(odd.error().message, "Odd.");
  // The x fails in parse_digit before the odd 3 is reached, so the error is about the x.
  auto bad = sum_of_even_digits("2x3");
  ASSERT_FALSE(bad);
  EXPECT_STREQ(bad.error().code, "invalid_input");
  EXPECT_EQ(bad.error().cause, "x");
  EXPECT_EQ(app_error_log_text(bad.error()), "Not a digit. (x)");
  // The cause never reaches the page.
  EXPECT_EQ(app_error_serialize(bad.error()).dump(), R"({"code":"invalid_input","message":"Not a digit."})");
}

}  // namespace
}  // namespace orvanta
