#pragma once

#include <cstddef>
#include <string>

#include "Common/CommonTypes.h"

namespace DSP
{
struct OpcodeTemplate;

struct DisassemblerSettings
{
  bool print_tabs = false;
  bool show_hex = false;
  bool show_pc = false;
  bool decode_names = true;
  bool decode_registers = true;
  char ext_separator = '\'';
  bool lower_case = false;
};

// The settings of the microcode dump and the symbol store.
DisassemblerSettings DumpDisassemblerSettings();

class DSPDisassembler
{
public:
  explicit DSPDisassembler(const DisassemblerSettings& settings);

  // The whole buffer, one line per instruction; false at the first word it cannot render.
  bool Disassemble(const u16* words, std::size_t count, std::string& text) const;
  // One instruction at pc (IROM addresses index from 0), appended to text; pc advances.
  bool DisassembleOpcode(const u16* words, std::size_t count, u16* pc, std::string& text) const;
  std::string DisassembleParameters(const OpcodeTemplate& opc, u16 op1, u16 op2) const;

private:
  DisassemblerSettings m_settings;
};
} // namespace DSP
