/*
 * Checks that the short revision, version string and build description all use the first ten
 * characters of the full Git revision, which must be 40 lowercase hexadecimal digits, and that the
 * product name is fixed text.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Common/Version.h"

TEST(VersionTest, TextsDeriveFromTheBuildRevision)
{
  const std::string& revision = Common::GetGitRevision();
  ASSERT_EQ(revision.size(), 40u);
  EXPECT_TRUE(std::all_of(revision.begin(), revision.end(),
                          [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }));
  EXPECT_EQ(Common::GetShortGitRevision(), revision.substr(0, 10));
  EXPECT_EQ(Common::GetVersionString(), "Orvex [HEAD] " + revision.substr(0, 10));
  EXPECT_EQ(Common::GetBuildDescription(), revision.substr(0, 10) + " Win");
  EXPECT_EQ(Common::GetProductName(), "Corvane");
  EXPECT_EQ(Common::GetUpdateTrackDefault(), "");
}
