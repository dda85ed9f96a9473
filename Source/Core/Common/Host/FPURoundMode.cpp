#include "Common/Host/FPURoundMode.h"

#include <array>

#include <xmmintrin.h>

namespace Common
{
namespace
{
// All six exception masks set; bits 13-14 hold the rounding control.
constexpr std::array<u32, 4> kRoundingControlWords = {0x1F80, 0x7F80, 0x5F80, 0x3F80};
constexpr u32 kFlushToZero = 0x8000;

// Captured from the starting thread before main runs.
u32 s_default_state = _mm_getcsr();
u32 s_saved_state = s_default_state;
} // namespace

void SaveSIMDState()
{
  s_saved_state = _mm_getcsr();
}

void LoadSIMDState()
{
  _mm_setcsr(s_saved_state);
}

void LoadDefaultSIMDState()
{
  _mm_setcsr(s_default_state);
}

void SetSIMDMode(u32 rounding_mode, bool non_ieee)
{
  u32 csr = kRoundingControlWords[rounding_mode & 3];
  if (non_ieee)
    csr |= kFlushToZero;
  _mm_setcsr(csr);
}
} // namespace Common
