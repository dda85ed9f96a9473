/*
 * Builds the layer that makes netplay participants run with the host's settings, and gathers those
 * settings on the host's side. Three visitor functions list pack fields beside their settings and
 * serve both directions: LayerWriter copies pack to layer, SettingReader copies active settings to
 * pack. Console settings are matched by index instead. A listed value passes its check on the way
 * into the layer or gives way to the setting's default. What depends on a player's role, such as
 * temporary save paths, is added in Load itself.
 */
#include "Core/ConfigLoaders/NetPlayConfigLoader.h"

#include <array>
#include <cmath>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Config/NetPlaySettings.h"
#include "Core/Config/SYSCONFSettings.h"

namespace ConfigLoaders
{
namespace
{
// Memory sizes a console can be given: MEM1 24 to 64 MiB, MEM2 64 to 128 MiB.
constexpr u32 kMinMem1Size = 0x01800000;
constexpr u32 kMaxMem1Size = 0x04000000;
constexpr u32 kMinMem2Size = 0x04000000;
constexpr u32 kMaxMem2Size = 0x08000000;

// The EXI device kind of an empty slot.
constexpr int kNoEXIDevice = 0xFF;

// The region names of memory-card file names.
constexpr std::array<std::string_view, 4> kCardRegions{"JAP", "USA", "EUR", "DEV"};

// T is deduced from both the setting and the value, so the two types must agree exactly or the
// call does not compile; hence the casts and the u32{1} at the callers. The layer stores text, so
// the value is converted here.
template <typename T> void Force(Config::Layer& layer, const Config::Info<T>& info, const T& value)
{
  layer.Set(info.GetLocation(), Config::ValueToString(value));
}

// A value from the host outside the range its readers accept is replaced by the setting's
// default, so that every player still runs with the same value.
template <typename T>
void ForceChecked(Config::Layer& layer, const Config::Info<T>& info, const T& value, bool valid)
{
  if (!valid)
  {
    WARN_LOG_FMT(NETPLAY, "Netplay host sent an invalid value for {}; using {}",
                 info.GetLocation().key, Config::ValueToString(info.GetDefaultValue()));
  }
  // A refused value is not clamped to the nearest limit; the default takes its place.
  Force(layer, info, valid ? value : info.GetDefaultValue());
}

// The sign test alone would let infinity through, since it is greater than zero; NaN fails both
// tests.
bool IsClockFactor(float factor)
{
  return std::isfinite(factor) && factor > 0.0f;
}

// Compares with named regions instead of a numeric range, so a number that matches none of them is
// refused.
bool IsFallbackRegion(int region)
{
  return region == static_cast<int>(DiscIO::Region::NTSC_J) ||
         region == static_cast<int>(DiscIO::Region::NTSC_U) ||
         region == static_cast<int>(DiscIO::Region::PAL) ||
         region == static_cast<int>(DiscIO::Region::NTSC_K);
}

// Returns the table's entry and not the caller's text, so the view outlives the argument and the
// file name can contain only one of the four names. The match is exact: "usa" gives EUR.
std::string_view CardRegion(const std::string& region)
{
  for (std::string_view name : kCardRegions)
  {
    if (region == name)
      return name;
  }
  // The temporary card must stay a temporary card: never build its name from unchecked text.
  ERROR_LOG_FMT(NETPLAY, "Netplay host sent an unknown save-data region; using EUR");
  return "EUR";
}

// The host's values pass these checks before they reach the emulated machine.
constexpr auto kAnyValue = [](const auto&) { return true; };
// Both limits are included: 0x01800000 (24 MiB) passes, while 0x01000000 (16 MiB) is refused and
// the default size is used.
constexpr auto kMem1Size = [](u32 size) { return size >= kMinMem1Size && size <= kMaxMem1Size; };
constexpr auto kMem2Size = [](u32 size) { return size >= kMinMem2Size && size <= kMaxMem2Size; };
// Zero passes here, as for the texture cache sample count, but is refused by kPositive, which
// guards the EFB access tile size.
constexpr auto kNotNegative = [](int value) { return value >= 0; };
constexpr auto kPositive = [](int value) { return value >= 1; };

// The pack's fields that each carry one setting as it is, in the layer's order, with the check
// a host's value must pass; `field` gets (record field, setting, check). `Settings` is const
// when reading the pack.
template <typename Settings, typename Field> void VisitSessionSettings(Settings& s, Field&& field)
{
  using namespace Config;
  field(s.cpu_thread, MAIN_CPU_THREAD, kAnyValue);
  field(s.cpu_core, MAIN_CPU_CORE, kAnyValue);
  field(s.enable_cheats, MAIN_ENABLE_CHEATS, kAnyValue);
  field(s.selected_language, MAIN_SELECTED_LANGUAGE, kAnyValue);
  field(s.override_region_settings, MAIN_OVERRIDE_REGION_SETTINGS, kAnyValue);
  field(s.dsp_hle, MAIN_DSPHLE, kAnyValue);
  field(s.oc_enable, MAIN_OVERCLOCK_ENABLE, kAnyValue);
  // Each field is judged alone, so the factor is checked even when its enable flag is off.
  field(s.oc_factor, MAIN_OVERCLOCK, IsClockFactor);
  field(s.vi_oc_enable, MAIN_VI_OVERCLOCK_ENABLE, kAnyValue);
  field(s.vi_oc_factor, MAIN_VI_OVERCLOCK, IsClockFactor);
  // The slot number indexes both the pack's array and the setting, so the two stay paired.
  for (int slot = 0; slot < 4; ++slot)
    field(s.exi_device[slot], GetInfoForEXIDevice(slot), kAnyValue);
  field(s.memcard_size_override, MAIN_MEMORY_CARD_SIZE, kAnyValue);
  // When the pack is read from the config, this value is only provisional:
  // ReadNetSettingsFromConfig replaces it once sync_saves is known.
  field(s.save_data_writable, SESSION_SAVE_DATA_WRITABLE, kAnyValue);
  field(s.ram_override_enable, MAIN_RAM_OVERRIDE_ENABLE, kAnyValue);
  field(s.mem1_size, MAIN_MEM1_SIZE, kMem1Size);
  field(s.mem2_size, MAIN_MEM2_SIZE, kMem2Size);
  field(s.fallback_region, MAIN_FALLBACK_REGION, IsFallbackRegion);
  field(s.allow_sd_writes, MAIN_WII_SD_CARD_ALLOW_WRITES, kAnyValue);
  field(s.dsp_enable_jit, MAIN_DSP_JIT, kAnyValue);
}

// After the console settings, which go their own way.
template <typename Settings, typename Field> void VisitMachineSettings(Settings& s, Field&& field)
{
  using namespace Config;
  field(s.efb_access_enable, GFX_HACK_EFB_ACCESS_ENABLE, kAnyValue);
  field(s.bbox_enable, GFX_HACK_BBOX_ENABLE, kAnyValue);
  field(s.force_progressive, GFX_HACK_FORCE_PROGRESSIVE, kAnyValue);
  field(s.efb_to_texture_enable, GFX_HACK_EFB_TO_TEXTURE_ENABLE, kAnyValue);
  field(s.xfb_to_texture_enable, GFX_HACK_XFB_TO_TEXTURE_ENABLE, kAnyValue);
  field(s.disable_copy_to_vram, GFX_HACK_DISABLE_COPY_TO_VRAM, kAnyValue);
  field(s.immediate_xfb_enable, GFX_HACK_IMMEDIATE_XFB_ENABLE, kAnyValue);
  field(s.efb_emulate_format_changes, GFX_HACK_EFB_EMULATE_FORMAT_CHANGES, kAnyValue);
  field(s.safe_texture_cache_color_samples, GFX_SAFE_TEXTURE_CACHE_COLOR_SAMPLES, kNotNegative);
  field(s.perf_queries_enable, GFX_PERF_QUERIES_ENABLE, kAnyValue);

  field(s.float_exceptions, MAIN_FLOAT_EXCEPTIONS, kAnyValue);
  field(s.divide_by_zero_exceptions, MAIN_DIV_BY_ZERO_EXCEPTIONS, kAnyValue);
  field(s.fprf, MAIN_FPRF, kAnyValue);
  field(s.accurate_nans, MAIN_ACCURATE_NANS, kAnyValue);
  field(s.accurate_fmadds, MAIN_ACCURATE_FMADDS, kAnyValue);
  field(s.disable_icache, MAIN_DISABLE_ICACHE, kAnyValue);
  field(s.sync_on_skip_idle, MAIN_SYNC_ON_SKIP_IDLE, kAnyValue);
  field(s.sync_gpu, MAIN_SYNC_GPU, kAnyValue);
  field(s.sync_gpu_max_distance, MAIN_SYNC_GPU_MAX_DISTANCE, kAnyValue);
  field(s.sync_gpu_min_distance, MAIN_SYNC_GPU_MIN_DISTANCE, kAnyValue);
  field(s.sync_gpu_overclock, MAIN_SYNC_GPU_OVERCLOCK, IsClockFactor);

  field(s.jit_follow_branch, MAIN_JIT_FOLLOW_BRANCH, kAnyValue);
  field(s.fast_disc_speed, MAIN_FAST_DISC_SPEED, kAnyValue);
  field(s.mmu, MAIN_MMU, kAnyValue);
  field(s.fastmem, MAIN_FASTMEM, kAnyValue);
  field(s.skip_ipl, MAIN_SKIP_IPL, kAnyValue);
  field(s.load_ipl_dump, SESSION_LOAD_IPL_DUMP, kAnyValue);

  field(s.defer_efb_copies, GFX_HACK_DEFER_EFB_COPIES, kAnyValue);
  field(s.efb_access_tile_size, GFX_HACK_EFB_ACCESS_TILE_SIZE, kPositive);
  field(s.efb_access_defer_invalidation, GFX_HACK_EFB_ACCESS_DEFER_INVALIDATION, kAnyValue);

  field(s.use_fma, SESSION_USE_FMA, kAnyValue);
}

// Forced only under strict settings sync.
template <typename Settings, typename Field> void VisitStrictSettings(Settings& s, Field&& field)
{
  using namespace Config;
  field(s.vertex_rounding, GFX_HACK_VERTEX_ROUNDING, kAnyValue);
  field(s.internal_resolution, GFX_INTERNAL_RESOLUTION, kAnyValue);
  field(s.efb_scaled_copy, GFX_HACK_EFB_SCALED_COPY, kAnyValue);
  field(s.fast_depth_calc, GFX_FAST_DEPTH_CALC, kAnyValue);
  field(s.enable_pixel_lighting, GFX_ENABLE_PIXEL_LIGHTING, kAnyValue);
  field(s.widescreen_hack, GFX_WIDE_SCREEN_HACK, kAnyValue);
  field(s.force_texture_filtering, GFX_ENHANCE_FORCE_TEXTURE_FILTERING, kAnyValue);
  field(s.max_anisotropy, GFX_ENHANCE_MAX_ANISOTROPY, kAnyValue);
  field(s.force_true_color, GFX_ENHANCE_FORCE_TRUE_COLOR, kAnyValue);
  field(s.disable_copy_filter, GFX_ENHANCE_DISABLE_COPY_FILTER, kAnyValue);
  field(s.disable_fog, GFX_DISABLE_FOG, kAnyValue);
  field(s.arbitrary_mipmap_detection, GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION, kAnyValue);
  field(s.arbitrary_mipmap_detection_threshold, GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION_THRESHOLD,
        kAnyValue);
  field(s.enable_gpu_texture_decoding, GFX_ENABLE_GPU_TEXTURE_DECODING, kAnyValue);
}

// The eleven console settings: element i of the pack is entry i, booleans as 0 or 1.
template <typename Visit> void VisitSysconfSettings(Visit&& visit)
{
  // An entry holds a pointer to a setting of one of several value types, and std::visit passes it
  // on with its real type. The index is the only link to the pack's element, so host and players
  // need the table in the same order.
  for (size_t i = 0; i < Config::SYSCONF_SETTINGS.size(); ++i)
    std::visit([&](auto* info) { visit(i, *info); }, Config::SYSCONF_SETTINGS[i].config_info);
}

// Stores a pack field into the layer, as the setting's own type.
struct LayerWriter
{
  // Held by reference, so a writer must not outlive the layer it fills.
  Config::Layer& layer;

  template <typename V, typename T, typename Check>
  void operator()(const V& value, const Config::Info<T>& info, Check&& check) const
  {
    // The check gets the pack's value as it arrived, while the cast supplies the setting's own
    // type that Force requires.
    ForceChecked(layer, info, static_cast<T>(value), check(value));
  }
};

// Fills a pack field from the active value of its setting.
struct SettingReader
{
  template <typename V, typename T, typename Check>
  void operator()(V& value, const Config::Info<T>& info, Check&&) const
  {
    // The check is ignored in this direction; values are judged when a player loads the pack into
    // the layer.
    value = static_cast<V>(Config::Get(info));
  }
};

class NetPlayConfigLayerLoader final : public Config::ConfigLayerLoader
{
public:
  explicit NetPlayConfigLayerLoader(const NetPlay::NetSettings& settings)
      : ConfigLayerLoader(Config::LayerType::NetPlay), m_settings(settings)
  {
  }

  void Load(Config::Layer& layer) override
  {
    using namespace Config;
    const NetPlay::NetSettings& s = m_settings;
    const LayerWriter writer{layer};

    VisitSessionSettings(s, writer);
    VisitSysconfSettings(
        [&](size_t i, const auto& info)
        {
          using T = std::remove_cvref_t<decltype(info.GetDefaultValue())>;
          // The pack carries these as u32; the cast restores the setting's type, so for a boolean
          // any nonzero number becomes true.
          Force(layer, info, static_cast<T>(s.sysconf_settings[i]));
        });
    VisitMachineSettings(s, writer);
    // Not carried in the pack: passthrough is off for every player, whatever the host has
    // configured.
    Force(layer, MAIN_BLUETOOTH_PASSTHROUGH_ENABLED, false);

    // The pack has these fields filled even when strict sync is off; they are then left out of the
    // layer, and each player's own graphics settings stay in effect.
    if (s.strict_settings_sync)
    {
      VisitStrictSettings(s, writer);
      // Anti-aliasing is fixed at one sample without supersampling instead of following the host.
      Force(layer, GFX_MSAA, u32{1});
      Force(layer, GFX_SSAA, false);
    }

    if (s.sync_saves)
    {
      // The host goes on using its own cards. Other players are sent to temporary ones, so synced
      // saves do not land in their own files; with region USA, card A becomes NetPlayTempA.USA.raw
      // in the GameCube user folder.
      if (!s.is_hosting)
      {
        const std::string gc_folder = File::GetUserPath(File::D_GCUSER_IDX);
        const std::string_view region = CardRegion(s.save_data_region);
        Force(layer, MAIN_GCI_FOLDER_A_PATH_OVERRIDE, gc_folder + "NetPlayTemp/Card A");
        Force(layer, MAIN_GCI_FOLDER_B_PATH_OVERRIDE, gc_folder + "NetPlayTemp/Card B");
        Force(layer, MAIN_MEMCARD_A_PATH,
              fmt::format("{}{}{}.{}.raw", gc_folder, "NetPlayTemp", 'A', region));
        Force(layer, MAIN_MEMCARD_B_PATH,
              fmt::format("{}{}{}.{}.raw", gc_folder, "NetPlayTemp", 'B', region));
      }
      // Outside the inner condition on purpose of equality: with synced saves, the host is limited
      // to the current game's files too.
      Force(layer, SESSION_GCI_FOLDER_CURRENT_GAME_ONLY, true);
    }

    // Only players who receive the codes need the override; the host already has them.
    if (s.sync_codes && !s.is_hosting)
      Force(layer, SESSION_CHEAT_SYNC_OVERRIDE, true);
  }

  void Save(Config::Layer&) override {}

private:
  // A copy, so the pack given to the constructor may be gone by the time Load runs.
  const NetPlay::NetSettings m_settings;
};
} // namespace

std::unique_ptr<Config::ConfigLayerLoader>
MakeNetPlayConfigLoader(const NetPlay::NetSettings& settings)
{
  return std::make_unique<NetPlayConfigLayerLoader>(settings);
}

NetPlay::NetSettings ReadNetSettingsFromConfig()
{
  using namespace Config;
  NetPlay::NetSettings s;
  // The visitors must run before the assignments below, which replace some of the fields they
  // fill, among them save_data_writable and the third EXI slot.
  VisitSessionSettings(s, SettingReader{});
  VisitSysconfSettings([&](size_t i, const auto& info)
                       { s.sysconf_settings[i] = static_cast<u32>(Get(info)); });
  VisitMachineSettings(s, SettingReader{});
  // Read even when strict sync is off; the choice is sent along and Load decides whether to use
  // them.
  VisitStrictSettings(s, SettingReader{});
  // Nothing on the first serial port travels: every player keeps it empty.
  s.exi_device[2] = kNoEXIDevice;

  s.sync_saves = Get(MAIN_NETPLAY_SYNC_SAVES);
  // Both save options depend on save syncing: with sync_saves off they are false, whatever their
  // own settings say.
  s.save_data_writable = s.sync_saves && Get(MAIN_NETPLAY_WRITE_SAVE_DATA);
  s.sync_all_wii_saves = s.sync_saves && Get(MAIN_NETPLAY_SYNC_ALL_WII_SAVES);
  s.strict_settings_sync = Get(MAIN_NETPLAY_STRICT_SETTINGS_SYNC);
  s.sync_codes = Get(MAIN_NETPLAY_SYNC_CODES);
  // Exactly this spelling: the mode names are compared as they are stored.
  s.golf_mode = Get(MAIN_NETPLAY_NETWORK_MODE) == "golf";
  s.hide_remote_gbas = Get(MAIN_NETPLAY_HIDE_REMOTE_GBAS);
  return s;
}
} // namespace ConfigLoaders
