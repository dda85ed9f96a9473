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
  // Eight routines each, indexed by GQR type, at a 256-byte-aligned address. RCX the guest
  // address, EDX the GQR half masked with 0x3F07 (type in bits 0-2, scale in bits 8-13). Loads
  // return the value(s) as singles in XMM0 (a single load: lane 1 = 1.0); stores take ps0 and
  // ps1 as doubles in XMM0. Clobber RAX, RCX, RDX, XMM0, XMM1. The caller stores the guest PC
  // and checks for a DSI after the call.
  const u8* const* quantized_load_paired = nullptr;
  const u8* const* quantized_load_single = nullptr;
  const u8* const* quantized_store_paired = nullptr;
  const u8* const* quantized_store_single = nullptr;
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
  void GenPairedLoadTable();
  void GenSingleLoadTable();
  void GenPairedStoreTable();
  void GenSingleStoreTable();
  // The routines in their generation order, each at a 4-byte-aligned address.
  void GenCommonRoutines();

  CommonAsmRoutineTable& m_common;

private:
  // Calls the interpreter's estimate for the cases that the fast path does not cover.
  void EmitGeneralEstimate(double (*estimate)(double));
  const u8* const* GenQuantizedTable(bool store, bool single);
};
