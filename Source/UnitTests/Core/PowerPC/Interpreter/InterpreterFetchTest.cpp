// The interpreter's fetches from lines it has already run: code rewritten by the guest, a
// remapped instruction BAT and a disabled instruction cache must all reach the next fetch.

#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "PPCDecode/Gekko.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
constexpr u32 AddiR3(u32 imm)
{
  return Asm::D(14, 3, 3, imm);
}
constexpr u32 kNop = Asm::D(24, 0, 0, 0);
constexpr u32 kIsync = Asm::XL(0, 0, 150, 0);
// icbi 0,r4
constexpr u32 kIcbi = Asm::X(31, 0, 0, 4, 982);
// stw r5,0(r4)
constexpr u32 kStoreR5 = Asm::D(36, 5, 4, 0);

using InterpreterFetchTest = InterpreterFixture;

// A loop whose first instruction stores a new word over its second, which it then runs again:
// the instruction cache keeps the old word until icbi drops its line, and with the cache off
// every fetch reads memory.
TEST_F(InterpreterFetchTest, RewrittenCodeRunsAsTheCacheHoldsIt)
{
  struct Case
  {
    const char* name;
    bool icbi;
    bool icache_enabled;
    // After the pass that stores the new word and the addi of the next one.
    u32 r3;
  };
  constexpr Case kCases[] = {
      {"stale line without icbi", false, true, 3},
      {"icbi drops the line", true, true, 102},
      {"cache off reads memory", false, false, 201},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    // +0 stw; +4 addi r3,r3,1 (rewritten to +100); +8 icbi or nop; +12 isync; +16 b back to +0.
    Code({kStoreR5, AddiR3(1), c.icbi ? kIcbi : kNop, kIsync, 0x4BFFFFF0});
    if (c.icache_enabled)
      m_ppc.spr[SPR_HID0] |= HID0::ICE;
    else
      m_ppc.spr[SPR_HID0] &= ~HID0::ICE;
    m_ppc.gpr[3] = 0;
    m_ppc.gpr[4] = kCodeAddress + 4;
    // The first pass stores the word it already holds.
    m_ppc.gpr[5] = AddiR3(1);
    Step(5);
    ASSERT_EQ(m_ppc.pc, kCodeAddress);
    EXPECT_EQ(m_ppc.gpr[3], 1u);
    m_ppc.gpr[5] = AddiR3(100);
    Step(7);
    EXPECT_EQ(m_ppc.gpr[3], c.r3);
    EXPECT_EQ(ReadWord(kCodeAddress + 4), AddiR3(100));
    m_ppc.spr[SPR_HID0] |= HID0::ICE;
  }
}

// mtspr IBAT1L moves the block that holds the code itself: the next instruction, in the same
// line of effective addresses, comes from the new physical block.
TEST_F(InterpreterFetchTest, RemappedInstructionBATReachesTheNextFetch)
{
  constexpr u32 kEffective = 0xA0000000;
  constexpr u32 kOldPhysical = 0x00100000;
  constexpr u32 kNewPhysical = 0x00120000;
  // 128 KiB, supervisor-valid; read-write.
  m_ppc.spr[SPR_IBAT1U] = kEffective | 0x2;
  m_ppc.spr[SPR_IBAT1L] = kOldPhysical | 0x2;
  m_system.GetMMU().IBATUpdated();
  m_ppc.instruction_cache.Reset(m_system.GetJitInterface());

  // mtspr IBAT1L,r6; addi r3,r3,N — N tells which copy ran.
  for (const auto& [physical, imm] : {std::pair{kOldPhysical, 1u}, std::pair{kNewPhysical, 100u}})
  {
    WriteWord(physical, Asm::MTSPR(SPR_IBAT1L, 6));
    WriteWord(physical + 4, AddiR3(imm));
    WriteWord(physical + 8, AddiR3(imm));
  }
  m_ppc.gpr[3] = 0;
  // First with the mapping it has, so that the line is run once before it moves.
  m_ppc.gpr[6] = kOldPhysical | 0x2;
  m_ppc.pc = kEffective;
  Step(2);
  EXPECT_EQ(m_ppc.gpr[3], 1u);
  m_ppc.gpr[6] = kNewPhysical | 0x2;
  m_ppc.pc = kEffective;
  Step(3);
  EXPECT_EQ(m_ppc.gpr[3], 201u);
}

// An interrupt leaves a loop the interpreter has run many times for the vector (untranslated,
// another MSR), and rfi comes back to the loop, which goes on from where it was.
TEST_F(InterpreterFetchTest, InterruptLeavesAndRejoinsARunLoop)
{
  // The loop: addi r3,r3,1; b back.
  Code({AddiR3(1), 0x4BFFFFFC});
  // The external interrupt's handler: addi r7,r7,1; rfi.
  constexpr u32 kVector = 0x500;
  WriteWord(kVector, Asm::D(14, 7, 7, 1));
  WriteWord(kVector + 4, Asm::XL(0, 0, 50, 0));
  m_ppc.gpr[3] = 0;
  m_ppc.gpr[7] = 0;
  Step(20);
  EXPECT_EQ(m_ppc.gpr[3], 10u);

  m_ppc.msr |= MSR::EE;
  m_ppc.pending_exceptions |= PowerPC::ExceptionBit::External;
  m_power_pc.CheckExternalExceptions();
  ASSERT_EQ(m_ppc.pc, kVector);
  Step(2);
  EXPECT_EQ(m_ppc.gpr[7], 1u);
  EXPECT_EQ(m_ppc.pc, kCodeAddress);
  Step(4);
  EXPECT_EQ(m_ppc.gpr[3], 12u);
  EXPECT_EQ(m_ppc.gpr[7], 1u);
}
// Fetches from a kept line skip the cache's lookup: the cache must end in the state the plain
// fetches leave, lines, tags and replacement order, when a loop's lines share one set and evict
// each other, when they lie in sets of their own, and when another reader's hits move the order
// of a kept line's set.
TEST_F(InterpreterFetchTest, TheCacheEndsAsThePlainFetchesLeaveIt)
{
  struct Case
  {
    const char* name;
    u32 stride;
    u32 lines;
    // Fetched by another reader before every step (0: none), as a debugger or a runner does.
    u32 outside = 0;
  };
  constexpr Case kCases[] = {
      {"ten lines in one set", 0x1000, 10},
      {"twelve lines in sets of their own", 0x20, 12},
      {"another reader hits a line of the loop's set", 0x20, 1, kCodeAddress + 0x1000},
  };
  PowerPC::InstructionCache& icache = m_ppc.instruction_cache;
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    // Each line: addi r3,r3,1 twice, then a branch to the next line; the last goes back.
    for (u32 i = 0; i < c.lines; ++i)
    {
      const u32 at = kCodeAddress + i * c.stride;
      const u32 next = i + 1 == c.lines ? kCodeAddress : at + c.stride;
      WriteWord(at, AddiR3(1));
      WriteWord(at + 4, AddiR3(1));
      WriteWord(at + 8, 0x48000000 | ((next - (at + 8)) & 0x03FFFFFC));
    }
    icache.Reset(m_system.GetJitInterface());
    m_ppc.gpr[3] = 0;
    m_ppc.pc = kCodeAddress;
    std::vector<u32> fetched;
    for (u32 step = 0; step < 3 * c.lines * 5; ++step)
    {
      if (c.outside != 0)
        m_system.GetMMU().TryReadInstruction(c.outside);
      fetched.push_back(m_ppc.pc);
      Step();
    }
    EXPECT_EQ(m_ppc.gpr[3], 2 * c.lines * 5);
    const auto plru = icache.plru;
    const auto valid = icache.valid;
    const auto tags = icache.tags;

    icache.Reset(m_system.GetJitInterface());
    for (u32 pc : fetched)
    {
      if (c.outside != 0)
        m_system.GetMMU().TryReadInstruction(c.outside);
      m_system.GetMMU().ReadOpcode(pc);
    }
    EXPECT_EQ(icache.plru, plru);
    EXPECT_EQ(icache.valid, valid);
    for (u32 set = 0; set < PowerPC::CACHE_SETS; ++set)
    {
      for (u32 way = 0; way < PowerPC::CACHE_WAYS; ++way)
      {
        if ((valid[set] & (1u << way)) != 0)
        {
          EXPECT_EQ(icache.tags[set][way], tags[set][way]) << set << " " << way;
        }
      }
    }
  }
}
} // namespace
