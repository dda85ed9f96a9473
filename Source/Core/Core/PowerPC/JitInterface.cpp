#include "Core/PowerPC/JitInterface.h"

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"

JitInterface::JitInterface(Core::System& system) : m_system(system) {}

JitInterface::~JitInterface() = default;

CPUCoreBase* JitInterface::InitJitCore(PowerPC::CPUCore core)
{
  // Of the translating cores only the static core is part of this build; any other type leaves
  // none, as an unknown type does.
  std::unique_ptr<JitBase> new_jit;
  if (core == PowerPC::CPUCore::StaticRecomp)
    new_jit = std::make_unique<StaticRecompCore>(m_system, m_static_recomp_source);
  m_jit.reset();
  m_jit = std::move(new_jit);
  if (m_jit)
    m_jit->Init();
  return m_jit.get();
}

void JitInterface::SetStaticRecompModuleSource(const StaticRecompModuleSource& source)
{
  ASSERT(!m_jit);
  m_static_recomp_source = source;
}

CPUCoreBase* JitInterface::GetCore() const
{
  return m_jit.get();
}

void JitInterface::SetJit(std::unique_ptr<JitBase> jit)
{
  m_jit = std::move(jit);
  if (m_jit)
    m_jit->Init();
}

void JitInterface::UpdateMemoryBase()
{
  if (!m_jit)
    return;
  Memory::MemoryManager& memory = m_system.GetMemory();
  PowerPC::PowerPCState& ppc_state = m_system.GetPPCState();
  const bool fastmem = m_jit->m_fastmem_arena_available;
  if ((ppc_state.msr & MSR::DR) != 0)
    ppc_state.mem_ptr = fastmem ? memory.GetLogicalBase() : memory.GetLogicalPageMappingsBase();
  else
    ppc_state.mem_ptr = fastmem ? memory.GetPhysicalBase() : memory.GetPhysicalPageMappingsBase();
}

bool JitInterface::WantsPageTableMappings() const
{
  return m_jit && m_jit->WantsPageTableMappings();
}

void JitInterface::ClearCache()
{
  if (m_jit)
    m_jit->ClearCache();
}

// Until the block cache exists, dropping all code is the one invalidation a core offers;
// dropping more than asked is always correct.
void JitInterface::ClearBlockCache()
{
  ClearCache();
}

void JitInterface::InvalidateICache(u32, u32, bool)
{
  ClearCache();
}

void JitInterface::InvalidateICacheLine(u32)
{
  ClearCache();
}

void JitInterface::InvalidateICacheLines(u32 address, u32 count)
{
  if (count == 1)
    InvalidateICacheLine(address);
  else
    InvalidateICache(address & ~0x1Fu, count > 0x7FFFFFF ? 0xFFFFFFFF : count * 32, false);
}

void JitInterface::DoState(PointerWrap& p)
{
  if (m_jit && p.IsReadMode())
    m_jit->ClearCache();
}

void JitInterface::Shutdown()
{
  if (m_jit)
  {
    m_jit->Shutdown();
    m_jit.reset();
  }
}
