// The demo played by a DSU controller: the runner's port 1 bound to the device the DSU client
// makes for a server on loopback, whose button the demo's pad poll reads.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "RunnerFixture.h"
#include "TestSupport/DemoDisc.h"
#include "TestSupport/DsuServer.h"
#include "TestSupport/TempFolder.h"

namespace fs = std::filesystem;

namespace
{
TEST(RunnerDsuTest, TheDemoReadsTheButtonTheServerHolds)
{
  DsuServer server;
  ASSERT_NE(server.Port(), 0) << "the Python DSU server did not start";
  server.Command(R"({"cmd": "slot", "slot": 0, "state": 2, "model": 2, "connection": 1,
                     "mac": "0a0b0c0d0e0f", "battery": 3})");
  // Circle fully pressed, as its analog byte says.
  server.Command(R"({"cmd": "pad", "slot": 0,
                     "analog": [0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0]})");

  TempFolder folder;
  RunnerFixture fixture(folder.Path());
  // Enough fields (five seconds at full speed) for the client to find the server first.
  DemoDiscCopy disc;
  std::string error;
  ASSERT_TRUE(MakeDemoDiscCopy(folder.Path() / "disc", {{kDemoFieldsFile, "300\n"}}, disc, error))
      << error;
  const fs::path config = fixture.user / "Config";
  fs::create_directories(config);
  std::ofstream(config / "DSUClient.ini")
      << fmt::format("[Server]\nEnabled = True\nEntries = DS4:127.0.0.1:{};\n", server.Port());
  std::ofstream(config / "GCPadNew.ini")
      << "[GCPad1]\nDevice = DSUClient/0/DS4\nButtons/A = Circle\n";
  std::ofstream(config / "Orvex.ini") << "[Interface]\nDebugModeEnabled = True\n";
  fixture.LogsTheDemosReports();

  // The runner's game folder is its pinned build; the demo's disc image boots in its place.
  RunnerProcess::Options options =
      fixture.Options({"--game", fixture.game.string(), "--headless", "--graphics", "Null",
                       "--user-dir", fixture.user.string()});
  options.environment["KX_BOOT_ISO"] = disc.iso.string();
  RunnerProcess runner(folder.Path() / "output", options);
  ASSERT_EQ(runner.Wait(std::chrono::seconds(300)), 0) << runner.Err();
  const std::string output = runner.Out() + runner.Err();
  EXPECT_NE(output.find("dvd: fields.txt asks for 300 fields"), std::string::npos) << output;
  // The first input word's A bit (0x01000000), with the stick centred as the server left it.
  const std::string last = LastPadInput(output);
  ASSERT_EQ(last.size(), 17u) << output;
  EXPECT_EQ(std::stoul(last.substr(0, 8), nullptr, 16) & 0x1F000000u, 0x01000000u) << last;
  EXPECT_GT(server.Stat("pad_requests"), 0);
}
} // namespace
