#include <cstddef>
#include <cstring>
#include <dlfcn.h>
#include <ucontext.h>
#include <vector>

#include <gtest/gtest.h>

#include "Core/ConfigManager.h"
#include "Core/HW/GPFifo.h"
#include "Core/MemTools.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "module/StaticRecompMemory.h"
#include "module/module_harness.h"

#if defined(__x86_64__) && defined(__linux__)
// A guarded load in the test program's text (the guarded harness record's module text): the
// handler is given it as the faulting instruction with registers of the test's choosing.
asm(R"(
  .text
  .globl guarded_probe_load
guarded_probe_load:
  movbel (%rbx,%rcx), %eax
  .globl guarded_probe_end
guarded_probe_end:
  ret
)");
extern "C" const u8 guarded_probe_load[];
extern "C" const u8 guarded_probe_end[];

// The same load with every other register, the flags (the direction flag set), the vector
// registers and the red zone below the stack pointer holding patterns from a ProbeState (rdx),
// all of which the probe then writes back there: the resume routine must give every one back.
// rdi: the guarded base; rsi: the index.
asm(R"(
  .text
  .globl guarded_probe_keeps
guarded_probe_keeps:
  push %rbx
  push %rbp
  push %r12
  push %r13
  push %r14
  push %r15
  mov %rdi, %rbx
  mov %rsi, %rcx
  mov %rsp, 144(%rdx)
  mov $1, %eax
  cmp $2, %eax
  std
  pushfq
  popq 128(%rdx)
  movq $23041, -8(%rsp)
  movq $23042, -16(%rsp)
  movq $23043, -24(%rsp)
  movq $23044, -32(%rsp)
  movq $23045, -40(%rsp)
  movq $23046, -48(%rsp)
  movq $23047, -56(%rsp)
  movq $23048, -64(%rsp)
  movq $23049, -72(%rsp)
  movq $23050, -80(%rsp)
  movq $23051, -88(%rsp)
  movq $23052, -96(%rsp)
  movq $23053, -104(%rsp)
  movq $23054, -112(%rsp)
  movq $23055, -120(%rsp)
  movq $23056, -128(%rsp)
  vmovdqu 160(%rdx), %ymm0
  vmovdqu 192(%rdx), %ymm1
  vmovdqu 224(%rdx), %ymm2
  vmovdqu 256(%rdx), %ymm3
  vmovdqu 288(%rdx), %ymm4
  vmovdqu 320(%rdx), %ymm5
  vmovdqu 352(%rdx), %ymm6
  vmovdqu 384(%rdx), %ymm7
  vmovdqu 416(%rdx), %ymm8
  vmovdqu 448(%rdx), %ymm9
  vmovdqu 480(%rdx), %ymm10
  vmovdqu 512(%rdx), %ymm11
  vmovdqu 544(%rdx), %ymm12
  vmovdqu 576(%rdx), %ymm13
  vmovdqu 608(%rdx), %ymm14
  vmovdqu 640(%rdx), %ymm15
  mov 0(%rdx), %rax
  mov 40(%rdx), %rbp
  mov 48(%rdx), %rsi
  mov 56(%rdx), %rdi
  mov 64(%rdx), %r8
  mov 72(%rdx), %r9
  mov 80(%rdx), %r10
  mov 88(%rdx), %r11
  mov 96(%rdx), %r12
  mov 104(%rdx), %r13
  mov 112(%rdx), %r14
  mov 120(%rdx), %r15
  movbel (%rbx,%rcx), %eax
  mov %rax, 0(%rdx)
  mov %rcx, 8(%rdx)
  mov %rdx, 16(%rdx)
  mov %rbx, 24(%rdx)
  mov %rsp, 32(%rdx)
  mov %rbp, 40(%rdx)
  mov %rsi, 48(%rdx)
  mov %rdi, 56(%rdx)
  mov %r8, 64(%rdx)
  mov %r9, 72(%rdx)
  mov %r10, 80(%rdx)
  mov %r11, 88(%rdx)
  mov %r12, 96(%rdx)
  mov %r13, 104(%rdx)
  mov %r14, 112(%rdx)
  mov %r15, 120(%rdx)
  mov -8(%rsp), %rax
  mov %rax, 672(%rdx)
  mov -16(%rsp), %rax
  mov %rax, 680(%rdx)
  mov -24(%rsp), %rax
  mov %rax, 688(%rdx)
  mov -32(%rsp), %rax
  mov %rax, 696(%rdx)
  mov -40(%rsp), %rax
  mov %rax, 704(%rdx)
  mov -48(%rsp), %rax
  mov %rax, 712(%rdx)
  mov -56(%rsp), %rax
  mov %rax, 720(%rdx)
  mov -64(%rsp), %rax
  mov %rax, 728(%rdx)
  mov -72(%rsp), %rax
  mov %rax, 736(%rdx)
  mov -80(%rsp), %rax
  mov %rax, 744(%rdx)
  mov -88(%rsp), %rax
  mov %rax, 752(%rdx)
  mov -96(%rsp), %rax
  mov %rax, 760(%rdx)
  mov -104(%rsp), %rax
  mov %rax, 768(%rdx)
  mov -112(%rsp), %rax
  mov %rax, 776(%rdx)
  mov -120(%rsp), %rax
  mov %rax, 784(%rdx)
  mov -128(%rsp), %rax
  mov %rax, 792(%rdx)
  pushfq
  popq 136(%rdx)
  cld
  vmovdqu %ymm0, 160(%rdx)
  vmovdqu %ymm1, 192(%rdx)
  vmovdqu %ymm2, 224(%rdx)
  vmovdqu %ymm3, 256(%rdx)
  vmovdqu %ymm4, 288(%rdx)
  vmovdqu %ymm5, 320(%rdx)
  vmovdqu %ymm6, 352(%rdx)
  vmovdqu %ymm7, 384(%rdx)
  vmovdqu %ymm8, 416(%rdx)
  vmovdqu %ymm9, 448(%rdx)
  vmovdqu %ymm10, 480(%rdx)
  vmovdqu %ymm11, 512(%rdx)
  vmovdqu %ymm12, 544(%rdx)
  vmovdqu %ymm13, 576(%rdx)
  vmovdqu %ymm14, 608(%rdx)
  vmovdqu %ymm15, 640(%rdx)
  vzeroupper
  pop %r15
  pop %r14
  pop %r13
  pop %r12
  pop %rbp
  pop %rbx
  ret
)");

struct ProbeState
{
  u64 gpr[16]; // x86 order
  u64 flags_before;
  u64 flags_after;
  u64 rsp_before;
  u64 unused;
  u8 ymm[16][32];
  u64 red_zone[16]; // from just below the stack pointer down
};
static_assert(offsetof(ProbeState, flags_before) == 128 && offsetof(ProbeState, ymm) == 160 &&
              offsetof(ProbeState, red_zone) == 672);
extern "C" void guarded_probe_keeps(u8* base, u64 index, ProbeState* state);
#endif

namespace
{
// The chunk forms are guarded: the core runs this record, whose code (the harness's) lies in the
// test program, so that the core's fault handler completes what faults there.
bool NoDispatch(CPUState*, u32)
{
  return false;
}

const StaticRecompModuleDescriptor& GuardedHarnessRecord()
{
  static const StaticRecompModuleDescriptor record = []
  {
    StaticRecompModuleDescriptor r{};
    r.abi_version = STATICRECOMP_ABI_VERSION;
    r.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
    r.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE;
    r.execute = NoDispatch;
    r.memory_access = STATICRECOMP_MEMORY_GUARDED;
    r.checked_load = ppc_checked_load;
    r.checked_store = ppc_checked_store;
    return r;
  }();
  return record;
}

struct SlowAccess
{
  u32 ea;
  u32 size;
  bool write;
};
std::vector<SlowAccess> s_slow;
// The port then changes every vector register, as a memcpy through AVX may.
bool s_clobber_vectors = false;

u64 CountingRead(CPUState* ctx, u32 ea, u8 size)
{
  s_slow.push_back({ea, size, false});
#if defined(__x86_64__)
  if (s_clobber_vectors)
  {
    asm volatile("vzeroall"
                 :
                 :
                 : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9",
                   "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
  }
#endif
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
    if (Guarded())
    {
      // The core reads the running game's identity when it takes a module.
      SConfig::Init(m_system);
      if (!MemTools::IsExceptionHandlerInstalled())
      {
        MemTools::InstallExceptionHandler();
        m_own_handler = true;
      }
    }
    Start(true);
  }

  // The chunk functions' and the kernels' forms, which are the guarded ones on this host.
  bool Guarded() const { return GetParam() != 0 && RECOMP_GUARDED_MEMORY; }

  void TearDown() override
  {
    ppc_set_mem_write_journal(nullptr, nullptr);
    harness_chunk_forms = 0;
    m_jit_interface.Shutdown();
    m_jit_interface.SetStaticRecompModuleSource({});
    if (m_own_handler)
      MemTools::UninstallExceptionHandler();
    if (Guarded())
      SConfig::Shutdown();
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

    if (Guarded())
    {
      StaticRecompModuleSource source;
      source.kind = StaticRecompModuleSource::InProcessRecord;
      source.path = "guarded harness";
      source.record = &GuardedHarnessRecord();
      source.judged = true;
      m_jit_interface.SetStaticRecompModuleSource(source);
    }
    m_core =
        static_cast<StaticRecompCore*>(m_jit_interface.CreateCore(PowerPC::CPUCore::StaticRecomp));
    ASSERT_EQ(m_core->IsGuardedModule(), Guarded());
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
  bool m_own_handler = false;
};
} // namespace

TEST_P(StaticRecompMemoryTest, LoadsTakeTheFastPathExactlyInsideRamAndExram)
{
  const u32 ram = m_ctx->ram_size;
  const u32 exram = m_ctx->exram_size;
  ASSERT_EQ(ram, 0x01800000u);
  ASSERT_NE(m_ctx->exram_base, nullptr);
  // guarded: whether the guarded forms find the bytes mapped, which are what the interpreter
  // reads straight from memory: RAM's whole power-of-two block behind a data BAT without its W
  // or I bits (the uncached mirrors and everything else go to the runtime).
  struct Case
  {
    u32 ea;
    u32 size;
    bool fast;
    bool guarded;
  };
  const Case cases[] = {
      {0x80001000, 4, true, true},
      {0xC0001000, 4, true, false},
      {0x80001001, 2, true, true},
      {0x80001003, 1, true, true},
      {0x80001008, 8, true, true},
      {0x80000000 + ram - 4, 4, true, true},
      {0x80000000 + ram - 2, 4, false, true},
      {0xC0000000 + ram - 8, 8, true, false},
      {0x80000000 + ram, 1, false, true},
      {0x82000000 - 2, 4, false, false},
      {0x90000010, 4, true, true},
      {0xD0000010, 4, true, false},
      {0x90000000 + exram - 4, 4, true, true},
      {0x90000000 + exram - 2, 4, false, false},
      // Past the end of the RAM mirror: the EXRAM offset wraps in 32 bits, still no fast path.
      {0x8FFFFFFE, 4, false, false},
      {0xCFFFFFFC, 8, false, false},
      {0xCC003000, 4, false, false},
      {0xCC006400, 2, false, false},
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
      const bool fast = Guarded() ? c.guarded : c.fast;
      if (c.fast || c.guarded)
      {
        for (u32 i = 0; i < c.size; ++i)
          m_mmu.Write_U8(0x11 * (i + 1) + (c.ea & 0xFF) + reserved, c.ea + i);
      }
      const u64 expected = MMURead(c.ea, c.size);
      s_slow.clear();
      EXPECT_EQ(harness_load(m_ctx, c.ea, c.size), expected)
          << std::hex << c.ea << " " << +reserved;
      if (fast)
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

// A data watch over a RAM page takes the page out of the guarded view: the access reaches the
// runtime, which performs it as the interpreter does and counts the watch's hit.
// The chunk and kernel forms, where they are the guarded ones.
class StaticRecompGuardedMemoryTest : public StaticRecompMemoryTest
{
protected:
  void SetUp() override
  {
    if (!RECOMP_GUARDED_MEMORY)
      GTEST_SKIP() << "the chunk forms are guarded on x86-64 ELF hosts only";
    StaticRecompMemoryTest::SetUp();
  }
};

TEST_P(StaticRecompGuardedMemoryTest, AWatchedPageSendsGuardedAccessesThroughTheRuntime)
{
  PowerPC::MemoryChecks& checks = m_power_pc.GetMemChecks();
  PowerPC::MemoryCheck watch;
  watch.start = 0x80004010;
  watch.end = 0x80004013;
  watch.stop_on_hit = false;
  watch.log_hits = false;
  checks.Add(std::move(watch)).WasChanged();

  ASSERT_EQ(checks.GetMemoryChecks().size(), 1u);
  const u32& hits = checks.GetMemoryChecks()[0].hit_count;
  harness_store(m_ctx, 0x80004010, 0x12345678, 4);
  EXPECT_EQ(hits, 1u);
  EXPECT_EQ(harness_load(m_ctx, 0x80004012, 2), 0x5678u);
  EXPECT_EQ(hits, 2u);
  // Elsewhere on the page too (the view unmaps whole pages), with no hit.
  m_memory.Write_U32(0xA1B2C3D4, 0x00004800);
  EXPECT_EQ(harness_load(m_ctx, 0x80004800, 4), 0xA1B2C3D4u);
  EXPECT_EQ(hits, 2u);
  ASSERT_EQ(s_slow.size(), 3u);
  EXPECT_TRUE(s_slow[0].write);
  EXPECT_EQ(s_slow[1].ea, 0x80004012u);
  EXPECT_EQ(m_mmu.Read_U32(0x80004010), 0x12345678u);

  // Without the watch the page is mapped again.
  checks.Clear();
  checks.Update();
  s_slow.clear();
  EXPECT_EQ(harness_load(m_ctx, 0x80004010, 4), 0x12345678u);
  EXPECT_TRUE(s_slow.empty());
}

// An address no BAT or page maps: the guarded load faults and the runtime's access raises the
// interpreter's DSI, with the same DAR and DSISR, and the same value; the core takes the
// exception after the dispatch as it does for the checked path's callbacks.
TEST_P(StaticRecompGuardedMemoryTest, AnUntranslatedAddressRaisesTheInterpretersDSI)
{
  constexpr u32 kUntranslated = 0x40001008;
  const auto clear = [this]
  {
    m_ppc.pending_exceptions = 0;
    m_ppc.spr[SPR_DAR] = 0;
    m_ppc.spr[SPR_DSISR] = 0;
  };
  for (const bool store : {false, true})
  {
    clear();
    u64 expected = 0;
    if (store)
      m_mmu.Write_U32(0x12345678, kUntranslated);
    else
      expected = m_mmu.Read_U32(kUntranslated);
    const u32 exceptions = m_ppc.pending_exceptions;
    const u32 dar = m_ppc.spr[SPR_DAR];
    const u32 dsisr = m_ppc.spr[SPR_DSISR];
    ASSERT_NE(exceptions & PowerPC::ExceptionBit::DSI, 0u) << store;

    clear();
    s_slow.clear();
    if (store)
      harness_store(m_ctx, kUntranslated, 0x12345678, 4);
    else
      EXPECT_EQ(harness_load(m_ctx, kUntranslated, 4), expected);
    EXPECT_EQ(s_slow.size(), 1u) << store;
    EXPECT_EQ(m_ppc.pending_exceptions, exceptions) << store;
    EXPECT_EQ(m_ppc.spr[SPR_DAR], dar) << store;
    EXPECT_EQ(m_ppc.spr[SPR_DSISR], dsisr) << store;
  }
  clear();
}

// A fault through the guarded view from code that is not a guarded access (the C library's, or
// the program's own plain store) is no access of the module's: it takes the crash path as before.
TEST_P(StaticRecompGuardedMemoryTest, AFaultOutsideTheGuardedAccessesReachesTheCrashPath)
{
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  u8* const mmio = m_ctx->guarded_base + 0xCC003000u;
  void* (*volatile fill)(void*, int, std::size_t) = &std::memset;
  EXPECT_DEATH(fill(mmio, 0, 4), "");
  EXPECT_DEATH(*reinterpret_cast<volatile u32*>(mmio) = 1, "");
  // And the guarded access itself still completes.
  EXPECT_EQ(harness_load(m_ctx, 0xCC003000u, 4), m_mmu.Read_U32(0xCC003000u));
}

#if defined(__x86_64__) && defined(__linux__)
// The fault handler and its resume routine on their own, with accesses of the test's own code:
// the harness's forms take no part.
class StaticRecompFaultHandlerTest : public StaticRecompGuardedMemoryTest
{
};

// The handler takes only a guarded form in the module's text that faulted through one of the
// bases it gave the module, at the address the form computes; any other fault goes on to the
// crash path. What it takes it completes as the runtime's access, and resumes after it.
TEST_P(StaticRecompFaultHandlerTest, TakesOnlyGuardedAccessesOfTheModule)
{
  ucontext_t machine{};
  SContext context{&machine};
  const auto ip = reinterpret_cast<uintptr_t>(guarded_probe_load);
  const auto base = reinterpret_cast<uintptr_t>(m_ctx->guarded_base);
  constexpr u32 kMmio = 0xCC00300C;
  const auto set = [&](uintptr_t at, uintptr_t rbx, u64 rcx)
  {
    context.SetIp(at);
    context.SetReg(3, rbx);
    context.SetReg(1, rcx);
    context.SetReg(0, 0xDEADBEEFDEADBEEF);
  };

  // In the signal the handler only sends the thread to the resume routine: no port call, no
  // register changed. The routine's completion, given the registers, performs the access.
  set(ip, base, kMmio);
  s_slow.clear();
  ASSERT_TRUE(m_core->HandleFault(base + kMmio, &context));
  EXPECT_EQ(context.GetIp(), reinterpret_cast<uintptr_t>(StaticRecomp::GuardedResumeRoutine()));
  EXPECT_EQ(context.GetReg(0), 0xDEADBEEFDEADBEEFu);
  EXPECT_TRUE(s_slow.empty());
  StaticRecomp::GuardedFaultFrame frame{};
  for (int r = 0; r < 16; ++r)
    frame.gpr[r] = context.GetReg(r);
  StaticRecompCore::CompletePendingFault(frame);
  EXPECT_EQ(frame.resume, reinterpret_cast<uintptr_t>(guarded_probe_end));
  EXPECT_EQ(frame.gpr[0], u64{m_mmu.Read_U32(kMmio)});
  EXPECT_EQ(frame.gpr[3], base);
  ASSERT_EQ(s_slow.size(), 1u);
  EXPECT_EQ(s_slow[0].ea, kMmio);

  struct Refused
  {
    const char* what;
    uintptr_t ip;
    uintptr_t rbx;
    u64 rcx;
    uintptr_t fault;
  };
  const auto own_base = reinterpret_cast<uintptr_t>(&machine);
  const Refused refused[] = {
      {"code of another image", reinterpret_cast<uintptr_t>(dlsym(RTLD_DEFAULT, "getpid")), base,
       kMmio, base + kMmio},
      {"not a guarded form", reinterpret_cast<uintptr_t>(guarded_probe_end), base, kMmio,
       base + kMmio},
      {"a base of the module's own", ip, own_base, 0x100000, own_base + 0x100000},
      {"another address than the form's", ip, base, kMmio, base + kMmio + 0x1000},
      {"an index past 32 bits", ip, base, u64{1} << 32, base + (u64{1} << 32)},
  };
  for (const Refused& r : refused)
  {
    set(r.ip, r.rbx, r.rcx);
    s_slow.clear();
    EXPECT_FALSE(m_core->HandleFault(r.fault, &context)) << r.what;
    EXPECT_EQ(context.GetIp(), r.ip) << r.what;
    EXPECT_EQ(context.GetReg(0), 0xDEADBEEFDEADBEEFu) << r.what;
    EXPECT_TRUE(s_slow.empty()) << r.what;
  }
}

// A guarded load that faults resumes, after the runtime completed it outside the signal, with its
// value in its register and everything else of the interrupted code as it was: the general
// registers, the flags, the AVX registers whole and the red zone the code may keep data in.
TEST_P(StaticRecompFaultHandlerTest, AFaultingAccessResumesWithEverythingElseKept)
{
  if (!__builtin_cpu_supports("avx"))
    GTEST_SKIP() << "the probe keeps patterns in AVX registers";
  ProbeState in{};
  for (int r = 0; r < 16; ++r)
    in.gpr[r] = 0x0123456789ABCDEFull * static_cast<u64>(r + 1) ^ 0xF0E1D2C3B4A59687ull;
  for (int v = 0; v < 16; ++v)
  {
    for (int b = 0; b < 32; ++b)
      in.ymm[v][b] = static_cast<u8>(v * 32 + b) ^ 0xA5;
  }
  ProbeState state = in;
  // The uncached mirror is outside the arena's view: the load faults and the port reads RAM.
  constexpr u32 kUncached = 0xC0001230;
  m_mmu.Write_U32(0x8BADF00D, 0x80001230);
  s_slow.clear();
  const u64 faults = m_core->GetGuardedFaults();
  s_clobber_vectors = true;
  guarded_probe_keeps(m_ctx->guarded_base, kUncached, &state);
  s_clobber_vectors = false;

  EXPECT_EQ(m_core->GetGuardedFaults(), faults + 1);
  ASSERT_EQ(s_slow.size(), 1u);
  EXPECT_EQ(s_slow[0].ea, kUncached);
  EXPECT_EQ(state.gpr[0], 0x8BADF00Du);
  EXPECT_EQ(state.gpr[1], kUncached);
  EXPECT_EQ(state.gpr[2], reinterpret_cast<uintptr_t>(&state));
  EXPECT_EQ(state.gpr[3], reinterpret_cast<uintptr_t>(m_ctx->guarded_base));
  EXPECT_EQ(state.gpr[4], state.rsp_before);
  for (int r = 5; r < 16; ++r)
    EXPECT_EQ(state.gpr[r], in.gpr[r]) << "register " << r;
  // CF, PF, AF, ZF, SF, DF and OF.
  constexpr u64 kFlags = 0xCD5;
  EXPECT_EQ(state.flags_after & kFlags, state.flags_before & kFlags);
  EXPECT_NE(state.flags_before & 0x400, 0u);
  for (int v = 0; v < 16; ++v)
    EXPECT_EQ(std::memcmp(state.ymm[v], in.ymm[v], 32), 0) << "ymm" << v;
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(state.red_zone[i], 0x5A01u + i) << "red zone at -" << 8 * (i + 1);
}
#endif

INSTANTIATE_TEST_SUITE_P(Forms, StaticRecompMemoryTest, ::testing::Values(0, 1, 2),
                         [](const ::testing::TestParamInfo<int>& info) {
                           return info.param == 0 ? "Plain" : info.param == 1 ? "Chunk" : "Kernel";
                         });
#if defined(__x86_64__) && defined(__linux__)
INSTANTIATE_TEST_SUITE_P(Chunk, StaticRecompFaultHandlerTest, ::testing::Values(1));
#endif
INSTANTIATE_TEST_SUITE_P(Forms, StaticRecompGuardedMemoryTest, ::testing::Values(1, 2),
                         [](const ::testing::TestParamInfo<int>& info)
                         { return info.param == 1 ? "Chunk" : "Kernel"; });
