/*
 * Tracks, while DSP code is being translated, where each guest register lives: at home in the DSP
 * state, addressed through R15, or in a host register. GetReg brings a register into a host
 * register and locks it until PutReg; ReadReg and WriteReg wrap that pair, and GetFreeXReg and
 * PutXReg lend scratch registers from the same pool. Parts of the accumulators, AX and the product
 * are reached by rotating the wide register that holds them. This bookkeeping exists at emit time
 * only, so where two paths of generated code meet, a copy of the cache is passed to FlushRegs to
 * bring both to one state.
 */
#include "Core/DSP/Jit/x64/DSPJitRegCache.h"

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"
#include "Core/DSP/Jit/x64/DSPEmitter.h"

using namespace Common;

namespace DSP::JIT::x64
{
namespace
{
// Host registers in the order free ones are taken; only those marked free are ever used.
constexpr std::array<X64Reg, 15> kAllocationOrder = {R8,  R9,  R10, R11, R12, R13, R14, R15,
                                                     RSI, RDI, RBX, RCX, RDX, RAX, RBP};

// A register with a parent is only a proxy: GetReg and PutReg redirect it to the wide register,
// and the move functions assert that they are not given one. DSP_REG_NONE marks a register that is
// cached under its own number.
int ParentOf(std::size_t reg)
{
  switch (reg)
  {
  case DSP_REG_ACH0:
  case DSP_REG_ACM0:
  case DSP_REG_ACL0:
    return DSP_REG_ACC0_64;
  case DSP_REG_ACH1:
  case DSP_REG_ACM1:
  case DSP_REG_ACL1:
    return DSP_REG_ACC1_64;
  case DSP_REG_AXL0:
  case DSP_REG_AXH0:
    return DSP_REG_AX0_32;
  case DSP_REG_AXL1:
  case DSP_REG_AXH1:
    return DSP_REG_AX1_32;
  case DSP_REG_PRODL:
  case DSP_REG_PRODM:
  case DSP_REG_PRODH:
  case DSP_REG_PRODM2:
    return DSP_REG_PROD_64;
  default:
    return DSP_REG_NONE;
  }
}

// A part's bit position within its wide register.
int PartShift(std::size_t reg)
{
  switch (reg)
  {
  case DSP_REG_ACH0:
  case DSP_REG_ACH1:
  case DSP_REG_PRODH:
    return 32;
  case DSP_REG_ACM0:
  case DSP_REG_ACM1:
  case DSP_REG_AXH0:
  case DSP_REG_AXH1:
  case DSP_REG_PRODM:
    return 16;
  case DSP_REG_PRODM2:
    return 48;
  default:
    return 0;
  }
}

void MoveWidth(X64Emitter& emit, std::size_t width, const X64OpArg& dest, const X64OpArg& src)
{
  switch (width)
  {
  case 2:
  case 4:
  case 8:
    emit.MOV(static_cast<int>(width * 8), dest, src);
    break;
  default:
    ASSERT_MSG(DSPLLE, false, "unsupported memory size");
    break;
  }
}
} // namespace

// Starts with every guest register at home, the accumulators included; ReloadRegs or the first
// GetReg brings those into R8 and R9.
DSPJitRegCache::DSPJitRegCache(DSPEmitter& emitter) : m_emitter(&emitter)
{
  for (X64CachedReg& x : m_xregs)
    x = {DSP_REG_NONE, false};
  // Static host registers are neither lent nor spilled. The emitters can therefore use RAX, RCX
  // and RDX as short-lived scratch without asking the cache, R15 stays the base of the DSP state,
  // and R8 and R9 stay reserved for the accumulators.
  for (X64Reg r : {RAX, RCX, RDX, RBX, RSP, R8, R9, R15})
    m_xregs[r].guest_reg = DSP_REG_STATIC;

  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    DynamicReg& d = m_regs[i];
    d.parentReg = ParentOf(i);
    // For a part, shift is its fixed bit position. For a wide register it is how far the host copy
    // is rotated right at the moment, which is 0 while the register is at home.
    d.shift = PartShift(i);
    d.width = i < 32 ? 2 : (i < DSP_REG_ACC0_64 ? 4 : 8);
    d.home = GetRegisterPointer(i);
    d.loc = d.home;
    if (d.parentReg == DSP_REG_NONE)
      d.shift = 0;
  }
  m_regs[DSP_REG_ACC0_64].static_xreg = R8;
  m_regs[DSP_REG_ACC1_64].static_xreg = R9;
}

// A copy records the state at one point of the emitted code. It counts as temporary and must be
// handed to FlushRegs(cache, emit) before it is destroyed, or the destructor asserts.
DSPJitRegCache::DSPJitRegCache(const DSPJitRegCache& cache)
    : m_regs(cache.m_regs), m_xregs(cache.m_xregs), m_emitter(cache.m_emitter),
      m_is_temporary(true), m_is_merged(false)
{
}

DSPJitRegCache& DSPJitRegCache::operator=(const DSPJitRegCache& cache)
{
  ASSERT_MSG(DSPLLE, m_emitter == cache.m_emitter, "emitter does not match");
  m_regs = cache.m_regs;
  m_xregs = cache.m_xregs;
  m_is_temporary = true;
  m_is_merged = false;
  m_use_count = 0;
  return *this;
}

DSPJitRegCache::~DSPJitRegCache()
{
  ASSERT_MSG(DSPLLE, !m_is_temporary || m_is_merged, "temporary cache not merged");
}

X64Emitter& DSPJitRegCache::Emit()
{
  return *m_emitter;
}

X64OpArg DSPJitRegCache::GetRegisterPointer(std::size_t reg) const
{
  const DSPRegisters& r = m_emitter->State().r;
  const void* field = nullptr;
  switch (reg)
  {
  case DSP_REG_AR0:
  case DSP_REG_AR0 + 1:
  case DSP_REG_AR0 + 2:
  case DSP_REG_AR0 + 3:
    field = &r.ar[reg - DSP_REG_AR0];
    break;
  case DSP_REG_IX0:
  case DSP_REG_IX0 + 1:
  case DSP_REG_IX0 + 2:
  case DSP_REG_IX0 + 3:
    field = &r.ix[reg - DSP_REG_IX0];
    break;
  case DSP_REG_WR0:
  case DSP_REG_WR0 + 1:
  case DSP_REG_WR0 + 2:
  case DSP_REG_WR0 + 3:
    field = &r.wr[reg - DSP_REG_WR0];
    break;
  case DSP_REG_ST0:
  case DSP_REG_ST1:
  case DSP_REG_ST2:
  case DSP_REG_ST3:
    field = &r.st[reg - DSP_REG_ST0];
    break;
  case DSP_REG_CR:
    field = &r.cr;
    break;
  case DSP_REG_SR:
    field = &r.sr;
    break;
  case DSP_REG_AX0_32:
  case DSP_REG_AX1_32:
    field = &r.ax[reg - DSP_REG_AX0_32];
    break;
  case DSP_REG_ACC0_64:
  case DSP_REG_ACC1_64:
    field = &r.ac[reg - DSP_REG_ACC0_64];
    break;
  case DSP_REG_PROD_64:
    field = &r.prod;
    break;
  default:
    if (reg < 32)
    {
      // A part: its wide register's word at its bit position.
      const X64OpArg wide = GetRegisterPointer(static_cast<std::size_t>(ParentOf(reg)));
      // The bit position divided by 8 is the byte offset because x64 is little-endian: PRODM2 at
      // bit 48 lies 6 bytes into the product.
      return MDisp(R15, static_cast<s32>(wide.offset) + PartShift(reg) / 8);
    }
    ASSERT_MSG(DSPLLE, false, "cannot happen");
    return X64OpArg();
  }
  return MDisp(R15, m_emitter->StateOffset(field));
}

// The source is the present location, so this serves both a load from home and a move between host
// registers. The whole width is copied, so a rotated value stays rotated and shift needs no
// change.
void DSPJitRegCache::MovToHostReg(std::size_t reg, X64Reg host_reg, bool load)
{
  ASSERT_MSG(DSPLLE, reg < kRegCount, "bad register name {}", reg);
  ASSERT_MSG(DSPLLE, m_regs[reg].parentReg == DSP_REG_NONE, "register {} is proxy for {}", reg,
             m_regs[reg].parentReg);
  ASSERT_MSG(DSPLLE, !m_regs[reg].used, "moving to host reg in use guest reg {}", reg);
  DynamicReg& d = m_regs[reg];
  const X64Reg old = d.loc.IsSimpleReg() ? d.loc.GetSimpleReg() : INVALID_REG;
  if (old == host_reg)
    return;
  // A static host keeps its DSP_REG_STATIC marker even while it holds an accumulator; the
  // accumulator's loc alone records that.
  if (m_xregs[host_reg].guest_reg != DSP_REG_STATIC)
    m_xregs[host_reg].guest_reg = static_cast<int>(reg);
  // Must come before loc is changed, since loc is still the source here. Without load the host
  // register holds garbage until the caller overwrites all of it.
  if (load)
    MoveWidth(Emit(), d.width, R(host_reg), d.loc);
  d.loc = R(host_reg);
  // The host register left behind returns to the pool, which lets FlushRegs(cache, emit) work
  // through chains of moves.
  if (old != INVALID_REG && m_xregs[old].guest_reg != DSP_REG_STATIC)
    m_xregs[old].guest_reg = DSP_REG_NONE;
}

void DSPJitRegCache::MovToHostReg(std::size_t reg, bool load)
{
  ASSERT_MSG(DSPLLE, reg < kRegCount, "bad register name {}", reg);
  ASSERT_MSG(DSPLLE, m_regs[reg].parentReg == DSP_REG_NONE, "register {} is proxy for {}", reg,
             m_regs[reg].parentReg);
  ASSERT_MSG(DSPLLE, !m_regs[reg].used, "moving to host reg in use guest reg {}", reg);
  if (m_regs[reg].loc.IsSimpleReg())
    return;
  X64Reg host = m_regs[reg].static_xreg;
  if (host == INVALID_REG)
    host = FindOrSpillXReg();
  // The register then simply stays at home; callers find out by testing loc.
  if (host == INVALID_REG)
    return;
  MovToHostReg(reg, host, load);
}

// Rotates the host copy so that the bits from position shift upward start at bit 0. Only the
// difference is emitted: going from ACM0 (16) to ACH0 (32) takes a ROR by 16, and going back to
// the whole accumulator (0) a ROL by 32. With emit false only the bookkeeping changes, which is
// right only when the old contents no longer matter.
void DSPJitRegCache::RotateHostReg(std::size_t reg, int shift, bool emit)
{
  ASSERT_MSG(DSPLLE, reg < kRegCount, "bad register name {}", reg);
  ASSERT_MSG(DSPLLE, m_regs[reg].parentReg == DSP_REG_NONE, "register {} is proxy for {}", reg,
             m_regs[reg].parentReg);
  ASSERT_MSG(DSPLLE, m_regs[reg].loc.IsSimpleReg(), "register {} is not a simple reg", reg);
  ASSERT_MSG(DSPLLE, !m_regs[reg].used, "rotating in use guest reg {}", reg);
  DynamicReg& d = m_regs[reg];
  const int bits = static_cast<int>(d.width * 8);
  if (shift > d.shift && emit)
    Emit().ROR(bits, d.loc, Imm8(static_cast<u8>(shift - d.shift)));
  else if (shift < d.shift && emit)
    Emit().ROL(bits, d.loc, Imm8(static_cast<u8>(d.shift - shift)));
  d.shift = shift;
}

void DSPJitRegCache::MovToMemory(std::size_t reg)
{
  ASSERT_MSG(DSPLLE, reg < kRegCount, "bad register name {}", reg);
  ASSERT_MSG(DSPLLE, m_regs[reg].parentReg == DSP_REG_NONE, "register {} is proxy for {}", reg,
             m_regs[reg].parentReg);
  ASSERT_MSG(DSPLLE, !m_regs[reg].used, "moving to memory in use guest reg {}", reg);
  // The breakpoint makes the generated code stop at this point if translation goes on after the
  // assertion.
  if (m_regs[reg].used)
    Emit().INT3();
  DynamicReg& d = m_regs[reg];
  if (!d.loc.IsSimpleReg())
    return;
  // The home layout is unrotated, so the rotation has to be undone before the store.
  RotateHostReg(reg, 0, true);
  ASSERT_MSG(DSPLLE, d.shift == 0, "still shifted??");
  // A clean register already matches its home, so the host copy can just be dropped.
  if (d.dirty)
  {
    MoveWidth(Emit(), d.width, d.home, d.loc);
    d.dirty = false;
  }
  const X64Reg host = d.loc.GetSimpleReg();
  if (m_xregs[host].guest_reg != DSP_REG_STATIC)
    m_xregs[host].guest_reg = DSP_REG_NONE;
  d.last_use = -1;
  d.loc = d.home;
}

// Returns a host register whose marker is DSP_REG_NONE, writing a cached guest register home if
// none is free. The caller has to claim it at once, as MovToHostReg and GetFreeXReg do, or the
// next call may return the same one.
X64Reg DSPJitRegCache::FindOrSpillXReg()
{
  for (X64Reg x : kAllocationOrder)
  {
    if (m_xregs[x].guest_reg == DSP_REG_NONE)
      return x;
  }
  // The guest register returned longest ago; among equals the later one in the order.
  X64Reg best = INVALID_REG;
  X64Reg first = INVALID_REG;
  int greatest = 0;
  for (X64Reg x : kAllocationOrder)
  {
    const int guest = m_xregs[x].guest_reg;
    // Skips static and lent host registers, whose markers are not guest register numbers and must
    // not index m_regs, and guest registers locked by GetReg, whose operand is still in use.
    if (guest > DSP_REG_MAX_MEM_BACKED || m_regs[guest].used)
      continue;
    if (first == INVALID_REG)
      first = x;
    // Age counts the PutReg calls since the register was last put: at a count of 9, one put at 3
    // has age 6 and is spilled before one put at 7 with age 2.
    const int age = m_use_count - m_regs[guest].last_use;
    if (age >= greatest)
    {
      greatest = age;
      best = x;
    }
  }
  // Ages can all be negative, because assigning a cache copies last_use but restarts m_use_count
  // at 0. The first register that may be spilled is taken then.
  if (best == INVALID_REG)
    best = first;
  if (best == INVALID_REG)
    return INVALID_REG;
  MovToMemory(static_cast<std::size_t>(m_xregs[best].guest_reg));
  return best;
}

// The register stays reserved, and is never spilled, until PutXReg. Taking it may emit a store and
// a rotation, which changes the host flags, so it should not come between a compare and its jump.
X64Reg DSPJitRegCache::GetFreeXReg()
{
  const X64Reg reg = FindOrSpillXReg();
  ASSERT_MSG(DSPLLE, reg != INVALID_REG, "could not find register");
  if (reg == INVALID_REG)
  {
    Emit().INT3();
    return INVALID_REG;
  }
  m_xregs[reg].guest_reg = DSP_REG_USED;
  return reg;
}

void DSPJitRegCache::PutXReg(X64Reg reg)
{
  if (m_xregs[reg].guest_reg == DSP_REG_STATIC)
  {
    ERROR_LOG_FMT(DSPLLE, "Trying to put statically used XReg {}", static_cast<int>(reg));
    return;
  }
  ASSERT_MSG(DSPLLE, m_xregs[reg].guest_reg == DSP_REG_USED, "PutXReg without get(Free)XReg");
  m_xregs[reg].guest_reg = DSP_REG_NONE;
}

// Returns an operand with the requested register at bit 0 and locks the wide register behind it.
// Two parts of one accumulator cannot be held at the same time, since they share one host register
// and need different rotations. Each call needs a matching PutReg with the same register number,
// because PutReg picks its fix-ups by that number.
X64OpArg DSPJitRegCache::GetReg(int reg, bool load)
{
  std::size_t real = static_cast<std::size_t>(reg);
  int shift = 0;
  if (m_regs[real].parentReg != DSP_REG_NONE)
  {
    shift = m_regs[real].shift;
    real = static_cast<std::size_t>(m_regs[real].parentReg);
    // The other parts must survive.
    load = true;
  }
  ASSERT_MSG(DSPLLE, !m_regs[real].used, "register {} already in use", real);
  if (m_regs[real].used)
    Emit().INT3();
  MovToHostReg(real, load);
  ASSERT_MSG(DSPLLE, m_regs[real].loc.IsSimpleReg(), "did not get host reg for {}", reg);
  if (!m_regs[real].loc.IsSimpleReg())
    return m_regs[real].loc;
  // Without load the old contents are about to be replaced in full, so the rotation is only
  // recorded as 0 and no code is needed.
  RotateHostReg(real, shift, load);
  const X64OpArg out = m_regs[real].loc;
  m_regs[real].used = true;
  // The accumulator has 40 bits: the shifts copy bit 39 into the top 24, turning 0x8000000000 into
  // 0xFFFFFF8000000000. This is needed on reading too, because a write to ACH0 or ACH1 extends
  // only to 16 bits and can leave bits 48 to 63 stale.
  if ((reg == DSP_REG_ACC0_64 || reg == DSP_REG_ACC1_64) && load)
  {
    Emit().SHL(64, out, Imm8(24));
    Emit().SAR(64, out, Imm8(24));
  }
  return out;
}

// Unlocks the register and, if it was changed, first brings the value into the form the guest
// register can hold. It stays in its host register and goes home only on a spill or flush.
void DSPJitRegCache::PutReg(int reg, bool dirty)
{
  std::size_t real = static_cast<std::size_t>(reg);
  if (m_regs[real].parentReg != DSP_REG_NONE)
    real = static_cast<std::size_t>(m_regs[real].parentReg);
  const X64OpArg oparg = m_regs[real].loc;
  // With dirty false no code is emitted, so the host flags survive. EmitMultiply relies on this
  // when it puts SR back between its TEST and the jump.
  if (dirty)
  {
    const bool sign = reg == DSP_REG_ACH0 || reg == DSP_REG_ACH1;
    const bool zero = reg == DSP_REG_CR || reg == DSP_REG_PRODH;
    if (sign || zero)
    {
      // The part is still at bit 0 from GetReg. The 16-bit destination leaves the upper 48 bits
      // alone, so the other parts survive: 0x0080 written to ACH0 becomes 0xFF80, and in PRODH it
      // stays 0x0080.
      if (oparg.IsSimpleReg())
      {
        if (sign)
          Emit().MOVSX(16, 8, oparg.GetSimpleReg(), oparg);
        else
          Emit().MOVZX(16, 8, oparg.GetSimpleReg(), oparg);
      }
      else if (oparg.IsImm())
      {
        ASSERT(false);
      }
      else
      {
        const X64Reg tmp = GetFreeXReg();
        const X64OpArg own = GetRegisterPointer(static_cast<std::size_t>(reg));
        if (sign)
          Emit().MOVSX(16, 8, tmp, own);
        else
          Emit().MOVZX(16, 8, tmp, own);
        Emit().MOV(16, own, R(tmp));
        PutXReg(tmp);
      }
    }
    else if (reg == DSP_REG_SR)
    {
      if (oparg.IsImm())
        ASSERT(false);
      else
        Emit().AND(16, oparg, Imm16(0xFEFF));
    }
    else if (reg == DSP_REG_ACC0_64 || reg == DSP_REG_ACC1_64)
    {
      if (oparg.IsImm())
      {
        ASSERT(false);
      }
      else
      {
        // Cuts the result to 40 bits and sign-extends it, so a sum that overflows bit 39 wraps.
        Emit().SHL(64, oparg, Imm8(24));
        Emit().SAR(64, oparg, Imm8(24));
      }
    }
  }
  m_regs[real].used = false;
  if (m_regs[real].loc.IsSimpleReg())
  {
    m_regs[real].dirty |= dirty;
    m_regs[real].last_use = m_use_count;
    ++m_use_count;
  }
}

// Copies a guest register into a host register the caller owns, without keeping it locked. The
// rotation in GetReg may change the host flags.
void DSPJitRegCache::ReadReg(int sreg, X64Reg host_dreg, RegisterExtension extend)
{
  const X64OpArg reg = GetReg(sreg);
  std::size_t real = static_cast<std::size_t>(sreg);
  if (m_regs[real].parentReg != DSP_REG_NONE)
    real = static_cast<std::size_t>(m_regs[real].parentReg);
  const std::size_t width = sreg < 32 ? 2 : m_regs[real].width;
  switch (width)
  {
  case 2:
    // The 16-bit forms fill all 64 bits, so callers can go on in 32 or 64 bits. Without an
    // extension the upper 48 bits of the destination keep their old contents.
    if (extend == RegisterExtension::Sign)
      Emit().MOVSX(64, 16, host_dreg, reg);
    else if (extend == RegisterExtension::Zero)
      Emit().MOVZX(64, 16, host_dreg, reg);
    else
      Emit().MOV(16, R(host_dreg), reg);
    break;
  case 4:
    if (extend == RegisterExtension::Sign)
      Emit().MOVSX(64, 32, host_dreg, reg);
    else
      Emit().MOV(32, R(host_dreg), reg);
    break;
  case 8:
    Emit().MOV(64, R(host_dreg), reg);
    break;
  default:
    ASSERT_MSG(DSPLLE, false, "unsupported memory size");
    break;
  }
  PutReg(sreg, false);
}

// Overwrites a guest register from an immediate or another operand. A host register passed as the
// source should be static or come from GetFreeXReg; otherwise GetReg might reuse it before the
// value is read.
void DSPJitRegCache::WriteReg(int dreg, X64OpArg arg)
{
  // Asking for no load saves reading a value that is about to be replaced; for a part GetReg loads
  // all the same.
  const X64OpArg reg = GetReg(dreg, false);
  std::size_t real = static_cast<std::size_t>(dreg);
  if (m_regs[real].parentReg != DSP_REG_NONE)
    real = static_cast<std::size_t>(m_regs[real].parentReg);
  const std::size_t width = dreg < 32 ? 2 : m_regs[real].width;
  if (arg.IsImm())
  {
    switch (width)
    {
    case 2:
      Emit().MOV(16, reg, Imm16(static_cast<u16>(arg.ImmValue())));
      break;
    case 4:
      Emit().MOV(32, reg, Imm32(static_cast<u32>(arg.ImmValue())));
      break;
    case 8:
      // Writing the low 32 bits of a host register clears the upper 32, so a small value needs
      // only the shorter move. The constant in clrp has bits above 31 and takes the 64-bit form.
      if (static_cast<u32>(arg.ImmValue()) == arg.ImmValue())
        Emit().MOV(32, reg, Imm32(static_cast<u32>(arg.ImmValue())));
      else
        Emit().MOV(64, reg, Imm64(arg.ImmValue()));
      break;
    default:
      ASSERT_MSG(DSPLLE, false, "unsupported memory size");
      break;
    }
  }
  else
  {
    MoveWidth(Emit(), width, reg, arg);
  }
  PutReg(dreg, true);
}

// Leaves a fixed state: the accumulators unrotated in R8 and R9, every other guest register at
// home. No register may be locked at this point.
void DSPJitRegCache::FlushMemBackedRegs()
{
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    ASSERT_MSG(DSPLLE, !m_regs[i].used, "register {} still in use", i);
    if (m_regs[i].used)
      Emit().INT3();
    if (m_regs[i].static_xreg != INVALID_REG)
    {
      MovToHostReg(i, m_regs[i].static_xreg, true);
      RotateHostReg(i, 0, true);
    }
    else if (m_regs[i].parentReg == DSP_REG_NONE)
    {
      MovToMemory(i);
    }
  }
}

// Sends the accumulators home as well, so that the DSP state in memory is complete. Code that
// expects them in R8 and R9 needs ReloadRegs afterwards.
void DSPJitRegCache::FlushRegs()
{
  FlushMemBackedRegs();
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].static_xreg != INVALID_REG)
      MovToMemory(i);
    ASSERT_MSG(DSPLLE, !m_regs[i].loc.IsSimpleReg(), "register {} is still a simple reg", i);
  }
  for (X64Reg x : {RSP, RBX, R8, R9, R15})
    ASSERT_MSG(DSPLLE, m_xregs[x].guest_reg == DSP_REG_STATIC, "wrong xreg state for {}",
               static_cast<int>(x));
  // Fails if a scratch register has not been given back with PutXReg.
  for (X64Reg x : {RBP, RSI, RDI, R10, R11, R12, R13, R14})
    ASSERT_MSG(DSPLLE, m_xregs[x].guest_reg == DSP_REG_NONE, "wrong xreg state for {}",
               static_cast<int>(x));
  m_use_count = 0;
}

void DSPJitRegCache::SaveRegs()
{
  FlushRegs();
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].static_xreg != INVALID_REG)
      MovToMemory(i);
    ASSERT_MSG(DSPLLE, !m_regs[i].loc.IsSimpleReg(), "register {} is still a simple reg", i);
  }
}

// Puts the accumulators back into R8 and R9. With emit false only their location is recorded, for
// a point where the host registers already hold the values.
void DSPJitRegCache::ReloadRegs(bool emit)
{
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].static_xreg != INVALID_REG)
      MovToHostReg(i, m_regs[i].static_xreg, emit);
  }
}

// Clears the host registers around a call: guest registers go home and lent scratch registers go
// on the stack. RAX, RCX and RDX are static and are not saved. RestorePushedRegs has to follow on
// the same path.
void DSPJitRegCache::PushRegs()
{
  FlushMemBackedRegs();
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].static_xreg != INVALID_REG)
      MovToMemory(i);
  }
  int pushed = 0;
  for (const X64CachedReg& x : m_xregs)
    pushed += x.guest_reg == DSP_REG_USED ? 1 : 0;
  // Keeps the stack pointer's 16-byte alignment as it was: three pushes take 24 bytes and the
  // padding makes it 32. It goes below the pushes, so it is removed after the pops.
  if ((pushed & 1) != 0)
    Emit().SUB(64, R(RSP), Imm8(8));
  for (std::size_t x = 0; x < kXRegCount; ++x)
  {
    if (m_xregs[x].guest_reg != DSP_REG_USED)
      continue;
    Emit().PUSHReg(static_cast<X64Reg>(x));
    // The marker is freed so that the register can be lent again meanwhile; saved_on_stack
    // remembers what has to be popped.
    m_xregs[x].saved_on_stack = true;
    m_xregs[x].guest_reg = DSP_REG_NONE;
  }
  for (std::size_t i = 0; i < kRegCount; ++i)
    ASSERT_MSG(DSPLLE, !m_regs[i].loc.IsSimpleReg(), "register {} is still a simple reg", i);
  for (std::size_t x = 0; x < kXRegCount; ++x)
    ASSERT_MSG(DSPLLE,
               m_xregs[x].guest_reg == DSP_REG_NONE || m_xregs[x].guest_reg == DSP_REG_STATIC,
               "register {} is still used", x);
}

void DSPJitRegCache::RestorePushedRegs()
{
  int popped = 0;
  // Runs downward because PushRegs pushed in ascending order. Each pop overwrites its host
  // register, so no guest register may be cached there by now.
  for (std::size_t n = kXRegCount; n-- > 0;)
  {
    if (!m_xregs[n].saved_on_stack)
      continue;
    Emit().POPReg(static_cast<X64Reg>(n));
    m_xregs[n].saved_on_stack = false;
    m_xregs[n].guest_reg = DSP_REG_USED;
    ++popped;
  }
  if ((popped & 1) != 0)
    Emit().ADD(64, R(RSP), Imm8(8));
  // The other guest registers stay at home and are loaded again when next requested.
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].static_xreg != INVALID_REG)
      MovToHostReg(i, m_regs[i].static_xreg, true);
  }
}

// Emits the moves that bring this cache to the state held in the given one, so that code after a
// join can rely on a single layout. Locations, rotations and locks end up equal; the given cache
// is only marked as merged.
void DSPJitRegCache::FlushRegs(DSPJitRegCache& cache, bool emit)
{
  cache.m_is_merged = true;
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    m_regs[i].used = false;
    if (m_regs[i].parentReg != DSP_REG_NONE)
      continue;
    // Spilling these first frees host registers for the moves that follow.
    if (m_regs[i].loc.IsSimpleReg() && !cache.m_regs[i].loc.IsSimpleReg())
      MovToMemory(i);
  }
  auto host_of = [](const DynamicReg& d)
  { return d.loc.IsSimpleReg() ? d.loc.GetSimpleReg() : INVALID_REG; };
  // Repeats because one move can make room for another. If A is in R10 and wants R11 while B is in
  // R11 and wants R12, the first pass can move B and a later one A. The loop ends when a pass
  // moves nothing.
  bool moved = true;
  while (moved)
  {
    moved = false;
    for (std::size_t i = 0; i < kRegCount; ++i)
    {
      if (m_regs[i].parentReg != DSP_REG_NONE)
        continue;
      const X64Reg want = host_of(cache.m_regs[i]);
      if (want == INVALID_REG || host_of(m_regs[i]) == want)
        continue;
      if (m_xregs[want].guest_reg == DSP_REG_NONE || m_xregs[want].guest_reg == DSP_REG_STATIC)
      {
        // A static host may only take the guest register assigned to it.
        if (m_xregs[want].guest_reg == DSP_REG_STATIC && m_regs[i].static_xreg != want)
          continue;
        MovToHostReg(i, want, true);
        moved = true;
      }
    }
  }
  // What remains is blocked, for instance two registers that want each other's place. Going
  // through memory breaks the cycle: both are stored here and loaded into their new places below.
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].parentReg != DSP_REG_NONE)
      continue;
    if (host_of(m_regs[i]) != host_of(cache.m_regs[i]) && m_regs[i].loc.IsSimpleReg())
      MovToMemory(i);
  }
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    if (m_regs[i].parentReg != DSP_REG_NONE)
      continue;
    const X64Reg want = host_of(cache.m_regs[i]);
    if (want != INVALID_REG)
    {
      // Does nothing for a register already in place, but its rotation may still differ, and later
      // code counts on the recorded one.
      MovToHostReg(i, want, true);
      RotateHostReg(i, cache.m_regs[i].shift, true);
    }
  }
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    m_regs[i].used = cache.m_regs[i].used;
    // Dirty if either side is: a change made on one path must still reach memory later, and
    // storing an unchanged value does no harm.
    m_regs[i].dirty |= cache.m_regs[i].dirty;
    m_regs[i].last_use = cache.m_regs[i].last_use;
  }
  // Takes over which scratch registers are lent. With emit true they have to agree already, or the
  // check below fails.
  if (!emit)
  {
    for (std::size_t x = 0; x < kXRegCount; ++x)
    {
      if (cache.m_xregs[x].guest_reg == DSP_REG_USED && m_xregs[x].guest_reg == DSP_REG_NONE)
        m_xregs[x].guest_reg = DSP_REG_USED;
      if (cache.m_xregs[x].guest_reg == DSP_REG_NONE && m_xregs[x].guest_reg == DSP_REG_USED)
        m_xregs[x].guest_reg = DSP_REG_NONE;
    }
  }
  for (std::size_t x = 0; x < kXRegCount; ++x)
    ASSERT_MSG(DSPLLE, m_xregs[x].guest_reg == cache.m_xregs[x].guest_reg,
               "cache and current xreg guest_reg mismatch for {}", x);
  for (std::size_t i = 0; i < kRegCount; ++i)
  {
    const DynamicReg& now = m_regs[i];
    const DynamicReg& then = cache.m_regs[i];
    ASSERT_MSG(DSPLLE, now.loc.IsSimpleReg() == then.loc.IsSimpleReg(),
               "cache and current reg loc mismatch for {}", i);
    ASSERT_MSG(DSPLLE, host_of(now) == host_of(then), "cache and current reg loc mismatch for {}",
               i);
    ASSERT_MSG(DSPLLE, now.dirty || !then.dirty, "cache and current reg dirty mismatch for {}", i);
    ASSERT_MSG(DSPLLE, now.used == then.used, "cache and current reg used mismatch for {}", i);
    ASSERT_MSG(DSPLLE, now.shift == then.shift, "cache and current reg shift mismatch for {}", i);
  }
  m_use_count = cache.m_use_count;
}
} // namespace DSP::JIT::x64
