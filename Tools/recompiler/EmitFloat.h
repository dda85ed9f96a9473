#pragma once

#include <string>

#include "Common/CommonTypes.h"

namespace Recompiler
{
class EmitContext;

// The register fields a floating-point helper takes after rD.
enum class Operands
{
  B,   // (d, b)
  AB,  // (d, a, b)
  AC,  // (d, a, c)
  ACB, // (d, a, c, b)
};

// The inline fast path a loop kernel uses in place of the helper, from
// module/StaticRecompFloatFast.h.
enum class FastPath
{
  None,       // the helper alone
  Scalar,     // value-based add, subtract, multiply or divide (op): ps0 (and ps1 if single)
  One,        // function(fpscr, b, &r): ps0 (and ps1 if single)
  Pair,       // function(fpscr, a0, a1, y0, y1, &r0, &r1)
  PairScalar, // function(fpscr, a0, a1, c[lane], &r0, &r1)
  Madd,       // recomp_fast_ps_madd with the negations
  Madds,      // function(fpscr, a0, a1, c[lane], b0, b1, &r0, &r1)
  Sum,        // function(fpscr, a0, lane 0 ? c1 : c0, b1, &r0, &r1): the result in lane
};

// A floating-point operation that the module's helper performs on register numbers (double,
// single or paired), with its kernel fast path.
struct Arithmetic
{
  const char* helper = nullptr;
  Operands operands = Operands::AB;
  FastPath fast = FastPath::None;
  const char* function = nullptr; // the fast path's function
  const char* op = nullptr;       // Scalar: the operation
  bool single = false;            // Scalar, One: a single result, written to both halves
  bool second_is_c = false;       // Scalar, Pair: the second operand is C, not B
  u32 lane = 0;                   // PairScalar, Madds, Sum
  bool paired = false;            // a paired-single instruction (HID2's enable is checked)
  bool negate_b = false;          // the ps_madd forms
  bool negate_result = false;
};

std::string EmitArithmetic(EmitContext& e, const Arithmetic& a);

// The emitter of an entry whose code is its Arithmetic.
template <const Arithmetic& kForm> std::string EmitHelper(EmitContext& e)
{
  return EmitArithmetic(e, kForm);
}

// fcmpu, fcmpo and the paired compares of one half (lane): CR field crfD and FPCC.
std::string EmitFloatCompare(EmitContext& e, bool ordered, bool paired, u32 lane);
} // namespace Recompiler
