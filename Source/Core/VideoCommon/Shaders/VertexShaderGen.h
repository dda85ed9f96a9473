#pragma once

#include <cstddef>
#include <string_view>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"
#include "VideoCommon/Shaders/ConstantManager.h"
#include "VideoCommon/Shaders/LightingShaderGen.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;

// The vertex attribute numbers of the host vertex, as the shaders' input locations.
enum class ShaderAttrib : u32
{
  Position = 0,
  PositionMatrix = 1,
  Normal = 2,
  Tangent = 3,
  Binormal = 4,
  Color0 = 5,
  Color1 = 6,
  TexCoord0 = 8,
  TexCoord1 = 9,
  TexCoord2 = 10,
  TexCoord3 = 11,
  TexCoord4 = 12,
  TexCoord5 = 13,
  TexCoord6 = 14,
  TexCoord7 = 15,
};
template <> struct fmt::formatter<ShaderAttrib> : EnumFormatter<ShaderAttrib::TexCoord7>
{
  constexpr formatter()
      : EnumFormatter({"Position", "Position Matrix", "Normal", "Tangent", "Binormal", "Color 0",
                       "Color 1", nullptr, "Tex Coord 0", "Tex Coord 1", "Tex Coord 2",
                       "Tex Coord 3", "Tex Coord 4", "Tex Coord 5", "Tex Coord 6", "Tex Coord 7"})
  {
  }
};

// How the vertex shader expands lines and points into quads: the value of the constant
// `vs_expand`, also kept in the identity.
using VertexExpansion = VSExpand;

// Everything that changes the text of a specialized vertex shader: 21 little-endian words, all
// zero before filling. Fields that do not affect the text stay 0.
struct vertex_shader_uid_data
{
  // Word 0.
  u32 components : 23; // native component mask of the vertex format (VB_HAS_*)
  u32 num_texgens : 4; // as stored; readers clamp with ClampTexGenCount
  u32 num_color_chans : 2;
  u32 dual_tex_trans : 1;
  u32 vs_expand : 2; // VertexExpansion, set only by the pipeline's driver adjustments
  // Word 1.
  u32 position_three_elems : 1; // with vs_expand only
  u32 : 31;
  // Word 2.
  u32 texcoord_elements : 16; // 2 bits per coordinate, with vs_expand only
  u32 texgen_projection : 16; // bit i: texgen i outputs STQ
  // Words 3-10.
  struct
  {
    u32 inputform : 2;
    u32 texgentype : 3;
    u32 sourcerow : 5;
    u32 emboss_source : 3;
    u32 emboss_light : 3;
    u32 : 16;
  } texgens[8];
  // Words 11-18: the post-transform stage of regular texgens.
  struct
  {
    u32 index : 6;
    u32 normalize : 1;
    u32 : 25;
  } postMtxInfo[8];
  // Words 19-20.
  LightingUidBits lighting;

  VertexExpansion GetVertexExpansion() const { return static_cast<VertexExpansion>(vs_expand); }
  u32 GetTexCoordElements(u32 index) const { return (texcoord_elements >> (2 * index)) & 3; }
  void SetTexCoordElements(u32 index, u32 elements)
  {
    texcoord_elements =
        (texcoord_elements & ~(3u << (2 * index))) | ((elements & 3) << (2 * index));
  }
};
static_assert(sizeof(vertex_shader_uid_data) == 84);
static_assert(offsetof(vertex_shader_uid_data, texgens) == 12);
static_assert(offsetof(vertex_shader_uid_data, postMtxInfo) == 44);
static_assert(offsetof(vertex_shader_uid_data, lighting) == 76);

using VertexShaderUid = ShaderUid<vertex_shader_uid_data>;

// A graphics mod's vertex shader text and uniform declarations; empty for ordinary shaders.
struct CustomVertexContents
{
  std::string_view shader;
  std::string_view uniforms;
};

// The identity of the current XF state and vertex format; once per draw on the GPU thread.
VertexShaderUid GetVertexShaderUid();
// The text of the identity's vertex shader.
ShaderCode GenerateVertexShaderCode(APIType api_type, const ShaderHostConfig& host_config,
                                    const vertex_shader_uid_data* uid_data,
                                    const CustomVertexContents& custom_details);
