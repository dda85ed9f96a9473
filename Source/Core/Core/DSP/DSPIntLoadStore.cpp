/*
 * Moves values between registers, immediates, data memory and instruction memory, and adjusts
 * address registers and single status bits. Register loads finish with the accumulator extension
 * step, whereas stores read the register as it stands. Handlers that work through an address
 * register make the access first and move the register afterwards, with the move chosen by a
 * template argument. Unlike the extension operations, these handlers write registers directly.
 */
#include "Core/DSP/DSPIntTables.h"

#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"

namespace DSP::Interpreter::Ops
{
namespace
{
// Extension follows the store because it works on the register just written; a load that skipped
// it would leave the rest of an accumulator out of step.
void Load(Interpreter& i, int reg, u16 value)
{
  i.OpStoreRegister(reg, value);
  i.ExtendAccumulatorOnLoad(reg);
}

void ModifyAddressRegister(Interpreter& i, int n, Modify modify)
{
  DSPState& s = i.State();
  switch (modify)
  {
  case Modify::None:
    break;
  case Modify::Down:
    s.r.ar[n] = i.StepAddressRegisterDown(n);
    break;
  case Modify::Up:
    s.r.ar[n] = i.StepAddressRegisterUp(n);
    break;
  case Modify::Index:
    // The index is signed, so 0xFFFF moves the register by -1 rather than by 65535.
    s.r.ar[n] = i.AddToAddressRegister(n, static_cast<s16>(s.r.ix[n]));
    break;
  }
}

// The low byte as a data address: 0x0000-0x007F or the registers at 0xFF80-0xFFFF.
constexpr u16 ShortAddress(u16 opc)
{
  // Widening through s8 copies bit 7 upward: 0x7F stays 0x007F, while 0x80 becomes 0xFF80.
  return static_cast<u16>(static_cast<s16>(static_cast<s8>(opc & 0xFF)));
}

// The page in CR and the low byte.
u16 PagedAddress(const DSPState& s, u16 opc)
{
  // With CR at 0x12 and a low byte of 0x34 the address is 0x1234.
  return static_cast<u16>((s.r.cr << 8) | (opc & 0xFF));
}

} // namespace

void Lri(Interpreter& i, u16 opc)
{
  Load(i, opc & 0x1F, i.State().FetchInstruction());
}

void Lris(Interpreter& i, u16 opc)
{
  // The value is the sign-extended low byte, the same calculation Si uses for an address: 0xFE
  // loads 0xFFFE.
  Load(i, DSP_REG_AXL0 + ((opc >> 8) & 0x7), ShortAddress(opc));
}

void Mrr(Interpreter& i, u16 opc)
{
  Load(i, (opc >> 5) & 0x1F, i.OpReadRegister(opc & 0x1F));
}

void Lr(Interpreter& i, u16 opc)
{
  // The address word has to be fetched first, which also leaves pc at the next instruction.
  const u16 address = i.State().FetchInstruction();
  Load(i, opc & 0x1F, i.State().ReadDataMemory(address));
}

void Sr(Interpreter& i, u16 opc)
{
  const u16 address = i.State().FetchInstruction();
  i.State().WriteDataMemory(address, i.OpReadRegister(opc & 0x1F));
}

void Si(Interpreter& i, u16 opc)
{
  // The immediate is the second instruction word, while the destination address comes from the
  // first.
  const u16 value = i.State().FetchInstruction();
  i.State().WriteDataMemory(ShortAddress(opc), value);
}

void Lrs(Interpreter& i, u16 opc)
{
  Load(i, DSP_REG_AXL0 + ((opc >> 8) & 0x7),
       i.State().ReadDataMemory(PagedAddress(i.State(), opc)));
}

void Srs(Interpreter& i, u16 opc)
{
  const u16 value = i.OpReadRegister(DSP_REG_ACL0 + ((opc >> 8) & 0x3));
  i.State().WriteDataMemory(PagedAddress(i.State(), opc), value);
}

void Srsh(Interpreter& i, u16 opc)
{
  const u16 value = i.OpReadRegister(DSP_REG_ACH0 + ((opc >> 8) & 0x1));
  i.State().WriteDataMemory(PagedAddress(i.State(), opc), value);
}

template <Modify modify> void LoadThroughAR(Interpreter& i, u16 opc)
{
  const int n = (opc >> 5) & 0x3;
  const int reg = opc & 0x1F;
  Load(i, reg, i.State().ReadDataMemory(i.State().r.ar[n]));
  // The move comes last, so the load uses the old address. If the destination is ARn itself, the
  // move applies to the value just loaded.
  ModifyAddressRegister(i, n, modify);
}

template <Modify modify> void StoreThroughAR(Interpreter& i, u16 opc)
{
  const int n = (opc >> 5) & 0x3;
  // Read before the address register moves, so storing ARn through itself writes its old value.
  const u16 value = i.OpReadRegister(opc & 0x1F);
  i.State().WriteDataMemory(i.State().r.ar[n], value);
  ModifyAddressRegister(i, n, modify);
}

template <Modify modify> void LoadInstructionWord(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int n = opc & 0x3;
  const int d = (opc >> 8) & 0x1;
  const int reg = DSP_REG_ACM0 + d;
  // The address register points into instruction memory here, not data memory as in LoadThroughAR.
  i.OpStoreRegister(reg, s.ReadInstructionMemory(s.r.ar[n]));
  i.ExtendAccumulatorOnLoad(reg);
  ModifyAddressRegister(i, n, modify);
}

// The template bodies are visible only in this source file, while the dispatch table takes their
// addresses from another, so each variant must be instantiated here. A new Modify value needs its
// own three lines.
template void LoadThroughAR<Modify::None>(Interpreter&, u16);
template void LoadThroughAR<Modify::Down>(Interpreter&, u16);
template void LoadThroughAR<Modify::Up>(Interpreter&, u16);
template void LoadThroughAR<Modify::Index>(Interpreter&, u16);
template void StoreThroughAR<Modify::None>(Interpreter&, u16);
template void StoreThroughAR<Modify::Down>(Interpreter&, u16);
template void StoreThroughAR<Modify::Up>(Interpreter&, u16);
template void StoreThroughAR<Modify::Index>(Interpreter&, u16);
template void LoadInstructionWord<Modify::None>(Interpreter&, u16);
template void LoadInstructionWord<Modify::Down>(Interpreter&, u16);
template void LoadInstructionWord<Modify::Up>(Interpreter&, u16);
template void LoadInstructionWord<Modify::Index>(Interpreter&, u16);

void Dar(Interpreter& i, u16 opc)
{
  ModifyAddressRegister(i, opc & 0x3, Modify::Down);
}

void Iar(Interpreter& i, u16 opc)
{
  ModifyAddressRegister(i, opc & 0x3, Modify::Up);
}

void Subarn(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int n = opc & 0x3;
  s.r.ar[n] = i.SubFromAddressRegister(n, static_cast<s16>(s.r.ix[n]));
}

void Addarn(Interpreter& i, u16 opc)
{
  DSPState& s = i.State();
  const int d = opc & 0x3;
  const int source = (opc >> 2) & 0x3;
  // Source and destination are chosen separately, so any of the four index registers can move any
  // address register.
  s.r.ar[d] = i.AddToAddressRegister(d, static_cast<s16>(s.r.ix[source]));
}

void Sbset(Interpreter& i, u16 opc)
{
  // The three-bit field reaches status bits 6 to 13 only; a field of 2 sets bit 8.
  i.State().r.sr |= static_cast<u16>(1 << (6 + (opc & 0x7)));
}

void Sbclr(Interpreter& i, u16 opc)
{
  i.State().r.sr &= static_cast<u16>(~(1 << (6 + (opc & 0x7))));
}

void Nop(Interpreter& i, u16 opc)
{
  i.HandleNop(opc);
}

// The main half does nothing, which leaves the instruction's work to its extension operation.
void Nx(Interpreter&, u16) {}
} // namespace DSP::Interpreter::Ops
