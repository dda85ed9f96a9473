// The shared guest machine: its options reach the console, its run loop drives whichever
// CPU core is active, and its halting hook sees a branch to itself where a fetch would.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "GuestMachine.h"
#include "TestSupport/PowerPC/InterpreterFixture.h"

namespace
{
// Executes every word as a no-op, one per step, and counts the steps.
class NopCore final : public CPUCoreBase
{
public:
  explicit NopCore(PowerPC::PowerPCState& state) : m_state(state) {}
  void Init() override {}
  void Shutdown() override {}
  void ClearCache() override {}
  void Run() override {}
  void SingleStep() override
  {
    ++steps;
    m_state.pc += 4;
  }
  const char* GetName() const override { return "NopCore"; }

  int steps = 0;

private:
  PowerPC::PowerPCState& m_state;
};

using GuestMachineTest = InterpreterFixture;

// What happens to the watched word, its cache line or its translation before the halting hook
// is asked again.
enum class HaltStep
{
  StoreHalt,      // the branch to itself stored to memory, past the instruction cache
  StoreNop,       // a nop stored the same way
  InvalidateLine, // icbi on the word's line
  CacheOff,       // HID0 with the instruction cache disabled
  CacheLocked,    // HID0 with the instruction cache on and locked (misses allocate nothing)
  RemapBAT,       // the instruction BAT pointed 16 MiB further on, where a nop lies
  RestartMachine, // a fresh console with a nop there, and a new halting source
};

struct HaltCase
{
  const char* name;
  std::vector<std::pair<HaltStep, bool>> steps; // each step, then whether pc halts
};

void PrintTo(const HaltCase& c, std::ostream* out)
{
  *out << c.name;
}

const HaltCase kHaltCases[] = {
    // The cache keeps the line it fetched until icbi drops it, as the console does.
    {"StoreWithoutIcbiKeepsTheLine",
     {{HaltStep::StoreHalt, true},
      {HaltStep::StoreNop, true},
      {HaltStep::InvalidateLine, false},
      {HaltStep::StoreHalt, false},
      {HaltStep::InvalidateLine, true}}},
    // Without the cache every fetch reads memory, so every store shows.
    {"CacheOffSeesEveryStore",
     {{HaltStep::StoreHalt, true},
      {HaltStep::CacheOff, true},
      {HaltStep::StoreNop, false},
      {HaltStep::StoreHalt, true},
      {HaltStep::StoreNop, false}}},
    // A locked cache's miss reads memory and keeps nothing.
    {"LockedCacheMissSeesEveryStore",
     {{HaltStep::CacheLocked, false},
      {HaltStep::InvalidateLine, false},
      {HaltStep::StoreHalt, true},
      {HaltStep::StoreNop, false},
      {HaltStep::StoreHalt, true}}},
    {"BATChangeFollowsTheTranslation", {{HaltStep::StoreHalt, true}, {HaltStep::RemapBAT, false}}},
    {"NewMachineSeesItsOwnCode", {{HaltStep::StoreHalt, true}, {HaltStep::RestartMachine, false}}},
};

class HaltingSourceTest : public InterpreterFixture, public ::testing::WithParamInterface<HaltCase>
{
};
} // namespace

// Each answer of the halting hook's filter is checked beside a fetch of the word at that moment,
// which is what the hook looked at on every call.
TEST_P(HaltingSourceTest, AnswersAsAFetchWould)
{
  constexpr u32 kWatched = kCodeAddress + 0x40;
  constexpr u32 kRemapped = 0x01000000;
  constexpr u32 kNop = 0x60000000;
  constexpr u32 kBranchToSelf = 0x48000000;
  StaticRecompModuleSource source = GuestMachine::HaltingModuleSource("unused");
  WriteWord(kWatched, kNop);
  WriteWord(kWatched + kRemapped, kNop);
  u32 step_number = 0;
  for (const auto& [step, halts] : GetParam().steps)
  {
    switch (step)
    {
    case HaltStep::StoreHalt:
      WriteWord(kWatched, kBranchToSelf);
      break;
    case HaltStep::StoreNop:
      WriteWord(kWatched, kNop);
      break;
    case HaltStep::InvalidateLine:
      m_ppc.instruction_cache.Invalidate(m_memory, m_system.GetJitInterface(), kWatched);
      break;
    case HaltStep::CacheOff:
      m_ppc.spr[SPR_HID0] &= ~HID0::ICE;
      break;
    case HaltStep::CacheLocked:
      m_ppc.spr[SPR_HID0] |= HID0::ICE | HID0::ILOCK;
      break;
    case HaltStep::RemapBAT:
      m_ppc.spr[SPR_IBAT0L] = kRemapped | 0x2;
      m_system.GetMMU().IBATUpdated();
      break;
    case HaltStep::RestartMachine:
      m_machine.reset();
      m_machine.emplace(m_system, Options());
      WriteWord(kWatched, kNop);
      source = GuestMachine::HaltingModuleSource("unused");
      break;
    }
    SCOPED_TRACE(testing::Message() << "step " << step_number++);
    EXPECT_EQ(source.pc_filter(kWatched, source.user), halts);
    const PowerPC::TryReadInstResult fetch = m_system.GetMMU().TryReadInstruction(kWatched);
    EXPECT_EQ(fetch.valid && fetch.hex == kBranchToSelf, halts);
    // Asked again with nothing changed, the answer stays.
    EXPECT_EQ(source.pc_filter(kWatched, source.user), halts);
  }
  EXPECT_TRUE(source.pc_filter(0x00000700, source.user));
}

INSTANTIATE_TEST_SUITE_P(Steps, HaltingSourceTest, ::testing::ValuesIn(kHaltCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(GuestMachineTest, RunLoopStepsTheActiveCore)
{
  // An undefined opcode: the interpreter would alert, the injected core never looks at it.
  Code({0x00000001, 0x00000001, 0x00000001, 0x48000000});
  NopCore core(m_ppc);
  m_power_pc.InjectCore(&core);
  const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 100);
  m_power_pc.InjectCore(nullptr);
  EXPECT_EQ(result.reason, GuestMachine::StopReason::Halted);
  EXPECT_EQ(result.instructions, 3u);
  EXPECT_EQ(core.steps, 3);
  EXPECT_EQ(m_ppc.pc, kCodeAddress + 12);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(GuestMachineTest, OptionsReachTheConsole)
{
  m_machine.reset();
  m_machine.emplace(m_system, GuestMachine::MachineOptions{.console = GuestMachine::Console::Wii,
                                                           .mmu = true,
                                                           .dcache = true,
                                                           .boot_translation = false});
  EXPECT_TRUE(m_system.IsWii());
  EXPECT_NE(m_memory.GetEXRAM(), nullptr);
  EXPECT_TRUE(m_system.IsMMUMode());
  EXPECT_TRUE(Config::Get(Config::MAIN_ACCURATE_CPU_CACHE));
  EXPECT_STREQ(m_power_pc.GetCoreName(), "Interpreter64");
  EXPECT_EQ(m_ppc.msr & (MSR::IR | MSR::DR), 0u);

  m_machine.reset();
  EXPECT_FALSE(m_system.IsWii());
  m_machine.emplace(m_system, GuestMachine::MachineOptions{});
  EXPECT_FALSE(m_system.IsWii());
  EXPECT_FALSE(m_system.IsMMUMode());
  EXPECT_EQ(m_ppc.msr, MSR::FP | MSR::IR | MSR::DR | MSR::RI);
}
