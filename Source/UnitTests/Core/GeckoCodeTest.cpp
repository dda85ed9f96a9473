// Gecko codes: the INI reader, the installation of the project's own code handler with its size
// limits, and the handler run on the interpreter, which writes the codes and gives the
// interrupted code back its registers.

#include <array>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/IniFile.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/GeckoCode.h"
#include "Core/HLE/HLE.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestMachine.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/TempFolder.h"

namespace
{
using Gecko::CodeLine;
using Gecko::GeckoCode;
using Gecko::HandlerState;
using PowerPC::MMU;

// A refused line gives nullopt. Fields may be shorter than eight digits, and text after the second
// field is ignored. The nine digits of 043000000 are refused for their length, since the value
// 0x43000000 would still fit in 32 bits.
TEST(GeckoLineTest, ParsesTwoHexadecimalFields)
{
  struct Case
  {
    const char* line;
    std::optional<std::pair<u32, u32>> words;
  };
  const Case cases[] = {
      {"04300000 0BADF00D", std::pair{0x04300000u, 0x0BADF00Du}},
      {"04300000 0BADF00D ignored", std::pair{0x04300000u, 0x0BADF00Du}},
      {"4300 BEEF", std::pair{0x4300u, 0xBEEFu}},
      {"04300000  0BADF00D", std::pair{0x04300000u, 0u}}, // the empty field between the blanks
      {"043000000 0BADF00D", std::nullopt},
      {"plain words", std::nullopt},
      {"04300000", std::nullopt},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.line);
    const std::optional<CodeLine> line = Gecko::ParseCodeLine(c.line);
    ASSERT_EQ(line.has_value(), c.words.has_value());
    if (line)
    {
      EXPECT_EQ(line->address, c.words->first);
      EXPECT_EQ(line->data, c.words->second);
      // The source text is the whole line as given, including the part the parser ignored.
      EXPECT_EQ(line->source_text, c.line);
    }
  }
}

TEST(GeckoLoadTest, ReadsNamesCreatorsNotesAndEnableLists)
{
  // The first code line stands before any name, so it belongs to no code and is dropped. The local
  // file is read after the default one: its codes follow in the list, and its enable list has the
  // last word.
  const TempFolder folder;
  std::ofstream(folder / "default.ini") << "[Gecko]\n"
                                           "04000000 00000001\n"
                                           "+$Infinite Health [Someone]\n"
                                           "* keeps you alive\n"
                                           "04000004 00000002\n"
                                           "# a comment line\n"
                                           "not hex\n"
                                           "$  Spaced name  \n"
                                           "$No creator [Open\n"
                                           "[Gecko_Disabled]\n"
                                           "$Infinite Health\n";
  std::ofstream(folder / "local.ini") << "[Gecko]\n"
                                         "$Mine\n"
                                         "04000008 00000003\n"
                                         "[Gecko_Enabled]\n"
                                         "$Infinite Health\n";
  Common::IniFile default_ini, local_ini;
  default_ini.Load(folder / "default.ini");
  local_ini.Load(folder / "local.ini");
  const std::vector<GeckoCode> codes = Gecko::LoadCodes(default_ini, local_ini);

  ASSERT_EQ(codes.size(), 4u);
  EXPECT_EQ(codes[0].name, "Infinite Health");
  EXPECT_EQ(codes[0].creator, "Someone");
  EXPECT_EQ(codes[0].notes, std::vector<std::string>{" keeps you alive"});
  // Of the four lines under the name, the note goes to notes and the comment is skipped. The line
  // that does not parse is kept as zeros with its text, so that it is not lost.
  ASSERT_EQ(codes[0].lines.size(), 2u);
  EXPECT_EQ(codes[0].lines[1], (CodeLine{0, 0, "not hex"}));
  // The default file disables this code and the local file enables it, so the two flags differ.
  EXPECT_TRUE(codes[0].enabled);
  EXPECT_FALSE(codes[0].enabled_by_default);
  EXPECT_EQ(codes[1].name, "Spaced name");
  EXPECT_EQ(codes[1].creator, "");
  // A creator bracket that is never closed still ends the name, and the rest of the line is the
  // creator.
  EXPECT_EQ(codes[2].name, "No creator");
  EXPECT_EQ(codes[2].creator, "Open");
  EXPECT_EQ(codes[3].name, "Mine");
  EXPECT_TRUE(codes[3].user_defined);
  EXPECT_FALSE(codes[0].user_defined);
}

// Runs each test on a started GameCube with cheats enabled, holding a CPU thread guard so that the
// test body can access guest memory and registers directly. A test may call StartWith again to
// swap the console.
class GeckoHandlerTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartWith(GuestMachine::Console::GameCube);
  }
  // The guard was built on the running system, so it is released before the base fixture takes the
  // machine down. Active codes and hooks are cleared so that none reach the next test.
  void TearDown() override
  {
    Gecko::ClearActiveCodes();
    HLE::ClearHookMap();
    m_guard.reset();
    ConsoleFixture::TearDown();
  }

  // Drops the old guard before the machine is replaced and takes a new one only once the new
  // machine is ready. Cheats have to be on, because with them off EnterCodeHandler installs
  // nothing.
  void StartWith(GuestMachine::Console console)
  {
    m_guard.reset();
    GuestMachine::MachineOptions options;
    options.console = console;
    StartMachine(options);
    Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, true);
    HLE::Reload(m_system);
    m_guard.emplace(m_system);
  }

  // Reads the real handler image from the Sys directory. A failed read is only an EXPECT, as
  // ASSERT cannot be used in a function that returns a value, so callers go on with whatever was
  // read.
  static std::string Handler()
  {
    std::string image;
    EXPECT_TRUE(File::ReadFileToString(File::GetSysDirectory() + "codehandler.bin", image));
    return image;
  }

  u32 Read32(u32 address) { return MMU::HostRead_U32(*m_guard, address); }

  // Optional because it has to be emptied and rebuilt around each machine start; it holds a guard
  // throughout a test body.
  std::optional<Core::CPUThreadGuard> m_guard;
};

// The guest RAM the test codes write to. The low 24 bits of a code's first word are an offset from
// 0x80000000, so 0x04300000 targets 0x80300000.
constexpr u32 kCells = 0x80300000;

// The handler image meets the installation's interface.
TEST_F(GeckoHandlerTest, TheImageFitsTheInterface)
{
  const std::string image = Handler();
  EXPECT_GE(image.size(), Gecko::kMinHandlerSize);
  EXPECT_LE(image.size(), Gecko::kMaxHandlerSize);
  EXPECT_EQ(image.size() % 4, 0u);
  // The image ends with the two words that open the code list, so codes can be placed directly
  // behind it. The explicit length is needed because the literal starts with a zero byte and would
  // otherwise give an empty string.
  EXPECT_EQ(image.substr(image.size() - 8), std::string("\x00\xD0\xC0\xDE\x00\xD0\xC0\xDE", 8));
  // The instruction that installation rewrites for a Wii; without it in the image there would be
  // nothing to patch.
  EXPECT_NE(image.find(std::string("\x3F\x00\xCC\x00", 4)), std::string::npos);
}

// Two fields of a running guest: each time the codes are written, and the interrupted code gets
// back its registers, condition register, link register and paired singles.
TEST_F(GeckoHandlerTest, HandlerWritesTheCodesAndRestoresTheInterruptedState)
{
  // One code of each write size. Type 04 stores the word as it is. Type 00 stores the byte 0x55
  // three more times after the first, giving 0x55555555, and type 02 stores the halfword 0xBEEF
  // once more, giving 0xBEEFBEEF. The disabled code would put 1 in the fourth cell, which must
  // stay 0.
  const std::vector<GeckoCode> codes = {
      {{{0x04300000, 0x600DC0DE, ""}, {0x00300004, 0x00030055, ""}, {0x02300008, 0x0001BEEF, ""}},
       "Cells",
       "",
       {},
       true},
      {{{0x0430000C, 1, ""}}, "Off", "", {}, false},
  };
  Gecko::ActivateCodes(codes);
  EXPECT_EQ(Gecko::CountActiveCodes(), 1u);

  // The interrupted code: a branch to itself.
  constexpr u32 kHaltPC = 0x80004000;
  MMU::HostWrite_U32(*m_guard, 0x48000000, kHaltPC);
  PowerPC::PowerPCState& ppc = m_system.GetPPCState();
  for (u32 i = 0; i < 32; ++i)
    ppc.gpr[i] = 0x11110000 + i;
  // r1 is the stack pointer by convention, so it gets a RAM address in place of the pattern.
  ppc.gpr[1] = 0x80380000;
  ppc.pc = kHaltPC;
  ppc.npc = kHaltPC + 4;
  ppc.spr[SPR_LR] = 0x80005554;
  ppc.spr[SPR_CTR] = 0x12345678;
  ppc.cr_fields.Set(0x2468ACE1);
  for (u32 i = 0; i < 14; ++i)
  {
    // The index sits in the lowest mantissa bits of 2.0 and 1.0, so a value that passed through
    // single precision would lose it and fail. Registers 0 to 13 are the ones a called function
    // may overwrite under the PowerPC calling convention.
    ppc.ps[i].first = 0x4000000000000000ull + i;
    ppc.ps[i].second = 0x3FF0000000000000ull + i;
  }
  // A copy, since ppc refers to the live state that the run changes.
  const std::array<u32, 32> before_gprs = ppc.gpr;

  for (int field = 0; field < 2; ++field)
  {
    SCOPED_TRACE(field);
    // Cleared in each pass, so the second one cannot succeed on values left by the first.
    MMU::HostWrite_U32(*m_guard, 0, kCells);
    MMU::HostWrite_U32(*m_guard, 0, kCells + 4);
    MMU::HostWrite_U32(*m_guard, 0, kCells + 8);
    // The first pass has to install the handler; the second enters it again while it is already in
    // place. Either way the call only redirects pc, and the codes are written when the interpreter
    // runs.
    Gecko::EnterCodeHandler(*m_guard);
    EXPECT_EQ(Gecko::GetHandlerState(), HandlerState::Installed);
    EXPECT_EQ(ppc.pc, Gecko::kEntryAddress);
    // The limit ends a run that never gets back to the halting branch, and the reason then is not
    // Halted.
    const GuestMachine::RunResult result = GuestMachine::RunUntilHalt(m_system, 100'000);
    ASSERT_EQ(result.reason, GuestMachine::StopReason::Halted);
    EXPECT_EQ(ppc.pc, kHaltPC);

    EXPECT_EQ(Read32(kCells), 0x600DC0DEu);
    EXPECT_EQ(Read32(kCells + 4), 0x55555555u);
    EXPECT_EQ(Read32(kCells + 8), 0xBEEFBEEFu);
    EXPECT_EQ(Read32(kCells + 12), 0u);
    for (u32 i = 0; i < 32; ++i)
      EXPECT_EQ(ppc.gpr[i], before_gprs[i]) << "r" << i;
    EXPECT_EQ(ppc.spr[SPR_LR], 0x80005554u);
    EXPECT_EQ(ppc.spr[SPR_CTR], 0x12345678u);
    EXPECT_EQ(ppc.cr_fields.Get(), 0x2468ACE1u);
    for (u32 i = 0; i < 14; ++i)
    {
      EXPECT_EQ(ppc.ps[i].first, 0x4000000000000000ull + i) << "ps" << i;
      EXPECT_EQ(ppc.ps[i].second, 0x3FF0000000000000ull + i) << "ps" << i;
    }
  }
  // The entry hook counts the runs in the first word.
  EXPECT_EQ(Read32(Gecko::kHandlerAddress), 0xD01F1BAFu);
}

TEST_F(GeckoHandlerTest, InstallationLaysOutTheListAndLeavesOutWhatDoesNotFit)
{
  const std::string image = Handler();
  const u32 list = Gecko::kHandlerAddress + static_cast<u32>(image.size());
  // A code line takes 8 bytes. The end marker is not part of this room: with no room at all it
  // lands on kCodeListEnd itself, as the size limit test shows.
  const u32 room_lines = (Gecko::kCodeListEnd - list) / 8;
  GeckoCode too_big{{}, "Too big", "", {}, true};
  too_big.lines.assign(room_lines + 1, CodeLine{0x04300000, 1, ""});
  // The code that is one line too long comes first, to show that leaving it out does not stop the
  // next one from being installed at the head of the list.
  const std::vector<GeckoCode> codes = {
      too_big,
      {{{0x04300004, 2, ""}, {0x04300008, 3, ""}}, "Fits", "", {}, true},
  };
  Gecko::ActivateCodes(codes);

  // The Gecko messages are logged under the ActionReplay type.
  LogCapture log({"ActionReplay"});
  EXPECT_EQ(Gecko::InstallCodeHandler(*m_guard), HandlerState::Installed);
  // The word as installed, before any run; the two runs of the earlier test raise it to
  // 0xD01F1BAF.
  EXPECT_EQ(Read32(Gecko::kHandlerAddress), 0xD01F1BADu);
  EXPECT_EQ(MMU::HostRead_U8(*m_guard, Gecko::kHandlerAddress + 7), 1u);
  EXPECT_EQ(Read32(list - 8), 0x00D0C0DEu);
  EXPECT_EQ(Read32(list - 4), 0x00D0C0DEu);
  EXPECT_EQ(Read32(list), 0x04300004u);
  // The data word of the second line, at 8 + 4. Two lines take 16 bytes, so the end marker follows
  // at offset 16.
  EXPECT_EQ(Read32(list + 12), 3u);
  EXPECT_EQ(Read32(list + 16), 0xF0000000u);
  EXPECT_EQ(Read32(list + 20), 0u);
  EXPECT_EQ(Read32(Gecko::kReturnTrampoline), 0u);
  const std::string text = log.Take();
  EXPECT_NE(text.find(fmt::format("Too many GeckoCodes! Ran out of storage space in Game RAM. "
                                  "Could not write: \"Too big\". Need {} bytes, only {} remain.",
                                  8 * (room_lines + 1), Gecko::kCodeListEnd - list)),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(fmt::format("GeckoCodes: Using 16 of {} bytes", Gecko::kCodeListEnd - list)),
            std::string::npos)
      << text;
}

// Both limits are inclusive, and one byte beyond either fails. The images are filler that is never
// executed, and no codes are active, so the largest image reports 0 bytes used of 0.
TEST_F(GeckoHandlerTest, ImageSizesAtTheLimits)
{
  struct Case
  {
    size_t size;
    HandlerState state;
    const char* log;
  };
  const Case cases[] = {
      {Gecko::kMaxHandlerSize, HandlerState::Installed, "GeckoCodes: Using 0 of 0 bytes"},
      {Gecko::kMaxHandlerSize + 1, HandlerState::InstallFailed,
       "codehandler.bin is too big. The file may be corrupt."},
      {Gecko::kMinHandlerSize, HandlerState::Installed, "GeckoCodes: Using"},
      {Gecko::kMinHandlerSize - 1, HandlerState::InstallFailed,
       "codehandler.bin is too small. The file may be corrupt."},
      {4, HandlerState::InstallFailed, "codehandler.bin is too small. The file may be corrupt."},
      {0, HandlerState::InstallFailed, "codehandler.bin is too small. The file may be corrupt."},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.size);
    // Marker words just below the handler and at the end of the list area. They are written anew
    // for each case because all cases share the same memory and the largest image overwrites the
    // upper one.
    MMU::HostWrite_U32(*m_guard, 0x12345678, Gecko::kHandlerAddress - 4);
    MMU::HostWrite_U32(*m_guard, 0x12345678, Gecko::kCodeListEnd);
    LogCapture log({"ActionReplay"});
    EXPECT_EQ(Gecko::InstallHandlerImage(*m_guard, std::string(c.size, '\x60')), c.state);
    EXPECT_TRUE(log.Contains(c.log));
    // Nothing below the area is touched.
    EXPECT_EQ(Read32(Gecko::kHandlerAddress - 4), 0x12345678u);
    if (c.size == Gecko::kMaxHandlerSize)
    {
      // The largest image reaches exactly to kCodeListEnd, so the empty list's end marker replaces
      // the word there.
      EXPECT_EQ(Read32(Gecko::kCodeListEnd), 0xF0000000u);
    }
  }
}

// A failed installation is not tried again until the codes are activated anew.
TEST_F(GeckoHandlerTest, NoActiveCodesOrAFailedInstallLeaveTheCPUAlone)
{
  // An unchanged pc is the sign that EnterCodeHandler declined to divert the CPU.
  m_system.GetPPCState().pc = 0x80004000;
  Gecko::EnterCodeHandler(*m_guard);
  EXPECT_EQ(Gecko::GetHandlerState(), HandlerState::NotInstalled);
  EXPECT_EQ(m_system.GetPPCState().pc, 0x80004000u);

  Gecko::ActivateCodes({{{{0x04300000, 1, ""}}, "On", "", {}, true}});
  // The code was activated with cheats on; switching them off afterwards is enough to stop the
  // entry and make the active count read 0.
  Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, false);
  Gecko::EnterCodeHandler(*m_guard);
  EXPECT_EQ(Gecko::GetHandlerState(), HandlerState::NotInstalled);
  EXPECT_EQ(Gecko::CountActiveCodes(), 0u);
  Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, true);

  // Savestates carry the state: a failed one comes back failed and stops the entry.
  // One 32-bit value in the host's order.
  std::vector<u8> failed = {2, 0, 0, 0};
  // The state is stored as its number, so InstallFailed has to remain 2 for existing savestates to
  // keep their meaning.
  ASSERT_TRUE(LoadFromBuffer(failed, [](PointerWrap& p) { Gecko::DoState(p); }));
  EXPECT_EQ(Gecko::GetHandlerState(), HandlerState::InstallFailed);
  Gecko::EnterCodeHandler(*m_guard);
  EXPECT_EQ(m_system.GetPPCState().pc, 0x80004000u);
  // The refused entry in between has not altered the state, so it saves to the same four bytes.
  EXPECT_EQ(SaveToBuffer([](PointerWrap& p) { Gecko::DoState(p); }), failed);

  // Activating codes clears the failure, so the next entry may try the installation again.
  Gecko::ActivateCodes({{{{0x04300000, 1, ""}}, "On", "", {}, true}});
  EXPECT_EQ(Gecko::GetHandlerState(), HandlerState::NotInstalled);
}

TEST_F(GeckoHandlerTest, AWiiGetsTheWiiRegisterBase)
{
  // Replaces the GameCube that SetUp started.
  StartWith(GuestMachine::Console::Wii);
  const std::string image = Handler();
  const size_t at = image.find(std::string("\x3F\x00\xCC\x00", 4));
  // The offset becomes a guest address below, so the test has to stop here if the instruction is
  // not found.
  ASSERT_NE(at, std::string::npos);
  LogCapture log({"ActionReplay"});
  EXPECT_EQ(Gecko::InstallCodeHandler(*m_guard), HandlerState::Installed);
  const u32 address = Gecko::kHandlerAddress + static_cast<u32>(at);
  // Only the immediate changes, from 0xCC00 to 0xCD00: the hardware registers start at 0xCC000000
  // on a GameCube and at 0xCD000000 on a Wii.
  EXPECT_EQ(Read32(address), 0x3F00CD00u);
  EXPECT_TRUE(log.Contains(fmt::format("Patching MMIO access at {:08x}", address)));
}
} // namespace
