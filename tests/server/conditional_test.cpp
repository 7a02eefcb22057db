/*
 * Checks how the server reads two request header values, given as plain strings: a list of
 * entity-tags compared with the current tag, and a date turned into Unix seconds. Malformed input
 * must count as no match or as no date.
 */
#include "core/conditional.h"

#include <gtest/gtest.h>

namespace qv::dispatch {
namespace {

// The W/ prefix is ignored in the comparison, and one matching tag anywhere in the list is enough.
TEST(ConditionalTest, IfNoneMatchComparesWeaklyAndReadsLists) {
  const std::string etag = "\"12-34.5\"";
  EXPECT_TRUE(none_match_fails("\"12-34.5\"", etag));
  EXPECT_TRUE(none_match_fails("W/\"12-34.5\"", etag));
  EXPECT_TRUE(none_match_fails("\"a\", W/\"12-34.5\"", etag));
  EXPECT_TRUE(none_match_fails("\"a\",\"12-34.5\"", etag));
  EXPECT_TRUE(none_match_fails("*", etag));
  EXPECT_FALSE(none_match_fails("\"a\", W/\"b\"", etag));
  EXPECT_FALSE(none_match_fails("12-34.5", etag));       // not an entity-tag
  EXPECT_FALSE(none_match_fails("\"12-34.5", etag));     // unclosed
  EXPECT_FALSE(none_match_fails("W/\"12-34.\"", etag));  // another tag
}

TEST(ConditionalTest, HttpDatesInTheirThreeForms) {
  // All three spellings name the same second, and the two-digit year 94 is read as 1994.
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sunday, 06-Nov-94 08:49:37 GMT"), 784111777);
  EXPECT_EQ(parse_http_date("Sun Nov  6 08:49:37 1994"), 784111777);
  EXPECT_EQ(parse_http_date("yesterday"), std::nullopt);
  EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT trailing"), std::nullopt);
}

}  // namespace
}  // namespace qv::dispatch
