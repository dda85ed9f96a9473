/*
 * Boots the guest program for each test and lets the test run it to a breakpoint or other stop.
 * SetUp turns on the debug-mode setting, builds the machine through Reboot and then fills the
 * symbol map from the ELF, while the code that runs comes from the DOL. Tests find addresses by
 * name through that map, and RunUntilStop relies on it too. The system object is shared by the
 * whole process, so TearDown clears what a test left in it.
 */
#pragma once

// The debugger tests' target program (debug_target.dol) booted on the CPU, with its symbol
// table as powerpc-linux-gnu-nm prints it.

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestImage.h"
#include "GuestMachine.h"

struct NmSymbol
{
  u32 address = 0;
  u32 size = 0;
  char type = 0;
};

// Returns what the command wrote to standard output; the result is also empty when the pipe cannot
// be opened.
inline std::string RunCommand(const std::string& command)
{
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, read);
  pclose(pipe);
  return out;
}

// "addr [size] type name" lines of nm -S.
inline std::map<std::string, NmSymbol> ReadNm(const std::string& elf)
{
  std::map<std::string, NmSymbol> symbols;
  std::istringstream lines(RunCommand(fmt::format("powerpc-linux-gnu-nm -S {}", elf)));
  std::string line;
  while (std::getline(lines, line))
  {
    std::istringstream words(line);
    std::string a, b, c, d;
    words >> a >> b >> c >> d;
    NmSymbol symbol;
    symbol.address = static_cast<u32>(std::stoul(a, nullptr, 16));
    // Three words mean nm printed no size: "80003100 T foo" leaves d empty, so b is the type and
    // size stays 0. In "80003100 00000020 T foo" b is the size, 32.
    if (d.empty())
    {
      symbol.type = b[0];
      symbols[c] = symbol;
    }
    else
    {
      symbol.size = static_cast<u32>(std::stoul(b, nullptr, 16));
      symbol.type = c[0];
      symbols[d] = symbol;
    }
  }
  return symbols;
}

class GuestDebugFixture : public ::testing::Test
{
protected:
  static inline const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

  void SetUp() override
  {
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true);
    Core::DeclareAsCPUThread();
    Reboot();
    m_symbols = ReadNm(kGuestDir + "debug_target.elf");
    // An empty nm result stops the test here, before Symbol's at() would throw.
    ASSERT_TRUE(m_symbols.contains("debug_stop"));
  }

  void TearDown() override
  {
    m_power_pc.GetBreakPoints().Clear();
    m_power_pc.GetMemChecks().Clear();
    m_system.GetPPCSymbolDB().Clear();
    m_machine.reset();
    Core::UndeclareAsCPUThread();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
  }

  // A fresh CPU with the program loaded at its entry point.
  void Reboot()
  {
    // Assigning the new machine alone would construct it while the old one still existed, so the
    // old one goes first.
    m_machine.reset();
    GuestMachine::MachineOptions options;
    options.hardware = GuestMachine::Hardware::Full;
    m_machine = std::make_unique<GuestMachine::Machine>(m_system, options);
    std::string error;
    const auto image = GuestMachine::LoadGuestImage(kGuestDir + "debug_target.dol", error);
    ASSERT_TRUE(image.has_value()) << error;
    ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  }

  u32 Symbol(const std::string& name) { return m_symbols.at(name).address; }

  // Runs the interpreter until something stops the CPU; false when the program halted first.
  bool RunUntilStop()
  {
    m_power_pc.GetBreakPoints().Add(Symbol("guest_halt"));
    m_system.GetCPU().Continue();
    m_ppc.cycles_left = 1 << 30;
    m_system.GetInterpreter().RunSlice(true);
    m_power_pc.GetBreakPoints().Remove(Symbol("guest_halt"));
    // Halting also stops at a breakpoint, so pc tells the two apart. A slice that ends without
    // stepping gives false as well.
    return m_system.GetCPU().IsStepping() && m_ppc.pc != Symbol("guest_halt");
  }

  // Declared first because the next two references are initialised from it.
  Core::System& m_system = Core::System::GetInstance();
  PowerPC::PowerPCManager& m_power_pc = m_system.GetPowerPC();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
  std::map<std::string, NmSymbol> m_symbols;
  std::unique_ptr<GuestMachine::Machine> m_machine;
};
