#pragma once

#include "Common/CommonTypes.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestFloat.h"
#include "PPCDecode/Gekko.h"

// The interpreter's side of the guest floating-point rules (GuestFloat): FPSCR in
// and out of the CPU state and the enabled-exception check.

// The single loads' and stores' conversions.
inline u64 SingleBitsToDouble(u32 value)
{
  return guest_fp_single_to_double_bits(value);
}

inline u32 DoubleToSingleBits(u64 value)
{
  return guest_fp_double_to_single_bits(value);
}

enum FPSCRBit : u32
{
  FPSCR_FX = GUEST_FPSCR_FX,
  FPSCR_FEX = GUEST_FPSCR_FEX,
  FPSCR_VX = GUEST_FPSCR_VX,
  FPSCR_OX = GUEST_FPSCR_OX,
  FPSCR_UX = GUEST_FPSCR_UX,
  FPSCR_ZX = GUEST_FPSCR_ZX,
  FPSCR_XX = GUEST_FPSCR_XX,
  FPSCR_VXSNAN = GUEST_FPSCR_VXSNAN,
  FPSCR_VXISI = GUEST_FPSCR_VXISI,
  FPSCR_VXIDI = GUEST_FPSCR_VXIDI,
  FPSCR_VXZDZ = GUEST_FPSCR_VXZDZ,
  FPSCR_VXIMZ = GUEST_FPSCR_VXIMZ,
  FPSCR_VXVC = GUEST_FPSCR_VXVC,
  FPSCR_FR = GUEST_FPSCR_FR,
  FPSCR_FI = GUEST_FPSCR_FI,
  FPSCR_FPCC = GUEST_FPSCR_FPCC,
  FPSCR_VXSOFT = GUEST_FPSCR_VXSOFT,
  FPSCR_VXSQRT = GUEST_FPSCR_VXSQRT,
  FPSCR_VXCVI = GUEST_FPSCR_VXCVI,
  FPSCR_VE = GUEST_FPSCR_VE,
  FPSCR_ZE = GUEST_FPSCR_ZE,
  FPSCR_NI = GUEST_FPSCR_NI,
  FPSCR_RN = GUEST_FPSCR_RN,
};

// Groups of FPSCR bits.
constexpr u32 FPSCR_INVALID_OPERATION_BITS = GUEST_FPSCR_INVALID_BITS;
constexpr u32 FPSCR_EXCEPTION_BITS = GUEST_FPSCR_EXCEPTION_BITS;
constexpr u32 FPSCR_RESERVED_BITS = GUEST_FPSCR_RESERVED;

// A floating-point enabled program exception when FEX is set and MSR enables it.
inline void CheckFPEnabledException(PowerPC::PowerPCState& state)
{
  if ((state.fpscr & FPSCR_FEX) && (state.msr & (MSR::FE0 | MSR::FE1)))
    InterpreterUtil::RaiseProgram(state, InterpreterUtil::kProgramFloatingPoint);
}

// Recomputes VX and FEX from the FPSCR (FX untouched) and records a floating-point enabled
// program exception when FEX is set and MSR enables it.
inline void UpdateFPSummary(PowerPC::PowerPCState& state)
{
  state.fpscr = guest_fpscr_summary(state.fpscr);
  CheckFPEnabledException(state);
}

// The FPSCR as the guest floating-point rules take it.
inline GuestFPEnv FPEnv(const PowerPC::PowerPCState& state)
{
  return {state.fpscr, 0};
}

// Takes back the FPSCR a rule left; a rule that raised an exception records the enabled
// program exception as raising it here would have.
inline void CommitFPEnv(PowerPC::PowerPCState& state, const GuestFPEnv& env)
{
  state.fpscr = env.fpscr;
  if (env.raised != 0)
    CheckFPEnabledException(state);
}

// CR1 := FX, FEX, VX, OX.
inline void UpdateFPCR1(PowerPC::PowerPCState& state)
{
  state.cr_fields.SetField(1, state.fpscr >> 28);
}

namespace PowerPC
{
class MMU;
}

// Quantised load of one value (instW set) or a pair into FPR instRD, with GQR instI; a DSI
// leaves the register unchanged.
void Helper_Dequantize(PowerPC::MMU& mmu, PowerPC::PowerPCState& state, u32 address, u32 instI,
                       u32 instRD, u32 instW);
// Quantised store of FPR instRS with GQR instI.
void Helper_Quantize(PowerPC::MMU& mmu, PowerPC::PowerPCState& state, u32 address, u32 instI,
                     u32 instRS, u32 instW);
