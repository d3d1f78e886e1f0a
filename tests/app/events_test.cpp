#include "app/events.h"

#include <gtest/gtest.h>

namespace orvanta {
namespace {

TEST(EventName, Accepted) {
  const char* names[] = {
      "session://agent",
      "visibility://changed",
      "session://agent-turn",
      "provider://signin",
      "auth-loopback",
      "a_b:c/d-1",
      "",                              // the empty name
      "caf\xc3\xa9://x",               // an accented letter in the area
      "\xe6\x97\xa5\xe6\x9c\xac://x",  // CJK letters
      "\xd9\xa3",                      // ARABIC-INDIC DIGIT THREE (Nd)
      "\xe2\x85\xab",                  // ROMAN NUMERAL TWELVE (Nl)
      "x\xc2\xb2",                     // SUPERSCRIPT TWO (No)
  };
  for (const char* n : names) EXPECT_TRUE(event_name_valid(n)) << n;
}

TEST(EventName, Refused) {
  const char* names[] = {
      "session ://agent",  // a space
      "session.agent",     // a dot instead of "://"
      "session://agent?x",
      "session#agent",
      "a\tb",
      "a\nb",
      "\x01",
      "a.b",
      "a+b",
      "\xf0\x9f\x99\x82",  // an emoji is no letter
      "\xff",              // not UTF-8
      "a\xc3",             // cut-off sequence
  };
  for (const char* n : names) EXPECT_FALSE(event_name_valid(n)) << n;
  EXPECT_FALSE(event_name_valid(std::string_view("a\0b", 3)));
}

}  // namespace
}  // namespace orvanta
