/*
 * Builds the text of a vertex shader that reads the draw's transform, lighting and texgen state
 * from uniforms, so that one shader serves many register settings. What is compiled in is the
 * texgen count, the API and the host configuration; GetVertexShaderUid takes the count from XF
 * memory and EnumerateVertexShaderUids walks the possible counts. GenVertexShader writes
 * declarations first, then a main() that runs position, normals, colours, lighting, texgens,
 * expansion and outputs in that order. The helpers append to one ShaderCode and share shader
 * variable names such as pos, P0, _normal and vertex_base_offset, so a rename or a move in one
 * helper can break text written by another.
 */
#include "VideoCommon/Shaders/UberShaderVertex.h"

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/LightingShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/UberShaderCommon.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

namespace UberShader
{
// The mask keeps four bits, so the stored count can be above 8. GenVertexShader therefore reads it
// through NumTexGens() and not from the raw field.
VertexShaderUid GetVertexShaderUid()
{
  VertexShaderUid out;
  out.GetUidData()->num_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  return out;
}

// Passes nine identities, for 0 to 8 texgens, in rising order. An empty callable throws before
// anything is built.
void EnumerateVertexShaderUids(const std::function<void(const VertexShaderUid&)>& callback)
{
  if (!callback)
    throw std::bad_function_call();

  // One object is reused and handed out by reference, so a callback that keeps an identity after
  // returning has to copy it.
  VertexShaderUid uid;
  for (u32 texgens = 0; texgens <= 8; texgens++)
  {
    uid.GetUidData()->num_texgens = texgens;
    callback(uid);
  }
}

namespace
{
// The texgen words' fields (the XF register layouts).
constexpr ShaderField kTexMtxProjection{1, 1};
constexpr ShaderField kTexMtxInputForm{2, 1};
constexpr ShaderField kTexMtxTexGenType{4, 3};
// Each pair is the first bit and the width. This field covers bits 7 to 11 and the next one starts
// at 12; a texMtxInfo of 0x280 gives source row 5.
constexpr ShaderField kTexMtxSourceRow{7, 5};
constexpr ShaderField kTexMtxEmbossSource{12, 3};
constexpr ShaderField kTexMtxEmbossLight{15, 3};
// Six bits give a base row of 0 to 63, so the two rows after it can run past the end and are
// wrapped where they are read.
constexpr ShaderField kPostMtxIndex{0, 6};
constexpr ShaderField kPostMtxNormalize{8, 1};

// Counts the coordinates a vertex can carry, not the texgens that are output. A single texgen may
// take its source from any of the eight, so loops over inputs use this and loops over outputs use
// num_texgens.
constexpr u32 kMaxTexCoords = 8;

// Decides between storage buffer reads and ordinary attributes. Every writer of vertex inputs has
// to ask this same question, or the shader would use names that were not declared.
bool UsesManualVertexFetch(const ShaderHostConfig& host_config)
{
  // Point and line expansion forces manual fetch even without the dynamic loader: several shader
  // vertices share one stored vertex, and a line end must also read its neighbour, which
  // attributes can't do.
  return host_config.backend_dynamic_vertex_loader || host_config.backend_vs_point_line_expand;
}

// Under manual vertex fetch, declares `name` loaded from the storage buffer.
void WriteVertexAttributeLoad(ShaderCode& out, const ShaderHostConfig& host_config, int indent,
                              std::string_view name, std::string_view shader_type,
                              std::string_view stored_format, std::string_view offset_name = {})
{
  // With attributes, `name` is already a global shader input, so nothing is written and the code
  // that follows uses the same name in both modes.
  if (!UsesManualVertexFetch(host_config))
    return;
  // The loader's name is put together from the two types. "rawcolor0", "float4" and "ubyte4" give
  // `float4 rawcolor0 = load_input_float4_ubyte4(vertex_base_offset, vertex_offset_rawcolor0);`,
  // so a new combination needs a matching function in WriteManualFetchInputs. The variable lives
  // in the braces it is written into, which is why branches load their own copy.
  out.Write("{:{}}{} {} = load_input_{}_{}(vertex_base_offset, vertex_offset_{});\n", "", indent,
            shader_type, name, shader_type, stored_format,
            offset_name.empty() ? name : offset_name);
}

// The offsets are packed four to a vector: coordinate 5 is at rawtex[1][1]. The caller adds the
// `vertex_offset_` prefix.
std::string RawTexOffset(u32 index)
{
  return fmt::format("rawtex[{}][{}]", index >> 2, index & 3);
}

// Writes the buffer, the base offset function and one reader for each stored format. Bytes are
// unpacked from the lowest up, so the word 0x04030201 reads as (1, 2, 3, 4). A position or texture
// offset of 0x00020005 means two components starting at word 5; the missing ones are filled in,
// with z = 0 and w = 1 for a position and zeros for a texture coordinate. The count is tested
// before the later words are read, so a short attribute doesn't pick up its neighbour's data.
void WriteManualFetchInputs(ShaderCode& out, APIType api_type)
{
  out.Write("SSBO_BINDING(1) readonly restrict buffer Vertices {{\n"
            "  uint vertex_buffer[];\n"
            "}};\n");
  if (api_type == APIType::D3D)
  {
    // D3D leaves the draw's base vertex out of the vertex id, so it arrives in a constant buffer
    // and is added here. The result is in words, like the attribute offsets it is added to.
    out.Write("UBO_BINDING(std140, 5) uniform DX_Constants {{\n"
              "  uint base_vertex;\n"
              "}};\n\n"
              "uint GetVertexBaseOffset(uint vertex_id) {{\n"
              "  return (vertex_id + base_vertex) * vertex_stride;\n"
              "}}\n\n");
  }
  else
  {
    out.Write("uint GetVertexBaseOffset(uint vertex_id) {{\n"
              "  return vertex_id * vertex_stride;\n"
              "}}\n\n");
  }
  // Offsets count 32-bit words; position and texture coordinate offsets carry their component
  // count in the high half.
  out.Write(
      "uint4 load_input_uint4_ubyte4(uint vtx_offset, uint attr_offset) {{\n"
      "  uint value = vertex_buffer[vtx_offset + attr_offset];\n"
      "  return uint4(value & 0xffu, (value >> 8) & 0xffu, (value >> 16) & 0xffu, value >> 24);\n"
      "}}\n\n"
      "float4 load_input_float4_ubyte4(uint vtx_offset, uint attr_offset) {{\n"
      "  return float4(load_input_uint4_ubyte4(vtx_offset, attr_offset)) / 255.0f;\n"
      "}}\n\n"
      "float3 load_input_float3_float3(uint vtx_offset, uint attr_offset) {{\n"
      "  uint offset = vtx_offset + attr_offset;\n"
      "  return float3(uintBitsToFloat(vertex_buffer[offset + 0u]),\n"
      "                uintBitsToFloat(vertex_buffer[offset + 1u]),\n"
      "                uintBitsToFloat(vertex_buffer[offset + 2u]));\n"
      "}}\n\n"
      "float4 load_input_float4_rawpos(uint vtx_offset, uint attr_offset) {{\n"
      "  uint count = attr_offset >> 16;\n"
      "  uint offset = vtx_offset + (attr_offset & 0xffffu);\n"
      "  float x = uintBitsToFloat(vertex_buffer[offset + 0u]);\n"
      "  float y = uintBitsToFloat(vertex_buffer[offset + 1u]);\n"
      "  if (count < 3u)\n"
      "    return float4(x, y, 0.0f, 1.0f);\n"
      "  return float4(x, y, uintBitsToFloat(vertex_buffer[offset + 2u]), 1.0f);\n"
      "}}\n\n"
      "float3 load_input_float3_rawtex(uint vtx_offset, uint attr_offset) {{\n"
      "  uint count = attr_offset >> 16;\n"
      "  uint offset = vtx_offset + (attr_offset & 0xffffu);\n"
      "  float s = uintBitsToFloat(vertex_buffer[offset + 0u]);\n"
      "  if (count < 2u)\n"
      "    return float3(s, 0.0f, 0.0f);\n"
      "  float t = uintBitsToFloat(vertex_buffer[offset + 1u]);\n"
      "  if (count < 3u)\n"
      "    return float3(s, t, 0.0f);\n"
      "  return float3(s, t, uintBitsToFloat(vertex_buffer[offset + 2u]));\n"
      "}}\n\n");
}

void WriteAttributeInputs(ShaderCode& out)
{
  out.Write("ATTRIBUTE_LOCATION({:s}) in float4 rawpos;\n", ShaderAttrib::Position);
  out.Write("ATTRIBUTE_LOCATION({:s}) in uint4 posmtx;\n", ShaderAttrib::PositionMatrix);
  out.Write("ATTRIBUTE_LOCATION({:s}) in float3 rawnormal;\n", ShaderAttrib::Normal);
  out.Write("ATTRIBUTE_LOCATION({:s}) in float3 rawtangent;\n", ShaderAttrib::Tangent);
  out.Write("ATTRIBUTE_LOCATION({:s}) in float3 rawbinormal;\n", ShaderAttrib::Binormal);
  out.Write("ATTRIBUTE_LOCATION({:s}) in float4 rawcolor0;\n", ShaderAttrib::Color0);
  out.Write("ATTRIBUTE_LOCATION({:s}) in float4 rawcolor1;\n", ShaderAttrib::Color1);
  // All eight are declared whatever the texgen count, because the source row is chosen at draw
  // time.
  for (u32 i = 0; i < kMaxTexCoords; i++)
  {
    // Relies on the TexCoord enumerators being consecutive, so that TexCoord0 + i names coordinate
    // i.
    const auto attrib = static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::TexCoord0) + i);
    out.Write("ATTRIBUTE_LOCATION({:s}) in float3 rawtex{};\n", attrib, i);
  }
}

void WriteOutputs(ShaderCode& out, APIType api_type, const ShaderHostConfig& host_config,
                  u32 num_texgens)
{
  WriteStageInterface(out, api_type, num_texgens, host_config, host_config.per_pixel_lighting,
                      ShaderStage::Vertex);
}

// The normal, tangent or binormal: the attribute when the format has it, else the constant.
void WriteNormalInput(ShaderCode& out, const ShaderHostConfig& host_config, std::string_view name,
                      u32 component, std::string_view component_name, std::string_view constant)
{
  // `_raw{name}` is declared ahead of the branch so that it outlives it; the loaded `raw{name}`
  // may exist just inside the braces. The bit is tested at draw time, since the vertex format is
  // not part of the identity.
  out.Write("  float3 _raw{};\n"
            "  if ((components & {}u) != 0u) {{ // {}\n",
            name, component, component_name);
  WriteVertexAttributeLoad(out, host_config, 4, fmt::format("raw{}", name), "float3", "float3");
  out.Write("    _raw{0} = raw{0};\n"
            "  }} else {{\n"
            "    _raw{0} = {1}.xyz;\n"
            "  }}\n",
            name, constant);
}

// Writes the loop that fills o.tex0 onwards. Each pass picks a source, cleans it, applies the
// texgen type, then the optional post matrix, and stores the result before the next pass. It needs
// rawpos, pos, _tangent, _binormal and the lit o.colors_0 and o.colors_1 to be set already. Call
// it with at least one texgen.
void WriteTexGenLoop(ShaderCode& out, APIType api_type, const ShaderHostConfig& host_config,
                     u32 num_texgens)
{
  (void)api_type;
  // Cleared first because an emboss texgen may name any output as its source. Texgen 2 with source
  // 0 gets a finished result, while texgen 0 with source 2 gets zeros and not an undefined value.
  for (u32 i = 0; i < num_texgens; i++)
    out.Write("  o.tex{} = float3(0.0, 0.0, 0.0);\n", i);
  out.Write("  // Texture coordinate generation\n");
  // A single texgen gets a plain block with a constant index in place of a loop. Both forms open
  // one brace, which the end of this function closes.
  if (num_texgens == 1)
    out.Write("  {{ const uint texgen = 0u;\n");
  else
    out.Write("  for (uint texgen = 0u; texgen < {}u; texgen++) {{\n", num_texgens);

  // The default (0, 0, 1, 1) stays in force when the source row matches no case or the vertex
  // lacks the chosen attribute. The cases below leave w at 1, so a matrix's fourth column acts as
  // a translation.
  out.Write("    float4 coord = float4(0.0, 0.0, 1.0, 1.0);\n"
            "    uint texMtxInfo = xfmem_texMtxInfo(texgen);\n"
            "    switch ({}) {{\n"
            "    case {:s}:\n"
            "      coord.xyz = rawpos.xyz;\n"
            "      break;\n",
            BitfieldExtract(kTexMtxSourceRow, "texMtxInfo"), SourceRow::Geometry);
  struct NormalRow
  {
    SourceRow row;
    u32 component;
    std::string_view component_name;
    std::string_view name;
  };
  // The first binormal row reads the tangent and the second the binormal; the pairing of row,
  // component bit and variable has to stay intact.
  static constexpr std::array<NormalRow, 3> normal_rows = {{
      {SourceRow::Normal, VB_HAS_NORMAL, "VB_HAS_NORMAL", "rawnormal"},
      {SourceRow::BinormalT, VB_HAS_TANGENT, "VB_HAS_TANGENT", "rawtangent"},
      {SourceRow::BinormalB, VB_HAS_BINORMAL, "VB_HAS_BINORMAL", "rawbinormal"},
  }};
  for (const NormalRow& row : normal_rows)
  {
    out.Write("    case {:s}:\n"
              "      if ((components & {}u) != 0u) {{ // {}\n",
              row.row, row.component, row.component_name);
    WriteVertexAttributeLoad(out, host_config, 8, row.name, "float3", "float3");
    out.Write("        coord.xyz = {}.xyz;\n"
              "      }}\n"
              "      break;\n",
              row.name);
  }
  // Depends on the Tex0 rows and the VB_HAS_UV0 bits both being consecutive: i = 3 tests
  // VB_HAS_UV0 << 3.
  for (u32 i = 0; i < kMaxTexCoords; i++)
  {
    const auto row = static_cast<SourceRow>(static_cast<u32>(SourceRow::Tex0) + i);
    out.Write("    case {:s}:\n"
              "      if ((components & {}u) != 0u) {{ // VB_HAS_UV{}\n",
              row, VB_HAS_UV0 << i, i);
    WriteVertexAttributeLoad(out, host_config, 8, fmt::format("rawtex{}", i), "float3", "rawtex",
                             RawTexOffset(i));
    // Takes just x and y, with z set to 1, because the third stored component may hold a matrix
    // index and must not enter the matrix product.
    out.Write("        coord = float4(rawtex{0}.x, rawtex{0}.y, 1.0, 1.0);\n"
              "      }}\n"
              "      break;\n",
              i);
  }
  // The NaN tests come after the source is final and before any matrix is applied; later, one NaN
  // component would spread to every output row it is multiplied into.
  out.Write("    }}\n\n"
            "    // The AB11 input form ignores the third component.\n"
            "    if ({} == {:s})\n"
            "      coord.z = 1.0f;\n\n"
            "    // NaN coordinates become 1.0.\n"
            "    if (orvex_isnan(coord.x)) coord.x = 1.0;\n"
            "    if (orvex_isnan(coord.y)) coord.y = 1.0;\n"
            "    if (orvex_isnan(coord.z)) coord.z = 1.0;\n\n",
            BitfieldExtract(kTexMtxInputForm, "texMtxInfo"), TexInputForm::AB11);

  // Emboss adds the light direction, projected on the tangent and binormal, to an earlier texgen's
  // result. The colour types use red and green of the lit channels as s and t. Regular shares its
  // case with the default, so an unlisted type value is still given an output.
  out.Write("    uint texgentype = {};\n"
            "    float3 output_tex;\n"
            "    switch (texgentype)\n"
            "    {{\n"
            "    case {:s}:\n"
            "      {{\n"
            "        uint light = {};\n"
            "        uint source = {};\n"
            "        switch (source) {{\n",
            BitfieldExtract(kTexMtxTexGenType, "texMtxInfo"), TexGenType::EmbossMap,
            BitfieldExtract(kTexMtxEmbossLight, "texMtxInfo"),
            BitfieldExtract(kTexMtxEmbossSource, "texMtxInfo"));
  // Outputs are separate variables and can't be indexed by a run-time number, hence a switch. A
  // source at or above the texgen count takes the default and starts from zero.
  for (u32 i = 0; i < num_texgens; i++)
    out.Write("      case {}u: output_tex.xyz = o.tex{}; break;\n", i, i);
  out.Write("      default: output_tex.xyz = float3(0.0, 0.0, 0.0); break;\n"
            "        }}\n"
            "        float3 ldir = normalize(clights[light].pos.xyz - pos.xyz);\n"
            "        output_tex.xyz += float3(dot(ldir, _tangent), dot(ldir, _binormal), 0.0);\n"
            "      }}\n"
            "      break;\n"
            "    case {:s}:\n"
            "      output_tex.xyz = float3(o.colors_0.x, o.colors_0.y, 1.0);\n"
            "      break;\n"
            "    case {:s}:\n"
            "      output_tex.xyz = float3(o.colors_1.x, o.colors_1.y, 1.0);\n"
            "      break;\n"
            "    case {:s}:\n"
            "    default:\n"
            "      {{\n"
            "        if ((components & ({}u /* VB_HAS_TEXMTXIDX0 */ << texgen)) != 0u) {{\n"
            "          // The per-vertex matrix index rides in the coordinate's third component.\n"
            "          int tmp = 0;\n",
            TexGenType::Color0, TexGenType::Color1, TexGenType::Regular, VB_HAS_TEXMTXIDX0);
  // The locals named rawtex0 and so on are out of scope here under manual fetch, so the coordinate
  // is read again; the offset table can be indexed by texgen directly. Attributes can't be, so the
  // other branch writes a switch.
  if (UsesManualVertexFetch(host_config))
  {
    out.Write("          tmp = int(load_input_float3_rawtex(vertex_base_offset, "
              "vertex_offset_rawtex[texgen >> 2][texgen & 3u]).z);\n");
  }
  else
  {
    out.Write("          switch (texgen) {{\n");
    for (u32 i = 0; i < num_texgens; i++)
      out.Write("        case {}u: tmp = int(rawtex{}.z); break;\n", i, i);
    out.Write("          }}\n");
  }
  // The index comes from vertex data; rows wrap inside the 64-row matrix memory.
  out.Write("          float4 row0 = ctrmtx[tmp & 63];\n"
            "          float4 row1 = ctrmtx[(tmp + 1) & 63];\n"
            "          float4 row2 = ctrmtx[(tmp + 2) & 63];\n"
            "          if ({0} == {1:s}) {{\n"
            "            output_tex.xyz = float3(dot(coord, row0), dot(coord, row1), "
            "dot(coord, row2));\n"
            "          }} else {{\n"
            "            output_tex.xyz = float3(dot(coord, row0), dot(coord, row1), 1.0);\n"
            "          }}\n"
            "        }} else {{\n"
            "          if ({0} == {1:s}) {{\n"
            "            output_tex.xyz = float3(dot(coord, ctexmtx[3u * texgen]), "
            "dot(coord, ctexmtx[3u * texgen + 1u]), dot(coord, ctexmtx[3u * texgen + 2u]));\n"
            "          }} else {{\n"
            "            output_tex.xyz = float3(dot(coord, ctexmtx[3u * texgen]), "
            "dot(coord, ctexmtx[3u * texgen + 1u]), 1.0);\n"
            "          }}\n"
            "        }}\n"
            "      }}\n"
            "      break;\n"
            "    }}\n\n",
            BitfieldExtract(kTexMtxProjection, "texMtxInfo"), TexSize::STQ);

  // The post matrix is applied after the texgen type, with normalising before it. A base index of
  // 62 uses rows 62, 63 and 0. The q = 0 test must follow, since it looks at the final third
  // component: (3, 0.5, 0) becomes (1, 0.25, 0).
  out.Write("    if (xfmem_dualTexInfo != 0u) {{\n"
            "      uint postMtxInfo = xfmem_postMtxInfo(texgen);\n"
            "      uint base_index = {};\n"
            "      float4 P0 = cpostmtx[base_index & 0x3fu];\n"
            "      float4 P1 = cpostmtx[(base_index + 1u) & 0x3fu];\n"
            "      float4 P2 = cpostmtx[(base_index + 2u) & 0x3fu];\n\n"
            "      if ({} != 0u)\n"
            "        output_tex.xyz = normalize(output_tex.xyz);\n\n"
            "      output_tex.xyz = float3(dot(P0.xyz, output_tex) + P0.w,\n"
            "                              dot(P1.xyz, output_tex) + P1.w,\n"
            "                              dot(P2.xyz, output_tex) + P2.w);\n"
            "    }}\n\n"
            "    // A regular texgen with q = 0 gives halved, clamped coordinates on the GPU.\n"
            "    if (texgentype == {:s} && output_tex.z == 0.0) {{\n"
            "      output_tex.xy = clamp(output_tex.xy / 2.0f, float2(-1.0f,-1.0f), "
            "float2(1.0f,1.0f));\n"
            "    }}\n\n"
            "    switch (texgen) {{\n",
            BitfieldExtract(kPostMtxIndex, "postMtxInfo"),
            BitfieldExtract(kPostMtxNormalize, "postMtxInfo"), TexGenType::Regular);
  // Stored inside the loop, not after it, so that a later emboss texgen can read this result.
  for (u32 i = 0; i < num_texgens; i++)
    out.Write("  case {}u: o.tex{} = output_tex; break;\n", i, i);
  out.Write("    }}\n"
            "  }}\n");
}

// Writes the block that widens lines and points, chosen at draw time by vs_expand; other values
// leave the vertex alone. In a line, ids 0 and 1 are the top of vertex 0 and look ahead to vertex
// 1, while ids 6 and 7 are the bottom of vertex 1 and look back to vertex 0. It reads the buffer
// directly, so it requires manual fetch.
void WriteExpansion(ShaderCode& out, u32 num_texgens)
{
  // The other end gets the same transform as pos, so that both ends are in one space. With
  // per-vertex matrices it must use its own index, which can differ from this vertex's; otherwise
  // the P0 to P2 chosen in main() serve both.
  out.Write(
      "  if (vs_expand == {}u) {{ // Line\n"
      "    bool is_bottom = (gl_VertexID & 2) != 0;\n"
      "    bool is_right = (gl_VertexID & 1) != 0;\n"
      "    // The bottom vertices look one vertex back for the other end, the top ones ahead.\n"
      "    uint other_base_offset = vertex_base_offset;\n"
      "    if (is_bottom) {{\n"
      "      other_base_offset -= vertex_stride;\n"
      "    }} else {{\n"
      "      other_base_offset += vertex_stride;\n"
      "    }}\n"
      "    float4 other_pos = load_input_float4_rawpos(other_base_offset, "
      "vertex_offset_rawpos);\n"
      "    if ((components & {}u) != 0u) {{ // VB_HAS_POSMTXIDX\n"
      "      int other_idx = int(load_input_uint4_ubyte4(other_base_offset, "
      "vertex_offset_posmtx).r) & 63;\n"
      "      float4 other_p0 = ctrmtx[other_idx];\n"
      "      float4 other_p1 = ctrmtx[(other_idx + 1) & 63];\n"
      "      float4 other_p2 = ctrmtx[(other_idx + 2) & 63];\n"
      "      other_pos = float4(dot(other_p0, other_pos), dot(other_p1, other_pos), "
      "dot(other_p2, other_pos), 1.0);\n"
      "    }} else {{\n"
      "      other_pos = float4(dot(P0, other_pos), dot(P1, other_pos), dot(P2, other_pos), "
      "1.0);\n"
      "    }}\n",
      static_cast<u32>(VSExpand::Line), VB_HAS_POSMTXIDX);
  // Goes inside the line branch, where other_pos, is_bottom and is_right are in scope.
  WriteVSLineExpansion(out, "  ", num_texgens);
  out.Write("  }} else if (vs_expand == {}u) {{ // Point\n"
            "    bool is_bottom = (gl_VertexID & 2) != 0;\n"
            "    bool is_right = (gl_VertexID & 1) != 0;\n",
            static_cast<u32>(VSExpand::Point));
  // A point needs no second vertex, so this branch sets just the two corner flags.
  WriteVSPointExpansion(out, "  ", num_texgens);
  out.Write("  }}\n");
}
} // namespace

// Returns the complete source. Doubled braces in the format strings come out as single ones.
// Shader functions and types must be declared ahead of their use, so the uniforms, output struct
// and helper functions precede main().
ShaderCode GenVertexShader(APIType api_type, const ShaderHostConfig& host_config,
                           const vertex_ubershader_uid_data* uid_data)
{
  const bool manual_fetch = UsesManualVertexFetch(host_config);
  const bool vs_expand = host_config.backend_vs_point_line_expand;
  const bool per_pixel_lighting = host_config.per_pixel_lighting;
  const u32 num_texgens = uid_data->NumTexGens();

  ShaderCode out;
  out.Write("// Vertex UberShader for {} texgens\n\n", num_texgens);
  out.Write("{}", s_lighting_struct);
  out.Write("UBO_BINDING(std140, 2) uniform VSBlock {{\n{}}};\n", s_shader_uniforms);
  if (manual_fetch)
  {
    // Under std140 the order and types of these members fix their offsets, with vs_expand at byte
    // 48, so they have to match the data bound to this slot.
    out.Write("UBO_BINDING(std140, 4) uniform GSBlock {{\n"
              "\tfloat4 cstereo;\n"
              "\tfloat4 clinept;\n"
              "\tint4 ctexoffset;\n"
              "\tuint vs_expand;\n"
              "}};\n");
  }
  out.Write("\nstruct VS_OUTPUT {{\n");
  GenerateVSOutputMembers(out, api_type, num_texgens, host_config, "", ShaderStage::Vertex);
  out.Write("}};\n\n");

  WriteIsNanHeader(out, api_type);
  WriteBitfieldExtractHeader(out, api_type, host_config);
  WriteUberLightingFunction(out);
  out.Write("\n");

  if (manual_fetch)
    WriteManualFetchInputs(out, api_type);
  else
    WriteAttributeInputs(out);
  WriteOutputs(out, api_type, host_config, num_texgens);

  out.Write("\nvoid main()\n{{\n"
            "  VS_OUTPUT o;\n");
  // Tested ahead of plain manual fetch, because expansion implies it and needs its own way to find
  // the vertex.
  if (vs_expand)
  {
    // When expanding, four shader vertices stand for one stored vertex: id 13 reads vertex 3 and
    // its low bits 01 mean top right. The shift comes before GetVertexBaseOffset, so a base vertex
    // added there counts stored vertices and not corners. With vs_expand at 0 the id is used as it
    // is.
    out.Write("  uint vertex_id = uint(gl_VertexID);\n"
              "  if (vs_expand != 0u) {{\n"
              "    vertex_id = vertex_id >> 2;\n"
              "  }}\n"
              "  uint vertex_base_offset = GetVertexBaseOffset(vertex_id);\n");
  }
  else if (manual_fetch)
  {
    out.Write("  uint vertex_base_offset = GetVertexBaseOffset(uint(gl_VertexID));\n");
  }
  // Loaded at the outermost level of main() because both the transform and the texgen loop read
  // it.
  WriteVertexAttributeLoad(out, host_config, 2, "rawpos", "float4", "rawpos");

  // Declared outside the branch since the normals, and the other end of an expanded line, use
  // these rows later. With a per-vertex index the normal rows come from a 32-row memory: index 40
  // takes position rows 40 to 42 and normal rows 8 to 10. Without one, cpnmtx holds the position
  // rows at 0 to 2 and the normal rows at 3 to 5.
  out.Write("  // Position and normal matrices\n"
            "  float4 P0;\n"
            "  float4 P1;\n"
            "  float4 P2;\n"
            "  float3 N0;\n"
            "  float3 N1;\n"
            "  float3 N2;\n"
            "  if ((components & {}u) != 0u) {{ // VB_HAS_POSMTXIDX\n",
            VB_HAS_POSMTXIDX);
  WriteVertexAttributeLoad(out, host_config, 4, "posmtx", "uint4", "ubyte4");
  // The index comes from vertex data; rows wrap inside the matrix memories.
  out.Write("    int posidx = int(posmtx.r) & 63;\n"
            "    P0 = ctrmtx[posidx];\n"
            "    P1 = ctrmtx[(posidx + 1) & 63];\n"
            "    P2 = ctrmtx[(posidx + 2) & 63];\n"
            "    int normidx = posidx >= 32 ? (posidx - 32) : posidx;\n"
            "    N0 = cnmtx[normidx].xyz;\n"
            "    N1 = cnmtx[(normidx + 1) & 31].xyz;\n"
            "    N2 = cnmtx[(normidx + 2) & 31].xyz;\n"
            "  }} else {{\n"
            "    P0 = cpnmtx[0];\n"
            "    P1 = cpnmtx[1];\n"
            "    P2 = cpnmtx[2];\n"
            "    N0 = cpnmtx[3].xyz;\n"
            "    N1 = cpnmtx[4].xyz;\n"
            "    N2 = cpnmtx[5].xyz;\n"
            "  }}\n\n"
            "  float4 pos = float4(dot(P0, rawpos), dot(P1, rawpos), dot(P2, rawpos), 1.0);\n"
            "  o.pos = float4(dot(cproj[0], pos), dot(cproj[1], pos), dot(cproj[2], pos), "
            "dot(cproj[3], pos));\n\n");

  // These three have to follow the choice of N0 to N2 and precede the products below, which read
  // the _raw variables they declare.
  WriteNormalInput(out, host_config, "normal", VB_HAS_NORMAL, "VB_HAS_NORMAL", "cnormal");
  WriteNormalInput(out, host_config, "tangent", VB_HAS_TANGENT, "VB_HAS_TANGENT", "ctangent");
  WriteNormalInput(out, host_config, "binormal", VB_HAS_BINORMAL, "VB_HAS_BINORMAL", "cbinormal");
  // Only the normal is normalised: the lengths of the other two scale emboss mapping.
  out.Write("  float3 _normal = normalize(float3(dot(N0, _rawnormal), dot(N1, _rawnormal), "
            "dot(N2, _rawnormal)));\n"
            "  float3 _tangent = float3(dot(N0, _rawtangent), dot(N1, _rawtangent), "
            "dot(N2, _rawtangent));\n"
            "  float3 _binormal = float3(dot(N0, _rawbinormal), dot(N1, _rawbinormal), "
            "dot(N2, _rawbinormal));\n\n");

  // Both channels are computed whatever the channel count: texgens may read them.
  out.Write("  float4 vertex_color_0;\n"
            "  float4 vertex_color_1;\n"
            "  if ((components & {}u) == {}u) {{ // VB_HAS_COL0 | VB_HAS_COL1\n",
            VB_HAS_COL0 | VB_HAS_COL1, VB_HAS_COL0 | VB_HAS_COL1);
  // The test for both colours comes first because the next two branches test a single bit each and
  // would also match a vertex that has both. A vertex with one colour, whichever it is, uses it
  // for both channels; one with none gets missing_color_value.
  WriteVertexAttributeLoad(out, host_config, 4, "rawcolor0", "float4", "ubyte4");
  WriteVertexAttributeLoad(out, host_config, 4, "rawcolor1", "float4", "ubyte4");
  out.Write("    vertex_color_0 = rawcolor0;\n"
            "    vertex_color_1 = rawcolor1;\n"
            "  }} else if ((components & {}u) != 0u) {{ // VB_HAS_COL0\n",
            VB_HAS_COL0);
  WriteVertexAttributeLoad(out, host_config, 4, "rawcolor0", "float4", "ubyte4");
  out.Write("    vertex_color_0 = rawcolor0;\n"
            "    vertex_color_1 = rawcolor0;\n"
            "  }} else if ((components & {}u) != 0u) {{ // VB_HAS_COL1\n",
            VB_HAS_COL1);
  WriteVertexAttributeLoad(out, host_config, 4, "rawcolor1", "float4", "ubyte4");
  out.Write("    vertex_color_0 = rawcolor1;\n"
            "    vertex_color_1 = rawcolor1;\n"
            "  }} else {{\n"
            "    vertex_color_0 = missing_color_value;\n"
            "    vertex_color_1 = missing_color_value;\n"
            "  }}\n\n");

  // Must come before the texgens, whose colour types read o.colors_0 and o.colors_1. This holds
  // with per-pixel lighting too, although the outputs are then replaced further down.
  WriteUberChannelLighting(out, api_type, "pos.xyz", "_normal", "vertex_color_0", "vertex_color_1",
                           "o.colors_0", "o.colors_1");

  // With no texgens there is no o.tex output to write, and the loop's switches would have no
  // cases.
  if (num_texgens > 0)
    WriteTexGenLoop(out, api_type, host_config, num_texgens);

  // Placed after the texgens, so the expansion text finds o.pos and the texture coordinates
  // complete.
  if (vs_expand)
    WriteExpansion(out, num_texgens);

  if (per_pixel_lighting)
  {
    out.Write("  // The pixel shader lights; the lit colours were only needed for texgens.\n"
              "  o.colors_0 = vertex_color_0;\n"
              "  o.colors_1 = vertex_color_1;\n");
  }
  else
  {
    // Channels beyond the configured count are cleared: none leaves both at zero, one clears the
    // second, two keeps both. It can't be done earlier, because texgens may have read a channel
    // that is cleared here.
    out.Write("  if (xfmem_numColorChans == 0u)\n"
              "    o.colors_0 = float4(0.0, 0.0, 0.0, 0.0);\n"
              "  if (xfmem_numColorChans <= 1u)\n"
              "    o.colors_1 = float4(0.0, 0.0, 0.0, 0.0);\n");
  }
  // Copied after the expansion, so that clipPos carries any change made to o.pos there.
  if (!host_config.fast_depth_calc)
    out.Write("  o.clipPos = o.pos;\n");
  // Passes on the transformed position and the normalised normal, in the same space the vertex
  // lighting call uses.
  if (per_pixel_lighting)
    out.Write("  o.Normal = _normal;\n  o.WorldPos = pos.xyz;\n");

  // Comes last in main(), once all members of `o` are final.
  WriteVertexShaderEpilogue(out, api_type, num_texgens, host_config, per_pixel_lighting, "  ",
                            false);
  out.Write("}}\n");
  return out;
}
} // namespace UberShader
