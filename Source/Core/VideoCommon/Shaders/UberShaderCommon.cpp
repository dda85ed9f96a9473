/*
 * Builds shader text that extracts a register field: {4, 3} on x gives bitfieldExtract(uint(x), 4,
 * 3).
 */
#include "VideoCommon/Shaders/UberShaderCommon.h"

#include <fmt/format.h>

namespace UberShader
{
std::string BitfieldExtract(ShaderField field, std::string_view source)
{
  return fmt::format("bitfieldExtract({}({}), {}, {})", "uint", source, field.start, field.width);
}
} // namespace UberShader
