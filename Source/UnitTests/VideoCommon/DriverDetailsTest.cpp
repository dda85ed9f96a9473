#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "VideoCommon/Backend/DriverDetails.h"

using namespace DriverDetails;

namespace
{
// A version inside the row's range.
double VersionInside(const BugInfo& row)
{
  if (row.first_version != -1)
    return row.first_version;
  if (row.fixed_version != -1)
    return row.fixed_version - 1;
  return 1.0;
}
} // namespace

// Each test runs in a process of its own, so this one sees the state the process starts with.
TEST(DriverDetailsTest, BeforeAnyBackendNoBugApplies)
{
  EXPECT_EQ(GetVendor(), VENDOR_UNKNOWN);
  EXPECT_EQ(GetDriver(), DRIVER_UNKNOWN);
  for (const BugInfo& row : GetKnownBugs())
    EXPECT_FALSE(HasBug(row.bug)) << row.bug;
}

// Every row, given exactly the driver it names, applies when its systems include this one, and
// no row for other systems only (Windows, macOS, Android) ever does.
TEST(DriverDetailsTest, EveryRowAppliesToItsOwnDriverOnlyOnThisSystem)
{
  ASSERT_EQ(GetKnownBugs().size(), 55u);
  int applying = 0;
  for (std::size_t i = 0; i < GetKnownBugs().size(); ++i)
  {
    const BugInfo& row = GetKnownBugs()[i];
    EXPECT_TRUE(row.has_bug) << "row " << i;
    Init(row.api, row.vendor == VENDOR_ALL ? VENDOR_MESA : row.vendor,
         row.driver == DRIVER_ALL ? DRIVER_I965 : row.driver, VersionInside(row), row.family, "");
    const bool here = (row.os & RUNNING_OS) != 0;
    applying += here;
    if (here)
      EXPECT_TRUE(HasBug(row.bug)) << "row " << i;
    else if (GetBugRow(row.bug) == -1)
      EXPECT_FALSE(HasBug(row.bug)) << "row " << i;
    else
      EXPECT_NE(GetBugRow(row.bug), static_cast<int>(i)) << "row " << i;
  }
  // The rows for Windows alone (15, 18, 21, 26) and those for macOS and Android stay out.
  EXPECT_EQ(applying, 34);
}

TEST(DriverDetailsTest, MatchingRules)
{
  struct Case
  {
    const char* what;
    u32 api;
    Vendor vendor;
    Driver driver;
    double version;
    Family family;
    Bug bug;
    int row; // -1: the bug does not apply
  };
  const std::vector<Case> cases = {
      // Two rows apply for one bug: the earlier decides.
      {"ARM on both APIs", API_OPENGL | API_VULKAN, VENDOR_ARM, DRIVER_ARM, 1, FAMILY_UNKNOWN,
       BUG_TEV_INPUT_MASK, 39},
      {"Qualcomm on both APIs", API_OPENGL | API_VULKAN, VENDOR_QUALCOMM, DRIVER_QUALCOMM, 1,
       FAMILY_UNKNOWN, BUG_PRIMITIVE_RESTART, 47},
      {"ARM on Vulkan", API_VULKAN, VENDOR_ARM, DRIVER_ARM, 1, FAMILY_UNKNOWN, BUG_TEV_INPUT_MASK,
       40},
      // Version bounds: the first fixed version is outside, the first affected one inside.
      {"R600 1111.9", API_OPENGL, VENDOR_MESA, DRIVER_R600, 1111.9, FAMILY_UNKNOWN,
       BUG_GEOMETRY_SHADERS, 7},
      {"R600 1112", API_OPENGL, VENDOR_MESA, DRIVER_R600, 1112, FAMILY_UNKNOWN,
       BUG_GEOMETRY_SHADERS, -1},
      {"R600 900", API_OPENGL, VENDOR_MESA, DRIVER_R600, 900, FAMILY_UNKNOWN, BUG_BROKEN_DRIVER, 6},
      {"R600 899.9", API_OPENGL, VENDOR_MESA, DRIVER_R600, 899.9, FAMILY_UNKNOWN, BUG_BROKEN_DRIVER,
       -1},
      // A row's family must match unless it names none.
      {"i965 Sandy Bridge", API_OPENGL, VENDOR_MESA, DRIVER_I965, 1100, FAMILY_INTEL_SANDY,
       BUG_GEOMETRY_SHADERS, 8},
      {"i965 Ivy Bridge", API_OPENGL, VENDOR_MESA, DRIVER_I965, 1100, FAMILY_INTEL_IVY,
       BUG_GEOMETRY_SHADERS, -1},
      // A row for any Mesa driver.
      {"nouveau image copy", API_OPENGL, VENDOR_MESA, DRIVER_NOUVEAU, 1000, FAMILY_UNKNOWN,
       BUG_IMAGE_COPY, 10},
      // The API must share a bit.
      {"i965 on Vulkan", API_VULKAN, VENDOR_MESA, DRIVER_I965, 1, FAMILY_UNKNOWN,
       BUG_BACKGROUND_COMPILING, -1},
      // The Mesa rows' system bit is this system's.
      {"i965 background compiling", API_OPENGL, VENDOR_MESA, DRIVER_I965, 1, FAMILY_UNKNOWN,
       BUG_BACKGROUND_COMPILING, 28},
      {"nouveau background compiling", API_OPENGL, VENDOR_MESA, DRIVER_NOUVEAU, 1, FAMILY_UNKNOWN,
       BUG_BACKGROUND_COMPILING, 29},
      // Rows for Windows alone never apply here.
      {"AMD Vulkan primitive restart", API_VULKAN, VENDOR_AMD, DRIVER_ATI, 1, FAMILY_UNKNOWN,
       BUG_PRIMITIVE_RESTART, -1},
      {"AMD OpenGL dual-source blending", API_OPENGL, VENDOR_AMD, DRIVER_ATI, 1, FAMILY_UNKNOWN,
       BUG_DUAL_SOURCE_BLENDING, -1},
      {"Intel index streaming", API_OPENGL, VENDOR_INTEL, DRIVER_INTEL, 101810.39, FAMILY_UNKNOWN,
       BUG_BUFFER_STREAM_INDEX, -1},
      {"NVIDIA streaming", API_OPENGL, VENDOR_NVIDIA, DRIVER_NVIDIA, 1, FAMILY_UNKNOWN,
       BUG_BUFFER_STREAM_3, 16},
      // Rows for macOS and Android never apply, even to a driver they name.
      {"Apple portability", API_VULKAN, VENDOR_APPLE, DRIVER_PORTABILITY, 1200, FAMILY_UNKNOWN,
       BUG_EARLY_DEPTH_DISCARD, -1},
      {"any driver, Android", API_OPENGL | API_VULKAN, VENDOR_QUALCOMM, DRIVER_QUALCOMM, 1,
       FAMILY_UNKNOWN, BUG_SINGLE_PRECOMPILER_THREAD, -1},
      // Driver derived from the vendor before matching.
      {"AMD, driver unknown", API_OPENGL, VENDOR_AMD, DRIVER_UNKNOWN, 1, FAMILY_UNKNOWN,
       BUG_STORAGE_BUFFERS, 19},
      {"Imagination, driver unknown", API_OPENGL, VENDOR_IMGTEC, DRIVER_UNKNOWN, 108,
       FAMILY_UNKNOWN, BUG_NEGATED_SHIFT, 25},
  };
  for (const Case& c : cases)
  {
    Init(c.api, c.vendor, c.driver, c.version, c.family, "");
    EXPECT_EQ(GetBugRow(c.bug), c.row) << c.what;
    EXPECT_EQ(HasBug(c.bug), c.row != -1) << c.what;
  }
}

TEST(DriverDetailsTest, AnUnknownDriverIsDerivedFromTheVendor)
{
  const std::vector<std::pair<Vendor, Driver>> cases = {
      {VENDOR_NVIDIA, DRIVER_NVIDIA},   {VENDOR_TEGRA, DRIVER_NVIDIA},
      {VENDOR_AMD, DRIVER_ATI},         {VENDOR_INTEL, DRIVER_INTEL},
      {VENDOR_IMGTEC, DRIVER_IMGTEC},   {VENDOR_VIVANTE, DRIVER_VIVANTE},
      {VENDOR_ARM, DRIVER_UNKNOWN},     {VENDOR_QUALCOMM, DRIVER_UNKNOWN},
      {VENDOR_MESA, DRIVER_UNKNOWN},    {VENDOR_APPLE, DRIVER_UNKNOWN},
      {VENDOR_UNKNOWN, DRIVER_UNKNOWN},
  };
  for (const auto& [vendor, driver] : cases)
  {
    Init(API_VULKAN, vendor, DRIVER_UNKNOWN, 1, FAMILY_UNKNOWN, "");
    EXPECT_EQ(GetDriver(), driver) << vendor;
  }
  // A driver the backend named stays as it is.
  Init(API_OPENGL, VENDOR_INTEL, DRIVER_I965, 1, FAMILY_UNKNOWN, "");
  EXPECT_EQ(GetDriver(), DRIVER_I965);
}

// Each call replaces what the previous one found.
TEST(DriverDetailsTest, InitReplacesThePreviousDriver)
{
  Init(API_OPENGL, VENDOR_QUALCOMM, DRIVER_QUALCOMM, 1, FAMILY_UNKNOWN, "Adreno");
  EXPECT_TRUE(HasBug(BUG_NEGATED_ALPHA_TEST));
  EXPECT_EQ(GetDriverName(), "Adreno");
  Init(API_VULKAN, VENDOR_NVIDIA, DRIVER_NVIDIA, 535.5, FAMILY_UNKNOWN, "NVIDIA");
  EXPECT_FALSE(HasBug(BUG_NEGATED_ALPHA_TEST));
  EXPECT_TRUE(HasBug(BUG_VULKAN_MSAA_1));
  EXPECT_EQ(GetVendor(), VENDOR_NVIDIA);
  EXPECT_EQ(GetVersion(), 535.5);
  EXPECT_EQ(GetDriverName(), "NVIDIA");
  EXPECT_FALSE(HasBug(static_cast<Bug>(99)));
  EXPECT_FALSE(HasBug(static_cast<Bug>(-1)));
}
