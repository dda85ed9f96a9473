/*
 * Turns DSP source text into 16-bit words by finding each mnemonic in the DSP core's opcode tables
 * and packing the operands as the parameter templates say. Run goes over the text twice;
 * AssembleLine calls Encode for the main instruction and again for an extension, and Encode asks
 * FieldValue for the number behind each operand. Labels carry over from the first pass to the
 * second, while the words start afresh. An error ends the run after the line that caused it.
 */
#include "TestSupport/DSP/DSPAssembler.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <map>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/DSP/DSPTables.h"

namespace
{
using DSP::OpcodeTemplate;
using DSP::ParamTemplate;

std::string_view Trim(std::string_view s)
{
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())))
    s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())))
    s.remove_suffix(1);
  return s;
}

bool EqualNoCase(std::string_view a, std::string_view b)
{
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y)
                    {
                      return std::toupper(static_cast<unsigned char>(x)) ==
                             std::toupper(static_cast<unsigned char>(y));
                    });
}

const OpcodeTemplate* FindByName(std::span<const OpcodeTemplate> table, std::string_view name)
{
  const auto it =
      std::find_if(table.begin(), table.end(),
                   [name](const OpcodeTemplate& t) { return EqualNoCase(t.name, name); });
  return it == table.end() ? nullptr : &*it;
}

// The number must use up the whole text: "-0x10" gives -16, while "12a" and an empty text give
// none.
std::optional<long> ParseNumber(std::string_view s)
{
  bool negative = false;
  if (!s.empty() && (s.front() == '-' || s.front() == '+'))
  {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
  {
    base = 16;
    s.remove_prefix(2);
  }
  long value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size())
    return std::nullopt;
  return negative ? -value : value;
}

// Blank text gives no operands, but a trailing comma adds an empty one: "1," gives "1" and "". The
// views point into the source text, which must outlive them.
std::vector<std::string_view> SplitOperands(std::string_view s)
{
  std::vector<std::string_view> out;
  s = Trim(s);
  if (s.empty())
    return out;
  while (true)
  {
    const std::size_t comma = s.find(',');
    out.push_back(Trim(s.substr(0, comma)));
    if (comma == std::string_view::npos)
      return out;
    s.remove_prefix(comma + 1);
  }
}

bool IsLabelChar(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

class Assembler
{
public:
  Assembler(std::string_view source, u16 origin) : m_source(source), m_origin(origin) {}

  DSPAssembly Run()
  {
    // The first pass places the labels, the second encodes with every label known.
    for (m_pass = 0; m_pass < 2; ++m_pass)
    {
      // Without this the second pass would append its words to those of the first.
      m_result.words.clear();
      std::string_view rest = m_source;
      for (m_line = 1; !rest.empty() && m_result.error.empty(); ++m_line)
      {
        const std::size_t nl = rest.find('\n');
        AssembleLine(rest.substr(0, nl));
        rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
      }
      if (!m_result.error.empty())
        break;
    }
    return m_result;
  }

private:
  void Fail(const std::string& what)
  {
    // A failure in Encode does not stop AssembleLine, so a later message from the same line must
    // not replace the first.
    if (m_result.error.empty())
      m_result.error = fmt::format("line {}: {}", m_line, what);
  }

  void AssembleLine(std::string_view line)
  {
    line = Trim(line.substr(0, line.find(';')));
    std::size_t n = 0;
    while (n < line.size() && IsLabelChar(line[n]))
      ++n;
    if (n > 0 && n < line.size() && line[n] == ':')
    {
      // Labels are entered in the first pass only, or the second would report each as a duplicate.
      // A label gets the address of the next word: with origin 0x10 and three words so far, 0x13.
      if (m_pass == 0 && !m_labels.emplace(std::string(line.substr(0, n)), Pc()).second)
        return Fail(fmt::format("label {} defined twice", line.substr(0, n)));
      line = Trim(line.substr(n + 1));
    }
    if (line.empty())
      return;

    std::size_t space = 0;
    // A mnemonic of twelve characters or more runs into its first operand.
    while (space < line.size() && !std::isspace(static_cast<unsigned char>(line[space])) &&
           std::string_view("$@#:").find(line[space]) == std::string_view::npos)
    {
      ++space;
    }
    const std::string_view mnemonic = line.substr(0, space);
    std::string_view operands = line.substr(space);
    const std::size_t apostrophe = mnemonic.find('\'');
    // Without an apostrophe the position is npos and the whole mnemonic is kept.
    const std::string_view main_name = mnemonic.substr(0, apostrophe);

    const OpcodeTemplate* opc = EqualNoCase(main_name, "CW")
                                    ? &DSP::GetFallbackOpcode()
                                    : FindByName(DSP::GetMainOpcodes(), main_name);
    if (opc == nullptr)
      return Fail(fmt::format("unknown instruction {}", main_name));
    const OpcodeTemplate* ext = nullptr;
    std::string_view ext_operands;
    if (apostrophe != std::string_view::npos)
    {
      const std::string_view ext_name = mnemonic.substr(apostrophe + 1);
      ext = FindByName(DSP::GetExtOpcodes(), ext_name);
      if (ext == nullptr)
        return Fail(fmt::format("unknown extension {}", ext_name));
      if (!opc->extended)
        return Fail(fmt::format("{} takes no extension", opc->name));
      // The ':' is required even when the extension takes no operands; what stands before it
      // belongs to the main instruction.
      const std::size_t colon = operands.find(':');
      if (colon == std::string_view::npos)
        return Fail("an extension needs ':' before its operands");
      ext_operands = operands.substr(colon + 1);
      operands = operands.substr(0, colon);
    }

    u16 words[2] = {opc->opcode, 0};
    Encode(*opc, SplitOperands(operands), words);
    if (ext != nullptr)
    {
      // Instructions 0x3xxx keep bit 7 for themselves; an extension's field may still read it.
      const u16 ext_mask = (opc->opcode >> 12) == 3 ? 0x7F : 0xFF;
      u16 ext_words[2] = {ext->opcode, 0};
      Encode(*ext, SplitOperands(ext_operands), ext_words);
      // A bit outside the mask may be dropped only where the main word already has it set. For an
      // extension word of 0x00C4 and mask 0x7F, main word 0x3080 holds bit 7 and takes 0x44, while
      // 0x3000 fails.
      if ((ext_words[0] & ~ext_mask & ~words[0]) != 0)
        return Fail(fmt::format("{} does not fit beside {}", ext->name, opc->name));
      words[0] |= ext_words[0] & ext_mask;
    }
    for (u8 i = 0; i < opc->size; ++i)
      m_result.words.push_back(words[i]);
  }

  void Encode(const OpcodeTemplate& opc, const std::vector<std::string_view>& operands, u16* words)
  {
    if (operands.size() != opc.param_count)
    {
      return Fail(
          fmt::format("{} takes {} operands, not {}", opc.name, opc.param_count, operands.size()));
    }
    for (std::size_t i = 0; i < operands.size(); ++i)
    {
      const ParamTemplate& param = opc.params[i];
      const std::optional<u32> field = FieldValue(param, operands[i]);
      if (!field)
        return Fail(fmt::format("operand {} of {}: {} does not fit", i + 1, opc.name, operands[i]));
      // A negative shift moves the value down instead of up. With shift 8 and mask 0x0700, field 3
      // lands as 0x0300.
      const u32 placed = param.shift >= 0 ? *field << param.shift : *field >> -param.shift;
      u16& word = words[param.word];
      word = static_cast<u16>(word | (placed & param.mask));
      // Reading the field back with the core's own extractor catches bits lost to the shift or the
      // mask.
      if (DSP::ExtractParamField(param, static_cast<u16>(placed), static_cast<u16>(placed)) !=
          *field)
      {
        return Fail(fmt::format("operand {} of {}: {} does not fit", i + 1, opc.name, operands[i]));
      }
    }
  }

  // Numbers are tried first, then hardware registers, then labels, so a label spelled like a
  // hardware register is never reached. The first pass's placeholder 0 cannot shift later labels,
  // because an instruction's length comes from its template; a name that is nowhere defined fails
  // in the second pass.
  std::optional<long> Address(std::string_view s) const
  {
    if (const std::optional<long> n = ParseNumber(s))
      return n;
    u16 hw;
    if (DSP::FindHardwareRegister(s, &hw))
      return hw;
    const auto it = m_labels.find(std::string(s));
    if (it != m_labels.end())
      return it->second;
    // Labels ahead of their definition are placed in the second pass.
    if (m_pass == 0)
      return 0;
    return std::nullopt;
  }

  std::optional<u32> FieldValue(const ParamTemplate& param, std::string_view s) const
  {
    const u32 kind = DSP::ParamKind(param.type);
    // The mask moved back by the shift bounds the value: mask 0x0700 with shift 8 gives 7.
    const u32 field_max = param.shift >= 0 ? param.mask >> param.shift : param.mask << -param.shift;
    if (kind == DSP::P_REG || kind == DSP::P_PRG)
    {
      const std::string_view prefix = kind == DSP::P_PRG ? "@$" : "$";
      if (!s.starts_with(prefix))
        return std::nullopt;
      s.remove_prefix(prefix.size());
      // Searches in reverse, resolving field values in turn until one yields the register of the
      // given name or number. A register this operand cannot encode therefore gives none.
      for (u32 field = 0; field <= field_max; ++field)
      {
        const int reg = DSP::ResolveRegisterParam(param.type, field);
        const char* name = DSP::GetRegisterName(reg);
        const std::optional<long> n = ParseNumber(s);
        if ((name != nullptr && EqualNoCase(name, s)) || (n && *n == reg))
          return field;
      }
      return std::nullopt;
    }

    std::optional<long> value;
    switch (kind)
    {
    case DSP::P_IMM:
      if (!s.starts_with('#'))
        return std::nullopt;
      value = Address(s.substr(1));
      // Six-bit immediates wrap negative values, so -1 becomes 63 and -32 becomes 32. Other
      // negative values outside size 2 parameters are refused below.
      if (value && param.size != 2 && param.mask == 0x003F && *value >= -32 && *value < 0)
        value = *value + 64;
      break;
    case DSP::P_MEM:
      if (!s.starts_with('@'))
        return std::nullopt;
      value = Address(s.substr(1));
      // A one-byte address reaches 0x0000-0x007F and the hardware registers 0xFF80-0xFFFF.
      if (value && param.size != 2)
      {
        // For example 0xFFCB becomes 0xCB, but a written 0x80 is refused because that byte stands
        // for 0xFF80.
        if (*value >= 0xFF80 && *value <= 0xFFFF)
          value = *value & 0xFF;
        else if (*value >= 0x80)
          return std::nullopt;
      }
      break;
    case DSP::P_VAL:
    case DSP::P_ADDR_I:
    case DSP::P_ADDR_D:
      value = Address(s);
      break;
    default:
      return std::nullopt;
    }
    // Sixteen-bit values wrap as two's complement, so -1 becomes 0xFFFF; anything below -0x8000
    // stays negative and is refused next.
    if (param.size == 2 && value && *value < 0 && *value >= -0x8000)
      value = *value & 0xFFFF;
    if (!value || *value < 0 || static_cast<unsigned long>(*value) > field_max)
      return std::nullopt;
    return static_cast<u32>(*value);
  }

  u16 Pc() const { return static_cast<u16>(m_origin + m_result.words.size()); }

  std::string_view m_source;
  u16 m_origin;
  DSPAssembly m_result;
  std::map<std::string, long> m_labels;
  int m_pass = 0;
  int m_line = 0;
};
} // namespace

DSPAssembly AssembleDSP(std::string_view source, u16 origin)
{
  return Assembler(source, origin).Run();
}

std::vector<u16> AssembleDSPOrFail(std::string_view source, u16 origin)
{
  DSPAssembly assembly = AssembleDSP(source, origin);
  // The expectation is not fatal, so after an error the caller still receives the words gathered
  // so far.
  EXPECT_EQ(assembly.error, "") << source;
  return std::move(assembly.words);
}
