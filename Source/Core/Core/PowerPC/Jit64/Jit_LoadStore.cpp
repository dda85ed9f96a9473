// Compilers of the integer loads and stores: byte, halfword and word accesses with their
// update, indexed and byte-reversed forms, and the multiple-word transfers.
//
// Every access forms its address in RDX and loads into RAX. The guest registers it writes are
// bound only after the access, so that a DSI, which leaves the block from the slow path, finds
// them unchanged, as the interpreter leaves them.

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "Common/x64/x64ABI.h"
#include "Common/x64/x64Emitter.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/MemTools.h"
#include "Core/PowerPC/BreakPoints.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Jit64/Jit.h"
#include "Core/PowerPC/Jit64Common/Jit64PowerPCState.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "PPCDecode/Gekko.h"

using namespace Common;

using RCOpArg = RegCache::LockedOpArg;
using RCX64Reg = RegCache::LockedX64Reg;

namespace
{
constexpr u32 kRdxInUse = 1u << static_cast<u32>(RDX);

struct Access
{
  int size = 0;
  bool sign_extend = false;
  bool reversed = false;
};

// Size and kind of an integer load by its opcode, or size 0.
Access LoadAccess(UGeckoInstruction inst)
{
  const u32 form = inst.OPCD == 31 ? inst.SUBOP10 & ~32u : inst.OPCD & ~1u;
  switch (inst.OPCD == 31 ? form + 1000 : form)
  {
  case 32:
  case 1000 + 23:
    return {32};
  case 34:
  case 1000 + 87:
    return {8};
  case 40:
  case 1000 + 279:
    return {16};
  case 42:
  case 1000 + 343:
    return {16, true};
  case 1000 + 534:
    return {32, false, true};
  case 1000 + 790:
    return {16, false, true};
  default:
    return {};
  }
}
} // namespace

bool Jit64::LoadStoreCompilersOff(UGeckoInstruction inst)
{
  if (!bJITOff && !bJITLoadStoreOff)
    return false;
  FallBackToInterpreter(inst);
  return true;
}

void Jit64::UpdateMemoryAccessOptions()
{
  MemoryAccessOptions& options = GetMemoryAccessOptions();
  options.system = &m_system;
  options.mmu = &m_mmu;
  options.arena = m_fastmem_arena_available;
  options.data_translation = (m_ppc_state.msr & MSR::DR) != 0;
  // The static core's checker watches RAM writes and replaces hardware reads through the MMU;
  // memory checks and the data cache need every access to go through it as well.
  options.direct_ram = !m_fallback_mode && !m_ppc_state.m_enable_dcache &&
                       m_system.GetPowerPC().GetMemChecks().IsEmpty();
  options.gather_pipe = options.direct_ram;
  // A direct access that faults needs the fault handler to send it to the slow path.
  options.fastmem = m_fastmem_effective && MemTools::IsExceptionHandlerInstalled();
}

void Jit64::EmitStorePc()
{
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
}

void Jit64::EmitDsiExit()
{
  FlushRegisterCachesOnSidePath();
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
  EmitExceptionExit();
}

// The inline appends are counted; DoJit checks the pipe once a burst may be complete and each
// exit checks what is left, so that a block's run of stores to the pipe pays for one call.
void Jit64::GatherPipeBytesAppended(u32 bytes, u32)
{
  js.gatherPipeBytes += bytes;
}

bool Jit64::EmitGatherPipeBoundaryCheck()
{
  if (!m_memory.gather_pipe ||
      (js.gatherPipeBytes < GPFifo::GATHER_PIPE_SIZE && !js.mustCheckGatherPipe))
  {
    return false;
  }
  js.gatherPipeBytes = 0;
  js.mustCheckGatherPipe = false;
  EmitGatherPipeCheck(CallerSavedRegistersInUse());
  return true;
}

void Jit64::EmitGatherPipeInterruptCheck()
{
  TEST(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::External));
  const X64JumpFixup external = J_CCForward(CC_NZ, Jump::Near);
  const u8* resume = GetCodePtr();
  SwitchToFarCode();
  SetJumpTarget(external);
  TEST(32, PPCSTATE(msr), Imm32(MSR::EE));
  J_CC(CC_Z, resume);
  MOV(64, R(RAX), ImmPtr(&m_system.GetProcessorInterface().m_interrupt_cause));
  TEST(32, MatR(RAX),
       Imm32(ProcessorInterface::INT_CAUSE_CP | ProcessorInterface::INT_CAUSE_PE_FINISH |
             ProcessorInterface::INT_CAUSE_PE_TOKEN));
  J_CC(CC_Z, resume);
  FlushRegisterCachesOnSidePath();
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC));
  EmitExternalExceptionExit();
  SwitchToNearCode();
}

bool Jit64::EmitGatherPipeExitCleanup(u32 registers_in_use)
{
  if (js.gatherPipeBytes == 0 && !js.mustCheckGatherPipe)
    return false;
  EmitGatherPipeExitCheck(registers_in_use);
  return true;
}

namespace
{
void RequestConstantRebuild(JitInterface& jit_interface)
{
  jit_interface.CompileExceptionCheck(ExceptionCheckKind::ConstantGuess);
}
} // namespace

// A wrong guess leaves for the dispatcher before anything ran, with the block start marked so
// that the block is compiled again without guesses.
void Jit64::EmitConstantGuards(u32 address)
{
  if (GetExceptionCheckSet(ExceptionCheckKind::ConstantGuess).contains(address))
    return;
  const u8* wrong_guess = nullptr;
  for (u32 r = 0; r < 32; ++r)
  {
    if ((code_block.m_gpr_inputs & (1u << r)) == 0)
      continue;
    const u32 value = m_ppc_state.gpr[r];
    if (!m_mmu.IsGatherPipeAddress(value) && !m_mmu.IsGatherPipeAddress(value - 0x8000) &&
        value != 0xCC000000)
    {
      continue;
    }
    if (wrong_guess == nullptr)
    {
      SwitchToFarCode();
      wrong_guess = GetCodePtr();
      MOV(32, PPCSTATE(pc), Imm32(address));
      ABI_CallFunctionP(&RequestConstantRebuild, &m_system.GetJitInterface());
      JMP(GetRoutineTable().dispatcher_no_check, true);
      SwitchToNearCode();
    }
    CMP(32, gpr.DefaultLocation(r), Imm32(value));
    J_CC(CC_NE, wrong_guess);
    gpr.SetKnownConstant(r, value, false);
  }
}

// In memory-check mode the trampoline of a direct access leaves through this exit when its slow
// access raises a DSI; it flushes the registers as they stand at the access.
void Jit64::EmitFastmemExceptionHandler(const u8* access)
{
  if (!m_mmu_check_mode)
    return;
  SwitchToFarCode();
  SetExceptionHandler(access, GetCodePtr());
  EmitDsiExit();
  SwitchToNearCode();
}

// A DSI is raised only where translation can fail or a memory check can stop the access.
void Jit64::EmitDsiCheck()
{
  if (!m_mmu_check_mode)
    return;
  TEST(32, PPCSTATE(pending_exceptions), Imm32(PowerPC::ExceptionBit::DSI));
  if (IsInFarCode())
  {
    const X64JumpFixup fine = J_CCForward(CC_Z, Jump::Near);
    EmitDsiExit();
    SetJumpTarget(fine);
    return;
  }
  const X64JumpFixup raised = J_CCForward(CC_NZ, Jump::Near);
  SwitchToFarCode();
  SetJumpTarget(raised);
  EmitDsiExit();
  SwitchToNearCode();
}

Jit64::AccessAddress Jit64::FormAccessAddress(UGeckoInstruction inst, bool indexed,
                                              bool update_form)
{
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const bool index_known = !indexed || gpr.IsKnownConstant(b);
  const u32 index = !indexed      ? static_cast<u32>(static_cast<s32>(inst.SIMM_16))
                    : index_known ? gpr.Imm32(b)
                                  : 0;
  const bool base_known = a == 0 || gpr.IsKnownConstant(a);
  const bool known = base_known && index_known;
  return {known, index, known ? (a == 0 ? 0 : gpr.Imm32(a)) + index : 0,
          update_form && !(index_known && index == 0)};
}

void Jit64::lXXx(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  const bool indexed = inst.OPCD == 31;
  const bool xz = !indexed && (inst.OPCD == 32 || inst.OPCD == 34 || inst.OPCD == 40);
  if ((bJITLoadStorelbzxOff && indexed && inst.SUBOP10 == 87) || (bJITLoadStorelXzOff && xz) ||
      (bJITLoadStorelwzOff && inst.OPCD == 32))
  {
    FallBackToInterpreter(inst);
    return;
  }
  const Access access = LoadAccess(inst);
  if (access.size == 0)
  {
    PanicAlertFmt("Invalid instruction");
    FallBackToInterpreter(inst);
    return;
  }

  const u32 d = inst.RD;
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const bool update_form = indexed ? (inst.SUBOP10 & 32) != 0 : (inst.OPCD & 1) != 0;
  // rA 0 or rA = rD with update are invalid forms: the interpreter decides what they do.
  if (update_form && (a == 0 || a == d))
  {
    FallBackToInterpreter(inst);
    return;
  }
  UpdateMemoryAccessOptions();

  // lbz followed by extsb of the loaded register is one sign-extending load; the skipped
  // instruction's cycles are charged all the same.
  bool sign_extend = access.sign_extend;
  if (access.size == 8 && CanMergeNextInstructions(1))
  {
    const UGeckoInstruction next = js.op[1].inst;
    if (next.OPCD == 31 && next.SUBOP10 == 954 && next.RS == d && next.RA == d && next.Rc == 0)
    {
      sign_extend = true;
      js.op[1].skip = true;
    }
  }

  const bool base_is_zero = a == 0;
  const AccessAddress address_form = FormAccessAddress(inst, indexed, update_form);
  // Outside memory checks nothing leaves the block at the access, and a faulting one is
  // completed by its trampoline: the value may go straight to rD's host register (not rA's,
  // which the access reads). Under memory checks a DSI's exit would store that register.
  const bool direct = !m_mmu_check_mode && !access.reversed && d != a;
  X64Reg dest = RAX;
  const u32 index_value = address_form.index;
  const bool update = address_form.update;

  if (address_form.known)
  {
    const u32 address = address_form.value;
    EmitConstAddressLoad(RAX, address, access.size, CallerSavedRegistersInUse(), sign_extend);
    if (update)
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
      RegCache::Realize(Ra);
      MOV(32, Ra.Operand(), Imm32(address));
    }
  }
  else if (!indexed && !base_is_zero && static_cast<s32>(index_value) > -kDisplacementInAccess &&
           static_cast<s32>(index_value) < kDisplacementInAccess &&
           (update || gpr.R(a).IsSimpleReg()))
  {
    // A small displacement rides in the access itself, from rA's own host register: no copy of
    // the address, and an update adds it once the load is done (a faulting access leaves rA
    // as it was).
    X64Reg base;
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Read);
      RCX64Reg Rd = direct ? gpr.BindRegister(d, RegAccess::Write) : RCX64Reg{};
      if (direct)
      {
        RegCache::Realize(Ra, Rd);
        dest = Rd;
      }
      else
      {
        RegCache::Realize(Ra);
      }
      base = Ra;
    }
    SafeLoadToReg(dest, R(base), access.size, static_cast<s32>(index_value),
                  CallerSavedRegistersInUse(), sign_extend);
    if (update)
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::ReadWrite);
      RegCache::Realize(Ra);
      ADD(32, Ra.Operand(), Imm32(index_value));
    }
  }
  else
  {
    {
      RCOpArg Ra = base_is_zero ? RCOpArg(0u) : gpr.UseOperand(a, RegAccess::Read);
      RCOpArg Rb = indexed ? gpr.UseOperand(b, RegAccess::Read) : RCOpArg(index_value);
      RegCache::Realize(Ra, Rb);
      MOVSum(32, RDX, Ra.Location(), Rb.Location());
    }
    // The address is in RDX: rD may be rA or rB here.
    if (!m_mmu_check_mode && !access.reversed)
    {
      RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
      RegCache::Realize(Rd);
      dest = Rd;
    }
    const u32 in_use = CallerSavedRegistersInUse() | (update ? kRdxInUse : 0);
    SafeLoadToReg(dest, R(RDX), access.size, 0, in_use, sign_extend);
    if (update)
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
      RegCache::Realize(Ra);
      MOV(32, Ra.Operand(), R(RDX));
    }
  }

  if (dest != RAX)
    return;
  if (access.reversed)
    BSWAP(access.size, RAX);
  RCX64Reg Rd = gpr.BindRegister(d, RegAccess::Write);
  RegCache::Realize(Rd);
  MOV(32, Rd.Operand(), R(RAX));
}

void Jit64::stX(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  const u32 s = inst.RS;
  const u32 a = inst.RA;
  const bool update_form = (inst.OPCD & 1) != 0;
  int size = 0;
  switch (inst.OPCD & ~1u)
  {
  case 36:
    size = 32;
    break;
  case 38:
    size = 8;
    break;
  case 44:
    size = 16;
    break;
  default:
    ASSERT_MSG(JIT, false, "stX: Invalid access size.");
    return;
  }
  // An update with rA 0 is an invalid form: the interpreter decides what it does.
  if (update_form && a == 0)
  {
    FallBackToInterpreter(inst);
    return;
  }
  UpdateMemoryAccessOptions();

  const u32 displacement = static_cast<u32>(static_cast<s32>(inst.SIMM_16));
  const bool update = update_form && displacement != 0;
  if (a == 0 || gpr.IsKnownConstant(a))
  {
    const u32 address = (a == 0 ? 0 : gpr.Imm32(a)) + displacement;
    X64OpArg value;
    {
      RCOpArg Rs = gpr.BindOrImmediate(s, RegAccess::Read);
      RegCache::Realize(Rs);
      value = Rs.Location();
    }
    if (EmitConstAddressStore(size, value, address, CallerSavedRegistersInUse()))
      EmitDsiCheck();
    if (update)
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
      RegCache::Realize(Ra);
      MOV(32, Ra.Operand(), Imm32(address));
    }
    return;
  }

  if (displacement == 0 && gpr.R(a).IsSimpleReg())
  {
    // The address is rA's own host register, as it stands.
    X64Reg address;
    X64OpArg value;
    {
      RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Read);
      RCOpArg Rs = gpr.BindOrImmediate(s, RegAccess::Read);
      RegCache::Realize(Ra, Rs);
      address = Ra;
      value = Rs.Location();
    }
    SafeWriteRegToReg(value, address, size, 0, CallerSavedRegistersInUse());
    return;
  }
  X64OpArg value;
  {
    RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
    RCOpArg Rs = gpr.BindOrImmediate(s, RegAccess::Read);
    RegCache::Realize(Ra, Rs);
    MOVSum(32, RDX, Ra.Location(), Imm32(displacement));
    value = Rs.Location();
  }
  const u32 in_use = CallerSavedRegistersInUse() | (update ? kRdxInUse : 0);
  SafeWriteRegToReg(value, RDX, size, 0, in_use);
  if (update)
  {
    RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
    RegCache::Realize(Ra);
    MOV(32, Ra.Operand(), R(RDX));
  }
}

void Jit64::stXx(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  const u32 s = inst.RS;
  const u32 a = inst.RA;
  const u32 b = inst.RB;
  const bool update = (inst.SUBOP10 & 32) != 0;
  const bool reversed = (inst.SUBOP10 & 512) != 0;
  int size = 0;
  switch (inst.SUBOP10 & 0x3DF)
  {
  case 151:
  case 662:
    size = 32;
    break;
  case 215:
    size = 8;
    break;
  case 407:
  case 918:
    size = 16;
    break;
  default:
    PanicAlertFmt("stXx: invalid access size");
    FallBackToInterpreter(inst);
    return;
  }
  if (a == 0 || (update && a == s) || (update && m_mmu_check_mode && a == b))
  {
    FallBackToInterpreter(inst);
    return;
  }
  UpdateMemoryAccessOptions();

  X64OpArg value;
  {
    RCOpArg Ra = gpr.UseOperand(a, RegAccess::Read);
    RCOpArg Rb = gpr.UseOperand(b, RegAccess::Read);
    RCOpArg Rs = gpr.BindOrImmediate(s, RegAccess::Read);
    RegCache::Realize(Ra, Rb, Rs);
    MOVSum(32, RDX, Ra.Location(), Rb.Location());
    value = Rs.Location();
  }
  const u32 in_use = CallerSavedRegistersInUse() | (update ? kRdxInUse : 0);
  SafeWriteRegToReg(value, RDX, size, 0, in_use, reversed ? NoSwap : 0);
  if (update)
  {
    RCX64Reg Ra = gpr.BindRegister(a, RegAccess::Write);
    RegCache::Realize(Ra);
    MOV(32, Ra.Operand(), R(RDX));
  }
}

// An address in RDX that is not word-aligned (or, for the multiple-word transfers, little-endian
// mode) raises the interpreter's alignment exception: that case runs the interpreter's
// instruction from far code and leaves the block, delivering the exception after the
// instruction as the interpreter does (SRR0 the next address).
void Jit64::EmitAlignmentCheck(UGeckoInstruction inst, bool little_endian_faults)
{
  TEST(32, R(RDX), Imm32(3));
  const X64JumpFixup unaligned = J_CCForward(CC_NZ, Jump::Near);
  X64JumpFixup little_endian;
  if (little_endian_faults)
  {
    TEST(32, PPCSTATE(msr), Imm32(MSR::LE));
    little_endian = J_CCForward(CC_NZ, Jump::Near);
  }
  SwitchToFarCode();
  SetJumpTarget(unaligned);
  if (little_endian_faults)
    SetJumpTarget(little_endian);
  FlushRegisterCachesOnSidePath();
  ABI_CallFunctionPC(Interpreter::GetInterpreterOp(inst), &m_system.GetInterpreter(), inst.hex);
  MOV(32, PPCSTATE(pc), Imm32(js.compilerPC + 4));
  EmitExceptionExit();
  SwitchToNearCode();
}

void Jit64::lmw(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  UpdateMemoryAccessOptions();
  const u32 d = inst.RD;
  {
    RCOpArg Ra = inst.RA == 0 ? RCOpArg(0u) : gpr.UseOperand(inst.RA, RegAccess::Read);
    RegCache::Realize(Ra);
    MOVSum(32, RDX, Ra.Location(), Imm32(static_cast<u32>(static_cast<s32>(inst.SIMM_16))));
  }
  EmitAlignmentCheck(inst, true);
  for (u32 i = d; i < 32; ++i)
  {
    SafeLoadToReg(RAX, R(RDX), 32, static_cast<s32>(4 * (i - d)),
                  CallerSavedRegistersInUse() | kRdxInUse, false);
    RCX64Reg Ri = gpr.BindRegister(i, RegAccess::Write);
    RegCache::Realize(Ri);
    MOV(32, Ri.Operand(), R(RAX));
  }
}

void Jit64::stmw(UGeckoInstruction inst)
{
  if (LoadStoreCompilersOff(inst))
    return;
  UpdateMemoryAccessOptions();
  const u32 s = inst.RS;
  const u32 displacement = static_cast<u32>(static_cast<s32>(inst.SIMM_16));
  {
    RCOpArg Ra = inst.RA == 0 ? RCOpArg(0u) : gpr.UseOperand(inst.RA, RegAccess::Read);
    RegCache::Realize(Ra);
    MOVSum(32, RDX, Ra.Location(), Imm32(displacement));
  }
  EmitAlignmentCheck(inst, true);
  for (u32 i = s; i < 32; ++i)
  {
    X64OpArg value;
    {
      RCOpArg Ri = gpr.BindOrImmediate(i, RegAccess::Read);
      RegCache::Realize(Ri);
      value = Ri.Location();
    }
    SafeWriteRegToReg(value, RDX, 32, static_cast<s32>(4 * (i - s)),
                      CallerSavedRegistersInUse() | kRdxInUse, ClobberScratchNotAddress);
  }
}
