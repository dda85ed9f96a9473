/*
 * Tracks, while one block is compiled, where each PowerPC register lives and has the moves emitted
 * that change it. Use records a constraint and a lock for a guest register and returns a handle.
 * Realizing the handle runs RealizeConstraint, which picks the place; BindToRegister gets a host
 * register from GetFreeXReg, which may evict another guest register. The tables m_regs and m_xregs
 * refer to each other, so a binding has to be changed in both. Handles unlock when destroyed, and
 * the last unlock clears the constraint, which has to happen before Revert, Commit or a fork.
 */
#include "Core/PowerPC/Jit64/RegCache/JitRegCache.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <utility>

#include "Common/Assert.h"
#include "Core/PowerPC/Jit64/Jit.h"

using namespace Common;

namespace
{
// Eviction looks this far ahead at most, so that compile time stays linear in block size.
constexpr std::size_t kMaxLookahead = 64;

// Calls f with the index of each set bit, lowest first: 0b1010 gives 1, then 3. The set is a copy,
// so f may change the mask it was taken from.
template <typename F> void ForEachBit(u32 set, F&& f)
{
  while (set != 0)
  {
    const int bit = std::countr_zero(set);
    // Clears the lowest set bit: 0b1010 & 0b1001 is 0b1000.
    set &= set - 1;
    f(static_cast<RegCache::preg_t>(bit));
  }
}
} // namespace

// Handles

RegCache::LockedOpArg::LockedOpArg(LockedX64Reg&& other)
{
  *this = std::move(other);
}

// Takes over the other handle's lock without locking again. What this handle held is released
// first, and other is left empty so that its destructor unlocks nothing.
RegCache::LockedOpArg& RegCache::LockedOpArg::operator=(LockedX64Reg&& other)
{
  Unlock();
  m_rc = std::exchange(other.m_rc, nullptr);
  m_contents = std::visit(
      [](auto value) -> decltype(m_contents)
      {
        using T = decltype(value);
        // A guest register is alternative 2 in the source variant but 3 here, where u32 takes
        // index 2, so it is placed by index. The other two alternatives convert by type.
        if constexpr (std::is_same_v<T, preg_t>)
          return decltype(m_contents){std::in_place_index<3>, value};
        else
          return value;
      },
      other.m_contents);
  other.m_contents = std::monostate{};
  return *this;
}

RegCache::LockedOpArg::LockedOpArg(LockedOpArg&& other) noexcept
    : m_rc(std::exchange(other.m_rc, nullptr)),
      m_contents(std::exchange(other.m_contents, std::monostate{}))
{
}

RegCache::LockedOpArg& RegCache::LockedOpArg::operator=(LockedOpArg&& other) noexcept
{
  // Without this test, a self-move would drop the very lock that is to be kept.
  if (this != &other)
  {
    Unlock();
    m_rc = std::exchange(other.m_rc, nullptr);
    m_contents = std::exchange(other.m_contents, std::monostate{});
  }
  return *this;
}

void RegCache::LockedOpArg::Realize()
{
  if (const preg_t* preg = std::get_if<preg_t>(&m_contents))
    m_rc->RealizeConstraint(*preg);
}

// Gives the operand to emit with. A guest register's place is looked up on each call, so the
// handle must be realized first, and an operand kept from earlier goes stale if the register is
// moved.
X64OpArg RegCache::LockedOpArg::Location() const
{
  switch (m_contents.index())
  {
  case 1:
    return Common::R(std::get<X64Reg>(m_contents));
  case 2:
    return Common::Imm32(std::get<u32>(m_contents));
  case 3:
  {
    const preg_t preg = std::get<preg_t>(m_contents);
    ASSERT(m_rc->IsRealized(preg));
    return m_rc->R(preg);
  }
  default:
    ASSERT(false);
    return {};
  }
}

void RegCache::LockedOpArg::Unlock()
{
  switch (m_contents.index())
  {
  case 1:
    // A handle built straight from an X64Reg has no cache behind it and took no lock, so a null
    // m_rc is normal here.
    if (m_rc != nullptr)
      m_rc->UnlockHost(std::get<X64Reg>(m_contents));
    break;
  case 3:
    ASSERT(m_rc != nullptr);
    if (m_rc != nullptr)
      m_rc->UnlockGuest(std::get<preg_t>(m_contents));
    break;
  default:
    ASSERT(m_rc == nullptr);
    break;
  }
  // Emptying the handle makes a second Unlock, such as the destructor's, do nothing.
  m_rc = nullptr;
  m_contents = std::monostate{};
}

RegCache::LockedX64Reg::LockedX64Reg(LockedX64Reg&& other) noexcept
    : m_rc(std::exchange(other.m_rc, nullptr)),
      m_contents(std::exchange(other.m_contents, std::monostate{}))
{
}

RegCache::LockedX64Reg& RegCache::LockedX64Reg::operator=(LockedX64Reg&& other) noexcept
{
  if (this != &other)
  {
    Unlock();
    m_rc = std::exchange(other.m_rc, nullptr);
    m_contents = std::exchange(other.m_contents, std::monostate{});
  }
  return *this;
}

void RegCache::LockedX64Reg::Realize()
{
  if (const preg_t* preg = std::get_if<preg_t>(&m_contents))
    m_rc->RealizeConstraint(*preg);
}

X64Reg RegCache::LockedX64Reg::Register() const
{
  switch (m_contents.index())
  {
  case 1:
    return std::get<X64Reg>(m_contents);
  case 2:
  {
    const preg_t preg = std::get<preg_t>(m_contents);
    ASSERT(m_rc->IsRealized(preg));
    return m_rc->RX(preg);
  }
  default:
    ASSERT(false);
    // An empty handle, as ScratchRegister returns when no register is left, asserts and then
    // yields RAX, so the caller still gets a valid register number.
    return RAX;
  }
}

void RegCache::LockedX64Reg::Unlock()
{
  switch (m_contents.index())
  {
  case 1:
    ASSERT(m_rc != nullptr);
    if (m_rc != nullptr)
      m_rc->UnlockHost(std::get<X64Reg>(m_contents));
    break;
  case 2:
    ASSERT(m_rc != nullptr);
    if (m_rc != nullptr)
      m_rc->UnlockGuest(std::get<preg_t>(m_contents));
    break;
  default:
    ASSERT(m_rc == nullptr);
    break;
  }
  m_rc = nullptr;
  m_contents = std::monostate{};
}

// Copies both location tables but not the constraints. That is why none may be active here or in
// EndFork: the locks are part of the tables, and restoring these would overwrite a lock taken
// inside the fork.
RegCache::RCForkGuard::RCForkGuard(RegCache& rc) : m_rc(&rc), m_regs(rc.m_regs), m_xregs(rc.m_xregs)
{
  ASSERT(!rc.IsAnyConstraintActive());
}

// Puts the tables back as they were at the fork and emits nothing. The code after the join
// therefore has to find each register where the snapshot says it is. Clearing m_rc turns the
// destructor's call into a no-op after an explicit one.
void RegCache::RCForkGuard::EndFork()
{
  if (m_rc == nullptr)
    return;
  ASSERT(!m_rc->IsAnyConstraintActive());
  m_rc->m_regs = m_regs;
  m_rc->m_xregs = m_xregs;
  m_rc = nullptr;
}

// The cache

RegCache::RegCache(Jit64& jit) : m_jit(jit) {}

// Shared by the functions that hand out guest register handles: adds this use's demands to the
// register's constraint and locks it. No code is emitted before a handle is realized, so several
// uses of one register can be taken first and then decided together.
template <typename Handle>
Handle RegCache::Use(preg_t preg, ConstraintPlace place, RegAccess access, bool revertable)
{
  m_constraints[preg].AddConstraint(place, access, revertable);
  m_regs[preg].Lock();
  return Handle(this, preg);
}

RegCache::LockedOpArg RegCache::UseOperand(preg_t preg, RegAccess access)
{
  return Use<LockedOpArg>(preg, ConstraintPlace::Anywhere, access, false);
}

RegCache::LockedOpArg RegCache::UseOperandNoImm(preg_t preg, RegAccess access)
{
  return Use<LockedOpArg>(preg, ConstraintPlace::RegisterOrMemory, access, false);
}

RegCache::LockedOpArg RegCache::BindOrImmediate(preg_t preg, RegAccess access)
{
  return Use<LockedOpArg>(preg, ConstraintPlace::RegisterOrImmediate, access, false);
}

RegCache::LockedX64Reg RegCache::BindRegister(preg_t preg, RegAccess access)
{
  return Use<LockedX64Reg>(preg, ConstraintPlace::HostRegister, access, false);
}

RegCache::LockedX64Reg RegCache::BindRevertable(preg_t preg, RegAccess access)
{
  return Use<LockedX64Reg>(preg, ConstraintPlace::HostRegister, access, true);
}

RegCache::LockedX64Reg RegCache::ScratchRegister()
{
  return ScratchRegister(GetFreeXReg());
}

// Empties xreg, then locks it for the handle. A number past the table, such as INVALID_REG from an
// exhausted GetFreeXReg, gives an empty handle and leaves m_xregs untouched.
RegCache::LockedX64Reg RegCache::ScratchRegister(X64Reg xreg)
{
  FlushX(xreg);
  if (xreg >= kNumHostRegisters)
    return {};
  m_xregs[xreg].Lock();
  return LockedX64Reg(this, xreg);
}

void RegCache::UnlockGuest(preg_t preg)
{
  m_regs[preg].Unlock();
  // Several handles can hold one guest register and share its constraint, so it is cleared only
  // with the last lock.
  if (!m_regs[preg].IsLocked())
    m_constraints[preg].Clear();
}

void RegCache::UnlockHost(X64Reg xreg)
{
  if (xreg < kNumHostRegisters)
    m_xregs[xreg].Unlock();
}

// Starts a block with nothing bound and every guest register in its default location. The
// constructor can't do this, because DefaultLocation is pure virtual in this class.
void RegCache::ResetForBlock()
{
  for (X64CachedReg& xreg : m_xregs)
    xreg = X64CachedReg{};
  for (preg_t i = 0; i < kNumGuestRegisters; ++i)
    m_regs[i] = GuestCachedReg(DefaultLocation(i));
}

// Picks the place of a locked guest register: immediate, memory or host register. The first handle
// realized decides for all handles on that register; later ones return at once.
void RegCache::RealizeConstraint(preg_t preg)
{
  RegConstraint& constraint = m_constraints[preg];
  if (constraint.IsRealized())
    return;

  if (constraint.ShouldBeRevertable())
  {
    // The value from before the instruction goes to its default location first, so that Revert can
    // fall back on it once the bound copy has been changed. Keeping the host register spares a
    // reload.
    StoreFromRegister(preg, StoreMode::KeepHostRegister, IgnoreDiscardedRegisters::No);
    BindToRegister(preg, constraint.ShouldLoad(), constraint.ShouldDirty());
    constraint.Realize(RegConstraint::Realized::HostRegister);
    // Set last, because StoreFromRegister and BindToRegister assert that no transaction is open on
    // the register.
    m_regs[preg].SetRevertable();
    return;
  }

  if (IsKnownConstant(preg))
  {
    // A constant that is only read, by uses that accept an immediate, costs no host register. Any
    // other constant is bound below and not realized as memory.
    if (!constraint.ShouldDirty() && !constraint.ShouldKillImmediate())
    {
      constraint.Realize(RegConstraint::Realized::Immediate);
      return;
    }
  }
  else if (!m_regs[preg].IsInHostRegister() && !constraint.ShouldKillMemory())
  {
    // A value that is in memory stays there if the uses accept a memory operand; one that is
    // already in a host register is used from there.
    constraint.Realize(RegConstraint::Realized::Memory);
    return;
  }

  BindToRegister(preg, constraint.ShouldLoad(), constraint.ShouldDirty());
  constraint.Realize(RegConstraint::Realized::HostRegister);
}

// Makes sure that preg is in a host register, and marks it dirty if it is going to be written. A
// use that overwrites the whole value can pass load as false and skip the load.
void RegCache::BindToRegister(preg_t preg, bool load, bool make_dirty)
{
  GuestCachedReg& reg = m_regs[preg];
  if (!reg.IsInHostRegister())
  {
    const X64Reg xr = GetFreeXReg();
    // Nothing to bind to after an exhausted cache (already reported).
    if (xr >= kNumHostRegisters)
      return;
    ASSERT_MSG_WHERE(JIT, !m_xregs[xr].IsLocked(), "GetFreeXReg returned locked register");
    ASSERT_MSG_WHERE(JIT, !m_regs[preg].IsRevertable(), "Invalid transaction state");
    // The host side is bound before the load, the guest side only after it: until
    // SetInHostRegister runs, m_regs still names the place to load from.
    m_xregs[xr].SetBoundTo(preg);
    if (load)
      LoadRegister(preg, xr);
    ASSERT_MSG_WHERE(
        JIT,
        std::ranges::none_of(m_regs, [xr](const GuestCachedReg& r)
                             { return r.IsInHostRegister() && r.GetHostRegister() == xr; }),
        "Xreg {} already bound", static_cast<u32>(xr));
    reg.SetInHostRegister(xr, make_dirty);
    // A write makes the known constant out of date. It is forgotten only after the load above,
    // which may still need it.
    if (make_dirty)
      ForgetConstant(preg);
  }
  else if (make_dirty)
  {
    reg.SetDirty();
    ForgetConstant(preg);
  }
  const X64Reg bound = reg.GetHostRegister();
  ASSERT_MSG_WHERE(JIT, !m_xregs[bound].IsLocked(),
                   "WTF, this reg ({} -> {}) should have been flushed", preg,
                   static_cast<u32>(bound));
}

void RegCache::BindToHostRegister(preg_t preg, X64Reg xreg)
{
  ASSERT(!m_regs[preg].IsInHostRegister() && m_xregs[xreg].IsFree());
  m_xregs[xreg].SetBoundTo(preg);
  // A constant still has a value to load, even if the register itself was discarded.
  const bool discarded = m_regs[preg].IsDiscarded() && !IsKnownConstant(preg);
  if (!discarded)
    LoadRegister(preg, xreg);
  m_regs[preg].SetInHostRegister(xreg, discarded);
}

void RegCache::MarkDirty(preg_t preg)
{
  ASSERT(m_regs[preg].IsInHostRegister());
  m_regs[preg].SetDirty();
  ForgetConstant(preg);
}

void RegCache::MoveToHostRegister(preg_t preg, X64Reg xreg)
{
  GuestCachedReg& reg = m_regs[preg];
  ASSERT(reg.IsInHostRegister() && m_xregs[xreg].IsFree());
  const X64Reg from = reg.GetHostRegister();
  m_emitter->MOV(64, Common::R(xreg), Common::R(from));
  m_xregs[from].Unbind();
  m_xregs[xreg].SetBoundTo(preg);
  reg.SetInHostRegister(xreg, false);
}

void RegCache::SwapHostRegisters(preg_t a, preg_t b)
{
  GuestCachedReg& first = m_regs[a];
  GuestCachedReg& second = m_regs[b];
  ASSERT(first.IsInHostRegister() && second.IsInHostRegister());
  const X64Reg first_host = first.GetHostRegister();
  const X64Reg second_host = second.GetHostRegister();
  ASSERT(!m_xregs[first_host].IsLocked() && !m_xregs[second_host].IsLocked());
  // One XCHG needs no scratch register. Both tables are then crossed to match it.
  m_emitter->XCHG(64, Common::R(first_host), Common::R(second_host));
  m_xregs[first_host].SetBoundTo(b);
  m_xregs[second_host].SetBoundTo(a);
  first.SetInHostRegister(second_host, false);
  second.SetInHostRegister(first_host, false);
}

void RegCache::ReserveHostRegister(X64Reg xreg)
{
  ASSERT(m_xregs[xreg].IsFree());
  // Bound to kNoGuestRegister, the entry no longer counts as free, and GetFreeXReg and FlushX pass
  // over it because its contents aren't below kNumGuestRegisters.
  m_xregs[xreg].SetBoundTo(X64CachedReg::kNoGuestRegister);
}

void RegCache::ReleaseHostRegister(X64Reg xreg)
{
  ASSERT(!m_xregs[xreg].IsFreeEntry() &&
         m_xregs[xreg].Contents() == X64CachedReg::kNoGuestRegister);
  m_xregs[xreg].Unbind();
}

// Writes preg to its default location unless it is there already. Full then frees the host
// register, while KeepHostRegister leaves the value bound as a copy of memory.
void RegCache::StoreFromRegister(preg_t preg, StoreMode mode, IgnoreDiscardedRegisters ignore)
{
  GuestCachedReg& reg = m_regs[preg];
  ASSERT_MSG_WHERE(JIT, !reg.IsRevertable(), "Register transaction on {} is in progress!", preg);
  if (!reg.IsInDefaultLocation())
    StoreRegister(preg, DefaultLocation(preg), ignore);
  // The host register's number is read here, before SetFlushed changes the entry.
  if (mode == StoreMode::Full && reg.IsInHostRegister())
    m_xregs[reg.GetHostRegister()].Unbind();
  reg.SetFlushed(mode == StoreMode::KeepHostRegister);
}

void RegCache::AssertNoHostRegisterLocked() const
{
  ASSERT_MSG_WHERE(JIT, !AnyHostRegisterLocked(), "Someone forgot to unlock a X64 reg");
}

// These checks run several times for each compiled instruction: plain loops, which the compiler
// inlines, where the ranges algorithms with member pointers cost a call for each element.
bool RegCache::AnyHostRegisterLocked() const
{
  for (const X64CachedReg& xreg : m_xregs)
  {
    if (xreg.IsLocked())
      return true;
  }
  return false;
}

bool RegCache::AssertFlushable(preg_t preg) const
{
  const GuestCachedReg& reg = m_regs[preg];
  ASSERT_MSG_WHERE(JIT, !reg.IsLocked(), "Someone forgot to unlock PPC reg {} (X64 reg {}).", preg,
                   reg.IsInHostRegister() ? static_cast<int>(reg.GetHostRegister()) : -1);
  ASSERT_MSG_WHERE(JIT, !reg.IsRevertable(), "Register transaction is in progress for {}!", preg);
  return !reg.IsRevertable();
}

// A flush or discard of no register, as most instructions ask of one cache or the other, does
// nothing to check: the commit after each instruction checks the locks.
void RegCache::Flush(u32 pregs, IgnoreDiscardedRegisters ignore)
{
  if (pregs == 0)
    return;
  AssertNoHostRegisterLocked();
  ForEachBit(pregs,
             [&](preg_t preg)
             {
               AssertFlushable(preg);
               StoreFromRegister(preg, StoreMode::Full, ignore);
             });
}

void RegCache::Discard(u32 pregs)
{
  if (pregs == 0)
    return;
  AssertNoHostRegisterLocked();
  ForEachBit(pregs,
             [&](preg_t preg)
             {
               // While a transaction is open on the register, it is left as it is.
               if (!AssertFlushable(preg))
                 return;
               GuestCachedReg& reg = m_regs[preg];
               if (reg.IsInHostRegister())
                 m_xregs[reg.GetHostRegister()].Unbind();
               // No store is emitted, so the old value is given up.
               reg.SetDiscarded();
             });
}

void RegCache::Reset(u32 pregs)
{
  ForEachBit(pregs,
             [&](preg_t preg)
             {
               GuestCachedReg& reg = m_regs[preg];
               ASSERT_MSG_WHERE(JIT, !m_regs[preg].IsInHostRegister(),
                                "Attempted to reset a loaded register (did you mean to flush it?)");
               if (reg.IsInHostRegister())
                 m_xregs[reg.GetHostRegister()].Unbind();
               reg.SetFlushed(false);
             });
}

void RegCache::Revert()
{
  ASSERT(IsAllUnlocked());
  for (GuestCachedReg& reg : m_regs)
  {
    if (reg.IsRevertable())
      reg.SetReverted();
  }
}

void RegCache::Commit()
{
  ASSERT(IsAllUnlocked());
  for (GuestCachedReg& reg : m_regs)
  {
    if (reg.IsRevertable())
      reg.SetCommitted();
  }
}

// Loads the requested registers in ascending order while at least two allocatable host registers
// are free, so that one stays free and nothing is evicted. With three free, two unbound registers
// are loaded and the third request ends the loop.
void RegCache::PreloadGuestRegisters(u32 pregs)
{
  const std::span<const X64Reg> order = AllocationOrder();
  for (preg_t preg = 0; preg < kNumGuestRegisters; ++preg)
  {
    if (((pregs >> preg) & 1) == 0)
      continue;
    const auto free =
        std::ranges::count_if(order, [this](X64Reg xr) { return m_xregs[xr].IsFree(); });
    if (free < 2)
      return;
    if (!IsKnownConstant(preg))
      BindToRegister(preg, true, false);
  }
}

// Bit i is set when host register i is bound, reserved or locked.
u32 RegCache::HostRegistersInUse() const
{
  u32 set = 0;
  for (std::size_t i = 0; i < kNumHostRegisters; ++i)
  {
    if (!m_xregs[i].IsFreeEntry() || m_xregs[i].IsLocked())
      set |= 1u << i;
  }
  return set;
}

// Cost of evicting xreg; the lowest cost loses its register. A dirty value adds 2 for its store.
// One needed soon adds 1 + 2 * (5 - log2(1 + n)), where n counts the registers read up to its next
// use: n = 1 gives 9 and n = 7 gives 5, so a nearer use costs more. The 100 for a kept loop
// register outweighs the rest, which comes to 13 at most.
float RegCache::EvictionScore(X64Reg xreg, std::size_t lookahead, u32 needed_soon) const
{
  // The contents must be a guest register, as they index m_regs; GetFreeXReg has filtered out the
  // other entries.
  const preg_t preg = m_xregs[xreg].Contents();
  float score = m_regs[preg].IsDirty() ? 2.0f : 0.0f;
  if (((RegistersKeptByLoop() >> preg) & 1) != 0)
    score += 100.0f;
  if ((needed_soon >> preg) & 1)
  {
    const int n = std::popcount(CountRegistersReadBefore(preg, lookahead));
    score += 1.0f + 2.0f * (5.0f - std::log2(1.0f + static_cast<float>(n)));
  }
  return score;
}

// Returns the first free host register in allocation order, or else evicts the cheapest one. The
// result is neither locked nor bound, so the caller has to do that before it asks for another.
X64Reg RegCache::GetFreeXReg()
{
  const std::span<const X64Reg> order = AllocationOrder();
  for (X64Reg xr : order)
  {
    if (m_xregs[xr].IsFree())
      return xr;
  }

  // Bounding the window by the instructions left keeps the lookahead from running past the block.
  // A negative count becomes 0.
  const std::size_t lookahead = std::min<std::size_t>(
      static_cast<std::size_t>(std::max(m_jit.js.instructionsLeft, 0)), kMaxLookahead);
  const u32 needed_soon = RegistersNeededSoon();
  X64Reg best = INVALID_REG;
  float best_score = std::numeric_limits<float>::infinity();
  for (X64Reg xr : order)
  {
    const X64CachedReg& entry = m_xregs[xr];
    // A locked host register is in use by a handle, contents outside the guest range mean there is
    // nothing to evict, and a locked guest register may already have been realized where it is.
    if (entry.IsLocked() || entry.Contents() >= kNumGuestRegisters ||
        m_regs[entry.Contents()].IsLocked())
      continue;
    const float score = EvictionScore(xr, lookahead, needed_soon);
    // The comparison is strict, so a tie goes to the register that comes earlier in the allocation
    // order.
    if (score < best_score)
    {
      best_score = score;
      best = xr;
    }
  }

  if (best == INVALID_REG)
  {
    ASSERT_MSG_WHERE(JIT, false, "Regcache ran out of regs");
    return INVALID_REG;
  }
  StoreFromRegister(m_xregs[best].Contents(), StoreMode::Full, IgnoreDiscardedRegisters::No);
  return best;
}

void RegCache::FlushX(X64Reg xreg)
{
  ASSERT_MSG_WHERE(JIT, xreg < m_xregs.size(), "Flushing non-existent reg {}",
                   static_cast<u32>(xreg));
  if (xreg >= m_xregs.size())
    return;
  ASSERT(!m_xregs[xreg].IsLocked());
  const u64 contents = m_xregs[xreg].Contents();
  // Free and reserved entries hold no guest register and are left alone.
  if ((!m_xregs[xreg].IsFreeEntry() || m_xregs[xreg].IsLocked()) && contents < kNumGuestRegisters)
    StoreFromRegister(contents, StoreMode::Full, IgnoreDiscardedRegisters::No);
}

X64Reg RegCache::RX(preg_t preg) const
{
  ASSERT_MSG_WHERE(JIT, m_regs[preg].IsInHostRegister(), "Not in host register - {}", preg);
  return m_regs[preg].IsInHostRegister() ? m_regs[preg].GetHostRegister() : RAX;
}

bool RegCache::IsRealized(preg_t preg) const
{
  return m_constraints[preg].IsRealized();
}

bool RegCache::IsAnyConstraintActive() const
{
  for (const RegConstraint& constraint : m_constraints)
  {
    if (constraint.IsActive())
      return true;
  }
  return false;
}

bool RegCache::IsAllUnlocked() const
{
  for (const GuestCachedReg& reg : m_regs)
  {
    if (reg.IsLocked())
      return false;
  }
  return !AnyHostRegisterLocked() && !IsAnyConstraintActive();
}

// Collects the registers read after the current instruction, up to and including the first
// instruction that reads preg. For preg 3, if the next one reads 4 and 5 and the one after it
// reads 3, the result has bits 3, 4 and 5.
u32 RegCache::RegistersReadBefore(preg_t preg, std::size_t lookahead,
                                  u32 PPCAnalyst::CodeOp::*reads) const
{
  u32 regs = 0;
  if (m_jit.js.op == nullptr)
    return regs;
  // Index 0 is the current instruction, so a lookahead of 0 or 1 gives an empty set.
  for (std::size_t i = 1; i < lookahead; ++i)
  {
    const u32 read = m_jit.js.op[i].*reads;
    regs |= read;
    if (((read >> preg) & 1) != 0)
      break;
  }
  return regs;
}
