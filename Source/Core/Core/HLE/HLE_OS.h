#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core

namespace HLE
{
class GuestVarArgs;
}

namespace HLE_OS
{
enum class ParameterType : u32
{
  // The arguments follow the format in registers and on the stack, as for printf.
  ParameterList = 0,
  // The register after the format holds the address of a guest va_list, as for vprintf.
  VariableArgumentList = 1,
};

// Where the formatter takes the guest's arguments from, in call order.
class GuestPrintArgs
{
public:
  explicit GuestPrintArgs(HLE::GuestVarArgs& args) : m_args(args) {}

  u32 ReadU32();
  u64 ReadU64();
  double ReadF64();
  std::string ReadString(std::optional<u32> max_length);
  std::u16string ReadU16String(std::optional<u32> max_length);

private:
  HLE::GuestVarArgs& m_args;
};

// The guest C library's printf over the guest's arguments; the text keeps the guest's encoding.
std::string FormatGuestPrintf(std::string_view format, GuestPrintArgs& args);
// The format at the address in register format_register, with the arguments after it.
std::string FormatGuestString(Core::System& system, const Core::CPUThreadGuard& guard,
                              u32 format_register, ParameterType parameter_type);

void HLE_OSPanic(const Core::CPUThreadGuard& guard);
void HLE_DebugPrint(const Core::CPUThreadGuard& guard);
void HLE_DebugVPrint(const Core::CPUThreadGuard& guard);
void HLE_FdPrint(const Core::CPUThreadGuard& guard);
void HLE_FdVPrint(const Core::CPUThreadGuard& guard);
void HLE_FilePrint(const Core::CPUThreadGuard& guard);
void HLE_FileVPrint(const Core::CPUThreadGuard& guard);
void HLE_write_console(const Core::CPUThreadGuard& guard);
} // namespace HLE_OS
