/*
 * Keeps the debugger's instruction breakpoints and data watches and makes compiled code follow
 * them. A change to an instruction breakpoint invalidates the code at its address, so the next
 * compile looks the list up again. Changes to memory checks end in MemoryChecks::Update, reached
 * directly from Clear or through the MemoryCheckUpdateGuard that Add and Remove return. Update
 * gathers the registers the conditions use and clears the JIT cache when that set, or the presence
 * of checks, changes.
 */
#include "Core/PowerPC/BreakPoints.h"

#include <algorithm>
#include <utility>

#include "Common/Logging/Log.h"
#include "Core/CPUThreadGuard.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/System.h"

namespace PowerPC
{
BreakPoints::BreakPoints(Core::System& system) : m_system(system) {}

// Four bytes cover exactly one PowerPC instruction.
void BreakPoints::Invalidate(u32 address)
{
  m_system.GetJitInterface().InvalidateICache(address, 4, true);
}

// An address has at most one entry in the list: adding it again rewrites the settings in place and
// leaves its enabled flag alone. The code is invalidated last, once the list holds the new state.
void BreakPoints::Add(u32 address, bool stop_on_hit, bool log_hits,
                      std::optional<Expression> condition)
{
  const auto it = std::find_if(m_breakpoints.begin(), m_breakpoints.end(),
                               [address](const auto& bp) { return bp.address == address; });
  if (it != m_breakpoints.end())
  {
    it->stop_on_hit = stop_on_hit;
    it->log_hits = log_hits;
    it->condition = std::move(condition);
  }
  else
  {
    // The struct's order is address, enabled, log_hits, stop_on_hit, so the two flags go in the
    // reverse order of the parameters.
    m_breakpoints.push_back({address, true, log_hits, stop_on_hit, std::move(condition)});
  }
  Invalidate(address);
}

void BreakPoints::Add(u32 address)
{
  Add(address, true, false, std::nullopt);
}

bool BreakPoints::Remove(u32 address)
{
  const auto it = std::find_if(m_breakpoints.begin(), m_breakpoints.end(),
                               [address](const auto& bp) { return bp.address == address; });
  if (it == m_breakpoints.end())
    return false;
  m_breakpoints.erase(it);
  Invalidate(address);
  return true;
}

bool BreakPoints::Toggle(u32 address)
{
  if (Remove(address))
    return false;
  Add(address);
  return true;
}

void BreakPoints::Clear()
{
  // The addresses are needed for invalidation, so this loop must come before the list is emptied.
  for (const InstructionBreakPoint& bp : m_breakpoints)
    Invalidate(bp.address);
  m_breakpoints.clear();
  ClearTemporary();
}

void BreakPoints::PlaceTemporary(u32 address)
{
  m_temporary = InstructionBreakPoint{address, true, false, true, std::nullopt};
  Invalidate(address);
}

void BreakPoints::ClearTemporary()
{
  if (!m_temporary)
    return;
  Invalidate(m_temporary->address);
  m_temporary.reset();
}

// A temporary breakpoint hides a listed one at the same address, along with its condition and log
// setting. The pointer refers into this object and must not be kept across changes to the
// breakpoints.
const InstructionBreakPoint* BreakPoints::Find(u32 address) const
{
  if (m_temporary && m_temporary->address == address)
    return &*m_temporary;
  const auto it = std::find_if(m_breakpoints.begin(), m_breakpoints.end(),
                               [address](const auto& bp) { return bp.address == address; });
  return it == m_breakpoints.end() ? nullptr : &*it;
}

InstructionBreakPoint* BreakPoints::Find(u32 address)
{
  return const_cast<InstructionBreakPoint*>(std::as_const(*this).Find(address));
}

bool BreakPoints::IsAddressBreakPoint(u32 address) const
{
  return Find(address) != nullptr;
}

// The cheap tests come first, so a condition is evaluated only for an enabled check that watches
// this kind of access. A check that only logs writes its line and returns false.
bool MemoryCheck::CheckHit(Core::System& system, u64 value, u32 address, bool is_write, u32 size,
                           u32 pc)
{
  if (!enabled || !(is_write ? on_write : on_read))
    return false;
  if (condition && condition->Evaluate(system) == 0)
    return false;
  if (log_hits)
  {
    PPCSymbolDB& symbols = system.GetPPCSymbolDB();
    // The size is logged in bits: a 4-byte store appears as "Write32".
    NOTICE_LOG_FMT(MI, "MBP {:08x} ({}) {}{} {:x} at {:08x} ({})", pc, symbols.DescribeAddress(pc),
                   is_write ? "Write" : "Read", size * 8, value, address,
                   symbols.DescribeAddress(address));
  }
  return stop_on_hit;
}

MemoryCheckUpdateGuard::~MemoryCheckUpdateGuard()
{
  if (m_changed && m_checks != nullptr)
    m_checks->Update();
}

MemoryChecks::MemoryChecks(Core::System& system) : m_system(system) {}

// The start address is the key: a check with the same start is replaced, whatever its end. The
// returned guard runs Update when the caller lets it go, unless the caller takes the flag with
// TakeChanged first.
MemoryCheckUpdateGuard MemoryChecks::Add(MemoryCheck check)
{
  Core::CPUThreadGuard guard(m_system);
  const auto it = std::find_if(m_checks.begin(), m_checks.end(),
                               [&](const MemoryCheck& c) { return c.start == check.start; });
  if (it != m_checks.end())
  {
    const bool enabled = it->enabled;
    *it = std::move(check);
    // The user's enabled or disabled choice survives the replacement, while the hit count starts
    // again.
    it->enabled = enabled;
    it->hit_count = 0;
  }
  else
  {
    m_checks.push_back(std::move(check));
  }
  return MemoryCheckUpdateGuard(this, true);
}

MemoryCheckUpdateGuard MemoryChecks::Remove(u32 start)
{
  Core::CPUThreadGuard guard(m_system);
  const auto it = std::find_if(m_checks.begin(), m_checks.end(),
                               [start](const MemoryCheck& c) { return c.start == start; });
  if (it == m_checks.end())
    return MemoryCheckUpdateGuard(this, false);
  m_checks.erase(it);
  return MemoryCheckUpdateGuard(this, true);
}

void MemoryChecks::Clear()
{
  Core::CPUThreadGuard guard(m_system);
  m_checks.clear();
  Update();
}

MemoryCheck* MemoryChecks::FindOverlapping(u32 address, u32 size)
{
  // The 64-bit sum does not wrap at the top of the address space: 0xFFFFFFFE with size 4 ends at
  // 0x100000001. A size of at least 1 is expected.
  const u64 last = u64{address} + size - 1;
  for (MemoryCheck& check : m_checks)
  {
    if (check.end >= address && last >= check.start)
      return &check;
  }
  return nullptr;
}

// All addresses are rounded up to the last byte of their block, so equal values mean the same
// block. With length 32, a check on 0x1008 to 0x1044 gives 0x101F and 0x105F; the block at 0x1020
// gives 0x103F and overlaps, the one at 0x1060 gives 0x107F and does not.
bool MemoryChecks::OverlapsBlock(u32 address, u32 length) const
{
  const u32 mask = length - 1;
  const u32 block = address | mask;
  return std::any_of(m_checks.begin(), m_checks.end(),
                     [&](const MemoryCheck& check)
                     {
                       const u32 first = check.start | mask;
                       const u32 last = check.end | mask;
                       return block == first || block == last || (block > first && block < last);
                     });
}

void MemoryChecks::Update()
{
  {
    Core::CPUThreadGuard guard(m_system);
    u32 gpr_mask = 0;
    u32 fpr_mask = 0;
    for (MemoryCheck& check : m_checks)
    {
      if (!check.condition)
        continue;
      // The masks must be computed before the two getters below read them.
      check.condition->ComputeRegisterMasks();
      gpr_mask |= check.condition->GetGPRMask();
      fpr_mask |= check.condition->GetFPRMask();
    }
    const bool has_checks = !m_checks.empty();
    if (gpr_mask != m_gpr_mask || fpr_mask != m_fpr_mask || has_checks != m_had_checks)
    {
      m_gpr_mask = gpr_mask;
      m_fpr_mask = fpr_mask;
      m_system.GetJitInterface().ClearCache();
      m_had_checks = has_checks;
    }
  }
  // This runs on every update, since a range can move without changing the masks or the presence
  // of checks.
  m_system.GetMMU().DBATUpdated();
}
} // namespace PowerPC
