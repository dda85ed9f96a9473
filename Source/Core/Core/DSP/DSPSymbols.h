#pragma once

#include <map>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace DSP
{
struct DSPState;
}

// One disassembled line per instruction of IRAM and IROM, refilled after every code load and
// kept for inspection, with maps between addresses and lines.
namespace DSP::Symbols
{
void Clear();
// Instruction memory from start up to end: IROM when bit 15 of start is set, else IRAM.
void DisassembleRange(const DSPState& state, u16 start, u16 end);

const std::vector<std::string>& Lines();
// -1 when no line starts at the address.
int AddressToLine(u16 address);
// -1 when the line is unknown.
int LineToAddress(int line);
} // namespace DSP::Symbols
