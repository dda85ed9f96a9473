/*
 * Turns GLSL source or stored SPIR-V into VKShader objects. Both factory methods reduce their
 * input to a vector of SPIR-V words and pass it to CreateShaderObject, which makes a shader module
 * and, for compute, goes on to build the complete pipeline. The finished object owns one Vulkan
 * handle, either module or pipeline, next to the words it was made from. GetBinary returns those
 * words as bytes, which CreateFromBinary accepts again for the same stage.
 */
#include "VideoBackends/Vulkan/VKShader.h"

#include <cstring>
#include <optional>
#include <utility>

#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/ShaderCompiler.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace Vulkan
{
namespace
{
// Labels a handle for debugging tools. It does nothing for an empty name, or when the backend flag
// is off or the extension's function was not loaded; calling through that null pointer would
// crash.
void SetObjectName(VkObjectType type, u64 handle, const std::string& name)
{
  if (name.empty() || !g_backend_info.bSupportsSettingObjectNames || !vkSetDebugUtilsObjectNameEXT)
    return;
  VkDebugUtilsObjectNameInfoEXT info{};
  info.sType = VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT;
  info.objectType = type;
  info.objectHandle = handle;
  info.pObjectName = name.c_str();
  vkSetDebugUtilsObjectNameEXT(g_vulkan_context->GetDevice(), &info);
}
} // namespace

// For the graphics stages: m_compute_pipeline keeps its null default, and pipelines are later
// built from the module.
VKShader::VKShader(ShaderStage stage, Spirv::CodeVector spv, VkShaderModule module,
                   std::string_view name)
    : AbstractShader(stage), m_spv(std::move(spv)), m_module(module), m_name(name)
{
  SetObjectName(VK_OBJECT_TYPE_SHADER_MODULE, reinterpret_cast<u64>(m_module), m_name);
}

// For compute: the module stays null, because the pipeline no longer needs it once it has been
// created.
VKShader::VKShader(Spirv::CodeVector spv, VkPipeline compute_pipeline, std::string_view name)
    : AbstractShader(ShaderStage::Compute), m_spv(std::move(spv)),
      m_compute_pipeline(compute_pipeline), m_name(name)
{
  SetObjectName(VK_OBJECT_TYPE_PIPELINE, reinterpret_cast<u64>(m_compute_pipeline), m_name);
}

VKShader::~VKShader()
{
  // Each constructor sets just one of the two handles, so one branch runs for a given shader.
  if (m_compute_pipeline != VK_NULL_HANDLE)
    vkDestroyPipeline(g_vulkan_context->GetDevice(), m_compute_pipeline, nullptr);
  if (m_module != VK_NULL_HANDLE)
    vkDestroyShaderModule(g_vulkan_context->GetDevice(), m_module, nullptr);
}

std::vector<u8> VKShader::GetBinary() const
{
  std::vector<u8> bytes(m_spv.size() * sizeof(u32));
  // An empty vector may return a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (!bytes.empty())
    std::memcpy(bytes.data(), m_spv.data(), bytes.size());
  return bytes;
}

std::unique_ptr<VKShader> CreateShaderObject(ShaderStage stage, Spirv::CodeVector spv,
                                             std::string_view name)
{
  VkShaderModuleCreateInfo module_info{};
  module_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
  // Vulkan wants the code size in bytes, while the vector counts 32-bit words: 10 words give 40.
  module_info.codeSize = spv.size() * sizeof(u32);
  module_info.pCode = spv.data();
  const VkDevice device = g_vulkan_context->GetDevice();
  VkShaderModule module = VK_NULL_HANDLE;
  if (const VkResult res = vkCreateShaderModule(device, &module_info, nullptr, &module);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateShaderModule failed: ");
    return nullptr;
  }
  // Graphics shaders end here with their module. They become part of a pipeline only later,
  // together with the other stages and the render state.
  if (stage != ShaderStage::Compute)
    return std::make_unique<VKShader>(stage, std::move(spv), module, name);

  VkComputePipelineCreateInfo pipeline_info{};
  pipeline_info.sType = VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO;
  pipeline_info.stage.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
  pipeline_info.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
  pipeline_info.stage.module = module;
  pipeline_info.stage.pName = "main";
  pipeline_info.layout = g_object_cache->GetPipelineLayout(PIPELINE_LAYOUT_COMPUTE);
  pipeline_info.basePipelineIndex = -1;
  VkPipeline pipeline = VK_NULL_HANDLE;
  const VkResult res = vkCreateComputePipelines(device, g_object_cache->GetPipelineCache(), 1,
                                                &pipeline_info, nullptr, &pipeline);
  // Destroyed before the result is examined, so that the module is released on success and on
  // failure alike. Vulkan allows this as soon as pipeline creation has returned.
  vkDestroyShaderModule(device, module, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateComputePipelines failed: ");
    return nullptr;
  }
  return std::make_unique<VKShader>(std::move(spv), pipeline, name);
}

std::unique_ptr<VKShader> VKShader::CreateFromSource(ShaderStage stage, std::string_view source,
                                                     glslang::TShader::Includer* includer,
                                                     std::string_view name)
{
  // Stays empty when the compiler reports failure and also when no case matches the stage, so the
  // single test after the switch covers both.
  std::optional<Spirv::CodeVector> spv;
  switch (stage)
  {
  case ShaderStage::Vertex:
    spv = ShaderCompiler::CompileVertexShader(source, includer);
    break;
  case ShaderStage::Geometry:
    spv = ShaderCompiler::CompileGeometryShader(source, includer);
    break;
  case ShaderStage::Pixel:
    spv = ShaderCompiler::CompileFragmentShader(source, includer);
    break;
  case ShaderStage::Compute:
    spv = ShaderCompiler::CompileComputeShader(source, includer);
    break;
  }
  if (!spv)
    return nullptr;
  return CreateShaderObject(stage, std::move(*spv), name);
}

std::unique_ptr<VKShader> VKShader::CreateFromBinary(ShaderStage stage, const void* data,
                                                     std::size_t length, std::string_view name)
{
  // Rounds the length up to whole words: 5 bytes give (5 + 3) / 4 = 2 words, of which the last 3
  // bytes stay zero.
  Spirv::CodeVector spv((length + sizeof(u32) - 1) / sizeof(u32), 0);
  if (length != 0)
    std::memcpy(spv.data(), data, length);
  return CreateShaderObject(stage, std::move(spv), name);
}
} // namespace Vulkan
