// The demo played headless by the runner with an SDL virtual game controller in the runner's
// process: the runner's gamepad check writes the profile for it, the SDL back-end finds it and
// the demo's pad reads carry its A button and its stick, read back through the automation.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/AutomationFolder.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/PeerProcess.h"
#include "results.h"

namespace
{
namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path)
{
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Drops a command and waits for the runner to take it; false when it failed or never came.
bool Command(const fs::path& automation, const std::string& name, const std::string& text)
{
  DropCommandFile(automation, name, text);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline)
  {
    if (fs::exists(automation / "processed" / name))
      return true;
    if (fs::exists(automation / "failed" / name))
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}
} // namespace

TEST(DemoVirtualPad, TheVirtualPadReachesTheDemosPadReads)
{
  if (!VELMORA_RUNNER_RUNS_DEMO)
    GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
  TestPeer::ScratchDir scratch;
  // Long enough to be read while it runs; the test stops it.
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(scratch.Path() / "disc", {{kDemoFieldsFile, "3000\n"}}, disc, error))
      << error;
  const fs::path user = scratch.Path() / "user";
  const fs::path automation = scratch.Path() / "auto";
  fs::create_directories(user / "Config");
  fs::create_directories(user / "Maps");
  fs::copy_file(VELMORA_DEMO_OUT_DIR "/DKVN35.map", user / "Maps" / "DKVN35.map");
  // The demo's reports in the log, for a failure's message.
  std::ofstream(user / "Config" / "Logger.ini")
      << "[Logs]\nOSREPORT_HLE = True\n[Options]\nVerbosity = 4\nWriteToConsole = True\n";

  TestPeer::PeerResult run;
  std::thread runner(
      [&]
      {
        run = TestPeer::RunCommand(fmt::format(
            "env -u DISPLAY -u KX_BOOT_ISO -u STATICRECOMP_MODULE HOME='{0}' "
            "XDG_DATA_HOME='{0}/xdg' timeout 120 '{1}' --game '{2}' --headless --core jit "
            "--graphics Null --user-dir '{3}' --automation-dir '{4}' 2>&1 >/dev/null",
            scratch.Path().string(), VELMORA_VIRTUAL_PAD_RUNNER, disc.game.string(), user.string(),
            automation.string()));
      });

  // The first fields may come before the pad is bound: read until the A bit shows.
  uint32_t hi = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (int read = 0; std::chrono::steady_clock::now() < deadline; ++read)
  {
    const std::string name = fmt::format("read{}", read);
    // The runner writes only inside its automation folder.
    const fs::path out = automation / (name + ".bin");
    if (!Command(automation, name,
                 fmt::format("command=read_memory\naddress={:#x}\nsize=4\npath={}\n",
                             RESULTS_ADDRESS + 4 * R_PAD_LAST_HI, out.string())))
      break;
    const std::string bytes = ReadFile(out);
    if (bytes.size() == 4)
    {
      hi = (uint32_t{static_cast<uint8_t>(bytes[0])} << 24) |
           (uint32_t{static_cast<uint8_t>(bytes[1])} << 16) |
           (uint32_t{static_cast<uint8_t>(bytes[2])} << 8) | static_cast<uint8_t>(bytes[3]);
    }
    if (hi & 0x01000000)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  Command(automation, "stop", "command=stop\n");
  runner.join();
  EXPECT_EQ(run.status, 0) << run.out;

  EXPECT_NE(ReadFile(user / "Config" / "GCPadNew.ini").find("Device = SDL/0/Velmora Virtual Pad"),
            std::string::npos);
  EXPECT_NE(hi & 0x01000000, 0u) << std::hex << hi << ": the A bit\n" << run.out;
  EXPECT_EQ((hi >> 8) & 0xFF, 229u) << std::hex << hi << ": the stick at the gate's right";
  EXPECT_EQ(hi & 0xFF, 128u) << std::hex << hi;
}
