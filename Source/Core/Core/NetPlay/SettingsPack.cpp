/*
 * Packs the host's game settings into a network packet and restores them on the receiving side.
 * One visitor names the fields a single time, and a writer or a reader object is handed to it, so
 * both directions walk the same sequence. The game stamp precedes the fields and an end tag
 * follows them. The reader needs that tag in its expected place, since nothing else in the pack
 * tells the two sides that they disagree about the layout.
 */
#include "Core/NetPlay/SettingsPack.h"

#include <type_traits>

#include <SFML/Network/Packet.hpp>

#include "Core/Config/NetPlaySettings.h"
#include "Core/HW/Sram.h"
#include "Core/NetPlay/WireTypes.h"

namespace NetPlay
{
// A change to the size of `Sram` stops the build here, before it can silently shift the pack's
// layout.
static_assert(sizeof(Sram) == kSramImageSize);

namespace
{
// Chooses the encoding from the field's exact type at compile time. `T` is deduced without const,
// so the fields of const settings match the same branches as in the reader.
struct PackWriter
{
  sf::Packet& packet;

  template <typename T> void operator()(const T& value)
  {
    if constexpr (std::is_same_v<T, u64>)
      WriteU64(packet, value);
    else if constexpr (std::is_same_v<T, std::array<u8, kSramImageSize>>)
      WriteRawBytes(packet, value.data(), value.size());
    else
      packet << value;
  }
};

// Mirrors the writer branch for branch: a type that gets special treatment in one needs it in the
// other, or every later field is read from the wrong offset.
struct PackReader
{
  sf::Packet& packet;

  template <typename T> void operator()(T& value)
  {
    // The SRAM branch takes a fixed number of bytes, as no length travels with them.
    if constexpr (std::is_same_v<T, u64>)
      ReadU64(packet, value);
    else if constexpr (std::is_same_v<T, std::array<u8, kSramImageSize>>)
      ReadRawBytes(packet, value.data(), value.size());
    else
      packet >> value;
  }
};

// The one statement of the pack's order, for both directions. `Settings` is const when
// writing.
template <typename Settings, typename Field>
void VisitPack(Settings& s, bool& reserved, Field&& field)
{
  // This order is the wire format. Adding, removing, moving or retyping a field changes it for
  // both directions, so host and client must be built from the same list.
  field(s.cpu_thread);
  field(s.cpu_core);
  field(s.enable_cheats);
  // Holds a place in the pack without a setting behind it; the reader drops the value.
  field(reserved);
  field(s.selected_language);
  field(s.override_region_settings);
  field(s.dsp_enable_jit);
  field(s.dsp_hle);
  field(s.ram_override_enable);
  field(s.mem1_size);
  field(s.mem2_size);
  field(s.fallback_region);
  field(s.allow_sd_writes);
  field(s.oc_enable);
  field(s.oc_factor);
  field(s.vi_oc_enable);
  field(s.vi_oc_factor);
  // Elements travel without a count, so both sides must agree on the array's size.
  for (auto& device : s.exi_device)
    field(device);
  field(s.memcard_size_override);
  for (auto& sysconf : s.sysconf_settings)
    field(sysconf);
  field(s.efb_access_enable);
  field(s.bbox_enable);
  field(s.force_progressive);
  field(s.efb_to_texture_enable);
  field(s.xfb_to_texture_enable);
  field(s.disable_copy_to_vram);
  field(s.immediate_xfb_enable);
  field(s.efb_emulate_format_changes);
  field(s.safe_texture_cache_color_samples);
  field(s.perf_queries_enable);
  field(s.float_exceptions);
  field(s.divide_by_zero_exceptions);
  field(s.fprf);
  field(s.accurate_nans);
  field(s.accurate_fmadds);
  field(s.disable_icache);
  field(s.sync_on_skip_idle);
  field(s.sync_gpu);
  field(s.sync_gpu_max_distance);
  field(s.sync_gpu_min_distance);
  field(s.sync_gpu_overclock);
  field(s.jit_follow_branch);
  field(s.fast_disc_speed);
  field(s.mmu);
  field(s.fastmem);
  field(s.skip_ipl);
  field(s.load_ipl_dump);
  field(s.vertex_rounding);
  field(s.internal_resolution);
  field(s.efb_scaled_copy);
  field(s.fast_depth_calc);
  field(s.enable_pixel_lighting);
  field(s.widescreen_hack);
  field(s.force_texture_filtering);
  field(s.max_anisotropy);
  field(s.force_true_color);
  field(s.disable_copy_filter);
  field(s.disable_fog);
  field(s.arbitrary_mipmap_detection);
  field(s.arbitrary_mipmap_detection_threshold);
  field(s.enable_gpu_texture_decoding);
  field(s.defer_efb_copies);
  field(s.efb_access_tile_size);
  field(s.efb_access_defer_invalidation);
  field(s.sync_saves);
  field(s.save_data_writable);
  field(s.sync_all_wii_saves);
  field(s.strict_settings_sync);
  field(s.initial_rtc);
  field(s.save_data_region);
  field(s.sync_codes);
  field(s.golf_mode);
  field(s.use_fma);
  field(s.hide_remote_gbas);
  field(s.sram);
}
} // namespace

void WriteSettingsPack(sf::Packet& packet, u32 game_stamp, const NetSettings& settings)
{
  packet << game_stamp;
  // The host always sends false in the reserved field.
  bool reserved = false;
  VisitPack(settings, reserved, PackWriter{packet});
  packet << kSettingsPackEndTag;
}

bool ReadSettingsPack(sf::Packet& packet, u32& game_stamp, NetSettings& settings)
{
  packet >> game_stamp;
  bool reserved = false;
  VisitPack(settings, reserved, PackReader{packet});
  // A read past the end leaves this at 0, which cannot equal the tag.
  u32 end_tag = 0;
  packet >> end_tag;
  // Runs before the verdict below, so it applies to a refused pack too. If the host sends
  // `sync_saves` false but `save_data_writable` true, the client ends up with both false.
  if (!settings.sync_saves)
  {
    settings.save_data_writable = false;
    settings.sync_all_wii_saves = false;
  }
  // One failed extraction keeps the packet invalid, so this single test covers all the reads
  // above.
  return packet && end_tag == kSettingsPackEndTag;
}
} // namespace NetPlay
