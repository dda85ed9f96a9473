#pragma once

#include "Common/CommonTypes.h"

namespace Common
{
// The host SSE control word of the calling thread, set from the guest's FPSCR.
void SaveSIMDState();
void LoadSIMDState();
void LoadDefaultSIMDState();

// rounding_mode is the FPSCR RN field (0-3); non_ieee adds flush-to-zero.
void SetSIMDMode(u32 rounding_mode, bool non_ieee);
} // namespace Common
