// The guest report formatter against glibc's printf: a gcc-compiled guest program calls its
// report functions with a table of formats, the hooks format them from the guest's registers,
// stack and va_list, and the same table printed by glibc under qemu-ppc is the oracle. The
// cases where the guest library differs from C have their expected text here.

#include <bit>
#include <cstring>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Boot/ElfReader.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HLE/HLE.h"
#include "Core/HLE/HLE_OS.h"
#include "Core/HLE/HLE_VarArgs.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LineMatcher.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
const std::string kGuestDir = VELMORA_TEST_BINARY_DIR "/guest/";

std::vector<std::string> ReportedLines(const std::string& log)
{
  static const TestSupport::LineMatcher line(R"([0-9a-f]{8}->[0-9a-f]{8}\| (.*))");
  std::vector<std::string> lines;
  std::istringstream stream(log);
  std::string text;
  while (std::getline(stream, text))
  {
    if (const auto match = line.Search(text))
      lines.push_back((*match)[1]);
  }
  return lines;
}

class GuestMachineTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartMachine({});
  }

  void TearDown() override
  {
    HLE::ClearHookMap();
    m_system.GetPPCSymbolDB().Clear();
    ConsoleFixture::TearDown();
  }

  AlertRecorder m_alerts;
  PowerPC::PowerPCState& m_ppc = m_system.GetPPCState();
};

using GuestReportTest = GuestMachineTest;

TEST_F(GuestReportTest, FormatsLikeTheGuestLibrary)
{
  const ElfReader elf(kGuestDir + "report_guest.elf");
  ASSERT_TRUE(elf.IsValid());
  ASSERT_TRUE(elf.LoadIntoMemory(m_system));
  {
    Core::CPUThreadGuard guard(m_system);
    ASSERT_TRUE(elf.LoadSymbols(guard, m_system.GetPPCSymbolDB(), "report_guest.elf"));
  }
  HLE::PatchFunctions(m_system);
  m_ppc.pc = elf.EntryPoint();

  LogCapture log({"OSREPORT_HLE", "HLE"});
  const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 10'000'000);
  ASSERT_EQ(result.reason, GuestMachine::StopReason::Halted);
  const std::vector<std::string> lines = ReportedLines(log.Take());

  const TestPeer::PeerResult oracle =
      TestPeer::RunCommand("qemu-ppc " + kGuestDir + "report_linux");
  ASSERT_EQ(oracle.status, 0);
  std::vector<std::string> expected;
  std::istringstream stream(oracle.out);
  for (std::string text; std::getline(stream, text);)
    expected.push_back(text);

  // Where the guest library differs from C.
  const std::vector<std::string> own = {
      "800018a8 80000000 1234      |",
      "%jd %zd %td %C %S 5",
      "ab7",
      "%5.2q 9",
      "|5",
      "wide|ab",
      "end %",
      "end %-5",
      // One of the two newlines is dropped; the other ends the log line.
      "trailing newline",
  };
  expected.insert(expected.end(), own.begin(), own.end());

  ASSERT_EQ(lines.size(), expected.size()) << oracle.out;
  for (size_t i = 0; i < lines.size(); ++i)
    EXPECT_EQ(lines[i], expected[i]) << "case " << i;
  EXPECT_TRUE(m_alerts.texts().empty());
}

// A va_list that has used every register takes the next integers from its overflow area, and
// without CR bit 6 it has no floating-point registers.
TEST_F(GuestReportTest, VAListStructReadsTheSaveAreaAndTheOverflowArea)
{
  Core::CPUThreadGuard guard(m_system);
  using PowerPC::MMU;
  const u32 va_list = 0x80100000;
  const u32 save_area = 0x80100100;
  const u32 overflow = 0x80100204; // 4 modulo 8: a double comes from the next multiple of 8
  MMU::HostWrite_U8(guard, 8, va_list);
  MMU::HostWrite_U8(guard, 8, va_list + 1);
  MMU::HostWrite_U32(guard, overflow, va_list + 4);
  MMU::HostWrite_U32(guard, save_area, va_list + 8);
  MMU::HostWrite_U32(guard, 77, overflow);
  MMU::HostWrite_U64(guard, std::bit_cast<u64>(2.5), overflow + 4);
  for (u32 i = 0; i < 8; ++i)
    MMU::HostWrite_U32(guard, 100 + i, save_area + 4 * i);

  m_ppc.cr_fields.SetBit(6, 0);
  LogCapture log({"HLE"});
  HLE::VAListStruct args(guard, va_list);
  EXPECT_EQ(args.GetArgU32(), 77u);
  EXPECT_EQ(args.GetArgF64(), 2.5);
  EXPECT_EQ(args.ArgumentGPR(3), 100u);
  EXPECT_EQ(args.ArgumentGPR(10), 107u);
  EXPECT_EQ(args.ArgumentGPR(2), 0u);
  EXPECT_EQ(args.ArgumentFPR(1), 0u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("VAListStruct at 80100000 doesn't have GPR2!"), std::string::npos);
  EXPECT_NE(text.find("VAListStruct at 80100000 doesn't have FPR1!"), std::string::npos);
}

struct HookCall
{
  const char* hook;
  // r3 to r5 as the guest passes them; the format is at kFormat.
  u32 r3;
  u32 r4;
  u32 r5;
  const char* expected; // the reported text, or null for nothing
  const char* format = "n=%d\n";
};

constexpr u32 kFormat = 0x80200000;
constexpr u32 kObject = 0x80200100;
constexpr u32 kStream = 0x80200200;

class ReportHookTest : public GuestMachineTest, public ::testing::WithParamInterface<HookCall>
{
};

TEST_P(ReportHookTest, PicksTheFormatFromTheCallShape)
{
  const HookCall& call = GetParam();
  Core::CPUThreadGuard guard(m_system);
  m_system.GetMemory().CopyToEmu(kFormat, call.format, std::strlen(call.format) + 1);
  // An object whose first word is a RAM address; a stream record whose descriptor field at
  // +14 is 1 (standard output), and one whose fields are both 3.
  PowerPC::MMU::HostWrite_U32(guard, kFormat, kObject);
  PowerPC::MMU::HostWrite_U16(guard, 1, kStream + 14);
  PowerPC::MMU::HostWrite_U16(guard, 3, kStream + 0x20 + 14);
  PowerPC::MMU::HostWrite_U16(guard, 3, kStream + 0x20 + 2);
  m_ppc.gpr[1] = 0x80300000;
  m_ppc.gpr[3] = call.r3;
  m_ppc.gpr[4] = call.r4;
  m_ppc.gpr[5] = call.r5;
  m_ppc.gpr[6] = 9;
  m_ppc.spr[PowerPC::SPR_LR] = 0x80001234;
  m_ppc.pc = 0x80005678;

  u32 index = 0;
  while (std::string_view(HLE::GetHookByIndex(index).name) != call.hook)
    ++index;
  LogCapture log({"OSREPORT_HLE"});
  HLE::Execute(guard, m_ppc.pc, index);
  const std::vector<std::string> lines = ReportedLines(log.Take());
  if (call.expected)
  {
    EXPECT_EQ(lines, std::vector<std::string>{call.expected});
  }
  else
  {
    EXPECT_TRUE(lines.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, ReportHookTest,
    ::testing::Values(HookCall{"OSReport", kFormat, 5, 0, "n=5"},
                      // A method: r3 is an object, the format follows it.
                      HookCall{"OSReport", kObject, kFormat, 6, "n=6"},
                      // A method with a level number before the format.
                      HookCall{"OSReport", kObject, 2, kFormat, "n=9"},
                      // Formats whose first word translates through
                      // fake VMEM (segments 7 and 4) are no objects.
                      HookCall{"OSReport", kFormat, 5, 0, "pad: 5", "pad: %d\n"},
                      HookCall{"OSReport", kFormat, 5, 0, "Load 5", "Load %d\n"},
                      HookCall{"dprintf", 1, kFormat, 4, "n=4"},
                      HookCall{"dprintf", 3, kFormat, 4, nullptr},
                      HookCall{"fprintf", kStream, kFormat, 8, "n=8"},
                      HookCall{"fprintf", kStream + 0x20, kFormat, 8, nullptr}));

TEST_F(GuestReportTest, OSPanicAlertsAndReturnsToItsCaller)
{
  Core::CPUThreadGuard guard(m_system);
  m_system.GetMemory().CopyToEmu(kFormat, "file.c\n\n", 9);
  m_system.GetMemory().CopyToEmu(kFormat + 0x40, "bad %d\n", 8);
  m_ppc.gpr[1] = 0x80300000;
  m_ppc.gpr[3] = kFormat;
  m_ppc.gpr[4] = 12;
  m_ppc.gpr[5] = kFormat + 0x40;
  m_ppc.gpr[6] = 42;
  m_ppc.spr[PowerPC::SPR_LR] = 0x80001234;
  HLE::Execute(guard, m_ppc.pc, 2);
  EXPECT_EQ(m_ppc.npc, 0x80001234u);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_NE(m_alerts.texts()[0].find("OSPanic: file.c\n: bad 42"), std::string::npos)
      << m_alerts.texts()[0];
}

TEST_F(GuestReportTest, WriteConsoleCutsToItsCount)
{
  struct Case
  {
    u32 count;
    bool reachable;
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {3, true, "hel", nullptr},
      {0, true, "hello", "__write_console uses a size of zero"},
      {99, true, "hello", "__write_console uses an invalid size of 0x00000063"},
      {3, false, "hello", "__write_console uses an unreachable size pointer"},
  };
  LogCapture log({"OSREPORT_HLE"});
  {
    Core::CPUThreadGuard guard(m_system);
    for (const Case& c : cases)
    {
      m_system.GetMemory().CopyToEmu(kFormat, "hello\n", 7);
      PowerPC::MMU::HostWrite_U32(guard, c.count, kFormat + 0x40);
      m_ppc.gpr[1] = 0x80300000;
      m_ppc.gpr[4] = kFormat;
      m_ppc.gpr[5] = c.reachable ? kFormat + 0x40 : 0x0C00'0000;
      HLE::Execute(guard, m_ppc.pc, 19);
    }
  }
  const std::string text = log.Take();
  std::vector<std::string> expected;
  for (const Case& c : cases)
  {
    expected.push_back(c.text);
    if (c.warning)
    {
      EXPECT_NE(text.find(c.warning), std::string::npos) << c.warning << "\n" << text;
    }
  }
  EXPECT_EQ(ReportedLines(text), expected);
}
} // namespace
