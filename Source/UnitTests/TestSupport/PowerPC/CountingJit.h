/*
 * Satisfies the JitBase interface with overrides that do nothing or return empty results, so no
 * host code is generated. What reaches the core can be read from two public fields.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <vector>

#include "Core/PowerPC/JitCommon/JitBase.h"

// The smallest translating core: compiles nothing, counts cache clears.
class CountingJit final : public JitBase
{
public:
  using JitBase::JitBase;

  void Init() override;
  void Shutdown() override {}
  void ClearCache() override;
  void Run() override {}
  void SingleStep() override {}
  const char* GetName() const override { return "Counting JIT"; }
  // There is no block cache, so whoever asks for one must cope with null.
  JitBaseBlockCache* GetBlockCache() override { return nullptr; }
  // Just the latest address is kept; each request overwrites the one before.
  void Jit(u32 address) override { last_compiled = address; }
  void EraseBlock(CachedBlock&) override {}
  std::vector<CodeSpaceStat> GetCodeSpaceStats() const override { return {}; }
  std::size_t PrintMainCode(const CachedBlock&, std::ostream&) const override { return 0; }
  std::size_t PrintFarCode(const CachedBlock&, std::ostream&) const override { return 0; }
  const void* GetSharedRoutines() const override { return nullptr; }
  // False reports the fault as not handled.
  bool HandleFault(uintptr_t, SContext*) override { return false; }

  int clears = 0;
  u32 last_compiled = 0;
};
