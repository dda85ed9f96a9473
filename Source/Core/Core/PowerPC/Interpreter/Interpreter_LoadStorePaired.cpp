#include <bit>
#include <type_traits>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Core/PowerPC/Decode/Gekko.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/Interpreter/Interpreter_FPUtils.h"
#include "Core/PowerPC/Interpreter/Interpreter_Util.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"

namespace
{
using PowerPC::PowerPCState;

constexpr u32 kHID2_LSQE = 0x80000000;

bool HasDSI(const PowerPCState& state)
{
  return (state.pending_exceptions & PowerPC::ExceptionBit::DSI) != 0;
}

double SingleToDouble(u32 bits)
{
  return std::bit_cast<double>(SingleBitsToDouble(bits));
}

// One or two integers of type T read as a unit: the first value is in the high bits.
template <typename T>
void ReadIntegers(PowerPC::MMU& mmu, u32 address, bool single_value, u32 scale, double& ps0,
                  double& ps1)
{
  using Unsigned = std::make_unsigned_t<T>;
  constexpr u32 bits = sizeof(T) * 8;
  if (single_value)
  {
    const u32 raw = bits == 8 ? mmu.Read_U8(address) : mmu.Read_U16(address);
    ps0 = DequantizeValue(static_cast<T>(static_cast<Unsigned>(raw)), scale);
    return;
  }
  const u32 raw = bits == 8 ? mmu.Read_U16(address) : mmu.Read_U32(address);
  ps0 = DequantizeValue(static_cast<T>(static_cast<Unsigned>(raw >> bits)), scale);
  ps1 = DequantizeValue(static_cast<T>(static_cast<Unsigned>(raw)), scale);
}

template <typename T>
void WriteIntegers(PowerPC::MMU& mmu, u32 address, bool single_value, u32 scale, double ps0,
                   double ps1)
{
  using Unsigned = std::make_unsigned_t<T>;
  constexpr u32 bits = sizeof(T) * 8;
  const u32 q0 = static_cast<Unsigned>(QuantizeValue<T>(static_cast<float>(ps0), scale));
  if (single_value)
  {
    if constexpr (bits == 8)
      mmu.Write_U8(q0, address);
    else
      mmu.Write_U16(q0, address);
    return;
  }
  const u32 q1 = static_cast<Unsigned>(QuantizeValue<T>(static_cast<float>(ps1), scale));
  if constexpr (bits == 8)
    mmu.Write_U16((q0 << 8) | q1, address);
  else
    mmu.Write_U32((q0 << 16) | q1, address);
}

enum class Form
{
  D,
  DUpdate,
  X,
  XUpdate,
};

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
  if (d_form && (state.spr[SPR_HID2] & kHID2_LSQE) == 0)
  {
    InterpreterUtil::RaiseProgram(state, InterpreterUtil::kProgramIllegal);
    return;
  }

  const u32 address = EffectiveAddress<F>(state, inst);
  const u32 gqr = d_form ? inst.I : inst.Ix;
  const u32 w = d_form ? inst.W : inst.Wx;
  if constexpr (IsStore)
    Helper_Quantize(interpreter.GetMMU(), state, address, gqr, inst.RS, w);
  else
    Helper_Dequantize(interpreter.GetMMU(), state, address, gqr, inst.RD, w);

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
  double ps0 = 0.0;
  double ps1 = 1.0;

  switch (static_cast<QuantizeType>(gqr.ld_type))
  {
  case QuantizeType::Float:
    if (single_value)
    {
      ps0 = SingleToDouble(mmu.Read_U32(address));
    }
    else
    {
      const u64 pair = mmu.Read_U64(address);
      ps0 = SingleToDouble(static_cast<u32>(pair >> 32));
      ps1 = SingleToDouble(static_cast<u32>(pair));
    }
    break;
  case QuantizeType::U8:
    ReadIntegers<u8>(mmu, address, single_value, scale, ps0, ps1);
    break;
  case QuantizeType::U16:
    ReadIntegers<u16>(mmu, address, single_value, scale, ps0, ps1);
    break;
  case QuantizeType::S8:
    ReadIntegers<s8>(mmu, address, single_value, scale, ps0, ps1);
    break;
  case QuantizeType::S16:
    ReadIntegers<s16>(mmu, address, single_value, scale, ps0, ps1);
    break;
  default:
    ASSERT_MSG(POWERPC, 0, "PS dequantize - unknown type to read");
    ps0 = 0.0;
    ps1 = 0.0;
    break;
  }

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

  switch (static_cast<QuantizeType>(gqr.st_type))
  {
  case QuantizeType::Float:
    if (single_value)
    {
      mmu.Write_U32(DoubleToSingleBitsFlush(ps0), address);
    }
    else
    {
      mmu.Write_U64((static_cast<u64>(DoubleToSingleBitsFlush(ps0)) << 32) |
                        DoubleToSingleBitsFlush(ps1),
                    address);
    }
    break;
  case QuantizeType::U8:
    WriteIntegers<u8>(mmu, address, single_value, scale, ps0, ps1);
    break;
  case QuantizeType::U16:
    WriteIntegers<u16>(mmu, address, single_value, scale, ps0, ps1);
    break;
  case QuantizeType::S8:
    WriteIntegers<s8>(mmu, address, single_value, scale, ps0, ps1);
    break;
  case QuantizeType::S16:
    WriteIntegers<s16>(mmu, address, single_value, scale, ps0, ps1);
    break;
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
