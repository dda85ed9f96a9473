#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileUtil.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/TempFolder.h"
#include "UICommon/GameFile.h"

namespace
{
using NetPlay::SyncIdentifierComparison;

TEST(GameFileTest, ExtractedGameAndBareExecutable)
{
  TempFolder folder;
  const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path() / "game", {});
  const UICommon::GameFile game(dol.string());
  ASSERT_TRUE(game.IsValid());
  EXPECT_EQ(game.GetGameID(), "DKVN35");
  EXPECT_EQ(game.GetPlatform(), DiscIO::Platform::GameCubeDisc);
  EXPECT_EQ(game.GetBlobType(), DiscIO::BlobType::Directory);
  EXPECT_EQ(game.GetFileName(), "main.dol");
  EXPECT_EQ(game.CompareSyncIdentifier(game.GetSyncIdentifier()),
            SyncIdentifierComparison::SameGame);

  const std::filesystem::path bare = folder.Path() / "boot.DOL";
  DiscTest::WriteFile(bare, DiscTest::MakeDol());
  const UICommon::GameFile executable(bare.string());
  ASSERT_TRUE(executable.IsValid());
  EXPECT_EQ(executable.GetExtension(), ".dol");
  EXPECT_EQ(executable.GetGameID(), "ID-boot");
  EXPECT_EQ(executable.GetPlatform(), DiscIO::Platform::ExecutableFile);
  EXPECT_EQ(executable.GetFileSize(), DiscTest::MakeDol().size());
  EXPECT_EQ(executable.GetVolumeSize(), executable.GetFileSize());
  const NetPlay::SyncIdentifier identifier = executable.GetSyncIdentifier();
  EXPECT_EQ(identifier.dol_elf_size, executable.GetFileSize());
  EXPECT_EQ(executable.CompareSyncIdentifier(identifier), SyncIdentifierComparison::SameGame);

  // A changed byte of the executable changes its hash; a disc never matches an executable.
  std::vector<u8> changed = DiscTest::MakeDol();
  changed.back() ^= 1;
  DiscTest::WriteFile(bare, changed);
  EXPECT_EQ(executable.CompareSyncIdentifier(identifier), SyncIdentifierComparison::DifferentHash);
  EXPECT_EQ(game.CompareSyncIdentifier(identifier), SyncIdentifierComparison::DifferentGame);

  EXPECT_FALSE(UICommon::GameFile((folder.Path() / "missing.iso").string()).IsValid());
  DiscTest::WriteFile(folder.Path() / "mod.json", {'{', '}'});
  EXPECT_FALSE(UICommon::GameFile((folder.Path() / "mod.json").string()).IsValid());
}

TEST(GameFileTest, GameIdDifferencesRankFromRegionToGame)
{
  TempFolder folder;
  const UICommon::GameFile game(DiscTest::MakeGameFolder(folder.Path() / "game", {}).string());
  NetPlay::SyncIdentifier peer = game.GetSyncIdentifier();
  struct Case
  {
    const char* id;
    SyncIdentifierComparison expected;
  };
  for (const Case& c : {Case{"DKVN35", SyncIdentifierComparison::SameGame},
                        Case{"DKVP35", SyncIdentifierComparison::DifferentRegion},
                        Case{"DKVN01", SyncIdentifierComparison::DifferentRevision},
                        Case{"GKVN35", SyncIdentifierComparison::DifferentGame},
                        Case{"DKVN3", SyncIdentifierComparison::DifferentGame}})
  {
    peer.game_id = c.id;
    EXPECT_EQ(game.CompareSyncIdentifier(peer), c.expected) << c.id;
  }
  peer.game_id = "DKVN35";
  peer.revision = 1;
  EXPECT_EQ(game.CompareSyncIdentifier(peer), SyncIdentifierComparison::DifferentRevision);
  peer.revision = 0;
  peer.disc_number = 1;
  EXPECT_EQ(game.CompareSyncIdentifier(peer), SyncIdentifierComparison::DifferentDiscNumber);
  peer.disc_number = 0;
  peer.sync_hash[0] ^= 1;
  EXPECT_EQ(game.CompareSyncIdentifier(peer), SyncIdentifierComparison::DifferentHash);
}
} // namespace
