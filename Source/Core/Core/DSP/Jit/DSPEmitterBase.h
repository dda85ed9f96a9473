#pragma once

#include <memory>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace DSP
{
class DSPCore;
}

namespace DSP::JIT
{
// A recompiler of DSP code: the core hands it every request to run cycles.
class DSPRecompiler
{
public:
  virtual ~DSPRecompiler() = default;
  // Runs compiled code until the cycles are used up or the DSP halts; returns what is left
  // (wrapped to 16 bits when the last block used more than remained).
  virtual u16 RunCycles(u16 cycles) = 0;
  // Instruction RAM changed: its blocks compile again, and the code space resets once the
  // current run returns.
  virtual void ClearIRAM() = 0;
  virtual void DoState(PointerWrap& p) = 0;
};

// The recompiler for this host, or null when the host has none.
std::unique_ptr<DSPRecompiler> CreateDSPRecompiler(DSPCore& core);
} // namespace DSP::JIT
