/*
 * Runs GL contexts on Mesa's software driver: which version and mode a request yields, which
 * window systems are refused, whether a worker's program can be used on the main context, and what
 * happens when entry points are missing. GL functions are called through global pointers that
 * GLExtensions::Init fills from a context. They outlive the test that loaded them, so a test that
 * spoils them has to load them again.
 */
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/GL/GLUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/LogCapture.h"

namespace
{
// glGetString returns null on an error, and a std::string must not be built from null, so that
// case becomes an empty string.
std::string GLString(GLenum name)
{
  const GLubyte* text = glGetString(name);
  return text ? reinterpret_cast<const char*>(text) : "";
}

// The corners are computed from gl_VertexID, so no vertex buffer is needed. Ids 0, 1 and 2 give
// (-1,-1), (3,-1) and (-1,3), a triangle that contains the whole clip square from -1 to 1.
constexpr const char* kVertexShader = R"(#version 330 core
// One triangle over the whole target.
void main()
{
  vec2 corner = vec2(float((gl_VertexID & 1) * 4 - 1), float((gl_VertexID >> 1) * 4 - 1));
  gl_Position = vec4(corner, 0.0, 1.0);
}
)";
constexpr const char* kFragmentShader = R"(#version 330 core
out vec4 colour;
void main() { colour = vec4(1.0, 0.5, 0.25, 1.0); }
)";
} // namespace

TEST(GLContextTest, HeadlessCoreContextIsTheNewestLlvmpipeOffers)
{
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  EXPECT_TRUE(gl.Context().IsHeadless());
  EXPECT_FALSE(gl.Context().IsShared());
  EXPECT_EQ(gl.Context().GetMode(), GLContext::Mode::OpenGL);
  EXPECT_EQ(gl.Context().GetBackBufferWidth(), 0u);
  // The version is 100 times the major plus 10 times the minor number: 4.5 becomes 450.
  EXPECT_EQ(GLExtensions::Version(), 450u);
  EXPECT_NE(GLString(GL_VERSION).find("4.5 (Core Profile)"), std::string::npos)
      << GLString(GL_VERSION);
  EXPECT_NE(GLString(GL_RENDERER).find("llvmpipe"), std::string::npos);
  EXPECT_TRUE(GLExtensions::Supports("VERSION_4_5"));
  EXPECT_TRUE(GLExtensions::Supports("VERSION_3_0"));
  EXPECT_TRUE(GLExtensions::Supports("GL_ARB_texture_barrier"));
  EXPECT_FALSE(GLExtensions::Supports("GL_NOT_an_extension"));
}

TEST(GLContextTest, PreferGLESGivesAnES32Context)
{
  GLTestContext gl({.prefer_gles = true});
  ASSERT_TRUE(gl.Ok());
  EXPECT_TRUE(gl.Context().IsGLES());
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test: 0
  // means the string starts with the text.
  EXPECT_EQ(GLString(GL_VERSION).rfind("OpenGL ES 3.2", 0), 0u) << GLString(GL_VERSION);
  EXPECT_EQ(GLExtensions::Version(), 320u);
  EXPECT_TRUE(GLExtensions::Supports("VERSION_GLES_3_2"));
  EXPECT_FALSE(GLExtensions::Supports("VERSION_GL"));
}

TEST(GLContextTest, LegacyContextWhenCoreIsNotAsked)
{
  // Declared before the context so that messages logged while it is being created are captured.
  LogCapture log({"Video"});
  GLTestContext gl({.core = false});
  ASSERT_TRUE(gl.Ok());
  EXPECT_NE(GLString(GL_VERSION).find("Mesa"), std::string::npos);
  EXPECT_EQ(GLString(GL_VERSION).find("Core Profile"), std::string::npos);
  EXPECT_FALSE(log.Contains("Using fallback context"));
}

TEST(GLContextTest, OtherWindowSystemsGetNoContext)
{
  for (WindowSystemType type :
       {WindowSystemType::Windows, WindowSystemType::MacOS, WindowSystemType::Wayland})
  {
    EXPECT_EQ(GLContext::Create(WindowSystemInfo(type, nullptr, nullptr, nullptr)), nullptr);
  }
  // An X11 window system without a window has nothing to draw on.
  EXPECT_EQ(GLContext::Create(WindowSystemInfo(WindowSystemType::X11, nullptr, nullptr, nullptr)),
            nullptr);
}

TEST(GLContextTest, ProgramLinkedOnAWorkersSharedContextDrawsOnTheMainOne)
{
  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  std::unique_ptr<GLContext> shared = gl.Context().CreateSharedContext();
  ASSERT_NE(shared, nullptr);
  EXPECT_TRUE(shared->IsShared());
  EXPECT_TRUE(shared->IsHeadless());
  EXPECT_EQ(shared->GetMode(), GLContext::Mode::OpenGL);

  // The worker hands its results over through these two. Both stay 0 if it gives up early.
  std::atomic<GLuint> program = 0;
  std::atomic<GLint> linked = 0;
  std::thread worker(
      [&]
      {
        // A fatal assertion in here returns from the lambda only, not from the test. The main
        // thread notices through linked, which is then still 0 and fails the check after the join.
        ASSERT_TRUE(shared->MakeCurrent());
        // The debug callback is state of a single context, so the worker's context needs its own
        // installation.
        gl.Errors().Install();
        const GLuint made = GLSupport::CompileProgram(kVertexShader, kFragmentShader);
        GLint status = 0;
        glGetProgramiv(made, GL_LINK_STATUS, &status);
        // Another context may rely on a shared object only once the commands that made it have
        // completed, so the worker waits for them before it publishes the name.
        glFinish();
        linked = status;
        program = made;
        // A context can be current on one thread at a time. It is released here because the main
        // thread destroys it after the join.
        EXPECT_TRUE(shared->ClearCurrent());
      });
  worker.join();
  // Programs belong to the share group, so this one lives on although the context that linked it
  // is gone.
  shared.reset();
  ASSERT_EQ(linked.load(), GL_TRUE);

  // The headless context has a back buffer of size zero, so the draw goes to a 4x4 texture
  // instead.
  GLuint texture = 0;
  glGenTextures(1, &texture);
  glBindTexture(GL_TEXTURE_2D, texture);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
  GLuint framebuffer = 0;
  glGenFramebuffers(1, &framebuffer);
  glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), GLenum(GL_FRAMEBUFFER_COMPLETE));
  // The shader reads no attributes, but a core profile still refuses to draw without a bound
  // vertex array object.
  GLuint vertex_array = 0;
  glGenVertexArrays(1, &vertex_array);
  glBindVertexArray(vertex_array);
  glViewport(0, 0, 4, 4);
  // Cleared to zero in all channels, so a draw that did nothing could not pass the colour checks.
  glClearColor(0, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glUseProgram(program);
  glDrawArrays(GL_TRIANGLES, 0, 3);
  glFinish();
  u8 pixels[4 * 4 * 4] = {};
  glReadPixels(0, 0, 4, 4, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  for (int i = 0; i < 16; ++i)
  {
    EXPECT_EQ(pixels[i * 4 + 0], 255);
    // 0.5 * 255 is 127.5, which may be stored as 127 or 128, and 0.25 * 255 is 63.75, hence the
    // tolerance of one. Channels at 1.0 are exact.
    EXPECT_NEAR(pixels[i * 4 + 1], 128, 1);
    EXPECT_NEAR(pixels[i * 4 + 2], 64, 1);
    EXPECT_EQ(pixels[i * 4 + 3], 255);
  }
  glDeleteProgram(program);
  glDeleteVertexArrays(1, &vertex_array);
  glDeleteFramebuffers(1, &framebuffer);
  glDeleteTextures(1, &texture);
  gl.ExpectNoErrors();
}

TEST(GLContextTest, FakeEntryPointsMakeInitFailWithOneLinePerMissingFunction)
{
  // Mesa answers every name, known or not, so the missing entry points come from a context that
  // knows only some of them.
  class PartialContext final : public GLContext
  {
  public:
    explicit PartialContext(GLContext& real) : m_real(real) { m_opengl_mode = Mode::OpenGL; }
    void* GetFuncAddress(const std::string& name) override
    {
      if (name == "glClear" || name == "glDrawArrays")
        return nullptr;
      return m_real.GetFuncAddress(name);
    }

  private:
    GLContext& m_real;
  };

  GLTestContext gl;
  ASSERT_TRUE(gl.Ok());
  PartialContext partial(gl.Context());
  LogCapture log({"Video"});
  EXPECT_FALSE(GLExtensions::Init(partial));
  const std::string text = log.Take();
  EXPECT_NE(text.find("Couldn't load function glClear"), std::string::npos) << text;
  EXPECT_NE(text.find("Couldn't load function glDrawArrays"), std::string::npos) << text;
  // Every row was still tried: the rest are loaded.
  EXPECT_NE(glClipControl, nullptr);
  EXPECT_EQ(glClear, nullptr);
  // The failed Init left glClear and glDrawArrays null in the global pointers. They are loaded
  // again from the real context before anything else calls GL.
  ASSERT_TRUE(GLExtensions::Init(gl.Context()));
}

TEST(GLContextTest, PrimitiveRestartInTheContextsForm)
{
  {
    // Each context has its own block, so the desktop one is destroyed before the ES one is
    // created.
    GLTestContext gl;
    ASSERT_TRUE(gl.Ok());
    GLSupport::EnablePrimitiveRestart(gl.Context());
    EXPECT_TRUE(glIsEnabled(GL_PRIMITIVE_RESTART));
    GLint index = 0;
    glGetIntegerv(GL_PRIMITIVE_RESTART_INDEX, &index);
    // On desktop GL the restart index is a setting, here the largest 16-bit index. The fixed-index
    // form checked for ES always uses the largest value of the index type, so there is no number
    // to query.
    EXPECT_EQ(index, 0xFFFF);
  }
  {
    GLTestContext gl({.prefer_gles = true});
    ASSERT_TRUE(gl.Ok());
    GLSupport::EnablePrimitiveRestart(gl.Context());
    EXPECT_TRUE(glIsEnabled(GL_PRIMITIVE_RESTART_FIXED_INDEX));
  }
}
