#include "VideoBackends/Vulkan/VulkanLoader.h"

#include <dlfcn.h>

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "TestSupport/LogCapture.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VulkanTestDevice.h"

namespace
{
// The stand-in libvulkan.so.1, loaded first so that the loader's dlopen of that name finds it; it
// hides the commands named while it lives.
class ShimLibrary
{
public:
  explicit ShimLibrary(const char* hidden)
  {
    setenv("VELMORA_VK_SHIM_HIDE", hidden, 1);
    m_handle = dlopen(VELMORA_VULKAN_SHIM, RTLD_NOW | RTLD_LOCAL);
  }
  // Unloading comes first, while the code behind the loader's pointers is still held open by this
  // handle. The variable is removed so that later tests see every command.
  ~ShimLibrary()
  {
    Vulkan::UnloadVulkanLibrary();
    unsetenv("VELMORA_VK_SHIM_HIDE");
    if (m_handle)
      dlclose(m_handle);
  }
  ShimLibrary(const ShimLibrary&) = delete;
  ShimLibrary& operator=(const ShimLibrary&) = delete;

  bool Loaded() const { return m_handle != nullptr; }
  // The new list replaces the old one, so a name that is to stay hidden has to be given again.
  void Hide(const char* hidden) { setenv("VELMORA_VK_SHIM_HIDE", hidden, 1); }

private:
  void* m_handle = nullptr;
};

// Needs LoadVulkanLibrary to have succeeded. The caller owns the returned instance and has to
// destroy it before the library is unloaded.
VkInstance CreateHeadlessInstance(u32* version)
{
  return Vulkan::VulkanContext::CreateVulkanInstance(WindowSystemType::Headless, false, false,
                                                     version);
}
} // namespace

TEST(VulkanLoader, ResultNamesCoverTheListAndNothingElse)
{
  EXPECT_STREQ(Vulkan::VkResultToString(VK_SUCCESS), "VK_SUCCESS");
  EXPECT_STREQ(Vulkan::VkResultToString(VK_ERROR_OUT_OF_DATE_KHR), "VK_ERROR_OUT_OF_DATE_KHR");
  EXPECT_STREQ(Vulkan::VkResultToString(VK_ERROR_INVALID_SHADER_NV), "VK_ERROR_INVALID_SHADER_NV");
  // A real Vulkan code that the name list leaves out, so it gets the same fallback as the made-up
  // 12345 below.
  EXPECT_STREQ(Vulkan::VkResultToString(VK_ERROR_FRAGMENTED_POOL), "UNKNOWN_VK_RESULT");
  EXPECT_STREQ(Vulkan::VkResultToString(static_cast<VkResult>(12345)), "UNKNOWN_VK_RESULT");
}

TEST(VulkanLoader, ResultLoggerWritesFunctionLineAndNameAndDropsDebugLevel)
{
  LogCapture log({"Video"});
  Vulkan::LogVulkanResult(Common::Log::LogLevel::LDEBUG, "Quiet", 1, VK_TIMEOUT,
                          "vkQuiet failed: ");
  Vulkan::LogVulkanResult(Common::Log::LogLevel::LERROR, "CreateThing", 42, VK_ERROR_DEVICE_LOST,
                          "vkCreateThing failed: ");
  const std::string text = log.Take();
  // The two spaces before the bracket are expected: the message passed in ends with one and the
  // logger adds another. The -4 is the numeric value of VK_ERROR_DEVICE_LOST.
  EXPECT_NE(
      text.find("E[Video]: (CreateThing:42) vkCreateThing failed:  (-4: VK_ERROR_DEVICE_LOST)"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("vkQuiet"), std::string::npos) << text;
}

TEST(VulkanLoader, SystemLibraryLoadsAndUnloadClearsEveryStage)
{
  LogCapture log({"Host GPU", "Video"});
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
  EXPECT_NE(log.Take().find("W[Host GPU]: Loading system driver"), std::string::npos);
  EXPECT_NE(Vulkan::vkCreateInstance, nullptr);
  EXPECT_NE(Vulkan::vkEnumerateInstanceVersion, nullptr);
  u32 version = 0;
  VkInstance instance = CreateHeadlessInstance(&version);
  ASSERT_NE(instance, VK_NULL_HANDLE);
  ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
  EXPECT_NE(Vulkan::vkGetPhysicalDeviceProperties2, nullptr);
  // The headless instance has no surface extension, but the optional lookup still runs.
  EXPECT_NE(Vulkan::vkDestroyInstance, nullptr);
  // This has to precede the unload, which sets vkDestroyInstance itself to null.
  Vulkan::vkDestroyInstance(instance, nullptr);
  Vulkan::UnloadVulkanLibrary();
  EXPECT_EQ(Vulkan::vkCreateInstance, nullptr);
  EXPECT_EQ(Vulkan::vkDestroyInstance, nullptr);
  EXPECT_EQ(Vulkan::vkGetPhysicalDeviceProperties2, nullptr);
  EXPECT_EQ(Vulkan::vkCmdExecuteCommands, nullptr);
}

TEST(VulkanLoader, MissingModuleFunctionResetsAndClosesTheLibrary)
{
  ShimLibrary shim("vkEnumerateInstanceLayerProperties");
  ASSERT_TRUE(shim.Loaded()) << dlerror();
  LogCapture log({"Host GPU", "Video"});
  EXPECT_FALSE(Vulkan::LoadVulkanLibrary());
  // vkCreateInstance was not hidden, so finding it null shows that one missing required command
  // clears the others as well.
  EXPECT_EQ(Vulkan::vkCreateInstance, nullptr);
  EXPECT_EQ(Vulkan::vkGetInstanceProcAddr, nullptr);
  const std::string text = log.Take();
  // Equal results mean that each failure line names the hidden command and no other command is
  // reported. Two empty results would be equal too, which is why the check that follows asks for
  // at least one line.
  EXPECT_EQ(LinesWith(text, "Failed to load required"),
            LinesWith(text, "E[Video]: Vulkan: Failed to load required module function "
                            "vkEnumerateInstanceLayerProperties"));
  EXPECT_FALSE(LinesWith(text, "Failed to load required").empty()) << text;

  // The library was closed: the next load opens it again.
  shim.Hide("");
  EXPECT_TRUE(Vulkan::LoadVulkanLibrary());
  EXPECT_NE(log.Take().find("Loading system driver"), std::string::npos);
}

TEST(VulkanLoader, WithoutInstanceVersionTheInstanceIsVulkan10)
{
  ShimLibrary shim("vkEnumerateInstanceVersion");
  ASSERT_TRUE(shim.Loaded()) << dlerror();
  LogCapture log({"Host GPU", "Video"});
  // Loading succeeds although the command is hidden: vkEnumerateInstanceVersion is optional, as
  // Vulkan 1.0 does not have it.
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
  EXPECT_EQ(Vulkan::vkEnumerateInstanceVersion, nullptr);
  u32 version = 0;
  VkInstance instance = CreateHeadlessInstance(&version);
  ASSERT_NE(instance, VK_NULL_HANDLE);
  EXPECT_EQ(version, VK_API_VERSION_1_0);
  EXPECT_NE(log.Take().find("W[Host GPU]: Using Vulkan 1.0\n"), std::string::npos);

  // Without vkGetPhysicalDeviceProperties2 as well, the device is taken as 1.0 too.
  shim.Hide("vkEnumerateInstanceVersion,vkGetPhysicalDeviceProperties2");
  // vkGetPhysicalDeviceProperties2 is optional in the same way, so its absence leaves a null
  // pointer and the load still returns true.
  ASSERT_TRUE(Vulkan::LoadVulkanInstanceFunctions(instance));
  EXPECT_EQ(Vulkan::vkGetPhysicalDeviceProperties2, nullptr);
  const auto gpus = Vulkan::VulkanContext::EnumerateGPUs(instance);
  ASSERT_FALSE(gpus.empty());
  const Vulkan::VulkanContext::PhysicalDeviceInfo info(gpus[0]);
  EXPECT_EQ(info.apiVersion, VK_API_VERSION_1_0);
  // The subgroup and driver details are queried through vkGetPhysicalDeviceProperties2, so without
  // it they keep these defaults.
  EXPECT_EQ(info.subgroupSize, 1u);
  EXPECT_EQ(info.driverID, 0u);
  EXPECT_FALSE(info.shaderSubgroupOperations);
  Vulkan::vkDestroyInstance(instance, nullptr);
}

TEST(VulkanLoader, MissingInstanceEntryIsOneLineAndTheRestAreSet)
{
  ShimLibrary shim("");
  ASSERT_TRUE(shim.Loaded()) << dlerror();
  LogCapture log({"Host GPU", "Video"});
  ASSERT_TRUE(Vulkan::LoadVulkanLibrary());
  u32 version = 0;
  VkInstance instance = CreateHeadlessInstance(&version);
  ASSERT_NE(instance, VK_NULL_HANDLE);
  // Drops the lines from loading and instance creation, so that the text compared below comes from
  // the instance stage alone.
  log.Take();
  shim.Hide("vkGetPhysicalDeviceSparseImageFormatProperties");
  // Unlike a failure in the library stage, this one returns false but keeps the pointers that were
  // found. That is what lets the test still destroy its instance at the end.
  EXPECT_FALSE(Vulkan::LoadVulkanInstanceFunctions(instance));
  const std::string text = log.Take();
  EXPECT_EQ(LinesWith(text, "Failed to load required"),
            LinesWith(text, "E[Host GPU]: Vulkan: Failed to load required instance function "
                            "vkGetPhysicalDeviceSparseImageFormatProperties"));
  EXPECT_FALSE(LinesWith(text, "Failed to load required").empty()) << text;
  EXPECT_EQ(Vulkan::vkGetPhysicalDeviceSparseImageFormatProperties, nullptr);
  EXPECT_NE(Vulkan::vkDestroyInstance, nullptr);
  EXPECT_NE(Vulkan::vkEnumeratePhysicalDevices, nullptr);
  EXPECT_NE(Vulkan::vkGetPhysicalDeviceProperties2, nullptr);
  EXPECT_NE(Vulkan::vkCreateDebugUtilsMessengerEXT, nullptr);
  Vulkan::vkDestroyInstance(instance, nullptr);
}
