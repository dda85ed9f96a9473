#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <glslang/Public/ShaderLang.h>

#include "Common/CommonTypes.h"
#include "Common/GL/GLUtil.h"
#include "VideoCommon/Backend/AbstractShader.h"

namespace OGL
{
// One compiled stage: a GL shader object, or a whole GL program for compute.
class OGLShader final : public AbstractShader
{
public:
  OGLShader(ShaderStage stage, GLenum gl_type, GLuint gl_shader, std::string source,
            std::string name);
  OGLShader(GLuint gl_compute_program, std::string source, std::string name);
  ~OGLShader() override;

  // None when the source does not compile (the program shader cache reports it).
  static std::unique_ptr<OGLShader> CreateFromSource(ShaderStage stage, std::string_view source,
                                                     glslang::TShader::Includer* shader_includer,
                                                     std::string_view name);
  // The source with every "#include" line that the handler answers replaced by its text.
  static std::string ResolveIncludes(glslang::TShader::Includer* shader_includer,
                                     std::string_view source, std::string_view current_file,
                                     std::size_t depth);

  // Pipeline programs are keyed by it.
  u64 GetID() const { return m_identity; }
  GLenum GetGLShaderType() const { return m_gl_type; }
  GLuint GetGLShaderID() const { return m_gl_shader; }
  GLuint GetGLComputeProgramID() const { return m_gl_compute_program; }
  const std::string& GetSource() const { return m_source_text; }
  const std::string& GetName() const { return m_name; }
  // Held while a program that uses this shader object links (ProgramShaderCache).
  std::mutex& GetLinkLock() const { return m_link_lock; }

private:
  const u64 m_identity;
  const GLenum m_gl_type;
  const GLuint m_gl_shader;
  const GLuint m_gl_compute_program;
  const std::string m_source_text;
  const std::string m_name;
  mutable std::mutex m_link_lock;
};
} // namespace OGL
