#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoBackends/Vulkan/VulkanLoader.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

namespace Vulkan
{
// The Vulkan vertex-input state of one vertex declaration, which pipelines are created with.
class VKVertexFormat final : public NativeVertexFormat
{
public:
  static constexpr u32 MAX_VERTEX_ATTRIBUTES = 16;

  explicit VKVertexFormat(const VertexDeclaration& vtx_decl);

  // Valid for the object's life; pipelines copy what they need when they are created.
  const VkPipelineVertexInputStateCreateInfo& GetVertexInputStateInfo() const
  {
    return m_input_state_info;
  }
  u32 GetNumAttributes() const { return m_num_attributes; }

private:
  void AddAttribute(u32 location, u32 binding, VkFormat format, u32 offset);

  VkVertexInputBindingDescription m_binding_description = {};
  std::array<VkVertexInputAttributeDescription, MAX_VERTEX_ATTRIBUTES> m_attribute_descriptions =
      {};
  u32 m_num_attributes = 0;
  VkPipelineVertexInputStateCreateInfo m_input_state_info = {};
};

// The format of an attribute of `components` values of the component format; integer formats
// keep the raw values.
VkFormat VarToVkFormat(ComponentFormat t, u32 components, bool integer);
} // namespace Vulkan
