#pragma once

#include <array>

#include "Common/CommonTypes.h"

// What evaluating one instruction on the known register values gave.
struct EvaluationResult
{
  u32 value = 0;
  // The GPR that receives value; -1 when nothing is written.
  s8 gpr = -1;
  // The result describes the instruction completely: it must not be compiled.
  bool executed = false;
  bool compute_rc = false;
  bool carry = false;
  bool sets_carry = false;
  bool overflow = false;
  bool sets_overflow = false;
};

// The guest GPRs whose values are known while a block is compiled, and the evaluation of
// integer instructions on them.
class ConstantPropagation
{
public:
  bool HasGPR(u32 reg) const { return ((m_known_gprs >> reg) & 1) != 0; }
  u32 GetGPR(u32 reg) const { return m_gpr_values[reg]; }
  u32 KnownGPRs() const { return m_known_gprs; }
  void SetGPR(u32 reg, u32 value)
  {
    m_gpr_values[reg] = value;
    m_known_gprs |= 1u << reg;
  }
  void ClearGPR(u32 reg) { m_known_gprs &= ~(1u << reg); }
  void ClearGPRs(u32 regs) { m_known_gprs &= ~regs; }
  void Clear() { m_known_gprs = 0; }

  // Pure: reads the known values; opinfo_flags is the instruction information's flag word.
  EvaluationResult EvaluateInstruction(u32 instruction, u64 opinfo_flags) const;
  void Apply(const EvaluationResult& result);

private:
  EvaluationResult EvaluateTable31(u32 instruction, u64 opinfo_flags) const;
  EvaluationResult EvaluateTable31AB(u32 instruction, u64 opinfo_flags) const;
  EvaluationResult EvaluateTable31SB(u32 instruction) const;
  EvaluationResult EvaluateTable31S(u32 instruction, u64 opinfo_flags) const;

  std::array<u32, 32> m_gpr_values{};
  u32 m_known_gprs = 0;
};
