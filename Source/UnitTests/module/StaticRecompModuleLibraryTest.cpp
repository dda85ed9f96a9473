/*
 * Loads a module library through the JIT interface, dispatches guest addresses straight into its
 * record and checks the registers, memory and journal that result. The fixture maps guest memory
 * and turns translation on. The test then creates a core, opens the same library a second time to
 * reach its journal hook, and copies CPU state into the core's context before the dispatches and
 * back out after them. Stores made by the module come back through Record into s_journal, which is
 * file-wide because the hook is a plain function pointer.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Host/DynamicLibrary.h"
#include "Core/ConfigManager.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Module/ModuleHost.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"

namespace
{
struct Journal
{
  u32 offset;
  u32 size;
};
std::vector<Journal> s_journal;

void Record(u32 offset, u32 size, void*)
{
  s_journal.push_back({offset, size});
}

// The core loading a module library of the real layout built from the module's fixed part.
class StaticRecompModuleLibraryTest : public PowerPCFixture
{
protected:
  void SetUp() override
  {
    SKIP_WITHOUT_MODULE_FEATURES();
    PowerPCFixture::SetUp();
    SConfig::Init(m_system);
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
    MapKernelBATs();
    m_ppc.msr = MSR::DR | MSR::IR | MSR::FP;
    m_power_pc.MSRUpdated();
  }

  void TearDown() override
  {
    // The source outlives the fixture in the process-wide system: the next test's core would
    // load this library.
    m_jit_interface.SetStaticRecompModuleSource({});
    m_jit_interface.Shutdown();
    SConfig::Shutdown();
    PowerPCFixture::TearDown();
  }

  JitInterface& m_jit_interface = m_system.GetJitInterface();
};
} // namespace

TEST_F(StaticRecompModuleLibraryTest, CoreLoadsTheLibraryAndDispatchesIntoIt)
{
  StaticRecompModuleSource source;
  source.kind = StaticRecompModuleSource::LibraryPath;
  source.path = VELMORA_TEST_MODULE_PATH;
  m_jit_interface.SetStaticRecompModuleSource(source);
  LogCapture log;
  auto* core =
      static_cast<StaticRecompCore*>(m_jit_interface.CreateCore(PowerPC::CPUCore::StaticRecomp));
  ASSERT_TRUE(core->IsModuleActive()) << log.Take();
  const StaticRecompModuleDescriptor* record = core->GetModuleRecord();
  EXPECT_EQ(record->chunk_count, 160u);

  // The record is the same object on every call.
  Common::DynamicLibrary library(VELMORA_TEST_MODULE_PATH);
  const auto get_module = reinterpret_cast<StaticRecompGetModuleFn>(
      library.GetSymbolAddress(STATICRECOMP_GET_MODULE_EXPORT));
  const auto set_journal = reinterpret_cast<StaticRecompSetJournalFn>(
      library.GetSymbolAddress(STATICRECOMP_SET_JOURNAL_EXPORT));
  ASSERT_NE(get_module, nullptr);
  ASSERT_NE(set_journal, nullptr);
  // Equal pointers show that this second opening shares the core's copy of the library, so the
  // journal hook set below also sees stores made through record.
  EXPECT_EQ(get_module(), record);
  EXPECT_EQ(get_module(), get_module());

  core->RefreshMemoryBases();
  m_ppc.cycles_left = 100;
  core->SyncContextFromState();
  CPUState& ctx = core->GetContext();
  s_journal.clear();
  set_journal(Record, nullptr);

  struct Case
  {
    u32 pc;
    u32 chunk;
    u32 next;
  };
  for (const Case& c : {Case{0x80003140, 0, 0x80005620}, Case{0x8002B2C4, 4, 0x8002F2C0},
                        Case{0x8029991C, 159, 0x80299920}, Case{0x0001F2C0, 1, 0x800232C0}})
  {
    // Chunk 0 reports 0, which a cleared register would show too, so r3 starts at a value that
    // matches no case.
    ctx.gpr[3] = 0xFFFFFFFF;
    ctx.gpr[4] = c.pc;
    ctx.gpr[5] = 0x80100000 + c.chunk * 4;
    ASSERT_TRUE(record->execute(&ctx, c.pc)) << std::hex << c.pc;
    EXPECT_EQ(ctx.gpr[3], c.chunk);
    EXPECT_EQ(ctx.gpr[6], c.pc | 0x80000000);
    EXPECT_EQ(ctx.pc, c.next);
    EXPECT_EQ(m_mmu.Read_U32(0x80100000 + c.chunk * 4), c.pc);
  }
  EXPECT_FALSE(record->execute(&ctx, 0x80005620));
  ASSERT_EQ(s_journal.size(), 4u);
  // The journal takes RAM offsets, not guest addresses: the second case is chunk 4, whose store to
  // 0x80100010 is logged as 0x100010.
  EXPECT_EQ(s_journal[1].offset, 0x100000u + 4 * 4);
  EXPECT_EQ(s_journal[1].size, 4u);
  set_journal(nullptr, nullptr);

  // Four dispatches of 3 cycles each.
  core->SyncStateFromContext();
  EXPECT_EQ(m_ppc.cycles_left, 100 - 12);
  // The last accepted dispatch left pc at 0x800232C0, so this value comes from the refused one,
  // which sets pc to the address asked for but charges no cycles.
  EXPECT_EQ(m_ppc.pc, 0x80005620u);
}
