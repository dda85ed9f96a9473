/*
 * Ties a linked program to the state it is drawn with, and hands out the program's binary for a
 * cache. ProgramShaderCache supplies the program, which several pipelines may share; each pipeline
 * gives its hold back in the destructor. The raw binary from GetCacheData starts with the format
 * word that GL needs to load it again.
 */
#include "VideoBackends/OGL/OGLPipeline.h"

#include <cstring>

#include "VideoBackends/OGL/OGLNativeVertexFormat.h"
#include "VideoBackends/OGL/OGLShader.h"
#include "VideoBackends/OGL/ProgramShaderCache.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace OGL
{
namespace
{
// The binary format word before the program binary.
constexpr std::size_t kFormatSize = sizeof(u32);
} // namespace

// The primitive's value indexes the table directly, so the table must keep the enum's order and
// cover each of its values.
GLenum OGLPipeline::GetGLPrimitiveForState(const RasterizationState& state)
{
  constexpr GLenum kPrimitives[] = {GL_POINTS, GL_LINES, GL_TRIANGLES, GL_TRIANGLE_STRIP};
  return kPrimitives[state.primitive];
}

OGLPipeline::OGLPipeline(const AbstractPipelineConfig& config, const GLVertexFormat* vertex_format,
                         const RasterizationState& rasterization_state,
                         const DepthState& depth_state, const BlendingState& blending_state,
                         PipelineProgram* program, GLenum gl_primitive)
    : m_config(config), m_vertex_layout(vertex_format), m_raster_word(rasterization_state),
      m_depth_word(depth_state), m_blend_word(blending_state), m_shared_program(program),
      m_primitive_mode(gl_primitive)
{
}

OGLPipeline::~OGLPipeline()
{
  ProgramShaderCache::ReleasePipelineProgram(m_shared_program);
}

std::unique_ptr<OGLPipeline> OGLPipeline::Create(const AbstractPipelineConfig& config,
                                                 const void* cache_data,
                                                 std::size_t cache_data_size)
{
  const auto* vertex_format = static_cast<const GLVertexFormat*>(config.vertex_format);
  PipelineProgram* program = ProgramShaderCache::GetPipelineProgram(
      vertex_format, static_cast<const OGLShader*>(config.vertex_shader),
      static_cast<const OGLShader*>(config.geometry_shader),
      static_cast<const OGLShader*>(config.pixel_shader), cache_data, cache_data_size);
  // No pipeline exists yet, so there is no program to release.
  if (!program)
    return nullptr;

  return std::make_unique<OGLPipeline>(config, vertex_format, config.rasterization_state,
                                       config.depth_state, config.blending_state, program,
                                       GetGLPrimitiveForState(config.rasterization_state));
}

std::vector<u8> OGLPipeline::GetCacheData() const
{
  // The flag lives in the shared program, so once one pipeline has returned the binary, the others
  // using that program return nothing.
  if (!g_backend_info.bSupportsShaderBinaries || m_shared_program->binary_fetched)
    return {};

  const GLuint program = m_shared_program->shader.glprogid;
  GLint length = 0;
  glGetProgramiv(program, GL_PROGRAM_BINARY_LENGTH, &length);
  if (length <= 0)
    return {};

  // A pending error must not be taken for one of the read-back.
  glGetError();
  std::vector<u8> data(static_cast<std::size_t>(length) + kFormatSize);
  GLsizei written = 0;
  GLenum format = 0;
  glGetProgramBinary(program, length, &written, &format, data.data() + kFormatSize);
  if (glGetError() != GL_NO_ERROR || written <= 0)
    return {};

  const u32 format_word = format;
  std::memcpy(data.data(), &format_word, kFormatSize);
  // GL may write less than the length it announced: 1000 bytes written leave 1004 with the format
  // word.
  data.resize(static_cast<std::size_t>(written) + kFormatSize);
  // Set only on success, so a failed read-back can be tried again.
  m_shared_program->binary_fetched = true;
  return data;
}
} // namespace OGL
