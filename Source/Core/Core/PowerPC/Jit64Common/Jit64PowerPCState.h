#pragma once

#include <cstddef>

#include "Common/x64/x64Emitter.h"
#include "Core/PowerPC/PowerPC.h"

// The state holds caches, which make it non-standard-layout; GCC and Clang still lay it out in
// declaration order, and the offsets the guest state asserts are the ones used here. Every file
// that emits code against the state includes this header.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

// Generated code keeps RBP at the guest state plus this bias, so that the fields in its first
// 256 bytes are reached with one-byte displacements.
constexpr int kPPCStateBias = 0x80;

// The RBP-relative displacement and operand of a guest-state field.
#define PPCSTATE_OFF(field)                                                                        \
  (static_cast<int>(offsetof(PowerPC::PowerPCState, field)) - kPPCStateBias)
#define PPCSTATE(field) Common::MDisp(Common::RBP, PPCSTATE_OFF(field))

// The operands of CR field `field` (its 64-bit host form) and of special register `spr`.
inline Common::X64OpArg PPCStateCRField(u32 field)
{
  return Common::MDisp(Common::RBP,
                       PPCSTATE_OFF(cr_fields) + static_cast<int>(field * sizeof(u64)));
}
inline Common::X64OpArg PPCStateSPR(u32 spr)
{
  return Common::MDisp(Common::RBP, PPCSTATE_OFF(spr) + static_cast<int>(spr * sizeof(u32)));
}
