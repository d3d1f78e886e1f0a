/*
 * Pins down the JSON form of errors, comparing dumped text so that member order counts too.
 * Ordinary errors give only code and message, while visibility errors add details as a third
 * member when they have any. The last test checks the short way of returning an error through a
 * Result.
 */
#include "app/error.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

// Compact output with non-ASCII text left unescaped. The replace handler matters for broken UTF-8,
// where the default one would throw.
std::string dump(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

TEST(AppError, SerialisesCodeThenMessageAndNothingElse) {
  auto e = app_error_new("not_found", "This view is no longer in the session.");
  EXPECT_EQ(dump(app_error_serialize(e)),
            R"({"code":"not_found","message":"This view is no longer in the session."})");
  // Details on an ordinary command error never reach the page.
  e.details = Json{{"x", 1}};
  EXPECT_EQ(dump(app_error_serialize(e)),
            R"({"code":"not_found","message":"This view is no longer in the session."})");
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
  // Null details are still details: the member is written as null, whereas leaving the argument
  // out drops it.
  auto null_details = visibility_error_new("internal", "Broke.", Json(nullptr));
  EXPECT_EQ(dump(app_error_serialize(null_details)), R"({"code":"internal","message":"Broke.","details":null})");
}

TEST(AppError, DetailsWithBrokenTextDoNotThrow) {
  // Details can hold text taken from files or processes; bytes that aren't UTF-8 must not
  // turn the error itself into a crash.
  auto e = visibility_error_new("usage", "Bad.", Json{{"file", std::string("a\xff" "b")}});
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

}  // namespace
}  // namespace orvanta
