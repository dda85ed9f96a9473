/*
 * Holds at most one translating core and passes cache maintenance, fault handling and state
 * loading on to it, treating a missing core as nothing to do. CreateCore and SetJit install a core
 * and initialise it; the static core's source and options must be set before that, since
 * CreateCore hands them to the constructor. Shutdown ends the core, after which the forwarding
 * calls again find none.
 */
#include "Core/PowerPC/JitInterface.h"

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Core/Core.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/CachedInterpreter/CachedInterpreter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/JitCommon/JitBase.h"
#include "Core/PowerPC/JitCommon/JitCache.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/System.h"
#include "PPCDecode/PPCTables.h"

JitInterface::JitInterface(Core::System& system) : m_system(system) {}

JitInterface::~JitInterface() = default;

CPUCoreBase* JitInterface::CreateCore(PowerPC::CPUCore core)
{
  // An unknown type leaves none.
  std::unique_ptr<JitBase> new_jit;
  if (core == PowerPC::CPUCore::JIT64)
    new_jit = std::make_unique<Jit64>(m_system);
  else if (core == PowerPC::CPUCore::CachedInterpreter)
    new_jit = std::make_unique<CachedInterpreter>(m_system);
  else if (core == PowerPC::CPUCore::StaticRecomp)
    new_jit = std::make_unique<StaticRecompCore>(m_system, m_static_recomp_source,
                                                 m_static_recomp_options);
  // The new core is constructed while the old one still exists, but the old one is destroyed
  // before Init runs on its successor.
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

void JitInterface::SetStaticRecompOptions(const StaticRecompOptions& options)
{
  ASSERT(!m_jit);
  m_static_recomp_options = options;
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

bool JitInterface::HandleFault(uintptr_t access_address, SContext* ctx)
{
  return m_jit && m_jit->HandleFault(access_address, ctx);
}

bool JitInterface::HandleStackFault()
{
  return m_jit && m_jit->HandleStackFault();
}

void JitInterface::UpdateMemoryBase()
{
  if (!m_jit)
    return;
  Memory::MemoryManager& memory = m_system.GetMemory();
  PowerPC::PowerPCState& ppc_state = m_system.GetPPCState();
  // The base depends on both MSR.DR and the core's fastmem arena, so mem_ptr is out of date once
  // either of them changes.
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

void JitInterface::ClearBlockCache()
{
  if (JitBaseBlockCache* cache = m_jit ? m_jit->GetBlockCache() : nullptr)
    cache->Clear();
}

void JitInterface::InvalidateICache(u32 address, u32 size, bool forced)
{
  if (JitBaseBlockCache* cache = m_jit ? m_jit->GetBlockCache() : nullptr)
    cache->InvalidateICache(address, size, forced);
}

void JitInterface::InvalidateICacheLine(u32 address)
{
  if (JitBaseBlockCache* cache = m_jit ? m_jit->GetBlockCache() : nullptr)
    cache->InvalidateICacheLine(address);
}

void JitInterface::InvalidateICacheLines(u32 address, u32 count)
{
  // Counts above 0x7FFFFFF would overflow when multiplied by 32, so they become the largest
  // length. Three lines from 0x80001234 turn into 96 bytes from 0x80001220.
  if (count == 1)
    InvalidateICacheLine(address);
  else
    InvalidateICache(address & ~0x1Fu, count > 0x7FFFFFF ? 0xFFFFFFFF : count * 32, false);
}

void JitInterface::CompileExceptionCheck(ExceptionCheckKind kind)
{
  if (!m_jit)
    return;
  JitBase* owner = m_jit->GetBlockOwnerJit();
  std::unordered_set<u32>& set = owner->GetExceptionCheckSet(kind);
  const u32 pc = m_system.GetPPCState().pc;
  // An address already in the set had its block invalidated when it was added, so there is nothing
  // left to do.
  if (set.contains(pc))
    return;
  if (kind == ExceptionCheckKind::GatherPipe)
  {
    ASSERT(Core::IsCPUThread());
    const PowerPC::TryReadInstResult fetch = m_system.GetMMU().TryReadInstruction(pc);
    // The table entry is looked up before the fetch is known to be good, but it is read only after
    // fetch.valid has been tested.
    const OpInfo* info = PPCTables::GetOpInfo(fetch.hex, pc);
    // Only stores write to the gather pipe.
    if (!fetch.valid || (info->type != OpType::Store && info->type != OpType::StoreFP &&
                         info->type != OpType::StorePS))
    {
      return;
    }
  }
  // The address joins the set before the block is dropped, so that a compile following the
  // invalidation finds it there.
  set.insert(pc);
  if (JitBaseBlockCache* cache = owner->GetBlockCache())
    cache->InvalidateICache(pc, 4, true);
}

void JitInterface::DoState(PointerWrap& p)
{
  // Code compiled from the memory before the load need not match the loaded memory; saving changes
  // nothing and keeps the cache.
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
