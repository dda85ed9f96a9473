/*
 * Creates a GL context and handles frames by uploading them to a single texture and drawing a
 * four-vertex strip. Create runs Initialize once, which makes the program, texture and vertex
 * array that ShowImage reuses for each frame. ShowImage re-reads the window size, uploads, draws
 * and swaps, in that order. The remaining public methods just ask the context, so they need a
 * window that Create returned.
 */
#include "VideoBackends/Software/SWOGLWindow.h"

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/GL/GLUtil.h"
#include "Common/Host/WindowSystemInfo.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Software/SWTexture.h"

namespace Software
{
namespace
{
// No vertex buffer is read: IDs 0 to 3 give the corners (0,0), (1,0), (0,1) and (1,1), scaled to
// -1..1. The negated y turns the image over, so that the first uploaded row belongs at the top: t
// = -0.25 reads as 0.75 under GL's default repeat wrap, and clamping would break this.
constexpr const char* kVertexShader =
    "out vec2 TexCoord;\n"
    "void main() {\n"
    "\tvec2 rawpos = vec2(gl_VertexID & 1, (gl_VertexID & 2) >> 1);\n"
    "\tgl_Position = vec4(rawpos * 2.0 - 1.0, 0.0, 1.0);\n"
    "\tTexCoord = vec2(rawpos.x, -rawpos.y);\n"
    "}\n";
constexpr const char* kFragmentShader = "in vec2 TexCoord;\n"
                                        "out vec4 ColorOut;\n"
                                        "uniform sampler2D samp;\n"
                                        "void main() {\n"
                                        "\tColorOut = texture(samp, TexCoord);\n"
                                        "}\n";
// The unit the image is bound to while it is drawn.
constexpr GLenum kImageTextureUnit = GL_TEXTURE9;
} // namespace

SWOGLWindow::SWOGLWindow() = default;
SWOGLWindow::~SWOGLWindow() = default;

std::unique_ptr<SWOGLWindow> SWOGLWindow::Create(const WindowSystemInfo& wsi)
{
  // make_unique cannot reach the private constructor.
  std::unique_ptr<SWOGLWindow> window(new SWOGLWindow());
  if (!window->Initialize(wsi))
  {
    PanicAlertFmtT(VIDEO, "Failed to create OpenGL window");
    return nullptr;
  }
  return window;
}

bool SWOGLWindow::Initialize(const WindowSystemInfo& wsi)
{
  m_gl_context = GLContext::Create(wsi, false, true, false);
  if (!m_gl_context)
    return false;

  if (!GLExtensions::Init(*m_gl_context))
  {
    ERROR_LOG_FMT(VIDEO, "GLExtensions::Init failed!Does your video card support OpenGL 2.0?");
    return false;
  }
  if (GLExtensions::Version() < 310)
  {
    ERROR_LOG_FMT(VIDEO, "OpenGL Version {} detected, but at least 3.1 is required.",
                  GLExtensions::Version());
    return false;
  }

  // The version directive has to come first in a shader, and ES fragment shaders have no default
  // float precision, so the header goes before both sources.
  const std::string header =
      m_gl_context->IsGLES() ? "#version 300 es\nprecision highp float;\n" : "#version 140\n";
  m_image_program = GLSupport::CompileProgram(header + kVertexShader, header + kFragmentShader);

  glUseProgram(m_image_program);
  glUniform1i(glGetUniformLocation(m_image_program, "samp"), 0);
  glGenTextures(1, &m_image_texture);
  glBindTexture(GL_TEXTURE_2D, m_image_texture);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  // GL's default minifying filter reads mipmaps, and only level 0 is uploaded, so the texture
  // would be incomplete without this.
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  glGenVertexArrays(1, &m_image_vao);
  return true;
}

bool SWOGLWindow::IsHeadless() const
{
  return m_gl_context->IsHeadless();
}

u32 SWOGLWindow::GetBackbufferWidth() const
{
  return m_gl_context->GetBackBufferWidth();
}

u32 SWOGLWindow::GetBackbufferHeight() const
{
  return m_gl_context->GetBackBufferHeight();
}

void SWOGLWindow::UpdateSurfaceSize()
{
  m_gl_context->Update();
}

void SWOGLWindow::ShowImage(const AbstractTexture* image, const Rectangle&)
{
  // Every texture of this backend is a SWTexture (SWGfx makes them).
  const auto* texture = static_cast<const SWTexture*>(image);
  const GLsizei width = static_cast<GLsizei>(texture->GetWidth());
  const GLsizei height = static_cast<GLsizei>(texture->GetHeight());

  // Comes before the viewport call, so that the viewport follows a window resized since the last
  // frame.
  m_gl_context->Update();
  glViewport(0, 0, static_cast<GLsizei>(m_gl_context->GetBackBufferWidth()),
             static_cast<GLsizei>(m_gl_context->GetBackBufferHeight()));

  glActiveTexture(kImageTextureUnit);
  glBindTexture(GL_TEXTURE_2D, m_image_texture);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  // Counted in texels, not bytes; the rows are packed at width * 4 bytes, which also meets the
  // alignment of 4.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, width);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
               texture->GetData(0, 0));

  glUseProgram(m_image_program);
  glBindVertexArray(m_image_vao);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  m_gl_context->Swap();
}
} // namespace Software
