/*
 * Checks how staticrecomp_execute gets from a guest address to a chunk call. The hook sees the
 * address first, then the chunk covering it runs; an address below ram_size that finds neither is
 * tried once more with bit 31 set. The recording hook and the harness report through globals, so
 * SetUp resets them and a test making several calls clears what it compares again.
 */
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Module/ModuleHost.h"
#include "module/StaticRecompContract.h"
#include "module/module_harness.h"

namespace
{
std::vector<u32> s_hook_calls;
u32 s_claimed = 0;

bool RecordingHook(CPUState*, u32 pc)
{
  s_hook_calls.push_back(pc);
  // True ends the dispatch as handled; 0 claims nothing here, since no test executes address 0.
  return pc == s_claimed;
}

class StaticRecompExecuteTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    m_ctx.ram_size = 0x01800000;
    m_ctx.hook_fn = RecordingHook;
    s_hook_calls.clear();
    s_claimed = 0;
    // -2 means no chunk ran, because -1 and 0 upwards are real chunks.
    harness_last_chunk = -2;
    harness_chunk_calls = 0;
  }

  CPUState m_ctx{};
};
} // namespace

TEST_F(StaticRecompExecuteTest, SelectsTheChunkFunctionOfEachAddress)
{
  struct Case
  {
    u32 address;
    bool handled;
    int chunk; // -1 the first code range's chunk, -2 none
    u32 pc_after;
  };
  // Both sides of each range edge, plus misaligned addresses. Chunks from 0x8001F2C0 span 0x4000
  // bytes, so 0x800232BC is the last word of chunk 0 and 0x8029991C falls in 0x27A65C / 0x4000 =
  // 158.
  const Case cases[] = {
      {0x80003100, true, -1, 0x80003100},  {0x8000561C, true, -1, 0x8000561C},
      {0x80005620, false, -2, 0x80005620}, {0x8001F2BC, false, -2, 0x8001F2BC},
      {0x8001F2C0, true, 0, 0x8001F2C0},   {0x800232BC, true, 0, 0x800232BC},
      {0x800232C0, true, 1, 0x800232C0},   {0x8029991C, true, 158, 0x8029991C},
      {0x80299920, false, -2, 0x80299920}, {0x8001F2C2, false, -2, 0x8001F2C2},
      {0x80003102, false, -2, 0x80003102},
  };
  for (const Case& c : cases)
  {
    harness_last_chunk = -2;
    harness_chunk_calls = 0;
    s_hook_calls.clear();
    EXPECT_EQ(staticrecomp_execute(&m_ctx, c.address), c.handled) << std::hex << c.address;
    EXPECT_EQ(harness_last_chunk, c.chunk) << std::hex << c.address;
    EXPECT_EQ(harness_chunk_calls, c.chunk == -2 ? 0 : 1);
    if (c.handled)
    {
      // Not reset in this loop, so it is compared only when a chunk ran.
      EXPECT_EQ(harness_entry_pc, c.address);
    }
    EXPECT_EQ(m_ctx.pc, c.pc_after);
    // Bit 31 set: the hook is asked once, and there is no mirror retry.
    EXPECT_EQ(s_hook_calls, std::vector<u32>{c.address});
  }
}

TEST_F(StaticRecompExecuteTest, PhysicalRamAddressesRunTheirCachedMirror)
{
  EXPECT_TRUE(staticrecomp_execute(&m_ctx, 0x0001F2C0));
  EXPECT_EQ(s_hook_calls, (std::vector<u32>{0x0001F2C0, 0x8001F2C0}));
  EXPECT_EQ(harness_last_chunk, 0);
  EXPECT_EQ(harness_entry_pc, 0x8001F2C0u);

  // Not below the RAM size: no retry, pc keeps the address.
  s_hook_calls.clear();
  harness_last_chunk = -2;
  // Equal to the address, which pins the limit as exclusive.
  m_ctx.ram_size = 0x0001F2C0;
  EXPECT_FALSE(staticrecomp_execute(&m_ctx, 0x0001F2C0));
  EXPECT_EQ(harness_last_chunk, -2);
  EXPECT_EQ(m_ctx.pc, 0x0001F2C0u);
  EXPECT_EQ(s_hook_calls, std::vector<u32>{0x0001F2C0});

  // The mirror has no code either: pc holds the mirror.
  m_ctx.ram_size = 0x01800000;
  EXPECT_FALSE(staticrecomp_execute(&m_ctx, 0x00005620));
  EXPECT_EQ(m_ctx.pc, 0x80005620u);
}

TEST_F(StaticRecompExecuteTest, AHookThatClaimsTheAddressRunsNoNativeCode)
{
  s_claimed = 0x80003100;
  EXPECT_TRUE(staticrecomp_execute(&m_ctx, 0x80003100));
  EXPECT_EQ(harness_chunk_calls, 0);

  // The mirrored address is offered to the hook as well.
  s_claimed = 0x80003104;
  s_hook_calls.clear();
  EXPECT_TRUE(staticrecomp_execute(&m_ctx, 0x00003104));
  EXPECT_EQ(s_hook_calls, (std::vector<u32>{0x00003104, 0x80003104}));
  EXPECT_EQ(harness_chunk_calls, 0);

  // Without a hook the chunk runs directly.
  m_ctx.hook_fn = nullptr;
  // s_claimed still names this address, so only the null hook lets the chunk run.
  EXPECT_TRUE(staticrecomp_execute(&m_ctx, 0x80003104));
  EXPECT_EQ(harness_chunk_calls, 1);
}

TEST_F(StaticRecompExecuteTest, AChunkEnteredOutsideItsWordsReturnsAtOnce)
{
  // One word below the range, its end, two misaligned addresses and a physical one: a chunk does
  // no mirroring itself.
  for (const u32 pc : {0x800030FCu, 0x80005620u, 0x80003101u, 0x00003100u, 0x8000561Eu})
  {
    m_ctx.pc = pc;
    const CPUState before = m_ctx;
    harness_first_chunk(&m_ctx);
    EXPECT_EQ(harness_chunk_calls, 0) << std::hex << pc;
    EXPECT_EQ(std::memcmp(&before, &m_ctx, sizeof(CPUState)), 0);
  }
  // The last word inside the range does count, so the zeros above mean something.
  m_ctx.pc = 0x8000561C;
  harness_first_chunk(&m_ctx);
  EXPECT_EQ(harness_chunk_calls, 1);
}
