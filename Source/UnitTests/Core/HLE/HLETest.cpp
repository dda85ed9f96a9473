/*
 * Checks how HLE hooks are installed, looked up, removed and run, on a started test machine with a
 * small symbol table. The fixture registers three named functions, and the tests then call
 * HLE::PatchFunctions, Reload or Patch to fill the hook map and look addresses up through Find. A
 * lookup depends on the hook map, the symbol database, the core mode and the debug setting, so the
 * tests change one of these at a time. The last two tests go past lookup and run a hook, first
 * through HLE::Execute and then through an interpreter step.
 */
#include <memory>
#include <optional>
#include <string_view>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"

namespace
{
using PowerPC::CoreMode;

class HLETest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartMachine({});
    // OSReport and a function that happens to hold printf's words too.
    m_symbols.AddKnownSymbol(0x80004000, 0x20, "OSReport", "test");
    // The name is what ties a symbol to a hook: "printf" has one, while "unrelated" below has a
    // symbol but no hook of that name.
    m_symbols.AddKnownSymbol(0x80005000, 0x10, "printf", "test");
    m_symbols.AddKnownSymbol(0x80006000, 0x10, "unrelated", "test");
    m_symbols.Index();
  }

  void TearDown() override
  {
    // The hook map is reached without a system argument, so it is not tied to this machine and has
    // to be emptied before the next test.
    HLE::ClearHookMap();
    m_symbols.Clear();
    ConsoleFixture::TearDown();
  }

  // Looks up without running anything. The result converts to bool, and its hook_index and type
  // mean something only when that is true.
  HLE::TryReplaceFunctionResult Find(u32 address, CoreMode mode = CoreMode::Interpreter)
  {
    return HLE::TryReplaceFunction(m_symbols, address, mode);
  }

  AlertRecorder m_alerts;
  // The machine's own database, not a copy, so a symbol added or cleared here changes what the
  // next lookup finds.
  PPCSymbolDB& m_symbols = m_system.GetPPCSymbolDB();
};

TEST_F(HLETest, SymbolHooksFireAtTheFunctionsFirstWordOnly)
{
  HLE::PatchFunctions(m_system);
  const HLE::TryReplaceFunctionResult entry = Find(0x80004000);
  // Must stop the test on failure, because the next line uses hook_index to pick a hook.
  ASSERT_TRUE(entry);
  EXPECT_EQ(std::string_view(HLE::GetHookByIndex(entry.hook_index).name), "OSReport");
  EXPECT_EQ(entry.type, HLE::HookType::OnEntry);
  // 0x80004004 is the second word of the 0x20-byte OSReport symbol: inside the function, but not
  // its entry.
  EXPECT_FALSE(Find(0x80004004));
  EXPECT_FALSE(Find(0x80006000));

  // Debug-only hooks: always in the interpreter, in the JIT only with debugging on.
  EXPECT_FALSE(Find(0x80004000, CoreMode::JIT));
  Config::SetCurrent(Config::MAIN_INTERFACE_DEBUG_MODE_ENABLED, true);
  EXPECT_TRUE(Find(0x80004000, CoreMode::JIT));

  // Without the symbol the hook no longer fires.
  m_symbols.Clear();
  // PatchFunctions is not called again here, so this shows that the lookup itself consults the
  // symbol database.
  EXPECT_FALSE(Find(0x80004000));
}

TEST_F(HLETest, ReloadInstallsTheFixedHooksAndPatchFunctionsKeepsThem)
{
  struct Case
  {
    bool mios;
    bool cheats;
    bool hb_reload;
    bool gecko;
  };
  // The handler at 0x80001800 is expected only with both MIOS and cheats off. The hooks at
  // 0x800018A8 and 0x80002FFC depend on MIOS alone, so turning cheats on leaves them in place.
  for (const Case c : {Case{false, false, true, true}, Case{false, true, false, true},
                       Case{true, false, false, false}})
  {
    SCOPED_TRACE(::testing::Message() << "mios " << c.mios << " cheats " << c.cheats);
    // Wipes the eight marker bytes left by the previous case. Otherwise the "STUBHAXX" of the
    // first case would still be there in the second, which expects none.
    m_system.GetMemory().Memset(0x1804, 0, 8);
    m_system.SetIsMIOS(c.mios);
    Config::SetCurrent(Config::MAIN_ENABLE_CHEATS, c.cheats);
    HLE::Reload(m_system);
    // The flag is needed only while Reload decides what to install. The lookups and the later
    // PatchFunctions call run with it off in every case.
    m_system.SetIsMIOS(false);
    EXPECT_EQ(static_cast<bool>(Find(0x80001800)), c.hb_reload);
    EXPECT_EQ(m_system.GetMemory().GetString(0x1804, 8) == "STUBHAXX", c.hb_reload);
    EXPECT_EQ(static_cast<bool>(Find(0x800018A8)), c.gecko);
    EXPECT_EQ(static_cast<bool>(Find(0x80002FFC)), c.gecko);
    // Fixed hooks apply in the JIT too; the symbol hooks are back after a reload.
    EXPECT_EQ(static_cast<bool>(Find(0x800018A8, CoreMode::JIT)), c.gecko);
    EXPECT_TRUE(Find(0x80004000));
    // Rebuilding the symbol hooks must neither drop the fixed ones nor add them in the MIOS case,
    // where they were never installed.
    HLE::PatchFunctions(m_system);
    EXPECT_EQ(static_cast<bool>(Find(0x800018A8)), c.gecko);
  }
}

TEST_F(HLETest, UnpatchingByNameAndByRange)
{
  HLE::PatchFunctions(m_system);
  HLE::Patch(m_system, 0x81300000, "AppLoaderReport");
  HLE::Patch(m_system, 0x81300010, "AppLoaderReport");
  // A name without a hook installs nothing, as the failed lookup below shows.
  HLE::Patch(m_system, 0x81300020, "NoSuchHook");
  EXPECT_FALSE(Find(0x81300020));

  // The name is patched at two addresses. The call returns the higher one, 0x81300010, yet the
  // hook at 0x81300000 is gone as well.
  EXPECT_EQ(HLE::UnpatchByName(m_system, "AppLoaderReport"), 0x81300010u);
  EXPECT_FALSE(Find(0x81300000));
  // 0 is the answer when nothing was removed, here for a placeholder entry and for an unknown
  // name.
  EXPECT_EQ(HLE::UnpatchByName(m_system, "FAKE_TO_SKIP_0"), 0u);
  EXPECT_EQ(HLE::UnpatchByName(m_system, "NoSuchHook"), 0u);
  EXPECT_EQ(HLE::UnpatchByName(m_system, "printf"), 0x80005000u);
  EXPECT_FALSE(Find(0x80005000));

  // [start, end): the hook at start goes, the one at end stays.
  HLE::Patch(m_system, 0x80007000, "OSPanic");
  HLE::PatchFunctions(m_system);
  EXPECT_EQ(HLE::UnpatchRange(m_system, 0x80004000, 0x80004000), 0u);
  // The count is in words, not hooks: OSReport covers 0x20 bytes, or 8 words, and (0x80004020 -
  // 0x80004004) / 4 = 7 of them go. The entry word is outside the range, so the hook still fires
  // until the one-word range below removes it.
  EXPECT_EQ(HLE::UnpatchRange(m_system, 0x80004004, 0x80004020), 7u);
  EXPECT_TRUE(Find(0x80004000));
  EXPECT_EQ(HLE::UnpatchRange(m_system, 0x80004000, 0x80004004), 1u);
  EXPECT_FALSE(Find(0x80004000));
}

TEST_F(HLETest, ExecuteRunsTheMaskedIndexAndAlertsOnUndefinedOnes)
{
  Core::CPUThreadGuard guard(m_system);
  PowerPC::PowerPCState& ppc = m_system.GetPPCState();
  ppc.spr[PowerPC::SPR_LR] = 0x80001234;
  // Cleared so that the final check can pass only if the hook itself writes npc.
  ppc.npc = 0;
  HLE::Execute(guard, ppc.pc, 0x100000); // masked to 0: undefined
  HLE::Execute(guard, ppc.pc, 23);
  // Counted before OSPanic runs, since that hook raises an alert of its own.
  ASSERT_EQ(m_alerts.texts().size(), 2u);
  EXPECT_TRUE(m_alerts.Saw("HLE system tried to call an undefined HLE function 0."));
  EXPECT_TRUE(m_alerts.Saw("HLE system tried to call an undefined HLE function 23."));
  // Entry 2 (OSPanic) returns to the caller through the link register.
  m_system.GetMemory().Memset(0x00100000, 0, 16);
  ppc.gpr[1] = 0x80300000;
  ppc.gpr[3] = 0x80100000;
  ppc.gpr[5] = 0x80100000;
  // The mask drops the high bit of 0x200002 and leaves index 2.
  HLE::Execute(guard, ppc.pc, 0x200002);
  EXPECT_EQ(ppc.npc, 0x80001234u);
}

// A replaced function never runs: the interpreter continues at the host function's address.
TEST_F(HLETest, TheInterpreterHonoursReplaceAndOnEntryHooks)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  PowerPC::PowerPCState& ppc = m_system.GetPPCState();
  // 0x80006000: li r3, 7; blr. OSPanic replaced at 0x80007000: li r3, 9; blr.
  memory.Write_U32(0x38600007, 0x00006000);
  // Write_U32 takes the value first and the physical address second.
  memory.Write_U32(0x4E800020, 0x00006004);
  memory.Write_U32(0x38600009, 0x00007000);
  memory.Write_U32(0x4E800020, 0x00007004);
  m_symbols.AddKnownSymbol(0x80007000, 8, "OSPanic", "test");
  m_symbols.Index();
  HLE::PatchFunctions(m_system);
  memory.Memset(0x00100000, 0, 16);
  ppc.gpr[1] = 0x80300000;
  ppc.gpr[5] = 0x80100000;
  ppc.gpr[3] = 0x80100000;
  ppc.spr[PowerPC::SPR_LR] = 0x80006000;
  ppc.pc = 0x80007000;
  m_system.GetPowerPC().SingleStep();
  EXPECT_EQ(ppc.pc, 0x80006000u);
  // r3 still holds its argument. A 9 would mean the replaced body ran, and a 7 that the step went
  // on into the caller's code.
  EXPECT_EQ(ppc.gpr[3], 0x80100000u);
  EXPECT_TRUE(m_alerts.Saw("OSPanic"));
}
} // namespace
