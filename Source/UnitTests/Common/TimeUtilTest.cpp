/*
 * Compares the local-time conversion with localtime_r field by field, and checks that a negative
 * time gives no value and one log line.
 */
#include <ctime>

#include <gtest/gtest.h>

#include "Common/Thread/TimeUtil.h"
#include "TestSupport/LogCapture.h"

TEST(TimeUtilTest, MatchesTheCLibraryLocalTime)
{
  for (const s64 t : {s64{0}, s64{951782400}, s64{1798675200}, s64{4102444800}})
  {
    const std::time_t value = t;
    std::tm expected{};
    ASSERT_NE(localtime_r(&value, &expected), nullptr);
    const auto got = Common::GetLocalTimeStruct(t);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->tm_year, expected.tm_year);
    EXPECT_EQ(got->tm_yday, expected.tm_yday);
    EXPECT_EQ(got->tm_hour, expected.tm_hour);
    EXPECT_EQ(got->tm_sec, expected.tm_sec);
    EXPECT_EQ(got->tm_isdst, expected.tm_isdst);
  }
}

TEST(TimeUtilTest, NegativeTimeGivesNoneAndOneLine)
{
  // The capture has to exist before the call, or it would miss the line.
  LogCapture log({"COMMON"});
  EXPECT_FALSE(Common::GetLocalTimeStruct(-1).has_value());
  EXPECT_EQ(log.Count("Failed to convert time to local time: "), 1u);
}
