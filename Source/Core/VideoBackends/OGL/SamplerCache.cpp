/*
 * Gives each texture unit a GL sampler object that matches its requested state. SetSamplerState
 * compares with the unit's last state, then looks up the packed state in one map for all units and
 * creates a sampler only on a miss, so units with equal states share an object. The GL context
 * must be current for these calls, the destructor's Clear included.
 */
#include "VideoBackends/OGL/SamplerCache.h"

#include <cmath>

#include "Common/Assert.h"
#include "Common/GL/GLUtil.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace OGL
{
std::unique_ptr<SamplerCache> g_sampler_cache;

namespace
{
// The anisotropic-filtering parameter; the system headers may lack it.
constexpr GLenum kTextureMaxAnisotropy = 0x84FE;
// Wrap modes 0 to 3; the last has no GL mode.
constexpr GLint kWrapModes[] = {GL_CLAMP_TO_EDGE, GL_REPEAT, GL_MIRRORED_REPEAT, 0};

// A mode without a GL value is not passed on (GL would refuse it): the sampler keeps GL's
// default.
void SetWrapMode(GLuint sampler, GLenum parameter, u32 mode)
{
  if (kWrapModes[mode] != 0)
    glSamplerParameteri(sampler, parameter, kWrapModes[mode]);
}
} // namespace

SamplerCache::~SamplerCache()
{
  Clear();
}

void SamplerCache::SetSamplerState(u32 unit, const SamplerState& state)
{
  if (unit >= kUnitCount)
  {
    ASSERT_MSG(VIDEO, false, "Sampler state for texture unit {} of {}", unit, kUnitCount);
    return;
  }
  BoundSampler& bound = m_bound_samplers[unit];
  if (bound.sampler != 0 && bound.state == state)
    return;

  // A 0 placeholder goes in only for a new key, so one lookup serves both hit and miss.
  const auto [it, inserted] = m_cache.try_emplace(state.Hex(), 0);
  if (inserted)
    it->second = CreateSampler(state);

  bound.state = state;
  bound.sampler = it->second;
  glBindSampler(unit, it->second);
}

void SamplerCache::Clear()
{
  for (const auto& [key, sampler] : m_cache)
    glDeleteSamplers(1, &sampler);
  // Zeroing the name defeats the early exit in SetSamplerState, so a unit binds again even if its
  // state is unchanged.
  for (BoundSampler& bound : m_bound_samplers)
    bound.sampler = 0;
  m_cache.clear();
}

u32 SamplerCache::CreateSampler(const SamplerState& state)
{
  GLuint sampler = 0;
  glGenSamplers(1, &sampler);

  const bool min_linear = state.tm0.min_filter != 0;
  const GLint min_filter =
      state.tm0.mipmap_filter != 0
          ? (min_linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR)
          : (min_linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST);
  glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, min_filter);
  glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER,
                      state.tm0.mag_filter != 0 ? GL_LINEAR : GL_NEAREST);
  SetWrapMode(sampler, GL_TEXTURE_WRAP_S, state.tm0.wrap_u);
  SetWrapMode(sampler, GL_TEXTURE_WRAP_T, state.tm0.wrap_v);
  // LOD limits count sixteenths of a level: a max_lod of 40 becomes 2.5.
  glSamplerParameterf(sampler, GL_TEXTURE_MIN_LOD, state.tm1.min_lod / 16.0f);
  glSamplerParameterf(sampler, GL_TEXTURE_MAX_LOD, state.tm1.max_lod / 16.0f);
  // The bias counts 256ths of a level: 128 becomes 0.5.
  if (g_backend_info.bSupportsLodBiasInSampler)
    glSamplerParameterf(sampler, GL_TEXTURE_LOD_BIAS, state.tm0.lod_bias / 256.0f);
  // The field is an exponent: 1 asks for 2x, 2 for 4x. At 0 the sampler keeps GL's default of 1.
  if (state.tm0.anisotropic_filtering != 0 && g_ogl_config.bSupportsAnisotropicFiltering)
  {
    glSamplerParameterf(sampler, kTextureMaxAnisotropy,
                        std::ldexp(1.0f, static_cast<int>(state.tm0.anisotropic_filtering)));
  }
  return sampler;
}
} // namespace OGL
