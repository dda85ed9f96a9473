/*
 * Builds the x64 recompiler on x86-64 hosts and returns null on others, so a caller has to handle
 * null.
 */
#include "Core/DSP/Jit/DSPEmitterBase.h"

#if defined(_M_X86_64) || defined(__x86_64__)
#include "Core/DSP/Jit/x64/DSPEmitter.h"
#endif

namespace DSP::JIT
{
std::unique_ptr<DSPRecompiler> CreateDSPRecompiler([[maybe_unused]] DSPCore& core)
{
#if defined(_M_X86_64) || defined(__x86_64__)
  return std::make_unique<x64::DSPEmitter>(core);
#else
  return nullptr;
#endif
}
} // namespace DSP::JIT
