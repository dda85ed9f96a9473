/*
 * Tests the settings pack by writing it, reading it back and exchanging it with a Python peer.
 * Each setting gets a value worked out from its field number, so a swapped or shifted field tends
 * to show up as a wrong value. `SettingsFromFieldNumbers` builds those settings and `PackBytes`
 * turns them into bytes, which the tests read back, cut short, alter or give to the peer. The
 * value rules here and in the peer script must stay the same.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>
#include <vector>

#include <SFML/Network/Packet.hpp>

#include "Core/Config/NetPlaySettings.h"
#include "Core/HW/Sram.h"
#include "Core/NetPlay/PacketBytes.h"
#include "Core/NetPlay/SettingsPack.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using Bytes = std::vector<u8>;
using NetPlay::NetSettings;

// The field numbers of the pack's table and the setting each one carries.
using Member =
    std::variant<bool NetSettings::*, int NetSettings::*, u32 NetSettings::*, float NetSettings::*>;
// Pairs a field number with a pointer to its member, so one loop can fill settings of four
// different types.
struct Field
{
  int number;
  Member member;
};

// Holds the single-valued bool, int, u32 and float settings. Arrays, the clock, the region and the
// SRAM image are filled separately in `SettingsFromFieldNumbers`. A setting added here needs the
// same number in the peer's table.
const std::vector<Field>& Fields()
{
  using S = NetSettings;
  static const std::vector<Field> fields = {
      {2, &S::cpu_thread},
      {3, &S::cpu_core},
      {4, &S::enable_cheats},
      {6, &S::selected_language},
      {7, &S::override_region_settings},
      {8, &S::dsp_enable_jit},
      {9, &S::dsp_hle},
      {10, &S::ram_override_enable},
      {11, &S::mem1_size},
      {12, &S::mem2_size},
      {13, &S::fallback_region},
      {14, &S::allow_sd_writes},
      {15, &S::oc_enable},
      {16, &S::oc_factor},
      {17, &S::vi_oc_enable},
      {18, &S::vi_oc_factor},
      {23, &S::memcard_size_override},
      {35, &S::efb_access_enable},
      {36, &S::bbox_enable},
      {37, &S::force_progressive},
      {38, &S::efb_to_texture_enable},
      {39, &S::xfb_to_texture_enable},
      {40, &S::disable_copy_to_vram},
      {41, &S::immediate_xfb_enable},
      {42, &S::efb_emulate_format_changes},
      {43, &S::safe_texture_cache_color_samples},
      {44, &S::perf_queries_enable},
      {45, &S::float_exceptions},
      {46, &S::divide_by_zero_exceptions},
      {47, &S::fprf},
      {48, &S::accurate_nans},
      {49, &S::accurate_fmadds},
      {50, &S::disable_icache},
      {51, &S::sync_on_skip_idle},
      {52, &S::sync_gpu},
      {53, &S::sync_gpu_max_distance},
      {54, &S::sync_gpu_min_distance},
      {55, &S::sync_gpu_overclock},
      {56, &S::jit_follow_branch},
      {57, &S::fast_disc_speed},
      {58, &S::mmu},
      {59, &S::fastmem},
      {60, &S::skip_ipl},
      {61, &S::load_ipl_dump},
      {62, &S::vertex_rounding},
      {63, &S::internal_resolution},
      {64, &S::efb_scaled_copy},
      {65, &S::fast_depth_calc},
      {66, &S::enable_pixel_lighting},
      {67, &S::widescreen_hack},
      {68, &S::force_texture_filtering},
      {69, &S::max_anisotropy},
      {70, &S::force_true_color},
      {71, &S::disable_copy_filter},
      {72, &S::disable_fog},
      {73, &S::arbitrary_mipmap_detection},
      {74, &S::arbitrary_mipmap_detection_threshold},
      {75, &S::enable_gpu_texture_decoding},
      {76, &S::defer_efb_copies},
      {77, &S::efb_access_tile_size},
      {78, &S::efb_access_defer_invalidation},
      {79, &S::sync_saves},
      {80, &S::save_data_writable},
      {81, &S::sync_all_wii_saves},
      {82, &S::strict_settings_sync},
      {85, &S::sync_codes},
      {86, &S::golf_mode},
      {87, &S::use_fma},
      {88, &S::hide_remote_gbas},
  };
  return fields;
}

// The stamp follows the u32 rule as field 1, giving 1007.
constexpr u32 kStamp = 1 * 1000 + 7;

// Field n's value as the Python peer makes it (value_of in settings_pack_peer.py).
NetSettings SettingsFromFieldNumbers()
{
  NetSettings s;
  for (const Field& field : Fields())
  {
    const int n = field.number;
    // The member's type picks the rule. Number 16 would give true as a bool, -16007 as an int,
    // 16007 as a u32 and 16.25 as a float. Negative ints show that the sign survives, and 0.25 is
    // exact in binary, so floats can be compared bit for bit.
    std::visit(
        [&](auto member)
        {
          using T = std::remove_reference_t<decltype(s.*member)>;
          if constexpr (std::is_same_v<T, bool>)
            s.*member = n % 3 != 0;
          else if constexpr (std::is_same_v<T, int>)
            s.*member = -(n * 1000 + 7);
          else if constexpr (std::is_same_v<T, u32>)
            s.*member = n * 1000 + 7;
          else
            s.*member = n + 0.25f;
        },
        field.member);
  }
  // Array elements have a field number each: 19 to 22 here, so the values run from -19007 to
  // -22007.
  for (int i = 0; i < 4; ++i)
    s.exi_device[i] = -((19 + i) * 1000 + 7);
  // Fields 24 to 34, so 24007 to 34007.
  for (int i = 0; i < 11; ++i)
    s.sysconf_settings[i] = (24 + i) * 1000 + 7;
  // Field 83 sits above bit 32 and the 5 in the low half, so losing either half would change the
  // value.
  s.initial_rtc = (u64{83} << 40) | 5;
  s.save_data_region = "R84";
  // Every byte differs from its neighbour, starting with 89, 90, 91, so an image shifted by one
  // byte does not compare equal.
  for (size_t i = 0; i < s.sram.size(); ++i)
    s.sram[i] = static_cast<u8>(89 + i);
  return s;
}

// Packs with `kStamp` every time, so two results differ only where the settings do.
Bytes PackBytes(const NetSettings& settings)
{
  sf::Packet packet;
  NetPlay::WriteSettingsPack(packet, kStamp, settings);
  return PacketBytes(packet);
}

TEST(NetPlaySettingsPack, EveryFieldReadsBackEqual)
{
  const NetSettings sent = SettingsFromFieldNumbers();
  const Bytes bytes = PackBytes(sent);
  EXPECT_EQ(sizeof(Sram), sent.sram.size());
  sf::Packet packet = PacketOf(bytes);
  NetSettings received;
  u32 stamp = 0;
  // Stops the test on failure, since the checks below would otherwise look at settings that were
  // not fully read.
  ASSERT_TRUE(NetPlay::ReadSettingsPack(packet, stamp, received));
  EXPECT_TRUE(packet.endOfPacket());
  EXPECT_EQ(stamp, kStamp);
  // Packing the received settings again compares the packed fields in one go. Field 79,
  // `sync_saves`, is true here (79 % 3 = 1), so the save settings that depend on it come through
  // unchanged.
  EXPECT_EQ(PackBytes(received), bytes);
  EXPECT_EQ(received.sram, sent.sram);
  EXPECT_EQ(received.save_data_region, "R84");
  EXPECT_EQ(received.initial_rtc, sent.initial_rtc);
}

TEST(NetPlaySettingsPack, WithoutSaveSyncSavesAreNeitherWritableNorAllSynchronised)
{
  NetSettings sent = SettingsFromFieldNumbers();
  // Both dependent settings are set to true by hand, because the number rule makes field 81 false
  // (81 % 3 = 0) and the last check would then prove nothing.
  sent.sync_saves = false;
  sent.save_data_writable = true;
  sent.sync_all_wii_saves = true;
  sf::Packet packet = PacketOf(PackBytes(sent));
  NetSettings received;
  u32 stamp = 0;
  ASSERT_TRUE(NetPlay::ReadSettingsPack(packet, stamp, received));
  EXPECT_FALSE(received.save_data_writable);
  EXPECT_FALSE(received.sync_all_wii_saves);
}

TEST(NetPlaySettingsPack, CutOrWronglyTaggedPacksAreRefused)
{
  // Starts from a complete pack, so each refusal below comes from the one change made to it. The
  // later cuts count back from the end and so move with the pack's length.
  const Bytes bytes = PackBytes(SettingsFromFieldNumbers());
  // Cuts after the stamp, inside the settings, before the SRAM image, inside the tag.
  for (const size_t cut : {size_t{0}, size_t{4}, size_t{5}, size_t{100}, bytes.size() - 72,
                           bytes.size() - 4, bytes.size() - 1})
  {
    sf::Packet packet = PacketOf(Bytes(bytes.begin(), bytes.begin() + cut));
    NetSettings received;
    u32 stamp = 0;
    EXPECT_FALSE(NetPlay::ReadSettingsPack(packet, stamp, received)) << "cut at " << cut;
  }
  Bytes wrong_tag = bytes;
  // Flips one bit of the last byte and keeps the length, so the refusal comes from the tag's value
  // and not from missing bytes.
  wrong_tag.back() ^= 1;
  sf::Packet packet = PacketOf(wrong_tag);
  NetSettings received;
  u32 stamp = 0;
  EXPECT_FALSE(NetPlay::ReadSettingsPack(packet, stamp, received));
  EXPECT_EQ(NetPlay::kIncompatibleSettingsText, "The host sent incompatible game settings.");
}

// Builds the path from a source directory macro that the build has to define.
std::string PeerScript()
{
  return std::string(VELMORA_TEST_SOURCE_DIR) + "/Core/NetPlay/settings_pack_peer.py";
}

TEST(NetPlaySettingsPack, PythonPeerReadsOursAndWritesOneWeRead)
{
  TestPeer::ScratchDir scratch;
  // First direction: the script reads our pack from a file and reports through its exit status;
  // its output is added to the failure message.
  const std::string ours = scratch.Write("ours.bin", PackBytes(SettingsFromFieldNumbers()));
  const TestPeer::PeerResult checked =
      TestPeer::RunProgram({"/usr/bin/python3", PeerScript(), "check", ours});
  EXPECT_EQ(checked.status, 0) << checked.out;

  const std::string theirs = scratch.File("theirs.bin");
  const TestPeer::PeerResult written =
      TestPeer::RunProgram({"/usr/bin/python3", PeerScript(), "write", theirs});
  // Without a written file there is nothing to read, so the test stops here and shows the script's
  // output.
  ASSERT_EQ(written.status, 0) << written.out;
  std::ifstream file(theirs, std::ios::binary);
  // The file is opened as binary so that no byte is translated on the way in.
  const Bytes bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  sf::Packet packet = PacketOf(bytes);
  NetSettings received;
  u32 stamp = 0;
  ASSERT_TRUE(NetPlay::ReadSettingsPack(packet, stamp, received));
  EXPECT_EQ(stamp, kStamp);
  // Compares what the peer wrote with our own pack of the same values, so both sides must use the
  // same rule for every field.
  EXPECT_EQ(PackBytes(received), PackBytes(SettingsFromFieldNumbers()));
}
} // namespace
