#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

// A small DSP assembler driven by the instruction templates, so tests write DSP programs in the
// disassembler's own syntax. One instruction a line:
//   [label:] mnemonic['extension] [operands] [: extension operands] [; comment]
// Operands: $REG, @$ARn, #immediate, @address (numbers, hardware-register labels or labels of
// the program), and branch targets the same way.
struct DSPAssembly
{
  std::vector<u16> words;
  // Empty on success; else "line N: what is wrong".
  std::string error;
};

// origin: the instruction address of the first word, which labels count from.
DSPAssembly AssembleDSP(std::string_view source, u16 origin = 0);
// The words of a source that must assemble; a test fails on an error.
std::vector<u16> AssembleDSPOrFail(std::string_view source, u16 origin = 0);
