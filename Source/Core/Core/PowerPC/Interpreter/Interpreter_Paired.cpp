/*
 * Implements the register-to-register paired-single instructions. The arithmetic, sum, estimate
 * and compare paths read operands as doubles, take a copy of the guest floating-point environment,
 * let a guest_ routine work on it, and commit it before the result is written. Moves, merges and
 * ps_sel copy raw 64-bit images through WritePairBits instead, so they neither round a value nor
 * commit an environment. Both routes read their operands before writing FD, which may name the
 * same register as a source.
 */
#include <bit>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestFloat.h"
#include "PPCDecode/Gekko.h"

namespace
{
using PowerPC::PowerPCState;

void WritePairBits(PowerPCState& state, UGeckoInstruction inst, u64 ps0, u64 ps1)
{
  // Both halves arrive by value, so callers may pass images taken from FD itself.
  state.ps[inst.FD] = {ps0, ps1};
  if (inst.Rc)
    UpdateFPCR1(state);
}

// Paired results are always written.
void WritePair(PowerPCState& state, UGeckoInstruction inst, const GuestFPEnv& env,
               const double result[2])
{
  // The environment must be committed before UpdateFPCR1, because with Rc set CR1 reflects the
  // status bits this very instruction has produced.
  CommitFPEnv(state, env);
  state.SetPS0(inst.FD, result[0]);
  state.SetPS1(inst.FD, result[1]);
  if (inst.Rc)
    UpdateFPCR1(state);
}

// Which half of C each half of the result uses.
enum CSource
{
  COwn,
  C0,
  C1,
};

void Arithmetic(Interpreter& interpreter, UGeckoInstruction inst, GuestFPOp op,
                CSource c_source = COwn)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double a[2] = {state.PS0AsDouble(inst.FA), state.PS1AsDouble(inst.FA)};
  const double b[2] = {state.PS0AsDouble(inst.FB), state.PS1AsDouble(inst.FB)};
  const double c0 = state.PS0AsDouble(inst.FC);
  const double c1 = state.PS1AsDouble(inst.FC);
  // COwn gives {c0, c1}, C0 gives {c0, c0} and C1 gives {c1, c1}. With C = (2, 3), ps_mul scales A
  // by 2 and 3, ps_muls0 by 2 in both halves and ps_muls1 by 3 in both.
  const double c[2] = {c_source == C1 ? c1 : c0, c_source == C0 ? c0 : c1};
  GuestFPEnv env = FPEnv(state);
  double result[2];
  guest_ps_arith(&env, op, a, b, c, result);
  WritePair(state, inst, env, result);
}

void Sum(Interpreter& interpreter, UGeckoInstruction inst, bool sum_in_ps1)
{
  PowerPCState& state = interpreter.GetPPCState();
  // The sum is A.ps0 + B.ps1 in either case. With A = (1, 2), B = (3, 4) and C = (5, 6), ps_sum0
  // gives (5, 6), its second half copied from C.ps1, and ps_sum1 gives (5, 5), its first half
  // copied from C.ps0.
  const double copied = sum_in_ps1 ? state.PS0AsDouble(inst.FC) : state.PS1AsDouble(inst.FC);
  GuestFPEnv env = FPEnv(state);
  double result[2];
  guest_ps_sum(&env, state.PS0AsDouble(inst.FA), state.PS1AsDouble(inst.FB), copied, sum_in_ps1,
               result);
  WritePair(state, inst, env, result);
}

// The estimate routine is a template argument, so ps_res and ps_rsqrte share the operand and
// environment handling. It works on both halves of B in one call.
template <void (*Rule)(GuestFPEnv*, const double*, double*)>
void Estimate(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double b[2] = {state.PS0AsDouble(inst.FB), state.PS1AsDouble(inst.FB)};
  GuestFPEnv env = FPEnv(state);
  double result[2];
  Rule(&env, b, result);
  WritePair(state, inst, env, result);
}

void MergePair(Interpreter& interpreter, UGeckoInstruction inst, bool a_high, bool b_high)
{
  PowerPCState& state = interpreter.GetPPCState();
  const auto& a = state.ps[inst.FA];
  const auto& b = state.ps[inst.FB];
  // The first half of the result comes from A and the second from B. a and b are references into
  // the register file, but the chosen halves are copied into the arguments before FD is written,
  // so FD may equal FA or FB.
  WritePairBits(state, inst, a_high ? a.second : a.first, b_high ? b.second : b.first);
}

void SignMovePair(Interpreter& interpreter, UGeckoInstruction inst, u64 clear, u64 flip)
{
  PowerPCState& state = interpreter.GetPPCState();
  const auto& b = state.ps[inst.FB];
  // The clear mask is applied before the flip. With the sign bit in both, as for ps_nabs, the sign
  // ends up set whatever it was; with it only in flip, as for ps_neg, the sign is inverted. Other
  // bits pass through, NaN payloads included.
  WritePairBits(state, inst, (b.first & ~clear) ^ flip, (b.second & ~clear) ^ flip);
}

void Compare(Interpreter& interpreter, UGeckoInstruction inst, bool ps1, bool ordered)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double a = ps1 ? state.PS1AsDouble(inst.FA) : state.PS0AsDouble(inst.FA);
  const double b = ps1 ? state.PS1AsDouble(inst.FB) : state.PS0AsDouble(inst.FB);
  GuestFPEnv env = FPEnv(state);
  const u32 code = guest_fp_compare(&env, a, b, ordered);
  // A compare writes no FD, so it commits the environment itself instead of going through
  // WritePair.
  CommitFPEnv(state, env);
  state.cr_fields.SetField(inst.CRFD, code);
}
} // namespace

void Interpreter::ps_add(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_ADD);
}

void Interpreter::ps_sub(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_SUB);
}

void Interpreter::ps_div(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_DIV);
}

void Interpreter::ps_mul(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MUL);
}

void Interpreter::ps_muls0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MUL, C0);
}

void Interpreter::ps_muls1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MUL, C1);
}

void Interpreter::ps_madd(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MADD);
}

void Interpreter::ps_msub(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MSUB);
}

void Interpreter::ps_nmadd(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_NMADD);
}

void Interpreter::ps_nmsub(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_NMSUB);
}

void Interpreter::ps_madds0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MADD, C0);
}

void Interpreter::ps_madds1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, GUEST_FP_MADD, C1);
}

void Interpreter::ps_sum0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Sum(interpreter, inst, false);
}

void Interpreter::ps_sum1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Sum(interpreter, inst, true);
}

void Interpreter::ps_res(Interpreter& interpreter, UGeckoInstruction inst)
{
  Estimate<guest_ps_res>(interpreter, inst);
}

void Interpreter::ps_rsqrte(Interpreter& interpreter, UGeckoInstruction inst)
{
  Estimate<guest_ps_rsqrte>(interpreter, inst);
}

void Interpreter::ps_sel(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const auto& a = state.ps[inst.FA];
  const auto& b = state.ps[inst.FB];
  const auto& c = state.ps[inst.FC];
  // A NaN compares false and selects B.
  const u64 ps0 = std::bit_cast<double>(a.first) >= -0.0 ? c.first : b.first;
  // Each half is selected on its own. Negative zero counts as zero in the comparison, so both +0.0
  // and -0.0 select C.
  const u64 ps1 = std::bit_cast<double>(a.second) >= -0.0 ? c.second : b.second;
  WritePairBits(state, inst, ps0, ps1);
}

void Interpreter::ps_neg(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, 0, GUEST_DOUBLE_SIGN);
}

void Interpreter::ps_abs(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, GUEST_DOUBLE_SIGN, 0);
}

void Interpreter::ps_nabs(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, GUEST_DOUBLE_SIGN, GUEST_DOUBLE_SIGN);
}

// With both masks zero the images are copied bit for bit.
void Interpreter::ps_mr(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, 0, 0);
}

void Interpreter::ps_merge00(Interpreter& interpreter, UGeckoInstruction inst)
{
  MergePair(interpreter, inst, false, false);
}

// The two digits name the half taken from A and from B: 01 gives (A.ps0, B.ps1).
void Interpreter::ps_merge01(Interpreter& interpreter, UGeckoInstruction inst)
{
  MergePair(interpreter, inst, false, true);
}

void Interpreter::ps_merge10(Interpreter& interpreter, UGeckoInstruction inst)
{
  MergePair(interpreter, inst, true, false);
}

void Interpreter::ps_merge11(Interpreter& interpreter, UGeckoInstruction inst)
{
  MergePair(interpreter, inst, true, true);
}

void Interpreter::ps_cmpu0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, false, false);
}

// The trailing digit selects which half of both operands is compared; the other half has no
// influence on the CR field.
void Interpreter::ps_cmpu1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, true, false);
}

void Interpreter::ps_cmpo0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, false, true);
}

void Interpreter::ps_cmpo1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, true, true);
}
