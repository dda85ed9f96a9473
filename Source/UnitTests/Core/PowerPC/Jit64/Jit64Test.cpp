// The x86-64 JIT: its code space, block exits and their linking, and guest runs through the
// dispatcher with every instruction falling back to the interpreter.

// The emitter's TEST must be declared before gtest defines its macro of that name.
#include "Core/PowerPC/Jit64/Jit.h"

#include <cstring>
#include <initializer_list>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/x64/HostCodeDumper.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/JitInterface.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/Jit64Fixture.h"

namespace
{
constexpr u32 kAddi = Asm::D(14, 3, 3, 1);      // addi r3, r3, 1
constexpr u32 kHalt = 0x48000000;               // b .
constexpr u32 kSc = 0x44000002;                 // sc
constexpr u32 kMfmsr = Asm::X(31, 4, 0, 0, 83); // mfmsr r4

class Jit64Test : public Jit64Fixture
{
protected:
  void WriteCode(u32 address, std::initializer_list<u32> words)
  {
    u32 at = address;
    for (u32 word : words)
    {
      WriteWord(at, word);
      at += 4;
    }
    for (u32 line = address & ~31u; line < at; line += 32)
      m_power_pc.ScheduleCacheLineInvalidation(line);
  }

  CachedBlock* Compile(u32 address)
  {
    m_ppc.pc = address;
    m_jit->Jit(address);
    return m_jit->GetBlockCache()->GetBlockFromStartAddress(address, m_ppc.feature_flags);
  }

  // The instructions in [code, code + size) as capstone shows them, without their addresses.
  static std::string Disassemble(const u8* code, size_t size)
  {
    std::ostringstream out;
    Common::HostCodeDumperX86().Dump(code, code + size, out);
    std::string text;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);)
      text += line.substr(line.find('\t') + 1) + "\n";
    return text;
  }

  static std::string JumpTo(const u8* target)
  {
    return fmt::format("jmp {:#x}\n", reinterpret_cast<u64>(target));
  }
};

TEST_F(Jit64Test, CodeSpaceIsCarvedIntoItsPieces)
{
  EXPECT_STREQ(m_power_pc.GetCoreName(), "JIT64");
  EXPECT_EQ(m_jit->GetNearCodeSize(), 0x8000000u);
  EXPECT_EQ(m_jit->GetFarCode().GetRegionSize(), 0x4000000u);
  // Near code first, then the constant pool, far code, trampolines and routines.
  EXPECT_EQ(m_jit->GetFarCode().GetRegion(), m_jit->GetRegion() + 0x8000000 + 0x8000);
  const Jit64RoutineTable& routines = m_jit->GetRoutineTable();
  EXPECT_EQ(routines.step_code, m_jit->GetRegion() + 0xC80C000 - 0x4000);

  Compile(kCodeAddress);
  m_jit->ClearCache();
  const auto stats = m_jit->GetCodeSpaceStats();
  ASSERT_EQ(stats.size(), 2u);
  EXPECT_EQ(std::get<0>(stats[0]), "near");
  EXPECT_EQ(std::get<1>(stats[0]), 0x8000000u);
  EXPECT_EQ(std::get<2>(stats[0]), 0.0);
  EXPECT_EQ(std::get<0>(stats[1]), "far");
  EXPECT_EQ(std::get<1>(stats[1]), 0x4000000u);
  // The routines are rebuilt at the same addresses.
  EXPECT_EQ(m_jit->GetRoutineTable().enter_code, routines.enter_code);
}

// Three-instruction blocks: each block ends without a branch and exits to the next one.
TEST_F(Jit64Test, ExitsAreLinkedUnlinkedAndDeadBlocksPoisoned)
{
  m_jit->m_block_size_limit = 3;
  WriteCode(kCodeAddress, {kAddi, kAddi, kAddi, kAddi, kAddi, kAddi, kHalt});
  const u8* unlinked_target = m_jit->GetRoutineTable().dispatcher_no_timing_check;

  CachedBlock* first = Compile(kCodeAddress);
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(first->linkData.size(), 1u);
  const CachedBlock::LinkData& exit = first->linkData[0];
  EXPECT_EQ(exit.exitAddress, kCodeAddress + 12);
  EXPECT_FALSE(exit.linkStatus);
  EXPECT_EQ(Disassemble(exit.exitPtrs, 5), JumpTo(unlinked_target));

  // The successor is placed right behind: the exit becomes a NOP of the distance.
  CachedBlock* second = Compile(kCodeAddress + 12);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->linkData[0].linkStatus);
  const s64 distance = second->normalEntry - exit.exitPtrs;
  ASSERT_GT(distance, 0);
  ASSERT_LE(distance, 8);
  const std::string nop = Disassemble(exit.exitPtrs, static_cast<size_t>(distance));
  EXPECT_EQ(nop.rfind("nop", 0), 0u) << nop;
  EXPECT_EQ(nop.find('\n') + 1, nop.size()) << "one instruction: " << nop;

  // The chain runs to the halt through the linked exits.
  m_ppc.gpr[3] = 0;
  m_ppc.pc = kCodeAddress;
  EXPECT_EQ(GuestMachine::RunUntilHalt(m_system, 1000).reason, GuestMachine::StopReason::Halted);
  EXPECT_EQ(m_ppc.gpr[3], 6u);

  // Destroying the successor unlinks the exit and poisons the entry; its code is free again.
  const u8* second_entry = second->normalEntry;
  const size_t free_before = std::get<1>(m_jit->GetCodeSpaceStats()[0]);
  const size_t second_size = static_cast<size_t>(second->near_end - second->near_begin);
  m_jit->EraseBlock(*second);
  EXPECT_FALSE(first->linkData[0].linkStatus);
  EXPECT_EQ(*second_entry, 0xCC);
  EXPECT_EQ(Disassemble(exit.exitPtrs, 5), JumpTo(unlinked_target));
  EXPECT_EQ(std::get<1>(m_jit->GetCodeSpaceStats()[0]), free_before + second_size);
}

// Exceptions raised by interpreted instructions end the block at the instruction, with the
// guest's exception state as the interpreter leaves it.
TEST_F(Jit64Test, InterpretedExceptionsStopTheBlock)
{
  struct Case
  {
    const char* name;
    u32 word;
    bool user_mode;
    u32 vector;
    u32 srr0_offset; // from the instruction
  };
  constexpr Case kCases[] = {
      {"sc", kSc, false, 0xC00, 4},
      {"mfmsr in user mode", kMfmsr, true, 0x700, 0},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.name);
    m_jit->ClearCache();
    ResetMSR();
    WriteCode(kCodeAddress, {kAddi, c.word, kAddi, kHalt});
    WriteCode(0x80000000 | c.vector, {kHalt});
    if (c.user_mode)
      EnterUserMode();
    m_ppc.gpr[3] = 0;
    m_ppc.pc = kCodeAddress;
    GuestMachine::RunUntilHalt(m_system, 1000);
    EXPECT_EQ(m_ppc.pc & 0xFFFF, c.vector);
    EXPECT_EQ(m_ppc.spr[SPR_SRR0], kCodeAddress + 4 + c.srr0_offset);
    EXPECT_EQ(m_ppc.gpr[3], 1u) << "the instruction after the exception never ran";
  }
}

// A started console, whose CPU manager is stepping between runs.
class Jit64SteppingTest : public Jit64Test
{
protected:
  GuestMachine::MachineOptions Options() const override
  {
    return {.core = PowerPC::CPUCore::JIT64, .hardware = GuestMachine::Hardware::Full};
  }
};

// With debugging on and the CPU stepping, every block is one instruction and none is linked.
TEST_F(Jit64SteppingTest, DebugSteppingCompilesSingleInstructionBlocks)
{
  struct DebugMode
  {
    DebugMode() { Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true); }
    ~DebugMode() { Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, false); }
  } debug_mode;
  ASSERT_TRUE(m_system.GetCPU().IsStepping());
  m_jit->ClearCache();
  WriteCode(kCodeAddress, {kAddi, kAddi, kAddi, kHalt});
  CachedBlock* first = Compile(kCodeAddress);
  CachedBlock* second = Compile(kCodeAddress + 4);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(first->originalSize, 1u);
  ASSERT_EQ(first->linkData.size(), 1u);
  EXPECT_FALSE(first->linkData[0].linkStatus);
}

TEST_F(Jit64Test, UntranslatableStartRaisesIsiWithoutABlock)
{
  const u32 address = 0x90000000; // no BAT maps it
  const size_t blocks = m_jit->GetBlockCache()->GetBlockCount();
  m_ppc.pc = address;
  m_jit->Jit(address);
  EXPECT_EQ(m_jit->GetBlockCache()->GetBlockCount(), blocks);
  EXPECT_EQ(m_ppc.pc, 0x400u);
  EXPECT_EQ(m_ppc.spr[SPR_SRR0], address);
}
} // namespace
