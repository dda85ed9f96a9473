/*
 * Starts and stops the whole OpenGL backend through its public entry points, then judges it by the
 * globals it fills and by the state GL reports back. The fixture swaps process-wide state (user
 * path, backend info, GL config, current backend) for the length of a test and puts it back
 * afterwards. Start() runs the probe, the config check and the initialization in that order; the
 * test of the failing start calls the backend directly instead. The last two tests use the running
 * backend's streaming buffers and read offsets and bindings from them.
 */
#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/GL/GLExtensions/GLFunctions.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoBackends/OGL/OGLMain.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoBackends/OGL/SamplerCache.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// Owns the backend under test as a plain member, while g_video_backend and the other globals
// outlive the fixture. Whatever SetUp replaces must therefore be restored in TearDown, before the
// members are destroyed.
class OGLMainTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    // The shader caches the start writes go to a user folder of the test's own.
    m_saved_user = File::GetUserPath(File::D_USER_IDX);
    File::SetUserPath(File::D_USER_IDX, m_user_folder / "user/");
    m_saved_info = g_backend_info;
    ForgetDriverDetails();
    m_saved_config = OGL::g_ogl_config;
    m_saved_backend = g_video_backend;
    g_video_backend = &m_backend;
  }
  void TearDown() override
  {
    // The shutdown comes first, while g_video_backend, the GL config and the user folder are still
    // the ones the backend ran with. It also covers tests that end without their own shutdown or
    // leave early on a failed ASSERT; a start that failed leaves nothing to shut down.
    if (m_backend.IsInitialized())
      m_backend.Shutdown();
    g_video_backend = m_saved_backend;
    OGL::g_ogl_config = m_saved_config;
    g_backend_info = m_saved_info;
    // m_user_folder is destroyed after TearDown, so the global path must stop pointing into it
    // here.
    File::SetUserPath(File::D_USER_IDX, m_saved_user);
    HardwareFixture::TearDown();
  }

  // Returns the result of Initialize. The info is reset first so that nothing an earlier test
  // filled in can pass for a result of this probe, and the config is checked only once the probe
  // has run.
  bool Start()
  {
    g_backend_info = BackendInfo{};
    m_backend.InitBackendInfo(WindowSystemInfo{});
    g_config.VerifyValidity(m_system.GetVideoConsole());
    return m_backend.Initialize(m_system.GetVideoConsole(), WindowSystemInfo{});
  }

  OGL::VideoBackend m_backend;

private:
  TempFolder m_user_folder;
  std::string m_saved_user;
  BackendInfo m_saved_info;
  OGL::VideoConfig m_saved_config;
  VideoBackendBase* m_saved_backend = nullptr;
};
} // namespace

// Without a window system the backend can offer, there is no context: the backend information
// keeps the video layer's defaults and the start fails.
TEST_F(OGLMainTest, WithoutAContextNothingIsFilledAndTheStartFails)
{
  OGL::g_ogl_config.bIsES = false;
  EXPECT_EQ(m_backend.GetName(), "OGL");
  EXPECT_EQ(m_backend.GetDisplayName(), "OpenGL");

  WindowSystemInfo unusable;
  unusable.type = WindowSystemType::Android;
  // After this reset, the values expected below can only be the defaults of BackendInfo, which
  // shows that the failed probe wrote neither of them.
  g_backend_info = BackendInfo{};
  m_backend.InitBackendInfo(unusable);
  EXPECT_EQ(g_backend_info.api_type, APIType::Nothing);
  EXPECT_EQ(g_backend_info.MaxTextureSize, 16384u);
  EXPECT_FALSE(m_backend.Initialize(m_system.GetVideoConsole(), unusable));
  EXPECT_FALSE(m_backend.IsInitialized());
  EXPECT_EQ(g_gfx, nullptr);
  EXPECT_EQ(OGL::g_sampler_cache, nullptr);

  // The display name follows this flag at the time of the call, so flipping it is enough and no
  // context is needed.
  OGL::g_ogl_config.bIsES = true;
  EXPECT_EQ(m_backend.GetDisplayName(), "OpenGL ES");
}

// Headless on llvmpipe: every backend object exists while it runs and none after.
TEST_F(OGLMainTest, AHeadlessStartMakesEveryObjectAndTheShutdownRemovesThem)
{
  // The device turns the driver's debug output on while the log takes its errors.
  LogCapture gpu_log({"HOST_GPU"});
  // Messages left from before would be counted below as well.
  OSD::ClearMessages();
  ASSERT_TRUE(Start());
  // The probe before the start reads the same driver; the player is told its name once.
  EXPECT_EQ(std::ranges::count_if(OSD::GetMessageTexts(), [](const std::string& text)
                                  { return text.starts_with("Video Info: "); }),
            1);
  EXPECT_EQ(g_backend_info.api_type, APIType::OpenGL);
  ASSERT_NE(g_gfx, nullptr);
  EXPECT_TRUE(g_gfx->IsHeadless());
  EXPECT_FALSE(g_gfx->BindBackbuffer({}));
  EXPECT_NE(OGL::GetOGLGfx(), nullptr);
  EXPECT_NE(g_vertex_manager, nullptr);
  EXPECT_NE(g_perf_query, nullptr);
  EXPECT_NE(g_bounding_box, nullptr);
  EXPECT_NE(g_texture_cache, nullptr);
  EXPECT_NE(g_framebuffer_manager, nullptr);
  EXPECT_NE(OGL::g_sampler_cache, nullptr);
  EXPECT_NE(OGL::ProgramShaderCache::GetUniformStream(), nullptr);
  // The streamed front() is evaluated only when the expectation fails, which means the list is not
  // empty.
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();

  m_backend.Shutdown();
  EXPECT_EQ(g_gfx, nullptr);
  EXPECT_EQ(g_vertex_manager, nullptr);
  EXPECT_EQ(g_texture_cache, nullptr);
  EXPECT_EQ(OGL::g_sampler_cache, nullptr);
  EXPECT_EQ(OGL::ProgramShaderCache::GetUniformStream(), nullptr);
  EXPECT_EQ(OGL::ProgramShaderCache::GetPipelineProgramCount(), 0u);
  // Checked after the shutdown, so errors raised while the objects are destroyed count too.
  EXPECT_FALSE(gpu_log.Contains("type: Error")) << gpu_log.Take();
}

// The palette follows the texel data at the next multiple of its element size; an upload the
// texel buffer cannot hold is refused.
TEST_F(OGLMainTest, TexelUploadsPlaceThePaletteAfterTheData)
{
  ASSERT_TRUE(Start());
  ASSERT_TRUE(g_backend_info.bSupportsPaletteConversion);
  const std::vector<u8> data(11, 0x42);
  const std::vector<u8> palette(32, 0x17);
  // Palette entries are R16, two bytes each: 10 bytes of data already end on a multiple of 2,
  // while 11 are padded to 12.
  const struct
  {
    u32 data_size;
    u32 palette_gap;
  } cases[] = {{10, 10}, {11, 12}};
  for (const auto& c : cases)
  {
    u32 offset = 0;
    u32 palette_offset = 0;
    ASSERT_TRUE(g_vertex_manager->UploadTexelBuffer(
        data.data(), c.data_size, TexelBufferFormat::R8, &offset, palette.data(),
        static_cast<u32>(palette.size()), TexelBufferFormat::R16, &palette_offset));
    // The palette offset counts two-byte elements and the data offset single bytes, so doubling
    // the first gives both in bytes.
    EXPECT_EQ(palette_offset * 2 - offset, c.palette_gap) << c.data_size;
  }

  u32 offset = 0;
  // One byte more than 16 MiB.
  std::vector<u8> huge(0x1000000 + 1);
  EXPECT_FALSE(g_vertex_manager->UploadTexelBuffer(huge.data(), static_cast<u32>(huge.size()),
                                                   TexelBufferFormat::RGBA8, &offset));
  // A refused upload must not spoil the next one; 8 bytes are exactly one R32G32 texel.
  EXPECT_TRUE(
      g_vertex_manager->UploadTexelBuffer(data.data(), 8, TexelBufferFormat::R32G32, &offset));
  GLint bound = 0;
  // The binding query answers for the active unit, so unit 0 is selected first.
  glActiveTexture(GL_TEXTURE0);
  glGetIntegerv(GL_TEXTURE_BINDING_BUFFER, &bound);
  EXPECT_NE(bound, 0);
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}

// Only changed blocks are streamed. Without custom pixel constants binding 3 is left alone and
// the geometry block follows the vertex block; the utility block is bound to all four.
TEST_F(OGLMainTest, ConstantBlocksAreStreamedWhenChanged)
{
  ASSERT_TRUE(Start());
  GLint alignment = 1;
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &alignment);
  // Rounds up to the next multiple of the driver's alignment. With 256, 1664 becomes 1792 and 4112
  // becomes 4352; with 16, both stay as they are.
  const auto align = [&](GLint64 value) { return (value + alignment - 1) / alignment * alignment; };
  const auto start_of = [](GLuint binding)
  {
    // A query that fails writes nothing, and -1 cannot be mistaken for a real offset of 0.
    GLint64 start = -1;
    glGetInteger64i_v(GL_UNIFORM_BUFFER_START, binding, &start);
    return start;
  };
  const auto size_of = [](GLuint binding)
  {
    GLint64 size = -1;
    glGetInteger64i_v(GL_UNIFORM_BUFFER_SIZE, binding, &size);
    return size;
  };

  VideoCommon::ConsoleServices& console = m_system.GetVideoConsole();
  const std::array<u8, 16> utility{};
  OGL::ProgramShaderCache::UploadConstants(utility.data(), static_cast<u32>(utility.size()));
  for (GLuint binding = 1; binding <= 4; ++binding)
  {
    EXPECT_EQ(size_of(binding), 16) << binding;
    EXPECT_EQ(start_of(binding), start_of(1)) << binding;
  }
  const GLint64 utility_start = start_of(1);

  // Every flag is lowered and the custom constants emptied, so the next upload has no reason to
  // stream. A new block would move the start of binding 1, which is how the test would notice.
  console.GetPixelShaderManager().custom_constants = {};
  console.GetPixelShaderManager().dirty = false;
  console.GetPixelShaderManager().custom_constants_dirty = false;
  console.GetVertexShaderManager().dirty = false;
  console.GetGeometryShaderManager().dirty = false;
  OGL::ProgramShaderCache::UploadConstants(console);
  EXPECT_EQ(start_of(1), utility_start) << "nothing changed, nothing streamed";

  // One raised flag is enough to move bindings 1, 2 and 4 together, as the offsets below show.
  console.GetVertexShaderManager().dirty = true;
  OGL::ProgramShaderCache::UploadConstants(console);
  EXPECT_FALSE(console.GetVertexShaderManager().dirty);
  const GLint64 block = start_of(1);
  EXPECT_GT(block, utility_start);
  EXPECT_EQ(block % alignment, 0);
  EXPECT_EQ(size_of(1), 1664);
  EXPECT_EQ(start_of(2), block + align(1664));
  EXPECT_EQ(size_of(2), 4112);
  // Each block starts at the aligned end of the one before: with an alignment of 256, binding 4
  // begins 1792 + 4352 = 6144 bytes after binding 1.
  EXPECT_EQ(start_of(4), block + align(1664) + align(4112));
  EXPECT_EQ(size_of(4), 64);
  EXPECT_EQ(start_of(3), utility_start) << "binding 3 keeps the utility block";
  EXPECT_EQ(glGetError(), GLenum{GL_NO_ERROR});
}
