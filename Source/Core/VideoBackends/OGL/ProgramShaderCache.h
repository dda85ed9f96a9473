#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace VideoCommon
{
class ConsoleServices;
}

namespace OGL
{
class GLVertexFormat;
class OGLShader;
class StreamBuffer;

// The GL names of one program and its shader objects; 0 where unused.
struct GLProgram
{
  u32 vsid = 0;
  u32 gsid = 0;
  u32 psid = 0;
  u32 glprogid = 0;

  void Destroy();
  // glUseProgram, unless it is the program bound last on the GPU thread.
  void Bind() const;
  // Attribute and fragment-output locations, for drivers without explicit locations.
  void SetProgramBindings(bool is_compute) const;
  // Uniform-block and sampler bindings, for drivers without binding layout qualifiers.
  void SetProgramVariables() const;
};

struct PipelineProgramKey
{
  u64 vertex_shader_id = 0;
  u64 geometry_shader_id = 0;
  u64 pixel_shader_id = 0;

  bool operator==(const PipelineProgramKey&) const = default;
};

struct PipelineProgramKeyHash
{
  std::size_t operator()(const PipelineProgramKey& key) const;
};

// One linked program, shared by every pipeline made of the same three shaders.
struct PipelineProgram
{
  PipelineProgramKey key;
  GLProgram shader;
  std::atomic<u64> reference_count{1};
  // Came from a program binary, or its binary was read back already.
  bool binary_fetched = false;
};

// Turns GLSL text into GL programs and tracks the program and vertex array bound on the GPU
// thread. The compile, link and pipeline-program operations also run on the shader compiler's
// workers, each with a shared context current.
class ProgramShaderCache
{
public:
  static void Init();
  static void Shutdown();

  static void CreateHeader();
  static const std::string& GetHeader();
  static std::string GetGLSLVersionString();
  static u64 GenerateShaderID();

  static u32 CompileSingleShader(u32 type, std::string_view code);
  static bool CompileComputeProgram(GLProgram& shader, std::string_view code);
  static bool CheckShaderCompileResult(u32 id, u32 type, std::string_view code);
  static bool CheckProgramLinkResult(u32 id, std::string_view vcode, std::string_view gcode,
                                     std::string_view pcode);

  static PipelineProgram* GetPipelineProgram(const GLVertexFormat* vertex_format,
                                             const OGLShader* vertex_shader,
                                             const OGLShader* geometry_shader,
                                             const OGLShader* pixel_shader, const void* cache_data,
                                             std::size_t cache_data_size);
  static void ReleasePipelineProgram(PipelineProgram* prog);
  // Live pipeline programs, for tests and statistics.
  static std::size_t GetPipelineProgramCount();

  static void BindVertexFormat(const GLVertexFormat* vertex_format);
  static void InvalidateVertexFormatIfBound(u32 vao);
  static bool IsValidVertexFormatBound();
  static void ReBindVertexFormat();
  static void InvalidateLastProgram();
  static u32 GetBoundProgram();

  // The constant records that changed, before a draw.
  static void UploadConstants(VideoCommon::ConsoleServices& console);
  // One block of utility uniforms, bound to every constant binding.
  static void UploadConstants(const void* data, u32 data_size);

  static u32 GetUniformBlockSize();
  static StreamBuffer* GetUniformStream();

  // Set on a thread whose current context shares objects with the main one.
  static void SetOnSharedContext(bool on_shared_context);
};
} // namespace OGL
