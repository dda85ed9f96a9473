#pragma once

#include "Core/PowerPC/Jit64/RegCache/JitRegCache.h"

// The guest integer registers in 32-bit host registers; registers whose value is known at
// compile time live only as constants and are materialised where an instruction needs them.
class GPRRegCache final : public RegCache
{
public:
  explicit GPRRegCache(Jit64& jit);

  bool IsKnownConstant(preg_t preg) const override;
  u32 Imm32(preg_t preg) const override;
  s32 SImm32(preg_t preg) const override;
  Common::X64OpArg DefaultLocation(preg_t preg) const override;
  void StoreRegister(preg_t preg, const Common::X64OpArg& destination,
                     IgnoreDiscardedRegisters ignore) override;
  void LoadRegister(preg_t preg, Common::X64Reg xreg) override;
  void ForgetConstant(preg_t preg) override;
  std::span<const Common::X64Reg> AllocationOrder() const override;
  u32 RegistersNeededSoon() const override;
  u32 RegistersKeptByLoop() const override;
  u32 CountRegistersReadBefore(preg_t preg, std::size_t lookahead) const override;
  Common::X64OpArg R(preg_t preg) const override;

  void SetKnownConstant(preg_t preg, u32 value, bool discard = true);
};
