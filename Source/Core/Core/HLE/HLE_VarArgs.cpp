/*
 * Hands out a guest call's variable arguments one at a time. Integers and doubles each have a
 * register cursor, and once one has passed its last register, its arguments come from the stack
 * cursor that both share. Register values are fetched through two virtual methods, so VAListStruct
 * only changes where they are read and where the cursors start. Arguments must be asked for in
 * call order and by the right type, as each read moves a cursor.
 */
#include "Core/HLE/HLE_VarArgs.h"

#include <bit>

#include "Common/Logging/Log.h"
#include "Core/CPUThreadGuard.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace HLE
{
namespace
{
// The alignment must be a power of two: 0x1004 aligned to 8 gives 0x1008, and 0x1008 stays.
u32 AlignUp(u32 value, u32 alignment)
{
  return (value + alignment - 1) & ~(alignment - 1);
}
} // namespace

GuestVarArgs::GuestVarArgs(const Core::CPUThreadGuard& guard, u32 stack, u32 gpr, u32 fpr,
                           u32 last_gpr, u32 last_fpr)
    : m_gpr(gpr), m_fpr(fpr), m_last_gpr(last_gpr), m_last_fpr(last_fpr), m_stack(stack),
      m_guard(guard)
{
}

GuestVarArgs::~GuestVarArgs() = default;

u32 GuestVarArgs::ArgumentGPR(u32 n) const
{
  return m_guard.GetSystem().GetPPCState().gpr[n];
}

u64 GuestVarArgs::ArgumentFPR(u32 n) const
{
  return m_guard.GetSystem().GetPPCState().ps[n].first;
}

u32 GuestVarArgs::GetArgU32()
{
  if (m_gpr <= m_last_gpr)
    return ArgumentGPR(m_gpr++);
  m_stack = AlignUp(m_stack, 4);
  const u32 value = PowerPC::MMU::HostRead_U32(m_guard, m_stack);
  m_stack += 4;
  return value;
}

double GuestVarArgs::GetArgF64()
{
  if (m_fpr <= m_last_fpr)
    return std::bit_cast<double>(ArgumentFPR(m_fpr++));
  // With m_stack at 0x1004, the padding word is skipped, the double is read at 0x1008 and the
  // cursor ends at 0x1010.
  m_stack = AlignUp(m_stack, 8);
  const u64 value = PowerPC::MMU::HostRead_U64(m_guard, m_stack);
  m_stack += 8;
  return std::bit_cast<double>(value);
}

std::string GuestVarArgs::GetArgString(std::optional<u32> max_length)
{
  // The pointer is consumed even when the length is 0, or the next argument would be read from its
  // place.
  const u32 address = GetArgU32();
  if (max_length && *max_length == 0)
    return {};
  return PowerPC::MMU::HostGetString(m_guard, address, max_length.value_or(0));
}

VAListStruct::VAListStruct(const Core::CPUThreadGuard& guard, u32 address)
    : GuestVarArgs(guard, 0), m_address(address), m_save_area(0), m_has_fp_save(false)
{
  using PowerPC::MMU;
  // The counts become register numbers: 8 used GPRs give 11, past m_last_gpr, so the next integer
  // comes from the overflow area.
  m_gpr = 3 + MMU::HostRead_U8(guard, address);
  m_fpr = 1 + MMU::HostRead_U8(guard, address + 1);
  m_stack = MMU::HostRead_U32(guard, address + 4);
  m_save_area = MMU::HostRead_U32(guard, address + 8);
  // A caller that passed floating-point arguments in registers sets CR bit 6.
  m_has_fp_save = guard.GetSystem().GetPPCState().cr_fields.GetBit(6) != 0;
}

u32 VAListStruct::ArgumentGPR(u32 n) const
{
  if (n < 3 || n > 10)
  {
    ERROR_LOG_FMT(HLE, "VAListStruct at {:08x} doesn't have GPR{}!", m_address, n);
    return 0;
  }
  return PowerPC::MMU::HostRead_U32(GetGuard(), AlignUp(m_save_area + 4 * (n - 3), 4));
}

u64 VAListStruct::ArgumentFPR(u32 n) const
{
  if (!m_has_fp_save || n < 1 || n > 8)
  {
    ERROR_LOG_FMT(HLE, "VAListStruct at {:08x} doesn't have FPR{}!", m_address, n);
    return 0;
  }
  // The FPRs follow eight 4-byte GPR slots, so f3 is at 32 + 16 = 48.
  return PowerPC::MMU::HostRead_U64(GetGuard(), AlignUp(m_save_area + 32 + 8 * (n - 1), 8));
}
} // namespace HLE
