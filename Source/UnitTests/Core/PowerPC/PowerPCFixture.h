#pragma once

// A started GameCube or Wii with guest memory, the MMIO table and a reset CPU on the
// interpreter, on the test's thread declared as the CPU thread. Shut down again after each test.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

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
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"

class PowerPCFixture : public ::testing::Test
{
protected:
  struct Machine
  {
    bool wii = false;
    bool mmu = true;
    bool dcache = false;
    // Full: every hardware block with the CPU thread manager, on the given core.
    GuestMachine::Hardware hardware = GuestMachine::Hardware::CPUAndMemory;
    PowerPC::CPUCore core = PowerPC::CPUCore::Interpreter;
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
    m_machine.reset();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
    m_system.Initialize();
    Core::UndeclareAsCPUThread();
  }

  void Boot(Machine machine)
  {
    m_machine.reset();
    m_machine.emplace(m_system, GuestMachine::MachineOptions{
                                    .console = machine.wii ? GuestMachine::Console::Wii
                                                           : GuestMachine::Console::GameCube,
                                    .mmu = machine.mmu,
                                    .dcache = machine.dcache,
                                    .core = machine.core,
                                    .hardware = machine.hardware,
                                    .boot_translation = false,
                                });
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
  std::optional<GuestMachine::Machine> m_machine;
  Core::System& m_system = Core::System::GetInstance();
  Memory::MemoryManager& m_memory = m_system.GetMemory();
  PowerPC::PowerPCManager& m_power_pc = m_system.GetPowerPC();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
  PowerPC::MMU& m_mmu = m_system.GetMMU();
};
