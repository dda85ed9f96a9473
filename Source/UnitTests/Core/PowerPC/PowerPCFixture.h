#pragma once

// A booted GameCube or Wii with guest memory, the MMIO table and a reset CPU, on the test's
// thread declared as the CPU thread. Shut down again after each test.

#include <memory>

#include <gtest/gtest.h>

#include "Common/AlertRecorder.h"
#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FPURoundMode.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

class PowerPCFixture : public ::testing::Test
{
protected:
  struct Machine
  {
    bool wii = false;
    bool mmu = true;
    bool dcache = false;
  };

  void SetUp() override
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Core::DeclareAsCPUThread();
    Boot({});
  }

  void TearDown() override
  {
    Common::LoadDefaultSIMDState();
    if (m_memory.IsInitialized())
      m_memory.Shutdown();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    m_system.SetIsWii(false);
    m_system.Initialize();
    m_system.GetProcessorInterface().m_interrupt_cause = 0;
    Core::UndeclareAsCPUThread();
  }

  void Boot(Machine machine)
  {
    if (m_memory.IsInitialized())
      m_memory.Shutdown();
    Config::SetCurrent(Config::MAIN_MMU, machine.mmu);
    Config::SetCurrent(Config::MAIN_ACCURATE_CPU_CACHE, machine.dcache);
    m_system.Initialize();
    m_system.SetIsWii(machine.wii);
    m_memory.Init();
    m_memory.InitMMIO(m_system);
    m_system.GetGPFifo().Init();
    m_power_pc.RefreshConfig();
    m_ppc.instruction_cache.Init(m_memory);
    m_ppc.data_cache.Init(m_memory);
    m_power_pc.ResetRegisters();
    m_system.GetProcessorInterface().m_interrupt_cause = 0;
  }

  // DBAT0 maps effective 0x80000000 to physical 0 over 256 MiB, as the console's OS does.
  void MapKernelBATs()
  {
    m_ppc.spr[SPR_DBAT0U] = 0x80001FFF;
    m_ppc.spr[SPR_DBAT0L] = 0x00000002;
    m_ppc.spr[SPR_IBAT0U] = 0x80001FFF;
    m_ppc.spr[SPR_IBAT0L] = 0x00000002;
    m_mmu.DBATUpdated();
    m_mmu.IBATUpdated();
  }

  AlertRecorder m_alerts;
  Core::System& m_system = Core::System::GetInstance();
  Memory::MemoryManager& m_memory = m_system.GetMemory();
  PowerPC::PowerPCManager& m_power_pc = m_system.GetPowerPC();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
  PowerPC::MMU& m_mmu = m_system.GetMMU();
};
