#pragma once

#include <array>
#include <string>

#include "Common/CommonTypes.h"

namespace NetPlay
{
constexpr size_t kSramImageSize = 68;

// The session settings that the host sends to every player, in wire order; the
// net-play layer loader turns them into a settings layer.
struct NetSettings
{
  bool cpu_thread = false;
  int cpu_core = 0;
  bool enable_cheats = false;
  int selected_language = 0;
  bool override_region_settings = false;
  bool dsp_hle = false;
  bool dsp_enable_jit = false;
  bool ram_override_enable = false;
  u32 mem1_size = 0;
  u32 mem2_size = 0;
  int fallback_region = 0;
  bool allow_sd_writes = false;
  bool oc_enable = false;
  float oc_factor = 0;
  bool vi_oc_enable = false;
  float vi_oc_factor = 0;
  std::array<int, 4> exi_device{};
  int memcard_size_override = -1;
  std::array<u32, 11> sysconf_settings{};
  bool efb_access_enable = false;
  bool bbox_enable = false;
  bool force_progressive = false;
  bool efb_to_texture_enable = false;
  bool xfb_to_texture_enable = false;
  bool disable_copy_to_vram = false;
  bool immediate_xfb_enable = false;
  bool efb_emulate_format_changes = false;
  int safe_texture_cache_color_samples = 0;
  bool perf_queries_enable = false;
  bool float_exceptions = false;
  bool divide_by_zero_exceptions = false;
  bool fprf = false;
  bool accurate_nans = false;
  bool accurate_fmadds = false;
  bool disable_icache = false;
  bool sync_on_skip_idle = false;
  bool sync_gpu = false;
  int sync_gpu_max_distance = 0;
  int sync_gpu_min_distance = 0;
  float sync_gpu_overclock = 0;
  bool jit_follow_branch = false;
  bool fast_disc_speed = false;
  bool mmu = false;
  bool fastmem = false;
  bool skip_ipl = false;
  bool load_ipl_dump = false;
  bool vertex_rounding = false;
  int internal_resolution = 0;
  bool efb_scaled_copy = false;
  bool fast_depth_calc = false;
  bool enable_pixel_lighting = false;
  bool widescreen_hack = false;
  int force_texture_filtering = 0;
  int max_anisotropy = 0;
  bool force_true_color = false;
  bool disable_copy_filter = false;
  bool disable_fog = false;
  bool arbitrary_mipmap_detection = false;
  float arbitrary_mipmap_detection_threshold = 0;
  bool enable_gpu_texture_decoding = false;
  bool defer_efb_copies = false;
  int efb_access_tile_size = 0;
  bool efb_access_defer_invalidation = false;
  bool sync_saves = false;
  bool save_data_writable = false;
  bool sync_all_wii_saves = false;
  bool strict_settings_sync = false;
  bool sync_codes = false;
  std::string save_data_region;
  bool golf_mode = false;
  bool use_fma = false;
  bool hide_remote_gbas = false;
  // Seconds since 1970 that the console's clock starts from.
  u64 initial_rtc = 0;
  // The host's SRAM image, used in place of the local one for the session.
  std::array<u8, kSramImageSize> sram{};

  // The player's own, never sent.
  bool is_hosting = false;
  std::array<std::string, 4> gba_rom_paths;
};
} // namespace NetPlay
