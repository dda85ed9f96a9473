#pragma once

#include <utility>
#include <vector>

#include "Core/PowerPC/JitCommon/JitCache.h"

class JitBase;

// The cached interpreter's block cache: no links, and the list space of retired blocks waits
// in a pending list until the core returns it to its free ranges.
class CachedInterpreterBlockCache final : public JitBaseBlockCache
{
public:
  explicit CachedInterpreterBlockCache(JitBase& jit) : JitBaseBlockCache(jit) {}

  void Init() override;
  std::vector<std::pair<u8*, u8*>>& GetRangesToFree() { return m_ranges_to_free_on_next_codegen; }

protected:
  void RetireBlock(CachedBlock& block) override;
  void PatchLink(CachedBlock::LinkData&, const CachedBlock*) override {}
  void OnRetireBlock(CachedBlock& block) override;

private:
  std::vector<std::pair<u8*, u8*>> m_ranges_to_free_on_next_codegen;
};
