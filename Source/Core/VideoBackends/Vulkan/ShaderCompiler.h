#pragma once

// GLSL of every stage to SPIR-V for this backend: the Vulkan header that defines the binding,
// location and type macros of the generated shaders goes before the text.

#include <optional>
#include <string_view>

#include "VideoCommon/Shaders/Spirv.h"

namespace Vulkan::ShaderCompiler
{
// The headers as compiled, byte for byte: the graphics stages', the compute stage's, and the block
// added after either on devices with subgroup operations.
std::string_view GetGraphicsHeader();
std::string_view GetComputeHeader();
std::string_view GetSubgroupBlock();

std::optional<Spirv::CodeVector> CompileVertexShader(std::string_view source_code,
                                                     glslang::TShader::Includer* includer);
std::optional<Spirv::CodeVector> CompileGeometryShader(std::string_view source_code,
                                                       glslang::TShader::Includer* includer);
std::optional<Spirv::CodeVector> CompileFragmentShader(std::string_view source_code,
                                                       glslang::TShader::Includer* includer);
std::optional<Spirv::CodeVector> CompileComputeShader(std::string_view source_code,
                                                      glslang::TShader::Includer* includer);
} // namespace Vulkan::ShaderCompiler
