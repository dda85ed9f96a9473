/*
 * Follows a game's settings from its ID to the saved file. The ID and revision give a list of INI
 * names from general to specific, the files are merged in that order, and each section and key is
 * mapped to a Location in the LocalGame layer. Saving maps the values back and writes them to the
 * most specific file. The last test stacks the Base, LocalGame and NetPlay layers to check which
 * value wins and what returns when a layer is removed.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigLoaders/GameConfigLoader.h"
#include "Core/ConfigLoaders/NetPlayConfigLoader.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Config/UserFolderFixture.h"

using namespace Config;
using ConfigLoaders::GameIniFileNames;

namespace
{
class GameConfigLoaderTest : public UserFolderFixture
{
protected:
  // The name is appended as it is, so the folder path has to end with a separator.
  static std::string LocalIni(const std::string& name)
  {
    return File::GetUserPath(File::D_GAMESETTINGS_IDX) + name;
  }
};
} // namespace

TEST(GameIniFileNamesTest, ReadingOrder)
{
  using Names = std::vector<std::string>;
  // Later names override earlier ones. Only the six-character ID adds its first letter and first
  // three letters; HAXX and ID-demo give just their own name, and ABC is not listed twice.
  // Revision 0 is a real revision and adds r0, whereas no revision adds nothing. An empty ID gives
  // no names at all, not even r4.ini.
  const struct
  {
    std::string id;
    std::optional<u16> revision;
    Names expected;
  } cases[] = {
      {"ABCE01", 2, {"A.ini", "ABC.ini", "ABCE01.ini", "ABCE01r2.ini"}},
      {"ABCE01", 0, {"A.ini", "ABC.ini", "ABCE01.ini", "ABCE01r0.ini"}},
      {"ABCE01", std::nullopt, {"A.ini", "ABC.ini", "ABCE01.ini"}},
      {"X", 1, {"X.ini", "Xr1.ini"}},
      {"ABC", 3, {"ABC.ini", "ABCr3.ini"}},
      {"HAXX", 65535, {"HAXX.ini", "HAXXr65535.ini"}},
      {"ID-demo", 0, {"ID-demo.ini", "ID-demor0.ini"}},
      {"", 4, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(GameIniFileNames(c.id, c.revision), c.expected) << c.id;
}

// An ID read from a disc or a log file never names a file outside the settings folder.
TEST(GameIniFileNamesTest, UnsafeIDsAreEscaped)
{
  for (const std::string id : {"../../x", "AB/E01", "..", "a\\b"})
  {
    for (const std::string& name : GameIniFileNames(id, 0))
    {
      EXPECT_EQ(name.find('/'), std::string::npos) << name;
      EXPECT_TRUE(name.ends_with(".ini")) << name;
    }
  }
  // Index 1 is the three-character name. The ID is cut to "AB/" first and the slash, 0x2f, is
  // escaped afterwards; the other order would cut through the escape sequence.
  EXPECT_EQ(GameIniFileNames("AB/E01", std::nullopt)[1], "AB__2f__.ini");
}

TEST(GameIniLocationTest, IniNamesMapBothWays)
{
  struct Case
  {
    std::string section, key;
    Location location;
    // The section used on the way back, which can differ from the one read: Graphics.Settings is
    // accepted but saved as Video_Settings.
    std::string saved_section;
  };
  // WiimoteSource counts from 0 and the Wiimote sections from 1, so WiimoteSource3 maps to
  // Wiimote4, while PadType2 keeps its number in SIDevice2. A profile key has no ordinary setting
  // behind it and goes to GameSettingsOnly.
  const Case cases[] = {
      {"Core", "ProgressiveScan", SYSCONF_IPL_PGS.GetLocation(), "Core"},
      {"Wii", "Language", SYSCONF_IPL_LNG.GetLocation(), "Wii"},
      {"Core", "HLE_BS2", MAIN_SKIP_IPL.GetLocation(), "Core"},
      {"Controls", "PadType2", {System::Orvex, "Core", "SIDevice2"}, "Controls"},
      {"Controls", "WiimoteSource3", {System::Wiimote, "Wiimote4", "Source"}, "Controls"},
      {"Controls", "WiimoteSourceBB", {System::Wiimote, "BalanceBoard", "Source"}, "Controls"},
      {"Video", "PerfQueriesEnable", GFX_PERF_QUERIES_ENABLE.GetLocation(), "Video"},
      {"Video_Hacks", "EFBToTextureEnable", GFX_HACK_EFB_TO_TEXTURE_ENABLE.GetLocation(),
       "Video_Hacks"},
      {"Graphics.Settings", "MSAA", GFX_MSAA.GetLocation(), "Video_Settings"},
      {"Graphics.ColorCorrection", "GameGamma", GFX_CC_GAME_GAMMA.GetLocation(),
       "Graphics.ColorCorrection"},
      {"Controls",
       "PadProfile1",
       {System::GameSettingsOnly, "Controls", "PadProfile1"},
       "Controls"},
      {"DSP", "EnableJIT", MAIN_DSP_JIT.GetLocation(), "DSP"},
  };
  for (const Case& c : cases)
  {
    EXPECT_EQ(ConfigLoaders::IniLocationToConfigLocation(c.section, c.key), c.location)
        << c.section << "/" << c.key;
    const auto [section, key] = ConfigLoaders::ConfigLocationToIniLocation(c.location);
    EXPECT_EQ(section, c.saved_section) << c.key;
  }
  EXPECT_EQ(ConfigLoaders::ConfigLocationToIniLocation(SYSCONF_IPL_PGS.GetLocation()).second,
            "ProgressiveScan");

  // An empty section and key mean that there is no mapping. The Graphics prefix has to match in
  // case and be followed by a dot and a section name.
  for (const std::string section : {"Hacks", "graphics.Settings", "Graphics", "Graphics."})
  {
    const Location location = ConfigLoaders::IniLocationToConfigLocation(section, "Key");
    EXPECT_TRUE(location.section.empty() && location.key.empty()) << section;
  }
}

TEST_F(GameConfigLoaderTest, FilesMergeInOrder)
{
  // MSAA goes from 2 to 4 to 8 as the files get more specific, while CPUThread survives from the
  // most general one. [Hacks] and [Session.Core] are not accepted, so the False for the EFB
  // setting comes from the revision's file, and three values remain in the layer.
  WriteFile(LocalIni("A.ini"), "[Core]\nCPUThread = True\n[Video_Settings]\nMSAA = 2\n");
  WriteFile(LocalIni("ABC.ini"),
            "[Video_Settings]\nMSAA = 4\n[Hacks]\nEFBToTextureEnable = False\n");
  WriteFile(LocalIni("ABCE01.ini"), "[Video_Settings]\nMSAA = 8\n[Session.Core]\nUseFMA = True\n");
  WriteFile(LocalIni("ABCE01r0.ini"), "[Video_Hacks]\nEFBToTextureEnable = False\n");

  AddLayer(ConfigLoaders::MakeLocalGameConfigLoader("ABCE01", 0));
  EXPECT_TRUE(Get(MAIN_CPU_THREAD));
  EXPECT_EQ(Get(GFX_MSAA), 8u);
  EXPECT_FALSE(Get(GFX_HACK_EFB_TO_TEXTURE_ENABLE));
  const std::shared_ptr<Layer> layer = GetLayer(LayerType::LocalGame);
  EXPECT_FALSE(layer->Exists(SESSION_USE_FMA.GetLocation()));
  EXPECT_EQ(layer->GetLayerMap().size(), 3u);
}

TEST_F(GameConfigLoaderTest, EmptyAndPlaceholderIDs)
{
  // Both files are traps. An empty ID turned into a name would load the first, and the second asks
  // for a profile that was never created, so applying it would raise an alert.
  WriteFile(LocalIni(".ini"), "[Core]\nCPUThread = True\n");
  WriteFile(LocalIni("00000000.ini"), "[GCPad.Controls]\nPadProfile1 = Mine\n");
  AlertRecorder alerts;
  AddLayer(ConfigLoaders::MakeLocalGameConfigLoader("", 0));
  EXPECT_TRUE(GetLayer(LayerType::LocalGame)->GetLayerMap().empty());
  AddLayer(ConfigLoaders::MakeLocalGameConfigLoader("00000000", 0));
  EXPECT_TRUE(alerts.texts().empty()) << "no profile is applied for the placeholder ID";
}

TEST_F(GameConfigLoaderTest, ControllerProfiles)
{
  // PadProfile2 fills the section GCPad2 from the [Profile] section of Mine.ini. PadProfile3 names
  // a missing file and causes the single alert. PadProfile1 stands under [Controls], not
  // [GCPad.Controls], so it is neither applied nor reported.
  WriteFile(LocalIni("GPXE01.ini"),
            "[GCPad.Controls]\nPadProfile2 = Mine\nPadProfile3 = Missing\n[Controls]\n"
            "PadProfile1 = Other\n");
  WriteFile(File::GetUserPath(File::D_CONFIG_IDX) + "Profiles/GCPad/Mine.ini",
            "[Profile]\nDevice = SDL/0/Pad\nButtons/A = `Button 0`\n");
  AlertRecorder alerts;
  AddLayer(ConfigLoaders::MakeLocalGameConfigLoader("GPXE01", 0));
  const std::shared_ptr<Layer> layer = GetLayer(LayerType::LocalGame);
  EXPECT_EQ(layer->GetText({System::GCPad, "GCPad2", "Device"}), "SDL/0/Pad");
  EXPECT_EQ(layer->GetText({System::GCPad, "GCPad2", "Buttons/A"}), "`Button 0`");
  EXPECT_FALSE(layer->Exists({System::GCPad, "GCPad1", "Device"}));
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("Selected controller profile does not exist"));
}

TEST_F(GameConfigLoaderTest, SaveWritesTheMergedDocument)
{
  WriteFile(LocalIni("A.ini"), "[Core]\nCPUThread = True\n");
  WriteFile(LocalIni("ABCE01.ini"), "[Video]\nPerfQueriesEnable = True\n");
  WriteFile(LocalIni("ABCE01r2.ini"), "[Core]\nProgressiveScan = False\n");

  AddLayer(ConfigLoaders::MakeLocalGameConfigLoader("ABCE01", 2));
  const std::shared_ptr<Layer> layer = GetLayer(LayerType::LocalGame);
  Set(LayerType::LocalGame, GFX_MSAA, 4u);
  Set(LayerType::LocalGame, SYSCONF_IPL_PGS, true);
  layer->DeleteKey(GFX_PERF_QUERIES_ENABLE.GetLocation());
  layer->Set({System::GCPad, "GCPad1", "Device"}, "NotSaved");
  layer->Set({System::Session, "Core", "UseFMA"}, "True");
  Save();

  // The target receives the merged values, including CPUThread from A.ini. The deleted key is
  // absent here, but the file it came from is not rewritten. Pad devices and session values are
  // left out.
  const std::string target = LocalIni("ABCE01r2.ini");
  EXPECT_EQ(IniValue(target, "Core", "CPUThread"), "True");
  EXPECT_EQ(IniValue(target, "Core", "ProgressiveScan"), "True");
  EXPECT_EQ(IniValue(target, "Video_Settings", "MSAA"), "0x00000004");
  EXPECT_EQ(IniValue(target, "Video", "PerfQueriesEnable"), "<none>");
  EXPECT_EQ(IniValue(target, "GCPad.GCPad1", "Device"), "<none>");
  EXPECT_EQ(IniValue(target, "Session.Core", "UseFMA"), "<none>");
  EXPECT_EQ(IniValue(LocalIni("ABCE01.ini"), "Video", "PerfQueriesEnable"), "True");
}

TEST_F(GameConfigLoaderTest, DefaultLayerIsNeverSaved)
{
  const std::string sys_ini = File::GetSysDirectory() + GAMESETTINGS_DIR "/ZZZE99.ini";
  AddLayer(ConfigLoaders::MakeDefaultGameConfigLoader("ZZZE99", 0));
  Set(LayerType::DefaultGame, GFX_MSAA, 2u);
  Save();
  EXPECT_FALSE(File::Exists(sys_ini));
  EXPECT_FALSE(File::Exists(LocalIni("ZZZE99.ini")));
}

// Game values override the user's, netplay values override both; removing a layer brings the
// value below it back.
TEST_F(GameConfigLoaderTest, LayerPriority)
{
  auto base = std::make_shared<Layer>(LayerType::Base);
  base->Set(MAIN_CPU_THREAD.GetLocation(), "False");
  base->Set(GFX_MSAA.GetLocation(), "0x00000001");
  InsertLayer(base);
  WriteFile(LocalIni("ABCE01.ini"), "[Core]\nCPUThread = True\n[Video_Settings]\nMSAA = 4\n");

  int callbacks = 0;
  // The callback refers to a local variable, so it has to be removed before the test returns.
  const u64 id = AddConfigChangedCallback([&callbacks] { ++callbacks; });
  u64 version = GetConfigVersion();
  AddLayer(ConfigLoaders::MakeLocalGameConfigLoader("ABCE01", 0));
  EXPECT_GT(GetConfigVersion(), version);
  // Two settings were loaded, but adding a layer gives one notification, not one per key.
  EXPECT_EQ(callbacks, 1);
  EXPECT_TRUE(Get(MAIN_CPU_THREAD));
  EXPECT_EQ(Get(GFX_MSAA), 4u);

  NetPlay::NetSettings settings;
  settings.cpu_thread = false;
  settings.mem1_size = 0x01800000;
  settings.mem2_size = 0x04000000;
  settings.oc_factor = settings.vi_oc_factor = settings.sync_gpu_overclock = 1.0f;
  settings.efb_access_tile_size = 64;
  AddLayer(ConfigLoaders::MakeNetPlayConfigLoader(settings));
  EXPECT_FALSE(Get(MAIN_CPU_THREAD));
  EXPECT_EQ(GetActiveLayerForConfig(MAIN_CPU_THREAD.GetLocation()), LayerType::NetPlay);
  EXPECT_EQ(Get(GFX_MSAA), 4u) << "not forced without strict settings";

  RemoveLayer(LayerType::NetPlay);
  EXPECT_TRUE(Get(MAIN_CPU_THREAD));
  version = GetConfigVersion();
  RemoveLayer(LayerType::LocalGame);
  EXPECT_GT(GetConfigVersion(), version);
  EXPECT_FALSE(Get(MAIN_CPU_THREAD));
  EXPECT_EQ(Get(GFX_MSAA), 1u);
  RemoveConfigChangedCallback(id);
}
