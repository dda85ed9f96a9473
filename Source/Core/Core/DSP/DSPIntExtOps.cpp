/*
 * Runs the extension operations that accompany a main instruction: address register updates,
 * register moves, and data memory loads and stores. Sources are read and memory is accessed at
 * once, while register results go to numbered slots of the deferred write log. An address register
 * therefore still holds its old value throughout a handler, and the order of accesses matters only
 * for memory.
 */
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPIntTables.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"

namespace DSP::Interpreter::Ops
{
void ExtNone(Interpreter&, u16) {}

void ExtDr(Interpreter& i, u16 opc)
{
  const int n = opc & 0x3;
  i.LogDeferredWrite(0, DSP_REG_AR0 + n, i.StepAddressRegisterDown(n));
}

void ExtIr(Interpreter& i, u16 opc)
{
  const int n = opc & 0x3;
  i.LogDeferredWrite(0, DSP_REG_AR0 + n, i.StepAddressRegisterUp(n));
}

void ExtNr(Interpreter& i, u16 opc)
{
  const int n = opc & 0x3;
  i.LogDeferredWrite(0, DSP_REG_AR0 + n,
                     i.AddToAddressRegister(n, static_cast<s16>(i.State().r.ix[n])));
}

void ExtMv(Interpreter& i, u16 opc)
{
  const int dest = DSP_REG_AXL0 + ((opc >> 2) & 0x3);
  const int source = DSP_REG_ACL0 + (opc & 0x3);
  i.LogDeferredWrite(0, dest, i.OpReadRegister(source));
}
} // namespace DSP::Interpreter::Ops

namespace DSP::Interpreter::Ops
{
namespace
{
u16 StepUp(Interpreter& i, int n)
{
  return i.StepAddressRegisterUp(n);
}

u16 AddIndex(Interpreter& i, int n)
{
  return i.AddToAddressRegister(n, static_cast<s16>(i.State().r.ix[n]));
}

// The next value of ARn: stepped up, or moved by IXn when the code's bit says so.
u16 NextAddress(Interpreter& i, int n, bool by_index)
{
  return by_index ? AddIndex(i, n) : StepUp(i, n);
}

// The second word of the paired loads comes from AR3 unless ARn shares its 1024-word area.
u16 PairedSecondAddress(const DSPState& s, int n)
{
  // Shifting by 10 leaves the area number. With ARn at 0x0410 and AR3 at 0x07F0 both give 1, so
  // both words come from ARn; with AR3 at 0x0800 the areas are 1 and 2, and AR3 supplies the
  // second word.
  const u16 arn = s.r.ar[n];
  const u16 ar3 = s.r.ar[3];
  return (arn >> 10) == (ar3 >> 10) ? arn : ar3;
}
} // namespace

void ExtStore(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int n = opc & 0x3;
  // The two-bit field counts up from ACL0, so the source is one of four accumulator parts.
  const u16 value = i.OpReadRegister(DSP_REG_ACL0 + ((opc >> 3) & 0x3));
  s.WriteDataMemory(s.r.ar[n], value);
  i.LogDeferredWrite(0, DSP_REG_AR0 + n, NextAddress(i, n, (opc & 0x04) != 0));
}

void ExtLoad(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int n = opc & 0x3;
  const int dest = DSP_REG_AXL0 + ((opc >> 3) & 0x7);
  const u16 value = s.ReadDataMemory(s.r.ar[n]);
  const u16 next = NextAddress(i, n, (opc & 0x04) != 0);
  // In 40-bit mode, loading a middle part replaces the whole accumulator. A value of 0x8001 for
  // ACM0 logs 0xFFFF for ACH0, 0x8001 for ACM0 and 0 for ACL0; a value of 0x7FFF would log 0 for
  // ACH0.
  if ((dest == DSP_REG_ACM0 || dest == DSP_REG_ACM1) && i.IsSRBitSet(SR_40_MODE_BIT))
  {
    const int d = dest - DSP_REG_ACM0;
    i.LogDeferredWrite(0, DSP_REG_ACH0 + d, (value & 0x8000) != 0 ? 0xFFFF : 0x0000);
    i.LogDeferredWrite(1, dest, value);
    i.LogDeferredWrite(2, DSP_REG_ACL0 + d, 0);
    i.LogDeferredWrite(3, DSP_REG_AR0 + n, next);
    return;
  }
  i.LogDeferredWrite(0, dest, value);
  i.LogDeferredWrite(1, DSP_REG_AR0 + n, next);
}

void ExtLoadStore(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int dest = DSP_REG_AXL0 + ((opc >> 4) & 0x3);
  const u16 stored = i.OpReadRegister(DSP_REG_ACM0 + (opc & 0x1));
  // LS stores through AR3 and loads through AR0; SL the other way round.
  const bool store_first_ar0 = (opc & 0x02) != 0;
  // The store comes before the load, so when AR0 and AR3 hold the same address the load returns
  // the value just stored.
  s.WriteDataMemory(s.r.ar[store_first_ar0 ? 0 : 3], stored);
  const u16 value = s.ReadDataMemory(s.r.ar[store_first_ar0 ? 3 : 0]);
  i.LogDeferredWrite(0, dest, value);
  i.LogDeferredWrite(1, DSP_REG_AR0 + 3, NextAddress(i, 3, (opc & 0x08) != 0));
  i.LogDeferredWrite(2, DSP_REG_AR0 + 0, NextAddress(i, 0, (opc & 0x04) != 0));
}

void ExtLoadDual(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int n = opc & 0x3;
  const int first = (opc & 0x20) != 0 ? DSP_REG_AXH0 : DSP_REG_AXL0;
  const int second = (opc & 0x10) != 0 ? DSP_REG_AXH1 : DSP_REG_AXL1;
  const u16 first_value = s.ReadDataMemory(s.r.ar[n]);
  // Even when this word is read through ARn, AR3 is still advanced below.
  const u16 second_value = s.ReadDataMemory(PairedSecondAddress(s, n));
  i.LogDeferredWrite(0, first, first_value);
  i.LogDeferredWrite(1, second, second_value);
  i.LogDeferredWrite(2, DSP_REG_AR0 + n, NextAddress(i, n, (opc & 0x04) != 0));
  i.LogDeferredWrite(3, DSP_REG_AR0 + 3, NextAddress(i, 3, (opc & 0x08) != 0));
}

void ExtLoadAX(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  // One bit selects the address register, so only AR0 or AR1 can supply the high word. Both halves
  // of a single AX register are filled, unlike ExtLoadDual, which splits its words between AX0 and
  // AX1.
  const int n = (opc >> 5) & 0x1;
  const int r = (opc >> 4) & 0x1;
  const u16 high = s.ReadDataMemory(s.r.ar[n]);
  const u16 low = s.ReadDataMemory(PairedSecondAddress(s, n));
  i.LogDeferredWrite(0, DSP_REG_AXH0 + r, high);
  i.LogDeferredWrite(1, DSP_REG_AXL0 + r, low);
  i.LogDeferredWrite(2, DSP_REG_AR0 + n, NextAddress(i, n, (opc & 0x04) != 0));
  i.LogDeferredWrite(3, DSP_REG_AR0 + 3, NextAddress(i, 3, (opc & 0x08) != 0));
}
} // namespace DSP::Interpreter::Ops
