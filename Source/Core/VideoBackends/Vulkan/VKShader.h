#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Shaders/Spirv.h"

namespace Vulkan
{
// A compiled shader: SPIR-V with its shader module, or, for compute, a ready compute pipeline.
// The code stays so that the shader cache can store it.
class VKShader final : public AbstractShader
{
public:
  VKShader(ShaderStage stage, Spirv::CodeVector spv, VkShaderModule module, std::string_view name);
  VKShader(Spirv::CodeVector spv, VkPipeline compute_pipeline, std::string_view name);
  ~VKShader() override;

  std::vector<u8> GetBinary() const override;

  VkShaderModule GetShaderModule() const { return m_module; }
  VkPipeline GetComputePipeline() const { return m_compute_pipeline; }

  // Null when the stage is unknown, compilation fails or the module cannot be made.
  static std::unique_ptr<VKShader> CreateFromSource(ShaderStage stage, std::string_view source,
                                                    glslang::TShader::Includer* includer,
                                                    std::string_view name);
  // The bytes are padded with zeros to whole words.
  static std::unique_ptr<VKShader> CreateFromBinary(ShaderStage stage, const void* data,
                                                    std::size_t length, std::string_view name);

private:
  Spirv::CodeVector m_spv;
  VkShaderModule m_module = VK_NULL_HANDLE;
  VkPipeline m_compute_pipeline = VK_NULL_HANDLE;
  std::string m_name;
};

std::unique_ptr<VKShader> CreateShaderObject(ShaderStage stage, Spirv::CodeVector spv,
                                             std::string_view name);
} // namespace Vulkan
