// Compilers of the floating-point loads and stores: single and double transfers with their
// update and indexed forms, and stfiwx.
//
// Addresses are formed in RDX as the integer loads and stores form them, and the value travels
// through RAX. A single is widened on its way in (both halves of the pair) and narrowed on its
// way out with the bit-exact conversion routine, so that denormals and NaNs keep their bits.
// The registers an access writes are bound only after it, so that a DSI, which leaves the block
// from the slow path, finds them unchanged. Addresses that are not word-aligned run the
// interpreter's instruction, which raises the alignment exception.

#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/PowerPC.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
constexpr u32 kRdxInUse = 1u << static_cast<u32>(RDX);

// The form of one floating-point transfer by its opcode.
struct FloatForm
{
  bool indexed;
  bool update;
  bool single;
};

FloatForm FloatFormOf(UGeckoInstruction inst)
{
  const bool indexed = inst.OPCD == 31;
  return {indexed, indexed ? (inst.SUBOP10 & 32) != 0 : (inst.OPCD & 1) != 0,
          indexed ? (inst.SUBOP10 & 64) == 0 : (inst.OPCD & 2) == 0};
}
} // namespace

bool Jit64::FloatLoadStoreCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITLoadStoreFloatingOff)
    return false;
  EmitFloatLoadStoreFallback(inst);
  return true;
}

// The interpreter's instruction, and the alignment exception it may raise delivered at once, as
// the interpreter delivers it after the instruction (SRR0 the next address).
void Jit64::EmitFloatLoadStoreFallback(UGeckoInstruction inst)
{
  FallBackToInterpreter(inst);
  TEST(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::Alignment));
  const X64JumpFixup raised = J_CCForward(CC_NZ, Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(raised);
  FlushRegisterCachesOnSidePath();
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
  EmitExceptionExit();
  SwitchToNearCode();
}

void Jit64::lfXXX(UGeckoInstruction inst)
{
  if (FloatLoadStoreCompilersOff(inst))
    return;
  const FloatForm form = FloatFormOf(inst);
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const u32 d = inst.FD;
  // The D-forms with rA 0 go to the interpreter, as do the update forms with rA 0, which are
  // invalid.
  if (a == 0 && (!form.indexed || form.update))
  {
    EmitFloatLoadStoreFallback(inst);
    return;
  }
  UpdateMemoryAccessOptions();

  const int size = form.single ? 32 : 64;
  const AccessAddress address = FormAccessAddress(inst, form.indexed, form.update);
  const u32 index_value = address.index;
  const bool update = address.update;
  const bool known = address.known && (address.value & 3) == 0;
  const u32 known_address = address.value;

  if (known)
  {
    EmitConstAddressLoad(RAX, known_address, size, CallerSavedRegistersInUse(), false);
  }
  else
  {
    {
      RCOpArg Ra = a == 0 ? RCOpArg(0u) : gpr.UseOperand(a, RegAccess::Read);
      RCOpArg Rb = form.indexed ? gpr.UseOperand(b, RegAccess::Read) : RCOpArg(index_value);
      RegCache::Realize(Ra, Rb);
      MOVSum(32, RDX, Ra.Location(), Rb.Location());
    }
    EmitAlignmentCheck(inst, false);
    const u32 in_use = CallerSavedRegistersInUse() | (update ? kRdxInUse : 0);
    SafeLoadToReg(RAX, R(RDX), size, 0, in_use, false);
  }

  if (form.single)
  {
    RCX64Reg Fd = fpr.BindRegister(d, RegAccess::Write);
    RegCache::Realize(Fd);
    EmitSingleToDouble(Fd, RAX, true);
  }
  else
  {
    // ps1 keeps its value.
    MOVQ_xmm(XMM0, R(RAX));
    RCX64Reg Fd = fpr.BindRegister(d, RegAccess::ReadWrite);
    RegCache::Realize(Fd);
    MOVSD(Fd, R(XMM0));
  }

  if (update)
  {
    RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
    RegCache::Realize(Ra);
    if (known)
      MOV(32, Ra.Operand(), Imm32(known_address));
    else
      MOV(32, Ra.Operand(), R(RDX));
  }
}

void Jit64::stfXXX(UGeckoInstruction inst)
{
  if (FloatLoadStoreCompilersOff(inst))
    return;
  const FloatForm form = FloatFormOf(inst);
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const u32 s = inst.FS;
  // An update with rA 0 is an invalid form: the interpreter decides what it does.
  if (form.update && a == 0)
  {
    EmitFloatLoadStoreFallback(inst);
    return;
  }
  UpdateMemoryAccessOptions();

  // The value first: the conversion routine takes RDX as its scratch.
  const int size = form.single ? 32 : 64;
  if (!form.single)
  {
    RCOpArg Fs = fpr.UseOperand(s, RegAccess::Read);
    RegCache::Realize(Fs);
    if (Fs.Location().IsSimpleReg())
      MOVQ_xmmStore(R(RAX), Fs.Location().GetSimpleReg());
    else
      MOV(64, R(RAX), Fs.Location());
  }
  else if ((js.op->fprIsStoreSafeBeforeInst & js.op->fprIsSingle & (1u << s)) != 0)
  {
    // A value produced here in single precision is exact as a single.
    RCOpArg Fs = fpr.UseOperand(s, RegAccess::Read);
    RegCache::Realize(Fs);
    CVTSD2SS(XMM0, Fs.Location());
    MOVD_xmmStore(R(RAX), XMM0);
  }
  else
  {
    RCX64Reg Fs = fpr.BindRegister(s, RegAccess::Read);
    RegCache::Realize(Fs);
    MOVAPS(XMM0, Fs.Operand());
    CALL(GetRoutineTable().cdts);
  }

  const AccessAddress address = FormAccessAddress(inst, form.indexed, form.update);
  const u32 index_value = address.index;
  const bool update = address.update;
  const bool known = address.known && (address.value & 3) == 0;
  const u32 known_address = address.value;

  if (known)
  {
    if (EmitConstAddressStore(size, R(RAX), known_address, CallerSavedRegistersInUse()))
      EmitDsiCheck();
    if (update)
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
      RegCache::Realize(Ra);
      MOV(32, Ra.Operand(), Imm32(known_address));
    }
    return;
  }

  {
    RCOpArg Ra = a == 0 ? RCOpArg(0u) : gpr.UseOperand(a, RegAccess::Read);
    RCOpArg Rb = form.indexed ? gpr.UseOperand(b, RegAccess::Read) : RCOpArg(index_value);
    RegCache::Realize(Ra, Rb);
    MOVSum(32, RDX, Ra.Location(), Rb.Location());
  }
  EmitAlignmentCheck(inst, false);
  const u32 in_use = CallerSavedRegistersInUse() | (update ? kRdxInUse : 0);
  SafeWriteRegToReg(RAX, RDX, size, 0, in_use);
  if (update)
  {
    RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
    RegCache::Realize(Ra);
    MOV(32, Ra.Operand(), R(RDX));
  }
}

// The low word of the register as it is, to (rA|0) + rB.
void Jit64::stfiwx(UGeckoInstruction inst)
{
  if (FloatLoadStoreCompilersOff(inst))
    return;
  UpdateMemoryAccessOptions();
  {
    RCOpArg Fs = fpr.UseOperand(inst.FS, RegAccess::Read);
    RegCache::Realize(Fs);
    if (Fs.Location().IsSimpleReg())
      MOVD_xmmStore(R(RAX), Fs.Location().GetSimpleReg());
    else
      MOV(32, R(RAX), Fs.Location());
  }
  {
    RCOpArg Ra = inst.RA == 0 ? RCOpArg(0u) : gpr.UseOperand(inst.RA, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperand(inst.RB, RegAccess::Read);
    RegCache::Realize(Ra, Rb);
    MOVSum(32, RDX, Ra.Location(), Rb.Location());
  }
  EmitAlignmentCheck(inst, false);
  SafeWriteRegToReg(RAX, RDX, 32, 0, CallerSavedRegistersInUse());
}
