// The shared guest machine: its options reach the console, and its run loop drives whichever
// CPU core is active.

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/CPUCoreBase.h"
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
} // namespace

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
