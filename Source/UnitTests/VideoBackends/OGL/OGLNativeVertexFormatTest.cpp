#include "VideoBackends/OGL/OGLNativeVertexFormat.h"

#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/GL/GLTestContext.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLDeviceFixture.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoBackends/OGL/OGLVertexManager.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// The device and the vertex manager whose stream buffers the vertex arrays read.
class OGLNativeVertexFormatTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    ForgetDriverDetails();
    m_saved_config = OGL::g_ogl_config;
    m_saved_info = g_backend_info;
    std::unique_ptr<GLContext> context = GLContext::Create(WindowSystemInfo{}, false, true, false);
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(OGL::FillBackendInfo(*context));
    g_gfx = std::make_unique<OGL::OGLGfx>(std::move(context), 1.0f);
    m_errors.Install();
    OGL::ProgramShaderCache::Init();
    g_vertex_manager = std::make_unique<OGL::OGLVertexManager>();
    ASSERT_TRUE(g_vertex_manager->Initialize(m_system.GetVideoConsole()));
  }
  void TearDown() override
  {
    if (g_gfx)
    {
      for (const std::string& error : m_errors.Take())
        ADD_FAILURE() << error;
      EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    }
    g_vertex_manager.reset();
    g_gfx.reset();
    OGL::g_ogl_config = m_saved_config;
    g_backend_info = m_saved_info;
    HardwareFixture::TearDown();
  }

  static GLint Attribute(GLuint location, GLenum name)
  {
    GLint value = -1;
    glGetVertexAttribiv(location, name, &value);
    return value;
  }

  GLErrorRecorder m_errors;
  OGL::VideoConfig m_saved_config;
  BackendInfo m_saved_info;
};

VertexAttribute Attr(ComponentFormat type, int components, int offset, bool integer = false)
{
  VertexAttribute attribute{};
  attribute.type = type;
  attribute.components = components;
  attribute.offset = offset;
  attribute.enable = true;
  attribute.integer = integer;
  return attribute;
}
} // namespace

TEST_F(OGLNativeVertexFormatTest, AttributesPointIntoTheVertexStream)
{
  VertexDeclaration declaration{};
  declaration.stride = 28;
  declaration.position = Attr(ComponentFormat::Float, 3, 0);
  declaration.colors[0] = Attr(ComponentFormat::UByte, 4, 12);
  declaration.texcoords[1] = Attr(ComponentFormat::Short, 2, 16);
  declaration.posmtx = Attr(ComponentFormat::UByte, 4, 20, true);
  // An unnamed float code reads as a float.
  declaration.normals[1] = Attr(ComponentFormat::InvalidFloat6, 1, 24);

  AlertRecorder alerts;
  const auto format = g_gfx->CreateNativeVertexFormat(declaration);
  EXPECT_TRUE(alerts.texts().empty());
  const auto* gl_format = static_cast<const OGL::GLVertexFormat*>(format.get());
  const auto* manager = static_cast<const OGL::OGLVertexManager*>(g_vertex_manager.get());
  glBindVertexArray(gl_format->VAO);

  GLint element_buffer = 0;
  glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &element_buffer);
  EXPECT_EQ(static_cast<u32>(element_buffer), manager->GetIndexBufferName());

  const struct
  {
    GLuint location;
    GLint size;
    GLenum type;
    GLint offset;
    bool integer;
  } expected[] = {
      {0, 3, GL_FLOAT, 0, false},  {5, 4, GL_UNSIGNED_BYTE, 12, false},
      {9, 2, GL_SHORT, 16, false}, {1, 4, GL_UNSIGNED_BYTE, 20, true},
      {3, 1, GL_FLOAT, 24, false},
  };
  for (const auto& e : expected)
  {
    SCOPED_TRACE(e.location);
    EXPECT_EQ(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
    EXPECT_EQ(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_SIZE), e.size);
    EXPECT_EQ(static_cast<GLenum>(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_TYPE)), e.type);
    EXPECT_EQ(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 28);
    EXPECT_EQ(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_INTEGER),
              e.integer ? GL_TRUE : GL_FALSE);
    if (!e.integer)
    {
      EXPECT_EQ(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_NORMALIZED), GL_TRUE);
    }
    EXPECT_EQ(static_cast<u32>(Attribute(e.location, GL_VERTEX_ATTRIB_ARRAY_BUFFER_BINDING)),
              manager->GetVertexBufferName());
    void* pointer = nullptr;
    glGetVertexAttribPointerv(e.location, GL_VERTEX_ATTRIB_ARRAY_POINTER, &pointer);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(pointer), static_cast<std::uintptr_t>(e.offset));
  }
  for (const GLuint unused : {2u, 4u, 6u, 8u, 10u, 15u})
    EXPECT_EQ(Attribute(unused, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_FALSE) << unused;
  glBindVertexArray(0);
}

// A stride that is not a multiple of 4 is reported, and the vertex array is still made.
TEST_F(OGLNativeVertexFormatTest, UnevenStrideIsReportedAndStillWorks)
{
  VertexDeclaration declaration{};
  declaration.stride = 6;
  declaration.position = Attr(ComponentFormat::Short, 3, 0);
  AlertRecorder alerts;
  auto format = g_gfx->CreateNativeVertexFormat(declaration);
  EXPECT_TRUE(alerts.Saw("Uneven vertex stride: 6"));
  const GLuint vao = static_cast<const OGL::GLVertexFormat*>(format.get())->VAO;
  EXPECT_TRUE(glIsVertexArray(vao));
  glBindVertexArray(vao);
  EXPECT_EQ(Attribute(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED), GL_TRUE);
  EXPECT_EQ(Attribute(0, GL_VERTEX_ATTRIB_ARRAY_STRIDE), 6);
  glBindVertexArray(0);

  // A vertex array bound through the program cache is forgotten with its format.
  OGL::ProgramShaderCache::BindVertexFormat(static_cast<const OGL::GLVertexFormat*>(format.get()));
  EXPECT_TRUE(OGL::ProgramShaderCache::IsValidVertexFormatBound());
  format.reset();
  EXPECT_FALSE(OGL::ProgramShaderCache::IsValidVertexFormatBound());
  EXPECT_FALSE(glIsVertexArray(vao));
}
