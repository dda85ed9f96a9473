/*
 * Puts a GLSL header in front of generated shader text and hands the result to the shared SPIR-V
 * compiler. The header maps the generator's macros to Vulkan set and binding numbers and its type
 * names to GLSL ones, with one variant for the graphics stages and one for compute. Device support
 * for subgroups decides both whether an extra block of macros is added and which SPIR-V version is
 * targeted, so the two always agree.
 */
#include "VideoBackends/Vulkan/ShaderCompiler.h"

#include <string>

#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Vulkan::ShaderCompiler
{
namespace
{
// Both headers end their common part with the dialect's type and function names.
constexpr std::string_view kTypeMacros = R"(  // hlsl to glsl function translation
  #define API_VULKAN 1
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
)";

// The set and binding numbers mirror the layouts made in ObjectCache.cpp and must change together
// with them. UBO_BINDING(std140, 2) gives set 0, binding 1, and TEXEL_BUFFER_BINDING(0) gives set
// 1, binding 8. Comments inside the string are part of the shader text.
constexpr std::string_view kGraphicsStart = R"(
  // Target GLSL 4.5.
  #version 450 core

  #extension GL_ARB_shading_language_include : enable

  #define ATTRIBUTE_LOCATION(x) layout(location = x)
  #define FRAGMENT_OUTPUT_LOCATION(x) layout(location = x)
  #define FRAGMENT_OUTPUT_LOCATION_INDEXED(x, y) layout(location = x, index = y)
  #define UBO_BINDING(packing, x) layout(packing, set = 0, binding = (x - 1))
  #define SAMPLER_BINDING(x) layout(set = 1, binding = x)
  #define TEXEL_BUFFER_BINDING(x) layout(set = 1, binding = (x + 8))
  #define SSBO_BINDING(x) layout(std430, set = 2, binding = x)
  #define INPUT_ATTACHMENT_BINDING(x, y, z) layout(set = x, binding = y, input_attachment_index = z)
  #define VARYING_LOCATION(x) layout(location = x)
  #define FORCE_EARLY_Z layout(early_fragment_tests) in

  // Metal framebuffer fetch helpers.
  #define FB_FETCH_VALUE subpassLoad(in_ocol0)

)";

// Vulkan GLSL has no gl_VertexID or gl_InstanceID, so shaders written with those names are
// redirected to the Vulkan built-ins.
constexpr std::string_view kGraphicsEnd = R"(
  // These were changed in Vulkan
  #define gl_VertexID gl_VertexIndex
  #define gl_InstanceID gl_InstanceIndex
)";

// One set holds every resource, so each kind gets its own base: samplers start at 1, texel buffers
// at 9 and images at 11.
constexpr std::string_view kComputeStart = R"(
  // Target GLSL 4.5.
  #version 450 core
  // All resources are packed into one descriptor set for compute.
  #define UBO_BINDING(packing, x) layout(packing, set = 0, binding = (x - 1))
  #define SAMPLER_BINDING(x) layout(set = 0, binding = (1 + x))
  #define TEXEL_BUFFER_BINDING(x) layout(set = 0, binding = (9 + x))
  #define IMAGE_BINDING(format, x) layout(format, set = 0, binding = (11 + x))

)";

// SUBGROUP_MIN and SUBGROUP_MAX assign the result back to their argument, so it must be a variable
// and not an expression.
constexpr std::string_view kSubgroupBlock = R"(
  #extension GL_KHR_shader_subgroup_basic : enable
  #extension GL_KHR_shader_subgroup_arithmetic : enable
  #extension GL_KHR_shader_subgroup_ballot : enable
  #extension GL_KHR_shader_subgroup_shuffle : enable

  #define SUPPORTS_SUBGROUP_REDUCTION 1
  #define IS_HELPER_INVOCATION gl_HelperInvocation
  #define IS_FIRST_ACTIVE_INVOCATION (subgroupElect())
  #define SUBGROUP_MIN(value) value = subgroupMin(value)
  #define SUBGROUP_MAX(value) value = subgroupMax(value)
)";

// Joined once at startup and kept for the whole run, which keeps the views returned by the getters
// below valid.
const std::string kGraphicsHeader =
    std::string(kGraphicsStart).append(kTypeMacros).append(kGraphicsEnd);
const std::string kComputeHeader = std::string(kComputeStart).append(kTypeMacros);

// Also false while no context exists, in which case shaders compile without the subgroup block and
// for SPIR-V 1.0.
bool SupportsSubgroups()
{
  return g_vulkan_context && g_vulkan_context->GetDeviceInfo().shaderSubgroupOperations;
}

// The header goes first because GLSL allows only blanks and comments before #version. The subgroup
// block can follow it, since the header holds nothing but directives and #extension must precede
// ordinary code.
std::string WithHeader(std::string_view header, std::string_view source)
{
  std::string text(header);
  if (SupportsSubgroups())
    text += kSubgroupBlock;
  // A macro is not expanded again inside its own expansion, so this negates the built-in exactly
  // once. IS_HELPER_INVOCATION is negated too, although it is defined earlier, because macros
  // expand where they are used.
  if (DriverDetails::HasBug(DriverDetails::BUG_VULKAN_SETUP_3))
    text +=
        "#define gl_HelperInvocation !gl_HelperInvocation // Work around broken AMD Metal driver\n";
  if (DriverDetails::HasBug(DriverDetails::BUG_VULKAN_SETUP_2))
    text += "#define BROKEN_SUBGROUP_WITH_DISCARD 1\n";
  text += source;
  return text;
}

// Subgroup instructions need SPIR-V 1.3; without them the oldest version is enough.
glslang::EShTargetLanguageVersion TargetVersion()
{
  return SupportsSubgroups() ? glslang::EShTargetSpv_1_3 : glslang::EShTargetSpv_1_0;
}
} // namespace

std::string_view GetGraphicsHeader()
{
  return kGraphicsHeader;
}

std::string_view GetComputeHeader()
{
  return kComputeHeader;
}

std::string_view GetSubgroupBlock()
{
  return kSubgroupBlock;
}

// The combined text is a temporary that lives until the compile call returns. The geometry and
// fragment versions work the same way and differ only in the stage.
std::optional<Spirv::CodeVector> CompileVertexShader(std::string_view source_code,
                                                     glslang::TShader::Includer* includer)
{
  return Spirv::CompileVertexShader(WithHeader(kGraphicsHeader, source_code), APIType::Vulkan,
                                    TargetVersion(), includer);
}

std::optional<Spirv::CodeVector> CompileGeometryShader(std::string_view source_code,
                                                       glslang::TShader::Includer* includer)
{
  return Spirv::CompileGeometryShader(WithHeader(kGraphicsHeader, source_code), APIType::Vulkan,
                                      TargetVersion(), includer);
}

std::optional<Spirv::CodeVector> CompileFragmentShader(std::string_view source_code,
                                                       glslang::TShader::Includer* includer)
{
  return Spirv::CompileFragmentShader(WithHeader(kGraphicsHeader, source_code), APIType::Vulkan,
                                      TargetVersion(), includer);
}

// Uses the compute header, whose bindings all sit in set 0, so source written for the graphics
// macros that only the other header defines will not compile here.
std::optional<Spirv::CodeVector> CompileComputeShader(std::string_view source_code,
                                                      glslang::TShader::Includer* includer)
{
  return Spirv::CompileComputeShader(WithHeader(kComputeHeader, source_code), APIType::Vulkan,
                                     TargetVersion(), includer);
}
} // namespace Vulkan::ShaderCompiler
