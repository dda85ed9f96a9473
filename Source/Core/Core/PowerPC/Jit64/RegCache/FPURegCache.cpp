/*
 * Supplies the floating-point side of the register cache: where a guest register lives in memory,
 * how it is moved to and from an XMM register, and which XMM registers may be used. Values are
 * never treated as constants, so the immediate getters only assert.
 */
#include "Core/PowerPC/Jit64/RegCache/FPURegCache.h"

#include <array>

#include "Common/Assert.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"

using namespace Common;

namespace
{
// XMM0 and XMM1 are the emitters' scratch registers.
constexpr std::array<X64Reg, 14> kAllocationOrder = {XMM6,  XMM7,  XMM8,  XMM9, XMM10, XMM11, XMM12,
                                                     XMM13, XMM14, XMM15, XMM2, XMM3,  XMM4,  XMM5};
} // namespace

FPURegCache::FPURegCache(Jit64& jit) : RegCache(jit) {}

bool FPURegCache::IsKnownConstant(preg_t) const
{
  return false;
}

u32 FPURegCache::Imm32(preg_t) const
{
  ASSERT_MSG_WHERE(JIT, false, "FPURegCache doesn't support immediates");
  return 0;
}

s32 FPURegCache::SImm32(preg_t) const
{
  ASSERT_MSG_WHERE(JIT, false, "FPURegCache doesn't support immediates");
  return 0;
}

X64OpArg FPURegCache::DefaultLocation(preg_t preg) const
{
  // Each register takes two 8-byte halves, so register 3 lies 3 * 2 * 8 = 48 bytes into the array.
  return MDisp(RBP, PPCSTATE_OFF(ps) + static_cast<int>(preg * 2 * sizeof(u64)));
}

void FPURegCache::StoreRegister(preg_t preg, const X64OpArg& destination,
                                IgnoreDiscardedRegisters ignore)
{
  // MOVAPS moves all 16 bytes and faults on an address that is not 16-byte aligned, so the
  // destination must be aligned.
  if (m_regs[preg].IsInHostRegister())
  {
    m_emitter->MOVAPSStore(destination, m_regs[preg].GetHostRegister());
    return;
  }
  // Nothing is emitted here, even if memory holds the value; the caller has to accept that
  // explicitly.
  ASSERT_MSG_WHERE(JIT, ignore != IgnoreDiscardedRegisters::No, "FPR {} not in host register",
                   preg);
}

void FPURegCache::LoadRegister(preg_t preg, X64Reg xreg)
{
  ASSERT_MSG_WHERE(JIT, m_regs[preg].IsInDefaultLocation(), "FPR {} not in default location", preg);
  m_emitter->MOVAPS(xreg, m_regs[preg].GetDefaultLocation());
}

void FPURegCache::ForgetConstant(preg_t) {}

std::span<const X64Reg> FPURegCache::AllocationOrder() const
{
  return kAllocationOrder;
}

u32 FPURegCache::RegistersNeededSoon() const
{
  // Registers that later code only stores with the stfd family are not needed in XMM.
  return m_jit.js.op != nullptr ? m_jit.js.op->fprInXmm : 0;
}

u32 FPURegCache::CountRegistersReadBefore(preg_t preg, std::size_t lookahead) const
{
  return RegistersReadBefore(preg, lookahead, &PPCAnalyst::CodeOp::fregsIn);
}

X64OpArg FPURegCache::R(preg_t preg) const
{
  // The host register comes first because memory is out of date while the register is dirty.
  if (m_regs[preg].IsInHostRegister())
    return Common::R(m_regs[preg].GetHostRegister());
  ASSERT_MSG_WHERE(JIT, m_regs[preg].IsInDefaultLocation(), "FPR {} missing!", preg);
  return m_regs[preg].GetDefaultLocation();
}
