#pragma once

// GLSL to SPIR-V through the glslang library, for the backends that consume SPIR-V. Callers put
// their own header before the text; an empty result means the shader failed (the source was
// dumped and an alert raised).

#include <optional>
#include <string_view>
#include <vector>

#include <glslang/Public/ShaderLang.h>

#include "Common/CommonTypes.h"

enum class APIType : u32;
struct TBuiltInResource;

namespace Spirv
{
// One SPIR-V module.
using CodeVector = std::vector<u32>;

std::optional<CodeVector> CompileVertexShader(std::string_view source_code, APIType api_type,
                                              glslang::EShTargetLanguageVersion language_version,
                                              glslang::TShader::Includer* shader_includer);
std::optional<CodeVector> CompileGeometryShader(std::string_view source_code, APIType api_type,
                                                glslang::EShTargetLanguageVersion language_version,
                                                glslang::TShader::Includer* shader_includer);
std::optional<CodeVector> CompileFragmentShader(std::string_view source_code, APIType api_type,
                                                glslang::EShTargetLanguageVersion language_version,
                                                glslang::TShader::Includer* shader_includer);
std::optional<CodeVector> CompileComputeShader(std::string_view source_code, APIType api_type,
                                               glslang::EShTargetLanguageVersion language_version,
                                               glslang::TShader::Includer* shader_includer);

// What the four above share. A null includer refuses every #include.
std::optional<CodeVector> CompileShaderToSPV(EShLanguage stage, APIType api_type,
                                             glslang::EShTargetLanguageVersion language_version,
                                             const char* stage_filename, std::string_view source,
                                             glslang::TShader::Includer* shader_includer);

// The resource limits every shader is parsed with.
const TBuiltInResource& BuiltInResourceLimits();

// Registered for process exit by the first successful initialisation of the library.
void FinalizeGlslangAtExit();
} // namespace Spirv
