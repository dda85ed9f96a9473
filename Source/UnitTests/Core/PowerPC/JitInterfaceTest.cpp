/*
 * Tests the JIT interface as owner of the CPU core: creating a core by number, replacing it, and
 * passing memory-base, cache and savestate work on to it. A core arrives either through CreateCore
 * or, for a CountingJit whose clears are counted, through SetJit.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/PowerPC/JitInterface.h"
#include "TestSupport/PowerPC/CountingJit.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
class JitInterfaceTest : public PowerPCFixture
{
protected:
  void TearDown() override
  {
    // The interface lives in m_system, so its core is shut down while the system is still up.
    m_jit_interface.Shutdown();
    PowerPCFixture::TearDown();
  }

  JitInterface& m_jit_interface = m_system.GetJitInterface();
};
} // namespace

TEST_F(JitInterfaceTest, FactoryBuildsEachCoreByNumber)
{
  CPUCoreBase* cached = m_jit_interface.CreateCore(PowerPC::CPUCore::CachedInterpreter);
  ASSERT_NE(cached, nullptr);
  EXPECT_STREQ(cached->GetName(), "Cached Interpreter");
  EXPECT_EQ(m_jit_interface.GetCore(), cached);
  // Creating a core replaces the one held, so the cached pointer is not used from here on.
  EXPECT_NE(m_jit_interface.CreateCore(PowerPC::CPUCore::StaticRecomp), nullptr);
  CPUCoreBase* jit = m_jit_interface.CreateCore(PowerPC::CPUCore::JIT64);
  ASSERT_NE(jit, nullptr);
  EXPECT_STREQ(jit->GetName(), "JIT64");

  // Any other number destroys the current core and leaves none.
  for (const auto core : {PowerPC::CPUCore::Interpreter, static_cast<PowerPC::CPUCore>(7)})
  {
    EXPECT_EQ(m_jit_interface.CreateCore(core), nullptr);
    EXPECT_EQ(m_jit_interface.GetCore(), nullptr);
  }
  EXPECT_FALSE(m_jit_interface.WantsPageTableMappings());
}

TEST_F(JitInterfaceTest, MemoryBaseFollowsDRAndCacheWorkReachesTheCore)
{
  auto owned = std::make_unique<CountingJit>(m_system);
  // SetJit takes ownership; the plain pointer stays usable while the interface holds the core.
  CountingJit* jit = owned.get();
  m_jit_interface.SetJit(std::move(owned));
  jit->m_fastmem_arena_available = true;
  ASSERT_TRUE(m_memory.InitFastmemArena());
  // The checks on mem_ptr below could not tell the two bases apart if they were equal.
  ASSERT_NE(m_memory.GetLogicalBase(), m_memory.GetPhysicalBase());

  m_ppc.msr = MSR::DR;
  m_power_pc.MSRUpdated();
  EXPECT_EQ(m_ppc.mem_ptr, m_memory.GetLogicalBase());
  m_ppc.msr = 0;
  m_power_pc.MSRUpdated();
  EXPECT_EQ(m_ppc.mem_ptr, m_memory.GetPhysicalBase());

  // icbi goes to the core's block cache; a core without one loses nothing.
  m_ppc.instruction_cache.Invalidate(m_memory, m_jit_interface, 0x80003100);
  EXPECT_EQ(jit->clears, 0);

  // Saving leaves the compiled blocks alone. Loading clears them, since they may not match the
  // state just read.
  std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { m_jit_interface.DoState(p); });
  EXPECT_EQ(jit->clears, 0);
  ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { m_jit_interface.DoState(p); }));
  EXPECT_EQ(jit->clears, 1);
  m_memory.ShutdownFastmemArena();
}
