/*
 * Switches JitRegister on and off and reads back the map file in which Register writes one line
 * per code block. The enabled state is shared by the whole process, so the fixture shuts it down
 * after each test.
 */
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/Host/Environment.h"
#include "Common/x64/JitRegister.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// A file that cannot be opened also reads as an empty string.
std::string ReadAll(const std::string& path)
{
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class JitRegisterTest : public testing::Test
{
protected:
  // Runs even when an ASSERT leaves a test early, so no open map reaches the next one.
  void TearDown() override { Common::JitRegister::Shutdown(); }
};
} // namespace

TEST_F(JitRegisterTest, OffWithoutFolderOrEnvironment)
{
  Common::JitRegister::Init("", Common::JitRegister::IsRequestedBy({}));
  EXPECT_FALSE(Common::JitRegister::IsEnabled());
  // Callers need not check IsEnabled first: registering while off does nothing.
  Common::JitRegister::Register(reinterpret_cast<void*>(0x1000), 4, "ignored");
}

TEST_F(JitRegisterTest, WritesPerfMapLinesAndStopsAfterShutdown)
{
  TestPeer::ScratchDir dir;
  Common::JitRegister::Init(dir.Path().string(), false);
  ASSERT_TRUE(Common::JitRegister::IsEnabled());
  // The address is written with 0x and the size in hex without it: 0x1234 becomes 1234.
  Common::JitRegister::Register(reinterpret_cast<void*>(0x10000000), 0x40, "JIT_Loop");
  Common::JitRegister::Register(reinterpret_cast<void*>(0x7f0012345678), 0x1234,
                                "JIT_PPC_80003100 block two");
  const std::string path = dir.File(fmt::format("perf-{}.map", getpid()));
  // Unbuffered: the lines are in the file before shutdown.
  EXPECT_EQ(ReadAll(path),
            "0x10000000 40 JIT_Loop\n0x7f0012345678 1234 JIT_PPC_80003100 block two\n");
  Common::JitRegister::Shutdown();
  EXPECT_FALSE(Common::JitRegister::IsEnabled());
  Common::JitRegister::Register(reinterpret_cast<void*>(0x2000), 8, "late");
  EXPECT_EQ(ReadAll(path).find("late"), std::string::npos);

  // Starting again truncates the same map.
  Common::JitRegister::Init(dir.Path().string(), false);
  EXPECT_EQ(ReadAll(path), "");
}

TEST_F(JitRegisterTest, EnvironmentVariableSelectsTmp)
{
  // Only its presence counts.
  EXPECT_TRUE(Common::JitRegister::IsRequestedBy({{"PERF_BUILDID_DIR", ""}}));
  Common::JitRegister::Init("", Common::JitRegister::IsRequestedBy({{"PERF_BUILDID_DIR", "x"}}));
  EXPECT_TRUE(Common::JitRegister::IsEnabled());
  const std::string path = fmt::format("/tmp/perf-{}.map", getpid());
  Common::JitRegister::Register(reinterpret_cast<void*>(0x40), 1, "x");
  EXPECT_EQ(ReadAll(path), "0x40 1 x\n");
  Common::JitRegister::Shutdown();
  // This map lies outside any scratch folder, so the test deletes it itself.
  std::remove(path.c_str());
}

TEST_F(JitRegisterTest, UnopenableFolderStaysOff)
{
  // Although the request flag is true, a folder that cannot be opened does not fall back to /tmp.
  Common::JitRegister::Init("/nonexistent-folder/for/perf", true);
  EXPECT_FALSE(Common::JitRegister::IsEnabled());
}
