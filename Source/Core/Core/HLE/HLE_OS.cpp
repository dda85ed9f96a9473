/*
 * Formats the guest's printf-style output on the host and sends it to the log or to a panic alert.
 * The print hooks go through a General helper that finds the register holding the format, while
 * HLE_OSPanic and HLE_write_console name it themselves. FormatGuestString then picks the argument
 * source, and FormatGuestPrintf walks the format and takes arguments through GuestPrintArgs. Those
 * reads move a shared position, so they must follow the order and the sizes the guest used.
 * LogReport treats the finished text as Shift-JIS and converts it to UTF-8.
 */
#include "Core/HLE/HLE_OS.h"

#include <climits>
#include <cstring>
#include <memory>

#include <fmt/format.h>
#include <fmt/printf.h>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "Core/CPUThreadGuard.h"
#include "Core/HLE/HLE_VarArgs.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

namespace HLE_OS
{
using PowerPC::MMU;

u32 GuestPrintArgs::ReadU32()
{
  return m_args.GetArgU32();
}

u64 GuestPrintArgs::ReadU64()
{
  // A 64-bit value takes an odd register and the next even one, so an even position skips a
  // register: from r6 it reads r7 and r8, high word first, and goes on at r9.
  if (m_args.m_gpr % 2 == 0)
    ++m_args.m_gpr;
  if (m_args.m_gpr < m_args.m_last_gpr)
  {
    const u64 high = m_args.ArgumentGPR(m_args.m_gpr);
    const u64 low = m_args.ArgumentGPR(m_args.m_gpr + 1);
    m_args.m_gpr += 2;
    return (high << 32) | low;
  }
  // No full pair is left, so the value comes from the stack at the next multiple of 8: 0x1004
  // becomes 0x1008.
  m_args.m_stack = (m_args.m_stack + 7) & ~7u;
  const u64 value = MMU::HostRead_U64(m_args.GetGuard(), m_args.m_stack);
  m_args.m_stack += 8;
  return value;
}

double GuestPrintArgs::ReadF64()
{
  return m_args.GetArgF64();
}

std::string GuestPrintArgs::ReadString(std::optional<u32> max_length)
{
  return m_args.GetArgString(max_length);
}

std::u16string GuestPrintArgs::ReadU16String(std::optional<u32> max_length)
{
  const Core::CPUThreadGuard& guard = m_args.GetGuard();
  // The pointer is consumed even when the maximum length is 0, so that the next argument still
  // lines up.
  u32 address = m_args.GetArgU32();
  std::u16string result;
  if (max_length && *max_length == 0)
    return result;
  while (!max_length || result.size() < *max_length)
  {
    // Both bytes of the unit must be readable, or one at the end of RAM would be read half outside
    // it. An unreadable address ends the string and keeps what was read so far.
    if (!MMU::HostIsRAMAddress(guard, address) || !MMU::HostIsRAMAddress(guard, address + 1))
      break;
    const u16 unit = MMU::HostRead_U16(guard, address);
    if (unit == 0)
      break;
    result.push_back(static_cast<char16_t>(unit));
    address += 2;
  }
  return result;
}

namespace
{
bool IsFlag(char c)
{
  return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

bool IsDigit(char c)
{
  return c >= '0' && c <= '9';
}

// A run of decimal digits; none when there are no digits or the value exceeds 32 bits.
std::optional<u32> ReadNumber(std::string_view format, size_t& i, bool* had_digits)
{
  // 64 bits hold the largest step, 4294967295 times 10 plus 9, without wrapping. After an overflow
  // the remaining digits are still skipped, so that i ends behind the number.
  u64 value = 0;
  bool overflow = false;
  *had_digits = false;
  while (i < format.size() && IsDigit(format[i]))
  {
    *had_digits = true;
    if (!overflow)
    {
      value = value * 10 + static_cast<u64>(format[i] - '0');
      overflow = value > 0xFFFFFFFFu;
    }
    ++i;
  }
  if (!*had_digits || overflow)
    return std::nullopt;
  return static_cast<u32>(value);
}

struct Conversion
{
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alternate = false;
  bool zero = false;
  std::optional<u32> width;
  // None when the format has no period, which differs from 0: IsEmptyZero acts only on a precision
  // that was given.
  std::optional<u32> precision;
  // A view into the format string, which must outlive it; empty when no length was given.
  std::string_view length;
};

// The printf conversion rebuilt from its parts, with the flags the letter keeps.
std::string Rebuild(const Conversion& c, bool keep_alternate, bool keep_precision,
                    std::string_view length_and_letter)
{
  // The guest's length is not copied. The caller passes the letter, with ll for 64-bit values, to
  // suit the host type it gives to Render, so %-08.3hd becomes %-08.3d.
  std::string text = "%";
  if (c.left)
    text += '-';
  if (c.plus)
    text += '+';
  if (c.space)
    text += ' ';
  if (c.alternate && keep_alternate)
    text += '#';
  if (c.zero)
    text += '0';
  // The renderer takes widths and precisions up to INT_MAX only; larger ones are dropped.
  if (c.width && *c.width <= INT_MAX)
    text += fmt::format("{}", *c.width);
  if (keep_precision && c.precision && *c.precision <= INT_MAX)
    text += fmt::format(".{}", *c.precision);
  text += length_and_letter;
  return text;
}

template <typename T> std::string Render(const std::string& conversion, T value)
{
  try
  {
    return fmt::sprintf(conversion, value);
  }
  catch (...)
  {
    // A width the host cannot allocate: the value without it.
    return fmt::format("{}", value);
  }
}

// C prints no digits for a zero value with a zero precision: only the sign flags of a signed
// conversion and the "0" of an alternate octal one remain, padded with spaces.
bool IsEmptyZero(const Conversion& c, u64 value)
{
  return value == 0 && c.precision && *c.precision == 0;
}

std::string Pad(std::string text, const Conversion& c);

std::string EmptyZero(const Conversion& c, char letter)
{
  // Plus wins over space. For the value 0, %+5.0d gives four spaces and a plus sign, and %#.0o
  // gives a single 0.
  std::string text;
  if (letter == 'd' || letter == 'i')
    text = c.plus ? "+" : (c.space ? " " : "");
  else if (letter == 'o' && c.alternate)
    text = "0";
  return Pad(std::move(text), c);
}

std::string Pad(std::string text, const Conversion& c)
{
  // A width above INT_MAX counts as none, as in Rebuild. Longer text is never cut, and the fill is
  // spaces even with the 0 flag. Sizes are in bytes, so a two-byte Shift-JIS character takes two
  // columns.
  const size_t width = c.width && *c.width <= INT_MAX ? *c.width : 0;
  if (text.size() >= width)
    return text;
  if (c.left)
    return text + std::string(width - text.size(), ' ');
  return std::string(width - text.size(), ' ') + text;
}
} // namespace

// Copies plain text and handles one conversion per turn of the loop. A star width, a star
// precision and the value are read in that order, as the guest passed them.
std::string FormatGuestPrintf(std::string_view format, GuestPrintArgs& args)
{
  std::string result;
  size_t i = 0;
  while (i < format.size())
  {
    if (format[i] != '%')
    {
      result += format[i++];
      continue;
    }
    // Kept so that a conversion that is cut off or unknown can be copied out as it stands.
    const size_t start = i++;
    if (i < format.size() && format[i] == '%')
    {
      result += '%';
      ++i;
      continue;
    }

    Conversion c;
    // Flags may come in any order and repeat. A leading 0 is taken here, so %08d has the 0 flag
    // and width 8.
    for (; i < format.size() && IsFlag(format[i]); ++i)
    {
      switch (format[i])
      {
      case '-':
        c.left = true;
        break;
      case '+':
        c.plus = true;
        break;
      case ' ':
        c.space = true;
        break;
      case '#':
        c.alternate = true;
        break;
      default:
        c.zero = true;
        break;
      }
    }

    bool had_digits;
    if (i < format.size() && format[i] == '*')
    {
      ++i;
      const s32 width = static_cast<s32>(args.ReadU32());
      // A negative star width means left alignment in its absolute value. The negation needs 64
      // bits because 2147483648 does not fit s32; Rebuild and Pad then ignore that width as above
      // INT_MAX.
      if (width < 0)
      {
        c.left = true;
        c.width = static_cast<u32>(-static_cast<s64>(width));
      }
      else
      {
        c.width = static_cast<u32>(width);
      }
    }
    else
    {
      c.width = ReadNumber(format, i, &had_digits);
    }

    if (i < format.size() && format[i] == '.')
    {
      ++i;
      if (i < format.size() && format[i] == '*')
      {
        ++i;
        const s32 precision = static_cast<s32>(args.ReadU32());
        c.precision = precision < 0 ? 0u : static_cast<u32>(precision);
      }
      else
      {
        // A period without digits means precision 0, not the default: %.f prints no decimals.
        c.precision = ReadNumber(format, i, &had_digits).value_or(0);
      }
    }

    // The two-letter lengths are tested first, since hh also starts with h.
    const std::string_view rest = format.substr(i);
    if (rest.starts_with("hh") || rest.starts_with("ll"))
      c.length = rest.substr(0, 2);
    else if (!rest.empty() && (rest[0] == 'h' || rest[0] == 'l' || rest[0] == 'L'))
      c.length = rest.substr(0, 1);
    i += c.length.size();

    // The format ends inside a conversion, whose text is copied: a closing 100% prints as 100%.
    if (i >= format.size())
    {
      result.append(format.substr(start));
      break;
    }

    const char letter = format[i++];
    const bool ll = c.length == "ll";
    const bool h = c.length == "h";
    const bool hh = c.length == "hh";
    // Only c and s look at this. A guest long has 32 bits like an int, so the integer conversions
    // treat l as no length.
    const bool wide = c.length == "l";
    switch (letter)
    {
    case 'd':
    case 'i':
    {
      if (ll)
      {
        const s64 value = static_cast<s64>(args.ReadU64());
        result += IsEmptyZero(c, value) ? EmptyZero(c, letter)
                                        : Render(Rebuild(c, false, true, "lld"), value);
        break;
      }
      // An h or hh argument still fills a whole register, so it is cut down and its sign taken
      // from the narrower type: 0x0001FFFF prints as -1 with %hd.
      const u32 raw = args.ReadU32();
      s32 value = static_cast<s32>(raw);
      if (h)
        value = static_cast<s16>(raw);
      else if (hh)
        value = static_cast<s8>(raw);
      result += IsEmptyZero(c, static_cast<u32>(value))
                    ? EmptyZero(c, letter)
                    : Render(Rebuild(c, false, true, "d"), value);
      break;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    {
      const bool keep_alternate = letter != 'u';
      if (ll)
      {
        const u64 value = args.ReadU64();
        result += IsEmptyZero(c, value)
                      ? EmptyZero(c, letter)
                      : Render(Rebuild(c, keep_alternate, true, std::string("ll") + letter), value);
        break;
      }
      // Here the cut clears the upper bits: 0x1234 prints as 34 with %hhx.
      u32 value = args.ReadU32();
      if (h)
        value &= 0xFFFF;
      else if (hh)
        value &= 0xFF;
      result += IsEmptyZero(c, value)
                    ? EmptyZero(c, letter)
                    : Render(Rebuild(c, keep_alternate, true, std::string(1, letter)), value);
      break;
    }
    // A guest pointer is a 32-bit word, printed as bare hexadecimal without the # flag or a
    // precision: 0x80001234 gives 80001234.
    case 'p':
      result += Render(Rebuild(c, false, false, "x"), args.ReadU32());
      break;
    case 'a':
    case 'A':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
      result += Render(Rebuild(c, true, true, std::string(1, letter)), args.ReadF64());
      break;
    case 'c':
    {
      const u32 value = args.ReadU32();
      std::string text;
      // A wide character is one UTF-16 unit. It is turned into Shift-JIS because LogReport decodes
      // the whole text as that encoding.
      if (wide)
      {
        const std::u16string unit(1, static_cast<char16_t>(value & 0xFFFF));
        text = Common::UTF8ToSHIFTJIS(Common::UTF16ToUTF8(unit));
      }
      else
      {
        text = std::string(1, static_cast<char>(value & 0xFF));
      }
      result += Pad(std::move(text), c);
      break;
    }
    case 's':
    {
      // The precision goes to the reader as the maximum length. ReadU16String reads no unit beyond
      // it, so a wide buffer needs no terminator within that limit.
      std::string text;
      if (wide)
        text = Common::UTF8ToSHIFTJIS(Common::UTF16ToUTF8(args.ReadU16String(c.precision)));
      else
        text = args.ReadString(c.precision);
      result += Pad(std::move(text), c);
      break;
    }
    case 'n':
      break;
    default:
      // An unknown letter is copied with everything since the percent sign and reads no value, so
      // %5% stays %5%.
      result.append(format.substr(start, i - start));
      break;
    }
  }
  return result;
}

std::string FormatGuestString(Core::System& system, const Core::CPUThreadGuard& guard,
                              u32 format_register, ParameterType parameter_type)
{
  const PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  const std::string format = MMU::HostGetString(guard, ppc_state.gpr[format_register]);
  std::unique_ptr<HLE::GuestVarArgs> source;
  if (parameter_type == ParameterType::ParameterList)
  {
    // The arguments begin in the register after the format and go on in the stack. A symbol hook
    // runs at the function's first instruction, before it makes its own frame, so r1 is still the
    // caller's and the stack arguments start 8 bytes above it.
    source = std::make_unique<HLE::GuestVarArgs>(guard, ppc_state.gpr[1] + 8, format_register + 1);
  }
  else
  {
    // Here the register after the format holds the pointer to the guest's va_list.
    source = std::make_unique<HLE::VAListStruct>(guard, ppc_state.gpr[format_register + 1]);
  }
  GuestPrintArgs args(*source);
  return FormatGuestPrintf(format, args);
}

namespace
{
void LogReport(const Core::CPUThreadGuard& guard, std::string text)
{
  const PowerPC::PowerPCState& ppc_state = guard.GetSystem().GetPPCState();
  Common::RemoveTrailingChar(&text, '\n');
  // The link register tells who called, and pc where the hook ran.
  NOTICE_LOG_FMT(OSREPORT_HLE, "{:08x}->{:08x}| {}", ppc_state.spr[SPR_LR], ppc_state.pc,
                 Common::SHIFTJISToUTF8(text));
}

// Whether a pointer reaches RAM, EXRAM or the locked cache, not fake VMEM: that stands in for
// segments 4 and 7 whole on a console without MMU emulation, so almost any word with a first
// byte of 0x40-0x4F or 0x70-0x7F (text such as "pad:" or "Load") translates there.
bool IsMainMemoryPointer(const Core::CPUThreadGuard& guard, u32 address)
{
  Core::System& system = guard.GetSystem();
  MMU& mmu = system.GetMMU();
  // With data translation off, the address is already physical.
  u32 physical = address;
  if ((system.GetPPCState().msr & MSR::DR) != 0)
  {
    const std::optional<u32> translated = mmu.GetTranslatedAddress(address);
    if (!translated)
      return false;
    physical = *translated;
  }
  const bool fake_vmem = system.GetMemory().GetFakeVMEM() != nullptr &&
                         (physical & 0xFE000000) == Memory::kFakeVMemBase;
  return !fake_vmem && mmu.IsRAMPhysicalAddress(physical);
}

void GeneralDebugPrint(const Core::CPUThreadGuard& guard, ParameterType parameter_type)
{
  Core::System& system = guard.GetSystem();
  const PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  const u32 r3 = ppc_state.gpr[3];
  const u32 r4 = ppc_state.gpr[4];

  // The hooked functions differ in what precedes the format. If r3 is no RAM address, it is taken
  // for a plain number and the format is in r4. If r3 points to text, that is the format. If r3
  // points to an object, the format is in r4, or in r5 when r4 is no RAM address.
  u32 format_register;
  if (MMU::HostIsRAMAddress(guard, r3))
  {
    // An object's first word is 0 or its class's table in main memory; the first word of a
    // format is text, which fake VMEM would take for an address.
    const u32 pointed = MMU::HostRead_U32(guard, r3);
    if (pointed == 0 || IsMainMemoryPointer(guard, pointed))
      format_register = MMU::HostIsRAMAddress(guard, r4) ? 4 : 5;
    else
      format_register = 3;
  }
  else
  {
    format_register = 4;
  }
  LogReport(guard, FormatGuestString(system, guard, format_register, parameter_type));
}

void GeneralFdPrint(const Core::CPUThreadGuard& guard, ParameterType parameter_type)
{
  Core::System& system = guard.GetSystem();
  const u32 fd = system.GetPPCState().gpr[3];
  // 1 and 2 are standard output and standard error; other descriptors are not logged.
  if (fd != 1 && fd != 2)
    return;
  LogReport(guard, FormatGuestString(system, guard, 4, parameter_type));
}

void GeneralFilePrint(const Core::CPUThreadGuard& guard, ParameterType parameter_type)
{
  Core::System& system = guard.GetSystem();
  const u32 stream = system.GetPPCState().gpr[3];
  // Two stream layouts are told apart by value: the halfword at byte 14 is used if it is 1 or 2,
  // otherwise the one at byte 2. The check of byte 15 covers the second half of the first
  // candidate.
  u16 descriptor;
  if (MMU::HostIsRAMAddress(guard, stream) && MMU::HostIsRAMAddress(guard, stream + 15) &&
      (MMU::HostRead_U16(guard, stream + 14) == 1 || MMU::HostRead_U16(guard, stream + 14) == 2))
  {
    descriptor = MMU::HostRead_U16(guard, stream + 14);
  }
  else
  {
    descriptor = MMU::HostRead_U16(guard, stream + 2);
  }
  if (descriptor != 1 && descriptor != 2)
    return;
  LogReport(guard, FormatGuestString(system, guard, 4, parameter_type));
}
} // namespace

void HLE_OSPanic(const Core::CPUThreadGuard& guard)
{
  Core::System& system = guard.GetSystem();
  PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  // r3 holds the file name and r5 the message, whose own arguments start at r6.
  std::string file = FormatGuestString(system, guard, 3, ParameterType::ParameterList);
  std::string message = FormatGuestString(system, guard, 5, ParameterType::ParameterList);
  Common::RemoveTrailingChar(&file, '\n');
  Common::RemoveTrailingChar(&message, '\n');
  PanicAlertFmt("OSPanic: {}: {}", file, message);
  ERROR_LOG_FMT(OSREPORT_HLE, "{:08x}->{:08x}| OSPanic: {}: {}", ppc_state.spr[SPR_LR],
                ppc_state.pc, file, message);
  // The hook stands in for the whole guest function, so the CPU is sent back to the caller here.
  ppc_state.npc = ppc_state.spr[SPR_LR];
}

void HLE_DebugPrint(const Core::CPUThreadGuard& guard)
{
  GeneralDebugPrint(guard, ParameterType::ParameterList);
}

void HLE_DebugVPrint(const Core::CPUThreadGuard& guard)
{
  GeneralDebugPrint(guard, ParameterType::VariableArgumentList);
}

void HLE_FdPrint(const Core::CPUThreadGuard& guard)
{
  GeneralFdPrint(guard, ParameterType::ParameterList);
}

void HLE_FdVPrint(const Core::CPUThreadGuard& guard)
{
  // The format is in r4, so the va_list pointer is taken from r5.
  GeneralFdPrint(guard, ParameterType::VariableArgumentList);
}

void HLE_FilePrint(const Core::CPUThreadGuard& guard)
{
  GeneralFilePrint(guard, ParameterType::ParameterList);
}

void HLE_FileVPrint(const Core::CPUThreadGuard& guard)
{
  GeneralFilePrint(guard, ParameterType::VariableArgumentList);
}

void HLE_write_console(const Core::CPUThreadGuard& guard)
{
  Core::System& system = guard.GetSystem();
  const PowerPC::PowerPCState& ppc_state = system.GetPPCState();
  std::string text = FormatGuestString(system, guard, 4, ParameterType::ParameterList);
  const u32 size_pointer = ppc_state.gpr[5];
  if (MMU::HostIsRAMAddress(guard, size_pointer))
  {
    // The size can only shorten the text: 5 keeps the first 5 of 12 bytes. With 0, or a size
    // beyond the text, a warning is logged and the text stays whole.
    const u32 count = MMU::HostRead_U32(guard, size_pointer);
    if (count > text.size())
      WARN_LOG_FMT(OSREPORT_HLE, "__write_console uses an invalid size of {:#010x}", count);
    else if (count == 0)
      WARN_LOG_FMT(OSREPORT_HLE, "__write_console uses a size of zero");
    else
      text.resize(count);
  }
  else
  {
    ERROR_LOG_FMT(OSREPORT_HLE, "__write_console uses an unreachable size pointer");
  }
  LogReport(guard, std::move(text));
}
} // namespace HLE_OS
