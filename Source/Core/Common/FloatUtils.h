#pragma once

#include "Common/CommonTypes.h"

namespace Common
{
// The PowerPC FPSCR FPRF result-class codes.
enum class FPRFClass : u32
{
  PositiveZero = 0x2,
  NegativeZero = 0x12,
  PositiveNormal = 0x4,
  NegativeNormal = 0x8,
  PositiveDenormal = 0x14,
  NegativeDenormal = 0x18,
  PositiveInfinity = 0x5,
  NegativeInfinity = 0x9,
  NaN = 0x11,
};

u32 FPRFClassOfDouble(double value);
u32 FPRFClassOfFloat(float value);

// The console's table-driven fres/frsqrte results, bit for bit.
double ApproximateReciprocal(double value);
double ApproximateReciprocalSquareRoot(double value);
} // namespace Common
