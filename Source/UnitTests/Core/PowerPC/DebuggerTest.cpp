// The debugger over a real guest program: breakpoints and memory checks stopping the
// interpreter, the call stack against the program's own back-chain walk, and map files written
// from the program's nm symbol table.

#include <filesystem>
#include <fstream>

#include "Common/FileSystem/FileUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/ConfigManager.h"
#include "Core/Debugger/Debugger_SymbolMap.h"
#include "Core/PowerPC/MMU.h"
#include "TestSupport/PowerPC/GuestDebugFixture.h"

namespace
{
using DebuggerTest = GuestDebugFixture;

TEST_F(DebuggerTest, BreakPointStopsBeforeTheInstruction)
{
  m_power_pc.GetBreakPoints().Add(Symbol("debug_stop"));
  ASSERT_TRUE(RunUntilStop());
  EXPECT_EQ(m_ppc.pc, Symbol("debug_stop"));
  // debug_stop(out, frames): bottom, five recursions, kernel_main, main and the start-up.
  EXPECT_EQ(m_ppc.gpr[4], 8u);

  // A condition picks one call out of the recursion.
  m_power_pc.GetBreakPoints().Clear();
  Reboot();
  // The condition is tested at each arrival, so calls with another value in r4 run on and the
  // guest stops only at the one with 2.
  m_power_pc.GetBreakPoints().Add(Symbol("debug_recurse"), true, false,
                                  Expression::TryParse("r4 == 2"));
  ASSERT_TRUE(RunUntilStop());
  EXPECT_EQ(m_ppc.pc, Symbol("debug_recurse"));
  EXPECT_EQ(m_ppc.gpr[4], 2u);
}

// Each case reboots the guest, runs it to kernel_main and only then adds its check, so start-up
// accesses can't trigger it. The stop must come before the access takes effect: a store has not
// changed memory yet.
TEST_F(DebuggerTest, MemoryChecksStopAtTheAccessAndSuppressIt)
{
  const NmSymbol stop = m_symbols.at("debug_stop");
  const u32 watched = Symbol("g_watched");
  struct Case
  {
    bool on_read;
    bool on_write;
    u32 address;
  };
  const Case cases[] = {
      {false, true, watched},
      {true, false, Symbol("g_table")},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("{:08x}", c.address));
    Reboot();
    // Past the start-up code, which clears the watched word with the rest of BSS.
    m_power_pc.GetBreakPoints().Add(Symbol("kernel_main"));
    ASSERT_TRUE(RunUntilStop());
    m_power_pc.GetBreakPoints().Clear();

    PowerPC::MemoryCheck check;
    check.start = c.address;
    // The end address is inclusive, so start + 3 covers exactly one 32-bit word.
    check.end = c.address + 3;
    check.on_read = c.on_read;
    check.on_write = c.on_write;
    check.log_hits = true;
    {
      // The object that Add returns is destroyed at the closing brace, before the guest runs
      // again.
      auto guard = m_power_pc.GetMemChecks().Add(std::move(check));
    }
    ASSERT_TRUE(RunUntilStop());
    // Stopped on the access inside debug_stop, which has not completed.
    EXPECT_GE(m_ppc.pc, stop.address);
    EXPECT_LT(m_ppc.pc, stop.address + stop.size);
    Core::CPUThreadGuard guard(m_system);
    const u32 inst = PowerPC::MMU::HostRead_U32(guard, m_ppc.pc);
    // The primary opcode is the top six bits of a PowerPC instruction.
    const u32 opcode = inst >> 26;
    if (c.on_write)
    {
      EXPECT_EQ(opcode, 36u); // stw
      EXPECT_EQ(PowerPC::MMU::HostRead_U32(guard, watched), 0u);
      // Resuming runs the store.
      m_power_pc.SingleStep();
      EXPECT_EQ(PowerPC::MMU::HostRead_U32(guard, watched), 8u);
    }
    else
    {
      // The mask keeps the primary opcode (31) and the extended opcode (23, shifted left by one)
      // and drops the register fields, so any lwzx matches.
      EXPECT_EQ(inst & 0xFC0007FE, 0x7C00002Eu); // lwzx
      EXPECT_NE(m_ppc.gpr[3], 0x11223344u);
    }
    // For the write case this comes after the resumed store, which must not count as a second hit.
    EXPECT_EQ(m_power_pc.GetMemChecks().GetMemoryChecks()[0].hit_count, 1u);
    m_power_pc.GetMemChecks().Clear();
  }
}

TEST_F(DebuggerTest, CallStackMatchesTheProgramsOwnBackChain)
{
  m_power_pc.GetBreakPoints().Add(Symbol("debug_stop"));
  ASSERT_TRUE(RunUntilStop());
  Core::CPUThreadGuard guard(m_system);
  const u32 out = m_ppc.gpr[3];
  const u32 frames = PowerPC::MMU::HostRead_U32(guard, out); // not yet stored: read r4
  (void)frames;
  const u32 count = m_ppc.gpr[4];

  std::vector<Orvex_Debugger::CallstackEntry> stack;
  ASSERT_TRUE(Orvex_Debugger::GetCallstack(guard, stack));
  // One entry comes from LR and one from each frame the program counted, so 8 frames give 9
  // entries.
  ASSERT_EQ(stack.size(), count + 1);
  // LR holds the address after the call; taking off 4 gives the call instruction itself.
  EXPECT_EQ(stack[0].address, m_ppc.spr[SPR_LR] - 4);
  for (u32 i = 0; i < count; ++i)
  {
    // The program's saved return addresses start one word into its buffer: frame 0 at out + 4,
    // frame 1 at out + 8.
    const u32 saved_lr = PowerPC::MMU::HostRead_U32(guard, out + 4 + i * 4);
    EXPECT_EQ(stack[i + 1].address, saved_lr - 4) << i;
  }

  // With symbols loaded the lines name the frames: five calls of the recursion.
  PPCSymbolDB& db = m_system.GetPPCSymbolDB();
  const std::string map = testing::TempDir() + "debug_target_stack.map";
  {
    std::ofstream file(map);
    file << ".text section layout\n";
    for (const char* name : {"debug_recurse", "debug_bottom", "kernel_main"})
    {
      const NmSymbol& s = m_symbols.at(name);
      // The first column is the address cut to its low 24 bits, the third the full one: 0x80003100
      // gives 00003100 and 80003100.
      file << fmt::format("  {:08x} {:08x} {:08x}  4 {}\tdebug_target.o\n", s.address & 0xFFFFFF,
                          s.size, s.address, name);
    }
  }
  ASSERT_TRUE(db.LoadMap(Core::CPUThreadGuard(m_system), map));
  stack.clear();
  ASSERT_TRUE(Orvex_Debugger::GetCallstack(guard, stack));
  EXPECT_EQ(stack[0].name, fmt::format(" * debug_bottom [ LR = {:08x} ]\n", stack[0].address));
  // The entry taken from LR prints "LR =" where the others print "addr =", so this prefix counts
  // only entries found by walking the frames.
  const auto named = std::count_if(
      stack.begin(), stack.end(),
      [](const auto& entry) { return entry.name.starts_with(" * debug_recurse [ addr = "); });
  EXPECT_EQ(named, 5);
  std::filesystem::remove(map);
}

TEST_F(DebuggerTest, CallStackLimitsAndErrors)
{
  Core::CPUThreadGuard guard(m_system);
  // 25 chained frames at 0x80100000, 0x80100100, ...; the last back chain is 0.
  for (u32 i = 0; i < 25; ++i)
  {
    const u32 frame = 0x80100000 + i * 0x100;
    // HostWrite_U32 takes the value first and the address second. Each frame holds its back chain
    // at offset 0 and its saved LR at offset 4.
    PowerPC::MMU::HostWrite_U32(guard, i == 24 ? 0 : frame + 0x100, frame);
    PowerPC::MMU::HostWrite_U32(guard, 0x80003000 + i * 8, frame + 4);
  }
  m_ppc.gpr[1] = 0x800FFF00;
  // r1 points to an extra frame below the chain; its back chain leads to the first of the 25,
  // whose saved LR becomes entry 1.
  PowerPC::MMU::HostWrite_U32(guard, 0x80100000, 0x800FFF00);
  m_ppc.spr[SPR_LR] = 0x80003104;
  std::vector<Orvex_Debugger::CallstackEntry> stack;
  ASSERT_TRUE(Orvex_Debugger::GetCallstack(guard, stack));
  // The walk stops after 20 frames although 25 are linked, which with the LR entry makes 21. The
  // last one is frame 19, with 0x80003098 - 4 = 0x80003094.
  ASSERT_EQ(stack.size(), 21u);
  EXPECT_EQ(stack[1].address, 0x80003000u - 4);
  EXPECT_EQ(stack[20].address, 0x80003000u + 19 * 8 - 4);
  EXPECT_EQ(stack[1].name, " *  ---  [ addr = 80002ffc ]\n");

  // A zero back chain ends the walk after its frame.
  PowerPC::MMU::HostWrite_U32(guard, 0, 0x80100100);
  stack.clear();
  ASSERT_TRUE(Orvex_Debugger::GetCallstack(guard, stack));
  EXPECT_EQ(stack.size(), 3u);

  m_ppc.spr[SPR_LR] = 0;
  stack.clear();
  // With LR zero the call fails but still leaves one entry, which carries the error text for
  // display.
  EXPECT_FALSE(Orvex_Debugger::GetCallstack(guard, stack));
  ASSERT_EQ(stack.size(), 1u);
  EXPECT_EQ(stack[0].name, "(error: LR=0)");
  EXPECT_EQ(stack[0].address, 0u);
}

TEST_F(DebuggerTest, MapFromNmLoadsAndLookupsAgree)
{
  // The linker map layout: a section header, then address, size, virtual address, alignment,
  // name and object.
  const std::string map = testing::TempDir() + "debug_target.map";
  {
    std::ofstream file(map);
    file << "UNUSED   00000010 ........ unused_function debug_target.o\n";
    for (const char* section : {".text", ".data"})
    {
      file << section << " section layout\n";
      file << "  Starting        Virtual\n  address  Size   address\n  -----------------------\n";
      for (const auto& [name, s] : m_symbols)
      {
        // In nm's type letters T is code, D initialised data and B BSS; lower case marks a local
        // symbol. BSS symbols go under .data here.
        const bool code = s.type == 'T' || s.type == 't';
        const bool data = s.type == 'D' || s.type == 'd' || s.type == 'B' || s.type == 'b';
        // Symbols without a size are left out, and the lookup loop below skips them too. That loop
        // expects every other symbol in the map, so a sized symbol of another type would need a
        // section here.
        if (s.size == 0 || (std::string(section) == ".text" ? !code : !data))
          continue;
        file << fmt::format("  {:08x} {:06x} {:08x}  4 {}\tdebug_target.o\n", s.address & 0xFFFFFF,
                            s.size, s.address, name);
      }
    }
  }
  PPCSymbolDB& db = m_system.GetPPCSymbolDB();
  ASSERT_TRUE(db.LoadMap(Core::CPUThreadGuard(m_system), map));
  u32 checked = 0;
  for (const auto& [name, s] : m_symbols)
  {
    if (s.size == 0)
      continue;
    SCOPED_TRACE(name);
    // First, middle and last byte: a symbol of size 0x20 is looked up at offsets 0, 0x10 and 0x1f.
    for (u32 address : {s.address, s.address + s.size / 2, s.address + s.size - 1})
    {
      const Common::Symbol* found = db.SymbolContaining(address);
      ASSERT_NE(found, nullptr);
      EXPECT_EQ(found->name, name);
      EXPECT_EQ(found->object_name, "debug_target.o");
      EXPECT_EQ(found->size, s.size);
    }
    // The end is exclusive: one byte past it lies nothing, or a symbol that starts right there.
    const Common::Symbol* after = db.SymbolContaining(s.address + s.size);
    EXPECT_TRUE(after == nullptr || after->address == s.address + s.size);
    ++checked;
  }
  EXPECT_GE(checked, 8u);
  EXPECT_EQ(db.DescribeAddress(0x80800000), " --- ");
  std::filesystem::remove(map);
  EXPECT_FALSE(db.LoadMap(Core::CPUThreadGuard(m_system), map));
}

// The fixture's machine holds the settings object for the whole test.
TEST_F(DebuggerTest, MapPathEscapesTheGameID)
{
  const std::string maps = File::GetUserPath(File::D_MAPS_IDX);
  SConfig& config = SConfig::GetInstance();
  // GetInstance hands out a shared object, so the ID is put back at the end of the test.
  const std::string saved = config.m_debugger_game_id;
  for (const char* id : {"DKVN35", "../../etc/passwd", "..", "a/b\\c:d"})
  {
    config.m_debugger_game_id = id;
    const std::string path = PPCSymbolDB::GetMapPath();
    ASSERT_TRUE(path.starts_with(maps)) << path;
    const std::string name = path.substr(maps.size());
    EXPECT_EQ(name.find('/'), std::string::npos) << name;
    // An unescaped ".." followed by ".map" would give exactly this name, which has no slash for
    // the check above to catch.
    EXPECT_NE(name, "...map");
    EXPECT_TRUE(name.ends_with(".map"));
  }
  // An ID of plain letters and digits must come through unchanged.
  config.m_debugger_game_id = "DKVN35";
  EXPECT_EQ(PPCSymbolDB::GetMapPath(), maps + "DKVN35.map");
  config.m_debugger_game_id = saved;
}
} // namespace
