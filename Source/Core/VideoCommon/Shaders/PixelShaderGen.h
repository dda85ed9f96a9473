#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"
#include "VideoCommon/Shaders/LightingShaderGen.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;

// What the alpha test decides before any pixel is seen.
enum class AlphaPretest : u32
{
  Undetermined = 0,
  Fail = 1,
  Pass = 2,
};

// Where the depth test runs relative to the pixel shader. The identity builder produces Off to
// ForcedEarly; the pipeline's driver adjustments turn ForcedEarly into the last three.
enum class DepthTestMode : u32
{
  Off = 0,
  Early = 1,
  Late = 2,
  ForcedEarly = 3,
  EarlyFramebufferFetch = 4,
  EarlyAlphaIgnored = 5,
};

// The fog parameter register's function field; 1 and 3 have no meaning.
enum class FogType : u32
{
  Off = 0,
  Linear = 2,
  Exp = 4,
  ExpSq = 5,
  BackwardsExp = 6,
  BackwardsExpSq = 7,
};
template <> struct fmt::formatter<FogType> : EnumFormatter<FogType::BackwardsExpSq>
{
  constexpr formatter()
      : EnumFormatter({"Off (no fog)", nullptr, "Linear fog", nullptr, "Exponential fog",
                       "Exponential-squared fog", "Backwards exponential fog",
                       "Backwards exponenential-sequared fog"})
  {
  }
};

// The texture mode register's wrap fields; 3 is invalid and clamps.
enum class WrapMode : u32
{
  Clamp = 0,
  Repeat = 1,
  Mirror = 2,
};
template <> struct fmt::formatter<WrapMode> : EnumFormatter<WrapMode::Mirror>
{
  constexpr formatter() : EnumFormatter({"Clamp", "Repeat", "Mirror"}) {}
};

// Everything that changes the text of a specialized pixel shader: 87 little-endian words, all
// zero before filling. Fields the state does not use stay 0, so equal text means equal bytes.
struct pixel_shader_uid_data
{
  // Word 0: the leading bytes that identify the shader (ends with the last used stage record).
  u32 uid_length;

  // Word 1.
  u32 : 4;
  u32 use_dst_alpha : 1;
  u32 no_dual_source_blend : 1;
  u32 alpha_pretest : 2; // AlphaPretest
  u32 ind_stages_used : 4;
  u32 num_texgens : 4;    // as stored; readers clamp with ClampTexGenCount
  u32 num_tev_stages : 4; // stage count minus one
  u32 num_ind_stages : 3;
  u32 alpha_compare0 : 3;
  u32 alpha_compare1 : 3;
  u32 alpha_logic : 2;
  u32 fog_proj : 1;

  // Word 2.
  u32 fog_function : 3; // FogType
  u32 fog_range_enabled : 1;
  u32 ztex_op : 2;
  u32 per_pixel_depth : 1;
  u32 depth_mode : 3; // DepthTestMode
  u32 bounding_box : 1;
  u32 zfreeze : 1;
  u32 num_color_chans : 2;
  u32 rgba6_format : 1;
  u32 dither : 1;
  u32 uint_output : 1;
  u32 blend_enable : 1;
  u32 blend_src_factor : 3;
  u32 blend_src_factor_alpha : 3;
  u32 blend_dst_factor : 3;
  u32 blend_dst_factor_alpha : 3;
  u32 blend_subtract : 1;
  u32 blend_subtract_alpha : 1;

  // Word 3.
  u32 logic_op_with_blend : 1;
  u32 logic_op_enable : 1;
  u32 logic_op_mode : 4;
  u32 texgen_projection : 8;
  u32 ind_texmap0 : 3;
  u32 ind_texcoord0 : 3;
  u32 ind_texmap1 : 3;
  u32 ind_texcoord1 : 3;
  u32 ind_texmap2 : 3;
  u32 ind_texcoord2 : 3;

  // Word 4.
  u32 ind_texmap3 : 3;
  u32 ind_texcoord3 : 3;
  u32 : 26;

  struct Stage
  {
    // Word 0: the colour combiner, d c b a bias op clamp scale destination.
    u32 color_env : 24;
    u32 : 8;
    // Word 1: the alpha combiner without its swap-table selectors, then the texture order.
    u32 : 4;
    u32 alpha_env : 20;
    u32 stage_texmap : 3;
    u32 stage_texcoord : 3;
    u32 stage_tex_enable : 1;
    u32 : 1;
    // Word 2.
    u32 stage_colorchan : 3;
    u32 : 7;
    u32 tevind : 21;
    u32 : 1;
    // Word 3.
    u32 ras_swap : 8;
    u32 : 2;
    u32 tex_swap : 8;
    u32 kcsel : 5;
    u32 kasel : 5;
    u32 : 4;
    // Word 4.
    u32 : 32;
  };
  std::array<Stage, 16> stages;

  // The lighting identity, with per-pixel lighting only.
  LightingUidBits lighting;

  u32 NumTevStages() const { return num_tev_stages + 1; }
  u32 NumTexGens() const { return ClampTexGenCount(num_texgens); }
  AlphaPretest GetAlphaPretest() const { return static_cast<AlphaPretest>(alpha_pretest); }
  DepthTestMode GetDepthMode() const { return static_cast<DepthTestMode>(depth_mode); }
  FogType GetFogType() const { return static_cast<FogType>(fog_function); }
  // The indirect texture map and coordinate of indirect stage n (0-3).
  u32 GetIndirectTexMap(u32 n) const;
  u32 GetIndirectTexCoord(u32 n) const;
  void SetIndirectTexMap(u32 n, u32 map);
  void SetIndirectTexCoord(u32 n, u32 coord);
};
static_assert(sizeof(pixel_shader_uid_data) == 348);
static_assert(sizeof(pixel_shader_uid_data::Stage) == 20);
static_assert(offsetof(pixel_shader_uid_data, stages) == 20);
static_assert(offsetof(pixel_shader_uid_data, lighting) == 340);

using PixelShaderUid = ShaderUid<pixel_shader_uid_data>;

// A graphics mod's pixel shader text and uniform declarations; empty for ordinary shaders.
struct CustomPixelContents
{
  std::string_view shader;
  std::string_view uniforms;
};

// The shader struct of one light and the members of VSBlock, as both the pixel and the vertex
// generators declare them.
extern const std::string_view s_lighting_struct;
extern const std::string_view s_shader_uniforms;

// The identity of the current BP and XF state; once per draw on the GPU thread.
PixelShaderUid GetPixelShaderUid();
// Clears what the host cannot use: the integer output unless D3D has logic ops, the bounding box
// unless it is both enabled and supported.
void AdjustPixelShaderUidForHost(APIType api_type, const ShaderHostConfig& host_config,
                                 PixelShaderUid* uid);
// The text of the identity's pixel shader.
ShaderCode GeneratePixelShaderCode(APIType api_type, const ShaderHostConfig& host_config,
                                   const pixel_shader_uid_data* uid_data,
                                   const CustomPixelContents& custom_details);
// The helpers, samplers, PSBlock (and VSBlock with per-pixel lighting), the bounding box and
// sampleTexture, shared with the pixel uber shader.
void WritePixelCommonHeader(ShaderCode& out, APIType api_type, const ShaderHostConfig& host_config,
                            bool bounding_box);
