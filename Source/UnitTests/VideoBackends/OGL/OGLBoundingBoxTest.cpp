#include <gtest/gtest.h>

#include "Common/GL/GLExtensions/GLFunctions.h"
#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLBoundingBox.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

namespace
{
constexpr const char* kWidenShader = R"(#version 430 core
layout(local_size_x = 1) in;
layout(std430, binding = 0) buffer BBox { int values[4]; };
void main()
{
  atomicMin(values[0], 17);
  atomicMax(values[1], 300);
  atomicMin(values[2], 9);
  atomicMax(values[3], 200);
}
)";

GLuint CompileCompute(const char* source)
{
  const GLuint shader = glCreateShader(GL_COMPUTE_SHADER);
  glShaderSource(shader, 1, &source, nullptr);
  glCompileShader(shader);
  const GLuint program = glCreateProgram();
  glAttachShader(program, shader);
  glLinkProgram(program);
  glDeleteShader(shader);
  GLint linked = GL_FALSE;
  glGetProgramiv(program, GL_LINK_STATUS, &linked);
  EXPECT_EQ(linked, GL_TRUE);
  return program;
}
} // namespace

class OGLBoundingBoxTest : public GLTest
{
protected:
  void SetUp() override
  {
    GLTest::SetUp();
    m_saved_config = g_active_config;
    m_saved_info = g_backend_info;
    g_active_config.bBBoxEnable = true;
    g_backend_info.bSupportsBBox = true;
  }
  void TearDown() override
  {
    g_active_config = m_saved_config;
    g_backend_info = m_saved_info;
    GLTest::TearDown();
  }

private:
  VideoConfig m_saved_config;
  BackendInfo m_saved_info;
};

// The box lives at storage binding 0, where the pixel shaders find it: what a shader widens
// reads back, and what the CPU writes the shader sees.
TEST_F(OGLBoundingBoxTest, ValuesTravelBetweenTheCPUAndShadersAtBindingZero)
{
  ASSERT_TRUE(m_gl->Ok());
  {
    OGL::OGLBoundingBox box;
    ASSERT_TRUE(box.Initialize());
    EXPECT_EQ(box.Get(0), 0);
    EXPECT_EQ(box.Get(3), 0);

    box.Set(0, 100);
    box.Set(1, 20);
    box.Set(2, 50);
    box.Set(3, 60);
    box.Flush();

    const GLuint program = CompileCompute(kWidenShader);
    glUseProgram(program);
    glDispatchCompute(1, 1, 1);
    glUseProgram(0);
    glDeleteProgram(program);

    // Nothing changed on the CPU since: the flush only makes the next read reach the GPU.
    box.Flush();
    EXPECT_EQ(box.Get(0), 17);
    EXPECT_EQ(box.Get(1), 300);
    EXPECT_EQ(box.Get(2), 9);
    EXPECT_EQ(box.Get(3), 200);
  }
  m_gl->ExpectNoErrors();
}
