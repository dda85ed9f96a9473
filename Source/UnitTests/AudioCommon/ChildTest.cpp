/*
 * Re-executes the running test binary through a shell command with a marker variable set and a
 * one-test filter, then judges the child by its printed summary.
 */
#include "ChildTest.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"

namespace
{
constexpr const char* kMarker = "VELMORA_AUDIO_CHILD_TEST";
} // namespace

bool RunChildTest(const std::string& test, const std::string& environment)
{
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  bool ok = false;
  const std::string out = TestPeer::Run(std::string(kMarker) + "=1 " + environment + " '" +
                                            self + "' --gtest_filter=" + test + " 2>&1",
                                        &ok);
  EXPECT_TRUE(ok) << out;
  EXPECT_EQ(out.find("[  SKIPPED ]"), std::string::npos) << out;
  // A gtest filter that matches nothing prints "0 tests", so exactly one pass is demanded.
  return ok && out.find("[  PASSED  ] 1 test.") != std::string::npos;
}

bool InChildTest()
{
  return std::getenv(kMarker) != nullptr;
}
