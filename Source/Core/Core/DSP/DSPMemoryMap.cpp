/*
 * Routes DSP memory accesses by the top four address bits to IRAM, IROM, DRAM, the coefficient
 * table or the hardware registers. An access outside these regions is logged; reads then give 0
 * and writes are dropped.
 */
#include "Common/Logging/Log.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"

namespace DSP
{
namespace
{
constexpr u16 kIRAMIndexMask = 0x0FFF;
constexpr u16 kIROMIndexMask = 0x0FFF;
constexpr u16 kDRAMIndexMask = 0x0FFF;
// The table repeats within its region: 0x1800 reads the same word as 0x1000.
constexpr u16 kCOEFIndexMask = 0x07FF;
} // namespace

u16 DSPState::ReadInstructionMemory(u16 address) const
{
  switch (address >> 12)
  {
  case 0x0:
    return iram->Words()[address & kIRAMIndexMask];
  case 0x8:
    return irom->Words()[address & kIROMIndexMask];
  default:
    ERROR_LOG_FMT(DSPLLE, "{:04x} DSP ERROR: Executing from invalid ({:04x}) memory", pc, address);
    // The 0 decodes as NOP.
    return 0;
  }
}

const OpcodeTemplate* DSPState::SkipInstruction()
{
  const OpcodeTemplate* t = LookupOpcode(PeekInstruction());
  // Skips operand words too: a CALL moves pc by two.
  pc = static_cast<u16>(pc + (t != nullptr ? t->size : 1));
  return t;
}

u16 DSPState::ReadDataMemory(u16 address)
{
  switch (address >> 12)
  {
  case 0x0:
    return dram->Words()[address & kDRAMIndexMask];
  case 0x1:
    return coef->Words()[address & kCOEFIndexMask];
  case 0xF:
    return ReadHWRegister(address);
  default:
    ERROR_LOG_FMT(DSPLLE, "{:04x} DSP ERROR: Read from UNKNOWN ({:04x}) memory", pc, address);
    return 0;
  }
}

void DSPState::WriteDataMemory(u16 address, u16 value)
{
  switch (address >> 12)
  {
  case 0x0:
    dram->Words()[address & kDRAMIndexMask] = value;
    break;
  case 0xF:
    WriteHWRegister(address, value);
    break;
  // Region 0x1 ends here as well, so coefficients can be read but not written.
  default:
    ERROR_LOG_FMT(DSPLLE, "{:04x} DSP ERROR: Write to UNKNOWN ({:04x}) memory", pc, address);
    break;
  }
}
} // namespace DSP
