/*
 * Scans the two instruction memory ranges and flags addresses according to the code found there.
 * One pass walks the code instruction by instruction, and the other compares the words at each
 * address with the idle patterns. Both only OR bits into the shared flag array, so neither undoes
 * the other. Analyze clears the array first, so no mark outlives the code it described.
 */
#include "Core/DSP/DSPAnalyzer.h"

#include "Common/Logging/Log.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPTables.h"

namespace DSP
{
namespace
{
// A row is matched up to its first 0x0000, so each row needs one and cannot look for a zero word.
// Likewise 0xFFFF accepts whatever word is there.
constexpr u16 kSignatureEnd = 0x0000;
constexpr u16 kSignatureAny = 0xFFFF;

// Mailbox polling loops: load a mailbox's high half (or a DRAM word), test bit 15, jump back
// while no mail has come.
constexpr u16 s_idle_signatures[][7] = {
    {0x26FC, 0x02C0, 0x8000, 0x029D, 0xFFFF, 0x0000, 0x0000},
    {0x27FC, 0x03C0, 0x8000, 0x029D, 0xFFFF, 0x0000, 0x0000},
    {0x26FE, 0x02C0, 0x8000, 0x029C, 0xFFFF, 0x0000, 0x0000},
    {0x27FE, 0x03C0, 0x8000, 0x029C, 0xFFFF, 0x0000, 0x0000},
    {0x26FC, 0x02A0, 0x8000, 0x029C, 0xFFFF, 0x0000, 0x0000},
    {0x27FC, 0x03A0, 0x8000, 0x029C, 0xFFFF, 0x0000, 0x0000},
    {0x00DE, 0xFFFE, 0x02C0, 0x8000, 0x029C, 0xFFFF, 0x0000},
    {0x00DA, 0x0352, 0x8600, 0x0295, 0xFFFF, 0x0000, 0x0000},
};

// Instructions that touch data memory, so the next one may meet a raised exception.
constexpr u16 s_data_access_opcodes[] = {0x00C0, 0x00E0, 0x1600, 0x1800, 0x1880, 0x1900, 0x1980,
                                         0x1A00, 0x1A80, 0x1B00, 0x1B80, 0x2000, 0x2800, 0x2C00};

bool AccessesData(const OpcodeTemplate& t)
{
  if (t.extended)
    return true;
  for (const u16 opcode : s_data_access_opcodes)
  {
    if (t.opcode == opcode)
      return true;
  }
  return false;
}
} // namespace

void Analyzer::Reset()
{
  m_flags.fill(0);
}

void Analyzer::Analyze(const DSPState& dsp)
{
  Reset();
  AnalyzeRange(dsp, 0x0000, 0x1000);
  AnalyzeRange(dsp, 0x8000, 0x9000);
}

void Analyzer::AnalyzeRange(const DSPState& dsp, u16 start, u16 end)
{
  FindInstructionStarts(dsp, start, end);
  FindIdleSkips(dsp, start, end);
  INFO_LOG_FMT(DSPLLE, "Finished analysis.");
}

void Analyzer::FindInstructionStarts(const DSPState& dsp, u16 start, u16 end)
{
  for (u16 address = start; address < end;)
  {
    const u16 w = dsp.ReadInstructionMemory(address);
    const OpcodeTemplate* t = LookupOpcode(w);
    // An unknown word is passed over singly, and the walk picks up again at the next one.
    if (t == nullptr)
    {
      ++address;
      continue;
    }
    m_flags[address] |= CODE_START_OF_INST;
    if ((w & 0xFFE0) == 0x0060 || (w & 0xFF00) == 0x1100)
    {
      m_flags[address] |= CODE_LOOP_START;
      // The second word of this form holds the address to mark as the loop's end. It may lie
      // outside the scanned range; the array covers every 16-bit address.
      m_flags[dsp.ReadInstructionMemory(static_cast<u16>(address + 1))] |= CODE_LOOP_END;
    }
    else if ((w & 0xFFE0) == 0x0040 || (w & 0xFF00) == 0x1000)
    {
      // Here the body is just the next instruction, so the end mark goes right after this word.
      m_flags[address] |= CODE_LOOP_START;
      m_flags[static_cast<u16>(address + 1)] |= CODE_LOOP_END;
    }
    // The mark goes on the following instruction: a two-word access at 0x0010 flags 0x0012.
    if (AccessesData(*t))
      m_flags[static_cast<u16>(address + t->size)] |= CODE_CHECK_EXC;
    address = static_cast<u16>(address + t->size);
  }
}

void Analyzer::FindIdleSkips(const DSPState& dsp, u16 start, u16 end)
{
  for (std::size_t s = 0; s < std::size(s_idle_signatures); ++s)
  {
    // Operand words are tried as starting points too, since the first pass's marks are not
    // consulted.
    for (u16 address = start; address < end; ++address)
    {
      bool found = false;
      for (int k = 0; k < 7; ++k)
      {
        const u16 expected = s_idle_signatures[s][k];
        if (expected == kSignatureEnd)
        {
          found = true;
          break;
        }
        if (expected != kSignatureAny &&
            expected != dsp.ReadInstructionMemory(static_cast<u16>(address + k)))
        {
          break;
        }
      }
      if (found)
      {
        INFO_LOG_FMT(DSPLLE, "Idle skip location found at {:02x} (sigNum:{})", address, s + 1);
        m_flags[address] |= CODE_IDLE_SKIP;
      }
    }
  }
}
} // namespace DSP
