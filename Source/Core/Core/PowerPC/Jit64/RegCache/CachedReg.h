/*
 * Keeps the compile-time records with which a register cache tracks guest registers, host
 * registers and the demands of one instruction. These classes emit no code: the caller emits the
 * load or store and then records it here. A binding is held twice, in the guest's record and in
 * the host register's, and both have to be changed together. Demands are gathered in a
 * RegConstraint first, and once a place is realized later ones are only checked against it.
 */
#pragma once

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/x64/x64Emitter.h"

// Where one guest register's current value lives while a block is compiled. Both location flags
// clear means the value is dead (discarded); in a host register but not in its default location
// means dirty.
class GuestCachedReg
{
public:
  GuestCachedReg() = default;
  explicit GuestCachedReg(const Common::X64OpArg& default_location)
      : m_default_location(default_location)
  {
  }

  const Common::X64OpArg& GetDefaultLocation() const { return m_default_location; }
  Common::X64Reg GetHostRegister() const
  {
    ASSERT(m_in_host_register);
    return m_host_register;
  }

  bool IsInDefaultLocation() const { return m_in_default_location; }
  bool IsInHostRegister() const { return m_in_host_register; }
  bool IsDiscarded() const { return !m_in_default_location && !m_in_host_register; }
  bool IsDirty() const { return m_in_host_register && !m_in_default_location; }

  // Records that memory is current; the store itself is the caller's to emit. Keeping the host
  // register leaves a clean copy in both places.
  void SetFlushed(bool keep_host_register)
  {
    ASSERT(!m_revertable);
    m_in_default_location = true;
    if (!keep_host_register)
      m_in_host_register = false;
  }
  // With dirty false the memory flag stays as it was, so a load from memory ends with both flags
  // set.
  void SetInHostRegister(Common::X64Reg xreg, bool dirty)
  {
    if (dirty)
      m_in_default_location = false;
    m_host_register = xreg;
    m_in_host_register = true;
  }
  // The value must already be in a host register; without one, clearing this flag would mark it as
  // discarded.
  void SetDirty() { m_in_default_location = false; }
  void SetDiscarded()
  {
    ASSERT(!m_revertable);
    m_in_default_location = false;
    m_in_host_register = false;
  }

  bool IsRevertable() const { return m_revertable; }
  // From here until commit or revert, memory must keep the old value, which is why flushing and
  // discarding assert against this state.
  void SetRevertable()
  {
    ASSERT(m_in_host_register);
    m_revertable = true;
  }
  // Drops the new value in the host register and makes the untouched memory copy the current one.
  // The host register's own record still has to be unbound by the caller.
  void SetReverted()
  {
    ASSERT(m_revertable);
    m_revertable = false;
    m_in_host_register = false;
    m_in_default_location = true;
  }
  void SetCommitted()
  {
    ASSERT(m_revertable);
    m_revertable = false;
  }

  // Locks are counted, so nested users each release their own.
  bool IsLocked() const { return m_locked > 0; }
  void Lock() { ++m_locked; }
  void Unlock()
  {
    ASSERT(IsLocked());
    // Keeps the unsigned count from wrapping around at zero if execution goes on after the assert.
    if (m_locked > 0)
      --m_locked;
  }

private:
  Common::X64OpArg m_default_location{};
  // Means nothing until m_in_host_register is set; the getter asserts this.
  Common::X64Reg m_host_register = Common::RAX;
  bool m_in_default_location = true;
  bool m_in_host_register = false;
  bool m_revertable = false;
  u64 m_locked = 0;
};

// One host register of a cache: which guest register it holds, if any.
class X64CachedReg
{
public:
  static constexpr u64 kNoGuestRegister = 0xFFFFFFFF;

  u64 Contents() const { return m_guest_register; }
  // Can be allocated now: unbound and not locked. IsFreeEntry looks at the binding alone.
  bool IsFree() const { return m_free && !IsLocked(); }
  bool IsFreeEntry() const { return m_free; }

  void SetBoundTo(u64 preg)
  {
    m_free = false;
    m_guest_register = preg;
  }
  // Leaves the lock count alone and stores nothing, so a dirty value must be written or given up
  // first.
  void Unbind()
  {
    m_free = true;
    m_guest_register = kNoGuestRegister;
  }

  bool IsLocked() const { return m_locked > 0; }
  void Lock() { ++m_locked; }
  void Unlock()
  {
    ASSERT(IsLocked());
    if (m_locked > 0)
      --m_locked;
  }

private:
  u64 m_guest_register = kNoGuestRegister;
  bool m_free = true;
  u64 m_locked = 0;
};

enum class RegAccess
{
  // Write alone means the old value is not needed, so no load is asked for.
  Read = 0,
  Write = 1,
  ReadWrite = 2,
};

// What a handle accepts as the register's location.
enum class ConstraintPlace
{
  HostRegister = 0,
  RegisterOrImmediate = 1,
  RegisterOrMemory = 2,
  Anywhere = 3,
};

// The accumulated demands of every handle on one guest register within an instruction, and the
// place chosen when they were realized.
class RegConstraint
{
public:
  enum class Realized : u32
  {
    None = 0,
    HostRegister = 1,
    Immediate = 2,
    Memory = 3,
  };

  bool IsRealized() const { return m_realized != Realized::None; }
  bool IsActive() const
  {
    return m_realized != Realized::None || m_write || m_read || m_kill_immediate || m_kill_memory ||
           m_revertable;
  }
  bool IsRealizedAs(Realized place) const { return m_realized == place; }
  void Realize(Realized place) { m_realized = place; }

  bool ShouldLoad() const { return m_read; }
  bool ShouldDirty() const { return m_write; }
  bool ShouldBeRevertable() const { return m_revertable; }
  bool ShouldKillImmediate() const { return m_kill_immediate; }
  bool ShouldKillMemory() const { return m_kill_memory; }

  // Tells whether a further handle can share the place already realized. A register realized in a
  // host register for Read accepts RegisterOrImmediate with Read, but refuses Write because no
  // write was announced.
  bool IsCompatible(ConstraintPlace place, RegAccess access, bool revertable) const
  {
    // One-way: a handle that does not ask for revert also accepts a revertable register.
    if (revertable && !m_revertable)
      return false;
    bool place_fits = false;
    switch (place)
    {
    case ConstraintPlace::HostRegister:
      place_fits = m_realized == Realized::HostRegister;
      break;
    case ConstraintPlace::RegisterOrImmediate:
      place_fits = m_realized == Realized::HostRegister || m_realized == Realized::Immediate;
      break;
    case ConstraintPlace::RegisterOrMemory:
      place_fits = m_realized == Realized::HostRegister || m_realized == Realized::Memory;
      break;
    case ConstraintPlace::Anywhere:
      place_fits = true;
      break;
    default:
      ASSERT(false);
      return false;
    }
    switch (access)
    {
    case RegAccess::Read:
      return place_fits && m_read;
    case RegAccess::Write:
      return place_fits && m_write;
    case RegAccess::ReadWrite:
      return place_fits && m_read && m_write;
    default:
      ASSERT(false);
      return false;
    }
  }

  // Demands add up until realization, and each one can only narrow the choice. RegisterOrImmediate
  // together with RegisterOrMemory rules out both memory and immediate, leaving just a host
  // register.
  void AddConstraint(ConstraintPlace place, RegAccess access, bool revertable)
  {
    if (IsRealized())
    {
      ASSERT(IsCompatible(place, access, revertable));
      return;
    }
    m_revertable |= revertable;
    switch (place)
    {
    case ConstraintPlace::HostRegister:
      m_kill_immediate = true;
      m_kill_memory = true;
      break;
    case ConstraintPlace::RegisterOrImmediate:
      m_kill_memory = true;
      break;
    case ConstraintPlace::RegisterOrMemory:
      m_kill_immediate = true;
      break;
    case ConstraintPlace::Anywhere:
      break;
    default:
      ASSERT(false);
    }
    switch (access)
    {
    case RegAccess::Read:
      m_read = true;
      break;
    case RegAccess::Write:
      m_write = true;
      break;
    case RegAccess::ReadWrite:
      m_read = true;
      m_write = true;
      break;
    default:
      ASSERT(false);
    }
  }

  // Resets to the inactive state, ready for the next instruction's demands.
  void Clear() { *this = {}; }

private:
  Realized m_realized = Realized::None;
  bool m_write = false;
  bool m_read = false;
  bool m_kill_immediate = false;
  bool m_kill_memory = false;
  bool m_revertable = false;
};
