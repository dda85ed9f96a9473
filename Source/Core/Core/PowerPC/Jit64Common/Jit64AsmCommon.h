#pragma once

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Jit64Common/EmuCodeBlock.h"

// Shared routines that translated blocks call instead of inlining long sequences. Each is
// entered by CALL with the stack 8 bytes off 16-byte alignment and returns with RET.
struct CommonAsmRoutineTable
{
  // XMM0 low double in, the estimate out in XMM0; clobbers RAX, RCX, RDX, XMM0, XMM1.
  const u8* frsqrte = nullptr;
  const u8* fres = nullptr;
  // The packed 32-bit CR of the guest state's fields in EAX; clobbers RAX, RCX, RDX.
  const u8* mfcr = nullptr;
  // XMM0 low double in, its store-single bit pattern in EAX; clobbers RAX, RDX, XMM0, XMM1.
  const u8* cdts = nullptr;
};

class CommonAsmRoutines : public EmuCodeBlock
{
public:
  // The generators fill `table`, which the owner keeps.
  explicit CommonAsmRoutines(CommonAsmRoutineTable& table) : m_common(table) {}

protected:
  void GenReciprocalSqrtEstimate();
  void GenReciprocalEstimate();
  void GenCrToWord();
  void GenConvertDoubleToSingle();
  // The routines in their generation order, each at a 4-byte-aligned address.
  void GenCommonRoutines();

  CommonAsmRoutineTable& m_common;

private:
  // Calls the interpreter's estimate for the cases that the fast path does not cover.
  void EmitGeneralEstimate(double (*estimate)(double));
};
