/*
 * Checks how a pack of netplay settings becomes a NetPlay layer. Each test starts from
 * ValidSettings and changes the fields it is about; flags in the pack decide whether strict
 * graphics values, temporary save paths and the cheat override are forced, and values out of range
 * are replaced. Load builds a layer that stays outside the configuration, so it can be inspected
 * alone. Tests that go through Get, GetMemcardPath or ReadNetSettingsFromConfig add the layer with
 * AddLayer instead.
 */
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/ConfigLoaders/NetPlayConfigLoader.h"
#include "TestSupport/Config/UserFolderFixture.h"

using namespace Config;

namespace
{
// Several values differ from the replacements used for bad input, such as 0x02000000 against
// 0x01800000 or 512 against 128 samples, so accepting a value can be told from replacing it.
NetPlay::NetSettings ValidSettings()
{
  NetPlay::NetSettings settings;
  settings.cpu_core = 5;
  settings.mem1_size = 0x02000000;
  settings.mem2_size = 0x04000000;
  settings.fallback_region = 2;
  settings.oc_factor = 1.5f;
  settings.vi_oc_factor = 1.0f;
  settings.sync_gpu_overclock = 1.0f;
  settings.efb_access_tile_size = 64;
  settings.safe_texture_cache_color_samples = 512;
  settings.exi_device = {1, 255, 255, 10};
  settings.sysconf_settings = {0, 2, 0x31, 2, 0, 1, 1, 1, 3, 88, 1};
  settings.save_data_region = "USA";
  settings.internal_resolution = 3;
  return settings;
}

class NetPlayConfigLoaderTest : public UserFolderFixture
{
protected:
  // The layer is filled when it is constructed from the loader, so its values can be read at once.
  std::shared_ptr<Layer> Load(const NetPlay::NetSettings& settings)
  {
    auto layer = std::make_shared<Layer>(ConfigLoaders::MakeNetPlayConfigLoader(settings));
    return layer;
  }
};
} // namespace

TEST_F(NetPlayConfigLoaderTest, AlwaysForcedValues)
{
  const std::shared_ptr<Layer> layer = Load(ValidSettings());
  // The text depends on the type: signed numbers are decimal, u32 values have eight hex digits and
  // booleans are True or False.
  EXPECT_EQ(layer->GetText(MAIN_CPU_CORE.GetLocation()), "5");
  EXPECT_EQ(layer->GetText(MAIN_MEM1_SIZE.GetLocation()), "0x02000000");
  EXPECT_EQ(layer->GetText(MAIN_OVERCLOCK.GetLocation()), ValueToString(1.5f));
  EXPECT_EQ(layer->GetText(GetInfoForEXIDevice(3).GetLocation()), "10");
  EXPECT_EQ(layer->GetText(MAIN_BLUETOOTH_PASSTHROUGH_ENABLED.GetLocation()), "False");
  EXPECT_EQ(layer->GetText(SYSCONF_IPL_AR.GetLocation()), "True");
  EXPECT_EQ(layer->GetText(SYSCONF_IPL_LNG.GetLocation()), "0x00000002");
  EXPECT_EQ(layer->GetText(SYSCONF_IPL_PGS.GetLocation()), "False");
  EXPECT_EQ(layer->GetText(GFX_HACK_EFB_ACCESS_TILE_SIZE.GetLocation()), "64");
  EXPECT_EQ(layer->GetText(SESSION_USE_FMA.GetLocation()), "False");
  // Without strict synchronisation these must be absent, not set to a default, so that each
  // player's own values show through.
  for (const Location& strict : {GFX_INTERNAL_RESOLUTION.GetLocation(), GFX_MSAA.GetLocation(),
                                 GFX_SSAA.GetLocation(), GFX_DISABLE_FOG.GetLocation()})
  {
    EXPECT_FALSE(layer->Exists(strict)) << strict.key;
  }
  EXPECT_FALSE(layer->Exists(SESSION_GCI_FOLDER_CURRENT_GAME_ONLY.GetLocation()));
  EXPECT_FALSE(layer->Exists(SESSION_CHEAT_SYNC_OVERRIDE.GetLocation()));
  EXPECT_FALSE(layer->Exists(MAIN_MEMCARD_A_PATH.GetLocation()));
}

TEST_F(NetPlayConfigLoaderTest, StrictSettings)
{
  NetPlay::NetSettings settings = ValidSettings();
  settings.strict_settings_sync = true;
  const std::shared_ptr<Layer> layer = Load(settings);
  EXPECT_EQ(layer->GetText(GFX_INTERNAL_RESOLUTION.GetLocation()), "3");
  EXPECT_EQ(layer->GetText(GFX_MSAA.GetLocation()), "0x00000001");
  EXPECT_EQ(layer->GetText(GFX_SSAA.GetLocation()), "False");
}

TEST_F(NetPlayConfigLoaderTest, SaveAndCodeSynchronisation)
{
  NetPlay::NetSettings settings = ValidSettings();
  settings.sync_saves = true;
  settings.sync_codes = true;
  settings.is_hosting = true;
  const std::shared_ptr<Layer> host = Load(settings);
  EXPECT_FALSE(host->Exists(MAIN_MEMCARD_A_PATH.GetLocation()));
  EXPECT_EQ(host->GetText(SESSION_GCI_FOLDER_CURRENT_GAME_ONLY.GetLocation()), "True");
  EXPECT_FALSE(host->Exists(SESSION_CHEAT_SYNC_OVERRIDE.GetLocation()));

  // Only the role changes. A joiner is sent to temporary card files so that its own saves are not
  // overwritten, while the host goes on using its own cards.
  settings.is_hosting = false;
  const std::shared_ptr<Layer> guest = Load(settings);
  const std::string gc = File::GetUserPath(File::D_GCUSER_IDX);
  EXPECT_EQ(guest->GetText(MAIN_MEMCARD_A_PATH.GetLocation()), gc + "NetPlayTempA.USA.raw");
  EXPECT_EQ(guest->GetText(MAIN_MEMCARD_B_PATH.GetLocation()), gc + "NetPlayTempB.USA.raw");
  EXPECT_EQ(guest->GetText(MAIN_GCI_FOLDER_B_PATH_OVERRIDE.GetLocation()),
            gc + "NetPlayTemp/Card B");
  EXPECT_EQ(guest->GetText(SESSION_CHEAT_SYNC_OVERRIDE.GetLocation()), "True");
}

// Values from the host are checked before they reach paths and the emulated machine.
TEST_F(NetPlayConfigLoaderTest, HostValuesAreChecked)
{
  const std::string gc = File::GetUserPath(File::D_GCUSER_IDX);
  // The region becomes part of a file name, so only an exact match is accepted: starting with USA
  // is not enough, and neither is the lower-case form. Anything else here becomes EUR.
  for (const std::string region : {"../../../home/x", "USA/../..", "", "usa"})
  {
    NetPlay::NetSettings settings = ValidSettings();
    settings.sync_saves = true;
    settings.save_data_region = region;
    const std::string path = *Load(settings)->GetText(MAIN_MEMCARD_A_PATH.GetLocation());
    EXPECT_EQ(path, gc + "NetPlayTempA.EUR.raw") << region;
  }

  NetPlay::NetSettings settings = ValidSettings();
  settings.mem1_size = 0xFFFFFFFF;
  settings.mem2_size = 0;
  // NaN compares false with every number, so a check that only rejects values below or above a
  // limit would let it through.
  settings.oc_factor = std::numeric_limits<float>::quiet_NaN();
  settings.vi_oc_factor = -1.0f;
  settings.fallback_region = 3;
  settings.efb_access_tile_size = 0;
  settings.safe_texture_cache_color_samples = -5;
  const std::shared_ptr<Layer> layer = Load(settings);
  EXPECT_EQ(layer->Get(MAIN_MEM1_SIZE), 0x01800000u);
  EXPECT_EQ(layer->Get(MAIN_MEM2_SIZE), 0x04000000u);
  EXPECT_EQ(layer->Get(MAIN_OVERCLOCK), 1.0f);
  EXPECT_EQ(layer->Get(MAIN_VI_OVERCLOCK), 1.0f);
  // An unknown region falls back to the setting's own default, unlike the memory sizes, which get
  // 24 MiB and 64 MiB.
  EXPECT_EQ(layer->Get(MAIN_FALLBACK_REGION), MAIN_FALLBACK_REGION.GetDefaultValue());
  EXPECT_EQ(layer->Get(GFX_HACK_EFB_ACCESS_TILE_SIZE), 64);
  EXPECT_EQ(layer->Get(GFX_SAFE_TEXTURE_CACHE_COLOR_SAMPLES), 128);
}

// A joiner's raw card is the very file the host's card is received into: no size part for the
// standard size, the number of blocks for a smaller one.
TEST_F(NetPlayConfigLoaderTest, SlotOpensTheReceivedCardFile)
{
  NetPlay::NetSettings settings = ValidSettings();
  settings.sync_saves = true;
  AddLayer(ConfigLoaders::MakeNetPlayConfigLoader(settings));
  const std::string gc = File::GetUserPath(File::D_GCUSER_IDX);
  EXPECT_EQ(GetMemcardPath(0, DiscIO::Region::NTSC_U, 128), gc + "NetPlayTempA.USA.raw");
  // A card of 4 megabits has 64 blocks of 8 KiB, five of which are reserved for the card's own
  // data, which leaves 59.
  EXPECT_EQ(GetMemcardPath(0, DiscIO::Region::NTSC_U, 4), gc + "NetPlayTempA.USA.59.raw");
  EXPECT_EQ(GetMemcardPath(1, DiscIO::Region::NTSC_U, 4), gc + "NetPlayTempB.USA.59.raw");
}

// The host reads its pack through the same list of settings that the layer forces.
TEST_F(NetPlayConfigLoaderTest, PackReadFromTheSettingsIsThePackTheLayerForces)
{
  NetPlay::NetSettings settings = ValidSettings();
  settings.strict_settings_sync = true;
  settings.cpu_thread = true;
  settings.sync_gpu_max_distance = 123;
  settings.arbitrary_mipmap_detection_threshold = 2.5f;
  AddLayer(ConfigLoaders::MakeNetPlayConfigLoader(settings));
  // An empty Base layer is needed for the SetBase calls below. The settings that the pack forces
  // are read from the NetPlay layer above it.
  InsertLayer(std::make_shared<Layer>(LayerType::Base));
  SetBase(MAIN_NETPLAY_NETWORK_MODE, std::string("golf"));
  SetBase(MAIN_NETPLAY_SYNC_SAVES, false);
  // Set to true on purpose: since save synchronisation is off, save_data_writable still has to
  // come back false.
  SetBase(MAIN_NETPLAY_WRITE_SAVE_DATA, true);

  const NetPlay::NetSettings read = ConfigLoaders::ReadNetSettingsFromConfig();
  EXPECT_TRUE(read.cpu_thread);
  EXPECT_EQ(read.cpu_core, 5);
  EXPECT_EQ(read.mem1_size, 0x02000000u);
  EXPECT_EQ(read.fallback_region, 2);
  EXPECT_EQ(read.oc_factor, 1.5f);
  EXPECT_EQ(read.exi_device, settings.exi_device);
  // Entry 3 is a boolean: it travels as 0 or 1.
  std::array<u32, 11> sysconf = settings.sysconf_settings;
  // ValidSettings has 2 here. The layer stores that as True, and reading it back gives 1.
  sysconf[3] = 1;
  EXPECT_EQ(read.sysconf_settings, sysconf);
  EXPECT_EQ(read.safe_texture_cache_color_samples, 512);
  EXPECT_EQ(read.sync_gpu_max_distance, 123);
  EXPECT_EQ(read.efb_access_tile_size, 64);
  EXPECT_EQ(read.internal_resolution, 3);
  EXPECT_EQ(read.arbitrary_mipmap_detection_threshold, 2.5f);
  EXPECT_TRUE(read.golf_mode);
  // Writable saves only come with synchronised ones.
  EXPECT_FALSE(read.sync_saves);
  EXPECT_FALSE(read.save_data_writable);
}

TEST_F(NetPlayConfigLoaderTest, LayerIsNeverSaved)
{
  AddLayer(ConfigLoaders::MakeNetPlayConfigLoader(ValidSettings()));
  Save();
  // No main settings file may appear, although the forced CPU core is still active in memory.
  EXPECT_FALSE(File::Exists(File::GetUserPath(File::F_MAINCONFIG_IDX)));
  EXPECT_EQ(Get(MAIN_CPU_CORE), static_cast<PowerPC::CPUCore>(5));
}
