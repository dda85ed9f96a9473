#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractShader.h"

namespace D3DCommon
{
// The Direct3D feature levels the backends create devices with, as Direct3D numbers them.
enum : u32
{
  FEATURE_LEVEL_10_0 = 0xA000,
  FEATURE_LEVEL_10_1 = 0xA100,
  FEATURE_LEVEL_11_0 = 0xB000,
};

// The compile flags of D3DCompile the shaders are built with.
enum : u32
{
  COMPILE_DEBUG = 0x1,
  COMPILE_SKIP_VALIDATION = 0x2,
  COMPILE_SKIP_OPTIMIZATION = 0x4,
  COMPILE_OPTIMIZATION_LEVEL3 = 0x8000,
};

// A shader of either Direct3D backend: its stage and its compiled bytecode. The source the
// shader generators write is GLSL; it reaches Direct3D through SPIR-V and HLSL.
class Shader : public AbstractShader
{
public:
  using BinaryData = std::vector<u8>;

  Shader(ShaderStage stage, BinaryData bytecode);
  ~Shader() override;

  std::vector<u8> GetBinary() const override;
  const BinaryData& GetByteCode() const { return m_bytecode; }

  // The whole chain from source to bytecode, for the device's feature level. A failed
  // compilation dumps what it had and alerts; a source that is not valid GLSL fails quietly
  // (the SPIR-V compiler has reported it).
  static std::optional<BinaryData> CompileShader(u32 feature_level, ShaderStage stage,
                                                 std::string_view source);
  static BinaryData CreateByteCode(const void* data, std::size_t length);

  // The steps of the chain that need no Direct3D.
  static std::string_view GetPreamble(ShaderStage stage);
  static std::optional<std::string> GetHLSLFromSource(u32 feature_level, ShaderStage stage,
                                                      std::string_view source);
  static std::optional<std::string> GetHLSLFromSPIRV(const std::vector<u32>& spirv,
                                                     u32 feature_level);
  static u32 GetShaderModel(u32 feature_level);
  static std::string GetCompileTarget(u32 feature_level, ShaderStage stage);
  static u32 GetCompileFlags(bool validation_layer);

protected:
  BinaryData m_bytecode;
};
} // namespace D3DCommon
