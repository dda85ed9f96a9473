#include <cmath>

#include "Common/CommonTypes.h"
#include "Common/FloatUtils.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/PowerPC.h"

namespace
{
using PowerPC::PowerPCState;

// Paired results are always written; FPRF follows the half named by fprf_from_ps1.
void WritePair(PowerPCState& state, UGeckoInstruction inst, float ps0, float ps1,
               bool fprf_from_ps1 = false)
{
  state.SetPS0(inst.FD, ps0);
  state.SetPS1(inst.FD, ps1);
  PowerPC::UpdateFPRFSingle(state, fprf_from_ps1 ? ps1 : ps0);
  if (inst.Rc)
    UpdateFPCR1(state);
}

void WritePairBits(PowerPCState& state, UGeckoInstruction inst, u64 ps0, u64 ps1)
{
  state.ps[inst.FD] = {ps0, ps1};
  if (inst.Rc)
    UpdateFPCR1(state);
}

struct Halves
{
  double a0, a1, b0, b1, c0, c1;
};

Halves ReadHalves(const PowerPCState& state, UGeckoInstruction inst)
{
  return {state.PS0AsDouble(inst.FA), state.PS1AsDouble(inst.FA), state.PS0AsDouble(inst.FB),
          state.PS1AsDouble(inst.FB), state.PS0AsDouble(inst.FC), state.PS1AsDouble(inst.FC)};
}

float Single(const PowerPCState& state, const FPResult& result)
{
  return RoundToSingle(state, result.value);
}

float Multiply(PowerPCState& state, double a, double, double c)
{
  return Single(state, FPMul(state, a, RoundMultiplicandTo25Bits(c)));
}

template <bool Sub, bool Negate>
float MultiplyAdd(PowerPCState& state, double a, double b, double c)
{
  const FPResult result =
      Sub ? FPFusedMulSubSingle(state, a, c, b) : FPFusedMulAddSingle(state, a, c, b);
  // Negated after rounding, so the directed rounding modes round the positive form.
  const float value = Single(state, result);
  return Negate && !std::isnan(value) ? -value : value;
}

// Which half of C each half of the result uses.
enum CSource
{
  COwn,
  C0,
  C1,
};

// ps0 from the first halves, then ps1 from the second, so FPSCR bits accumulate in that order.
template <typename HalfOp>
void Arithmetic(Interpreter& interpreter, UGeckoInstruction inst, CSource c_source, HalfOp op)
{
  PowerPCState& state = interpreter.GetPPCState();
  const Halves h = ReadHalves(state, inst);
  const double c0 = c_source == C1 ? h.c1 : h.c0;
  const double c1 = c_source == C0 ? h.c0 : h.c1;
  const float ps0 = op(state, h.a0, h.b0, c0);
  const float ps1 = op(state, h.a1, h.b1, c1);
  WritePair(state, inst, ps0, ps1);
}

void MergePair(Interpreter& interpreter, UGeckoInstruction inst, bool a_high, bool b_high)
{
  PowerPCState& state = interpreter.GetPPCState();
  const auto& a = state.ps[inst.FA];
  const auto& b = state.ps[inst.FB];
  WritePairBits(state, inst, a_high ? a.second : a.first, b_high ? b.second : b.first);
}

void SignMovePair(Interpreter& interpreter, UGeckoInstruction inst, u64 clear, u64 flip)
{
  PowerPCState& state = interpreter.GetPPCState();
  const auto& b = state.ps[inst.FB];
  WritePairBits(state, inst, (b.first & ~clear) ^ flip, (b.second & ~clear) ^ flip);
}

bool IsZeroInfOrNaN(double value)
{
  return value == 0.0 || std::isinf(value) || std::isnan(value);
}
} // namespace

void Interpreter::ps_add(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn,
             [](PowerPCState& state, double a, double b, double)
             { return Single(state, FPAdd(state, a, b)); });
}

void Interpreter::ps_sub(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn,
             [](PowerPCState& state, double a, double b, double)
             { return Single(state, FPSub(state, a, b)); });
}

void Interpreter::ps_div(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn,
             [](PowerPCState& state, double a, double b, double)
             { return Single(state, FPDiv(state, a, b)); });
}

void Interpreter::ps_mul(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn, Multiply);
}

void Interpreter::ps_muls0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, C0, Multiply);
}

void Interpreter::ps_muls1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, C1, Multiply);
}

void Interpreter::ps_madd(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn, MultiplyAdd<false, false>);
}

void Interpreter::ps_msub(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn, MultiplyAdd<true, false>);
}

void Interpreter::ps_nmadd(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn, MultiplyAdd<false, true>);
}

void Interpreter::ps_nmsub(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, COwn, MultiplyAdd<true, true>);
}

void Interpreter::ps_madds0(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, C0, MultiplyAdd<false, false>);
}

void Interpreter::ps_madds1(Interpreter& interpreter, UGeckoInstruction inst)
{
  Arithmetic(interpreter, inst, C1, MultiplyAdd<false, false>);
}

void Interpreter::ps_sum0(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const Halves h = ReadHalves(state, inst);
  const float ps0 = Single(state, FPAdd(state, h.a0, h.b1));
  const float ps1 = RoundToSingle(state, h.c1);
  WritePair(state, inst, ps0, ps1);
}

void Interpreter::ps_sum1(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const Halves h = ReadHalves(state, inst);
  const float ps0 = RoundToSingle(state, h.c0);
  const float ps1 = Single(state, FPAdd(state, h.a0, h.b1));
  WritePair(state, inst, ps0, ps1, true);
}

void Interpreter::ps_res(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double b0 = state.PS0AsDouble(inst.FB);
  const double b1 = state.PS1AsDouble(inst.FB);
  if (b0 == 0.0 || b1 == 0.0)
    RaiseFPException(state, FPSCR_ZX);
  if (IsZeroInfOrNaN(b0) || IsZeroInfOrNaN(b1))
    ClearFPSCRRounding(state);
  if (IsSNaN(b0) || IsSNaN(b1))
    RaiseFPException(state, FPSCR_VXSNAN);

  const double ps0 = Common::ApproximateReciprocal(b0);
  const double ps1 = Common::ApproximateReciprocal(b1);
  state.SetPS0(inst.FD, ps0);
  state.SetPS1(inst.FD, ps1);
  PowerPC::UpdateFPRFSingle(state, static_cast<float>(ps0));
  if (inst.Rc)
    UpdateFPCR1(state);
}

void Interpreter::ps_rsqrte(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double b0 = state.PS0AsDouble(inst.FB);
  const double b1 = state.PS1AsDouble(inst.FB);
  if (b0 == 0.0 || b1 == 0.0)
    RaiseFPException(state, FPSCR_ZX);
  if (b0 < 0.0 || b1 < 0.0)
    RaiseFPException(state, FPSCR_VXSQRT);
  if (IsZeroInfOrNaN(b0) || IsZeroInfOrNaN(b1) || b0 < 0.0 || b1 < 0.0)
    ClearFPSCRRounding(state);
  if (IsSNaN(b0) || IsSNaN(b1))
    RaiseFPException(state, FPSCR_VXSNAN);

  const float ps0 = RoundToSingle(state, Common::ApproximateReciprocalSquareRoot(b0));
  const float ps1 = RoundToSingle(state, Common::ApproximateReciprocalSquareRoot(b1));
  WritePair(state, inst, ps0, ps1);
}

void Interpreter::ps_sel(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const auto& a = state.ps[inst.FA];
  const auto& b = state.ps[inst.FB];
  const auto& c = state.ps[inst.FC];
  // A NaN compares false and selects B.
  const u64 ps0 = std::bit_cast<double>(a.first) >= -0.0 ? c.first : b.first;
  const u64 ps1 = std::bit_cast<double>(a.second) >= -0.0 ? c.second : b.second;
  WritePairBits(state, inst, ps0, ps1);
}

void Interpreter::ps_neg(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, 0, DOUBLE_SIGN);
}

void Interpreter::ps_abs(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, DOUBLE_SIGN, 0);
}

void Interpreter::ps_nabs(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, DOUBLE_SIGN, DOUBLE_SIGN);
}

void Interpreter::ps_mr(Interpreter& interpreter, UGeckoInstruction inst)
{
  SignMovePair(interpreter, inst, 0, 0);
}

void Interpreter::ps_merge00(Interpreter& interpreter, UGeckoInstruction inst)
{
  MergePair(interpreter, inst, false, false);
}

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
  PowerPCState& state = interpreter.GetPPCState();
  FPCompareUnordered(state, inst, state.PS0AsDouble(inst.FA), state.PS0AsDouble(inst.FB));
}

void Interpreter::ps_cmpu1(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPCompareUnordered(state, inst, state.PS1AsDouble(inst.FA), state.PS1AsDouble(inst.FB));
}

void Interpreter::ps_cmpo0(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPCompareOrdered(state, inst, state.PS0AsDouble(inst.FA), state.PS0AsDouble(inst.FB));
}

void Interpreter::ps_cmpo1(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPCompareOrdered(state, inst, state.PS1AsDouble(inst.FA), state.PS1AsDouble(inst.FB));
}
