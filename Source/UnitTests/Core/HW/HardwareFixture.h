#pragma once

// The whole hardware started by HW::Init with the interpreter core, on the test's thread
// declared as the CPU thread; shut down after each test.

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/AlertRecorder.h"
#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

class HardwareFixture : public ::testing::Test
{
protected:
  void SetUp() override
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Config::SetCurrent(Config::MAIN_CPU_CORE, PowerPC::CPUCore::Interpreter);
    // The running game's identity and the SRAM file, one per test process.
    SConfig::Init();
    SConfig::GetInstance().m_sram_path = m_sram_path;
    Core::DeclareAsCPUThread();
    m_system.Initialize();
    HW::Init(m_system);
  }

  void TearDown() override
  {
    HW::Shutdown(m_system);
    File::Delete(m_sram_path, true);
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

  const std::string m_sram_path =
      ::testing::TempDir() + "SRAM-" + std::to_string(getpid()) + ".raw";
  AlertRecorder m_alerts;
  Core::System& m_system = Core::System::GetInstance();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
};
