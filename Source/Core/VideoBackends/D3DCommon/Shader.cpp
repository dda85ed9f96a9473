/*
 * Turns the generators' shader source into HLSL and holds finished bytecode. Source for the
 * vertex, pixel and compute stages gets a preamble that lets HLSL-style names compile as GLSL,
 * becomes SPIR-V through glslang, and is then translated to HLSL by SPIRV-Cross. Geometry shaders
 * skip that path. The remaining helpers choose the shader model, target profile and flags for
 * compiling the HLSL, and they have to agree on the feature level.
 */
#include "VideoBackends/D3DCommon/Shader.h"

#include <utility>

#include <fmt/format.h>
#include <spirv_cross_c.h>

#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Shaders/Spirv.h"

namespace D3DCommon
{
namespace
{
// The HLSL names the generators use, given their GLSL meaning; the end of both headers.
constexpr std::string_view kTranslationBlock = R"(
  // hlsl to glsl function translation
  #define float2 vec2
  #define float3 vec3
  #define float4 vec4
  #define uint2 uvec2
  #define uint3 uvec3
  #define uint4 uvec4
  #define int2 ivec2
  #define int3 ivec3
  #define int4 ivec4
  #define frac fract
  #define lerp mix

  #define API_D3D 1
)";

// The GLSL 4.5 header in front of the generators' vertex and pixel shaders.
constexpr std::string_view kGraphicsHeader = R"(
  // Target GLSL 4.5.
  #version 450 core

  #extension GL_ARB_shading_language_include : enable

  #define ATTRIBUTE_LOCATION(x) layout(location = x)
  #define FRAGMENT_OUTPUT_LOCATION(x) layout(location = x)
  #define FRAGMENT_OUTPUT_LOCATION_INDEXED(x, y) layout(location = x, index = y)
  #define UBO_BINDING(packing, x) layout(packing, binding = (x - 1))
  #define SAMPLER_BINDING(x) layout(binding = x)
  #define TEXEL_BUFFER_BINDING(x) layout(binding = x)
  #define SSBO_BINDING(x) layout(binding = (x + 2))
  #define VARYING_LOCATION(x) layout(location = x)
  #define FORCE_EARLY_Z layout(early_fragment_tests) in
)";

// Compute shaders keep all their resources in one descriptor set.
constexpr std::string_view kComputeHeader = R"(
  // Target GLSL 4.5.
  #version 450 core
  // All resources are packed into one descriptor set for compute.
  #define UBO_BINDING(packing, x) layout(packing, binding = (x - 1))
  #define SAMPLER_BINDING(x) layout(binding = x)
  #define TEXEL_BUFFER_BINDING(x) layout(binding = x)
  #define IMAGE_BINDING(format, x) layout(format, binding = x)
)";

// The macros shift some bindings: UBO_BINDING(std140, 1) yields binding 0 and SSBO_BINDING(0)
// yields binding 2. Both preambles are joined once at program start and stay constant.
const std::string s_graphics_preamble = fmt::format("{}{}", kGraphicsHeader, kTranslationBlock);
// Here samplers, texel buffers and images use their binding numbers unshifted, so within one
// shader those numbers must not clash.
const std::string s_compute_preamble = fmt::format("{}{}", kComputeHeader, kTranslationBlock);

// The preamble goes in front because it carries the #version line, which GLSL lets only comments
// and white space precede; the source must not bring its own. Stages without a case, geometry
// included, give nullopt.
std::optional<Spirv::CodeVector> CompileToSpirv(ShaderStage stage, std::string_view source)
{
  const std::string text = fmt::format("{}{}", Shader::GetPreamble(stage), source);
  switch (stage)
  {
  case ShaderStage::Vertex:
    return Spirv::CompileVertexShader(text, APIType::D3D, glslang::EShTargetSpv_1_0, nullptr);
  case ShaderStage::Pixel:
    return Spirv::CompileFragmentShader(text, APIType::D3D, glslang::EShTargetSpv_1_0, nullptr);
  case ShaderStage::Compute:
    return Spirv::CompileComputeShader(text, APIType::D3D, glslang::EShTargetSpv_1_0, nullptr);
  default:
    return std::nullopt;
  }
}
} // namespace

Shader::Shader(ShaderStage stage, BinaryData bytecode)
    : AbstractShader(stage), m_bytecode(std::move(bytecode))
{
}

Shader::~Shader() = default;

// Returns a copy, so the caller may change or keep it independently of the shader.
std::vector<u8> Shader::GetBinary() const
{
  return m_bytecode;
}

// Copies the bytes, so the source buffer may be released as soon as this returns.
Shader::BinaryData Shader::CreateByteCode(const void* data, std::size_t length)
{
  const u8* bytes = static_cast<const u8*>(data);
  return BinaryData(bytes, bytes + length);
}

// The view refers to a string with static storage, so it stays valid after the call.
std::string_view Shader::GetPreamble(ShaderStage stage)
{
  return stage == ShaderStage::Compute ? s_compute_preamble : s_graphics_preamble;
}

// Uses SPIRV-Cross's numbering, major * 10 + minor, so 41 means shader model 4.1. Levels other
// than 10.0 and 10.1 get 5.0, matching the suffix GetCompileTarget picks.
u32 Shader::GetShaderModel(u32 feature_level)
{
  switch (feature_level)
  {
  case FEATURE_LEVEL_10_0:
    return 40;
  case FEATURE_LEVEL_10_1:
    return 41;
  default:
    return 50;
  }
}

// Builds the profile name from stage and level: a pixel shader at level 10.1 gives "ps_4_1", a
// vertex shader at a level not listed gives "vs_5_0". An empty string means the stage cannot be
// compiled there, so callers must test for it.
std::string Shader::GetCompileTarget(u32 feature_level, ShaderStage stage)
{
  const char* prefix;
  switch (stage)
  {
  case ShaderStage::Vertex:
    prefix = "vs";
    break;
  case ShaderStage::Geometry:
    prefix = "gs";
    break;
  case ShaderStage::Pixel:
    prefix = "ps";
    break;
  case ShaderStage::Compute:
    // Compute shaders need shader model 5.
    if (feature_level == FEATURE_LEVEL_10_0 || feature_level == FEATURE_LEVEL_10_1)
      return {};
    return "cs_5_0";
  default:
    return {};
  }
  switch (feature_level)
  {
  case FEATURE_LEVEL_10_0:
    return fmt::format("{}_4_0", prefix);
  case FEATURE_LEVEL_10_1:
    return fmt::format("{}_4_1", prefix);
  default:
    return fmt::format("{}_5_0", prefix);
  }
}

// With the validation layer, debug information is kept and optimisation is off so that shaders can
// be inspected; otherwise full optimisation is requested and the compiler's validation pass is
// skipped.
u32 Shader::GetCompileFlags(bool validation_layer)
{
  return validation_layer ? (COMPILE_DEBUG | COMPILE_SKIP_OPTIMIZATION)
                          : (COMPILE_OPTIMIZATION_LEVEL3 | COMPILE_SKIP_VALIDATION);
}

// Returns nullopt if any translation step fails. The size passed to the parser counts 32-bit
// words, not bytes.
std::optional<std::string> Shader::GetHLSLFromSPIRV(const std::vector<u32>& spirv,
                                                    u32 feature_level)
{
  spvc_context context = nullptr;
  if (spvc_context_create(&context) != SPVC_SUCCESS)
    return std::nullopt;
  std::optional<std::string> hlsl;
  spvc_parsed_ir ir = nullptr;
  spvc_compiler compiler = nullptr;
  spvc_compiler_options options = nullptr;
  const char* text = nullptr;
  // Each step needs the result of the one before, and && stops at the first failure, so every
  // outcome after context creation reaches the single destroy below. The compiler takes over the
  // parsed module, so ir must not be used after that step.
  if (spvc_context_parse_spirv(context, spirv.data(), spirv.size(), &ir) == SPVC_SUCCESS &&
      spvc_context_create_compiler(context, SPVC_BACKEND_HLSL, ir, SPVC_CAPTURE_MODE_TAKE_OWNERSHIP,
                                   &compiler) == SPVC_SUCCESS &&
      spvc_compiler_create_compiler_options(compiler, &options) == SPVC_SUCCESS &&
      spvc_compiler_options_set_uint(options, SPVC_COMPILER_OPTION_HLSL_SHADER_MODEL,
                                     GetShaderModel(feature_level)) == SPVC_SUCCESS &&
      spvc_compiler_install_compiler_options(compiler, options) == SPVC_SUCCESS &&
      spvc_compiler_compile(compiler, &text) == SPVC_SUCCESS && text)
  {
    // The text belongs to the context, so it is copied into the string before the context is
    // destroyed.
    hlsl = text;
  }
  // Frees everything created from the context: the module, the compiler, its options and the text.
  spvc_context_destroy(context);
  return hlsl;
}

std::optional<std::string> Shader::GetHLSLFromSource(u32 feature_level, ShaderStage stage,
                                                     std::string_view source)
{
  // Geometry shaders are written in HLSL already.
  if (stage == ShaderStage::Geometry)
    return std::string(source);
  // The source must not already contain the preamble, since CompileToSpirv adds it.
  const std::optional<Spirv::CodeVector> spirv = CompileToSpirv(stage, source);
  if (!spirv)
    return std::nullopt;
  // A copy sized exactly to the words.
  const std::vector<u32> words(spirv->begin(), spirv->end());
  // The feature level matters only in this last step; the SPIR-V is the same for every level.
  return GetHLSLFromSPIRV(words, feature_level);
}
} // namespace D3DCommon
