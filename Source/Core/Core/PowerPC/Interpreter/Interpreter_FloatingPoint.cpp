/*
 * Interprets the guest's scalar floating-point arithmetic, conversions, compares and register
 * moves. Arithmetic, conversions and compares take a copy of the FPSCR, let a guest_fp rule work
 * on it and commit it back before touching the destination. A rule may withhold its result, and
 * then FD keeps its old value although the FPSCR is still updated. Moves and the select copy raw
 * register bits and leave the FPSCR alone.
 */
#include "Common/CommonTypes.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestFloat.h"
#include "PPCDecode/Gekko.h"

namespace
{
using PowerPC::PowerPCState;

// Called last: CR1 is copied from the top four bits of state.fpscr, so running it before
// CommitFPEnv would record the flags of an earlier instruction.
void FinishRc(PowerPCState& state, UGeckoInstruction inst)
{
  if (inst.Rc)
    UpdateFPCR1(state);
}

double PS0(const PowerPCState& state, u32 reg)
{
  return state.PS0AsDouble(reg);
}

// Where a written result goes: ps0 alone, or both halves (the single forms).
enum class Target
{
  PS0,
  Both,
};

// When written is false, value is not used, so callers may pass a variable they did not initialise
// themselves.
void Write(PowerPCState& state, UGeckoInstruction inst, Target target, bool written, double value)
{
  if (!written)
    return;
  state.SetPS0(inst.FD, value);
  if (target == Target::Both)
    state.SetPS1(inst.FD, value);
}

// fadd, fsub, fmul (c as the second operand), fdiv and their single forms.
template <GuestFPOp op, bool single> void Arith(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  // The multiply takes its second factor from the C field of the instruction, the other operations
  // from B.
  const u32 second = op == GUEST_FP_MUL ? inst.FC : inst.FB;
  GuestFPEnv env = FPEnv(state);
  double value;
  // The operands are passed by value before anything is stored, so FD may name the same register
  // as FA or the second operand.
  const bool written =
      guest_fp_arith(&env, op, single, PS0(state, inst.FA), PS0(state, second), &value);
  CommitFPEnv(state, env);
  Write(state, inst, single ? Target::Both : Target::PS0, written, value);
  FinishRc(state, inst);
}

// Computes FA * FC + FB, so the operands are passed in the order A, C, B. negate_b turns the
// addition into a subtraction, and negate_result flips the sign of the outcome. With A = 2, C = 3
// and B = 1, fmadd gives 7, fmsub 5, fnmadd -7 and fnmsub -5.
void Fused(Interpreter& interpreter, UGeckoInstruction inst, bool single, bool negate_b,
           bool negate_result)
{
  PowerPCState& state = interpreter.GetPPCState();
  GuestFPEnv env = FPEnv(state);
  double value;
  const bool written = guest_fp_fused(&env, PS0(state, inst.FA), PS0(state, inst.FC),
                                      PS0(state, inst.FB), single, negate_b, negate_result, &value);
  CommitFPEnv(state, env);
  Write(state, inst, single ? Target::Both : Target::PS0, written, value);
  FinishRc(state, inst);
}

// An operation of B alone (frsp, fres, frsqrte).
template <bool (*Rule)(GuestFPEnv*, double, double*), Target target>
void Unary(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  GuestFPEnv env = FPEnv(state);
  double value;
  const bool written = Rule(&env, PS0(state, inst.FB), &value);
  CommitFPEnv(state, env);
  Write(state, inst, target, written, value);
  FinishRc(state, inst);
}

// mode is a rounding mode in the encoding of the FPSCR's RN field.
void ToInt32(Interpreter& interpreter, UGeckoInstruction inst, u32 mode)
{
  PowerPCState& state = interpreter.GetPPCState();
  GuestFPEnv env = FPEnv(state);
  u64 value;
  const bool written = guest_fp_fctiw(&env, PS0(state, inst.FB), mode, &value);
  CommitFPEnv(state, env);
  // The rule delivers a bit pattern, not a double, so it goes into the register raw instead of
  // through Write. The second half of the pair is unchanged.
  if (written)
    state.ps[inst.FD].first = value;
  FinishRc(state, inst);
}

// Unlike the arithmetic helpers it has no withheld result: the CR field is written even if the
// rule raised an exception. It does not look at Rc either, as compares have no record form.
void Compare(Interpreter& interpreter, UGeckoInstruction inst, bool ordered)
{
  PowerPCState& state = interpreter.GetPPCState();
  GuestFPEnv env = FPEnv(state);
  const u32 code = guest_fp_compare(&env, PS0(state, inst.FA), PS0(state, inst.FB), ordered);
  CommitFPEnv(state, env);
  state.cr_fields.SetField(inst.CRFD, code);
}

// Works on the 64-bit image and never on a host double, so NaN payloads and signalling NaNs pass
// through without being quieted or raising anything. With Rc set, CR1 receives the FPSCR flags
// that were already there.
template <u64 (*Op)(u64)> void SignMove(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  state.ps[inst.FD].first = Op(state.ps[inst.FB].first);
  FinishRc(state, inst);
}

constexpr u64 AbsBits(u64 bits)
{
  return bits & ~GUEST_DOUBLE_SIGN;
}
constexpr u64 NAbsBits(u64 bits)
{
  return bits | GUEST_DOUBLE_SIGN;
}
// Flips the sign of zeros and NaNs too, which a subtraction from zero would not do reliably.
constexpr u64 NegBits(u64 bits)
{
  return bits ^ GUEST_DOUBLE_SIGN;
}
// The identity, which lets fmr share SignMove and its Rc handling.
constexpr u64 MoveBits(u64 bits)
{
  return bits;
}
} // namespace

void Interpreter::faddx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_ADD, false>(interpreter, inst);
}

void Interpreter::faddsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_ADD, true>(interpreter, inst);
}

void Interpreter::fsubx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_SUB, false>(interpreter, inst);
}

void Interpreter::fsubsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_SUB, true>(interpreter, inst);
}

void Interpreter::fmulx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_MUL, false>(interpreter, inst);
}

void Interpreter::fmulsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_MUL, true>(interpreter, inst);
}

void Interpreter::fdivx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_DIV, false>(interpreter, inst);
}

void Interpreter::fdivsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arith<GUEST_FP_DIV, true>(interpreter, inst);
}

void Interpreter::fmaddx(Interpreter& interpreter, UGeckoInstruction inst)
{
  // The three flags are single, negate_b and negate_result, in this order for all the fused forms
  // below.
  Fused(interpreter, inst, false, false, false);
}

void Interpreter::fmsubx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, false, true, false);
}

void Interpreter::fnmaddx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, false, false, true);
}

void Interpreter::fnmsubx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, false, true, true);
}

void Interpreter::fmaddsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, true, false, false);
}

void Interpreter::fmsubsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, true, true, false);
}

void Interpreter::fnmaddsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, true, false, true);
}

void Interpreter::fnmsubsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Fused(interpreter, inst, true, true, true);
}

void Interpreter::fresx(Interpreter& interpreter, UGeckoInstruction inst)
{
  // The estimate is a single-precision result, so it fills both halves, while frsqrte below writes
  // ps0 only.
  Unary<guest_fp_fres, Target::Both>(interpreter, inst);
}

void Interpreter::frsqrtex(Interpreter& interpreter, UGeckoInstruction inst)
{
  Unary<guest_fp_frsqrte, Target::PS0>(interpreter, inst);
}

void Interpreter::frspx(Interpreter& interpreter, UGeckoInstruction inst)
{
  Unary<guest_fp_frsp, Target::Both>(interpreter, inst);
}

void Interpreter::fctiwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  // Rounds by the guest's current mode, read from the FPSCR at the time of execution.
  ToInt32(interpreter, inst, interpreter.GetPPCState().fpscr & FPSCR_RN);
}

void Interpreter::fctiwzx(Interpreter& interpreter, UGeckoInstruction inst)
{
  // Mode 1 is round toward zero in the RN encoding, used here whatever the FPSCR says.
  ToInt32(interpreter, inst, 1);
}

void Interpreter::fselx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  // The double is needed only for the test; the chosen register is copied as raw bits. Both zeros
  // compare equal to -0.0, so +0.0 and -0.0 alike select C.
  const double a = PS0(state, inst.FA);
  // A NaN compares false and selects B.
  state.ps[inst.FD].first = a >= -0.0 ? state.ps[inst.FC].first : state.ps[inst.FB].first;
  FinishRc(state, inst);
}

void Interpreter::fabsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMove<AbsBits>(interpreter, inst);
}

void Interpreter::fnabsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMove<NAbsBits>(interpreter, inst);
}

void Interpreter::fnegx(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMove<NegBits>(interpreter, inst);
}

void Interpreter::fmrx(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMove<MoveBits>(interpreter, inst);
}

void Interpreter::fcmpo(Interpreter& interpreter, UGeckoInstruction inst)
{
  // On PowerPC the ordered compare also treats a quiet NaN as an invalid operation, whereas the
  // unordered one objects only to a signalling NaN.
  Compare(interpreter, inst, true);
}

void Interpreter::fcmpu(Interpreter& interpreter, UGeckoInstruction inst)
{
  Compare(interpreter, inst, false);
}
