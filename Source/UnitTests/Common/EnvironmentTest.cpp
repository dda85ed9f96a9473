#include <cstdlib>

#include <gtest/gtest.h>

#include "Common/Host/Environment.h"

TEST(EnvironmentTest, TakesTheProcessEnvironmentAsItIsThen)
{
  setenv("VELMORA_ENVIRONMENT_TEST_SET", "a=b", 1);
  setenv("VELMORA_ENVIRONMENT_TEST_EMPTY", "", 1);
  unsetenv("VELMORA_ENVIRONMENT_TEST_ABSENT");
  const Common::Environment environment = Common::Environment::FromProcess();
  unsetenv("VELMORA_ENVIRONMENT_TEST_SET");
  unsetenv("VELMORA_ENVIRONMENT_TEST_EMPTY");

  // Later changes to the process do not reach the copy; only the first '=' separates.
  ASSERT_NE(environment.Get("VELMORA_ENVIRONMENT_TEST_SET"), nullptr);
  EXPECT_STREQ(environment.Get("VELMORA_ENVIRONMENT_TEST_SET"), "a=b");
  EXPECT_TRUE(environment.Has("VELMORA_ENVIRONMENT_TEST_EMPTY"));
  EXPECT_STREQ(environment.Get("VELMORA_ENVIRONMENT_TEST_EMPTY"), "");
  EXPECT_EQ(environment.Get("VELMORA_ENVIRONMENT_TEST_ABSENT"), nullptr);
  EXPECT_FALSE(Common::Environment{}.Has("PATH"));
}
