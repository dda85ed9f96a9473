/*
 * Hands packed sampler states to the cache for a given texture unit, then asks GL which sampler is
 * bound there and what its parameters are, so the checks rest on GL's own answers. The cache
 * remembers the state of a unit and keeps one sampler object per distinct state; the tests cover
 * both, along with emptying the cache and refusing a unit out of range. Which parameters get
 * written also depends on the feature flags in the global config and backend info, which one test
 * switches off before its first call.
 */
#include "VideoBackends/OGL/SamplerCache.h"

#include <gtest/gtest.h>

#include "Common/GL/GLExtensions/GLExtensions.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace
{
// Valid as a parameter name only where anisotropic filtering is supported, so both reads of it sit
// behind a support check; elsewhere the query would raise a GL error.
constexpr GLenum kMaxAnisotropy = 0x84FE;

// GL answers a sampler binding query for the active texture unit, so the unit is selected first.
// Unit 0 is active afterwards, whichever was active before. A result of 0 means that no sampler
// object is bound.
GLuint BoundSampler(u32 unit)
{
  GLint sampler = 0;
  glActiveTexture(GL_TEXTURE0 + unit);
  glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
  glActiveTexture(GL_TEXTURE0);
  return static_cast<GLuint>(sampler);
}

GLint IntParameter(GLuint sampler, GLenum name)
{
  GLint value = 0;
  glGetSamplerParameteriv(sampler, name, &value);
  return value;
}

GLfloat FloatParameter(GLuint sampler, GLenum name)
{
  GLfloat value = 0;
  glGetSamplerParameterfv(sampler, name, &value);
  return value;
}

// Bits that a test does not set are zero. Leaving out tm1 therefore gives a LOD range of 0 to 0.
SamplerState State(u32 tm0, u32 tm1 = 0)
{
  SamplerState state{};
  state.tm0.hex = tm0;
  state.tm1.hex = tm1;
  return state;
}

class SamplerCacheTest : public OGLDeviceTest
{
protected:
  void SetUp() override
  {
    OGLDeviceTest::SetUp();
    // A failed ASSERT in the base SetUp returns from that function only, so its failure has to be
    // checked for here.
    if (HasFatalFailure())
      return;
    // Desktop GL takes the bias in the sampler.
    ASSERT_TRUE(g_backend_info.bSupportsLodBiasInSampler);
  }
  void TearDown() override
  {
    // The cache goes before the base fixture is torn down, so GL calls made while destroying it
    // would still find the device.
    m_cache.reset();
    OGLDeviceTest::TearDown();
  }

  // Built together with the fixture object, before SetUp runs, so constructing the cache cannot
  // rely on anything SetUp prepares.
  std::unique_ptr<OGL::SamplerCache> m_cache = std::make_unique<OGL::SamplerCache>();
};
} // namespace

TEST_F(SamplerCacheTest, StateBitsBecomeSamplerParameters)
{
  // One packed state and what GL must report for it. In tm0, bit 0 selects the linear min filter,
  // bits 1 and 2 together the linear mag and mip filters, bits 3-4 and 5-6 the wrap modes of U and
  // V; the signed bias starts at bit 8 and the anisotropy exponent at bit 25. In tm1 the low byte
  // is the minimum LOD and the next byte the maximum.
  struct Case
  {
    const char* name;
    u32 tm0, tm1;
    GLint min_filter, mag_filter, wrap_s, wrap_t;
    float min_lod, max_lod, lod_bias, anisotropy;
  };
  const Case cases[] = {
      {"all nearest, clamp", 0x0, 0x0, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
       GL_CLAMP_TO_EDGE, 0.0f, 0.0f, 0.0f, 1.0f},
      {"linear min", 0x1, 0x0, GL_LINEAR_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
       GL_CLAMP_TO_EDGE, 0.0f, 0.0f, 0.0f, 1.0f},
      {"linear mag and mip", 0x6, 0x0, GL_NEAREST_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
       GL_CLAMP_TO_EDGE, 0.0f, 0.0f, 0.0f, 1.0f},
      {"trilinear", 0x7, 0x0, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR, GL_CLAMP_TO_EDGE,
       GL_CLAMP_TO_EDGE, 0.0f, 0.0f, 0.0f, 1.0f},
      // U repeat, V mirrored.
      {"wrap modes", (1u << 3) | (2u << 5), 0x0, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT,
       GL_MIRRORED_REPEAT, 0.0f, 0.0f, 0.0f, 1.0f},
      // Wrap mode 3 has no GL mode: the sampler keeps GL's default.
      {"wrap mode 3", (3u << 3) | (3u << 5), 0x0, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_REPEAT,
       GL_REPEAT, 0.0f, 0.0f, 0.0f, 1.0f},
      // 1/16 units: 8 is 0.5, 0xA0 is 10.
      {"LOD range", 0x0, 0xA008, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
       GL_CLAMP_TO_EDGE, 0.5f, 10.0f, 0.0f, 1.0f},
      // A bias word of 0xFF80 is -128/256.
      {"negative LOD bias", 0xFF80u << 8, 0x0, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST,
       GL_CLAMP_TO_EDGE, GL_CLAMP_TO_EDGE, 0.0f, 0.0f, -0.5f, 1.0f},
      {"anisotropy 2^4", 4u << 25, 0x0, GL_NEAREST_MIPMAP_NEAREST, GL_NEAREST, GL_CLAMP_TO_EDGE,
       GL_CLAMP_TO_EDGE, 0.0f, 0.0f, 0.0f, 16.0f},
  };
  const bool anisotropic = OGL::g_ogl_config.bSupportsAnisotropicFiltering;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // The rows all use unit 3, so each new state has to replace the binding left by the row
    // before.
    m_cache->SetSamplerState(3, State(c.tm0, c.tm1));
    const GLuint sampler = BoundSampler(3);
    ASSERT_NE(sampler, 0u);
    EXPECT_EQ(IntParameter(sampler, GL_TEXTURE_MIN_FILTER), c.min_filter);
    EXPECT_EQ(IntParameter(sampler, GL_TEXTURE_MAG_FILTER), c.mag_filter);
    EXPECT_EQ(IntParameter(sampler, GL_TEXTURE_WRAP_S), c.wrap_s);
    EXPECT_EQ(IntParameter(sampler, GL_TEXTURE_WRAP_T), c.wrap_t);
    EXPECT_FLOAT_EQ(FloatParameter(sampler, GL_TEXTURE_MIN_LOD), c.min_lod);
    EXPECT_FLOAT_EQ(FloatParameter(sampler, GL_TEXTURE_MAX_LOD), c.max_lod);
    EXPECT_FLOAT_EQ(FloatParameter(sampler, GL_TEXTURE_LOD_BIAS), c.lod_bias);
    if (anisotropic)
    {
      EXPECT_FLOAT_EQ(FloatParameter(sampler, kMaxAnisotropy), c.anisotropy);
    }
  }
  // The nine rows hold nine different states, so none may share a sampler with another.
  EXPECT_EQ(m_cache->GetSamplerCount(), std::size(cases));
}

TEST_F(SamplerCacheTest, UnsupportedFeaturesLeaveTheirParametersAlone)
{
  OGL::g_ogl_config.bSupportsAnisotropicFiltering = false;
  g_backend_info.bSupportsLodBiasInSampler = false;
  // Asks for 16x anisotropy and a bias of -0.5. With both flags off, GL's defaults of 1 and 0 must
  // survive.
  m_cache->SetSamplerState(0, State((4u << 25) | (0xFF80u << 8)));
  const GLuint sampler = BoundSampler(0);
  EXPECT_FLOAT_EQ(FloatParameter(sampler, GL_TEXTURE_LOD_BIAS), 0.0f);
  // The config flag was cleared above and no longer tells what the driver can do, so the extension
  // itself is looked up.
  if (GLExtensions::Supports("GL_EXT_texture_filter_anisotropic"))
  {
    EXPECT_FLOAT_EQ(FloatParameter(sampler, kMaxAnisotropy), 1.0f);
  }
}

// A repeated state makes no GL call: a sampler bound behind the cache's back stays bound.
TEST_F(SamplerCacheTest, RepeatedStateBindsNothing)
{
  const SamplerState state = State(0x7);
  m_cache->SetSamplerState(5, state);
  const GLuint cached = BoundSampler(5);
  GLuint foreign = 0;
  glGenSamplers(1, &foreign);
  glBindSampler(5, foreign);

  // Had the cache bound its sampler again, the foreign one would be gone from unit 5.
  m_cache->SetSamplerState(5, state);
  EXPECT_EQ(BoundSampler(5), foreign);

  // Another unit with the same state shares the sampler object.
  m_cache->SetSamplerState(6, state);
  EXPECT_EQ(BoundSampler(6), cached);
  EXPECT_EQ(m_cache->GetSamplerCount(), 1u);
  glBindSampler(5, 0);
  glDeleteSamplers(1, &foreign);
}

TEST_F(SamplerCacheTest, ClearMakesNewSamplersAndBindsAgain)
{
  const SamplerState state = State(0x1, 0x1000);
  m_cache->SetSamplerState(2, state);
  const GLuint before = BoundSampler(2);
  m_cache->Clear();
  EXPECT_EQ(m_cache->GetSamplerCount(), 0u);
  EXPECT_FALSE(glIsSampler(before));

  // The same state on the same unit as before: if Clear kept the unit's remembered state, this
  // call would count as a repeat and bind nothing.
  m_cache->SetSamplerState(2, state);
  const GLuint after = BoundSampler(2);
  // The old and new names are not compared, because GL may hand out a freed name again.
  EXPECT_NE(after, 0u);
  EXPECT_TRUE(glIsSampler(after));
  EXPECT_EQ(m_cache->GetSamplerCount(), 1u);
}

// Units run from 0 to 15, so 16 is the first one outside. The count of 0 shows that the refused
// call leaves no sampler in the cache.
TEST_F(SamplerCacheTest, UnitOutsideTheSixteenIsRefused)
{
  AlertRecorder alerts;
  m_cache->SetSamplerState(16, State(0x1));
  EXPECT_TRUE(alerts.Saw("texture unit 16"));
  EXPECT_EQ(m_cache->GetSamplerCount(), 0u);
}
