#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace DSP
{
struct DSPState;

// One flag byte per instruction address, rebuilt from the code after every load: where
// instructions start, where loop bodies end, where exceptions must be checked and where the
// known idle loops begin.
class Analyzer
{
public:
  static constexpr u8 CODE_START_OF_INST = 0x01;
  static constexpr u8 CODE_IDLE_SKIP = 0x02;
  static constexpr u8 CODE_LOOP_START = 0x04;
  static constexpr u8 CODE_LOOP_END = 0x08;
  static constexpr u8 CODE_CHECK_EXC = 0x20;

  void Reset();
  void Analyze(const DSPState& dsp);

  bool IsStartOfInstruction(u16 address) const
  {
    return (m_flags[address] & CODE_START_OF_INST) != 0;
  }
  bool IsIdleSkip(u16 address) const { return (m_flags[address] & CODE_IDLE_SKIP) != 0; }
  bool IsLoopStart(u16 address) const { return (m_flags[address] & CODE_LOOP_START) != 0; }
  bool IsLoopEnd(u16 address) const { return (m_flags[address] & CODE_LOOP_END) != 0; }
  bool IsCheckExceptions(u16 address) const { return (m_flags[address] & CODE_CHECK_EXC) != 0; }
  u8 Flags(u16 address) const { return m_flags[address]; }

private:
  void AnalyzeRange(const DSPState& dsp, u16 start, u16 end);
  void FindInstructionStarts(const DSPState& dsp, u16 start, u16 end);
  void FindIdleSkips(const DSPState& dsp, u16 start, u16 end);

  std::array<u8, 0x10000> m_flags{};
};
} // namespace DSP
