/*
 * Checks how a vertex declaration turns into Vulkan's vertex input state, and how a component type
 * and count turn into a VkFormat. The first test builds a VKVertexFormat from each declaration in
 * a table and compares its single binding and its attribute list, entry by entry and in order,
 * with literal expectations. The second calls the format conversion directly with counts outside
 * its range and reads the alerts raised. Neither creates a Vulkan device.
 */
#include "VideoBackends/Vulkan/VKVertexFormat.h"

#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"

namespace
{
using Vulkan::VKVertexFormat;

// Sets enable, because an attribute that a case leaves alone must yield no entry in the attribute
// list.
VertexAttribute Attribute(ComponentFormat type, int components, int offset, bool integer = false)
{
  VertexAttribute attribute{};
  attribute.type = type;
  attribute.components = components;
  attribute.offset = offset;
  attribute.enable = true;
  attribute.integer = integer;
  return attribute;
}

struct Expected
{
  // The binding has no field here, since the loop checks it against 0 for each attribute.
  u32 location;
  VkFormat format;
  u32 offset;
};

struct Case
{
  const char* name;
  VertexDeclaration declaration;
  // In the order the format must emit them, as the comparison goes by index and not by location.
  std::vector<Expected> attributes;
};

VertexDeclaration Declaration(int stride)
{
  VertexDeclaration declaration{};
  declaration.stride = stride;
  return declaration;
}
} // namespace

TEST(VKVertexFormat, DeclarationsGiveLocationsFormatsAndOrder)
{
  std::vector<Case> cases;
  {
    Case c{"float position only", Declaration(12), {{0, VK_FORMAT_R32G32B32_SFLOAT, 0}}};
    c.declaration.position = Attribute(ComponentFormat::Float, 3, 0);
    cases.push_back(c);
  }
  {
    // The position-matrix index comes last whatever its offset.
    Case c{"integer posmtx last",
           Declaration(20),
           {{0, VK_FORMAT_R32G32B32_SFLOAT, 4},
            {5, VK_FORMAT_R8G8B8A8_UNORM, 16},
            {1, VK_FORMAT_R8G8B8A8_UINT, 0}}};
    c.declaration.posmtx = Attribute(ComponentFormat::UByte, 4, 0, true);
    c.declaration.position = Attribute(ComponentFormat::Float, 3, 4);
    c.declaration.colors[0] = Attribute(ComponentFormat::UByte, 4, 16);
    cases.push_back(c);
  }
  {
    // The two normals without the integer flag become SNORM or UNORM by signedness, the integer
    // one SINT. Texture coordinates take location 8 plus their index, so texcoords[3] lands at 11
    // and texcoords[7] at 15.
    Case c{"every kind",
           Declaration(64),
           {{0, VK_FORMAT_R16G16_SNORM, 0},
            {2, VK_FORMAT_R8G8B8_SNORM, 4},
            {3, VK_FORMAT_R16G16B16_SINT, 8},
            {4, VK_FORMAT_R16G16B16_UNORM, 16},
            {6, VK_FORMAT_R8G8B8A8_UNORM, 24},
            {8, VK_FORMAT_R32_SFLOAT, 28},
            {11, VK_FORMAT_R16_UINT, 32},
            {15, VK_FORMAT_R32G32B32A32_SFLOAT, 36},
            {1, VK_FORMAT_R8_UINT, 52}}};
    c.declaration.position = Attribute(ComponentFormat::Short, 2, 0);
    c.declaration.normals[0] = Attribute(ComponentFormat::Byte, 3, 4);
    c.declaration.normals[1] = Attribute(ComponentFormat::Short, 3, 8, true);
    c.declaration.normals[2] = Attribute(ComponentFormat::UShort, 3, 16);
    c.declaration.colors[1] = Attribute(ComponentFormat::UByte, 4, 24);
    c.declaration.texcoords[0] = Attribute(ComponentFormat::Float, 1, 28);
    c.declaration.texcoords[3] = Attribute(ComponentFormat::UShort, 1, 32, true);
    // The values above Float read as floats, integer or not.
    c.declaration.texcoords[7] = Attribute(ComponentFormat::InvalidFloat6, 4, 36, true);
    c.declaration.posmtx = Attribute(ComponentFormat::UByte, 1, 52, true);
    cases.push_back(c);
  }

  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    const VKVertexFormat format(c.declaration);
    const VkPipelineVertexInputStateCreateInfo& info = format.GetVertexInputStateInfo();
    // Fatal on a mismatch, since the next lines read the first binding.
    ASSERT_EQ(info.vertexBindingDescriptionCount, 1u);
    EXPECT_EQ(info.pVertexBindingDescriptions[0].binding, 0u);
    EXPECT_EQ(info.pVertexBindingDescriptions[0].stride, static_cast<u32>(c.declaration.stride));
    EXPECT_EQ(info.pVertexBindingDescriptions[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
    // Equal counts keep the loop's index inside both arrays.
    ASSERT_EQ(info.vertexAttributeDescriptionCount, c.attributes.size());
    for (std::size_t i = 0; i < c.attributes.size(); ++i)
    {
      const VkVertexInputAttributeDescription& got = info.pVertexAttributeDescriptions[i];
      EXPECT_EQ(got.location, c.attributes[i].location) << i;
      EXPECT_EQ(got.binding, 0u) << i;
      EXPECT_EQ(got.format, c.attributes[i].format) << i;
      EXPECT_EQ(got.offset, c.attributes[i].offset) << i;
    }
  }
}

TEST(VKVertexFormat, ComponentCountsOutsideOneToFourAreReported)
{
  AlertRecorder alerts;
  // A bad count still yields a usable format, from the nearest valid count: 0 gives one component,
  // 9 gives four.
  EXPECT_EQ(Vulkan::VarToVkFormat(ComponentFormat::Float, 0, false), VK_FORMAT_R32_SFLOAT);
  EXPECT_TRUE(alerts.Saw("components > 0 && components <= 4"));
  // Without this the first alert would also satisfy the second check.
  alerts.clear();
  EXPECT_EQ(Vulkan::VarToVkFormat(ComponentFormat::UByte, 9, true), VK_FORMAT_R8G8B8A8_UINT);
  EXPECT_TRUE(alerts.Saw("components > 0 && components <= 4"));
}
