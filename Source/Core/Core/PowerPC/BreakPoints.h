#pragma once

#include <optional>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Expression.h"

namespace Core
{
class System;
}

namespace PowerPC
{
struct InstructionBreakPoint
{
  u32 address = 0;
  bool enabled = false;
  bool log_hits = false;
  bool stop_on_hit = false;
  std::optional<Expression> condition;
};

// Instruction breakpoints by guest address, plus one temporary breakpoint ("run to here").
class BreakPoints
{
public:
  explicit BreakPoints(Core::System& system);

  void Add(u32 address, bool stop_on_hit, bool log_hits, std::optional<Expression> condition);
  void Add(u32 address);
  bool Remove(u32 address);
  // True when a breakpoint was added.
  bool Toggle(u32 address);
  void Clear();
  void PlaceTemporary(u32 address);
  void ClearTemporary();

  // The temporary breakpoint first, then the list.
  const InstructionBreakPoint* Find(u32 address) const;
  InstructionBreakPoint* Find(u32 address);
  bool IsAddressBreakPoint(u32 address) const;

  const std::vector<InstructionBreakPoint>& GetBreakPoints() const { return m_breakpoints; }

private:
  void Invalidate(u32 address);

  std::vector<InstructionBreakPoint> m_breakpoints;
  std::optional<InstructionBreakPoint> m_temporary;
  Core::System& m_system;
};

struct MemoryCheck
{
  u32 start = 0;
  // Inclusive.
  u32 end = 0;
  bool enabled = true;
  bool ranged = false;
  bool on_read = true;
  bool on_write = true;
  bool log_hits = true;
  bool stop_on_hit = true;
  u32 hit_count = 0;
  std::optional<Expression> condition;

  // Whether the CPU stops for this access; value is the datum, size in bytes.
  bool CheckHit(Core::System& system, u64 value, u32 address, bool is_write, u32 size, u32 pc);
};

class MemoryChecks;

// Runs MemoryChecks::Update when destroyed with the flag still set.
class MemoryCheckUpdateGuard
{
public:
  MemoryCheckUpdateGuard(MemoryChecks* checks, bool changed) : m_checks(checks), m_changed(changed)
  {
  }
  MemoryCheckUpdateGuard(const MemoryCheckUpdateGuard&) = delete;
  MemoryCheckUpdateGuard& operator=(const MemoryCheckUpdateGuard&) = delete;
  ~MemoryCheckUpdateGuard();

  bool WasChanged() const { return m_changed; }
  // Hands the flag over to a caller that updates once after several changes.
  bool TakeChanged()
  {
    const bool changed = m_changed;
    m_changed = false;
    return changed;
  }

private:
  MemoryChecks* m_checks;
  bool m_changed;
};

// Data watch ranges that fire on guest loads and stores.
class MemoryChecks
{
public:
  explicit MemoryChecks(Core::System& system);

  [[nodiscard]] MemoryCheckUpdateGuard Add(MemoryCheck check);
  [[nodiscard]] MemoryCheckUpdateGuard Remove(u32 start);
  void Clear();

  MemoryCheck* FindOverlapping(u32 address, u32 size);
  // length is a power of two.
  bool OverlapsBlock(u32 address, u32 length) const;
  bool IsEmpty() const { return m_checks.empty(); }
  void Update();

  const std::vector<MemoryCheck>& GetMemoryChecks() const { return m_checks; }
  u32 GetGPRMask() const { return m_gpr_mask; }
  u32 GetFPRMask() const { return m_fpr_mask; }

private:
  std::vector<MemoryCheck> m_checks;
  Core::System& m_system;
  u32 m_gpr_mask = 0;
  u32 m_fpr_mask = 0;
  bool m_had_checks = false;
};
} // namespace PowerPC
