#include "Core/ConfigLoaders/NetPlayConfigLoader.h"

#include <array>
#include <cmath>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "Common/CommonPaths.h"
#include "Common/FileUtil.h"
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

// The region names of memory-card file names.
constexpr std::array<std::string_view, 4> kCardRegions{"JAP", "USA", "EUR", "DEV"};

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
  Force(layer, info, valid ? value : info.GetDefaultValue());
}

bool IsClockFactor(float factor)
{
  return std::isfinite(factor) && factor > 0.0f;
}

bool IsFallbackRegion(int region)
{
  return region == static_cast<int>(DiscIO::Region::NTSC_J) ||
         region == static_cast<int>(DiscIO::Region::NTSC_U) ||
         region == static_cast<int>(DiscIO::Region::PAL) ||
         region == static_cast<int>(DiscIO::Region::NTSC_K);
}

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

    Force(layer, MAIN_CPU_THREAD, s.cpu_thread);
    Force(layer, MAIN_CPU_CORE, static_cast<PowerPC::CPUCore>(s.cpu_core));
    Force(layer, MAIN_ENABLE_CHEATS, s.enable_cheats);
    Force(layer, MAIN_SELECTED_LANGUAGE, s.selected_language);
    Force(layer, MAIN_OVERRIDE_REGION_SETTINGS, s.override_region_settings);
    Force(layer, MAIN_DSPHLE, s.dsp_hle);
    Force(layer, MAIN_OVERCLOCK_ENABLE, s.oc_enable);
    ForceChecked(layer, MAIN_OVERCLOCK, s.oc_factor, IsClockFactor(s.oc_factor));
    Force(layer, MAIN_VI_OVERCLOCK_ENABLE, s.vi_oc_enable);
    ForceChecked(layer, MAIN_VI_OVERCLOCK, s.vi_oc_factor, IsClockFactor(s.vi_oc_factor));
    for (int slot = 0; slot < 4; ++slot)
      Force(layer, GetInfoForEXIDevice(slot), s.exi_device[slot]);
    Force(layer, MAIN_MEMORY_CARD_SIZE, s.memcard_size_override);
    Force(layer, SESSION_SAVE_DATA_WRITABLE, s.save_data_writable);
    Force(layer, MAIN_RAM_OVERRIDE_ENABLE, s.ram_override_enable);
    ForceChecked(layer, MAIN_MEM1_SIZE, s.mem1_size,
                 s.mem1_size >= kMinMem1Size && s.mem1_size <= kMaxMem1Size);
    ForceChecked(layer, MAIN_MEM2_SIZE, s.mem2_size,
                 s.mem2_size >= kMinMem2Size && s.mem2_size <= kMaxMem2Size);
    ForceChecked(layer, MAIN_FALLBACK_REGION, static_cast<DiscIO::Region>(s.fallback_region),
                 IsFallbackRegion(s.fallback_region));
    Force(layer, MAIN_WII_SD_CARD_ALLOW_WRITES, s.allow_sd_writes);
    Force(layer, MAIN_DSP_JIT, s.dsp_enable_jit);

    for (size_t i = 0; i < SYSCONF_SETTINGS.size(); ++i)
    {
      const u32 value = s.sysconf_settings[i];
      std::visit(
          [&](auto* info)
          {
            using T = std::remove_cvref_t<decltype(info->GetDefaultValue())>;
            if constexpr (std::is_same_v<T, bool>)
              Force(layer, *info, value != 0);
            else
              Force(layer, *info, value);
          },
          SYSCONF_SETTINGS[i].config_info);
    }

    Force(layer, GFX_HACK_EFB_ACCESS_ENABLE, s.efb_access_enable);
    Force(layer, GFX_HACK_BBOX_ENABLE, s.bbox_enable);
    Force(layer, GFX_HACK_FORCE_PROGRESSIVE, s.force_progressive);
    Force(layer, GFX_HACK_EFB_TO_TEXTURE_ENABLE, s.efb_to_texture_enable);
    Force(layer, GFX_HACK_XFB_TO_TEXTURE_ENABLE, s.xfb_to_texture_enable);
    Force(layer, GFX_HACK_DISABLE_COPY_TO_VRAM, s.disable_copy_to_vram);
    Force(layer, GFX_HACK_IMMEDIATE_XFB_ENABLE, s.immediate_xfb_enable);
    Force(layer, GFX_HACK_EFB_EMULATE_FORMAT_CHANGES, s.efb_emulate_format_changes);
    ForceChecked(layer, GFX_SAFE_TEXTURE_CACHE_COLOR_SAMPLES, s.safe_texture_cache_color_samples,
                 s.safe_texture_cache_color_samples >= 0);
    Force(layer, GFX_PERF_QUERIES_ENABLE, s.perf_queries_enable);

    Force(layer, MAIN_FLOAT_EXCEPTIONS, s.float_exceptions);
    Force(layer, MAIN_DIV_BY_ZERO_EXCEPTIONS, s.divide_by_zero_exceptions);
    Force(layer, MAIN_FPRF, s.fprf);
    Force(layer, MAIN_ACCURATE_NANS, s.accurate_nans);
    Force(layer, MAIN_ACCURATE_FMADDS, s.accurate_fmadds);
    Force(layer, MAIN_DISABLE_ICACHE, s.disable_icache);
    Force(layer, MAIN_SYNC_ON_SKIP_IDLE, s.sync_on_skip_idle);
    Force(layer, MAIN_SYNC_GPU, s.sync_gpu);
    Force(layer, MAIN_SYNC_GPU_MAX_DISTANCE, s.sync_gpu_max_distance);
    Force(layer, MAIN_SYNC_GPU_MIN_DISTANCE, s.sync_gpu_min_distance);
    ForceChecked(layer, MAIN_SYNC_GPU_OVERCLOCK, s.sync_gpu_overclock,
                 IsClockFactor(s.sync_gpu_overclock));

    Force(layer, MAIN_JIT_FOLLOW_BRANCH, s.jit_follow_branch);
    Force(layer, MAIN_FAST_DISC_SPEED, s.fast_disc_speed);
    Force(layer, MAIN_MMU, s.mmu);
    Force(layer, MAIN_FASTMEM, s.fastmem);
    Force(layer, MAIN_SKIP_IPL, s.skip_ipl);
    Force(layer, SESSION_LOAD_IPL_DUMP, s.load_ipl_dump);

    Force(layer, GFX_HACK_DEFER_EFB_COPIES, s.defer_efb_copies);
    ForceChecked(layer, GFX_HACK_EFB_ACCESS_TILE_SIZE, s.efb_access_tile_size,
                 s.efb_access_tile_size >= 1);
    Force(layer, GFX_HACK_EFB_ACCESS_DEFER_INVALIDATION, s.efb_access_defer_invalidation);

    Force(layer, SESSION_USE_FMA, s.use_fma);
    Force(layer, MAIN_BLUETOOTH_PASSTHROUGH_ENABLED, false);

    if (s.strict_settings_sync)
    {
      Force(layer, GFX_HACK_VERTEX_ROUNDING, s.vertex_rounding);
      Force(layer, GFX_INTERNAL_RESOLUTION, s.internal_resolution);
      Force(layer, GFX_HACK_EFB_SCALED_COPY, s.efb_scaled_copy);
      Force(layer, GFX_FAST_DEPTH_CALC, s.fast_depth_calc);
      Force(layer, GFX_ENABLE_PIXEL_LIGHTING, s.enable_pixel_lighting);
      Force(layer, GFX_WIDE_SCREEN_HACK, s.widescreen_hack);
      Force(layer, GFX_ENHANCE_FORCE_TEXTURE_FILTERING, s.force_texture_filtering);
      Force(layer, GFX_ENHANCE_MAX_ANISOTROPY, s.max_anisotropy);
      Force(layer, GFX_ENHANCE_FORCE_TRUE_COLOR, s.force_true_color);
      Force(layer, GFX_ENHANCE_DISABLE_COPY_FILTER, s.disable_copy_filter);
      Force(layer, GFX_DISABLE_FOG, s.disable_fog);
      Force(layer, GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION, s.arbitrary_mipmap_detection);
      Force(layer, GFX_ENHANCE_ARBITRARY_MIPMAP_DETECTION_THRESHOLD,
            s.arbitrary_mipmap_detection_threshold);
      Force(layer, GFX_ENABLE_GPU_TEXTURE_DECODING, s.enable_gpu_texture_decoding);
      Force(layer, GFX_MSAA, u32{1});
      Force(layer, GFX_SSAA, false);
    }

    if (s.sync_saves)
    {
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
      Force(layer, SESSION_GCI_FOLDER_CURRENT_GAME_ONLY, true);
    }

    if (s.sync_codes && !s.is_hosting)
      Force(layer, SESSION_CHEAT_SYNC_OVERRIDE, true);
  }

  void Save(Config::Layer&) override {}

private:
  const NetPlay::NetSettings m_settings;
};
} // namespace

std::unique_ptr<Config::ConfigLayerLoader>
MakeNetPlayConfigLoader(const NetPlay::NetSettings& settings)
{
  return std::make_unique<NetPlayConfigLayerLoader>(settings);
}
} // namespace ConfigLoaders
