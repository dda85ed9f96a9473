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

#include "Common/CommonTypes.h"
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
#include "TestSupport/Machine/ConsoleFixture.h"

struct NmSymbol
{
  u32 address = 0;
  u32 size = 0;
  char type = 0;
};

// The command's standard output.
std::string RunCommand(const std::string& command);

// "addr [size] type name" lines of nm -S.
std::map<std::string, NmSymbol> ReadNm(const std::string& elf);

class GuestDebugFixture : public ConsoleFixture
{
protected:
  static inline const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

  void SetUp() override;
  void TearDown() override;

  // A fresh CPU with the program loaded at its entry point.
  void Reboot();

  u32 Symbol(const std::string& name) { return m_symbols.at(name).address; }

  // Runs the interpreter until something stops the CPU; false when the program halted first.
  bool RunUntilStop();

  PowerPC::PowerPCManager& m_power_pc = m_system.GetPowerPC();
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
  std::map<std::string, NmSymbol> m_symbols;
};
