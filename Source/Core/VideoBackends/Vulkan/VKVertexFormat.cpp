/*
 * Turns the attributes of a vertex declaration into the arrays and structs that Vulkan pipeline
 * creation reads. The constructor walks the declaration in a fixed order and hands each enabled
 * attribute to AddAttribute, with its format looked up by VarToVkFormat. The create-info struct is
 * filled last, since it takes the final attribute count and points at the object's own members.
 */
#include "VideoBackends/Vulkan/VKVertexFormat.h"

#include <algorithm>
#include <array>

#include "Common/Assert.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"

namespace Vulkan
{
VkFormat VarToVkFormat(ComponentFormat t, u32 components, bool integer)
{
  // By component format, then normalised or integer, then the component count.
  using Row = std::array<std::array<VkFormat, 4>, 2>;
  // Row 2, not integer, with 3 components reads formats[2][0][2], which is
  // VK_FORMAT_R16G16B16_UNORM. Both halves of the last row are the same, so the integer flag
  // changes nothing for floats.
  static constexpr std::array<Row, 5> formats = {{
      {{{VK_FORMAT_R8_UNORM, VK_FORMAT_R8G8_UNORM, VK_FORMAT_R8G8B8_UNORM,
         VK_FORMAT_R8G8B8A8_UNORM},
        {VK_FORMAT_R8_UINT, VK_FORMAT_R8G8_UINT, VK_FORMAT_R8G8B8_UINT, VK_FORMAT_R8G8B8A8_UINT}}},
      {{{VK_FORMAT_R8_SNORM, VK_FORMAT_R8G8_SNORM, VK_FORMAT_R8G8B8_SNORM,
         VK_FORMAT_R8G8B8A8_SNORM},
        {VK_FORMAT_R8_SINT, VK_FORMAT_R8G8_SINT, VK_FORMAT_R8G8B8_SINT, VK_FORMAT_R8G8B8A8_SINT}}},
      {{{VK_FORMAT_R16_UNORM, VK_FORMAT_R16G16_UNORM, VK_FORMAT_R16G16B16_UNORM,
         VK_FORMAT_R16G16B16A16_UNORM},
        {VK_FORMAT_R16_UINT, VK_FORMAT_R16G16_UINT, VK_FORMAT_R16G16B16_UINT,
         VK_FORMAT_R16G16B16A16_UINT}}},
      {{{VK_FORMAT_R16_SNORM, VK_FORMAT_R16G16_SNORM, VK_FORMAT_R16G16B16_SNORM,
         VK_FORMAT_R16G16B16A16_SNORM},
        {VK_FORMAT_R16_SINT, VK_FORMAT_R16G16_SINT, VK_FORMAT_R16G16B16_SINT,
         VK_FORMAT_R16G16B16A16_SINT}}},
      {{{VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
         VK_FORMAT_R32G32B32A32_SFLOAT},
        {VK_FORMAT_R32_SFLOAT, VK_FORMAT_R32G32_SFLOAT, VK_FORMAT_R32G32B32_SFLOAT,
         VK_FORMAT_R32G32B32A32_SFLOAT}}},
  }};

  ASSERT(components > 0 && components <= 4);
  // Keeps the last index within 0 to 3 if execution goes on after the assertion: 0 components
  // count as 1, and 7 as 4.
  const u32 count = components < 1 ? 1 : components > 4 ? 4 : components;
  // The three values above Float are read as floats too.
  const u32 row = std::min(static_cast<u32>(t), static_cast<u32>(ComponentFormat::Float));
  return formats[row][integer ? 1 : 0][count - 1];
}

VKVertexFormat::VKVertexFormat(const VertexDeclaration& vtx_decl) : NativeVertexFormat(vtx_decl)
{
  const auto add = [this](const VertexAttribute& attribute, ShaderAttrib location)
  {
    // A disabled attribute takes no slot, so the descriptions stay packed while the shader
    // locations may have gaps.
    if (!attribute.enable)
      return;
    AddAttribute(
        static_cast<u32>(location), 0,
        VarToVkFormat(attribute.type, static_cast<u32>(attribute.components), attribute.integer),
        static_cast<u32>(attribute.offset));
  };

  add(vtx_decl.position, ShaderAttrib::Position);
  for (u32 i = 0; i < 3; i++)
    add(vtx_decl.normals[i], static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::Normal) + i));
  for (u32 i = 0; i < 2; i++)
    add(vtx_decl.colors[i], static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::Color0) + i));
  for (u32 i = 0; i < 8; i++)
  {
    add(vtx_decl.texcoords[i],
        static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::TexCoord0) + i));
  }
  // The last of at most 15 attributes (1 + 3 + 2 + 8 + 1), which fits in MAX_VERTEX_ATTRIBUTES.
  add(vtx_decl.posmtx, ShaderAttrib::PositionMatrix);

  m_binding_description.binding = 0;
  m_binding_description.stride = static_cast<u32>(vtx_decl.stride);
  m_binding_description.inputRate = VK_VERTEX_INPUT_RATE_VERTEX;

  // The pointers set here lead into this object, so a copy of it would still refer to the
  // original's members.
  m_input_state_info.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
  m_input_state_info.vertexBindingDescriptionCount = 1;
  m_input_state_info.pVertexBindingDescriptions = &m_binding_description;
  m_input_state_info.vertexAttributeDescriptionCount = m_num_attributes;
  m_input_state_info.pVertexAttributeDescriptions = m_attribute_descriptions.data();
}

void VKVertexFormat::AddAttribute(u32 location, u32 binding, VkFormat format, u32 offset)
{
  // m_num_attributes is both the count and the next free slot. An attribute beyond the limit is
  // dropped, not written past the array.
  ASSERT(m_num_attributes < MAX_VERTEX_ATTRIBUTES);
  if (m_num_attributes >= MAX_VERTEX_ATTRIBUTES)
    return;
  m_attribute_descriptions[m_num_attributes] = {location, binding, format, offset};
  m_num_attributes++;
}
} // namespace Vulkan
