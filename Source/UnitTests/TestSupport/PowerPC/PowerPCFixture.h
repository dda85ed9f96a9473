#pragma once

// A started GameCube or Wii with guest memory, the MMIO table and a reset CPU on the
// interpreter, on the test's thread declared as the CPU thread. Shut down again after each test.

#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/Host/FPURoundMode.h"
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
#include "TestSupport/Machine/ConsoleFixture.h"

class PowerPCFixture : public ConsoleFixture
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

  void SetUp() override;
  void TearDown() override;

  void Boot(Machine machine);

  // DBAT0 maps effective 0x80000000 to physical 0 over 256 MiB, as the console's OS does.
  void MapKernelBATs();

  AlertRecorder m_alerts;
  Memory::MemoryManager& m_memory = m_system.GetMemory();
  PowerPC::PowerPCManager& m_power_pc = m_system.GetPowerPC();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
  PowerPC::MMU& m_mmu = m_system.GetMMU();
};
