#pragma once

#include <array>
#include <map>
#include <memory>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/RenderState.h"

namespace OGL
{
// Turns the sampler state of a texture unit into a GL sampler object, made once per distinct
// state, and binds it only when the unit's state changes.
class SamplerCache
{
public:
  static constexpr u32 kUnitCount = 16;

  SamplerCache() = default;
  ~SamplerCache();

  SamplerCache(const SamplerCache&) = delete;
  SamplerCache& operator=(const SamplerCache&) = delete;

  void SetSamplerState(u32 unit, const SamplerState& state);
  // Deletes every sampler; each unit binds again at its next state.
  void Clear();

  std::size_t GetSamplerCount() const { return m_cache.size(); }

private:
  struct BoundSampler
  {
    SamplerState state{};
    u32 sampler = 0;
  };

  static u32 CreateSampler(const SamplerState& state);

  std::map<u64, u32> m_cache;
  std::array<BoundSampler, kUnitCount> m_bound_samplers{};
};

// The backend's one sampler cache while it runs.
extern std::unique_ptr<SamplerCache> g_sampler_cache;
} // namespace OGL
