#include <memory>
#include <string>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/Config/MainSettings.h"
#include "DiscIO/DiscFixture.h"
#include "DiscIO/Volume.h"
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
