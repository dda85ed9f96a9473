#pragma once

#include <array>
#include <numeric>

#include "Common/CommonTypes.h"

// The seven 8-bit vertical filter weights of an EFB copy folded into the three rows the copy
// shaders sample: above, at and below each output row.
struct EFBCopyFilterCoefficients
{
  u32 upper = 0;
  u32 middle = 0;
  u32 lower = 0;

  using Weights = std::array<u32, 7>;

  // A copy to guest memory always filters with the guest's weights.
  static constexpr EFBCopyFilterCoefficients ForRAMCopy(const Weights& w)
  {
    return {w[0] + w[1], w[2] + w[3] + w[4], w[5] + w[6]};
  }

  // A copy to video memory folds every weight into the middle row when the setting
  // DisableCopyFilter is on.
  static constexpr EFBCopyFilterCoefficients ForVRAMCopy(const Weights& w, bool disable_copy_filter)
  {
    if (!disable_copy_filter)
      return ForRAMCopy(w);
    return {0, std::accumulate(w.begin(), w.end(), u32{0}), 0};
  }

  // The shader must sample the rows above and below.
  constexpr bool UsesNeighbourRows() const { return upper != 0 || lower != 0; }
  // The filtered value can leave the 8-bit range, so the shaders wrap it.
  constexpr bool CanOverflow() const { return upper + middle + lower >= 128; }

  constexpr bool operator==(const EFBCopyFilterCoefficients&) const = default;
};
