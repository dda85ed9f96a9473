#pragma once

#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/JitCommon/JitCache.h"

class Jit64;

// The block cache of Jit64: rewrites block exits into direct jumps, makes destroyed blocks
// unenterable and collects the host code they freed.
class JitBlockCache final : public JitBaseBlockCache
{
public:
  using Range = std::pair<u8*, u8*>;

  explicit JitBlockCache(Jit64& jit);

  void Init() override;

  const std::vector<Range>& GetFreedNearRanges() const { return m_near_ranges_to_free; }
  const std::vector<Range>& GetFreedFarRanges() const { return m_far_ranges_to_free; }
  void ClearFreedRanges();

private:
  void RetireBlock(CachedBlock& block) override;
  void PatchLink(CachedBlock::LinkData& link, const CachedBlock* destination) override;
  void OnRetireBlock(CachedBlock& block) override;

  Jit64& m_jit64;
  std::vector<Range> m_near_ranges_to_free;
  std::vector<Range> m_far_ranges_to_free;
};
