#include <bit>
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

// An enabled invalid-operation (or, for divides, zero-divide) exception keeps the target.
bool ResultIsWritten(const PowerPCState& state, const FPResult& result, bool is_divide)
{
  if ((state.fpscr & FPSCR_VE) != 0 && !result.HasNoInvalidExceptions())
    return false;
  if (is_divide && (state.fpscr & FPSCR_ZE) != 0 && result.exception == FPSCR_ZX)
    return false;
  return true;
}

void FinishRc(PowerPCState& state, UGeckoInstruction inst)
{
  if (inst.Rc)
    UpdateFPCR1(state);
}

void WriteDouble(PowerPCState& state, UGeckoInstruction inst, const FPResult& result,
                 bool is_divide = false)
{
  if (ResultIsWritten(state, result, is_divide))
  {
    const double value = FlushDoubleResult(state, result.value);
    state.SetPS0(inst.FD, value);
    PowerPC::UpdateFPRFDouble(state, value);
  }
}

// Rounds to single (negating a non-NaN result afterwards for the fnm forms) and writes both
// halves; false when the write was suppressed.
bool WriteSingle(PowerPCState& state, UGeckoInstruction inst, const FPResult& result,
                 bool is_divide = false, bool negate = false)
{
  if (!ResultIsWritten(state, result, is_divide))
    return false;
  float value = RoundToSingle(state, result.value);
  if (negate && !std::isnan(value))
    value = -value;
  state.SetPS0(inst.FD, value);
  state.SetPS1(inst.FD, value);
  PowerPC::UpdateFPRFSingle(state, value);
  return true;
}

FPResult Negated(FPResult result)
{
  if (!std::isnan(result.value))
    result.value = -result.value;
  return result;
}

double PS0(const PowerPCState& state, u32 reg)
{
  return state.PS0AsDouble(reg);
}

enum class Fused
{
  MAdd,
  MSub,
  NMAdd,
  NMSub,
};

bool IsNegated(Fused kind)
{
  return kind == Fused::NMAdd || kind == Fused::NMSub;
}

// The fused result before any negation.
FPResult ComputeFused(PowerPCState& state, UGeckoInstruction inst, Fused kind, bool single)
{
  const double a = PS0(state, inst.FA);
  const double b = PS0(state, inst.FB);
  const double c = PS0(state, inst.FC);
  const bool sub = kind == Fused::MSub || kind == Fused::NMSub;
  if (single)
    return sub ? FPFusedMulSubSingle(state, a, c, b) : FPFusedMulAddSingle(state, a, c, b);
  return sub ? FPFusedMulSub(state, a, c, b) : FPFusedMulAdd(state, a, c, b);
}

void FusedDouble(Interpreter& interpreter, UGeckoInstruction inst, Fused kind)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPResult result = ComputeFused(state, inst, kind, false);
  if (IsNegated(kind))
    result = Negated(result);
  WriteDouble(state, inst, result);
  FinishRc(state, inst);
}

void FusedSingle(Interpreter& interpreter, UGeckoInstruction inst, Fused kind)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteSingle(state, inst, ComputeFused(state, inst, kind, true), false, IsNegated(kind));
  FinishRc(state, inst);
}

template <u64 (*Op)(u64)> void SignMove(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  state.ps[inst.FD].first = Op(state.ps[inst.FB].first);
  FinishRc(state, inst);
}

constexpr u64 AbsBits(u64 bits)
{
  return bits & ~DOUBLE_SIGN;
}
constexpr u64 NAbsBits(u64 bits)
{
  return bits | DOUBLE_SIGN;
}
constexpr u64 NegBits(u64 bits)
{
  return bits ^ DOUBLE_SIGN;
}
constexpr u64 MoveBits(u64 bits)
{
  return bits;
}
} // namespace

void Interpreter::faddx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteDouble(state, inst, FPAdd(state, PS0(state, inst.FA), PS0(state, inst.FB)));
  FinishRc(state, inst);
}

void Interpreter::faddsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteSingle(state, inst, FPAdd(state, PS0(state, inst.FA), PS0(state, inst.FB)));
  FinishRc(state, inst);
}

void Interpreter::fsubx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteDouble(state, inst, FPSub(state, PS0(state, inst.FA), PS0(state, inst.FB)));
  FinishRc(state, inst);
}

void Interpreter::fsubsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteSingle(state, inst, FPSub(state, PS0(state, inst.FA), PS0(state, inst.FB)));
  FinishRc(state, inst);
}

void Interpreter::fmulx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteDouble(state, inst, FPMul(state, PS0(state, inst.FA), PS0(state, inst.FC)));
  ClearFPSCRRounding(state);
  FinishRc(state, inst);
}

void Interpreter::fmulsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double c = RoundMultiplicandTo25Bits(PS0(state, inst.FC));
  WriteSingle(state, inst, FPMul(state, PS0(state, inst.FA), c));
  ClearFPSCRRounding(state);
  FinishRc(state, inst);
}

void Interpreter::fdivx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteDouble(state, inst, FPDiv(state, PS0(state, inst.FA), PS0(state, inst.FB)), true);
  FinishRc(state, inst);
}

void Interpreter::fdivsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  WriteSingle(state, inst, FPDiv(state, PS0(state, inst.FA), PS0(state, inst.FB)), true);
  FinishRc(state, inst);
}

void Interpreter::fmaddx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedDouble(interpreter, inst, Fused::MAdd);
}

void Interpreter::fmsubx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedDouble(interpreter, inst, Fused::MSub);
}

void Interpreter::fnmaddx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedDouble(interpreter, inst, Fused::NMAdd);
}

void Interpreter::fnmsubx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedDouble(interpreter, inst, Fused::NMSub);
}

void Interpreter::fmaddsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const FPResult result = ComputeFused(state, inst, Fused::MAdd, true);
  if (WriteSingle(state, inst, result) && !std::isnan(result.value))
  {
    // FI tells whether rounding to single changed the double result.
    if (state.PS0AsDouble(inst.FD) != result.value)
      state.fpscr |= FPSCR_FI;
    else
      state.fpscr &= ~FPSCR_FI;
  }
  state.fpscr &= ~FPSCR_FR;
  FinishRc(state, inst);
}

void Interpreter::fmsubsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedSingle(interpreter, inst, Fused::MSub);
}

void Interpreter::fnmaddsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedSingle(interpreter, inst, Fused::NMAdd);
}

void Interpreter::fnmsubsx(Interpreter& interpreter, UGeckoInstruction inst)
{
  FusedSingle(interpreter, inst, Fused::NMSub);
}

void Interpreter::fresx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double b = PS0(state, inst.FB);
  bool write = true;
  if (b == 0.0)
  {
    RaiseFPException(state, FPSCR_ZX);
    write = (state.fpscr & FPSCR_ZE) == 0;
  }
  else if (IsSNaN(b))
  {
    RaiseFPException(state, FPSCR_VXSNAN);
    write = (state.fpscr & FPSCR_VE) == 0;
  }
  if (b == 0.0 || std::isnan(b) || std::isinf(b))
    ClearFPSCRRounding(state);

  if (write)
  {
    const double estimate = Common::ApproximateReciprocal(b);
    state.SetPS0(inst.FD, estimate);
    state.SetPS1(inst.FD, estimate);
    PowerPC::UpdateFPRFSingle(state, static_cast<float>(estimate));
  }
  FinishRc(state, inst);
}

void Interpreter::frsqrtex(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double b = PS0(state, inst.FB);
  bool write = true;
  if (b < 0.0)
  {
    RaiseFPException(state, FPSCR_VXSQRT);
    write = (state.fpscr & FPSCR_VE) == 0;
  }
  else if (b == 0.0)
  {
    RaiseFPException(state, FPSCR_ZX);
    write = (state.fpscr & FPSCR_ZE) == 0;
  }
  else if (IsSNaN(b))
  {
    RaiseFPException(state, FPSCR_VXSNAN);
    write = (state.fpscr & FPSCR_VE) == 0;
  }
  if (b <= 0.0 || std::isnan(b) || std::isinf(b))
    ClearFPSCRRounding(state);

  if (write)
  {
    const double estimate = Common::ApproximateReciprocalSquareRoot(b);
    state.SetPS0(inst.FD, estimate);
    PowerPC::UpdateFPRFDouble(state, estimate);
  }
  FinishRc(state, inst);
}

void Interpreter::frspx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  const double b = PS0(state, inst.FB);
  const float rounded = RoundToSingle(state, b);

  if (std::isnan(b))
  {
    bool write = true;
    if (IsSNaN(b))
    {
      RaiseFPException(state, FPSCR_VXSNAN);
      write = (state.fpscr & FPSCR_VE) == 0;
    }
    if (write)
    {
      state.SetPS0(inst.FD, rounded);
      state.SetPS1(inst.FD, rounded);
      PowerPC::UpdateFPRFSingle(state, rounded);
    }
    ClearFPSCRRounding(state);
  }
  else
  {
    if (static_cast<double>(rounded) != b)
    {
      RaiseFPException(state, FPSCR_XX);
      state.fpscr |= FPSCR_FI;
    }
    else
    {
      state.fpscr &= ~FPSCR_FI;
    }
    if (std::fabs(b) < std::fabs(static_cast<double>(rounded)))
      state.fpscr |= FPSCR_FR;
    else
      state.fpscr &= ~FPSCR_FR;
    PowerPC::UpdateFPRFSingle(state, rounded);
    state.SetPS0(inst.FD, rounded);
    state.SetPS1(inst.FD, rounded);
  }
  FinishRc(state, inst);
}

void Interpreter::fctiwx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPToInt32(state, inst, PS0(state, inst.FB), state.fpscr & FPSCR_RN);
  FinishRc(state, inst);
}

void Interpreter::fctiwzx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPToInt32(state, inst, PS0(state, inst.FB), 1);
  FinishRc(state, inst);
}

void Interpreter::fselx(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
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
  PowerPCState& state = interpreter.GetPPCState();
  FPCompareOrdered(state, inst, PS0(state, inst.FA), PS0(state, inst.FB));
}

void Interpreter::fcmpu(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  FPCompareUnordered(state, inst, PS0(state, inst.FA), PS0(state, inst.FB));
}
