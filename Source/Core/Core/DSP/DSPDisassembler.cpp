/*
 * Turns DSP machine words into assembler text. Disassemble walks the buffer and calls
 * DisassembleOpcode for one instruction at a time; that looks up the main and extension templates
 * and has DisassembleParameters render the operands of both. Text is only appended, and the
 * program counter, passed by pointer, carries the position from one call to the next.
 */
#include "Core/DSP/DSPDisassembler.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Core/DSP/DSPTables.h"

namespace DSP
{
namespace
{
// IROM lives at 0x8000 but is held in a buffer of its own.
constexpr u16 kInstructionIndexMask = 0x7FFF;
// A 6-bit immediate is a signed shift amount.
constexpr u16 kShiftAmountMask = 0x003F;
} // namespace

DisassemblerSettings DumpDisassemblerSettings()
{
  DisassemblerSettings settings;
  settings.print_tabs = false;
  settings.show_hex = true;
  settings.show_pc = true;
  settings.decode_names = true;
  settings.decode_registers = true;
  settings.ext_separator = '\'';
  settings.lower_case = true;
  return settings;
}

DSPDisassembler::DSPDisassembler(const DisassemblerSettings& settings) : m_settings(settings) {}

bool DSPDisassembler::Disassemble(const u16* words, std::size_t count, std::string& text) const
{
  // pc has 16 bits, so with 0x10000 words the loop condition below would hold for every value of
  // pc.
  if (count > 0xFFFF)
  {
    text.append("; code too large for 16-bit addressing\n");
    return false;
  }
  u16 pc = 0;
  while (pc < count)
  {
    const bool ok = DisassembleOpcode(words, count, &pc, text);
    text.append("\n");
    // The failed line, with its reason, is already in text and stays there.
    if (!ok)
      return false;
  }
  return true;
}

std::string DSPDisassembler::DisassembleParameters(const OpcodeTemplate& opc, u16 op1,
                                                   u16 op2) const
{
  std::string buf;
  for (int j = 0; j < opc.param_count; ++j)
  {
    const ParamTemplate& param = opc.params[j];
    if (j > 0)
      buf.append(", ");

    u32 val = ExtractParamField(param, op1, op2);
    const u32 type = ParamKind(param.type);
    // Register operands hold a short field, which has to be turned into a register index before a
    // name can be looked up.
    if ((type & P_REG) != 0)
      val = static_cast<u32>(ResolveRegisterParam(param.type, val));

    switch (type)
    {
    case P_VAL:
    case P_ADDR_I:
    case P_ADDR_D:
      buf.append(m_settings.decode_names ? GetHardwareRegisterLabel(static_cast<u16>(val))
                                         : fmt::format("0x{:04x}", val));
      break;
    case P_IMM:
      // A full-word immediate gets four hex digits. A 6-bit shift amount is printed in signed
      // decimal: 0x3C has bit 0x20 set, so 60 - 64 gives #-4.
      if (param.size == 2)
        buf.append(fmt::format("#0x{:04x}", val));
      else if (param.mask == kShiftAmountMask)
        buf.append(fmt::format("#{}", (val & 0x20) != 0 ? static_cast<int>(val) - 64
                                                        : static_cast<int>(val)));
      else
        buf.append(fmt::format("#0x{:02x}", val));
      break;
    case P_MEM:
      // A one-byte address is sign-extended: 0xC9 becomes 0xFFC9, among the hardware registers,
      // while 0x10 stays 0x0010.
      if (param.size != 2)
        val = static_cast<u16>(static_cast<s16>(static_cast<s8>(val & 0xFF)));
      buf.append(m_settings.decode_names
                     ? fmt::format("@{}", GetHardwareRegisterLabel(static_cast<u16>(val)))
                     : fmt::format("@0x{:04x}", val));
      break;
    case P_REG:
    case P_PRG:
    {
      const char* prefix = type == P_PRG ? "@$" : "$";
      const char* name = GetRegisterName(static_cast<int>(val));
      // An index without a name is printed as a decimal number, even with decode_registers on.
      if (m_settings.decode_registers && name != nullptr)
        buf.append(fmt::format("{}{}", prefix, name));
      else
        buf.append(fmt::format("{}{}", prefix, val));
      break;
    }
    default:
      ERROR_LOG_FMT(DSPLLE, "Unknown parameter type: {:x}", param.type);
      break;
    }
  }
  return buf;
}

bool DSPDisassembler::DisassembleOpcode(const u16* words, std::size_t count, u16* pc,
                                        std::string& text) const
{
  const u16 i = *pc & kInstructionIndexMask;
  if (i >= count)
  {
    text.append("; outside memory");
    return false;
  }

  const u16 op1 = words[i];
  const OpcodeTemplate* found = FindOpcode(op1);
  const OpcodeTemplate& opc = found != nullptr ? *found : GetFallbackOpcode();

  // The opcode value, not the template's flag, decides where an extension sits.
  const OpcodeTemplate* ext = nullptr;
  // Opcodes in the 0x3000 group leave 7 bits for the extension, those from 0x4000 up leave 8, and
  // a field of 0 means there is none. With op1 = 0x4012 the lookup gets 0x12.
  if ((opc.opcode >> 12) == 3 && (op1 & 0x7F) != 0)
    ext = FindExtOpcode(op1 & 0x7F);
  else if (opc.opcode >= 0x4000 && (op1 & 0xFF) != 0)
    ext = FindExtOpcode(op1 & 0xFF);

  if (m_settings.show_pc)
    text.append(fmt::format("{:04x} ", i));

  u16 op2 = 0;
  if (opc.size == 2)
  {
    // A two-word instruction on the last word has no immediate to read. pc still moves past both
    // words before the failure is returned.
    if (i + 1u >= count)
    {
      if (m_settings.show_hex)
        text.append(fmt::format("{:04x} ???? ", op1));
      text.append("; Insufficient data for large immediate");
      *pc += 2;
      return false;
    }
    op2 = words[i + 1];
    if (m_settings.show_hex)
      text.append(fmt::format("{:04x} {:04x} ", op1, op2));
  }
  else if (m_settings.show_hex)
  {
    // The spaces stand in for the absent second word and keep the mnemonics in one column.
    text.append(fmt::format("{:04x}      ", op1));
  }

  std::string opname = ext != nullptr
                           ? fmt::format("{}{}{}", opc.name, m_settings.ext_separator, ext->name)
                           : std::string(opc.name);
  // Lowering comes before the operands are added, so register names and labels keep their case.
  if (m_settings.lower_case)
  {
    // std::tolower is undefined for negative character values, hence the unsigned char.
    std::transform(opname.begin(), opname.end(), opname.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  if (m_settings.print_tabs)
    text.append(fmt::format("{}\t", opname));
  else
    text.append(fmt::format("{:<12}", opname));

  if (opc.param_count > 0)
    text.append(DisassembleParameters(opc, op1, op2));

  if (ext != nullptr)
  {
    if (opc.param_count > 0)
      text.append(" ");
    text.append(": ");
    if (ext->param_count > 0)
      text.append(DisassembleParameters(*ext, op1, op2));
  }

  // An unknown word is flagged but still counts as rendered, so Disassemble carries on with the
  // next one.
  if (opc.mask == 0)
    text.append("\t\t; *** UNKNOWN OPCODE ***");

  *pc += ext != nullptr ? ext->size : opc.size;
  return true;
}
} // namespace DSP
