/*
 * Decides which known driver bugs apply to the graphics driver in use. Init records the API,
 * vendor, driver, version and family in one shared state, then tests each row of a constant table
 * against it and remembers the rows that match. HasBug and GetBugRow answer from that result
 * without testing again, so Init must run first and must be repeated when the driver or API
 * changes. The state has no lock, so Init must not overlap with queries from other threads.
 */
#include "VideoCommon/Backend/DriverDetails.h"

#include <array>
#include <map>
#include <utility>

namespace DriverDetails
{
namespace
{
// clang-format off
constexpr std::array<BugInfo, 55> kKnownBugs = {{
    {API_OPENGL, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_2, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_NEGATED_ALPHA_TEST, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_2, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_SWAP_INTERVAL, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_IMGTEC, DRIVER_IMGTEC, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_2, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_NOUVEAU, FAMILY_UNKNOWN, BUG_BROKEN_DRIVER, 900, 916, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_R600, FAMILY_UNKNOWN, BUG_BROKEN_DRIVER, 900, 913, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_R600, FAMILY_UNKNOWN, BUG_GEOMETRY_SHADERS, -1, 1112, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_I965, FAMILY_INTEL_SANDY, BUG_GEOMETRY_SHADERS, -1, 1120, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_I965, FAMILY_UNKNOWN, BUG_BROKEN_DRIVER, 900, 920, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_ALL, FAMILY_UNKNOWN, BUG_IMAGE_COPY, -1, 1064, true},
    {API_OPENGL, OS_LINUX, VENDOR_AMD, DRIVER_ATI, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_1, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_R600, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_1, -1, -1, true},
    {API_OPENGL, OS_LINUX, VENDOR_NVIDIA, DRIVER_NVIDIA, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_VERTEX, -1, 33138, true},
    {API_OPENGL, OS_MACOS, VENDOR_INTEL, DRIVER_INTEL, FAMILY_INTEL_SANDY, BUG_PRIMITIVE_RESTART, -1, -1, true},
    {API_OPENGL, OS_WINDOWS, VENDOR_NVIDIA, DRIVER_NVIDIA, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_3, -1, -1, true},
    {API_OPENGL, OS_LINUX, VENDOR_NVIDIA, DRIVER_NVIDIA, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_3, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_3, -1, -1, true},
    {API_OPENGL, OS_WINDOWS, VENDOR_INTEL, DRIVER_INTEL, FAMILY_UNKNOWN, BUG_BUFFER_STREAM_INDEX, 101810.3907, 101810.396, true},
    {API_OPENGL, OS_ALL, VENDOR_AMD, DRIVER_ATI, FAMILY_UNKNOWN, BUG_STORAGE_BUFFERS, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_MESA, DRIVER_I965, FAMILY_UNKNOWN, BUG_CLIP_DISTANCE_COPY, -1, -1, true},
    {API_OPENGL, OS_WINDOWS, VENDOR_AMD, DRIVER_ATI, FAMILY_UNKNOWN, BUG_DUAL_SOURCE_BLENDING, -1, -1, true},
    {API_OPENGL, OS_MACOS, VENDOR_INTEL, DRIVER_INTEL, FAMILY_UNKNOWN, BUG_DUAL_SOURCE_BLENDING, -1, -1, true},
    {API_VULKAN, OS_MACOS, VENDOR_INTEL, DRIVER_PORTABILITY, FAMILY_UNKNOWN, BUG_DUAL_SOURCE_BLENDING, -1, -1, true},
    {API_METAL, OS_MACOS, VENDOR_INTEL, DRIVER_APPLE, FAMILY_UNKNOWN, BUG_DUAL_SOURCE_BLENDING, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_IMGTEC, DRIVER_IMGTEC, FAMILY_UNKNOWN, BUG_NEGATED_SHIFT, -1, 108.4693462, true},
    {API_VULKAN, OS_WINDOWS, VENDOR_AMD, DRIVER_ATI, FAMILY_UNKNOWN, BUG_PRIMITIVE_RESTART, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_PRIMITIVE_RESTART, -1, -1, true},
    {API_OPENGL, OS_LINUX, VENDOR_MESA, DRIVER_I965, FAMILY_UNKNOWN, BUG_BACKGROUND_COMPILING, -1, -1, true},
    {API_OPENGL, OS_LINUX, VENDOR_MESA, DRIVER_NOUVEAU, FAMILY_UNKNOWN, BUG_BACKGROUND_COMPILING, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_NVIDIA, DRIVER_NVIDIA, FAMILY_UNKNOWN, BUG_VULKAN_MSAA_1, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_IMGTEC, DRIVER_IMGTEC, FAMILY_UNKNOWN, BUG_VULKAN_MSAA_2, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_EFB_MSAA, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_MESA, DRIVER_I965, FAMILY_UNKNOWN, BUG_REVERSED_DEPTH_RANGE, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_REVERSED_DEPTH_RANGE, -1, -1, true},
    {API_VULKAN, OS_MACOS, VENDOR_ALL, DRIVER_PORTABILITY, FAMILY_UNKNOWN, BUG_REVERSED_DEPTH_RANGE, -1, -1, true},
    {API_METAL, OS_MACOS, VENDOR_ALL, DRIVER_APPLE, FAMILY_UNKNOWN, BUG_REVERSED_DEPTH_RANGE, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_1, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_1, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_TEV_INPUT_MASK, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_ARM, DRIVER_ARM, FAMILY_UNKNOWN, BUG_TEV_INPUT_MASK, -1, -1, true},
    {API_VULKAN, OS_MACOS, VENDOR_AMD, DRIVER_PORTABILITY, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_3, -1, -1, true},
    {API_METAL, OS_MACOS, VENDOR_AMD, DRIVER_APPLE, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_3, -1, -1, true},
    {API_VULKAN, OS_MACOS, VENDOR_INTEL, DRIVER_PORTABILITY, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_2, -1, -1, true},
    {API_METAL, OS_MACOS, VENDOR_INTEL, DRIVER_APPLE, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_2, -1, -1, true},
    {API_OPENGL, OS_ANDROID, VENDOR_ALL, DRIVER_ALL, FAMILY_UNKNOWN, BUG_SINGLE_PRECOMPILER_THREAD, -1, -1, true},
    {API_VULKAN, OS_ANDROID, VENDOR_ALL, DRIVER_ALL, FAMILY_UNKNOWN, BUG_SINGLE_PRECOMPILER_THREAD, -1, -1, true},
    {API_OPENGL, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_PRIMITIVE_RESTART, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_PRIMITIVE_RESTART, -1, -1, true},
    {API_VULKAN, OS_MACOS, VENDOR_APPLE, DRIVER_PORTABILITY, FAMILY_UNKNOWN, BUG_EARLY_DEPTH_DISCARD, 1100, 1400, true},
    {API_METAL, OS_MACOS, VENDOR_APPLE, DRIVER_APPLE, FAMILY_UNKNOWN, BUG_EARLY_DEPTH_DISCARD, 1100, 1400, true},
    {API_VULKAN, OS_MACOS, VENDOR_INTEL, DRIVER_PORTABILITY, FAMILY_UNKNOWN, BUG_DYNAMIC_SAMPLER_INDEXING, -1, -1, true},
    {API_METAL, OS_MACOS, VENDOR_INTEL, DRIVER_APPLE, FAMILY_UNKNOWN, BUG_DYNAMIC_SAMPLER_INDEXING, -1, -1, true},
    {API_VULKAN, OS_ANDROID, VENDOR_QUALCOMM, DRIVER_QUALCOMM, FAMILY_UNKNOWN, BUG_VULKAN_SETUP_4, -1, -1, true},
    {API_VULKAN, OS_ALL, VENDOR_AMD, DRIVER_ATI, FAMILY_UNKNOWN, BUG_DEPTH_CLAMP_CONTROL, -1, -1, true},
}};
// clang-format on

struct State
{
  // These defaults hold until Init runs. The bug map is empty then, so HasBug answers false for
  // every bug, whatever the defaults would have matched in the table.
  u32 api = API_OPENGL;
  Vendor vendor = VENDOR_UNKNOWN;
  Driver driver = DRIVER_UNKNOWN;
  Family family = FAMILY_UNKNOWN;
  double version = 0.0;
  std::string name;
  // Bug number to the row that made it apply.
  std::map<Bug, std::size_t> bugs;
};

State s_state;

// What the detection knows of a driver that it could not name: the vendor's own driver.
Driver DriverOfVendor(Vendor vendor)
{
  // Tegra shares the NVIDIA driver value, so rows written for DRIVER_NVIDIA can match it by
  // driver, though they still compare the vendor separately.
  switch (vendor)
  {
  case VENDOR_NVIDIA:
  case VENDOR_TEGRA:
    return DRIVER_NVIDIA;
  case VENDOR_AMD:
    return DRIVER_ATI;
  case VENDOR_INTEL:
    return DRIVER_INTEL;
  case VENDOR_IMGTEC:
    return DRIVER_IMGTEC;
  case VENDOR_VIVANTE:
    return DRIVER_VIVANTE;
  // A vendor without a case here keeps DRIVER_UNKNOWN. No table row names that value, so such a
  // driver can match just the rows marked DRIVER_ALL.
  default:
    return DRIVER_UNKNOWN;
  }
}

bool Applies(const BugInfo& row, const State& state)
{
  // Every condition must hold. The API and OS fields are bit masks, so one shared bit is enough,
  // while vendor, driver and family must be equal unless the row holds its wildcard; for the
  // family that wildcard is FAMILY_UNKNOWN. The version range includes its first version and
  // excludes the fixed one, and -1 leaves that end open. The nouveau row with 900 and 916
  // therefore applies to versions 900 and 915, but not to 899 or 916.
  return (row.api & state.api) != 0 && (row.os & RUNNING_OS) != 0 &&
         (row.vendor == VENDOR_ALL || row.vendor == state.vendor) &&
         (row.driver == DRIVER_ALL || row.driver == state.driver) &&
         (row.family == FAMILY_UNKNOWN || row.family == state.family) &&
         (row.first_version == -1 || state.version >= row.first_version) &&
         (row.fixed_version == -1 || row.fixed_version > state.version);
}
} // namespace

std::span<const BugInfo> GetKnownBugs()
{
  // The span views the constant table, so it stays valid for the whole run. GetBugRow returns
  // positions in this same order.
  return kKnownBugs;
}

void Init(u32 api_mask, Vendor vendor, Driver driver, double version, Family family,
          std::string driver_name)
{
  s_state.api = api_mask;
  s_state.vendor = vendor;
  // A driver the caller did name is kept; the vendor's default only replaces DRIVER_UNKNOWN. This
  // has to be settled before the loop below, since Applies compares the driver.
  s_state.driver = driver == DRIVER_UNKNOWN ? DriverOfVendor(vendor) : driver;
  s_state.version = version;
  s_state.family = family;
  s_state.name = std::move(driver_name);

  // Without this, bugs of a previously detected driver would stay set after a second Init.
  s_state.bugs.clear();
  for (std::size_t row = 0; row < kKnownBugs.size(); ++row)
  {
    // The table may list a bug in several rows. try_emplace keeps the first matching row and
    // ignores later ones, so the table order decides which row GetBugRow reports and whose has_bug
    // flag HasBug reads.
    if (Applies(kKnownBugs[row], s_state))
      s_state.bugs.try_emplace(kKnownBugs[row].bug, row);
  }
}

bool HasBug(Bug bug)
{
  const auto found = s_state.bugs.find(bug);
  // A matching row is not enough: its has_bug flag must be set too, so a row with the flag off
  // would make the bug count as absent.
  return found != s_state.bugs.end() && kKnownBugs[found->second].has_bug;
}

int GetBugRow(Bug bug)
{
  const auto found = s_state.bugs.find(bug);
  // Unlike HasBug, this ignores the has_bug flag and reports the row that matched. Row numbers
  // start at 0, which leaves -1 free to mean that no row applied.
  return found == s_state.bugs.end() ? -1 : static_cast<int>(found->second);
}

Vendor GetVendor()
{
  return s_state.vendor;
}

Driver GetDriver()
{
  // After Init this is the resolved driver, which can differ from the argument: DRIVER_UNKNOWN
  // with VENDOR_AMD reads back as DRIVER_ATI.
  return s_state.driver;
}

Family GetFamily()
{
  return s_state.family;
}

double GetVersion()
{
  return s_state.version;
}

const std::string& GetDriverName()
{
  // The reference points into the shared state, so the next Init changes the text behind it; copy
  // the string to keep it.
  return s_state.name;
}
} // namespace DriverDetails
