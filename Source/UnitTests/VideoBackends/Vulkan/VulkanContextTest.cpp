/*
 * Checks what the Vulkan context reports about a device and how those facts become backend
 * capabilities. Where the truth depends on the machine, the expected values come from running
 * vulkaninfo as a separate program or from querying the device directly. Elsewhere a test fills in
 * a PhysicalDeviceInfo by hand, passes it to a static function and reads back the driver identity,
 * feature flags or sample counts. The loaded library, g_vulkan_context and the DriverDetails
 * identity are process-wide, so a test sets up those it relies on before reading them.
 */
#include "VideoBackends/Vulkan/VulkanContext.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/Vulkan/MemoryAllocator.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VulkanTestDevice.h"

namespace
{
using Vulkan::VulkanContext;
using Info = VulkanContext::PhysicalDeviceInfo;

// vulkaninfo's "key = value" lines, the first of each key (the device properties, limits and
// features come before the extension records that repeat some names).
std::map<std::string, std::string> VulkaninfoValues(std::vector<std::string>* device_names)
{
  std::map<std::string, std::string> values;
  for (const std::string& line : TestPeer::RunLines("vulkaninfo 2>/dev/null"))
  {
    const std::size_t eq = line.find(" = ");
    if (eq == std::string::npos)
      continue;
    // Trims the indent and the padding before the equals sign. For a tab, "logicOp", four spaces
    // and "= true", eq is 11, start is 1 and the last character of the key is at 7, so the key is
    // the 7 characters from 1 and the value starts at 14.
    const std::size_t start = line.find_first_not_of(" \t");
    std::string key = line.substr(start, line.find_last_not_of(' ', eq - 1) + 1 - start);
    const std::string value = line.substr(eq + 3);
    // Collected apart from the map, which keeps one value per key, so that the names of several
    // devices survive in the order printed.
    if (key == "deviceName")
      device_names->push_back(value);
    // emplace leaves an existing key as it is, which is what makes the first value win.
    values.emplace(std::move(key), value);
  }
  return values;
}

// Spells a flag the way vulkaninfo prints it, so that features compare as text.
std::string Bool(bool value)
{
  return value ? "true" : "false";
}
} // namespace

TEST(VulkanContext, HeadlessContextAgreesWithVulkaninfo)
{
  if (!TestPeer::ProgramOnPath("vulkaninfo"))
    GTEST_SKIP() << "vulkaninfo is not installed";
  VulkanTestDevice device;
  ASSERT_TRUE(device.Ok()) << device.Error();
  // vulkan-validationlayers is one of the project's packages.
#if !defined(__SANITIZE_THREAD__)
  EXPECT_TRUE(device.ValidationEnabled());
#endif
  const std::string log = device.TakeLog();
  // The line names both the version used and the one supported, so this passes just with a driver
  // that reports 1.3.
  EXPECT_NE(log.find("W[Host GPU]: Using Vulkan 1.2, supported: 1.3"), std::string::npos) << log;

  std::vector<std::string> names;
  // Also fills names, which the adapter list must match in order as well as in content.
  const auto values = VulkaninfoValues(&names);
  const VulkanContext& context = *Vulkan::g_vulkan_context;
  const Info& info = context.GetDeviceInfo();

  BackendInfo backend;
  VulkanContext::PopulateBackendInfo(&backend);
  VulkanContext::PopulateBackendInfoAdapters(&backend,
                                             VulkanContext::EnumerateGPUs(context.GetInstance()));
  EXPECT_EQ(backend.Adapters, names);
  EXPECT_EQ(backend.api_type, APIType::Vulkan);

  // The map holds the first device's values, so the comparisons below rest on the context using
  // that same device. A key missing from the output makes at() throw, which fails the test.
  EXPECT_EQ(info.deviceName, names.at(0));
  EXPECT_EQ(fmt::format("{}", info.maxImageDimension2D), values.at("maxImageDimension2D"));
  EXPECT_EQ(fmt::format("{}", info.maxTexelBufferElements), values.at("maxTexelBufferElements"));
  // This limit is printed in hexadecimal with eight digits, so 64 reads 0x00000040, unlike the
  // decimal limits around it.
  EXPECT_EQ(fmt::format("0x{:08x}", info.minUniformBufferOffsetAlignment),
            values.at("minUniformBufferOffsetAlignment"));
  EXPECT_EQ(fmt::format("{}", info.maxSamplerAnisotropy), values.at("maxSamplerAnisotropy"));
  EXPECT_EQ(fmt::format("{}", info.subgroupSize), values.at("subgroupSize"));
  // Ties the test to Mesa's software driver; with another driver these two lines fail.
  EXPECT_EQ(info.driverID, static_cast<u32>(VK_DRIVER_ID_MESA_LLVMPIPE));
  EXPECT_EQ(values.at("driverID"), "DRIVER_ID_MESA_LLVMPIPE");
  // The strings are both the keys looked up in vulkaninfo's output and the labels of a failure.
  const std::pair<const char*, bool> features[] = {
      {"dualSrcBlend", info.dualSrcBlend},
      {"geometryShader", info.geometryShader},
      {"samplerAnisotropy", info.samplerAnisotropy},
      {"logicOp", info.logicOp},
      {"fragmentStoresAndAtomics", info.fragmentStoresAndAtomics},
      {"sampleRateShading", info.sampleRateShading},
      {"largePoints", info.largePoints},
      {"shaderStorageImageMultisample", info.shaderStorageImageMultisample},
      {"shaderTessellationAndGeometryPointSize", info.shaderTessellationAndGeometryPointSize},
      {"occlusionQueryPrecise", info.occlusionQueryPrecise},
      {"shaderClipDistance", info.shaderClipDistance},
      {"depthClamp", info.depthClamp},
      {"textureCompressionBC", info.textureCompressionBC},
  };
  for (const auto& [name, value] : features)
    EXPECT_EQ(Bool(value), values.at(name)) << name;

  // Mesa's software driver is known by its driver ID.
  EXPECT_EQ(DriverDetails::GetVendor(), DriverDetails::VENDOR_MESA);
  EXPECT_EQ(DriverDetails::GetDriver(), DriverDetails::DRIVER_UNKNOWN);

  // Headless: one queue, no present queue, the present family "none".
  u32 family_count = 0;
  // With a null array the call writes just the count. Valid family indices run from 0 to
  // family_count - 1, so family_count itself can name no family.
  Vulkan::vkGetPhysicalDeviceQueueFamilyProperties(context.GetPhysicalDevice(), &family_count,
                                                   nullptr);
  EXPECT_EQ(context.GetPresentQueueFamilyIndex(), family_count);
  EXPECT_EQ(context.GetPresentQueue(), VK_NULL_HANDLE);
  EXPECT_NE(context.GetGraphicsQueue(), VK_NULL_HANDLE);
  EXPECT_FALSE(context.SupportsDeviceExtension(VK_KHR_SWAPCHAIN_EXTENSION_NAME));
  EXPECT_FALSE(context.SupportsExclusiveFullscreen({}, VK_NULL_HANDLE));
  // Support for this extension varies with the driver, so the expected answer is taken from
  // vulkaninfo and not fixed.
  EXPECT_EQ(context.SupportsDeviceExtension(VK_EXT_MEMORY_BUDGET_EXTENSION_NAME),
            TestPeer::Run("vulkaninfo 2>/dev/null").find("VK_EXT_memory_budget") !=
                std::string::npos);
}

TEST(VulkanContext, ValidationLayerUnavailableWhenTheLayerPathIsEmpty)
{
  const TempFolder empty;
  // VK_LAYER_PATH replaces the places where the loader looks for explicit layers, so an empty
  // folder hides the validation layer even where it is installed.
  setenv("VK_LAYER_PATH", empty.Path().c_str(), 1);
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
  EXPECT_FALSE(VulkanContext::CheckValidationLayerAvailablility());
  // Must come before vulkaninfo runs, because the child process inherits the environment and would
  // miss the layer too. The library stays loaded across the change, so the second check has to
  // look for the layers again.
  unsetenv("VK_LAYER_PATH");
  EXPECT_EQ(VulkanContext::CheckValidationLayerAvailablility(),
            TestPeer::Run("vulkaninfo 2>/dev/null").find("VK_LAYER_KHRONOS_validation") !=
                std::string::npos);
  // Matches the explicit load above, as this test has no VulkanTestDevice to manage the library.
  Vulkan::UnloadVulkanLibrary();
}

TEST(VulkanContext, DriverIdentityFromDriverIdThenVendorAndName)
{
  using namespace DriverDetails;
  struct Row
  {
    const char* name;
    u32 vendor_id;
    u32 driver_id;
    Vendor vendor;
    Driver driver;
    bool unknown_warning;
  };
  // A driver ID of 0 leaves the vendor ID and the name to decide. The two 0x8086 rows share a name
  // and differ just in driver ID, which moves the second from VENDOR_INTEL to VENDOR_MESA. The row
  // with both IDs 0 can be recognised by its name alone.
  const Row rows[] = {
      {"AMD RADV NAVI10", 0x1002, 0, VENDOR_MESA, DRIVER_R600, false},
      {"AMD Radeon RX 5700", 0x1022, 0, VENDOR_AMD, DRIVER_ATI, false},
      {"AMD Radeon Pro 5500M", 0x1002, VK_DRIVER_ID_MOLTENVK, VENDOR_AMD, DRIVER_PORTABILITY,
       false},
      {"Mystery Accelerator", 0x1234, 0, VENDOR_UNKNOWN, DRIVER_UNKNOWN, true},
      {"AMD RADV NAVI10", 0x1002, VK_DRIVER_ID_MESA_RADV, VENDOR_MESA, DRIVER_R600, false},
      {"llvmpipe", 0x10005, VK_DRIVER_ID_MESA_LLVMPIPE, VENDOR_MESA, DRIVER_UNKNOWN, false},
      {"Apple M1 (G13G B0)", 0x10005, Vulkan::DRIVER_ID_MESA_HONEYKRISP, VENDOR_MESA,
       DRIVER_UNKNOWN, false},
      {"NVIDIA GeForce", 0x10DE, VK_DRIVER_ID_NVIDIA_PROPRIETARY, VENDOR_NVIDIA, DRIVER_NVIDIA,
       false},
      {"Intel(R) UHD", 0x8086, 0, VENDOR_INTEL, DRIVER_INTEL, false},
      {"Intel(R) UHD", 0x8086, VK_DRIVER_ID_INTEL_OPEN_SOURCE_MESA, VENDOR_MESA, DRIVER_I965,
       false},
      {"Adreno 650", 0, 0, VENDOR_QUALCOMM, DRIVER_QUALCOMM, false},
      {"Mali-G78", 0x13B6, 0, VENDOR_ARM, DRIVER_ARM, false},
      {"PowerVR B-Series", 0x1010, 0, VENDOR_IMGTEC, DRIVER_IMGTEC, false},
      {"Apple M2", 0x106B, 0, VENDOR_APPLE, DRIVER_PORTABILITY, false},
      {"Turnip Adreno", 0x5143, VK_DRIVER_ID_MESA_TURNIP, VENDOR_MESA, DRIVER_FREEDRENO, false},
      {"NVK", 0x10DE, VK_DRIVER_ID_MESA_NVK, VENDOR_MESA, DRIVER_NOUVEAU, false},
  };
  for (const Row& row : rows)
  {
    Info info;
    // For a name shorter than the limit strncpy fills the rest with zeros, so the string is
    // terminated.
    std::strncpy(info.deviceName, row.name, sizeof(info.deviceName) - 1);
    info.vendorID = row.vendor_id;
    info.driverID = row.driver_id;
    // Made before the call whose output it must catch, and anew for each row, so that one row's
    // warning cannot count for the next.
    LogCapture log({"Video"});
    VulkanContext::InitDriverDetails(info);
    const std::string text = log.Take();
    EXPECT_EQ(GetVendor(), row.vendor) << row.name;
    EXPECT_EQ(GetDriver(), row.driver) << row.name;
    // Compares in both directions: a recognised driver must not warn, and an unknown one must.
    EXPECT_EQ(text.find("Unknown Vulkan driver vendor, please report it to us.") !=
                  std::string::npos,
              row.unknown_warning)
        << row.name;
    if (row.unknown_warning)
    {
      // The # and X in the format give an upper-case prefix too, so the expected text is "Vendor
      // ID: 0X1234, Device Name: Mystery Accelerator".
      EXPECT_NE(
          text.find(fmt::format("Vendor ID: {:#X}, Device Name: {}", row.vendor_id, row.name)),
          std::string::npos)
          << text;
    }
  }
}

TEST(VulkanContext, FeatureFlagsFromDeviceInfo)
{
  // A device on which the flags under test come out true. Each row then changes at most one field,
  // so a flag that turns false is traced to that field.
  Info base;
  base.maxImageDimension2D = 8192;
  base.geometryShader = true;
  base.shaderTessellationAndGeometryPointSize = true;
  base.largePoints = true;
  base.pointSizeRange[0] = 1.0f;
  base.pointSizeRange[1] = 64.0f;
  base.depthClamp = true;
  base.shaderClipDistance = true;
  base.fragmentStoresAndAtomics = true;
  base.textureCompressionBC = true;
  base.sampleRateShading = true;
  base.logicOp = true;
  base.dualSrcBlend = true;
  struct Row
  {
    const char* what;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing.
    void (*change)(Info*);
    // A pointer to member, so that one loop can read a different flag for each row.
    bool BackendInfo::*flag;
    bool expected;
  };
  // Large points need the feature bit and a wide enough range: 1 to 64 passes, while 1 to 8 and 2
  // to 64 both fail. Losing the geometry point size turns off geometry shaders and their
  // instancing together, and depth clamp also depends on clip distance.
  const Row rows[] = {
      {"geometry shaders", [](Info*) {}, &BackendInfo::bSupportsGeometryShaders, true},
      {"no point size in geometry",
       [](Info* i) { i->shaderTessellationAndGeometryPointSize = false; },
       &BackendInfo::bSupportsGeometryShaders, false},
      {"no point size in geometry, instancing",
       [](Info* i) { i->shaderTessellationAndGeometryPointSize = false; },
       &BackendInfo::bSupportsGSInstancing, false},
      {"points up to 64", [](Info*) {}, &BackendInfo::bSupportsLargePoints, true},
      {"points up to 8", [](Info* i) { i->pointSizeRange[1] = 8.0f; },
       &BackendInfo::bSupportsLargePoints, false},
      {"points from 2", [](Info* i) { i->pointSizeRange[0] = 2.0f; },
       &BackendInfo::bSupportsLargePoints, false},
      {"no large points", [](Info* i) { i->largePoints = false; },
       &BackendInfo::bSupportsLargePoints, false},
      {"depth clamp", [](Info*) {}, &BackendInfo::bSupportsDepthClamp, true},
      {"depth clamp without clip distance", [](Info* i) { i->shaderClipDistance = false; },
       &BackendInfo::bSupportsDepthClamp, false},
      {"bounding box from atomics", [](Info*) {}, &BackendInfo::bSupportsBBox, true},
      {"no atomics", [](Info* i) { i->fragmentStoresAndAtomics = false; },
       &BackendInfo::bSupportsBBox, false},
      {"BPTC", [](Info*) {}, &BackendInfo::bSupportsBPTCTextures, true},
      {"S3TC without BC", [](Info* i) { i->textureCompressionBC = false; },
       &BackendInfo::bSupportsS3TCTextures, false},
      {"LOD bias", [](Info*) {}, &BackendInfo::bSupportsLodBiasInSampler, true},
      {"LOD bias on MoltenVK", [](Info* i) { i->driverID = VK_DRIVER_ID_MOLTENVK; },
       &BackendInfo::bSupportsLodBiasInSampler, false},
      {"SSAA", [](Info*) {}, &BackendInfo::bSupportsSSAA, true},
      {"logic op", [](Info* i) { i->logicOp = false; }, &BackendInfo::bSupportsLogicOp, false},
      {"dual source", [](Info*) {}, &BackendInfo::bSupportsDualSourceBlend, true},
  };
  // No driver with known bugs, so no override applies.
  DriverDetails::Init(DriverDetails::API_VULKAN, DriverDetails::VENDOR_MESA,
                      DriverDetails::DRIVER_UNKNOWN, 0, DriverDetails::FAMILY_UNKNOWN, "");
  for (const Row& row : rows)
  {
    // Copied, so that one row's change does not carry over to the next.
    Info info = base;
    row.change(&info);
    BackendInfo backend;
    VulkanContext::PopulateBackendInfo(&backend);
    // The physical device handle is null and no device exists, so the flags checked here must
    // follow from info.
    VulkanContext::PopulateBackendInfoFeatures(&backend, VK_NULL_HANDLE, info);
    EXPECT_EQ(backend.*row.flag, row.expected) << row.what;
    EXPECT_EQ(backend.MaxTextureSize, 8192u);
    EXPECT_TRUE(backend.bSupportsPrimitiveRestart);
  }
}

TEST(VulkanContext, MultisampleModesAreTheCommonSampleCounts)
{
  // The queries below need the physical device but record nothing, so command buffers are left
  // out.
  VulkanTestDevice device({.command_buffers = false});
  ASSERT_TRUE(device.Ok()) << device.Error();
  const VkPhysicalDevice gpu = Vulkan::g_vulkan_context->GetPhysicalDevice();
  // What the device allows for the two attachment formats, which every mode must also fit.
  VkImageFormatProperties color{};
  VkImageFormatProperties depth{};
  Vulkan::vkGetPhysicalDeviceImageFormatProperties(gpu, VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D,
                                                   VK_IMAGE_TILING_OPTIMAL,
                                                   VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, 0, &color);
  Vulkan::vkGetPhysicalDeviceImageFormatProperties(
      gpu, VK_FORMAT_D32_SFLOAT, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
      VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0, &depth);
  // Colour and depth are attached together, so a sample count is usable just when both formats
  // allow it.
  const u32 image_mask = color.sampleCounts & depth.sampleCounts;
  // Makes sure that the rows whose masks both hold the 4 bit expect more than the single-sample
  // mode.
  ASSERT_NE(image_mask & VK_SAMPLE_COUNT_4_BIT, 0u);

  struct Row
  {
    u32 color_mask;
    u32 depth_mask;
  };
  // The masks meet by AND: 0xF and 0x7 share 0x7, which leaves 2 and 4 as candidates beside 1,
  // while 0x7F and 0x3 leave just 2. Where the masks share no bit above 1, or are both 0, the list
  // is still {1}.
  const Row rows[] = {{0x7F, 0x7F}, {0xF, 0x7}, {0x1, 0x7F}, {0, 0}, {0x7F, 0x3}};
  for (const Row& row : rows)
  {
    // Starts from the real device's info and replaces just the two framebuffer masks.
    Info info = Vulkan::g_vulkan_context->GetDeviceInfo();
    info.framebufferColorSampleCounts = row.color_mask;
    info.framebufferDepthSampleCounts = row.depth_mask;
    BackendInfo backend;
    VulkanContext::PopulateBackendInfoMultisampleModes(&backend, gpu, info);
    std::vector<u32> expected{1};
    for (u32 samples = 2; samples <= 64; samples *= 2)
    {
      // Vulkan's sample count bits have the value of the count they stand for, so samples serves
      // as both the mask and the mode.
      if (row.color_mask & row.depth_mask & image_mask & samples)
        expected.push_back(samples);
    }
    EXPECT_EQ(backend.AAModes, expected) << row.color_mask << " " << row.depth_mask;
  }
}
