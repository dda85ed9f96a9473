// The debug interface over the debugger tests' guest program: patches, watches, disassembly,
// memory text, colours, breakpoint editing and the capture logger choice.

#include <filesystem>
#include <fstream>

#include "Common/Debug/GekkoDisassembler.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Debugger/PPCDebugInterface.h"
#include "Core/HW/DSP.h"
#include "Core/NetworkCaptureLogger.h"
#include "Core/PatchEngine.h"
#include "Core/PowerPC/MMU.h"
#include "TestSupport/PowerPC/GuestDebugFixture.h"
#include "TestSupport/TempFolder.h"

namespace
{
using PowerPC::MMU;

// Holds one CPU thread guard from SetUp to TearDown, since the interface's calls and the MMU host
// accessors take one. The tests change state through m_debug and then look at the result from
// another side where there is one: guest memory, the patch engine, the memory check list or the
// PPC registers. Guest addresses mostly come from the loaded program's symbols, and 0x90000000
// serves as an address with no RAM behind it.
class PPCDebugInterfaceTest : public GuestDebugFixture
{
protected:
  void SetUp() override
  {
    // The base sets up first and the guard is taken on the finished system; TearDown undoes the
    // two in the opposite order.
    GuestDebugFixture::SetUp();
    m_guard.emplace(m_system);
  }
  void TearDown() override
  {
    // ResetAll needs the guard, so it has to run before the guard is released, and the guard has
    // to be gone before the base takes the machine down.
    m_debug.ResetAll(*m_guard);
    m_guard.reset();
    GuestDebugFixture::TearDown();
  }

  std::vector<u8> Bytes(u32 address, u32 count)
  {
    // Reading byte by byte lets a test compare spans such as 6 bytes, which are no whole number of
    // words, from any alignment.
    std::vector<u8> bytes;
    for (u32 i = 0; i < count; ++i)
      bytes.push_back(MMU::HostRead_U8(*m_guard, address + i));
    return bytes;
  }

  // Bound while the fixture is constructed; m_power_pc belongs to the base class and so exists by
  // then.
  PPCDebugInterface& m_debug = m_power_pc.GetDebugInterface();
  // Optional because the guard can be taken only after the base's SetUp, later than this object's
  // construction, and must end before the base's TearDown.
  std::optional<Core::CPUThreadGuard> m_guard;
};

TEST_F(PPCDebugInterfaceTest, NormalPatchesSwapTheirBytesWithMemory)
{
  const u32 table = Symbol("g_table");
  const std::vector<u8> original = Bytes(table, 6);
  // The second byte equals what memory already holds, so the patch mixes unchanged and changed
  // bytes, and the whole run must still be swapped as one.
  const std::vector<u8> patch = {0xAA, original[1], 0xCC, 0xDD, 0xEE, 0xFF};

  m_debug.AddPatch(*m_guard, table, patch);
  EXPECT_EQ(Bytes(table, 6), patch);
  // Fatal on a mismatch, because the next check indexes the list.
  ASSERT_EQ(m_debug.PatchList().size(), 1u);
  // The record keeps what it replaced while the patch is applied.
  EXPECT_EQ(m_debug.PatchList()[0].bytes, original);
  EXPECT_TRUE(m_debug.IsPatchEnabledAt(table));

  m_debug.DisablePatchAt(*m_guard, 0);
  EXPECT_EQ(Bytes(table, 6), original);
  EXPECT_FALSE(m_debug.IsPatchEnabledAt(table));
  // Disabling twice changes nothing.
  m_debug.DisablePatchAt(*m_guard, 0);
  EXPECT_EQ(Bytes(table, 6), original);
  m_debug.EnablePatchAt(*m_guard, 0);
  EXPECT_EQ(Bytes(table, 6), patch);

  // Adding bytes at the same address replaces the first patch, restoring memory first.
  m_debug.AddPatch(*m_guard, table, std::vector<u8>{0x01});
  ASSERT_EQ(m_debug.PatchList().size(), 1u);
  // Had the six-byte patch been dropped without being undone, bytes 2 to 5 would still read CC DD
  // EE FF here.
  EXPECT_EQ(Bytes(table, 6), (std::vector<u8>{0x01, original[1], original[2], original[3],
                                              original[4], original[5]}));
  // The value form does not look for an earlier patch.
  m_debug.AddPatch(*m_guard, table, 0x12345678u);
  EXPECT_EQ(m_debug.PatchList().size(), 2u);
  EXPECT_EQ(MMU::HostRead_U32(*m_guard, table), 0x12345678u);

  // The two patches overlap: the one-byte record holds original[0], while the word's record holds
  // 01 followed by original[1] to original[3]. Only undoing the newer one first ends in the
  // original bytes; the other order would leave 01 at the start of the table.
  m_debug.ClearPatchList(*m_guard);
  EXPECT_TRUE(m_debug.PatchList().empty());
  EXPECT_EQ(Bytes(table, 6), original);

  // Removing an enabled patch puts the replaced bytes back.
  m_debug.AddPatch(*m_guard, table + 4, 0xCAFEF00Du);
  m_debug.RemovePatchAtAddress(*m_guard, table + 4);
  EXPECT_TRUE(m_debug.PatchList().empty());
  // The word covers table + 4 to table + 7, so the last two of these six bytes would read CA FE if
  // it were still applied.
  EXPECT_EQ(Bytes(table, 6), original);
}

TEST_F(PPCDebugInterfaceTest, PatchOutsideRAMChangesNothingAndKeepsItsBytes)
{
  // No BAT maps 0x90000000 here.
  ASSERT_FALSE(MMU::HostIsRAMAddress(*m_guard, 0x90000000));
  m_debug.AddPatch(*m_guard, 0x90000000, std::vector<u8>{1, 2, 3});
  // An applied patch would hold the replaced bytes here, so finding 1, 2, 3 shows that no swap
  // took place.
  EXPECT_EQ(m_debug.PatchList()[0].bytes, (std::vector<u8>{1, 2, 3}));
}

TEST_F(PPCDebugInterfaceTest, FramePatchesAreReappliedByThePatchEngine)
{
  const u32 table = Symbol("g_table");
  m_debug.AddFramePatch(*m_guard, table, 0x0BADBEEFu);
  // The patch engine is given the patch's index in the list, not its address. The first patch
  // gives 0, the same index that ReapplyPatch and RemovePatchAt take below.
  EXPECT_EQ(PatchEngine::GetFrameMemoryPatches(), std::vector<size_t>{0});
  // Guest code overwrites the patched word; the per-frame pass writes it again.
  MMU::HostWrite_U32(*m_guard, 0, table);
  m_debug.ReapplyPatch(*m_guard, 0);
  EXPECT_EQ(MMU::HostRead_U32(*m_guard, table), 0x0BADBEEFu);
  // Removal must withdraw the index from the patch engine too, or its per-frame pass would name a
  // patch that is gone.
  m_debug.RemovePatchAt(*m_guard, 0);
  EXPECT_TRUE(PatchEngine::GetFrameMemoryPatches().empty());
}

TEST_F(PPCDebugInterfaceTest, WatchesAreRenamedByAddressAndRoundTripAsLines)
{
  EXPECT_EQ(m_debug.AddWatch(0x80001000, "a"), 0u);
  EXPECT_EQ(m_debug.AddWatch(0x80001004, "b"), 1u);
  // An address that is already watched keeps its entry: the call returns the old index 0 instead
  // of 2 and only the name changes.
  EXPECT_EQ(m_debug.AddWatch(0x80001000, "renamed"), 0u);
  EXPECT_EQ(m_debug.WatchAt(0).name, "renamed");
  EXPECT_TRUE(m_debug.IsWatchEnabledAt(0x80001004));
  // Disabling goes by index and the query by address; index 1 is the watch at 80001004.
  m_debug.DisableWatchAt(1);
  EXPECT_FALSE(m_debug.IsWatchEnabledAt(0x80001004));
  m_debug.EditWatchLock(1, true);
  EXPECT_TRUE(m_debug.WatchAt(1).is_locked);
  // With two watches, index 2 is the first one out of range, and the access throws rather than
  // reading past the list.
  EXPECT_THROW(m_debug.WatchAt(2), std::out_of_range);

  const std::vector<std::string> lines = m_debug.ExportWatches();
  // A line is the address as eight hex digits without a prefix, a space and the name. Watch 1 is
  // disabled and locked at this point, and its line shows neither.
  EXPECT_EQ(lines, (std::vector<std::string>{"80001000 renamed", "80001004 b"}));
  // Emptied first, so that the two entries counted below can only come from the import.
  m_debug.ClearWatchList();
  m_debug.ImportWatches(lines);
  ASSERT_EQ(m_debug.WatchList().size(), 2u);
  EXPECT_EQ(m_debug.WatchAt(1).address, 0x80001004u);
  m_debug.RemoveWatchesAt(0x80001000);
  EXPECT_EQ(m_debug.WatchList().size(), 1u);
}

TEST_F(PPCDebugInterfaceTest, DisassemblyMarksHooksAndNamesMissingRAM)
{
  const u32 stop = Symbol("debug_stop");
  // Without a guard the interface does not read guest memory and answers with a placeholder, even
  // for a valid address.
  EXPECT_EQ(m_debug.DisassembleAt(nullptr, stop), "<unknown>");
  EXPECT_EQ(m_debug.DisassembleAt(&*m_guard, 0x90000000), "(No RAM here)");
  const u32 word = MMU::HostReadInstruction(*m_guard, stop);
  // The address is passed to the disassembler along with the word, since the text of a relative
  // branch depends on where it stands.
  EXPECT_EQ(m_debug.DisassembleAt(&*m_guard, stop),
            Common::GekkoDisassembler::Disassemble(word, stop));
  EXPECT_EQ(m_debug.ReadInstructionWord(*m_guard, stop), word);

  MMU::HostWrite_U32(*m_guard, 0x04000002, stop);
  // Only the ending is compared, which leaves the text in front of the mark free to change.
  EXPECT_TRUE(m_debug.DisassembleAt(&*m_guard, stop).ends_with(" (hle)"));
}

TEST_F(PPCDebugInterfaceTest, MemoryAddressesComeFromLoadAndStoreTexts)
{
  // The base registers lie far apart, so a wrong register shows in the result. For example, -0x8
  // (sp) gives 0x80400000 - 8 = 0x803FFFF8, while r31 would give 0x805FFFF8.
  m_ppc.gpr[1] = 0x80400000;
  m_ppc.gpr[2] = 0x80500000;
  m_ppc.gpr[4] = 0x20;
  m_ppc.gpr[31] = 0x80600000;
  struct Case
  {
    std::string text;
    // Empty when the text has no memory operand, as with blr.
    std::optional<u32> address;
  };
  const std::vector<Case> cases = {
      {"lwz r3, -0x8 (sp)", 0x803FFFF8},
      {"stw r0, 0x10 (r31)", 0x80600010},
      {"lwz r3, 0x8 (rtoc)", 0x80500008},
      {"blr", std::nullopt},
      // The disassembler's own texts.
      {Common::GekkoDisassembler::Disassemble(0x8061FFF8, 0), 0x803FFFF8}, // lwz r3,-8(r1)
      {Common::GekkoDisassembler::Disassemble(0x909F0010, 0), 0x80600010}, // stw r4,16(r31)
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(m_debug.GetMemoryAddressFromInstruction(c.text), c.address);
  }
}

TEST_F(PPCDebugInterfaceTest, MemoryTextReadsRAMAndARAM)
{
  const u32 table = Symbol("g_table");
  EXPECT_EQ(m_debug.MemoryWordText(*m_guard, 0, table), "11223344");
  // The dashes fill the same eight columns as a word, so a memory view stays aligned.
  EXPECT_EQ(m_debug.MemoryWordText(*m_guard, 0, 0x90000000), "--------");
  DSP::DSPManager& dsp = m_system.GetDSP();
  const u8 aram[] = {0xDE, 0xAD, 0x12, 0x34};
  // Written one byte at a time from the lowest offset, then read back as a big-endian word: DE at
  // 0x100 becomes the top byte of DEAD1234.
  for (u32 i = 0; i < 4; ++i)
    dsp.WriteARAM(aram[i], 0x100 + i);
  // The number after the guard selects the memory: 0 reads guest RAM, 1 reads ARAM at the given
  // offset.
  EXPECT_EQ(m_debug.ReadWordIn(*m_guard, 1, 0x100), 0xDEAD1234u);
  EXPECT_EQ(m_debug.MemoryWordText(*m_guard, 1, 0x100), "DEAD1234 (ARAM)");
  // Selector 2 yields zero for an offset that holds data under selector 1, yet the text keeps the
  // ARAM suffix.
  EXPECT_EQ(m_debug.MemoryWordText(*m_guard, 2, 0x100), "00000000 (ARAM)");
}

TEST_F(PPCDebugInterfaceTest, SymbolColoursFollowTheSymbolKind)
{
  TempFolder folder;
  const std::string map = folder / "debug_target.map";
  {
    // The stream lives in its own block so that it is flushed and closed before LoadMap opens the
    // file.
    std::ofstream out(map);
    out << ".text section layout\n";
    out << fmt::format("{:08x} {:08x} {:08x}  4 debug_stop\tdebug_target.o\n", Symbol("debug_stop"),
                       m_symbols.at("debug_stop").size, Symbol("debug_stop"));
    out << fmt::format("{:08x} {:08x} {:08x}  4 debug_bottom\tdebug_target.o\n",
                       Symbol("debug_bottom"), m_symbols.at("debug_bottom").size,
                       Symbol("debug_bottom"));
    out << ".data section layout\n";
    out << fmt::format("{:08x} {:08x} {:08x}  4 g_table\tdebug_target.o\n", Symbol("g_table"), 16,
                       Symbol("g_table"));
  }
  ASSERT_TRUE(m_system.GetPPCSymbolDB().LoadMap(*m_guard, map));
  // Function colours depend on the order of the functions in memory, and the order of these two is
  // up to the guest program's build, so they are sorted by address first.
  const u32 first = std::min(Symbol("debug_stop"), Symbol("debug_bottom"));
  const u32 second = std::max(Symbol("debug_stop"), Symbol("debug_bottom"));
  EXPECT_EQ(m_debug.SymbolColor(nullptr, first), 0xFFFFFFu);
  EXPECT_EQ(m_debug.SymbolColor(&*m_guard, first), 0xD0FFFFu);
  EXPECT_EQ(m_debug.SymbolColor(&*m_guard, second), 0xFFD0D0u);
  // Four bytes into the 16-byte table: an address inside a data symbol gets the data colour, not
  // just its start.
  EXPECT_EQ(m_debug.SymbolColor(&*m_guard, Symbol("g_table") + 4), 0xEEEEFFu);
  EXPECT_EQ(m_debug.SymbolColor(&*m_guard, 0x90000000), 0xEEEEEEu);
  // This address has RAM but no symbol, which gives the same white as a missing guard; an address
  // without RAM is grey.
  EXPECT_EQ(m_debug.SymbolColor(&*m_guard, 0x80001000), 0xFFFFFFu);
  EXPECT_EQ(m_debug.DescribeAddress(Symbol("g_table")), "g_table");
  EXPECT_EQ(m_debug.DescribeAddress(0x80001000), " --- ");
}

TEST_F(PPCDebugInterfaceTest, BreakpointsAndMemoryChecksAreEdited)
{
  const u32 stop = Symbol("debug_stop");
  m_debug.FlipBreakpoint(stop);
  EXPECT_TRUE(m_debug.HasBreakpointAt(stop));
  m_debug.FlipBreakpoint(stop);
  EXPECT_FALSE(m_debug.HasBreakpointAt(stop));

  const u32 watched = Symbol("g_watched");
  // The first two flags end up as on_read and on_write, so this check fires on writes only.
  m_debug.FlipMemoryCheck(watched, false, true, false);
  // The query spans four bytes from the address, although the check itself covers a single one,
  // with start equal to end.
  ASSERT_TRUE(m_debug.HasMemoryCheckIn(watched, 4));
  const PowerPC::MemoryCheck& check = m_power_pc.GetMemChecks().GetMemoryChecks()[0];
  EXPECT_EQ(check.start, watched);
  EXPECT_EQ(check.end, watched);
  EXPECT_FALSE(check.on_read);
  EXPECT_TRUE(check.on_write);
  EXPECT_TRUE(check.stop_on_hit);
  // The second flip deletes the entry, so check must not be used from here on.
  m_debug.FlipMemoryCheck(watched, false, true, false);
  EXPECT_FALSE(m_debug.HasMemoryCheckIn(watched, 4));

  // Run to an address: the CPU stops there once.
  m_debug.RunToAddress(stop);
  // RunToAddress has already taken the CPU out of stepping, and RunUntilStop then carries the
  // guest to the stop.
  EXPECT_FALSE(m_system.GetCPU().IsStepping());
  ASSERT_TRUE(RunUntilStop());
  EXPECT_EQ(m_debug.ReadPC(), stop);
  m_debug.WritePC(Symbol("guest_halt"));
  EXPECT_EQ(m_ppc.pc, Symbol("guest_halt"));
}

TEST_F(PPCDebugInterfaceTest, CaptureLoggerFollowsTheSettings)
{
  TempFolder folder;
  // The user path is shared by the whole process, so it is kept here and put back at the end,
  // before the temporary folder goes away.
  const std::string old_user = File::GetUserPath(File::D_USER_IDX);
  File::SetUserPath(File::D_USER_IDX, folder / "user/");

  const auto none = m_debug.GetNetworkCaptureLogger();
  EXPECT_EQ(none->CaptureKind(), IOS::Net::NetworkCaptureType::None);
  // While the settings stay the same the same logger object comes back, so its state carries on
  // between calls.
  EXPECT_EQ(m_debug.GetNetworkCaptureLogger(), none);

  Config::SetCurrent(Config::MAIN_NETWORK_SSL_DUMP_WRITE, true);
  EXPECT_EQ(m_debug.GetNetworkCaptureLogger()->CaptureKind(), IOS::Net::NetworkCaptureType::Raw);

  // The SSL write setting is still on here; the PCAP setting takes precedence over it.
  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, true);
  const auto logger = m_debug.GetNetworkCaptureLogger();
  ASSERT_EQ(logger->CaptureKind(), IOS::Net::NetworkCaptureType::PCAP);
  EXPECT_EQ(m_debug.GetNetworkCaptureLogger(), logger);
  // The cast is valid only because the kind was asserted to be PCAP above.
  auto& pcap = static_cast<IOS::Net::PCAPCaptureLogger&>(*logger);
  EXPECT_TRUE(std::filesystem::exists(pcap.GetPath()));
  EXPECT_TRUE(pcap.GetPath().starts_with(folder / "user/"));

  Config::SetCurrent(Config::MAIN_NETWORK_DUMP_AS_PCAP, false);
  Config::SetCurrent(Config::MAIN_NETWORK_SSL_DUMP_WRITE, false);
  m_debug.ResetAll(*m_guard);
  File::SetUserPath(File::D_USER_IDX, old_user);
}
} // namespace
