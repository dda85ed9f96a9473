/*
 * Helpers that issue GL calls directly, so a context must be current and its functions loaded
 * beforehand.
 */
#include "Common/GL/GLUtil.h"

#include <algorithm>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"

namespace GLSupport
{
void EnablePrimitiveRestart(const GLContext& context)
{
  constexpr GLuint restart_index = 0xFFFF;
  if (context.IsGLES())
  {
    // GLES fixes the restart index at the index type's highest value, 0xFFFF for 16-bit indices,
    // so none is set.
    glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX);
  }
  else if (GLExtensions::Version() < 310)
  {
    // Before GL 3.1 restart comes from the NV extension, which is client state rather than a
    // glEnable capability.
    glEnableClientState(GL_PRIMITIVE_RESTART_NV);
    glPrimitiveRestartIndexNV(restart_index);
  }
  else
  {
    glEnable(GL_PRIMITIVE_RESTART);
    glPrimitiveRestartIndex(restart_index);
  }
}

GLuint CompileProgram(const std::string& vertex_source, const std::string& fragment_source)
{
  const GLuint vertex_shader = glCreateShader(GL_VERTEX_SHADER);
  const GLuint fragment_shader = glCreateShader(GL_FRAGMENT_SHADER);
  const char* vertex_text = vertex_source.c_str();
  const char* fragment_text = fragment_source.c_str();
  glShaderSource(vertex_shader, 1, &vertex_text, nullptr);
  glShaderSource(fragment_shader, 1, &fragment_text, nullptr);
  glCompileShader(vertex_shader);
  glCompileShader(fragment_shader);

  const GLuint program = glCreateProgram();
  glAttachShader(program, vertex_shader);
  glAttachShader(program, fragment_shader);
  glLinkProgram(program);
  // Attached shaders are only flagged for deletion here and go away with the program.
  glDeleteShader(vertex_shader);
  glDeleteShader(fragment_shader);
  return program;
}

void SetObjectLabel(GLenum identifier, GLuint name, std::string_view label)
{
  // The limit counts the terminating zero.
  GLint limit = 0;
  glGetIntegerv(GL_MAX_LABEL_LENGTH, &limit);
  // A limit of 256 keeps at most 255 bytes; a limit of 0 or 1 keeps none.
  const std::size_t kept = std::min(label.size(), static_cast<std::size_t>(std::max(limit - 1, 0)));
  if (kept == 0)
    return;
  glObjectLabel(identifier, name, static_cast<GLsizei>(kept), label.data());
}
} // namespace GLSupport
