#include "VideoBackends/OGL/OGLPipeline.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLShader.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace
{
using OGL::OGLPipeline;
using OGL::OGLShader;
using OGL::ProgramShaderCache;

constexpr const char* kComputeBody = R"(
layout(local_size_x = 1) in;
void main() {}
)";

class OGLPipelineTest : public OGLDeviceTest
{
protected:
  AbstractPipelineConfig Config(const OGLShader& vs, const OGLShader& ps,
                                PrimitiveType primitive = PrimitiveType::Triangles) const
  {
    AbstractPipelineConfig config;
    config.vertex_shader = &vs;
    config.pixel_shader = &ps;
    config.rasterization_state = RenderState::GetCullBackFaceRasterizationState(primitive);
    config.depth_state = RenderState::GetAlwaysWriteDepthState();
    config.blending_state = RenderState::GetNoBlendingBlendState();
    return config;
  }

  const OGLShader& VertexShader() const { return static_cast<const OGLShader&>(*m_vertex_shader); }
  const OGLShader& PixelShader() const { return static_cast<const OGLShader&>(*m_pixel_shader); }
};
} // namespace

TEST_F(OGLPipelineTest, ShadersOfEachStageCompile)
{
  const OGLShader& vs = VertexShader();
  const OGLShader& ps = PixelShader();
  EXPECT_EQ(vs.GetGLShaderType(), static_cast<GLenum>(GL_VERTEX_SHADER));
  EXPECT_EQ(ps.GetGLShaderType(), static_cast<GLenum>(GL_FRAGMENT_SHADER));
  EXPECT_TRUE(glIsShader(vs.GetGLShaderID()));
  EXPECT_NE(vs.GetID(), ps.GetID());
  // The source is kept without the header the program cache puts before it.
  EXPECT_NE(vs.GetSource().find("gl_Position"), std::string::npos);
  EXPECT_EQ(vs.GetSource().find("#version"), std::string::npos);
  EXPECT_TRUE(vs.GetBinary().empty());

  if (g_backend_info.bSupportsComputeShaders)
  {
    const auto cs = OGLShader::CreateFromSource(ShaderStage::Compute, kComputeBody, nullptr, "cs");
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->GetGLShaderID(), 0u);
    EXPECT_TRUE(glIsProgram(cs->GetGLComputeProgramID()));
  }
}

TEST_F(OGLPipelineTest, PipelinesKeepTheirStateAndShareTheirProgram)
{
  const OGLShader& vs = VertexShader();
  const OGLShader& ps = PixelShader();

  const struct
  {
    PrimitiveType primitive;
    GLenum mode;
  } primitives[] = {{PrimitiveType::Points, GL_POINTS},
                    {PrimitiveType::Lines, GL_LINES},
                    {PrimitiveType::Triangles, GL_TRIANGLES},
                    {PrimitiveType::TriangleStrip, GL_TRIANGLE_STRIP}};
  std::vector<std::unique_ptr<OGLPipeline>> pipelines;
  for (const auto& p : primitives)
  {
    const AbstractPipelineConfig config = Config(vs, ps, p.primitive);
    auto pipeline = OGLPipeline::Create(config, nullptr, 0);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_EQ(pipeline->GetGLPrimitive(), p.mode);
    EXPECT_EQ(pipeline->GetRasterizationState(), config.rasterization_state);
    EXPECT_EQ(pipeline->GetDepthState(), config.depth_state);
    EXPECT_EQ(pipeline->GetBlendingState(), config.blending_state);
    EXPECT_EQ(pipeline->GetVertexFormat(), nullptr);
    pipelines.push_back(std::move(pipeline));
  }
  // One linked program for the four pipelines, held once by each.
  EXPECT_EQ(pipelines[0]->GetProgram(), pipelines[3]->GetProgram());
  EXPECT_EQ(pipelines[0]->GetProgram()->reference_count.load(), 4u);
  const GLuint program = pipelines[0]->GetProgram()->shader.glprogid;
  pipelines.clear();
  EXPECT_EQ(ProgramShaderCache::GetPipelineProgramCount(), 0u);
  EXPECT_FALSE(glIsProgram(program));
}

// The cache data is the binary's format word and the binary; a pipeline made from it, or one
// that gave it once, gives nothing more.
TEST_F(OGLPipelineTest, CacheDataIsGivenOnceAndRelinks)
{
  GLint formats = 0;
  glGetIntegerv(GL_NUM_PROGRAM_BINARY_FORMATS, &formats);
  if (formats == 0)
    GTEST_SKIP() << "the driver offers no program binary format";

  const OGLShader& vs = VertexShader();
  const OGLShader& ps = PixelShader();
  const AbstractPipelineConfig config = Config(vs, ps);

  g_backend_info.bSupportsShaderBinaries = false;
  {
    const auto pipeline = OGLPipeline::Create(config, nullptr, 0);
    ASSERT_NE(pipeline, nullptr);
    EXPECT_TRUE(pipeline->GetCacheData().empty());
  }

  g_backend_info.bSupportsShaderBinaries = true;
  std::vector<u8> data;
  {
    const auto pipeline = OGLPipeline::Create(config, nullptr, 0);
    ASSERT_NE(pipeline, nullptr);
    data = pipeline->GetCacheData();
    ASSERT_GT(data.size(), 4u);
    GLint length = 0;
    glGetProgramiv(pipeline->GetProgram()->shader.glprogid, GL_PROGRAM_BINARY_LENGTH, &length);
    EXPECT_EQ(data.size(), static_cast<std::size_t>(length) + 4);
    GLint format = 0;
    glGetIntegerv(GL_PROGRAM_BINARY_FORMATS, &format);
    u32 stored_format = 0;
    std::memcpy(&stored_format, data.data(), 4);
    EXPECT_EQ(stored_format, static_cast<u32>(format));
    EXPECT_TRUE(pipeline->GetCacheData().empty());
  }

  const auto relinked = OGLPipeline::Create(config, data.data(), data.size());
  ASSERT_NE(relinked, nullptr);
  EXPECT_TRUE(relinked->GetProgram()->binary_fetched);
  GLint status = GL_FALSE;
  glGetProgramiv(relinked->GetProgram()->shader.glprogid, GL_LINK_STATUS, &status);
  EXPECT_EQ(status, GL_TRUE);
  EXPECT_TRUE(relinked->GetCacheData().empty());
}
