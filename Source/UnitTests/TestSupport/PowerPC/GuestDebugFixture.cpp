/*
 * Runs a debug target on a full-hardware machine and tells whether it stopped before its end.
 * SetUp boots the image and reads the ELF's symbols through nm, so that tests can place
 * breakpoints by name. Reboot may be called again for a fresh machine with the image reloaded.
 */
#include "TestSupport/PowerPC/GuestDebugFixture.h"

#include <cstdio>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "GuestImage.h"

std::string RunCommand(const std::string& command)
{
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  // A failed start gives an empty string, the same as a command that prints nothing; the exit
  // status is dropped.
  if (pipe == nullptr)
    return out;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0)
    out.append(buffer, read);
  pclose(pipe);
  return out;
}

std::map<std::string, NmSymbol> ReadNm(const std::string& elf)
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
    // nm leaves out the size when it knows none. "80003100 00000020 T main" fills all four words,
    // while "80003100 T main" leaves `d` empty and moves type and name one place forward. The
    // first word must be a hex address, or stoul throws.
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

void GuestDebugFixture::SetUp()
{
  ConsoleFixture::SetUp();
  // Set before Reboot, so the machine is already started in debug mode.
  Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true);
  Reboot();
  m_symbols = ReadNm(kGuestDir + "debug_target.elf");
  // Also catches a failed nm run, which leaves the map empty.
  ASSERT_TRUE(m_symbols.contains("debug_stop"));
}

void GuestDebugFixture::TearDown()
{
  // The system object is shared by all tests in the process, so breakpoints, memory checks and
  // symbols are cleared here and do not reach the next test.
  m_power_pc.GetBreakPoints().Clear();
  m_power_pc.GetMemChecks().Clear();
  m_system.GetPPCSymbolDB().Clear();
  ConsoleFixture::TearDown();
}

void GuestDebugFixture::Reboot()
{
  GuestMachine::MachineOptions options;
  options.hardware = GuestMachine::Hardware::Full;
  // The machine comes first, as the image is written into the memory of the one now running.
  StartMachine(options);
  std::string error;
  const auto image = GuestMachine::LoadGuestImage(kGuestDir + "debug_target.dol", error);
  ASSERT_TRUE(image.has_value()) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
}

bool GuestDebugFixture::RunUntilStop()
{
  // A breakpoint at guest_halt catches the program's normal end. Stopping there returns false, and
  // stopping at another address returns true.
  m_power_pc.GetBreakPoints().Add(Symbol("guest_halt"));
  m_system.GetCPU().Continue();
  // A budget of 2^30 cycles leaves the program room to reach a stop within one slice. If the CPU
  // is not stepping afterwards, the result is false.
  m_ppc.cycles_left = 1 << 30;
  m_system.GetInterpreter().RunSlice(true);
  m_power_pc.GetBreakPoints().Remove(Symbol("guest_halt"));
  return m_system.GetCPU().IsStepping() && m_ppc.pc != Symbol("guest_halt");
}
