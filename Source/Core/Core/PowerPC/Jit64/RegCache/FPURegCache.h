#pragma once

#include "Core/PowerPC/Jit64/RegCache/JitRegCache.h"

// The guest floating-point registers, each pair of doubles (ps0 low, ps1 high) whole in one XMM
// register.
class FPURegCache final : public RegCache
{
public:
  explicit FPURegCache(Jit64& jit);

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
  u32 CountRegistersReadBefore(preg_t preg, std::size_t lookahead) const override;
  Common::X64OpArg R(preg_t preg) const override;
};
