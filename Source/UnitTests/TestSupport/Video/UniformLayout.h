#pragma once

// The uniform blocks' layouts on both sides: the records' own (from offsetof) and what a GLSL
// compiler makes of shader text that declares the blocks (glslangValidator's reflection). Any
// shader text that declares PSBlock, VSBlock or GSBlock can be checked against the records.

#include <map>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "TestSupport/Video/ShaderCompileCheck.h"

namespace UniformLayout
{
// One block as the record lays it out: its size and every member's offset, array members by
// their first element, struct arrays member by member ("clights[3].dir").
struct Block
{
  std::string name;
  u32 size = 0;
  std::map<std::string, u32> offsets;
};

Block PixelShaderBlock();
Block VertexShaderBlock();
Block GeometryShaderBlock();

// The blocks of a shader, as the compiler laid them out.
using Reflection = ShaderCompileCheck::BlockReflection;

// Compiles `source`, a whole shader of `stage`, and reflects its blocks.
Reflection Reflect(const std::string& source, ShaderStage stage);

// The differences between the record's layout and the compiled one, one line each; empty when
// they agree.
std::vector<std::string> Compare(const Block& expected, const Reflection& reflection);
} // namespace UniformLayout
