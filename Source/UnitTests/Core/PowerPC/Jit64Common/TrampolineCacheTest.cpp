// Trampolines of faulting direct accesses: a region too small for one gives none (the site
// must not be sent into a cut-short trampoline), a roomy one gives a trampoline that jumps
// back behind the access, and the profiler's map names it only outside the fault handler.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64Common/TrampolineCache.h"

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "Common/x64/JitRegister.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/TempFolder.h"

namespace
{
using namespace Common;

// The site lies at the region's end, within a 32-bit jump of every trampoline.
constexpr size_t kSiteSpace = 0x100;

// `room` bytes for trampolines; the site is carved off the end.
class TestTrampolineCache : public TrampolineCache
{
public:
  explicit TestTrampolineCache(size_t room)
  {
    CreateCodeSpace(kSiteSpace + room);
    site = AllocChildCodeSpace(kSiteSpace);
  }
  ~TestTrampolineCache() override { FreeCodeSpace(); }

  u8* site = nullptr;
};

FastmemAccessRecord LoadRecord(u8* site)
{
  FastmemAccessRecord record;
  record.start = site;
  record.length = 7;
  record.size = 4;
  record.read = true;
  record.pc = 0x80003100;
  record.registers_in_use = (1u << RSI) | (1u << R12);
  record.reg = RCX;
  record.operand = R(RDX);
  record.offset = 8;
  return record;
}

MemoryAccessOptions Options()
{
  static int stand_in_mmu;
  MemoryAccessOptions options;
  options.mmu = reinterpret_cast<PowerPC::MMU*>(&stand_in_mmu);
  return options;
}
} // namespace

TEST(TrampolineCacheTest, AFullRegionGivesNoTrampoline)
{
  AlertRecorder alerts;
  TestTrampolineCache cache(24);
  ASSERT_NE(cache.site, nullptr);
  EXPECT_EQ(cache.GenerateTrampoline(LoadRecord(cache.site), nullptr, Options()), nullptr);
  // Written in the fault handler: the warning waits until the JIT takes it outside the signal.
  EXPECT_TRUE(alerts.texts().empty());
  EXPECT_TRUE(cache.TakeFullWarning());
  EXPECT_FALSE(cache.TakeFullWarning());
}

TEST(TrampolineCacheTest, ATrampolineJumpsBackBehindTheAccess)
{
  AlertRecorder alerts;
  TestTrampolineCache cache(0x2000);
  ASSERT_NE(cache.site, nullptr);
  const FastmemAccessRecord record = LoadRecord(cache.site);
  const u8* trampoline = cache.GenerateTrampoline(record, nullptr, Options());
  ASSERT_NE(trampoline, nullptr);
  const u8* end = cache.GetCodePtr();
  ASSERT_GE(end - trampoline, 24) << "the small region of the test above holds it";
  EXPECT_EQ(end[-5], 0xE9);
  s32 displacement;
  std::memcpy(&displacement, end - 4, 4);
  EXPECT_EQ(end + displacement, record.start + record.length);
  // A second one follows the first.
  EXPECT_EQ(cache.GenerateTrampoline(record, nullptr, Options()), end);
  EXPECT_TRUE(alerts.texts().empty());
}

// Written in the fault handler, a trampoline's name waits: the map gets it when the JIT
// registers the waiting names, and a region started over in the handler drops the names of
// what it wiped.
TEST(TrampolineCacheTest, NamesReachTheProfilerMapOutsideTheSignal)
{
  TempFolder folder;
  JitRegister::Init(folder.Path().string(), false);
  ASSERT_TRUE(JitRegister::IsEnabled());
  TestTrampolineCache cache(0x2000);
  const FastmemAccessRecord record = LoadRecord(cache.site);
  const u8* kept = cache.GenerateTrampoline(record, nullptr, Options());
  ASSERT_NE(kept, nullptr);
  const u32 kept_size = static_cast<u32>(cache.GetCodePtr() - kept);
  EXPECT_EQ(cache.GetPendingNameCount(), 1u);
  cache.RegisterPendingNames();
  EXPECT_EQ(cache.GetPendingNameCount(), 0u);
  ASSERT_NE(cache.GenerateTrampoline(record, nullptr, Options()), nullptr);
  cache.ClearCodeSpaceInSignal();
  EXPECT_EQ(cache.GetPendingNameCount(), 0u);
  JitRegister::Shutdown();

  std::ifstream file(folder / fmt::format("perf-{}.map", getpid()));
  std::stringstream text;
  text << file.rdbuf();
  EXPECT_EQ(text.str(),
            fmt::format("{} {:x} JIT_ReadTrampoline_80003100\n", fmt::ptr(kept), kept_size));
}
