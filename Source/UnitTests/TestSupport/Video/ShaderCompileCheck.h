#pragma once

// Generated shader text checked by real compilers: glslangValidator turns it into SPIR-V behind
// the Vulkan backend's GLSL header, spirv-val validates the result, glslangValidator links the
// stages of a pipeline and reflects the uniform blocks, and its HLSL front end parses the
// Direct3D forms. Each call works in a folder of its own, so tests may run in parallel.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

namespace ShaderCompileCheck
{
// The Vulkan backend's headers, byte for byte: the graphics stages', the compute stage's, and the
// block added after either on devices with subgroup operations.
std::string_view VulkanGraphicsHeader();
std::string_view VulkanComputeHeader();
std::string_view VulkanSubgroupBlock();

// What goes before the text given.
enum class Prelude
{
  Vulkan,             // the header of the stage (graphics or compute)
  VulkanWithSubgroup, // the header and the subgroup block, as on lavapipe
  None,               // the text is a whole shader already
};

struct Result
{
  bool ok = false;
  // On failure the tools' messages followed by the text compiled, with line numbers that match
  // the messages; empty on success.
  std::string log;
};

// glslangValidator and spirv-val are on PATH; tests skip (SKIP_WITHOUT_SHADER_TOOLS) when not.
bool ToolsAvailable();

// One stage of prelude + text compiled to SPIR-V for Vulkan 1.1, then validated by spirv-val.
Result Compile(ShaderStage stage, std::string_view text, Prelude prelude = Prelude::Vulkan);

// The vertex, geometry (empty: none) and pixel texts of one pipeline compiled and linked
// together.
Result Link(std::string_view vertex, std::string_view geometry, std::string_view pixel,
            Prelude prelude = Prelude::Vulkan);

// One stage's text parsed and compiled by the HLSL front end (no prelude), entry point "main".
Result CompileHlsl(ShaderStage stage, std::string_view text);

// The uniform blocks of the linked stages as the compiler lays them out: each block's size and
// each member's offset (arrays by their name, struct array members as "clights[3].dir"). A block
// that no stage reads is left out, as the compiler drops it.
struct BlockReflection
{
  bool ok = false;
  std::string log; // the compiler's messages, for failure messages
  std::map<std::string, u32> block_sizes;
  std::map<std::string, u32> offsets;
};

struct StageText
{
  ShaderStage stage;
  std::string_view text;
};
BlockReflection ReflectBlocks(const std::vector<StageText>& stages,
                              Prelude prelude = Prelude::Vulkan);

// The host words the generators are checked for: the abilities of the Vulkan backend on
// lavapipe with the default settings (so no vertex-shader line expansion while geometry shaders
// exist), and a host with none of them.
ShaderHostConfig LavapipeHost();
ShaderHostConfig MinimalHost();

// The text with a line number before each line, as failure messages show it.
std::string NumberLines(std::string_view text);
} // namespace ShaderCompileCheck

#define SKIP_WITHOUT_SHADER_TOOLS()                                                                \
  do                                                                                               \
  {                                                                                                \
    if (!::ShaderCompileCheck::ToolsAvailable())                                                   \
      GTEST_SKIP() << "glslangValidator or spirv-val is not installed";                            \
  } while (0)
