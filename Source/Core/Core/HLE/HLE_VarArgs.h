#pragma once

#include <optional>
#include <string>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
}

namespace HLE
{
// The variable arguments of a guest function being called, as the PowerPC System V calling
// convention passes them: integers and pointers in r3-r10, doubles in f1-f8, the rest on the
// stack.
class GuestVarArgs
{
public:
  GuestVarArgs(const Core::CPUThreadGuard& guard, u32 stack, u32 gpr = 3, u32 fpr = 1,
               u32 last_gpr = 10, u32 last_fpr = 8);
  virtual ~GuestVarArgs();

  // General register n, and the 64 bits of the double in floating-point register n.
  virtual u32 ArgumentGPR(u32 n) const;
  virtual u64 ArgumentFPR(u32 n) const;

  // The next 32-bit integer or pointer, double, or NUL-terminated string (at most max_length
  // bytes when it is not 0).
  u32 GetArgU32();
  double GetArgF64();
  std::string GetArgString(std::optional<u32> max_length = std::nullopt);

  const Core::CPUThreadGuard& GetGuard() const { return m_guard; }

  // The cursors, for readers of wider arguments.
  u32 m_gpr;
  u32 m_fpr;
  u32 m_last_gpr;
  u32 m_last_fpr;
  u32 m_stack;

private:
  const Core::CPUThreadGuard& m_guard;
};

// Arguments read through a guest va_list: {u8 gpr used, u8 fpr used, u16 padding,
// u32 overflow area, u32 register save area}; the save area holds r3-r10, then f1-f8.
class VAListStruct final : public GuestVarArgs
{
public:
  VAListStruct(const Core::CPUThreadGuard& guard, u32 address);

  u32 ArgumentGPR(u32 n) const override;
  u64 ArgumentFPR(u32 n) const override;

private:
  u32 m_address;
  u32 m_save_area;
  bool m_has_fp_save;
};

// The printf-style readers take their arguments through either kind.
using VAList = GuestVarArgs;
} // namespace HLE
