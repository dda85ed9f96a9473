#pragma once

#include <memory>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/RenderState.h"

namespace Vulkan
{
// One Vulkan graphics pipeline of a backend-neutral configuration. Viewport and scissor are
// dynamic; everything else is fixed at creation.
class VKPipeline final : public AbstractPipeline
{
public:
  VKPipeline(const AbstractPipelineConfig& config, VkPipeline pipeline,
             VkPipelineLayout pipeline_layout, AbstractPipelineUsage usage);
  // Destroys the pipeline at once: its owner drops it only when no command buffer can use it.
  ~VKPipeline() override;

  // Null after the alert or log line of the failing step. Safe on several threads at once.
  static std::unique_ptr<VKPipeline> Create(const AbstractPipelineConfig& config);

  // The driver cache is the object cache's pipeline cache; pipelines carry no blob of their own.
  std::vector<u8> GetCacheData() const override { return {}; }

  const AbstractPipelineConfig& GetConfig() const { return m_config; }
  VkPipeline GetVkPipeline() const { return m_pipeline; }
  VkPipelineLayout GetVkPipelineLayout() const { return m_pipeline_layout; }
  AbstractPipelineUsage GetUsage() const { return m_usage; }

private:
  const AbstractPipelineConfig m_config;
  VkPipeline m_pipeline;
  VkPipelineLayout m_pipeline_layout;
  AbstractPipelineUsage m_usage;
};

// The fixed-function states of a configuration, as pipelines are created with them.
VkPipelineInputAssemblyStateCreateInfo GetVulkanInputAssemblyState(const RasterizationState& state);
VkPipelineRasterizationStateCreateInfo GetVulkanRasterizationState(const RasterizationState& state);
VkPipelineDepthStencilStateCreateInfo GetVulkanDepthStencilState(const DepthState& state);
VkPipelineColorBlendAttachmentState GetVulkanAttachmentBlendState(const BlendingState& state);
VkPipelineColorBlendStateCreateInfo
GetVulkanColorBlendState(const BlendingState& state,
                         const VkPipelineColorBlendAttachmentState* attachments,
                         u32 num_attachments);
} // namespace Vulkan
