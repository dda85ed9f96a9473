/*
 * Implements the quantized loads and stores of paired singles. QuantizedAccess takes the address,
 * the GQR index and the W flag from the instruction and hands them to Helper_Dequantize or
 * Helper_Quantize, which read that GQR for the memory type and scale. The helpers move floats
 * themselves and pass integers to ReadIntegers and WriteIntegers; a pair travels in one port
 * access. A DSI is only recorded in pending_exceptions, so the load helper tests it before writing
 * the pair, and QuantizedAccess tests it again before updating rA.
 */
#include <bit>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Core/PowerPC/GuestMemoryPort.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestFloat/GuestFloat.h"
#include "PPCDecode/Gekko.h"

namespace Port = PowerPC::GuestMemoryPort;

namespace
{
using PowerPC::PowerPCState;

bool HasDSI(const PowerPCState& state)
{
  return (state.pending_exceptions & PowerPC::ExceptionBit::DSI) != 0;
}

double SingleToDouble(u32 bits)
{
  return std::bit_cast<double>(SingleBitsToDouble(bits));
}

// One or two integer elements of a GQR type read as a unit: the first value is in the high bits.
void ReadIntegers(PowerPC::MMU& mmu, u32 address, bool single_value, u32 type, u32 scale,
                  double& ps0, double& ps1)
{
  const u32 bits = guest_quantized_size(type) * 8;
  if (single_value)
  {
    // ps1 is not assigned here, so a single load keeps the value the caller put there.
    const u32 raw = bits == 8 ? Port::ReadU8(mmu, address) : Port::ReadU16(mmu, address);
    ps0 = guest_dequantize(type, raw, scale);
    return;
  }
  // Two 8-bit elements 0x12 and 0x34 arrive as raw 0x1234. Shifting right by 8 gives 0x12 for ps0;
  // ps1 gets the unshifted word, where its element sits in the low bits below that of ps0.
  const u32 raw = bits == 8 ? Port::ReadU16(mmu, address) : Port::ReadU32(mmu, address);
  ps0 = guest_dequantize(type, raw >> bits, scale);
  ps1 = guest_dequantize(type, raw, scale);
}

void WriteIntegers(PowerPC::MMU& mmu, u32 address, bool single_value, u32 type, u32 scale,
                   double ps0, double ps1)
{
  const u32 bits = guest_quantized_size(type) * 8;
  const u32 q0 = guest_quantize(type, static_cast<float>(ps0), scale);
  if (single_value)
  {
    if (bits == 8)
      Port::WriteU8(mmu, q0, address);
    else
      Port::WriteU16(mmu, q0, address);
    return;
  }
  const u32 q1 = guest_quantize(type, static_cast<float>(ps1), scale);
  // The first element goes to the high bits, matching ReadIntegers: 0x12 and 0x34 are written as
  // 0x1234.
  if (bits == 8)
    Port::WriteU16(mmu, (q0 << 8) | q1, address);
  else
    Port::WriteU32(mmu, (q0 << 16) | q1, address);
}

enum class Form
{
  D,
  DUpdate,
  X,
  XUpdate,
};

// Follows the usual D and X address rules, but the displacement has 12 bits because the
// instruction word also carries W and the GQR index.
template <Form F> u32 EffectiveAddress(const PowerPCState& state, UGeckoInstruction inst)
{
  if constexpr (F == Form::D)
    return InterpreterUtil::RegOrZero(state, inst.RA) + static_cast<u32>(inst.SIMM_12);
  else if constexpr (F == Form::DUpdate)
    return state.gpr[inst.RA] + static_cast<u32>(inst.SIMM_12);
  else if constexpr (F == Form::X)
    return InterpreterUtil::RegOrZero(state, inst.RA) + state.gpr[inst.RB];
  else
    return state.gpr[inst.RA] + state.gpr[inst.RB];
}

template <Form F, bool IsStore>
void QuantizedAccess(Interpreter& interpreter, UGeckoInstruction inst)
{
  PowerPCState& state = interpreter.GetPPCState();
  constexpr bool d_form = F == Form::D || F == Form::DUpdate;
  // Only the displacement forms depend on LSQE here. With it clear they raise an
  // illegal-instruction exception, and neither memory nor registers are touched.
  if (d_form && (state.spr[SPR_HID2] & HID2::LSQE) == 0)
  {
    InterpreterUtil::RaiseProgram(state, InterpreterUtil::kProgramIllegal);
    return;
  }

  const u32 address = EffectiveAddress<F>(state, inst);
  // The displacement and indexed encodings keep the GQR index and the W flag in different fields.
  const u32 gqr = d_form ? inst.I : inst.Ix;
  const u32 w = d_form ? inst.W : inst.Wx;
  if constexpr (IsStore)
    Helper_Quantize(interpreter.GetMMU(), state, address, gqr, inst.RS, w);
  else
    Helper_Dequantize(interpreter.GetMMU(), state, address, gqr, inst.RD, w);

  // The address is written back last, so that rA still holds its old value after a DSI.
  if constexpr (F == Form::DUpdate || F == Form::XUpdate)
  {
    if (!HasDSI(state))
      state.gpr[inst.RA] = address;
  }
}
} // namespace

void Helper_Dequantize(PowerPC::MMU& mmu, PowerPC::PowerPCState& state, u32 address, u32 instI,
                       u32 instRD, u32 instW)
{
  const UGQR gqr(state.spr[SPR_GQR0 + instI]);
  const u32 scale = gqr.ld_scale;
  const bool single_value = instW != 0;
  // Starting values for a half the load does not fill: with W set, ps1 becomes 1.0.
  double ps0 = 0.0;
  double ps1 = 1.0;

  switch (gqr.ld_type)
  {
  case GUEST_QUANTIZE_FLOAT:
    if (single_value)
    {
      ps0 = SingleToDouble(Port::ReadU32(mmu, address));
    }
    else
    {
      // In the 64-bit value the float at the lower address is in the high half, so it becomes ps0.
      const u64 pair = Port::ReadU64(mmu, address);
      ps0 = SingleToDouble(static_cast<u32>(pair >> 32));
      ps1 = SingleToDouble(static_cast<u32>(pair));
    }
    break;
  case GUEST_QUANTIZE_U8:
  case GUEST_QUANTIZE_U16:
  case GUEST_QUANTIZE_S8:
  case GUEST_QUANTIZE_S16:
    ReadIntegers(mmu, address, single_value, gqr.ld_type, scale, ps0, ps1);
    break;
  // No memory is read for an unknown type; after the assertion both halves are set to zero,
  // replacing the 1.0 default of ps1.
  default:
    ASSERT_MSG(POWERPC, 0, "PS dequantize - unknown type to read");
    ps0 = 0.0;
    ps1 = 0.0;
    break;
  }

  // The values above are meaningless after a fault, so the whole pair keeps its old contents.
  if (HasDSI(state))
    return;
  state.SetPS0(instRD, ps0);
  state.SetPS1(instRD, ps1);
}

void Helper_Quantize(PowerPC::MMU& mmu, PowerPC::PowerPCState& state, u32 address, u32 instI,
                     u32 instRS, u32 instW)
{
  const UGQR gqr(state.spr[SPR_GQR0 + instI]);
  const u32 scale = gqr.st_scale;
  const bool single_value = instW != 0;
  const double ps0 = state.PS0AsDouble(instRS);
  const double ps1 = state.PS1AsDouble(instRS);

  switch (gqr.st_type)
  {
  case GUEST_QUANTIZE_FLOAT:
    if (single_value)
    {
      Port::WriteU32(mmu, guest_quantize_float(ps0), address);
    }
    else
    {
      Port::WriteU64(
          mmu, (static_cast<u64>(guest_quantize_float(ps0)) << 32) | guest_quantize_float(ps1),
          address);
    }
    break;
  case GUEST_QUANTIZE_U8:
  case GUEST_QUANTIZE_U16:
  case GUEST_QUANTIZE_S8:
  case GUEST_QUANTIZE_S16:
    WriteIntegers(mmu, address, single_value, gqr.st_type, scale, ps0, ps1);
    break;
  // An unknown type writes nothing to memory.
  default:
    ASSERT_MSG(POWERPC, 0, "PS quantize - unknown type to store");
    break;
  }
}

void Interpreter::psq_l(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::D, false>(interpreter, inst);
}

void Interpreter::psq_lu(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::DUpdate, false>(interpreter, inst);
}

void Interpreter::psq_lx(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::X, false>(interpreter, inst);
}

void Interpreter::psq_lux(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::XUpdate, false>(interpreter, inst);
}

void Interpreter::psq_st(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::D, true>(interpreter, inst);
}

void Interpreter::psq_stu(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::DUpdate, true>(interpreter, inst);
}

void Interpreter::psq_stx(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::X, true>(interpreter, inst);
}

void Interpreter::psq_stux(Interpreter& interpreter, UGeckoInstruction inst)
{
  QuantizedAccess<Form::XUpdate, true>(interpreter, inst);
}
