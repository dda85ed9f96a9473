/*
 * Compares the uniform block layouts that a GLSL compiler produces with the records kept on the
 * C++ side. The shader text is compiled and reflected, and Compare turns each disagreement into a
 * line of text, so an empty result means a match. A second test feeds in a deliberately wrong
 * block to prove that the comparison can fail.
 */
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/Video/UniformLayout.h"

namespace
{
// A file that can't be opened gives an empty string, which the caller must check.
std::string ReadBlocks()
{
  std::ifstream file(std::string(VELMORA_TEST_SOURCE_DIR) +
                     "/VideoCommon/Data/ShaderConstantBlocks.glsl");
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string Join(const std::vector<std::string>& lines)
{
  std::string out;
  for (const std::string& line : lines)
    out += line + "\n";
  return out;
}
} // namespace

// A GLSL compiler lays the blocks out by std140; every member must land where the record keeps it.
TEST(ConstantManagerTest, RecordsMatchTheStd140BlocksOfTheShaders)
{
  const std::string blocks = ReadBlocks();
  ASSERT_FALSE(blocks.empty());
  // The version line has to come before the blocks. One vertex shader can carry the blocks of all
  // three stages because std140 offsets don't depend on the stage.
  const std::string source =
      "#version 450\n" + blocks + "void main() { gl_Position = cproj[0] + cstereo + cfogf; }\n";
  const UniformLayout::Reflection reflection = UniformLayout::Reflect(source, ShaderStage::Vertex);
  ASSERT_TRUE(reflection.ok) << reflection.log;

  for (const UniformLayout::Block& block :
       {UniformLayout::PixelShaderBlock(), UniformLayout::VertexShaderBlock(),
        UniformLayout::GeometryShaderBlock()})
  {
    EXPECT_EQ(Join(UniformLayout::Compare(block, reflection)), "") << block.name;
  }
}

// The check itself must see a member out of place and a block of the wrong size.
TEST(ConstantManagerTest, TheLayoutCheckSeesAMisplacedMember)
{
  // The last two members are swapped. vs_expand takes 32 to 35, and ctexoffset needs 16-byte
  // alignment, so it moves to 48 and the block ends at 64.
  const std::string source = "#version 450\n"
                             "layout(std140, binding = 4) uniform GSBlock {\n"
                             "  vec4 cstereo; vec4 clinept; uint vs_expand; ivec4 ctexoffset;\n"
                             "};\n"
                             "void main() { gl_Position = cstereo; }\n";
  const UniformLayout::Reflection reflection = UniformLayout::Reflect(source, ShaderStage::Vertex);
  ASSERT_TRUE(reflection.ok) << reflection.log;
  EXPECT_EQ(Join(UniformLayout::Compare(UniformLayout::GeometryShaderBlock(), reflection)),
            "block GSBlock: size 64, record 52\n"
            "ctexoffset: offset 48, record 32\n"
            "vs_expand: offset 32, record 48\n");
}
