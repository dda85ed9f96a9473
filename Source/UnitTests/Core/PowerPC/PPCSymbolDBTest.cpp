/*
 * Feeds small linker maps and hand-assembled PowerPC code to the symbol database and checks the
 * symbols, notes, call links and hashes that come out. WriteMap puts the text in a temporary file
 * for LoadMap, and WriteCode places instructions in guest RAM where the analyser will read them. A
 * booted machine and a CPU thread guard are needed throughout, because entries are checked against
 * guest memory. Tests that need another configuration drop the guard and the machine, add a config
 * layer, boot again and undo this in reverse order at the end.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PPCAnalyst.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"

namespace
{
// What a map line should turn into. The object is empty when the line names none, and the size is
// 0 for the two-column layout, which carries no size.
struct ExpectedSymbol
{
  std::string name;
  std::string object;
  u32 size;
};

// Exposes the functions map for checking.
class CheckedSymbolDB : public PPCSymbolDB
{
public:
  const XFuncMap& Functions() const { return m_functions; }
};

constexpr u32 kBlr = 0x4E800020;
constexpr u32 kNop = 0x60000000;

// A booted GameCube: map entries are checked against RAM through its BATs.
class PPCSymbolDBTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The thread takes the CPU role before the machine is built and the guard is taken. TearDown
    // goes the other way round: guard, machine, then the role.
    Core::DeclareAsCPUThread();
    m_machine.emplace(m_system, GuestMachine::MachineOptions{});
    m_guard.emplace(m_system);
  }
  void TearDown() override
  {
    m_guard.reset();
    m_machine.reset();
    Core::UndeclareAsCPUThread();
  }

  // Takes effective addresses but writes physical memory, so the top four bits are masked off:
  // 0x80003100 becomes 0x3100. Words are placed one after another, four bytes apart.
  void WriteCode(u32 address, std::initializer_list<u32> words)
  {
    for (u32 word : words)
    {
      m_system.GetMemory().Write_U32(word, address & 0x0FFFFFFF);
      address += 4;
    }
  }

  // Every call uses the same file name, so a path returned earlier refers to the newest text. Load
  // a map before writing the next one.
  std::string WriteMap(const std::string& text)
  {
    const std::string path = (m_folder.Path() / "test.map").string();
    EXPECT_TRUE(File::WriteStringToFile(path, text));
    return path;
  }

  Core::System& m_system = Core::System::GetInstance();
  // Held as optionals so that a test can shut them down and boot again halfway. The guard is
  // declared after the machine and is therefore destroyed before it.
  std::optional<GuestMachine::Machine> m_machine;
  std::optional<Core::CPUThreadGuard> m_guard;
  TempFolder m_folder;
};
} // namespace

TEST_F(PPCSymbolDBTest, MapFileLayouts)
{
  // The symbols listed are the whole expected result, so an ignored entry is tested by its
  // absence. For example, 817FFFF0 plus 0x20 ends at 81800010, past the 24 MiB of RAM that end at
  // 81800000, and 80003100 plus FFFFFFF0 wraps round to 800030F0. In the fourth column "00000100"
  // has eight digits and counts as an address, while "abcd" does not and becomes part of the name.
  const struct
  {
    const char* label;
    const char* text;
    std::vector<std::pair<u32, ExpectedSymbol>> symbols;
  } cases[] = {
      {"three columns with alignment and object",
       ".text section layout\n"
       "  Starting        Virtual\n"
       "  address  Size   address\n"
       "  -----------------------\n"
       "80003100 000040 80003100  4 __start\tcrt0.o\n"
       "80003140 000020 80003140  4 helper (entry of Main)\n",
       {{0x80003100, {"__start", "crt0.o", 0x40}}, {0x80003140, {"Main::helper", "", 0x20}}}},
      {"a last column that is not eight digits keeps three columns",
       ".init section layout\n"
       "80004000 00000010 80004000 abcd init_fn\n",
       {{0x80004000, {"abcd init_fn", "", 0x10}}}},
      {"four columns",
       ".text section layout\n"
       "80005000 00000010 80005000 00000100  8 four\tfour.o\n",
       {{0x80005000, {"four", "four.o", 0x10}}}},
      {"two columns",
       ".text section layout\n"
       "80006000 two_columns\n",
       {{0x80006000, {"two_columns", "", 0}}}},
      {"entries outside RAM and before any section",
       "80001000 00000010 80001000  4 no_section\n"
       ".data section layout\n"
       "817FFFF0 00000020 817FFFF0  4 past_the_end\n"
       "81000000 00000004 81000000  4 table\tdata.o\n",
       {{0x81000000, {"table", "data.o", 4}}}},
      // Sizes that wrap the address space back into RAM, or that no memory region holds, are
      // ignored (a second line for a known address used to re-hash that whole range).
      {"sizes no region holds",
       ".text section layout\n"
       "80003100 00000040 80003100  4 kept\n"
       "80003100 FFFFFFF0 80003100  4 wrapping\n"
       "80003200 7FFFFFF0 80003200  4 huge\n"
       ".data section layout\n"
       "81000000 F0000000 81000000  4 huge_data\n",
       {{0x80003100, {"kept", "", 0x40}}}},
  };

  // Each case gets a new database, so symbols of one layout can't hide a failure in the next. The
  // count is compared first, because the lookups below would miss an extra symbol.
  for (const auto& c : cases)
  {
    const std::string path = WriteMap(c.text);
    CheckedSymbolDB db;
    ASSERT_TRUE(db.LoadMap(*m_guard, path)) << c.label;
    EXPECT_EQ(db.GetMapName(), path);
    ASSERT_EQ(db.Functions().size(), c.symbols.size()) << c.label;
    for (const auto& [address, expected] : c.symbols)
    {
      const auto it = db.Functions().find(address);
      ASSERT_NE(it, db.Functions().end()) << c.label;
      EXPECT_EQ(it->second.name, expected.name) << c.label;
      EXPECT_EQ(it->second.object_name, expected.object) << c.label;
      EXPECT_EQ(it->second.size, expected.size) << c.label;
    }
  }
}

// With a RAM override far below the console's size, entries near and past the end of RAM and
// in the fake VMEM are checked without reading outside guest memory.
TEST_F(PPCSymbolDBTest, SmallRAMOverrideKeepsMapChecksInBounds)
{
  // The RAM size is settled at boot, so the running machine has to go before the override is set.
  // The guard goes first, as in TearDown.
  m_guard.reset();
  m_machine.reset();
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Config::SetCurrent(Config::MAIN_RAM_OVERRIDE_ENABLE, true);
  // With 64 KiB, RAM ends at 0x80010000: the entry at 8000fff0 with size 0x20 starts inside and
  // runs 16 bytes over, and the one at 80010000 starts just outside.
  Config::SetCurrent(Config::MAIN_MEM1_SIZE, 0x10000u);
  m_machine.emplace(m_system, GuestMachine::MachineOptions{});
  m_guard.emplace(m_system);
  ASSERT_EQ(m_system.GetMemory().GetRamSizeReal(), 0x10000u);
  // The two assertions make sure that the override took effect and that the fake VMEM exists;
  // otherwise the entries below would not test the intended bounds.
  ASSERT_NE(m_system.GetMemory().GetFakeVMEM(), nullptr);
  const std::vector<std::string> entries{
      "80000000 00000010 80000000 0 a",
      "8000fff0 00000020 8000fff0 0 a",
      "80010000 00000010 80010000 0 a",
      "80000000 0000ffff 80000000 0 b",
      "7e000000 00000010 7e000000 0 a",
      "7e000000 01000000 7e000000 0 b",
      "7ffffff0 00000010 7ffffff0 0 a",
      "7ffffff0 03f00000 7ffffff0 0 a",
      "4e000000 00000010 4e000000 0 a",
      "4ffffffc 03fffff0 4ffffffc 0 a",
      "c000fff0 00000020 c000fff0 0 a",
      "0 a",
      "7e000000 a",
      "80000000 a",
  };
  // The section decides how an entry is treated, so the 14 entries are tried as code, as data and
  // before any section, 42 maps in all.
  for (const char* section : {".text section layout\n", ".data section layout\n", ""})
    for (const std::string& entry : entries)
    {
      // Each entry appears twice because the second line meets an address that may already be
      // known, which takes the path that hashes the existing symbol again.
      const std::string text = section + entry + "\n" + entry + "\n";
      SCOPED_TRACE(text);
      CheckedSymbolDB db;
      // Entries that are ignored don't make the load fail, so true is expected for valid and
      // invalid ranges alike. The test is about the memory accesses made on the way.
      EXPECT_TRUE(db.LoadMap(*m_guard, WriteMap(text)));
    }
  // The layer is removed once nothing runs on its settings. TearDown then resets two empty
  // optionals, which does nothing.
  m_guard.reset();
  m_machine.reset();
  Config::RemoveLayer(Config::LayerType::CurrentRun);
}

// In real mode address 3 is RAM; a second entry of size 0 there rehashes the symbol over no
// words, not from 3 to the end of the address space.
TEST_F(PPCSymbolDBTest, RepeatedEmptySymbolNearZeroHashesNothing)
{
  m_guard.reset();
  m_machine.reset();
  Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
  Config::SetCurrent(Config::MAIN_MMU, true);
  m_machine.emplace(m_system, GuestMachine::MachineOptions{});
  // Clearing DR turns data translation off. MSRUpdated has to follow, since state derived from the
  // MSR doesn't change when the register is written directly.
  m_system.GetPPCState().msr &= ~MSR::DR;
  m_system.GetPowerPC().MSRUpdated();
  m_guard.emplace(m_system);
  CheckedSymbolDB db;
  ASSERT_TRUE(db.LoadMap(*m_guard, WriteMap(".data section layout\n80000000 first\n"
                                            "00000003 low\n00000003 again\n")));
  const auto it = db.Functions().find(3);
  ASSERT_NE(it, db.Functions().end());
  EXPECT_EQ(it->second.name, "again");
  EXPECT_EQ(it->second.size, 0u);
  // The last word of a symbol is at start + size - 4. For 3 and size 0 that wraps to 0xFFFFFFFF,
  // so an empty symbol needs its own answer, a hash of 0.
  EXPECT_EQ(it->second.hash, 0u);
  m_guard.reset();
  m_machine.reset();
  Config::RemoveLayer(Config::LayerType::CurrentRun);
}

TEST_F(PPCSymbolDBTest, MissingMapLeavesDatabase)
{
  const std::string path = WriteMap(".text section layout\n80003100 00000010 80003100 "
                                    " 4 kept\n");
  PPCSymbolDB db;
  ASSERT_TRUE(db.LoadMap(*m_guard, path));
  // A file that can't be opened must be noticed before the old contents are cleared: both the
  // symbol and the map name of the earlier load are still there.
  EXPECT_FALSE(db.LoadMap(*m_guard, (m_folder.Path() / "missing.map").string()));
  EXPECT_EQ(db.FindByFunctionName("kept").size(), 1u);
  EXPECT_EQ(db.GetMapName(), path);
}

TEST_F(PPCSymbolDBTest, NotesNestAndSymbolsAreAnalysed)
{
  // f: 0x3C bytes of code ending in blr, mapped with size 0x40.
  WriteCode(0x80003100, {kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop, kNop,
                         kNop, kNop, kBlr, kNop});
  // g calls f.
  WriteCode(0x80003200, {0x4BFFFF01 /* bl 0x80003100 */, kBlr});
  // Four entries load: f and g as functions, outer and inner as notes. The last one runs from
  // 817FFFF8 to 81800008, eight bytes past the end of RAM, and is the one counted as ignored.
  const std::string path = WriteMap(".text section layout\n"
                                    "80003100 00000040 80003100  4 f\tf.o\n"
                                    "80003200 00000008 80003200  4 g\tg.o\n"
                                    ".note section layout\n"
                                    "80004000 00000100 80004000  4 outer\n"
                                    "80004010 00000010 80004010  4 inner\n"
                                    ".data section layout\n"
                                    "817FFFF8 00000010 817FFFF8  4 past_the_end\n");
  CheckedSymbolDB db;
  // The capture has to exist before LoadMap, which writes the messages checked below.
  LogCapture log({"SYMBOLS"});
  ASSERT_TRUE(db.LoadMap(*m_guard, path));
  EXPECT_TRUE(log.Contains("Analysed symbol (f) size mismatch, 64 expected but 60 computed"));
  EXPECT_TRUE(log.Contains("4 symbols loaded, 1 symbols ignored."));

  const Common::Symbol& f = db.Functions().at(0x80003100);
  // The analyser finds 15 instructions, 60 bytes, but the size from the map is kept. The mismatch
  // is only logged.
  EXPECT_EQ(f.size, 0x40u);
  EXPECT_TRUE(f.analyzed);
  // f calls nothing, which makes it a leaf, and has no branch inside, which makes it straight.
  EXPECT_EQ(f.flags, Common::Symbol::kFlagLeaf | Common::Symbol::kFlagStraight);
  // The bl in g jumps back 0x100 bytes from 80003200 to 80003100. The link is stored on both
  // sides: f lists the caller's start and the address of the call, equal here because the bl is
  // g's first word, and g lists f as its target.
  ASSERT_EQ(f.callers.size(), 1u);
  EXPECT_EQ(f.callers[0].function, 0x80003200u);
  EXPECT_EQ(f.callers[0].call_address, 0x80003200u);
  const Common::Symbol& g = db.Functions().at(0x80003200);
  EXPECT_EQ(g.flags & Common::Symbol::kFlagLeaf, 0u);
  ASSERT_EQ(g.calls.size(), 1u);
  EXPECT_EQ(g.calls[0].function, 0x80003100u);

  // Notes are kept apart from functions. The layer is the nesting depth: inner covers
  // 80004010-8000401F, within outer's 80004000-800040FF, so it gets layer 1.
  const auto notes = db.GetNotes();
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes.at(0x80004000).layer, 0u);
  EXPECT_EQ(notes.at(0x80004010).layer, 1u);
  EXPECT_EQ(notes.at(0x80004010).name, "inner");

  // Code outside RAM is taken only between two blr; with bad set data is never taken.
  const std::string bad = WriteMap(".text section layout\n"
                                   "80003104 00000038 80003104  4 between\n"
                                   ".data section layout\n"
                                   "81000000 00000004 81000000  4 table\n");
  // Puts a blr in the word just before "between". Its last word, at 80003104 + 0x38 - 4 =
  // 80003138, is the blr that already ended f, so the range now lies between two of them.
  WriteCode(0x80003100, {kBlr});
  ASSERT_TRUE(db.LoadMap(*m_guard, bad, true));
  // One function is left: f and g from the first load are gone, and table is refused although its
  // address is in RAM.
  EXPECT_EQ(db.Functions().size(), 1u);
  EXPECT_TRUE(db.Functions().contains(0x80003104));
}

TEST_F(PPCSymbolDBTest, AnalysingNamesNewFunctionsAndHashesInstructionKinds)
{
  // Five words, 0x14 bytes. The beq at 80003108 skips one instruction and lands on the blr at
  // 80003110, so the analyser has to follow both paths to find the end.
  WriteCode(0x80003100, {0x38600001 /* li r3,1 */, 0x2C030000 /* cmpwi r3,0 */,
                         0x41820008 /* beq +8 */, 0x38600002 /* li r3,2 */, kBlr});
  // The same code with other immediates and branch distances.
  WriteCode(0x80003200, {0x38600007 /* li r3,7 */, 0x2C030005 /* cmpwi r3,5 */,
                         0x4182000C /* beq +12 */, 0x38600003 /* li r3,3 */, kBlr});
  PPCSymbolDB db;
  Common::Symbol* symbol = db.AnalyseAndAddFunction(*m_guard, 0x80003100);
  ASSERT_NE(symbol, nullptr);
  EXPECT_EQ(symbol->name, "zz_80003100_");
  EXPECT_EQ(symbol->size, 0x14u);
  // An internal conditional branch: not straight.
  EXPECT_EQ(symbol->flags, Common::Symbol::kFlagLeaf);
  // A known address gives null, not the existing symbol, so callers can't use the result to look a
  // function up.
  EXPECT_EQ(db.AnalyseAndAddFunction(*m_guard, 0x80003100), nullptr);
  // The end passed is the address of the last word, 80003200 + 0x14 - 4, not one past it. Equal
  // hashes show that immediates and branch distances don't count.
  EXPECT_EQ(PPCAnalyst::PPCAnalyzer::FunctionSignatureHash(*m_guard, 0x80003200, 0x80003210),
            symbol->hash);
  // Another register is another signature.
  WriteCode(0x80003200, {0x38800007 /* li r4,7 */});
  EXPECT_NE(PPCAnalyst::PPCAnalyzer::FunctionSignatureHash(*m_guard, 0x80003200, 0x80003210),
            symbol->hash);

  // Walking into something that is not code fails and adds nothing.
  WriteCode(0x80003300, {0x00000000});
  EXPECT_EQ(db.AnalyseAndAddFunction(*m_guard, 0x80003300), nullptr);
  EXPECT_EQ(db.SymbolContaining(0x80003300), nullptr);

  // Naming an analysed address renames the symbol and keeps its analysis.
  db.AddNamedSymbol(*m_guard, 0x80003100, 0x14, "named", "o.o", Common::Symbol::Type::Function);
  // 80003104 is the second instruction, so the symbol is found by its range and not by its start
  // address.
  EXPECT_EQ(db.SymbolContaining(0x80003104)->name, "named");
}
