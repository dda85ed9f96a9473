#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/Boot/DolReader.h"
#include "Core/Config/MainSettings.h"
#include "DiscIO/Volume.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/TempFolder.h"

TEST(BootParametersTest, IplTakesTheRegionsBootROM)
{
  TempFolder folder;
  File::SetUserPath(File::D_USER_IDX, (folder.Path() / "user/").string());
  const std::filesystem::path dol = DiscTest::MakeGameFolder(folder.Path() / "game", {});

  const BootParameters::IplBoot alone(DiscIO::Region::PAL);
  EXPECT_EQ(alone.path, Config::GetBootROMPath("EUR"));
  EXPECT_NE(alone.path.find("/EUR/IPL.bin"), std::string::npos) << alone.path;
  EXPECT_FALSE(alone.disc);

  BootParameters::DiscBoot disc{dol.string(), DiscIO::CreateDisc(dol.string()), {"a", "b"}};
  ASSERT_TRUE(disc.volume);
  BootParameters boot(BootParameters::IplBoot(DiscIO::Region::NTSC_U, std::move(disc)));
  const auto& ipl = std::get<BootParameters::IplBoot>(boot.parameters);
  EXPECT_EQ(ipl.path, Config::GetBootROMPath("USA"));
  EXPECT_EQ(ipl.region, DiscIO::Region::NTSC_U);
  ASSERT_TRUE(ipl.disc);
  ASSERT_TRUE(ipl.disc->volume);
  EXPECT_EQ(ipl.disc->volume->GetGameID(), "DKVN35");
  EXPECT_EQ(ipl.disc->auto_disc_change_paths.size(), 2u);

  // Moving hands the volume over.
  BootParameters moved(std::move(boot));
  const auto& moved_ipl = std::get<BootParameters::IplBoot>(moved.parameters);
  ASSERT_TRUE(moved_ipl.disc && moved_ipl.disc->volume);
  EXPECT_EQ(moved_ipl.disc->volume->GetGameID(), "DKVN35");
}

TEST(BootParametersTest, SessionData)
{
  const BootSessionData none;
  EXPECT_FALSE(none.GetSavestatePath());
  EXPECT_EQ(none.GetDeleteSavestate(), BootSessionData::DeleteSavestateAfterBoot::No);

  BootParameters boot(
      BootParameters::NandTitleBoot{0x0001000148414241ull},
      BootSessionData("/states/s.sav", BootSessionData::DeleteSavestateAfterBoot::Yes));
  EXPECT_EQ(std::get<BootParameters::NandTitleBoot>(boot.parameters).id, 0x0001000148414241ull);
  EXPECT_EQ(boot.boot_session_data.GetSavestatePath(), "/states/s.sav");
  EXPECT_EQ(boot.boot_session_data.GetDeleteSavestate(),
            BootSessionData::DeleteSavestateAfterBoot::Yes);
}

class GenerateFromPathTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    m_dol = DiscTest::MakeGameFolder(m_folder.Path() / "game", {});
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  std::filesystem::path m_dol;
};

TEST_F(GenerateFromPathTest, ExtractedGameBootsAsADiscAndABareDolAsAnExecutable)
{
  std::unique_ptr<BootParameters> disc = BootParameters::GenerateFromPath(m_dol.string());
  ASSERT_TRUE(disc);
  ASSERT_EQ(disc->parameters.index(), 0u);
  const auto& disc_boot = std::get<BootParameters::DiscBoot>(disc->parameters);
  ASSERT_TRUE(disc_boot.volume);
  EXPECT_EQ(disc_boot.volume->GetVolumeType(), DiscIO::Platform::GameCubeDisc);
  EXPECT_TRUE(disc_boot.auto_disc_change_paths.empty());

  // Backslashes are separators too.
  std::string backslashed = m_dol.string();
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  backslashed.replace(0, 1, "/");
  std::unique_ptr<BootParameters> same = BootParameters::GenerateFromPath(backslashed);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->parameters.index(), 0u);
  EXPECT_EQ(std::get<BootParameters::DiscBoot>(same->parameters).path, m_dol.string());

  // Without sys/boot.bin beside it, the same file is a bare executable.
  std::filesystem::remove(m_dol.parent_path() / "boot.bin");
  std::unique_ptr<BootParameters> bare = BootParameters::GenerateFromPath(m_dol.string());
  ASSERT_TRUE(bare);
  ASSERT_EQ(bare->parameters.index(), 1u);
  const auto& executable = std::get<BootParameters::ExecutableBoot>(bare->parameters);
  EXPECT_NE(dynamic_cast<const DolReader*>(executable.reader.get()), nullptr);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(GenerateFromPathTest, PathsThatCannotBootAlert)
{
  const std::filesystem::path folder = m_folder.Path();
  DiscTest::WriteFile(folder / "junk.ISO", std::vector<u8>(0x100, 0x55));
  DiscTest::WriteFile(folder / "junk.wad", std::vector<u8>(0x100, 0x55));
  DiscTest::WriteFile(folder / "notes.txt", {'h', 'i'});
  struct Case
  {
    std::string path;
    std::string alert;
  };
  const Case cases[] = {
      {(folder / "missing.iso").string(), "does not exist"},
      {(folder / "junk.ISO").string(), "is an invalid GCM/ISO file, or is not a GC/Wii ISO."},
      {(folder / "junk.wad").string(), "Could not recognize file"},
      {(folder / "notes.txt").string(), "Could not recognize file"},
  };
  for (const Case& c : cases)
  {
    m_alerts.clear();
    EXPECT_FALSE(BootParameters::GenerateFromPath(c.path)) << c.path;
    EXPECT_TRUE(m_alerts.Saw(c.alert))
        << c.path << ": " << ::testing::PrintToString(m_alerts.texts());
  }
  // A FIFO log needs no file content to become its boot kind.
  DiscTest::WriteFile(folder / "frames.vxf", {0});
  std::unique_ptr<BootParameters> dff =
      BootParameters::GenerateFromPath((folder / "frames.vxf").string());
  ASSERT_TRUE(dff);
  EXPECT_EQ(dff->parameters.index(), 5u);
}

TEST_F(GenerateFromPathTest, Playlists)
{
  const std::filesystem::path folder = m_folder.Path();
  const std::string second = (folder / "second").string();
  DiscTest::MakeGameFolder(second, {});
  const std::string playlist = (folder / "list.m3u").string();

  ASSERT_TRUE(File::WriteStringToFile(
      playlist, "\xEF\xBB\xBF# discs\n\ngame/sys/main.dol\n\xEF\xBB\xBFsecond/sys/main.dol\n"));
  std::unique_ptr<BootParameters> both = BootParameters::GenerateFromPath(playlist);
  ASSERT_TRUE(both);
  ASSERT_EQ(both->parameters.index(), 0u);
  const auto& disc = std::get<BootParameters::DiscBoot>(both->parameters);
  EXPECT_EQ(disc.path, (folder / "game/sys/main.dol").string());
  EXPECT_EQ(disc.auto_disc_change_paths.size(), 2u);

  ASSERT_TRUE(File::WriteStringToFile(playlist, "game/sys/main.dol\nnot-there.iso\n"));
  EXPECT_FALSE(BootParameters::GenerateFromPath(playlist));
  EXPECT_TRUE(m_alerts.Saw("were not found:\n" + (folder / "not-there.iso").string()));

  m_alerts.clear();
  ASSERT_TRUE(File::WriteStringToFile(playlist, "# only a comment\n"));
  EXPECT_FALSE(BootParameters::GenerateFromPath(playlist));
  EXPECT_TRUE(m_alerts.Saw("No paths found in the M3U file"));
}

TEST_F(GenerateFromPathTest, RiivolutionPatchesStayWithDiscBootsOnly)
{
  std::unique_ptr<BootParameters> disc = BootParameters::GenerateFromPath(m_dol.string());
  ASSERT_TRUE(disc);
  DiscIO::Riivolution::Patch patch;
  patch.id = "a";
  AddRiivolutionPatches(disc.get(), {patch});
  EXPECT_EQ(disc->riivolution_patches.size(), 1u);
  BootParameters nand(BootParameters::NandTitleBoot{1});
  AddRiivolutionPatches(&nand, {patch});
  EXPECT_TRUE(nand.riivolution_patches.empty());
}
