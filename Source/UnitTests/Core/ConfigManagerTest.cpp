#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileUtil.h"
#include "Common/IniFile.h"
#include "Common/LogCapture.h"
#include "Common/TempFolder.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"

namespace
{
class ConfigManagerTest : public testing::Test
{
protected:
  void SetUp() override
  {
    File::SetUserPath(File::D_USER_IDX, m_folder / "user/");
    Config::ClearLayers();
    Config::Init();
    m_base = std::make_shared<Config::Layer>(Config::LayerType::Base);
    Config::InsertLayer(m_base);
    SConfig::Init();
  }
  void TearDown() override
  {
    SConfig::Shutdown();
    Config::ClearLayers();
  }

  void SetBaseText(const Config::Location& location, const std::string& text)
  {
    m_base->Set(location, text);
    Config::OnConfigChanged();
  }

  static void WriteGameIni(const std::string& name, const std::string& text)
  {
    const std::string path = File::GetUserPath(File::D_GAMESETTINGS_IDX) + name;
    ASSERT_TRUE(File::CreateFullPath(path));
    ASSERT_TRUE(File::WriteStringToFile(path, text));
  }

  TempFolder m_folder;
  std::shared_ptr<Config::Layer> m_base;
};
} // namespace

TEST_F(ConfigManagerTest, MetadataInstallsGameLayersOnChange)
{
  SConfig& config = SConfig::GetInstance();
  EXPECT_EQ(config.GetGameID(), "00000000");
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), nullptr);

  WriteGameIni("GVLE01.ini", "[Video_Settings]\nMSAA = 4\n");
  LogCapture log;
  config.SetRunningGameMetadata("GVLE01", "GVLE01", 0, 0, DiscIO::Region::NTSC_U);
  const std::shared_ptr<Config::Layer> local = Config::GetLayer(Config::LayerType::LocalGame);
  ASSERT_NE(local, nullptr);
  EXPECT_NE(Config::GetLayer(Config::LayerType::DefaultGame), nullptr);
  EXPECT_EQ(Config::Get(Config::GFX_MSAA), 4u);
  EXPECT_EQ(config.m_debugger_game_id, "GVLE01");

  config.SetRunningGameMetadata("GVLE01", "GVLE01", 0, 0, DiscIO::Region::NTSC_U);
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), local) << "installed once";
  EXPECT_EQ(log.Count("Active title:"), 1u);

  config.ResetRunningGameMetadata();
  EXPECT_EQ(config.GetGameID(), "00000000");
  EXPECT_TRUE(config.GetTitleName().empty());
  EXPECT_EQ(Config::GetLayer(Config::LayerType::LocalGame), local) << "removal is the caller's";
}

TEST_F(ConfigManagerTest, DebuggerID)
{
  SConfig& config = SConfig::GetInstance();
  config.SetRunningGameMetadata("HAXX", "", 0x00010001484158ABull, 1, DiscIO::Region::PAL);
  EXPECT_EQ(config.m_debugger_game_id, "00010001_484158AB");
  config.SetRunningGameMetadata(SConfig::MakeGameID("demo.elf"));
  EXPECT_EQ(config.GetGameID(), "ID-demo");
  EXPECT_EQ(config.m_debugger_game_id, "");
  EXPECT_EQ(SConfig::MakeGameID("archive.tar.gz"), "ID-archive.tar");
  EXPECT_EQ(SConfig::MakeGameID("noext"), "ID-noext");
}

TEST_F(ConfigManagerTest, Languages)
{
  const SConfig& config = SConfig::GetInstance();
  SetBaseText(Config::SYSCONF_IPL_LNG.GetLocation(), "200");
  EXPECT_EQ(config.GetCurrentLanguage(true), DiscIO::Language::Unknown);
  SetBaseText(Config::MAIN_SELECTED_LANGUAGE.GetLocation(), "6");
  EXPECT_EQ(config.GetCurrentLanguage(false), DiscIO::Language::Unknown);

  using L = DiscIO::Language;
  using R = DiscIO::Region;
  const struct
  {
    bool wii;
    int gc_language;
    u32 wii_language;
    R region;
    L expected;
  } cases[] = {
      {false, 0, 1, R::NTSC_J, L::Japanese}, // English on a Japanese GameCube game
      {false, 0, 1, R::NTSC_K, L::Japanese},
      {false, 2, 1, R::NTSC_U, L::English}, // French is not offered by US GameCube games
      {true, 0, 3, R::NTSC_U, L::French},
      {true, 0, 2, R::NTSC_U, L::English},
      {false, 3, 1, R::PAL, L::Spanish},
      {true, 0, 7, R::PAL, L::English},
      {true, 0, 1, R::NTSC_K, L::Korean},
      {true, 0, 5, R::Unknown, L::Italian},
  };
  for (const auto& c : cases)
  {
    SetBaseText(Config::MAIN_SELECTED_LANGUAGE.GetLocation(), std::to_string(c.gc_language));
    SetBaseText(Config::SYSCONF_IPL_LNG.GetLocation(), std::to_string(c.wii_language));
    EXPECT_EQ(config.GetLanguageAdjustedForRegion(c.wii, c.region), c.expected)
        << c.wii << " " << c.gc_language << " " << c.wii_language;
  }

  SetBaseText(Config::MAIN_OVERRIDE_REGION_SETTINGS.GetLocation(), "True");
  SetBaseText(Config::SYSCONF_IPL_LNG.GetLocation(), "2");
  EXPECT_EQ(config.GetLanguageAdjustedForRegion(true, R::NTSC_U), L::German);
}

TEST_F(ConfigManagerTest, GameIniDocuments)
{
  WriteGameIni("G.ini", "[Core]\nA = 1\nB = 1\n");
  WriteGameIni("GVL.ini", "[Core]\nB = 2\n");
  WriteGameIni("GVLE01r3.ini", "[Core]\nC = 3\n");
  const Common::IniFile ini = SConfig::LoadLocalGameIni("GVLE01", 3);
  std::string a, b, c;
  ASSERT_NE(ini.GetSection("Core"), nullptr);
  ini.GetSection("Core")->Get("A", &a);
  ini.GetSection("Core")->Get("B", &b);
  ini.GetSection("Core")->Get("C", &c);
  EXPECT_EQ(a + b + c, "123");
  EXPECT_EQ(SConfig::LoadGameIni("GVLE01", std::nullopt).GetSection("Core")->GetValues().size(),
            2u);
}
