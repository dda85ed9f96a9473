#pragma once

#include "Common/CommonTypes.h"
#include "Core/PowerPC/PowerPC.h"
#include "PPCDecode/Gekko.h"

// Small pieces shared by the instruction handlers.
namespace InterpreterUtil
{
// The CR field value of a signed comparison of a with b, plus XER[SO].
inline u32 CompareSigned(const PowerPC::PowerPCState& state, s32 a, s32 b)
{
  const u32 order = a < b ? PowerPC::CR_LT : a > b ? PowerPC::CR_GT : PowerPC::CR_EQ;
  return order | state.GetXER_SO();
}

inline u32 CompareUnsigned(const PowerPC::PowerPCState& state, u32 a, u32 b)
{
  const u32 order = a < b ? PowerPC::CR_LT : a > b ? PowerPC::CR_GT : PowerPC::CR_EQ;
  return order | state.GetXER_SO();
}

// CR0 from a result taken as signed: LT, GT or EQ against zero, plus XER[SO].
inline void UpdateCR0(PowerPC::PowerPCState& state, u32 value)
{
  state.cr_fields.SetField(0, CompareSigned(state, static_cast<s32>(value), 0));
}

// (rA|0): zero when the field names r0.
inline u32 RegOrZero(const PowerPC::PowerPCState& state, u32 reg)
{
  return reg == 0 ? 0 : state.gpr[reg];
}

inline void RaiseProgram(PowerPC::PowerPCState& state, u32 reason)
{
  state.spr[SPR_SRR1] = reason;
  state.pending_exceptions |= PowerPC::ExceptionBit::Program;
}

inline void RaiseAlignment(PowerPC::PowerPCState& state, u32 address)
{
  state.spr[SPR_DAR] = address;
  state.pending_exceptions |= PowerPC::ExceptionBit::Alignment;
}

// The HID2 enables a paired-single instruction needs (by primary opcode), 0 for any other: every
// paired-single instruction needs PSE, the quantized D-form loads and stores LSQE too. Without
// them the instruction is illegal.
constexpr u32 PairedEnablesNeeded(u32 primary)
{
  if (primary == 4)
    return HID2::PSE;
  if (primary == 56 || primary == 57 || primary == 60 || primary == 61)
    return HID2::PSE | HID2::LSQE;
  return 0;
}

// Bit i of the selector chooses the nibble at bits 4i to 4i + 3.
constexpr u32 ExpandNibbleMask(u32 selector)
{
  u32 mask = 0;
  for (u32 i = 0; i < 8; ++i)
  {
    if (selector & (1u << i))
      mask |= 0xFu << (4 * i);
  }
  return mask;
}

constexpr u32 kProgramTrap = 0x20000;
constexpr u32 kProgramPrivileged = 0x40000;
constexpr u32 kProgramIllegal = 0x80000;
constexpr u32 kProgramFloatingPoint = 0x100000;
} // namespace InterpreterUtil
