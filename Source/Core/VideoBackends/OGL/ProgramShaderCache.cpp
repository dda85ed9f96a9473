/*
 * Turns shader text into GL programs and keeps the GL state that goes with them. Init must run
 * first: it builds the GLSL header that is put before each compiled shader, the uniform stream and
 * a fallback vertex array. Linked pipeline programs are kept in a map keyed by the IDs of their
 * shaders and counted by reference, with a mutex around the map so that worker threads on shared
 * contexts can link too. The bound program and vertex array are remembered to skip repeated GL
 * calls. Constants travel through the uniform stream and are bound as ranges of it.
 */
#include "VideoBackends/OGL/ProgramShaderCache.h"

#include <array>
#include <cstddef>
#include <cstring>
#include <functional>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "Common/Align.h"
#include "Common/Assert.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/GL/GLUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Version.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLNativeVertexFormat.h"
#include "VideoBackends/OGL/OGLShader.h"
#include "VideoBackends/OGL/OGLStreamBuffer.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

namespace OGL
{
namespace
{
constexpr u32 kUniformStreamSize = 0x4000000;
// These sizes serve both as copy lengths and as bound ranges in UploadConstants. The assertions
// below stop the build when a constants struct changes size without its number here.
constexpr u32 kPixelBlockSize = 1664;
constexpr u32 kVertexBlockSize = 4112;
constexpr u32 kGeometryBlockSize = 64;
constexpr u32 kEmptyVertexBufferSize = 64;
static_assert(sizeof(PixelShaderConstants) == kPixelBlockSize);
static_assert(sizeof(VertexShaderConstants) == kVertexBlockSize);
static_assert(sizeof(GeometryShaderConstants) == kGeometryBlockSize);

// Uniform-buffer binding points of the constant blocks.
constexpr u32 kPixelBinding = 1;
constexpr u32 kVertexBinding = 2;
constexpr u32 kCustomPixelBinding = 3;
constexpr u32 kGeometryBinding = 4;
constexpr u32 kUberBinding = 5;

constexpr u32 kSamplerUnits = 8;

// Written by CreateHeader during Init and then read by compiles on any thread, so it must not be
// rebuilt while a compile may be running.
std::string s_header_text;
s32 s_uniform_alignment = 1;
u32 s_uniform_block_size = 0;
std::unique_ptr<StreamBuffer> s_uniform_stream;
u32 s_empty_vertex_array = 0;
u32 s_empty_vertex_buffer = 0;
// This and s_bound_program mirror the main context's bindings and are shared by all threads, so a
// worker must not write them. A value of 0 matches no real object, which makes the next bind go
// through to GL.
u32 s_bound_vertex_array = 0;
u32 s_bound_program = 0;
// Compile and link failures can happen on several threads at once; each takes its own number.
std::atomic<u32> s_failure_count{0};
std::atomic<u64> s_shader_identity_counter{0};
std::unordered_map<PipelineProgramKey, std::unique_ptr<PipelineProgram>, PipelineProgramKeyHash>
    s_pipeline_programs;
std::mutex s_pipeline_program_lock;
thread_local bool s_on_shared_context = false;

// Mesa's linker crashed when two contexts linked programs that share a shader object at the same
// time (a link may compile a shader object again: one its disk cache knew, in a program it did
// not), so such links take turns. Links of programs with no shader object in common run in
// parallel: the precompile links the pipelines of different uber vertex shaders side by side. The
// locks are taken in address order, so two links never wait on each other.
class LinkTurns
{
public:
  // Collects the locks of the shaders present, sorts them and takes them. Locks at addresses C, A,
  // B become A, C, B after the first pass and A, B, C after the second. std::less is used because
  // a plain < on unrelated pointers has no guaranteed order. The same mutex must not come in
  // twice, as its owner cannot lock it again.
  LinkTurns(const OGLShader* vertex_shader, const OGLShader* geometry_shader,
            const OGLShader* pixel_shader)
  {
    for (const OGLShader* shader : {vertex_shader, geometry_shader, pixel_shader})
    {
      if (shader)
        m_locks[m_count++] = &shader->GetLinkLock();
    }
    // At most three: an insertion sort by address.
    for (std::size_t i = 1; i < m_count; ++i)
    {
      for (std::size_t j = i; j > 0 && std::less<>()(m_locks[j], m_locks[j - 1]); --j)
        std::swap(m_locks[j], m_locks[j - 1]);
    }
    for (std::size_t i = 0; i < m_count; ++i)
      m_locks[i]->lock();
  }
  ~LinkTurns()
  {
    for (std::size_t i = m_count; i > 0; --i)
      m_locks[i - 1]->unlock();
  }
  LinkTurns(const LinkTurns&) = delete;
  LinkTurns& operator=(const LinkTurns&) = delete;

private:
  std::array<std::mutex*, 3> m_locks{};
  std::size_t m_count = 0;
};

// FNV-1a over the eight bytes of the value, lowest byte first. The multiplication is meant to
// wrap, which is well defined for unsigned types.
u64 Fnv1a64(u64 value)
{
  u64 hash = 0xcbf29ce484222325ull;
  for (int i = 0; i < 8; ++i)
  {
    hash ^= (value >> (8 * i)) & 0xFF;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

u32 AlignToUniforms(u32 value)
{
  return Common::AlignUp(value, static_cast<u32>(s_uniform_alignment));
}

const char* ShaderPrefix(u32 type)
{
  switch (type)
  {
  case GL_FRAGMENT_SHADER:
    return "ps";
  case GL_VERTEX_SHADER:
    return "vs";
  case GL_GEOMETRY_SHADER:
    return "gs";
  case GL_COMPUTE_SHADER:
    return "cs";
  default:
    return "";
  }
}

// The lines every dump ends with.
std::string DumpTrailer()
{
  return fmt::format("Orvex Version: {}\nVideo Backend: {}", Common::GetVersionString(),
                     g_video_backend ? g_video_backend->GetDisplayName() : std::string());
}

// A dump that cannot be written is skipped; the alert still names its path.
void WriteDump(const std::string& path, const std::string& text)
{
  File::WriteStringToFile(path, text);
}

std::string TakeDumpPath(const char* prefix)
{
  return VideoBackendBase::BadShaderFileName(prefix, static_cast<int>(s_failure_count++));
}

bool IsDesktop()
{
  return g_ogl_config.eGLSLVersion < GlslEs300;
}

u32 LevelOf(GlslVersion version)
{
  return static_cast<u32>(version);
}

// Shaders name their locations and bindings through these macros, so the same text compiles at
// each feature level. Where a macro drops its number, the location or binding has to be set
// through GL calls instead: before the link in SetProgramBindings, after it in
// SetProgramVariables.
std::string BindingMacros()
{
  if (g_backend_info.bSupportsBindingLayout && g_ogl_config.bSupportsExplicitAttribLocation)
  {
    return "#extension GL_ARB_explicit_attrib_location : enable\n"
           "#define ATTRIBUTE_LOCATION(x) layout(location = x)\n"
           "#define FRAGMENT_OUTPUT_LOCATION(x) layout(location = x)\n"
           "#define FRAGMENT_OUTPUT_LOCATION_INDEXED(x, y) layout(location = x, index = y)\n"
           "#define UBO_BINDING(packing, x) layout(packing, binding = x)\n"
           "#define SAMPLER_BINDING(x) layout(binding = x)\n"
           "#define TEXEL_BUFFER_BINDING(x) layout(binding = x)\n"
           "#define SSBO_BINDING(x) layout(std430, binding = x)\n"
           "#define IMAGE_BINDING(format, x) layout(format, binding = x)\n";
  }
  // Reached only without explicit attribute locations. The location macros expand to nothing and
  // SetProgramBindings assigns those numbers, while the binding numbers stay in the shader text.
  if (g_backend_info.bSupportsBindingLayout)
  {
    return "#define ATTRIBUTE_LOCATION(x)\n"
           "#define FRAGMENT_OUTPUT_LOCATION(x)\n"
           "#define FRAGMENT_OUTPUT_LOCATION_INDEXED(x, y)\n"
           "#define UBO_BINDING(packing, x) layout(packing, binding = x)\n"
           "#define SAMPLER_BINDING(x) layout(binding = x)\n"
           "#define TEXEL_BUFFER_BINDING(x) layout(binding = x)\n"
           "#define SSBO_BINDING(x) layout(std430, binding = x)\n"
           "#define IMAGE_BINDING(format, x) layout(format, binding = x)\n";
  }
  // Here the text carries no binding numbers at all. Uniform blocks keep their packing, and
  // SetProgramVariables assigns the blocks and samplers it knows by name once the program is
  // linked.
  return "#define ATTRIBUTE_LOCATION(x)\n"
         "#define FRAGMENT_OUTPUT_LOCATION(x)\n"
         "#define FRAGMENT_OUTPUT_LOCATION_INDEXED(x, y)\n"
         "#define UBO_BINDING(packing, x) layout(packing)\n"
         "#define SAMPLER_BINDING(x)\n"
         "#define TEXEL_BUFFER_BINDING(x)\n"
         "#define SSBO_BINDING(x) layout(std430)\n"
         "#define IMAGE_BINDING(format, x) layout(format)\n";
}

// Picks the strongest form available: early_fragment_tests forces the early test, while
// depth_unchanged only promises that the shader leaves depth as it is. The extension line may
// follow the define because a macro is expanded where it is used, not where it is defined.
const char* EarlyZLine()
{
  if (!g_backend_info.bSupportsEarlyZ)
    return "";
  if (g_ogl_config.bSupportsImageLoadStore)
    return "#define FORCE_EARLY_Z layout(early_fragment_tests) in\n";
  if (g_ogl_config.bSupportsConservativeDepth)
  {
    return "#define FORCE_EARLY_Z layout(depth_unchanged) out float gl_FragDepth\n"
           "#extension GL_ARB_conservative_depth : enable\n";
  }
  return "";
}

// With the EXT extension the output variable itself is read, hence inout. With the ARM one the old
// colour comes from a built-in variable and the output stays a plain out.
const char* FramebufferFetchLine()
{
  switch (g_ogl_config.eFramebufferFetch)
  {
  case EsFbFetchExt:
    return "#extension GL_EXT_shader_framebuffer_fetch: enable\n"
           "#define FRAGMENT_INOUT inout";
  case EsFbFetchArm:
    return "#extension GL_ARM_shader_framebuffer_fetch: enable\n"
           "#define FB_FETCH_VALUE gl_LastFragColorARM\n"
           "#define FRAGMENT_INOUT out";
  default:
    return "";
  }
}

// SUBGROUP_MIN and SUBGROUP_MAX assign the result back to their argument, so they need a variable,
// not an expression. subgroupElect is true for exactly one active invocation of the subgroup.
constexpr const char* kSubgroupText = "\n#extension GL_KHR_shader_subgroup_basic : enable\n"
                                      "#extension GL_KHR_shader_subgroup_arithmetic : enable\n"
                                      "#extension GL_KHR_shader_subgroup_ballot : enable\n\n"
                                      "#define SUPPORTS_SUBGROUP_REDUCTION 1\n"
                                      "#define IS_HELPER_INVOCATION gl_HelperInvocation\n"
                                      "#define IS_FIRST_ACTIVE_INVOCATION (subgroupElect())\n"
                                      "#define SUBGROUP_MIN(value) value = subgroupMin(value)\n"
                                      "#define SUBGROUP_MAX(value) value = subgroupMax(value)\n";

// Lets shader text use HLSL names for vector types and functions. As these are macros, a shader
// cannot use a name such as lerp or frac for something else.
constexpr const char* kHeaderTail = "#define API_OPENGL 1\n"
                                    "#define float2 vec2\n"
                                    "#define float3 vec3\n"
                                    "#define float4 vec4\n"
                                    "#define uint2 uvec2\n"
                                    "#define uint3 uvec3\n"
                                    "#define uint4 uvec4\n"
                                    "#define int2 ivec2\n"
                                    "#define int3 ivec3\n"
                                    "#define int4 ivec4\n"
                                    "#define frac fract\n"
                                    "#define lerp mix\n";

const char* When(bool condition, const char* text)
{
  return condition ? text : "";
}
} // namespace

// The sum ignores the order of the three parts, so the same IDs in other roles hash alike. That
// costs at most a collision in the map, where the key comparison still decides.
std::size_t PipelineProgramKeyHash::operator()(const PipelineProgramKey& key) const
{
  return static_cast<std::size_t>(Fnv1a64(key.vertex_shader_id) + Fnv1a64(key.geometry_shader_id) +
                                  Fnv1a64(key.pixel_shader_id));
}

// Each name is set to 0 once deleted, so a second call does nothing. The failure paths below rely
// on this to drop a half-built program.
void GLProgram::Destroy()
{
  for (u32* shader : {&vsid, &gsid, &psid})
  {
    if (*shader != 0)
      glDeleteShader(*shader);
    *shader = 0;
  }
  if (glprogid != 0)
    glDeleteProgram(glprogid);
  glprogid = 0;
}

// For the main context only, since the remembered program is shared by all threads. The statistic
// counts real switches, not calls that find the program already bound.
void GLProgram::Bind() const
{
  if (s_bound_program == glprogid)
    return;
  g_stats.this_frame.num_shader_changes++;
  glUseProgram(glprogid);
  s_bound_program = glprogid;
}

// Has to run before glLinkProgram: GL applies these locations at the next link and ignores them
// for a program that is already linked.
void GLProgram::SetProgramBindings(bool is_compute) const
{
  if (g_ogl_config.bSupportsExplicitAttribLocation)
    return;
  if (!is_compute)
  {
    if (g_backend_info.bSupportsDualSourceBlend)
    {
      // Both outputs belong to colour number 0; the index tells them apart, 0 for the first blend
      // source and 1 for the second.
      glBindFragDataLocationIndexed(glprogid, 0, 0, "ocol0");
      glBindFragDataLocationIndexed(glprogid, 0, 1, "ocol1");
    }
    static constexpr std::array<std::pair<u32, const char*>, 7> attributes{{
        {0, "rawpos"},
        {1, "posmtx"},
        {5, "rawcolor0"},
        {6, "rawcolor1"},
        {2, "rawnormal"},
        {3, "rawtangent"},
        {4, "rawbinormal"},
    }};
    for (const auto& [location, name] : attributes)
      glBindAttribLocation(glprogid, location, name);
  }
  // rawtex0 to rawtex7 take locations 8 to 15, above the fixed attributes. GL accepts names that
  // the program does not contain, so no test for unused ones is needed.
  for (u32 i = 0; i < 8; ++i)
    glBindAttribLocation(glprogid, 8 + i, fmt::format("rawtex{}", i).c_str());
}

// Has to run after a successful link, since block indices and uniform locations do not exist
// before. The program is made current because glUniform1i writes to the current program, and the
// earlier one is put back at the end.
void GLProgram::SetProgramVariables() const
{
  if (g_backend_info.bSupportsBindingLayout)
    return;
  glUseProgram(glprogid);
  static constexpr std::array<std::pair<const char*, u32>, 4> blocks{{
      {"PSBlock", kPixelBinding},
      {"VSBlock", kVertexBinding},
      {"GSBlock", kGeometryBinding},
      {"UBERBlock", kUberBinding},
  }};
  for (const auto& [name, binding] : blocks)
  {
    const GLuint index = glGetUniformBlockIndex(glprogid, name);
    // A block that the program does not declare or use has no index and is skipped.
    if (index != GL_INVALID_INDEX)
      glUniformBlockBinding(glprogid, index, binding);
  }
  for (u32 unit = 0; unit < kSamplerUnits; ++unit)
  {
    // The samplers may be declared as one array, samp[3], or as single variables, samp3; both
    // spellings are tried. A negative location means that the program does not use that unit.
    GLint location = glGetUniformLocation(glprogid, fmt::format("samp[{}]", unit).c_str());
    if (location < 0)
      location = glGetUniformLocation(glprogid, fmt::format("samp{}", unit).c_str());
    if (location >= 0)
      glUniform1i(location, static_cast<GLint>(unit));
  }
  // The tracked program is the main context's; a worker's context tracks none.
  glUseProgram(s_on_shared_context ? 0 : s_bound_program);
}

// The order matters: the block size needs the alignment, and each later compile needs the header.
// Runs on the main context and leaves the empty vertex array bound and recorded as such.
void ProgramShaderCache::Init()
{
  glGetIntegerv(GL_UNIFORM_BUFFER_OFFSET_ALIGNMENT, &s_uniform_alignment);
  if (s_uniform_alignment < 1)
    s_uniform_alignment = 1;
  // With an alignment of 256 the blocks round up to 256 + 4352 + 1792 = 6400 bytes. Custom
  // constants are not part of this sum; UploadConstants adds them.
  s_uniform_block_size = AlignToUniforms(kGeometryBlockSize) + AlignToUniforms(kVertexBlockSize) +
                         AlignToUniforms(kPixelBlockSize);

  s_uniform_stream = StreamBuffer::Create(GL_UNIFORM_BUFFER, kUniformStreamSize);

  CreateHeader();

  glGenBuffers(1, &s_empty_vertex_buffer);
  glBindBuffer(GL_ARRAY_BUFFER, s_empty_vertex_buffer);
  // Only the storage is reserved; its contents are undefined. It gives attribute 0 of the empty
  // vertex array a valid source: 64 bytes hold eight pairs of floats.
  glBufferData(GL_ARRAY_BUFFER, kEmptyVertexBufferSize, nullptr, GL_STATIC_DRAW);
  glGenVertexArrays(1, &s_empty_vertex_array);
  glBindVertexArray(s_empty_vertex_array);
  s_bound_vertex_array = s_empty_vertex_array;
  glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
  glEnableVertexAttribArray(0);

  s_bound_program = 0;
}

void ProgramShaderCache::Shutdown()
{
  s_uniform_stream.reset();

  glBindVertexArray(0);
  glDeleteBuffers(1, &s_empty_vertex_buffer);
  glDeleteVertexArrays(1, &s_empty_vertex_array);
  s_empty_vertex_buffer = 0;
  s_empty_vertex_array = 0;
  s_bound_vertex_array = 0;
  s_bound_program = 0;

  // The pipelines that held them are gone; their GL programs went with the context's objects.
  std::lock_guard guard(s_pipeline_program_lock);
  s_pipeline_programs.clear();
}

// The table is indexed by the numeric value of GlslVersion, so its order must follow the enum, and
// the level comparisons in CreateHeader rest on the same order. A value past its end gives a line
// that no compiler accepts, so the mistake shows at the first compile.
std::string ProgramShaderCache::GetGLSLVersionString()
{
  static constexpr std::array<const char*, 10> kVersionLines{
      "#version 130", "#version 140", "#version 150",    "#version 330",    "#version 400",
      "#version 430", "#version 450", "#version 300 es", "#version 310 es", "#version 320 es",
  };
  const u32 level = LevelOf(g_ogl_config.eGLSLVersion);
  return level < kVersionLines.size() ? kVersionLines[level] : "#version ERROR";
}

void ProgramShaderCache::CreateHeader()
{
  const u32 level = LevelOf(g_ogl_config.eGLSLVersion);
  const bool is_es = !IsDesktop();
  const bool level_0 = level == 0;

  const char* texture_buffer = "";
  if (g_ogl_config.eTextureBuffer == EsTexbufOes)
    texture_buffer = "#extension GL_OES_texture_buffer : enable";
  else if (g_ogl_config.eTextureBuffer == EsTexbufExt)
    texture_buffer = "#extension GL_EXT_texture_buffer : enable";

  const char* point_size = "";
  if (g_ogl_config.eGeometryPointSize == EsPointSizeOes)
    point_size = "#extension GL_OES_geometry_point_size : enable";
  else if (g_ogl_config.eGeometryPointSize == EsPointSizeExt)
    point_size = "#extension GL_EXT_geometry_point_size : enable";

  const bool oes_ms_array = g_ogl_config.eTextureStorageMultisample == TexStorageOes;

  // GLSL wants #version first and #extension lines before any other code, so the precision
  // statements stand at the end. An entry that does not apply leaves a blank line. At level 3,
  // #version 330, the multisample extension is left out because it is asked for below level 2,
  // while gpu_shader5, asked for below level 4, can still be enabled. The array size must grow
  // with the list.
  const std::array<std::string, 27> lines{
      GetGLSLVersionString(),
      When(level_0, "#extension GL_ARB_uniform_buffer_object : enable"),
      EarlyZLine(),
      When(g_backend_info.bSupportsBindingLayout && level < 8,
           "#extension GL_ARB_shading_language_420pack : enable"),
      When(g_ogl_config.bSupportsMSAA && level < 2,
           "#extension GL_ARB_texture_multisample : enable"),
      BindingMacros(),
      "#define VARYING_LOCATION(x)\n",
      When(!is_es && g_backend_info.bSupportsFragmentStoresAndAtomics,
           "#extension GL_ARB_shader_storage_buffer_object : enable"),
      When(level < 4 && g_backend_info.bSupportsGSInstancing,
           "#extension GL_ARB_gpu_shader5 : enable"),
      When(level < 4 && g_backend_info.bSupportsSSAA, "#extension GL_ARB_sample_shading : enable"),
      point_size,
      When(g_ogl_config.bSupportsAndroidExtensionPack,
           "#extension GL_ANDROID_extension_pack_es31a : enable"),
      When(level_0 && g_backend_info.bSupportsPaletteConversion,
           "#extension GL_ARB_texture_buffer_object : enable"),
      texture_buffer,
      When(is_es && g_backend_info.bSupportsDualSourceBlend,
           "#extension GL_EXT_blend_func_extended : enable"),
      When(g_ogl_config.bSupportsImageLoadStore && (level <= 4 || level == 7),
           "#extension GL_ARB_shader_image_load_store : enable"),
      FramebufferFetchLine(),
      When(g_ogl_config.bSupportsShaderSubgroups, kSubgroupText),
      When(g_backend_info.bSupportsCoarseDerivatives,
           "#extension GL_ARB_derivative_control : enable"),
      When(g_backend_info.bSupportsTextureQueryLevels,
           "#extension GL_ARB_texture_query_levels : enable"),
      When(oes_ms_array, "#extension GL_OES_texture_storage_multisample_2d_array : enable"),
      When(is_es, "precision highp float;"),
      When(is_es, "precision highp int;"),
      When(is_es, "precision highp sampler2DArray;"),
      When(is_es && g_backend_info.bSupportsPaletteConversion, "precision highp usamplerBuffer;"),
      When(level == 9 || g_ogl_config.eTextureStorageMultisample != TexStorageNone,
           "precision highp sampler2DMSArray;"),
      When(level >= 8, "precision highp image2DArray;"),
  };

  s_header_text.clear();
  for (const std::string& line : lines)
  {
    s_header_text += line;
    s_header_text += '\n';
  }
  s_header_text += kHeaderTail;
}

const std::string& ProgramShaderCache::GetHeader()
{
  return s_header_text;
}

u64 ProgramShaderCache::GenerateShaderID()
{
  return s_shader_identity_counter++;
}

// Passes the header and the code as two strings with explicit lengths, because a string_view need
// not end in a null character. The caller owns the returned shader; 0 means that the compile
// failed and the shader is already deleted.
u32 ProgramShaderCache::CompileSingleShader(u32 type, std::string_view code)
{
  const GLuint result = glCreateShader(type);
  const std::array<const char*, 2> sources{s_header_text.c_str(), code.data()};
  const std::array<GLint, 2> lengths{static_cast<GLint>(s_header_text.size()),
                                     static_cast<GLint>(code.size())};
  glShaderSource(result, 2, sources.data(), lengths.data());
  glCompileShader(result);
  if (!CheckShaderCompileResult(result, type, code))
  {
    glDeleteShader(result);
    return 0;
  }
  return result;
}

// On success the program is left in shader.glprogid for the caller to destroy. On failure it holds
// no new program: a failed compile returns before one is created, and a failed link destroys it.
bool ProgramShaderCache::CompileComputeProgram(GLProgram& shader, std::string_view code)
{
  std::string full_code;
  // Compute shaders are built into level 5, #version 430; a desktop level below that, such as 4
  // for #version 400, has to enable the extension.
  if (g_backend_info.bSupportsComputeShaders && LevelOf(g_ogl_config.eGLSLVersion) < 5)
    full_code = "#extension GL_ARB_compute_shader : enable\n";
  full_code += code;

  const GLuint shader_id = CompileSingleShader(GL_COMPUTE_SHADER, full_code);
  if (shader_id == 0)
    return false;

  shader.glprogid = glCreateProgram();
  glAttachShader(shader.glprogid, shader_id);
  shader.SetProgramBindings(true);
  glLinkProgram(shader.glprogid);
  // GL only marks the shader here and frees it once no program has it attached, so the program
  // keeps working.
  glDeleteShader(shader_id);

  if (!CheckProgramLinkResult(shader.glprogid, full_code, {}, {}))
  {
    shader.Destroy();
    return false;
  }
  shader.SetProgramVariables();
  return true;
}

bool ProgramShaderCache::CheckShaderCompileResult(u32 id, u32 type, std::string_view code)
{
  GLint compile_status = GL_FALSE;
  GLint length = 0;
  glGetShaderiv(id, GL_COMPILE_STATUS, &compile_status);
  glGetShaderiv(id, GL_INFO_LOG_LENGTH, &length);
  // The reported length counts the terminating null, so 1 still means an empty log. A successful
  // compile with a longer log goes on to be reported as a warning.
  if (compile_status == GL_TRUE && length <= 1)
    return true;

  // The buffer is sized with the null included, and GL then writes back the length without it: a
  // two-character log reports 3 first and 2 afterwards, and the resize below cuts the null off.
  std::string info_log(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0)
    glGetShaderInfoLog(id, length, &length, info_log.data());
  info_log.resize(static_cast<std::size_t>(std::max(length, 0)));

  const char* prefix = ShaderPrefix(type);
  if (compile_status != GL_TRUE)
  {
    ERROR_LOG_FMT(VIDEO, "{} failed compilation:\n{}", prefix, info_log);
    const std::string path = TakeDumpPath(prefix);
    WriteDump(path, fmt::format("{}{}{}\n{}", s_header_text, code, info_log, DumpTrailer()));
    PanicAlertFmt("Failed to compile {} shader: {}\nDebug info ({}, {}, {}):\n{}", prefix, path,
                  g_ogl_config.glVendor, g_ogl_config.glRenderer, g_ogl_config.glVersion, info_log);
    return false;
  }
  WARN_LOG_FMT(VIDEO, "{} compiled with warnings:\n{}", prefix, info_log);
  return true;
}

bool ProgramShaderCache::CheckProgramLinkResult(u32 id, std::string_view vcode,
                                                std::string_view gcode, std::string_view pcode)
{
  GLint link_status = GL_FALSE;
  GLint length = 0;
  glGetProgramiv(id, GL_LINK_STATUS, &link_status);
  glGetProgramiv(id, GL_INFO_LOG_LENGTH, &length);
  if (link_status == GL_TRUE && length <= 1)
    return true;

  std::string info_log(static_cast<std::size_t>(std::max(length, 0)), '\0');
  if (length > 0)
    glGetProgramInfoLog(id, length, &length, info_log.data());
  info_log.resize(static_cast<std::size_t>(std::max(length, 0)));

  if (link_status != GL_TRUE)
  {
    ERROR_LOG_FMT(VIDEO, "Program failed linking:\n{}", info_log);
    const std::string path = TakeDumpPath("p");
    std::string text;
    // Absent stages come as empty views and are skipped. A compute program passes its code as the
    // first stage.
    for (std::string_view stage : {vcode, pcode, gcode})
    {
      if (!stage.empty())
        text += fmt::format("{}{}\n", s_header_text, stage);
    }
    text += fmt::format("{}\n{}", info_log, DumpTrailer());
    WriteDump(path, text);
    PanicAlertFmt("Failed to link shaders: {}\nDebug info ({}, {}, {}):\n{}", path,
                  g_ogl_config.glVendor, g_ogl_config.glRenderer, g_ogl_config.glVersion, info_log);
    return false;
  }
  WARN_LOG_FMT(VIDEO, "Program linked with warnings:\n{}", info_log);
  return true;
}

// Finds or creates the program for these shaders, or returns null on failure. Each non-null result
// counts as one reference and must be given back through ReleasePipelineProgram. The vertex format
// is not part of the key: it only chooses the vertex array bound during the link, so formats with
// the same shaders share one program.
PipelineProgram* ProgramShaderCache::GetPipelineProgram(const GLVertexFormat* vertex_format,
                                                        const OGLShader* vertex_shader,
                                                        const OGLShader* geometry_shader,
                                                        const OGLShader* pixel_shader,
                                                        const void* cache_data,
                                                        std::size_t cache_data_size)
{
  const PipelineProgramKey key{vertex_shader ? vertex_shader->GetID() : 0,
                               geometry_shader ? geometry_shader->GetID() : 0,
                               pixel_shader ? pixel_shader->GetID() : 0};
  {
    // The lock ends with this block, so a slow link does not hold up other threads. The price is
    // that two threads may build the same program, which the second lookup settles.
    std::lock_guard guard(s_pipeline_program_lock);
    if (auto iter = s_pipeline_programs.find(key); iter != s_pipeline_programs.end())
    {
      iter->second->reference_count++;
      return iter->second.get();
    }
  }

  auto prog = std::make_unique<PipelineProgram>();
  prog->key = key;
  prog->shader.glprogid = glCreateProgram();

  // Cached data starts with the u32 binary format, followed by the binary itself: 1004 bytes hold
  // a binary of 1000. Fewer than four bytes, or none, means that the program is linked from its
  // shaders.
  if (cache_data_size >= sizeof(u32))
  {
    u32 binary_format;
    std::memcpy(&binary_format, cache_data, sizeof(binary_format));
    glProgramBinary(prog->shader.glprogid, binary_format,
                    static_cast<const u8*>(cache_data) + sizeof(u32),
                    static_cast<GLsizei>(cache_data_size - sizeof(u32)));
    GLint link_status = GL_FALSE;
    glGetProgramiv(prog->shader.glprogid, GL_LINK_STATUS, &link_status);
    if (link_status != GL_TRUE)
    {
      WARN_LOG_FMT(VIDEO, "Failed to create GL program from program binary.");
      // GL may refuse a binary, for instance after a driver change. There is no fallback to
      // linking here: null goes back, and a caller that still wants the program has to ask again
      // without cache data.
      prog->shader.Destroy();
      return nullptr;
    }
    prog->binary_fetched = true;
  }
  else
  {
    // Some drivers link against the bound vertex layout. Vertex arrays are not shared between
    // contexts, so a worker's context has none of the main context's to bind.
    const GLuint vao = vertex_format ? vertex_format->VAO : s_empty_vertex_array;
    // s_bound_vertex_array keeps its value through this temporary bind, so it still names the
    // array to put back. Each way out of this branch has to restore it, or the record and GL would
    // disagree.
    const bool rebind_vao = !s_on_shared_context && vao != s_bound_vertex_array;
    if (rebind_vao)
      glBindVertexArray(vao);

    if (!vertex_shader || vertex_shader->GetStage() != ShaderStage::Vertex || !pixel_shader ||
        pixel_shader->GetStage() != ShaderStage::Pixel ||
        (geometry_shader && geometry_shader->GetStage() != ShaderStage::Geometry))
    {
      // The assertions only report which shader is wrong; the cleanup and the null return below
      // cover the case where execution goes on after them.
      ASSERT(vertex_shader && vertex_shader->GetStage() == ShaderStage::Vertex);
      ASSERT(pixel_shader && pixel_shader->GetStage() == ShaderStage::Pixel);
      ASSERT(!geometry_shader || geometry_shader->GetStage() == ShaderStage::Geometry);
      // Linking without the stages would hand GL a program it cannot run.
      prog->shader.Destroy();
      if (rebind_vao)
        glBindVertexArray(s_bound_vertex_array);
      return nullptr;
    }

    {
      const LinkTurns turns(vertex_shader, geometry_shader, pixel_shader);
      glAttachShader(prog->shader.glprogid, vertex_shader->GetGLShaderID());
      glAttachShader(prog->shader.glprogid, pixel_shader->GetGLShaderID());
      if (geometry_shader)
        glAttachShader(prog->shader.glprogid, geometry_shader->GetGLShaderID());
      if (g_backend_info.bSupportsShaderBinaries)
        glProgramParameteri(prog->shader.glprogid, GL_PROGRAM_BINARY_RETRIEVABLE_HINT, GL_TRUE);
      // The retrievable hint, like the locations set here, counts only if it is set before the
      // link.
      prog->shader.SetProgramBindings(false);
      glLinkProgram(prog->shader.glprogid);
    }

    if (rebind_vao)
      glBindVertexArray(s_bound_vertex_array);

    if (!CheckProgramLinkResult(prog->shader.glprogid, vertex_shader->GetSource(),
                                geometry_shader ? geometry_shader->GetSource() : std::string_view{},
                                pixel_shader->GetSource()))
    {
      prog->shader.Destroy();
      return nullptr;
    }
  }

  // Held to the end of the function, so the check, the setup of the winning program and its
  // insertion happen as one step. No other thread can find the program before its bindings are
  // set.
  std::lock_guard guard(s_pipeline_program_lock);
  if (auto iter = s_pipeline_programs.find(key); iter != s_pipeline_programs.end())
  {
    // Another thread linked the same shaders meanwhile: theirs is kept.
    prog->shader.Destroy();
    iter->second->reference_count++;
    return iter->second.get();
  }
  prog->shader.SetProgramVariables();
  // The main context may use the program as soon as it is published.
  if (s_on_shared_context)
    glFinish();
  PipelineProgram* result = prog.get();
  s_pipeline_programs.emplace(key, std::move(prog));
  return result;
}

void ProgramShaderCache::ReleasePipelineProgram(PipelineProgram* prog)
{
  if (--prog->reference_count != 0)
    return;
  prog->shader.Destroy();

  std::lock_guard guard(s_pipeline_program_lock);
  auto iter = s_pipeline_programs.find(prog->key);
  ASSERT(iter != s_pipeline_programs.end() && prog == iter->second.get());
  // The map owns the program, so erasing the entry deletes it; neither prog nor its key may be
  // used afterwards.
  if (iter != s_pipeline_programs.end() && prog == iter->second.get())
    s_pipeline_programs.erase(iter);
}

std::size_t ProgramShaderCache::GetPipelineProgramCount()
{
  std::lock_guard guard(s_pipeline_program_lock);
  return s_pipeline_programs.size();
}

// For the main context. A null format selects the empty vertex array, so there is still one bound.
void ProgramShaderCache::BindVertexFormat(const GLVertexFormat* vertex_format)
{
  const u32 new_vao = vertex_format ? vertex_format->VAO : s_empty_vertex_array;
  if (s_bound_vertex_array == new_vao)
    return;
  glBindVertexArray(new_vao);
  s_bound_vertex_array = new_vao;
}

// To be called when a vertex array is deleted. GL may hand the same name out again, and
// BindVertexFormat would then take the new array for the one already bound and skip the bind.
void ProgramShaderCache::InvalidateVertexFormatIfBound(u32 vao)
{
  if (s_bound_vertex_array == vao)
    s_bound_vertex_array = 0;
}

// The empty array counts as not valid, since it belongs to no vertex format.
bool ProgramShaderCache::IsValidVertexFormatBound()
{
  return s_bound_vertex_array != 0 && s_bound_vertex_array != s_empty_vertex_array;
}

// Puts the recorded vertex array back after other code has bound its own without telling this
// cache. With none recorded, the GL binding is left as it is.
void ProgramShaderCache::ReBindVertexFormat()
{
  if (s_bound_vertex_array != 0)
    glBindVertexArray(s_bound_vertex_array);
}

// Needed after code calls glUseProgram directly; otherwise Bind could skip a program that is no
// longer current.
void ProgramShaderCache::InvalidateLastProgram()
{
  s_bound_program = 0;
}

u32 ProgramShaderCache::GetBoundProgram()
{
  return s_bound_program;
}

// Uploads the pixel, vertex, custom and geometry constants together as soon as one of them is
// dirty, because they share one mapping that lands at a new offset each time. Clean blocks
// therefore have to be copied again as well.
void ProgramShaderCache::UploadConstants(VideoCommon::ConsoleServices& console)
{
  PixelShaderManager& pixel_shader_manager = console.GetPixelShaderManager();
  VertexShaderManager& vertex_shader_manager = console.GetVertexShaderManager();
  GeometryShaderManager& geometry_shader_manager = console.GetGeometryShaderManager();
  if (!pixel_shader_manager.dirty && !pixel_shader_manager.custom_constants_dirty &&
      !vertex_shader_manager.dirty && !geometry_shader_manager.dirty)
  {
    return;
  }

  const u32 custom_size = static_cast<u32>(pixel_shader_manager.custom_constants.size());
  // With an alignment of 256 and 100 custom bytes, the pixel block is at 0, the vertex block at
  // 1792, the custom one at 6144 and the geometry one at 6400, and 6656 bytes are mapped. Without
  // custom constants geometry moves up to 6144 and 6400 bytes are enough. GL demands that each
  // bound offset be a multiple of the alignment.
  const u32 custom_aligned = AlignToUniforms(custom_size);
  const u32 pixel_offset = 0;
  const u32 vertex_offset = AlignToUniforms(kPixelBlockSize);
  const u32 custom_offset = vertex_offset + AlignToUniforms(kVertexBlockSize);
  const u32 geometry_offset = custom_offset + (custom_size > 0 ? custom_aligned : 0);
  const u32 mapped_size = s_uniform_block_size + custom_aligned;

  const auto [buffer, offset] =
      s_uniform_stream->Map(mapped_size, static_cast<u32>(s_uniform_alignment));
  std::memcpy(buffer + pixel_offset, &pixel_shader_manager.constants, kPixelBlockSize);
  std::memcpy(buffer + vertex_offset, &vertex_shader_manager.constants, kVertexBlockSize);
  if (custom_size > 0)
  {
    std::memcpy(buffer + custom_offset, pixel_shader_manager.custom_constants.data(), custom_size);
  }
  std::memcpy(buffer + geometry_offset, &geometry_shader_manager.constants, kGeometryBlockSize);
  s_uniform_stream->Unmap(mapped_size);

  const GLuint name = s_uniform_stream->m_buffer;
  glBindBufferRange(GL_UNIFORM_BUFFER, kPixelBinding, name, offset + pixel_offset, kPixelBlockSize);
  glBindBufferRange(GL_UNIFORM_BUFFER, kVertexBinding, name, offset + vertex_offset,
                    kVertexBlockSize);
  // Without custom constants their binding point keeps whatever range it had before.
  if (custom_size > 0)
  {
    glBindBufferRange(GL_UNIFORM_BUFFER, kCustomPixelBinding, name, offset + custom_offset,
                      custom_size);
  }
  glBindBufferRange(GL_UNIFORM_BUFFER, kGeometryBinding, name, offset + geometry_offset,
                    kGeometryBlockSize);

  pixel_shader_manager.dirty = false;
  pixel_shader_manager.custom_constants_dirty = false;
  vertex_shader_manager.dirty = false;
  geometry_shader_manager.dirty = false;
  g_stats.this_frame.bytes_uniform_streamed += mapped_size;
}

// Binds the same data at four binding points, so a utility shader finds it whichever of those
// blocks it declares. This replaces the ranges bound by the other overload without marking
// anything dirty, which is left to the caller. 100 bytes at an alignment of 256 map 256 but bind
// and count 100. GL rejects an empty range, so data_size must not be 0.
void ProgramShaderCache::UploadConstants(const void* data, u32 data_size)
{
  const u32 aligned = AlignToUniforms(data_size);
  const auto [buffer, offset] =
      s_uniform_stream->Map(aligned, static_cast<u32>(s_uniform_alignment));
  std::memcpy(buffer, data, data_size);
  s_uniform_stream->Unmap(aligned);
  for (u32 binding : {kPixelBinding, kVertexBinding, kCustomPixelBinding, kGeometryBinding})
    glBindBufferRange(GL_UNIFORM_BUFFER, binding, s_uniform_stream->m_buffer, offset, data_size);
  g_stats.this_frame.bytes_uniform_streamed += data_size;
}

u32 ProgramShaderCache::GetUniformBlockSize()
{
  return s_uniform_block_size;
}

// The stream stays owned here; the pointer is null before Init and dangles once Shutdown has run.
StreamBuffer* ProgramShaderCache::GetUniformStream()
{
  return s_uniform_stream.get();
}

// Affects the calling thread alone, so a worker has to call it itself before it links anything.
// With the flag set, links leave the vertex array alone, SetProgramVariables ends with no program
// bound, and a new pipeline program is finished with glFinish before others can see it.
void ProgramShaderCache::SetOnSharedContext(bool on_shared_context)
{
  s_on_shared_context = on_shared_context;
}
} // namespace OGL
