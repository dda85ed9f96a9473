/*
 * Turns shader source into a GL object and owns that object until destruction. CreateFromSource
 * first expands the include lines through the caller's handler, then has ProgramShaderCache
 * compile the result, and wraps the GL name only if that worked. Compute sources become a whole
 * program, while the other stages stay shader objects to be linked into pipelines later. The
 * stored source is the expanded text, not the text passed in.
 */
#include "VideoBackends/OGL/OGLShader.h"

#include <optional>
#include <utility>

#include "Common/GL/GLUtil.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace OGL
{
namespace
{
GLenum GetGLShaderTypeForStage(ShaderStage stage)
{
  switch (stage)
  {
  case ShaderStage::Vertex:
    return GL_VERTEX_SHADER;
  case ShaderStage::Geometry:
    return GL_GEOMETRY_SHADER;
  case ShaderStage::Pixel:
    return GL_FRAGMENT_SHADER;
  case ShaderStage::Compute:
    return GL_COMPUTE_SHADER;
  }
  return 0;
}

void Label(GLenum identifier, GLuint name, const std::string& label)
{
  if (!label.empty() && g_backend_info.bSupportsSettingObjectNames)
    GLSupport::SetObjectLabel(identifier, name, label);
}

constexpr std::string_view kIncludeDirective = "#include";
// A file that includes itself would otherwise nest without end.
constexpr std::size_t kMaxIncludeDepth = 64;

// The included text of one "#include" line, or none when the line names nothing or the handler
// has no such file.
std::optional<std::string_view> IncludedText(glslang::TShader::Includer& includer,
                                             std::string_view line, std::string_view current_file,
                                             std::size_t depth, std::string* requested)
{
  std::size_t pos = line.find_first_not_of(" \t", kIncludeDirective.size());
  const char open = pos == std::string_view::npos ? '\0' : line[pos];
  const std::string including(current_file);
  glslang::TShader::Includer::IncludeResult* result = nullptr;
  if (open == '<' || open == '"')
  {
    const char close = open == '<' ? '>' : '"';
    // Searches past the opening mark. In #include "a.glsl" the marks are at 9 and 16, so the name
    // is the 6 characters from 10.
    const std::size_t end = line.find(close, pos + 1);
    // A name that is never closed is not passed to the handler, and the line stays in the source.
    if (end == std::string_view::npos)
      return std::nullopt;
    *requested = std::string(line.substr(pos + 1, end - pos - 1));
    result = open == '<' ? includer.includeSystem(requested->c_str(), including.c_str(), depth)
                         : includer.includeLocal(requested->c_str(), including.c_str(), depth);
  }
  else
  {
    // With neither a quote nor a bracket the handler is still asked, for an empty name, and its
    // answer decides.
    requested->clear();
    result = includer.includeLocal("", including.c_str(), depth);
  }
  if (!result || !result->headerData)
    return std::nullopt;
  // The length comes from the handler, so the text need not end at a null character.
  return std::string_view(result->headerData, result->headerLength);
}
} // namespace

// For the stages other than compute: the destructor picks the GL delete call by stage, and with a
// compute stage it would not delete this shader object.
OGLShader::OGLShader(ShaderStage stage, GLenum gl_type, GLuint gl_shader, std::string source,
                     std::string name)
    : AbstractShader(stage), m_identity(ProgramShaderCache::GenerateShaderID()), m_gl_type(gl_type),
      m_gl_shader(gl_shader), m_gl_compute_program(0), m_source_text(std::move(source)),
      m_name(std::move(name))
{
  // The parameter was moved from in the initialiser list, so the label has to come from the
  // member.
  Label(GL_SHADER, m_gl_shader, m_name);
}

OGLShader::OGLShader(GLuint gl_compute_program, std::string source, std::string name)
    : AbstractShader(ShaderStage::Compute), m_identity(ProgramShaderCache::GenerateShaderID()),
      m_gl_type(GL_COMPUTE_SHADER), m_gl_shader(0), m_gl_compute_program(gl_compute_program),
      m_source_text(std::move(source)), m_name(std::move(name))
{
  Label(GL_PROGRAM, m_gl_compute_program, m_name);
}

OGLShader::~OGLShader()
{
  // A shader object still attached to a program is only marked here; GL frees it once it is
  // detached.
  if (m_stage == ShaderStage::Compute)
    glDeleteProgram(m_gl_compute_program);
  else
    glDeleteShader(m_gl_shader);
}

std::unique_ptr<OGLShader> OGLShader::CreateFromSource(ShaderStage stage, std::string_view source,
                                                       glslang::TShader::Includer* shader_includer,
                                                       std::string_view name)
{
  // The top-level source has no file name and counts as depth 1.
  std::string text = ResolveIncludes(shader_includer, source, "", 1);
  if (stage == ShaderStage::Compute)
  {
    GLProgram program;
    if (!ProgramShaderCache::CompileComputeProgram(program, text))
      return nullptr;
    return std::make_unique<OGLShader>(program.glprogid, std::move(text), std::string(name));
  }

  const GLenum type = GetGLShaderTypeForStage(stage);
  const GLuint shader = ProgramShaderCache::CompileSingleShader(type, text);
  if (shader == 0)
    return nullptr;
  return std::make_unique<OGLShader>(stage, type, shader, std::move(text), std::string(name));
}

// Works line by line and calls itself on each included text, passing the requested name on as the
// including file. Each line copied gets a newline, so a source without a final one gains it.
// Without a handler the source is returned unchanged.
std::string OGLShader::ResolveIncludes(glslang::TShader::Includer* shader_includer,
                                       std::string_view source, std::string_view current_file,
                                       std::size_t depth)
{
  if (!shader_includer)
    return std::string(source);

  std::string result;
  result.reserve(source.size());
  std::size_t start = 0;
  while (start < source.size())
  {
    const std::size_t end = source.find('\n', start);
    const std::size_t line_end = end == std::string_view::npos ? source.size() : end;
    const std::string_view line = source.substr(start, line_end - start);
    start = line_end + 1;

    // The directive must start in the first column; an indented one is copied as plain text. So is
    // one met deeper than the limit, which ends a cycle of includes.
    if (line.starts_with(kIncludeDirective) && depth <= kMaxIncludeDepth)
    {
      std::string requested;
      if (const auto text = IncludedText(*shader_includer, line, current_file, depth, &requested))
      {
        result += ResolveIncludes(shader_includer, *text, requested, depth + 1);
        continue;
      }
    }
    result += line;
    result += '\n';
  }
  return result;
}
} // namespace OGL
