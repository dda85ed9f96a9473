#pragma once

// The whole hardware started by HW::Init with the interpreter core, on the test's thread
// declared as the CPU thread; shut down after each test.

#include <algorithm>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"

class HardwareFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Core::DeclareAsCPUThread();
    m_machine.emplace(m_system, GuestMachine::MachineOptions{
                                    .hardware = GuestMachine::Hardware::Full,
                                    .boot_translation = false,
                                });
  }

  void TearDown() override
  {
    m_machine.reset();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    m_system.Initialize();
    Core::UndeclareAsCPUThread();
  }

  // Lets emulated time pass as if the CPU had executed that many cycles, running the events
  // that fall due at each slice end.
  void AdvanceTicks(s64 ticks)
  {
    CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
    const s64 target = core_timing.GetTicks() + ticks;
    while (core_timing.GetTicks() < target)
    {
      const s64 remaining = target - core_timing.GetTicks();
      m_ppc.cycles_left -= static_cast<s32>(std::min<s64>(remaining, m_ppc.cycles_left));
      core_timing.Advance();
    }
  }

  AlertRecorder m_alerts;
  std::optional<GuestMachine::Machine> m_machine;
  Core::System& m_system = Core::System::GetInstance();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
};
