/*
 * Supplies the integer side of the register cache, where a value can be in a host register, in
 * guest state memory, or known as a constant held by the JIT's constant propagation. Loads, stores
 * and operand lookups each choose between these sources in a fixed order.
 */
#include "Core/PowerPC/Jit64/RegCache/GPRRegCache.h"

#include <array>

#include "Common/Assert.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"

using namespace Common;

namespace
{
// RAX and RDX are scratch, RBX the memory base, RBP the guest state.
constexpr std::array<X64Reg, 11> kAllocationOrder = {RSI, RDI, R13, R14, R15, R8,
                                                     R9,  R10, R11, R12, RCX};
} // namespace

GPRRegCache::GPRRegCache(Jit64& jit) : RegCache(jit) {}

bool GPRRegCache::IsKnownConstant(preg_t preg) const
{
  return m_jit.GetConstantPropagation().HasGPR(static_cast<u32>(preg));
}

u32 GPRRegCache::Imm32(preg_t preg) const
{
  ASSERT(m_jit.GetConstantPropagation().HasGPR(preg));
  return m_jit.GetConstantPropagation().GetGPR(static_cast<u32>(preg));
}

s32 GPRRegCache::SImm32(preg_t preg) const
{
  ASSERT(m_jit.GetConstantPropagation().HasGPR(preg));
  return static_cast<s32>(m_jit.GetConstantPropagation().GetGPR(static_cast<u32>(preg)));
}

X64OpArg GPRRegCache::DefaultLocation(preg_t preg) const
{
  // Four bytes per register, so register 5 lies 20 bytes into the array.
  return MDisp(RBP, PPCSTATE_OFF(gpr) + static_cast<int>(preg * sizeof(u32)));
}

void GPRRegCache::StoreRegister(preg_t preg, const X64OpArg& destination,
                                IgnoreDiscardedRegisters ignore)
{
  if (m_regs[preg].IsInHostRegister())
  {
    m_emitter->MOV(32, destination, Common::R(m_regs[preg].GetHostRegister()));
  }
  else if (IsKnownConstant(preg))
  {
    // A constant needs no host register: it is written to memory as an immediate.
    m_emitter->MOV(32, destination, Common::Imm32(Imm32(preg)));
  }
  else
  {
    ASSERT_MSG_WHERE(JIT, ignore != IgnoreDiscardedRegisters::No,
                     "GPR {} not in host register or constant propagation", preg);
  }
}

void GPRRegCache::LoadRegister(preg_t preg, X64Reg xreg)
{
  // The constant is tried before memory, because SetKnownConstant can leave it as the only current
  // copy.
  if (IsKnownConstant(preg))
  {
    m_emitter->MOV(32, Common::R(xreg), Common::Imm32(Imm32(preg)));
    return;
  }
  ASSERT_MSG_WHERE(JIT, m_regs[preg].IsInDefaultLocation(), "GPR {} not in default location", preg);
  m_emitter->MOV(32, Common::R(xreg), m_regs[preg].GetDefaultLocation());
}

void GPRRegCache::ForgetConstant(preg_t preg)
{
  m_jit.GetConstantPropagation().ClearGPR(static_cast<u32>(preg));
}

std::span<const X64Reg> GPRRegCache::AllocationOrder() const
{
  return kAllocationOrder;
}

u32 GPRRegCache::RegistersNeededSoon() const
{
  // Without a current instruction there is no usage information, so no register is reported.
  return m_jit.js.op != nullptr ? m_jit.js.op->gprInUse : 0;
}

u32 GPRRegCache::RegistersKeptByLoop() const
{
  return m_jit.GetLoopRegisters();
}

u32 GPRRegCache::CountRegistersReadBefore(preg_t preg, std::size_t lookahead) const
{
  return RegistersReadBefore(preg, lookahead, &PPCAnalyst::CodeOp::regsIn);
}

X64OpArg GPRRegCache::R(preg_t preg) const
{
  // Returns a register, an immediate or a memory operand, in that order of preference, so callers
  // must use an instruction form that accepts the kind returned.
  if (m_regs[preg].IsInHostRegister())
    return Common::R(m_regs[preg].GetHostRegister());
  if (IsKnownConstant(preg))
    return Common::Imm32(Imm32(preg));
  ASSERT_MSG_WHERE(JIT, m_regs[preg].IsInDefaultLocation(), "GPR {} missing!", preg);
  return m_regs[preg].GetDefaultLocation();
}

// With discard, the host and memory copies are given up without a store, and the constant becomes
// the only source until StoreRegister or LoadRegister writes it out. Without it, the recorded
// locations stay valid, so the caller must ensure they agree with the constant.
void GPRRegCache::SetKnownConstant(preg_t preg, u32 value, bool discard)
{
  if (discard)
  {
    GuestCachedReg& reg = m_regs[preg];
    // The host side is unbound first, while the guest record still knows its register; after
    // SetDiscarded the getter would assert.
    if (reg.IsInHostRegister())
      m_xregs[reg.GetHostRegister()].Unbind();
    reg.SetDiscarded();
  }
  m_jit.GetConstantPropagation().SetGPR(static_cast<u32>(preg), value);
}
