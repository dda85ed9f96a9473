/*
 * Brings up a real OpenGL device on a headless context for each test and puts the saved globals
 * back afterwards. SetUp saves the configuration, probes the context, hands the device to g_gfx
 * and then creates the caches and two shaders, which MakePipeline joins with the fixed state a
 * test asks for. TearDown releases the shaders, checks for GL errors and destroys the device last.
 */
#include "VideoBackends/OGL/OGLDeviceFixture.h"

#include <utility>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLFunctions.h"
#include "Common/Host/WindowSystemInfo.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoBackends/OGL/SamplerCache.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/DriverDetails.h"

namespace
{
// Vertex ids 0 to 3 give the corners (-1,-1), (1,-1), (-1,1) and (1,1), so a four-vertex strip
// fills the viewport without vertex data.
constexpr const char* kVertexSource = R"(
void main()
{
  float2 corner = float2(float(gl_VertexID & 1), float(gl_VertexID >> 1)) * 2.0 - 1.0;
  gl_Position = float4(corner, 0.5, 1.0);
}
)";
constexpr const char* kPixelSource = R"(
FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;
void main() { ocol0 = float4(0.25, 0.5, 0.75, 1.0); }
)";
} // namespace

void ForgetDriverDetails()
{
  DriverDetails::Init(DriverDetails::API_OPENGL, DriverDetails::VENDOR_UNKNOWN,
                      DriverDetails::DRIVER_UNKNOWN, 0.0, DriverDetails::FAMILY_UNKNOWN, "");
}

void OGLDeviceTest::SetUp()
{
  ForgetDriverDetails();
  m_saved_config = OGL::g_ogl_config;
  m_saved_info = g_backend_info;
  std::unique_ptr<GLContext> context = GLContext::Create(WindowSystemInfo{}, false, true, false);
  ASSERT_NE(context, nullptr);
  ASSERT_TRUE(OGL::FillBackendInfo(*context));
  auto gfx = std::make_unique<OGL::OGLGfx>(std::move(context), 1.0f);
  // g_gfx takes ownership on the next line, so this pointer is valid only until g_gfx is reset.
  m_gfx = gfx.get();
  g_gfx = std::move(gfx);
  // After the device, which points debug output at the log.
  m_errors.Install();
  OGL::ProgramShaderCache::Init();
  OGL::g_sampler_cache = std::make_unique<OGL::SamplerCache>();
  m_vertex_shader = m_gfx->CreateShaderFromSource(ShaderStage::Vertex, kVertexSource, "");
  m_pixel_shader = m_gfx->CreateShaderFromSource(ShaderStage::Pixel, kPixelSource, "");
  ASSERT_TRUE(m_vertex_shader && m_pixel_shader);
}

void OGLDeviceTest::TearDown()
{
  m_vertex_shader.reset();
  m_pixel_shader.reset();
  // A failed assertion can end SetUp before a device exists, and TearDown still runs.
  if (m_gfx)
    ExpectNoErrors();
  g_gfx.reset();
  m_gfx = nullptr;
  OGL::g_ogl_config = m_saved_config;
  g_backend_info = m_saved_info;
}

std::unique_ptr<AbstractPipeline> OGLDeviceTest::MakePipeline(const RasterizationState& raster,
                                                              const DepthState& depth,
                                                              const BlendingState& blend)
{
  AbstractPipelineConfig config;
  config.vertex_shader = m_vertex_shader.get();
  config.pixel_shader = m_pixel_shader.get();
  config.rasterization_state = raster;
  config.depth_state = depth;
  config.blending_state = blend;
  config.usage = AbstractPipelineUsage::Utility;
  return m_gfx->CreatePipeline(config, nullptr, 0);
}

void OGLDeviceTest::ExpectNoErrors()
{
  for (const std::string& error : m_errors.Take())
    ADD_FAILURE() << "GL debug error: " << error;
  // Errors are also read directly, in case one produced no debug message.
  const GLenum error = glGetError();
  EXPECT_EQ(error, GLenum{GL_NO_ERROR}) << std::hex << error;
}
