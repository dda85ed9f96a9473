#include "Core/PowerPC/Jit64/JitBlockCache.h"

#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64/Jit.h"

namespace
{
// Every linkable exit is a 5-byte jump or call, rewritten in place.
constexpr size_t kExitSize = 5;
// A successor placed at most this far behind the exit is reached by a NOP.
constexpr s64 kFallThroughLimit = 8;
} // namespace

JitBlockCache::JitBlockCache(Jit64& jit) : JitBaseBlockCache(jit), m_jit64(jit) {}

void JitBlockCache::Init()
{
  JitBaseBlockCache::Init();
  ClearFreedRanges();
}

void JitBlockCache::ClearFreedRanges()
{
  m_near_ranges_to_free.clear();
  m_far_ranges_to_free.clear();
}

void JitBlockCache::RetireBlock(CachedBlock& block)
{
  JitBaseBlockCache::RetireBlock(block);
  if (block.near_begin != block.near_end)
    m_near_ranges_to_free.emplace_back(const_cast<u8*>(block.near_begin),
                                       const_cast<u8*>(block.near_end));
  if (block.far_begin != block.far_end)
    m_far_ranges_to_free.emplace_back(const_cast<u8*>(block.far_begin),
                                      const_cast<u8*>(block.far_end));
}

void JitBlockCache::PatchLink(CachedBlock::LinkData& link, const CachedBlock* destination)
{
  const u8* target = destination != nullptr ? destination->normalEntry
                                            : m_jit64.GetRoutineTable().dispatcher_no_timing_check;
  u8* location = link.exitPtrs;
  Common::X64Emitter emit;
  emit.SetCodePtr(location, location + kExitSize);
  if (link.call)
  {
    emit.CALL(target);
    return;
  }
  const s64 distance = target - location;
  if (distance > 0 && distance <= kFallThroughLimit)
  {
    emit.SetCodePtr(location, location + distance);
    emit.NOP(static_cast<size_t>(distance));
    return;
  }
  emit.JMP(target, true);
}

void JitBlockCache::OnRetireBlock(CachedBlock& block)
{
  // A stale jump into the dead block stops at the breakpoint.
  if (block.normalEntry != nullptr)
    *const_cast<u8*>(block.normalEntry) = 0xCC;
  // A pass of its own loop that retired it (icbi in the loop) leaves at the back edge.
  m_jit64.RetireLoopBackEdges(block);
}
