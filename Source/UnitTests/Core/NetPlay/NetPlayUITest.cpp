/*
 * Checks the recording fake itself. One test calls it through a base class reference and compares
 * the complete list of recorded lines; the other calls it from two threads at once and counts the
 * lines.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Core/Boot/Boot.h"
#include "Core/NetPlay/RecordingNetPlayUI.h"

namespace
{
TEST(NetPlayUI, FakeRecordsCallsThroughTheInterfaceAndAnswersWhatTheTestSet)
{
  RecordingNetPlayUI fake;
  fake.host_side = true;
  fake.game_status = NetPlay::GameStatus::DifferentRevision;
  fake.gba_rom_path = "/roms/a.gba";
  NetPlay::NetPlayUI& ui = fake;

  NetPlay::SyncIdentifier id;
  id.game_id = "DKVN35";
  NetPlay::GameStatus status = NetPlay::GameStatus::Unknown;
  EXPECT_TRUE(ui.IsHostSide());
  EXPECT_FALSE(ui.IsRecordingMovie());
  // `game_file` was left null, so the lookup finds nothing, yet the status is still filled in.
  EXPECT_EQ(ui.FindGameFile(id, &status), nullptr);
  EXPECT_EQ(status, NetPlay::GameStatus::DifferentRevision);
  EXPECT_EQ(ui.FindGBARomPath(Common::SHA1::Digest{0xAB}, "TITLE", 2), "/roms/a.gba");
  ui.OnDesync(1200, "?\?");
  ui.LaunchGame("/game.iso", std::make_unique<BootSessionData>());
  ui.ShowChunkedProgress("Saves", 65536, {1, 3});
  ui.OnTraversalTtlDetermined(7);

  // An extra, missing or reordered call fails the comparison. The backslash keeps the two question
  // marks and the parenthesis from forming a trigraph.
  EXPECT_EQ(fake.Calls(), (std::vector<std::string>{
                              "IsHostSide()",
                              "IsRecordingMovie()",
                              "FindGameFile(DKVN35)",
                              "FindGBARomPath(ab00000000000000000000000000000000000000, TITLE, 2)",
                              "OnDesync(1200, ?\?)",
                              "LaunchGame(/game.iso, session)",
                              "ShowChunkedProgress(Saves, 65536, 1 3)",
                              "OnTraversalTtlDetermined(7)",
                          }));
}

// Netplay calls from its own threads while the test reads.
TEST(NetPlayUI, FakeTakesCallsFromSeveralThreads)
{
  RecordingNetPlayUI fake;
  std::thread network(
      [&]
      {
        for (int i = 0; i < 1000; ++i)
          fake.Refresh();
      });
  for (int i = 0; i < 1000; ++i)
    fake.AppendChat("line");
  // Joined before the count, so both loops have finished: 1000 + 1000 = 2000 lines.
  network.join();
  EXPECT_EQ(fake.Calls().size(), 2000u);
}
} // namespace
