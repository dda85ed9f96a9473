/*
 * Captures the register state that shapes the emulated vertex shader in an identity, and turns an
 * identity into shader source. GetVertexShaderUid reads the XF and BP registers and the current
 * vertex components; GenerateVertexShaderCode and its helpers take register state from the
 * identity alone, so a register that changes the text must be recorded there first. The helpers
 * append to one ShaderCode, so their call order is the declaration order in the shader. The
 * generated main loads a vertex, builds vertex_input, passes it through process_vertex, projects
 * the result, expands lines or points if asked, and ends with the epilogue.
 */
#include "VideoCommon/Shaders/VertexShaderGen.h"

#include <string>
#include <utility>

#include <fmt/format.h>

#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
// One field of a register word.
struct RegField
{
  // Position of the field's lowest bit, counted from bit 0 of the register.
  u32 shift;
  // Number of bits in the field. Get shifts a 32-bit one by this amount, so it must stay below 32.
  u32 width;
};
// Moves the field down to bit 0 and masks off what lies above it. With kTexSourceRow (shift 7,
// width 5), a register value of 0x280 gives 0x280 >> 7 = 5, and 5 & 31 = 5.
constexpr u32 Get(u32 reg, RegField field)
{
  return (reg >> field.shift) & ((1u << field.width) - 1);
}

// The counts as XF (0x103F, 0x1009) and BP's generation mode keep them.
constexpr RegField kXFNumTexGens{0, 4};
// Two bits wide here but three in the generation mode, so the BP copy can hold values from 4 to 7
// that the XF copy cannot match.
constexpr RegField kXFNumColorChans{0, 2};
constexpr RegField kGenModeNumTexGens{0, 4};
constexpr RegField kGenModeNumColorChans{4, 3};
constexpr RegField kDualTexEnable{0, 1};
// Texture-matrix information (XF 0x1040 + i).
constexpr RegField kTexProjection{1, 1};
constexpr RegField kTexInputForm{2, 1};
constexpr RegField kTexGenType{4, 3};
constexpr RegField kTexSourceRow{7, 5};
constexpr RegField kTexEmbossSource{12, 3};
constexpr RegField kTexEmbossLight{15, 3};
// Post-transform information (XF 0x1050 + i).
constexpr RegField kPostMatrixIndex{0, 6};
constexpr RegField kPostNormalize{8, 1};

// Reported like a failed assertion; generation goes on either way.
void Check(bool ok, const char* condition, const char* function, int line)
{
  if (!ok) [[unlikely]]
    Common::AssertionAlert(condition, __FILE__, line, function, __FILE__, line);
}

// True when at least one bit of the mask is set. A combined mask such as tangent | binormal
// therefore asks for either, not for both.
bool Has(u32 components, u32 bit)
{
  return (components & bit) != 0;
}

// A texture matrix index travels in the texture coordinate's third element, so the host vertex
// holds coordinate i when either is present.
bool HasTexCoordInput(u32 components, u32 i)
{
  return Has(components, VB_HAS_UV0 << i) || Has(components, VB_HAS_TEXMTXIDX0 << i);
}

// The line that unpacks texture coordinate i from the expanded vertex `i`.
void WriteTexCoordExtraction(ShaderCode& out, const vertex_shader_uid_data& uid, u32 i)
{
  // The result is a float3 whatever the stored element count, with absent elements set to zero, so
  // later code can read .x, .y and .z without knowing the count. The member names must match those
  // WriteExpansionInput declares: tex0 for a single element, tex0_0 and up for two or three.
  switch (uid.GetTexCoordElements(i))
  {
  case 2:
    out.Write("float3 rawtex{0} = float3(i.tex{0}_0, i.tex{0}_1, 0.0f);\n", i);
    break;
  case 3:
    out.Write("float3 rawtex{0} = float3(i.tex{0}_0, i.tex{0}_1, i.tex{0}_2);\n", i);
    break;
  default:
    out.Write("float3 rawtex{0} = float3(i.tex{0}, 0.0f, 0.0f);\n", i);
    break;
  }
}

void WriteAttribute(ShaderCode& out, ShaderAttrib attrib, std::string_view declaration)
{
  out.Write("ATTRIBUTE_LOCATION({:s}) in {};\n", attrib, declaration);
}

// The input record of the storage buffer read when the vertex shader expands primitives, and the
// lines that unpack one vertex of it inside main.
void WriteExpansionInput(ShaderCode& out, ShaderCode& input_extract,
                         const vertex_shader_uid_data& uid)
{
  // Takes the lowest byte as x: 0x04030201 becomes (1, 2, 3, 4). The doubled braces here and below
  // are fmt escapes for single ones in the shader text.
  out.Write("uint4 unpack_ubyte4(uint value) {{\n"
            "  return uint4(value & 0xffu, (value >> 8) & 0xffu, (value >> 16) & 0xffu, value >> "
            "24);\n"
            "}}\n\n"
            "struct InputData {{\n");
  // The fields are emitted in the order in which the vertex stores them, and absent ones take no
  // space, so the offsets depend on the components. With an index, a three-element position and a
  // normal, posmtx is at byte 0, the position at 4 and the normal at 16. Reordering these blocks
  // would make the shader read the wrong data.
  if (Has(uid.components, VB_HAS_POSMTXIDX))
    out.Write("  uint posmtx;\n");
  if (uid.position_three_elems)
  {
    // Separate floats keep the 4-byte alignment of the vertex data. A float3 member would be
    // aligned to 16 bytes and push the fields after it out of place.
    out.Write("  float pos0;\n  float pos1;\n  float pos2;\n");
    input_extract.Write("float4 rawpos = float4(i.pos0, i.pos1, i.pos2, 1.0f);\n");
  }
  else
  {
    // A two-element position gets z = 0 when it is unpacked, and w is 1 in both cases so that the
    // matrix translation applies.
    out.Write("  float pos0;\n  float pos1;\n");
    input_extract.Write("float4 rawpos = float4(i.pos0, i.pos1, 0.0f, 1.0f);\n");
  }
  // In the order of the host vertex, whose normals are normal, tangent, binormal.
  constexpr std::pair<u32, const char*> normals[] = {
      {VB_HAS_NORMAL, "normal"}, {VB_HAS_TANGENT, "tangent"}, {VB_HAS_BINORMAL, "binormal"}};
  for (const auto& [bit, name] : normals)
  {
    if (!Has(uid.components, bit))
      continue;
    out.Write("  float {0}0;\n  float {0}1;\n  float {0}2;\n", name);
    input_extract.Write("float3 raw{0} = float3(i.{0}0, i.{0}1, i.{0}2);\n", name);
  }
  for (u32 i = 0; i < 2; ++i)
  {
    if (!Has(uid.components, VB_HAS_COL0 << i))
      continue;
    out.Write("  uint color{};\n", i);
    // Packed bytes are scaled to the range 0 to 1 by hand, since a storage buffer read does no
    // normalizing: a byte of 128 becomes 128 / 255, about 0.502.
    input_extract.Write("float4 rawcolor{0} = float4(unpack_ubyte4(i.color{0})) / 255.0f;\n", i);
  }
  for (u32 i = 0; i < 8; ++i)
  {
    if (!HasTexCoordInput(uid.components, i))
      continue;
    switch (uid.GetTexCoordElements(i))
    {
    case 2:
      out.Write("  float tex{0}_0;\n  float tex{0}_1;\n", i);
      break;
    case 3:
      out.Write("  float tex{0}_0;\n  float tex{0}_1;\n  float tex{0}_2;\n", i);
      break;
    default:
      out.Write("  float tex{};\n", i);
      break;
    }
    WriteTexCoordExtraction(input_extract, uid, i);
  }
  out.Write("}};\n\n"
            "SSBO_BINDING(1) readonly restrict buffer InputBuffer {{\n"
            "  InputData input_buffer[];\n"
            "}};\n\n");
}

// The lines that read the position matrix index, when the vertex has one.
void WritePositionMatrixIndex(ShaderCode& out, bool expand)
{
  // In an expanded shader the index is no attribute, so each function that needs it fetches the
  // vertex again and unpacks its own local posmtx. Otherwise posmtx is the global input with the
  // same name, and the last line works for both.
  if (expand)
  {
    out.Write("\tInputData i = orvex_primitive_expand_data(0);\n");
    out.Write("\tuvec4 posmtx = unpack_ubyte4(i.posmtx);\n");
  }
  out.Write("\tint posidx = int(posmtx.r);\n");
}

// Emits the two matrix getters. The index can differ from vertex to vertex, so with
// VB_HAS_POSMTXIDX the rows come from ctrmtx and cnmtx at that index; without it, the current
// matrices in cpnmtx serve all vertices, rows 0 to 2 for positions and 3 to 5 for normals.
void WriteMatrixFunctions(ShaderCode& out, const vertex_shader_uid_data& uid, bool expand)
{
  const bool has_index = Has(uid.components, VB_HAS_POSMTXIDX);
  // A mat3x4 has three columns of four elements, and each matrix row is stored as a column.
  // Callers must therefore write vector * matrix, which takes the dot product with each row and
  // yields a vec3.
  out.Write("mat3x4 orvex_position_matrix()\n"
            "{{\n"
            "\tmat3x4 result;\n");
  if (has_index)
  {
    WritePositionMatrixIndex(out, expand);
    out.Write("\tresult[0] = ctrmtx[posidx];\n"
              "\tresult[1] = ctrmtx[posidx + 1];\n"
              "\tresult[2] = ctrmtx[posidx + 2];\n");
  }
  else
  {
    out.Write("\tresult[0] = cpnmtx[0];\n"
              "\tresult[1] = cpnmtx[1];\n"
              "\tresult[2] = cpnmtx[2];\n");
  }
  out.Write("\treturn result;\n"
            "}}\n\n");

  out.Write("mat3 orvex_normal_matrix()\n"
            "{{\n"
            "\tmat3 result;\n");
  if (has_index)
  {
    WritePositionMatrixIndex(out, expand);
    // Only the low five bits select the normal matrix, so position index 33 reads ctrmtx[33] to
    // ctrmtx[35] but cnmtx[1] to cnmtx[3].
    out.Write("\tint normidx = posidx & 31;\n"
              "\tresult[0] = cnmtx[normidx].xyz;\n"
              "\tresult[1] = cnmtx[normidx + 1].xyz;\n"
              "\tresult[2] = cnmtx[normidx + 2].xyz;\n");
  }
  else
  {
    out.Write("\tresult[0] = cpnmtx[3].xyz;\n"
              "\tresult[1] = cpnmtx[4].xyz;\n"
              "\tresult[2] = cpnmtx[5].xyz;\n");
  }
  out.Write("\treturn result;\n"
            "}}\n\n");
}

// Emits orvex_transform_texcoord for generator i: texture matrix first, then the optional
// post-transform, then the handling of a zero third element. The function exists for each active
// generator, though the emulated body calls it only for Regular ones.
void WriteTexCoordTransform(ShaderCode& out, const vertex_shader_uid_data& uid, u32 i, bool expand)
{
  const auto& texinfo = uid.texgens[i];
  out.Write("vec3 orvex_transform_texcoord{}(vec4 coord)\n"
            "{{\n",
            i);
  // Other types apply no matrix. Returning here also keeps postMtxInfo unread for them, which
  // matches GetVertexShaderUid filling it only for Regular generators.
  if (static_cast<TexGenType>(texinfo.texgentype) != TexGenType::Regular)
  {
    out.Write("\treturn vec3(coord.xyz);\n");
    out.Write("}}\n\n");
    return;
  }

  // One bit per generator. When it is set the third element comes from a third matrix row; when
  // clear it is the constant 1.
  const bool stq = ((uid.texgen_projection >> i) & 1) != 0;
  out.Write("\tvec3 result;\n");
  if (Has(uid.components, VB_HAS_TEXMTXIDX0 << i))
  {
    // The expanded vertex's inputs are locals of main, so the index is read here again, as the
    // matrix functions read the position matrix index.
    if (expand)
    {
      out.Write("\tInputData i = orvex_primitive_expand_data(0);\n\t");
      WriteTexCoordExtraction(out, uid, i);
    }
    // The per-vertex matrix index is stored as a float in the third element of the coordinate, and
    // it counts rows of ctrmtx, so the matrix occupies tmp to tmp + 2.
    out.Write("\tint tmp = int(rawtex{}.z);\n", i);
    if (stq)
    {
      out.Write("\tresult = vec3(dot(coord, ctrmtx[tmp]), dot(coord, ctrmtx[tmp+1]), dot(coord, "
                "ctrmtx[tmp+2]));\n");
    }
    else
    {
      out.Write("\tresult = vec3(dot(coord, ctrmtx[tmp]), dot(coord, ctrmtx[tmp+1]), 1);\n");
    }
  }
  else if (stq)
  {
    // Without a per-vertex index, each generator has its own three rows in ctexmtx: generator 2
    // uses rows 6, 7 and 8.
    out.Write("\tresult = vec3(dot(coord, ctexmtx[{}]), dot(coord, ctexmtx[{}]), dot(coord, "
              "ctexmtx[{}]));\n",
              3 * i, 3 * i + 1, 3 * i + 2);
  }
  else
  {
    out.Write("\tresult = vec3(dot(coord, ctexmtx[{}]), dot(coord, ctexmtx[{}]), 1);\n", 3 * i,
              3 * i + 1);
  }

  if (uid.dual_tex_trans)
  {
    const u32 post = uid.postMtxInfo[i].index;
    out.Write("\tvec4 P0 = cpostmtx[{}];\n"
              "\tvec4 P1 = cpostmtx[{}];\n"
              "\tvec4 P2 = cpostmtx[{}];\n",
              PostTransformMatrixRow(post, 0), PostTransformMatrixRow(post, 1),
              PostTransformMatrixRow(post, 2));
    // Must come before the post matrix is applied, as it scales that matrix's input to unit
    // length, not its output.
    if (uid.postMtxInfo[i].normalize)
      out.Write("\tresult = normalize(result);\n");
    out.Write("\tresult = vec3(dot(P0.xyz, result) + P0.w, dot(P1.xyz, result) + P1.w, "
              "dot(P2.xyz, result) + P2.w);\n");
  }

  // Halves and clamps x and y when the third element is exactly zero: (3, -1, 0) becomes (1.5,
  // -0.5) and then (1, -0.5, 0). The test looks at the final value, so it has to follow the
  // post-transform.
  out.Write("\tif(result.z == 0.0f)\n"
            "\t\tresult.xy = clamp(result.xy / 2.0f, vec2(-1.0f,-1.0f), vec2(1.0f,1.0f));\n");
  out.Write("\treturn result;\n");
  out.Write("}}\n\n");
}

// Declares the two structs that process_vertex takes. Their members do not depend on the identity,
// so custom shader text can name all eight coordinates whatever the texgen count; the unused ones
// are set to zero by the code that fills the structs.
void WriteCustomVertexStructs(ShaderCode& out)
{
  out.Write("struct OrvexVertexInput\n{{\n");
  out.Write("\tvec4 color_0;\n\tvec4 color_1;\n\tvec4 position;\n\tvec3 normal;\n"
            "\tvec3 binormal;\n\tvec3 tangent;\n");
  for (u32 i = 0; i < 8; ++i)
    out.Write("\tvec4 texture_coord_{};\n", i);
  out.Write("}};\n\n");

  out.Write("struct OrvexVertexOutput\n{{\n");
  out.Write("\tvec4 color_0;\n\tvec4 color_1;\n\tvec4 position;\n\tvec3 normal;\n");
  for (u32 i = 0; i < 8; ++i)
    out.Write("\tvec3 texture_coord_{};\n", i);
  out.Write("}};\n\n");
}

void WriteEmulatedVertexBody(ShaderCode& out, const ShaderHostConfig& host_config,
                             const vertex_shader_uid_data& uid, u32 num_texgens)
{
  out.Write("\tvertex_output.position = vec4(vertex_input.position * orvex_position_matrix(), "
            "1.0);\n");
  // The lighting calls below take the transformed position and normal, so both must be written
  // first.
  out.Write("\tvertex_output.normal = normalize(vertex_input.normal * orvex_normal_matrix());\n");
  for (u32 chan = 0; chan < 2; ++chan)
  {
    // The lit colors are kept in locals of their own because color_0 and color_1 may be
    // overwritten just below, while the Color0 and Color1 generators still need the lit values.
    out.Write(
        "\tvec4 vertex_lighting_{0} = orvex_calculate_lighting_chn{0}(vertex_input.color_{0}, "
        "vertex_output.position.xyz, vertex_output.normal);\n",
        chan);
    out.Write("\tvertex_output.color_{0} = vertex_lighting_{0};\n", chan);
  }

  // With per-pixel lighting the unlit input colors are passed on in place of the lit ones.
  if (host_config.per_pixel_lighting)
  {
    out.Write("\tvertex_output.color_0 = vertex_input.color_0;\n");
    out.Write("\tvertex_output.color_1 = vertex_input.color_1;\n");
  }
  else
  {
    // Channels that are not enabled are output as zero. A count of 0 clears both colors, 1 clears
    // only color_1, and 2 or more keeps both.
    if (uid.num_color_chans == 0)
      out.Write("\tvertex_output.color_0 = vec4(0.0, 0.0, 0.0, 0.0);\n");
    if (uid.num_color_chans <= 1)
      out.Write("\tvertex_output.color_1 = vec4(0.0, 0.0, 0.0, 0.0);\n");
  }

  for (u32 i = 0; i < num_texgens; ++i)
  {
    const auto& texinfo = uid.texgens[i];
    switch (static_cast<TexGenType>(texinfo.texgentype))
    {
    case TexGenType::Regular:
      out.Write("\tvertex_output.texture_coord_{0} = "
                "orvex_transform_texcoord{0}(vertex_input.texture_coord_{0});\n",
                i);
      break;
    case TexGenType::EmbossMap:
      // The braces give each emboss generator its own scope, so ldir, tangent and binormal can be
      // declared again when several generators use this type.
      out.Write("\t{{\n");
      out.Write("\t\tvec3 ldir = normalize({}[{}].pos.xyz - vertex_output.position.xyz);\n",
                "clights", texinfo.emboss_light);
      out.Write("\t\tvec3 tangent = vertex_input.tangent * orvex_normal_matrix();\n");
      out.Write("\t\tvec3 binormal = vertex_input.binormal * orvex_normal_matrix();\n");
      // Offsets a coordinate that was already generated. Generators are emitted in ascending
      // order, so the source has a value at this point only if its number is below i.
      out.Write("\t\tvertex_output.texture_coord_{}.xyz = vertex_output.texture_coord_{}.xyz + "
                "vec3(dot(ldir, tangent), dot(ldir, binormal), 0.0);\n",
                i, texinfo.emboss_source);
      out.Write("\t}}\n");
      break;
    case TexGenType::Color0:
      out.Write("\tvertex_output.texture_coord_{}.xyz = vec3(vertex_lighting_0.x, "
                "vertex_lighting_0.y, 1);\n",
                i);
      break;
    case TexGenType::Color1:
      out.Write("\tvertex_output.texture_coord_{}.xyz = vec3(vertex_lighting_1.x, "
                "vertex_lighting_1.y, 1);\n",
                i);
      break;
    default:
      // Types 4-7 are invalid; their output stays unassigned.
      break;
    }
  }
  // An out parameter that is never written is undefined in GLSL, so the coordinates past the
  // active count are cleared.
  for (u32 i = num_texgens; i < 8; ++i)
    out.Write("\tvertex_output.texture_coord_{0} = vec3(0, 0, 0);\n", i);
}

// Emits the block that selects the source of coordinate i before any matrix is applied. A source
// the vertex does not have leaves the starting value (0, 0, 1, 1) in place.
void WriteTexCoordInput(ShaderCode& out, const vertex_shader_uid_data& uid, u32 i)
{
  const auto& texinfo = uid.texgens[i];
  out.Write("\t{{\n");
  out.Write("\t\tvec4 coord = vec4(0.0, 0.0, 1.0, 1.0);\n");
  const u32 row = texinfo.sourcerow;
  switch (static_cast<SourceRow>(row))
  {
  case SourceRow::Geometry:
    out.Write("\t\tcoord.xyz = rawpos.xyz;\n");
    break;
  case SourceRow::Normal:
    if (Has(uid.components, VB_HAS_NORMAL))
      out.Write("\t\tcoord.xyz = rawnormal.xyz;\n");
    break;
  case SourceRow::Colors:
    Check(static_cast<TexGenType>(texinfo.texgentype) == TexGenType::Color0 ||
              static_cast<TexGenType>(texinfo.texgentype) == TexGenType::Color1,
          "texinfo.texgentype == TexGenType::Color0 || texinfo.texgentype == TexGenType::Color1",
          "GenerateVertexShaderCode", __LINE__);
    break;
  case SourceRow::BinormalT:
    if (Has(uid.components, VB_HAS_TANGENT))
      out.Write("\t\tcoord.xyz = rawtangent.xyz;\n");
    break;
  case SourceRow::BinormalB:
    if (Has(uid.components, VB_HAS_BINORMAL))
      out.Write("\t\tcoord.xyz = rawbinormal.xyz;\n");
    break;
  default:
  {
    const bool tex_row =
        row >= static_cast<u32>(SourceRow::Tex0) && row <= static_cast<u32>(SourceRow::Tex7);
    Check(tex_row, "texinfo.sourcerow >= SourceRow::Tex0 && texinfo.sourcerow <= SourceRow::Tex7",
          "GenerateVertexShaderCode", __LINE__);
    // Wraps around when the row lies below Tex0. The test of tex_row must stay first in the
    // condition below, as it keeps such a value from being used as a shift count.
    const u32 coord = row - static_cast<u32>(SourceRow::Tex0);
    if (tex_row && Has(uid.components, VB_HAS_UV0 << coord))
      out.Write("\t\tcoord = vec4(rawtex{}.x, rawtex{}.y, 1.0, 1.0);\n", coord, coord);
    break;
  }
  }
  // Applied after the source is chosen, so it replaces the third element of a position or normal
  // too: (4, 5, 6) enters the matrix as (4, 5, 1).
  if (static_cast<TexInputForm>(texinfo.inputform) == TexInputForm::AB11)
    out.Write("\t\tcoord.z = 1.0;\n");
  out.Write("\t\t// Convert NaN to 1\n");
  out.Write("\t\tif (orvex_isnan(coord.x)) coord.x = 1.0;\n");
  out.Write("\t\tif (orvex_isnan(coord.y)) coord.y = 1.0;\n");
  out.Write("\t\tif (orvex_isnan(coord.z)) coord.z = 1.0;\n");
  out.Write("\t\tvertex_input.texture_coord_{0} = coord;\n", i);
  out.Write("\t}}\n");
}

// Emits the text that finds the other end of the line, transforms it and hands over to the shared
// line expansion. It runs inside main after o has been filled, and declares the other_pos,
// is_bottom and is_right locals ahead of that shared text.
void WriteLineExpansion(ShaderCode& out, const vertex_shader_uid_data& uid, u32 num_texgens)
{
  out.Write("bool is_bottom = (gl_VertexID & 2) != 0;\n");
  // Each source vertex has four IDs, and bit 1 tells which end of the line it is. ID 9 is vertex 2
  // with the bit clear, so the other end is vertex 3; ID 14 is vertex 3 with the bit set, so the
  // other end is vertex 2.
  out.Write("// Line expansion\n"
            "int id_offset = 0;\n"
            "if (is_bottom) {{\n"
            "  id_offset -= 1;\n"
            "}} else {{\n"
            "  id_offset += 1;\n"
            "}}\n"
            "InputData other = orvex_primitive_expand_data(id_offset);\n");
  if (uid.position_three_elems)
    out.Write("float4 other_pos = float4(other.pos0, other.pos1, other.pos2, 1.0f);\n");
  else
    out.Write("float4 other_pos = float4(other.pos0, other.pos1, 0.0f, 1.0f);\n");
  if (Has(uid.components, VB_HAS_POSMTXIDX))
  {
    // The other end may carry a different matrix index, so its own is read here.
    // orvex_position_matrix would use the index of the current vertex.
    out.Write("uint other_posidx = other.posmtx & 0xff;\n"
              "float4 other_p0 = ctrmtx[other_posidx];\n"
              "float4 other_p1 = ctrmtx[other_posidx + 1];\n"
              "float4 other_p2 = ctrmtx[other_posidx + 2];\n"
              "other_pos = float4(dot(other_p0, other_pos), dot(other_p1, other_pos), "
              "dot(other_p2, other_pos), 1.0f);\n");
  }
  else
  {
    out.Write("other_pos = vec4(other_pos * orvex_position_matrix(), 1.0);\n");
  }
  out.Write("bool is_right = (gl_VertexID & 1) != 0;\n");
  WriteVSLineExpansion(out, "", num_texgens);
}
} // namespace

VertexShaderUid GetVertexShaderUid()
{
  const u32 xf_texgens = Get(xfmem[XFMEM_SETNUMTEXGENS], kXFNumTexGens);
  const u32 xf_color_chans = Get(xfmem[XFMEM_SETNUMCHAN], kXFNumColorChans);
  // A mismatch between the two copies is only reported; the XF values are the ones used from here
  // on.
  Check(Get(bpmem[BPMEM_GENMODE], kGenModeNumTexGens) == xf_texgens,
        "bpmem.genMode.numtexgens == xfmem.numTexGen.numTexGens", "GetVertexShaderUid", __LINE__);
  Check(Get(bpmem[BPMEM_GENMODE], kGenModeNumColorChans) == xf_color_chans,
        "bpmem.genMode.numcolchans == xfmem.numChan.numColorChans", "GetVertexShaderUid", __LINE__);

  VertexShaderUid out;
  vertex_shader_uid_data* uid = out.GetUidData();
  const u32 components = VertexLoaderManager::GetCurrentComponents();
  uid->components = components & ((1u << 23) - 1);
  // Stored as read, without clamping, so a reader has to clamp it before using it as a bound for
  // texgens.
  uid->num_texgens = xf_texgens;
  uid->num_color_chans = xf_color_chans;
  FillLightingUid(uid->lighting);

  // The count field holds up to 15 but only eight generators exist.
  const u32 num_texgens = ClampTexGenCount(xf_texgens);
  for (u32 i = 0; i < num_texgens; ++i)
  {
    const u32 info = xfmem[XFMEM_SETTEXMTXINFO + i];
    auto& texinfo = uid->texgens[i];
    texinfo.inputform = Get(info, kTexInputForm);
    texinfo.texgentype = Get(info, kTexGenType);
    texinfo.sourcerow = Get(info, kTexSourceRow);

    const TexGenType type = static_cast<TexGenType>(texinfo.texgentype);
    switch (type)
    {
    case TexGenType::EmbossMap:
      texinfo.emboss_source = Get(info, kTexEmbossSource);
      // Either vector is enough for the light number to be recorded.
      if (Has(components, VB_HAS_TANGENT | VB_HAS_BINORMAL))
        texinfo.emboss_light = Get(info, kTexEmbossLight);
      break;
    case TexGenType::Color0:
    case TexGenType::Color1:
      break;
    default:
      // Collects one bit per generator, relying on the identity starting out as zero. Projection
      // set on generators 0 and 2 gives 0b101.
      uid->texgen_projection |= Get(info, kTexProjection) << i;
      break;
    }

    uid->dual_tex_trans = Get(xfmem[XFMEM_DUALTEX], kDualTexEnable);
    // The post-transform fields are recorded only where the generated code reads them. Elsewhere
    // they stay zero, so states that differ only in unused post matrices share one shader.
    if (uid->dual_tex_trans && type == TexGenType::Regular)
    {
      const u32 post = xfmem[XFMEM_SETPOSTMTXINFO + i];
      uid->postMtxInfo[i].index = Get(post, kPostMatrixIndex);
      uid->postMtxInfo[i].normalize = Get(post, kPostNormalize);
    }
  }
  return out;
}

ShaderCode GenerateVertexShaderCode(APIType api_type, const ShaderHostConfig& host_config,
                                    const vertex_shader_uid_data* uid_data,
                                    const CustomVertexContents& custom_details)
{
  ShaderCode out;
  const vertex_shader_uid_data& uid = *uid_data;
  const u32 components = uid.components;
  const u32 num_texgens = ClampTexGenCount(uid.num_texgens);
  const VertexExpansion expansion = uid.GetVertexExpansion();
  const bool expand = expansion != VertexExpansion::None;
  const bool per_pixel_lighting = g_active_config.bEnablePixelLighting;

  // Prepared text is passed as an argument and not as the format string, because fmt would try to
  // parse the braces in it.
  out.Write("{}", s_lighting_struct);
  out.Write("UBO_BINDING(std140, 2) uniform VSBlock {{\n");
  out.Write("{}", s_shader_uniforms);
  out.Write("}};\n");

  if (!custom_details.uniforms.empty())
  {
    out.Write("UBO_BINDING(std140, 3) uniform CustomShaderBlock {{\n");
    out.Write("{}", custom_details.uniforms);
    out.Write("}} custom_uniforms;\n");
  }

  if (expand)
  {
    out.Write("UBO_BINDING(std140, 4) uniform GSBlock {{\n");
    // The member order and types fix the offsets under std140: cstereo at byte 0, clinept at 16,
    // ctexoffset at 32 and vs_expand at 48. The buffer bound to this slot must have the same
    // layout.
    out.Write("{}",
              "\tfloat4 cstereo;\n\tfloat4 clinept;\n\tint4 ctexoffset;\n\tuint vs_expand;\n");
    out.Write("}};\n");
    if (api_type == APIType::D3D)
      out.Write("UBO_BINDING(std140, 5) uniform DX_Constants {{\n  uint base_vertex;\n}};\n\n");
  }

  out.Write("struct VS_OUTPUT {{\n");
  GenerateVSOutputMembers(out, api_type, num_texgens, host_config, "", ShaderStage::Vertex);
  out.Write("}};\n\n");

  WriteIsNanHeader(out, api_type);
  WriteChannelLightingFunctions(out, uid.lighting);

  // Gathers the unpacking lines while the input struct is written. The struct belongs at global
  // scope but the lines belong in main, so they are held back until main is emitted.
  ShaderCode input_extract;
  if (!expand)
  {
    WriteAttribute(out, ShaderAttrib::Position, "float4 rawpos");
    if (Has(components, VB_HAS_POSMTXIDX))
      WriteAttribute(out, ShaderAttrib::PositionMatrix, "uint4 posmtx");
    if (Has(components, VB_HAS_NORMAL))
      WriteAttribute(out, ShaderAttrib::Normal, "float3 rawnormal");
    if (Has(components, VB_HAS_TANGENT))
      WriteAttribute(out, ShaderAttrib::Tangent, "float3 rawtangent");
    if (Has(components, VB_HAS_BINORMAL))
      WriteAttribute(out, ShaderAttrib::Binormal, "float3 rawbinormal");
    if (Has(components, VB_HAS_COL0))
      WriteAttribute(out, ShaderAttrib::Color0, "float4 rawcolor0");
    if (Has(components, VB_HAS_COL1))
      WriteAttribute(out, ShaderAttrib::Color1, "float4 rawcolor1");
    for (u32 i = 0; i < 8; ++i)
    {
      const bool has_texmtx = Has(components, VB_HAS_TEXMTXIDX0 << i);
      if (has_texmtx || Has(components, VB_HAS_UV0 << i))
      {
        // A matrix index takes up the third element, so the attribute is a float3 when one is
        // present and a float2 otherwise.
        out.Write("ATTRIBUTE_LOCATION({:s}) in float{} rawtex{};\n",
                  static_cast<ShaderAttrib>(static_cast<u32>(ShaderAttrib::TexCoord0) + i),
                  has_texmtx ? 3 : 2, i);
      }
    }
  }
  else
  {
    WriteExpansionInput(out, input_extract, uid);
  }

  WriteStageInterface(out, api_type, num_texgens, host_config, per_pixel_lighting,
                      ShaderStage::Vertex);

  if (expand)
  {
    // Fetches the vertex that the current ID belongs to, plus an offset: 0 for the vertex itself,
    // -1 or 1 for the other end of a line. The low two bits of the ID pick the corner and are
    // shifted out, so IDs 12 to 15 all read vertex 3.
    out.Write("InputData orvex_primitive_expand_data(int index_offset)\n"
              "{{\n");
    // On D3D the vertex ID does not include the base vertex of the draw, so it is added by hand.
    // It counts source vertices, which is why the addition comes after the shift.
    if (api_type == APIType::D3D)
      out.Write("\tuint vertex_id = (gl_VertexID >> 2) + base_vertex;\n");
    else
      out.Write("\tuint vertex_id = uint(gl_VertexID) >> 2u;\n");
    out.Write("\treturn input_buffer[vertex_id + index_offset];\n"
              "}}\n\n");
  }

  // GLSL needs functions declared before they are called. These call orvex_primitive_expand_data
  // when expanding and are called by the emulated vertex function, so they have to stand between
  // the two.
  WriteMatrixFunctions(out, uid, expand);
  for (u32 i = 0; i < num_texgens; ++i)
    WriteTexCoordTransform(out, uid, i, expand);

  // Defined ahead of the custom shader text so that it can test with #if which inputs are real and
  // which are filled with defaults. A texture coordinate counts only if its generator is active as
  // well.
  out.Write("#define HAS_COLOR_0 {}\n", Has(components, VB_HAS_COL0) ? 1 : 0);
  out.Write("#define HAS_COLOR_1 {}\n", Has(components, VB_HAS_COL1) ? 1 : 0);
  out.Write("#define HAS_NORMAL {}\n", Has(components, VB_HAS_NORMAL) ? 1 : 0);
  out.Write("#define HAS_BINORMAL {}\n", Has(components, VB_HAS_BINORMAL) ? 1 : 0);
  out.Write("#define HAS_TANGENT {}\n", Has(components, VB_HAS_TANGENT) ? 1 : 0);
  for (u32 i = 0; i < 8; ++i)
  {
    out.Write("#define HAS_TEXTURE_COORD_{} {}\n", i,
              i < num_texgens && Has(components, VB_HAS_UV0 << i) ? 1 : 0);
  }
  WriteCustomVertexStructs(out);

  out.Write("void orvex_process_emulated_vertex(in OrvexVertexInput vertex_input, out "
            "OrvexVertexOutput vertex_output)\n");
  out.Write("{{\n");
  WriteEmulatedVertexBody(out, host_config, uid, num_texgens);
  out.Write("}}\n");

  // main calls process_vertex in either case, so custom text has to define it with the signature
  // used below. It can call orvex_process_emulated_vertex, which is already declared, to get the
  // normal result first.
  if (!custom_details.shader.empty())
  {
    out.Write("{}\n", custom_details.shader);
  }
  else
  {
    out.Write("void process_vertex(in OrvexVertexInput vertex_input, out OrvexVertexOutput "
              "vertex_output)\n");
    out.Write("{{\n");
    out.Write("\torvex_process_emulated_vertex(vertex_input, vertex_output);\n");
    out.Write("}}\n");
  }

  out.Write("void main()\n{{\n");
  // The unpacked values become locals with the same names as the attributes, such as rawpos and
  // rawnormal, so the rest of main is the same with and without expansion.
  if (expand)
    out.Write("InputData i = orvex_primitive_expand_data(0);\n{}", input_extract.GetBuffer());
  out.Write("VS_OUTPUT o;\n");
  out.Write("float4 vertex_color_0, vertex_color_1;\n");

  // Channel 0 falls back to color 1 when that is the only color in the vertex. Channel 1 needs
  // both: with color 1 alone, channel 0 gets rawcolor1 and channel 1 gets missing_color_value.
  if (Has(components, VB_HAS_COL0))
    out.Write("vertex_color_{0} = rawcolor{0};\n", 0);
  else if (Has(components, VB_HAS_COL1))
    out.Write("vertex_color_{} = rawcolor1;\n", 0);
  else
    out.Write("vertex_color_{0} = missing_color_value;\n", 0);
  if (Has(components, VB_HAS_COL0) && Has(components, VB_HAS_COL1))
    out.Write("vertex_color_{0} = rawcolor{0};\n", 1);
  else
    out.Write("vertex_color_{0} = missing_color_value;\n", 1);

  out.Write("\tOrvexVertexInput vertex_input;\n");
  out.Write("\tvertex_input.color_0 = vertex_color_0;\n");
  out.Write("\tvertex_input.color_1 = vertex_color_1;\n");
  out.Write("\tvertex_input.position = rawpos;\n");
  out.Write("{}", Has(components, VB_HAS_NORMAL) ? "\tvertex_input.normal = rawnormal;\n"
                                                 : "\tvertex_input.normal = cnormal.xyz;\n");
  out.Write("{}", Has(components, VB_HAS_BINORMAL) ? "\tvertex_input.binormal = rawbinormal;\n"
                                                   : "\tvertex_input.binormal = cbinormal.xyz;\n");
  out.Write("{}", Has(components, VB_HAS_TANGENT) ? "\tvertex_input.tangent = rawtangent;\n"
                                                  : "\tvertex_input.tangent = ctangent.xyz;\n");
  for (u32 i = 0; i < num_texgens; ++i)
    WriteTexCoordInput(out, uid, i);
  for (u32 i = num_texgens; i < 8; ++i)
    out.Write("\tvertex_input.texture_coord_{0} = vec4(0, 0, 0, 0);\n", i);

  out.Write("\tOrvexVertexOutput vertex_output;\n");
  out.Write("\tprocess_vertex(vertex_input, vertex_output);\n");
  // Projection happens after process_vertex, so custom code works on the position before
  // projection and any change it makes still reaches o.pos.
  out.Write("\to.pos = vec4(dot(cproj[0], vertex_output.position), dot(cproj[1], "
            "vertex_output.position), dot(cproj[2], vertex_output.position), dot(cproj[3], "
            "vertex_output.position));\n");
  for (u32 i = 0; i < num_texgens; ++i)
    out.Write("\to.tex{0} = vertex_output.texture_coord_{0};\n", i);
  out.Write("\to.colors_0 = vertex_output.color_0;\n");
  out.Write("\to.colors_1 = vertex_output.color_1;\n");
  if (per_pixel_lighting)
  {
    out.Write("\to.Normal = vertex_output.normal;\n");
    out.Write("\to.WorldPos = vertex_output.position.xyz;\n");
  }

  if (expansion == VertexExpansion::Line)
  {
    WriteLineExpansion(out, uid, num_texgens);
  }
  else if (expansion == VertexExpansion::Point)
  {
    // The low two bits of the ID choose the corner of the point's quad: ID 6 is vertex 1 with
    // is_bottom true and is_right false.
    out.Write("bool is_bottom = (gl_VertexID & 2) != 0;\n");
    out.Write("bool is_right = (gl_VertexID & 1) != 0;\n");
    out.Write("// Point expansion\n");
    WriteVSPointExpansion(out, "", num_texgens);
  }

  // Copied after the expansion text and before the epilogue, so clipPos holds o.pos as it stands
  // between the two.
  if (!host_config.fast_depth_calc)
    out.Write("o.clipPos = o.pos;\n");

  WriteVertexShaderEpilogue(out, api_type, num_texgens, host_config, per_pixel_lighting, "", true);
  out.Write("}}\n");

  return out;
}
