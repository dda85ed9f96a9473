/*
 * Builds the expected layouts of three uniform blocks from the C++ constant records and checks
 * them against what a shader compiler reports. Each block function pairs member names with their
 * offsetof values, Reflect supplies the compiled side for one shader, and Compare looks the
 * expected names up in it. Names are the only link between the two sides, so a member has to be
 * spelled the same in the record and in the shader. The functions share no state, so one Block or
 * Reflection can serve several comparisons.
 */
#include "TestSupport/Video/UniformLayout.h"

#include <cstddef>

#include <fmt/format.h>

#include "VideoCommon/Shaders/ConstantManager.h"

namespace UniformLayout
{
// Makes one map entry. The same token gives both the lookup key (#field) and the offset, so the
// two can't drift apart when a member is renamed.
#define MEMBER(record, field)                                                                      \
  {                                                                                                \
#field, static_cast < u32>(offsetof(record, field))                                            \
  }

// The member list is kept by hand, here and in the other two blocks. Compare walks only the names
// listed, so a member added to the record is not checked until it has an entry.
Block PixelShaderBlock()
{
  using P = PixelShaderConstants;
  return {"PSBlock",
          static_cast<u32>(PIXEL_SHADER_CONSTANTS_SIZE),
          {MEMBER(P, color),
           MEMBER(P, k),
           MEMBER(P, alphaRef),
           MEMBER(P, texdim),
           MEMBER(P, czbias),
           MEMBER(P, cindscale),
           MEMBER(P, cindmtx),
           MEMBER(P, cfogcolor),
           MEMBER(P, cfogi),
           MEMBER(P, cfogf),
           MEMBER(P, cfogrange),
           MEMBER(P, czslope),
           MEMBER(P, cefbscale),
           MEMBER(P, bpmem_genmode),
           MEMBER(P, bpmem_alphaTest),
           MEMBER(P, bpmem_fogParam3),
           MEMBER(P, bpmem_fogRangeBase),
           MEMBER(P, bpmem_dstalpha),
           MEMBER(P, bpmem_ztex_op),
           MEMBER(P, bpmem_late_ztest),
           MEMBER(P, bpmem_rgba6_format),
           MEMBER(P, bpmem_dither),
           MEMBER(P, bpmem_bounding_box),
           MEMBER(P, bpmem_pack1),
           MEMBER(P, bpmem_pack2),
           MEMBER(P, konstLookup),
           MEMBER(P, blend_enable),
           MEMBER(P, blend_src_factor),
           MEMBER(P, blend_src_factor_alpha),
           MEMBER(P, blend_dst_factor),
           MEMBER(P, blend_dst_factor_alpha),
           MEMBER(P, blend_subtract),
           MEMBER(P, blend_subtract_alpha),
           MEMBER(P, logic_op_enable),
           MEMBER(P, logic_op_mode),
           MEMBER(P, time_ms),
           MEMBER(P, texatlas)}};
}

Block VertexShaderBlock()
{
  using V = VertexShaderConstants;
  Block block{"VSBlock",
              static_cast<u32>(VERTEX_SHADER_CONSTANTS_SIZE),
              {MEMBER(V, components),
               MEMBER(V, xfmem_dualTexInfo),
               MEMBER(V, xfmem_numColorChans),
               MEMBER(V, missing_color_hex),
               MEMBER(V, missing_color_value),
               MEMBER(V, cpnmtx),
               MEMBER(V, cproj),
               MEMBER(V, cmtrl),
               MEMBER(V, ctexmtx),
               MEMBER(V, ctrmtx),
               MEMBER(V, cnmtx),
               MEMBER(V, cpostmtx),
               MEMBER(V, cpixelcenter),
               MEMBER(V, cviewport),
               MEMBER(V, xfmem_pack1),
               MEMBER(V, cnormal),
               MEMBER(V, ctangent),
               MEMBER(V, cbinormal),
               MEMBER(V, vertex_stride),
               MEMBER(V, vertex_offset_rawnormal),
               MEMBER(V, vertex_offset_rawtangent),
               MEMBER(V, vertex_offset_rawbinormal),
               MEMBER(V, vertex_offset_rawpos),
               MEMBER(V, vertex_offset_posmtx),
               MEMBER(V, vertex_offset_rawcolor0),
               MEMBER(V, vertex_offset_rawcolor1),
               MEMBER(V, vertex_offset_rawtex)}};
  // These offsets are relative to the start of one Light; the loop below adds where each array
  // element starts.
  const std::map<std::string, u32> light = {MEMBER(Light, color), MEMBER(Light, cosatt),
                                            MEMBER(Light, distatt), MEMBER(Light, pos),
                                            MEMBER(Light, dir)};
  // The count comes from the array's type, so resizing clights needs no change here.
  for (std::size_t i = 0; i < std::tuple_size_v<decltype(V::clights)>; ++i)
  {
    for (const auto& [name, offset] : light)
    {
      // If clights began at 400, a Light took 80 bytes and dir lay 64 bytes into it,
      // clights[3].dir would be 400 + 3 * 80 + 64 = 704.
      block.offsets[fmt::format("clights[{}].{}", i, name)] =
          static_cast<u32>(offsetof(V, clights) + i * sizeof(Light)) + offset;
    }
  }
  return block;
}

Block GeometryShaderBlock()
{
  using G = GeometryShaderConstants;
  return {"GSBlock",
          static_cast<u32>(GEOMETRY_SHADER_CONSTANTS_SIZE),
          {MEMBER(G, cstereo), MEMBER(G, clinept), MEMBER(G, ctexoffset), MEMBER(G, vs_expand)}};
}

#undef MEMBER

Reflection Reflect(const std::string& source, ShaderStage stage)
{
  return ShaderCompileCheck::ReflectBlocks({{stage, source}}, ShaderCompileCheck::Prelude::None);
}

std::vector<std::string> Compare(const Block& expected, const Reflection& reflection)
{
  std::vector<std::string> differences;
  const auto size = reflection.block_sizes.find(expected.name);
  // A missing or wrongly sized block does not end the comparison; the members are still checked,
  // so one call can return both kinds of difference.
  if (size == reflection.block_sizes.end())
    differences.push_back(fmt::format("block {} not found", expected.name));
  else if (size->second != expected.size)
    differences.push_back(
        fmt::format("block {}: size {}, record {}", expected.name, size->second, expected.size));

  for (const auto& [name, offset] : expected.offsets)
  {
    // Members are found by name alone, without the block's name. A member that only the shader
    // declares gets no line of its own, but it can show up as shifted offsets or a different block
    // size.
    const auto found = reflection.offsets.find(name);
    if (found == reflection.offsets.end())
      differences.push_back(fmt::format("{}: not in the shader", name));
    else if (found->second != offset)
      differences.push_back(fmt::format("{}: offset {}, record {}", name, found->second, offset));
  }
  return differences;
}
} // namespace UniformLayout
