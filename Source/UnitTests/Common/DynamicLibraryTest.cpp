#include <gtest/gtest.h>

#include <dlfcn.h>

#include "Common/Host/DynamicLibrary.h"

namespace
{
// Part of python3's dependencies, and linked by nothing of ours, so loading is observable.
constexpr const char* kLibrary = "libexpat.so.1";

bool IsLoadedInProcess(const char* name)
{
  void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
  if (handle)
    dlclose(handle);
  return handle != nullptr;
}
} // namespace

TEST(DynamicLibraryTest, VersionedNames)
{
  struct Case
  {
    int major;
    int minor;
    const char* expected;
  };
  for (const Case& c :
       {Case{-1, -1, "vulkan.so"}, Case{-1, 3, "vulkan.so"}, Case{1, -1, "vulkan-1.so"},
        Case{1, 2, "vulkan-1-2.so"}, Case{0, 0, "vulkan-0-0.so"}})
  {
    EXPECT_EQ(Common::DynamicLibrary::GetVersionedName("vulkan", c.major, c.minor), c.expected)
        << c.major << " " << c.minor;
  }
}

TEST(DynamicLibraryTest, LoadsLooksUpAndUnloads)
{
  ASSERT_FALSE(IsLoadedInProcess(kLibrary));
  {
    Common::DynamicLibrary library(kLibrary);
    ASSERT_TRUE(library.IsOpen());
    EXPECT_TRUE(IsLoadedInProcess(kLibrary));

    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(library.GetSymbolAddress("XML_ExpatVersion"));
    ASSERT_NE(version, nullptr);
    EXPECT_STRNE(version(), "");
    EXPECT_EQ(library.GetSymbolAddress("NoSuchSymbolInThisLibrary"), nullptr);

    Common::DynamicLibrary moved = std::move(library);
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_FALSE(IsLoadedInProcess(kLibrary));
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
  }
  EXPECT_FALSE(IsLoadedInProcess(kLibrary));
}

TEST(DynamicLibraryTest, FailuresLeaveAnEmptyObject)
{
  Common::DynamicLibrary empty;
  EXPECT_FALSE(empty.IsOpen());
  EXPECT_EQ(empty.GetSymbolAddress("XML_ExpatVersion"), nullptr);
  empty.Close();

  for (const char* name : {"libdoes-not-exist.so", "/nonexistent/folder/libz.so.1", ""})
  {
    Common::DynamicLibrary library;
    EXPECT_FALSE(library.Open(name)) << name;
    EXPECT_FALSE(library.IsOpen()) << name;
  }
  Common::DynamicLibrary library(static_cast<const char*>(nullptr));
  EXPECT_FALSE(library.IsOpen());
}

TEST(DynamicLibraryTest, EntryPointsAreFilledTogetherOrNotAtAll)
{
  using VersionFn = const char* (*)();
  using ErrorFn = const char* (*)(int);
  VersionFn version = nullptr;
  ErrorFn error_string = nullptr;
  Common::DynamicLibrary library(kLibrary);
  ASSERT_TRUE(library.IsOpen());

  using L = Common::DynamicLibrary;
  const L::EntryPoint present[] = {L::Entry("XML_ExpatVersion", version),
                                   L::Entry("XML_ErrorString", error_string)};
  ASSERT_TRUE(library.LoadEntryPoints(present));
  ASSERT_NE(version, nullptr);
  EXPECT_STRNE(version(), "");
  EXPECT_NE(error_string, nullptr);

  // One absent name clears the slots filled before it, and the one after is never set.
  const L::EntryPoint one_absent[] = {L::Entry("XML_ExpatVersion", version),
                                      L::Entry("NoSuchSymbolInThisLibrary", error_string),
                                      L::Entry("XML_ErrorString", error_string)};
  EXPECT_FALSE(library.LoadEntryPoints(one_absent));
  EXPECT_EQ(version, nullptr);
  EXPECT_EQ(error_string, nullptr);

  Common::DynamicLibrary empty;
  EXPECT_FALSE(empty.LoadEntryPoints(present));
  EXPECT_EQ(version, nullptr);
}
