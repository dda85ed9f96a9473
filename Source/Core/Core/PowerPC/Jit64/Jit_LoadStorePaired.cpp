// Compilers of the quantised paired-single loads and stores (psq_l, psq_lu, psq_lx, psq_lux,
// psq_st, psq_stu, psq_stx, psq_stux).
//
// The address is formed in RCX. When the block guessed the GQR (its value at compile time,
// checked at the block's entry) the conversion is emitted in line; otherwise the routine of the
// GQR's type is called from the shared tables. The registers an access writes (the FPR of a
// load, rA of an update) are written only after it, so that a DSI finds them unchanged.

#include "Common/x64/x64ABI.h"
#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/Jit64Common/QuantizedAccess.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
// The form of one quantised transfer by its opcode.
struct PairedForm
{
  bool indexed;
  bool update;
  bool single;
  u32 gqr;
};

PairedForm PairedFormOf(UGeckoInstruction inst)
{
  if (inst.OPCD == 4)
    return {true, (inst.SUBOP6 & 32) != 0, inst.Wx != 0, inst.Ix};
  return {false, (inst.OPCD & 1) != 0, inst.W != 0, inst.I};
}

// The type field is bits 0-2 and the scale bits 8-13 of a GQR half.
constexpr u32 kTypeAndScale = 0x3F07;

void RaiseIllegalInstruction(PowerPC::PowerPCState& state)
{
  InterpreterUtil::RaiseProgram(state, InterpreterUtil::kProgramIllegal);
}

void RequestQuantizerRebuild(JitInterface& jit_interface)
{
  jit_interface.CompileExceptionCheck(ExceptionCheckKind::QuantizerGuess);
}
} // namespace

// A paired-single instruction is illegal without the HID2 enables it needs: then the program
// exception is raised as the interpreter raises it, before the instruction. A block tests each
// enable once, again after an SPR write.
void Jit64::EmitPairedEnablesCheck(UGeckoInstruction inst)
{
  if (inst.OPCD == 31 && inst.SUBOP10 == 467)
    m_paired_enables_checked = 0;
  const u32 enables = InterpreterUtil::PairedEnablesNeeded(inst.OPCD);
  if ((enables & ~m_paired_enables_checked) == 0)
    return;
  m_paired_enables_checked |= enables;
  MOV(32, R(RAX), PPCStateSPR(SPR_HID2));
  AND(32, R(RAX), Imm32(enables));
  CMP(32, R(RAX), Imm32(enables));
  const X64JumpFixup illegal = J_CCForward(CC_NE, Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(illegal);
  FlushRegisterCachesOnSidePath();
  ABI_CallFunctionP(&RaiseIllegalInstruction, &m_ppc_state);
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
  EmitExceptionExit();
  SwitchToNearCode();
}

void Jit64::EmitQuantizerGuards(u32 address)
{
  m_constant_gqr_valid = 0;
  const u8 guessed = code_block.m_gqr_used & ~code_block.m_gqr_modified;
  if (guessed == 0 || GetExceptionCheckSet(ExceptionCheckKind::QuantizerGuess).contains(address))
    return;

  SwitchToFarCode();
  const u8* wrong_guess = GetCodePtr();
  MOV(32, PPCSTATE(pc), Imm32(address));
  ABI_CallFunctionP(&RequestQuantizerRebuild, &m_system.GetJitInterface());
  JMP(GetRoutineTable().dispatcher_no_check, true);
  SwitchToNearCode();

  for (u32 i = 0; i < 8; ++i)
  {
    if ((guessed & (1u << i)) == 0)
      continue;
    m_constant_gqr[i] = m_ppc_state.spr[SPR_GQR0 + i];
    CMP(32, PPCStateSPR(SPR_GQR0 + i), Imm32(m_constant_gqr[i]));
    J_CC(CC_NE, wrong_guess);
  }
  m_constant_gqr_valid = guessed;
}

// The interpreter takes the instruction when the compilers are off, when data translation is
// off (the routines assume it) and for rA 0.
bool Jit64::PairedLoadStoreCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITLoadStorePairedOff && (m_ppc_state.msr & MSR::DR) != 0 && inst.RA != 0)
    return false;
  FallBackToInterpreter(inst);
  return true;
}

// RCX = rA + the displacement or rB (the enables were checked before the instruction).
void Jit64::EmitPairedAddress(UGeckoInstruction inst, bool indexed, bool update)
{
  // RCX stays free of guest registers until the access has used it.
  RCX64Reg scratch = gpr.ScratchRegister(RCX);
  RCOpArg Ra = update ? RCOpArg(gpr.BindRegister(inst.RA, RegAccess::ReadWrite))
                      : gpr.UseOperand(inst.RA, RegAccess::Read);
  RCOpArg Rb = indexed ? gpr.UseOperand(inst.RB, RegAccess::Read)
                       : RCOpArg(static_cast<u32>(static_cast<s32>(inst.SIMM_12)));
  RegCache::Realize(scratch, Ra, Rb);
  MOVSum(32, RCX, Ra.Location(), Rb.Location());
}

// rA += the displacement or rB, once the access is done.
void Jit64::EmitPairedUpdate(UGeckoInstruction inst, bool indexed)
{
  RCX64Reg Ra = gpr.BindRegister(inst.RA, RegAccess::ReadWrite);
  RCOpArg Rb = indexed ? gpr.UseOperand(inst.RB, RegAccess::Read)
                       : RCOpArg(static_cast<u32>(static_cast<s32>(inst.SIMM_12)));
  RegCache::Realize(Ra, Rb);
  ADD(32, Ra.Operand(), Rb.Location());
}

// The routine of the GQR's type, chosen at run time. A table's address has a zero low byte, so
// that table + type * 8 comes from OR-ing the type in and shifting the low byte.
void Jit64::EmitQuantizedRoutineCall(const u8* const* table, u32 gqr, bool load)
{
  EmitStorePc();
  MOV(32, R(RDX), PPCStateSPR(SPR_GQR0 + gqr));
  if (load)
    SHR(32, R(RDX), Imm8(16));
  AND(32, R(RDX), Imm32(kTypeAndScale));
  MOV(64, R(RAX), ImmPtr(table));
  OR(8, R(RAX), R(RDX));
  SHL(8, R(RAX), Imm8(3));
  // The routines' slow paths call out with the guest copy of the downcount.
  StoreLoopDowncount();
  CALLptr(MatR(RAX));
  LoadLoopDowncount();
  EmitDsiCheck();
}

void Jit64::psq_lXX(UGeckoInstruction inst)
{
  if (PairedLoadStoreCompilersOff(inst))
    return;
  UpdateMemoryAccessOptions();
  const PairedForm form = PairedFormOf(inst);
  const bool known = (m_constant_gqr_valid & (1u << form.gqr)) != 0;
  const u32 value = m_constant_gqr[form.gqr];
  const u32 type = (value >> 16) & 7;
  EmitPairedAddress(inst, form.indexed, form.update);
  if (known)
  {
    QuantizedAccess::EmitLoad(*this, form.single, type, static_cast<int>((value >> 24) & 0x3F),
                              CallerSavedRegistersInUse(), 0);
  }
  else
  {
    const Jit64RoutineTable& routines = GetRoutineTable();
    EmitQuantizedRoutineCall(form.single ? routines.quantized_load_single
                                         : routines.quantized_load_paired,
                             form.gqr, true);
  }

  // Only floats (type 0) can be NaNs, whose signalling bit the host conversion would drop.
  if (!known || type == 0)
    QuantizedAccess::EmitWidenPair(*this, CallerSavedRegistersInUse());
  else
    CVTPS2PD(XMM0, R(XMM0));
  {
    RCX64Reg Fd = fpr.BindRegister(inst.FD, RegAccess::Write);
    RegCache::Realize(Fd);
    MOVAPS(Fd, R(XMM0));
  }

  if (form.update)
    EmitPairedUpdate(inst, form.indexed);
}

void Jit64::psq_stXX(UGeckoInstruction inst)
{
  if (PairedLoadStoreCompilersOff(inst))
    return;
  UpdateMemoryAccessOptions();
  const PairedForm form = PairedFormOf(inst);
  {
    RCOpArg Fs = fpr.UseOperand(inst.FS, RegAccess::Read);
    RegCache::Realize(Fs);
    MOVAPS(XMM0, Fs.Location());
  }
  EmitPairedAddress(inst, form.indexed, form.update);
  if ((m_constant_gqr_valid & (1u << form.gqr)) != 0)
  {
    const u32 value = m_constant_gqr[form.gqr];
    QuantizedAccess::EmitStore(*this, form.single, value & 7, static_cast<int>((value >> 8) & 0x3F),
                               CallerSavedRegistersInUse(), 0);
  }
  else
  {
    const Jit64RoutineTable& routines = GetRoutineTable();
    EmitQuantizedRoutineCall(form.single ? routines.quantized_store_single
                                         : routines.quantized_store_paired,
                             form.gqr, false);
  }

  if (form.update)
    EmitPairedUpdate(inst, form.indexed);
}
