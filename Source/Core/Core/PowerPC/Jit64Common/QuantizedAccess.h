#pragma once

#include "Common/CommonTypes.h"

class EmuCodeBlock;

// Quantised paired-single transfers between guest memory and XMM0, emitted into any code block:
// in line by the instruction compilers when the GQR is known, and as the routines of the shared
// tables otherwise. The guest address is in RCX. A scale of kRuntimeScale takes the 6-bit scale
// field from RDX bits 8-13 (bits 5-7 and above 13 clear); any other value is the field itself.
// The integer conversions here compute what the interpreter's quantiser computes, operation for
// operation; the float conversions that SSE does not give bit for bit call the interpreter's
// rule.
namespace QuantizedAccess
{
constexpr int kRuntimeScale = -1;

// Element sizes in bits by GQR type: 0 for the undefined types 1-3.
constexpr u32 kElementBits[8] = {32, 0, 0, 0, 8, 16, 8, 16};

// XMM0 lanes 0 and 1 = the value(s) as singles (lane 1 = 1.0 for a single load); XMM0 = 0 for
// the undefined types, which read nothing. Clobbers RAX, RCX, RDX (a runtime scale), XMM1.
void EmitLoad(EmuCodeBlock& code, bool single, u32 type, int scale, u32 registers_in_use,
              int flags);
// Stores ps0 (single) or ps0 and ps1, the doubles in XMM0's lanes; the undefined types store
// nothing. Clobbers RAX, RCX, RDX, XMM0, XMM1.
void EmitStore(EmuCodeBlock& code, bool single, u32 type, int scale, u32 registers_in_use,
               int flags);
// XMM0 = the two singles of XMM0's low lanes as doubles, bit-exact for signalling NaNs, which
// the host's conversion would quieten. Clobbers RAX, XMM1.
void EmitWidenPair(EmuCodeBlock& code, u32 registers_in_use);
} // namespace QuantizedAccess
