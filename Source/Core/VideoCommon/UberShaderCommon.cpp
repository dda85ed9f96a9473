/*
 * Builds shader source text shared by the ubershaders: bitfield reads and the list of varyings.
 */
#include "VideoCommon/UberShaderCommon.h"

#include <fmt/format.h>

namespace UberShader
{
std::string BitfieldExtract(ShaderField field, std::string_view source)
{
  return fmt::format("bitfieldExtract({}({}), {}, {})", "uint", source, field.start, field.width);
}

void WriteVaryings(ShaderCode& out, const ShaderHostConfig& host_config, u32 num_texgens, bool in)
{
  const std::string_view qualifier =
      GetInterpolationQualifier(host_config.msaa, host_config.ssaa, false, in);
  const std::string_view direction = in ? "in" : "out";
  // Locations are handed out in write order, so both sides of the interface need the same host
  // settings and texgen count to agree. With two texgens, colours take 0 and 1, tex0 and tex1 take
  // 2 and 3, and clipPos takes 4.
  u32 location = 0;
  auto write = [&](std::string_view type, std::string_view name) {
    out.Write("VARYING_LOCATION({}) {} {} {} {};\n", location++, qualifier, direction, type, name);
  };
  write("float4", "colors_0");
  write("float4", "colors_1");
  for (u32 i = 0; i < num_texgens; i++)
    write("float3", fmt::format("tex{}", i));
  if (!host_config.fast_depth_calc)
    write("float4", "clipPos");
  if (host_config.per_pixel_lighting)
  {
    write("float3", "Normal");
    write("float3", "WorldPos");
  }
}
} // namespace UberShader
