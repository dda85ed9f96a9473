#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <variant>

#include "Common/CommonTypes.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64/RegCache/CachedReg.h"

namespace PPCAnalyst
{
struct CodeOp;
}

class EmuCodeBlock;
class Jit64;

// Whether writing back a register is done in full (the host register is released) or keeps the
// value bound.
enum class StoreMode
{
  Full = 0,
  KeepHostRegister = 1,
};

// Whether storing a register whose value was declared dead is an error or is skipped.
enum class IgnoreDiscardedRegisters
{
  No = 0,
  Yes = 1,
};

// Keeps guest registers in host registers while one block is compiled. Instruction compilers
// take locked handles that say how each guest register is used, realize them (which decides
// and emits each register's place) and then emit code through the handles' locations.
class RegCache
{
public:
  using preg_t = u64;
  static constexpr std::size_t kNumGuestRegisters = 32;
  static constexpr std::size_t kNumHostRegisters = 16;

  class LockedX64Reg;

  // A locked operand: a guest register, a host register or an immediate.
  class LockedOpArg
  {
  public:
    LockedOpArg() = default;
    explicit LockedOpArg(u32 immediate) : m_contents(immediate) {}
    explicit LockedOpArg(Common::X64Reg xreg) : m_contents(xreg) {}
    LockedOpArg(LockedX64Reg&& other);
    LockedOpArg& operator=(LockedX64Reg&& other);
    LockedOpArg(LockedOpArg&& other) noexcept;
    LockedOpArg& operator=(LockedOpArg&& other) noexcept;
    LockedOpArg(const LockedOpArg&) = delete;
    LockedOpArg& operator=(const LockedOpArg&) = delete;
    ~LockedOpArg() { Unlock(); }

    void Realize();
    Common::X64OpArg Location() const;
    void Unlock();

  private:
    friend class RegCache;
    LockedOpArg(RegCache* rc, preg_t preg) : m_rc(rc), m_contents(preg) {}

    RegCache* m_rc = nullptr;
    std::variant<std::monostate, Common::X64Reg, u32, preg_t> m_contents;
  };

  // A locked host register, either one named directly or the one a guest register is bound to.
  class LockedX64Reg
  {
  public:
    LockedX64Reg() = default;
    LockedX64Reg(LockedX64Reg&& other) noexcept;
    LockedX64Reg& operator=(LockedX64Reg&& other) noexcept;
    LockedX64Reg(const LockedX64Reg&) = delete;
    LockedX64Reg& operator=(const LockedX64Reg&) = delete;
    ~LockedX64Reg() { Unlock(); }

    void Realize();
    Common::X64Reg Register() const;
    operator Common::X64Reg() const { return Register(); }
    Common::X64OpArg Operand() const { return Common::R(Register()); }
    void Unlock();

  private:
    friend class RegCache;
    friend class LockedOpArg;
    LockedX64Reg(RegCache* rc, Common::X64Reg xreg) : m_rc(rc), m_contents(xreg) {}
    LockedX64Reg(RegCache* rc, preg_t preg) : m_rc(rc), m_contents(preg) {}

    RegCache* m_rc = nullptr;
    std::variant<std::monostate, Common::X64Reg, preg_t> m_contents;
  };

  // A snapshot of both location tables, restored when conditional code ends.
  class RCForkGuard
  {
  public:
    explicit RCForkGuard(RegCache& rc);
    RCForkGuard(const RCForkGuard&) = delete;
    RCForkGuard& operator=(const RCForkGuard&) = delete;
    ~RCForkGuard() { EndFork(); }
    void EndFork();

  private:
    RegCache* m_rc;
    std::array<GuestCachedReg, kNumGuestRegisters> m_regs;
    std::array<X64CachedReg, kNumHostRegisters> m_xregs;
  };

  explicit RegCache(Jit64& jit);
  virtual ~RegCache() = default;
  RegCache(const RegCache&) = delete;
  RegCache& operator=(const RegCache&) = delete;

  virtual bool IsKnownConstant(preg_t preg) const = 0;
  virtual u32 Imm32(preg_t preg) const = 0;
  virtual s32 SImm32(preg_t preg) const = 0;
  virtual Common::X64OpArg DefaultLocation(preg_t preg) const = 0;
  virtual void StoreRegister(preg_t preg, const Common::X64OpArg& destination,
                             IgnoreDiscardedRegisters ignore) = 0;
  virtual void LoadRegister(preg_t preg, Common::X64Reg xreg) = 0;
  virtual void ForgetConstant(preg_t preg) = 0;
  virtual std::span<const Common::X64Reg> AllocationOrder() const = 0;
  virtual u32 RegistersNeededSoon() const = 0;
  // Guest registers evicted only when nothing else can be (a kept loop's, which its back edges
  // would load again).
  virtual u32 RegistersKeptByLoop() const { return 0; }
  virtual u32 CountRegistersReadBefore(preg_t preg, std::size_t lookahead) const = 0;
  // The registers the next instructions read (each one's `reads`), up to the first that reads
  // preg, within lookahead instructions.
  u32 RegistersReadBefore(preg_t preg, std::size_t lookahead, u32 PPCAnalyst::CodeOp::*reads) const;
  // The register's current location: host register, constant or default location.
  virtual Common::X64OpArg R(preg_t preg) const = 0;

  LockedOpArg UseOperand(preg_t preg, RegAccess access);
  LockedOpArg UseOperandNoImm(preg_t preg, RegAccess access);
  LockedOpArg BindOrImmediate(preg_t preg, RegAccess access);
  LockedX64Reg BindRegister(preg_t preg, RegAccess access);
  LockedX64Reg BindRevertable(preg_t preg, RegAccess access);
  LockedX64Reg ScratchRegister();
  LockedX64Reg ScratchRegister(Common::X64Reg xreg);

  template <typename... Handles> static void Realize(Handles&... handles)
  {
    (handles.Realize(), ...);
  }

  void AttachEmitter(EmuCodeBlock& emitter) { m_emitter = &emitter; }
  void ResetForBlock();
  void RealizeConstraint(preg_t preg);
  void BindToRegister(preg_t preg, bool load, bool make_dirty);
  // Binds a guest register held in no host register to the free host register given, loaded. A
  // discarded one (written before it is read again) is bound dirty with no load.
  void BindToHostRegister(preg_t preg, Common::X64Reg xreg);
  // The bound value is newer than its default location (a loop's registers at its head).
  void MarkDirty(preg_t preg);
  // Moves a guest register held in a host register to the free host register given, keeping
  // whether it is dirty.
  void MoveToHostRegister(preg_t preg, Common::X64Reg xreg);
  // Exchanges the host registers of two guest registers held in host registers.
  void SwapHostRegisters(preg_t a, preg_t b);
  // Takes a free host register out of the cache for the rest of the block (it holds no guest
  // register, so nothing flushes or evicts it).
  void ReserveHostRegister(Common::X64Reg xreg);
  // Gives a reserved host register back to the cache.
  void ReleaseHostRegister(Common::X64Reg xreg);
  void StoreFromRegister(preg_t preg, StoreMode mode, IgnoreDiscardedRegisters ignore);
  void Flush(u32 pregs, IgnoreDiscardedRegisters ignore = IgnoreDiscardedRegisters::No);
  void Discard(u32 pregs);
  void Reset(u32 pregs);
  void Revert();
  void Commit();
  void PreloadGuestRegisters(u32 pregs);
  u32 HostRegistersInUse() const;
  Common::X64Reg GetFreeXReg();
  void FlushX(Common::X64Reg xreg);
  Common::X64Reg RX(preg_t preg) const;
  bool IsRealized(preg_t preg) const;
  bool IsAnyConstraintActive() const;
  bool AnyHostRegisterLocked() const;
  bool IsAllUnlocked() const;

  const GuestCachedReg& GetGuestRegister(preg_t preg) const { return m_regs[preg]; }
  bool IsHostRegisterFree(Common::X64Reg xreg) const { return m_xregs[xreg].IsFree(); }
  // The guest register a host register holds (X64CachedReg::kNoGuestRegister: none).
  u64 HostRegisterContents(Common::X64Reg xreg) const { return m_xregs[xreg].Contents(); }

protected:
  Jit64& m_jit;
  std::array<GuestCachedReg, kNumGuestRegisters> m_regs;
  std::array<X64CachedReg, kNumHostRegisters> m_xregs;
  std::array<RegConstraint, kNumGuestRegisters> m_constraints;
  EmuCodeBlock* m_emitter = nullptr;

private:
  template <typename Handle>
  Handle Use(preg_t preg, ConstraintPlace place, RegAccess access, bool revertable);
  void UnlockGuest(preg_t preg);
  void UnlockHost(Common::X64Reg xreg);
  bool AssertFlushable(preg_t preg) const;
  void AssertNoHostRegisterLocked() const;
  float EvictionScore(Common::X64Reg xreg, std::size_t lookahead, u32 needed_soon) const;
};
