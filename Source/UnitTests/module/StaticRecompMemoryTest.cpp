#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/GPFifo.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "module/module_harness.h"

namespace
{
struct SlowAccess
{
  u32 ea;
  u32 size;
  bool write;
};
std::vector<SlowAccess> s_slow;

u64 CountingRead(CPUState* ctx, u32 ea, u8 size)
{
  s_slow.push_back({ea, size, false});
  return StaticRecompCore::ExternalRead(ctx, ea, size);
}

void CountingWrite(CPUState* ctx, u32 ea, u64 value, u8 size)
{
  s_slow.push_back({ea, size, true});
  StaticRecompCore::ExternalWrite(ctx, ea, value, size);
}

struct JournalEntry
{
  u32 offset;
  u32 size;
  void* user;
  u32 word_before;
};
std::vector<JournalEntry> s_journal;
u8* s_ram = nullptr;

void RecordJournal(u32 offset, u32 size, void* user)
{
  u32 word;
  std::memcpy(&word, s_ram + (offset & ~3u), sizeof(word));
  s_journal.push_back({offset, size, user, __builtin_bswap32(word)});
}

// Guest memory seen by the module's access path and by the interpreter's MMU, side by side: the
// static core's context with its real callbacks, and BATs over both RAM mirrors and EXRAM. The
// parameter picks the plain forms of the path, the chunk functions' or the loop kernels'.
class StaticRecompMemoryTest : public PowerPCFixture, public ::testing::WithParamInterface<int>
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    PowerPCFixture::SetUp();
    harness_chunk_forms = GetParam();
    Start(true);
  }

  void TearDown() override
  {
    ppc_set_mem_write_journal(nullptr, nullptr);
    harness_chunk_forms = 0;
    m_jit_interface.Shutdown();
    PowerPCFixture::TearDown();
  }

  void Start(bool wii)
  {
    m_jit_interface.Shutdown();
    Boot({.wii = wii});
    MapKernelBATs();
    // Uncached RAM at 0xC0000000, EXRAM cached at 0x90000000 and uncached at 0xD0000000.
    m_ppc.spr[SPR_DBAT1U] = 0xC0001FFF;
    m_ppc.spr[SPR_DBAT1L] = 0x0000002A;
    m_ppc.spr[SPR_DBAT2U] = 0x90001FFF;
    m_ppc.spr[SPR_DBAT2L] = 0x10000002;
    m_ppc.spr[SPR_DBAT3U] = 0xD0001FFF;
    m_ppc.spr[SPR_DBAT3L] = 0x1000002A;
    m_mmu.DBATUpdated();
    m_ppc.msr = MSR::DR | MSR::IR | MSR::FP;
    m_power_pc.MSRUpdated();

    m_core =
        static_cast<StaticRecompCore*>(m_jit_interface.CreateCore(PowerPC::CPUCore::StaticRecomp));
    m_core->RefreshMemoryBases();
    m_core->SyncContextFromState();
    m_ctx = &m_core->GetContext();
    m_ctx->read_fn = CountingRead;
    m_ctx->write_fn = CountingWrite;
    s_slow.clear();
    s_journal.clear();
    s_ram = m_memory.GetRAM();
  }

  u64 MMURead(u32 ea, u32 size)
  {
    switch (size)
    {
    case 1:
      return m_mmu.Read_U8(ea);
    case 2:
      return m_mmu.Read_U16(ea);
    case 4:
      return m_mmu.Read_U32(ea);
    default:
      return m_mmu.Read_U64(ea);
    }
  }

  JitInterface& m_jit_interface = m_system.GetJitInterface();
  StaticRecompCore* m_core = nullptr;
  CPUState* m_ctx = nullptr;
};
} // namespace

TEST_P(StaticRecompMemoryTest, LoadsTakeTheFastPathExactlyInsideRamAndExram)
{
  const u32 ram = m_ctx->ram_size;
  const u32 exram = m_ctx->exram_size;
  ASSERT_EQ(ram, 0x01800000u);
  ASSERT_NE(m_ctx->exram_base, nullptr);
  struct Case
  {
    u32 ea;
    u32 size;
    bool fast;
  };
  const Case cases[] = {
      {0x80001000, 4, true},
      {0xC0001000, 4, true},
      {0x80001001, 2, true},
      {0x80001003, 1, true},
      {0x80001008, 8, true},
      {0x80000000 + ram - 4, 4, true},
      {0x80000000 + ram - 2, 4, false},
      {0xC0000000 + ram - 8, 8, true},
      {0x80000000 + ram, 1, false},
      {0x90000010, 4, true},
      {0xD0000010, 4, true},
      {0x90000000 + exram - 4, 4, true},
      {0x90000000 + exram - 2, 4, false},
      // Past the end of the RAM mirror: the EXRAM offset wraps in 32 bits, still no fast path.
      {0x8FFFFFFE, 4, false},
      {0xCFFFFFFC, 8, false},
      {0xCC003000, 4, false},
      {0xCC006400, 2, false},
  };
  // A held reservation (elsewhere) changes neither a load's value nor its path, and survives it.
  for (const u8 reserved : {0, 1})
  {
    m_ctx->reserve_address = 0x80100000;
    m_ctx->reserve_valid = reserved;
    for (const Case& c : cases)
    {
      s_slow.clear();
      // A pattern that differs at every byte and address.
      if (c.fast)
      {
        for (u32 i = 0; i < c.size; ++i)
          m_mmu.Write_U8(0x11 * (i + 1) + (c.ea & 0xFF) + reserved, c.ea + i);
      }
      const u64 expected = MMURead(c.ea, c.size);
      s_slow.clear();
      EXPECT_EQ(harness_load(m_ctx, c.ea, c.size), expected)
          << std::hex << c.ea << " " << +reserved;
      if (c.fast)
      {
        EXPECT_TRUE(s_slow.empty()) << std::hex << c.ea << " " << +reserved;
      }
      else
      {
        ASSERT_EQ(s_slow.size(), 1u) << std::hex << c.ea << " " << +reserved;
        EXPECT_EQ(s_slow[0].ea, c.ea);
        EXPECT_EQ(s_slow[0].size, c.size);
      }
      EXPECT_EQ(m_ctx->reserve_valid, reserved) << std::hex << c.ea;
    }
  }
  m_ctx->reserve_valid = 0;

  // Halfword algebraic loads sign-extend.
  m_mmu.Write_U16(0x8001, 0x80002000);
  EXPECT_EQ(harness_load_s16(m_ctx, 0x80002000), 0xFFFF8001u);
  EXPECT_EQ(harness_load(m_ctx, 0x80002000, 2), 0x8001u);

  // Physical addresses always go to the runtime, with the address unchanged.
  s_slow.clear();
  harness_load(m_ctx, 0x00001000, 4);
  ASSERT_EQ(s_slow.size(), 1u);
  EXPECT_EQ(s_slow[0].ea, 0x00001000u);
}

TEST_P(StaticRecompMemoryTest, WithoutExramItsMirrorTakesTheSlowPath)
{
  Start(false);
  ASSERT_EQ(m_ctx->exram_base, nullptr);
  harness_load(m_ctx, 0x90000010, 4);
  ASSERT_EQ(s_slow.size(), 1u);
  EXPECT_EQ(s_slow[0].ea, 0x90000010u);
}

TEST_P(StaticRecompMemoryTest, StoresReachMemoryAsTheMMUSeesItWithTheJournalFirst)
{
  int user = 0;
  m_mmu.Write_U32(0xAABBCCDD, 0x80000010);
  ppc_set_mem_write_journal(RecordJournal, &user);

  harness_store(m_ctx, 0x80000010, 0x1234, 2);
  EXPECT_EQ(m_mmu.Read_U32(0x80000010), 0x1234CCDDu);
  ASSERT_EQ(s_journal.size(), 1u);
  EXPECT_EQ(s_journal[0].offset, 0x10u);
  EXPECT_EQ(s_journal[0].size, 2u);
  EXPECT_EQ(s_journal[0].user, &user);
  EXPECT_EQ(s_journal[0].word_before, 0xAABBCCDDu);

  harness_store(m_ctx, 0xC0000020, 0x0102030405060708, 8);
  EXPECT_EQ(m_mmu.Read_U64(0x80000020), 0x0102030405060708u);
  harness_store(m_ctx, 0x80000031, 0xEE, 1);
  EXPECT_EQ(m_mmu.Read_U8(0x80000031), 0xEEu);
  ASSERT_EQ(s_journal.size(), 3u);
  EXPECT_EQ(s_journal[1].offset, 0x20u);
  EXPECT_EQ(s_journal[1].size, 8u);
  EXPECT_EQ(s_journal[2].offset, 0x31u);

  // EXRAM and the slow path write without the journal.
  harness_store(m_ctx, 0x90000010, 0xCAFEF00D, 4);
  EXPECT_EQ(m_mmu.Read_U32(0x90000010), 0xCAFEF00Du);
  harness_store(m_ctx, 0x80000000 + m_ctx->ram_size - 2, 0x11223344, 4);
  EXPECT_EQ(s_journal.size(), 3u);
  ASSERT_EQ(s_slow.size(), 1u);
  EXPECT_TRUE(s_slow[0].write);
  EXPECT_TRUE(s_slow.back().write);

  ppc_set_mem_write_journal(nullptr, nullptr);
  harness_store(m_ctx, 0x80000010, 0, 4);
  EXPECT_EQ(s_journal.size(), 3u);
}

TEST_P(StaticRecompMemoryTest, GatherPipeStoresGoThroughTheRuntime)
{
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  const u32 before = pipe.GetGatherPipeCount();
  harness_store(m_ctx, 0xCC008000, 0x12345678, 4);
  ASSERT_EQ(s_slow.size(), 1u);
  EXPECT_EQ(s_slow[0].ea, 0xCC008000u);
  EXPECT_EQ(pipe.GetGatherPipeCount(), before + 4);
}

TEST_P(StaticRecompMemoryTest, AStoreIntoTheReservedGranuleDropsTheReservation)
{
  struct Case
  {
    u32 ea;
    bool clears;
  };
  for (const Case& c : {Case{0xC000101C, true}, Case{0x80001000, true}, Case{0x90001000, true},
                        Case{0x80001020, false}, Case{0x80000FFC, false}, Case{0x00001000, false}})
  {
    m_ctx->reserve_address = c.ea >= 0x90000000 && c.ea < 0xA0000000 ? 0x90001000 : 0x80001000;
    m_ctx->reserve_valid = 1;
    harness_store(m_ctx, c.ea, 0, 4);
    EXPECT_EQ(m_ctx->reserve_valid, c.clears ? 0 : 1) << std::hex << c.ea;
  }
  // Copied back, the interpreter sees the reservation gone.
  m_ctx->reserve_valid = 1;
  harness_store(m_ctx, 0x80001004, 0, 4);
  m_core->SyncStateFromContext();
  EXPECT_FALSE(m_ppc.reserve);
}

TEST_P(StaticRecompMemoryTest, NullCallbacksReadZeroAndDropStores)
{
  m_ctx->read_fn = nullptr;
  m_ctx->write_fn = nullptr;
  EXPECT_EQ(harness_load(m_ctx, 0xCC003000, 4), 0u);
  harness_store(m_ctx, 0xCC008000, 0x12345678, 4);
  EXPECT_EQ(m_system.GetGPFifo().GetGatherPipeCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Forms, StaticRecompMemoryTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "Plain" : info.param == 1 ? "Chunk" : "Kernel";
                         });
