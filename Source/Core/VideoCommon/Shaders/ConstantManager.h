#pragma once

#include <array>
#include <cstddef>

#include "Common/CommonTypes.h"

// The uniform records the generated shaders read, byte for byte their std140 blocks: PSBlock
// (binding 1), VSBlock (binding 2) and GSBlock (binding 4). A bool of a block is a 32-bit word
// holding 0 or 1.

using float4 = std::array<float, 4>;
using int4 = std::array<s32, 4>;
using uint4 = std::array<u32, 4>;

struct alignas(16) PixelShaderConstants
{
  std::array<int4, 4> color;
  std::array<int4, 4> k;
  int4 alphaRef;
  std::array<int4, 8> texdim;
  std::array<int4, 2> czbias;
  std::array<int4, 2> cindscale;
  std::array<int4, 6> cindmtx;
  int4 cfogcolor;
  int4 cfogi;
  float4 cfogf;
  std::array<float4, 3> cfogrange;
  float4 czslope;
  std::array<float, 2> cefbscale;
  u32 bpmem_genmode;
  u32 bpmem_alphaTest;
  u32 bpmem_fogParam3;
  u32 bpmem_fogRangeBase;
  u32 bpmem_dstalpha;
  u32 bpmem_ztex_op;
  u32 bpmem_late_ztest;
  u32 bpmem_rgba6_format;
  u32 bpmem_dither;
  u32 bpmem_bounding_box;
  std::array<uint4, 16> bpmem_pack1;
  std::array<uint4, 8> bpmem_pack2;
  std::array<int4, 32> konstLookup;
  u32 blend_enable;
  u32 blend_src_factor;
  u32 blend_src_factor_alpha;
  u32 blend_dst_factor;
  u32 blend_dst_factor_alpha;
  u32 blend_subtract;
  u32 blend_subtract_alpha;
  u32 logic_op_enable;
  u32 logic_op_mode;
  u32 time_ms;
  // For a unit whose entry is sampled in place in the EFB copy atlas: left, top, width and
  // height of its rectangle there; all zero for a texture of its own.
  alignas(16) std::array<int4, 8> texatlas;
};

// The size of the block's fields; the record itself is padded to a whole 16-byte row.
constexpr std::size_t PIXEL_SHADER_CONSTANTS_SIZE = 1664;
static_assert(offsetof(PixelShaderConstants, texatlas) + 128 == PIXEL_SHADER_CONSTANTS_SIZE);
static_assert(sizeof(PixelShaderConstants) == 1664);

struct Light
{
  int4 color;
  float4 cosatt;
  float4 distatt;
  float4 pos;
  float4 dir;
};
static_assert(sizeof(Light) == 80);

struct alignas(16) VertexShaderConstants
{
  u32 components;
  u32 xfmem_dualTexInfo;
  u32 xfmem_numColorChans;
  u32 missing_color_hex;
  float4 missing_color_value;
  std::array<float4, 6> cpnmtx;
  std::array<float4, 4> cproj;
  std::array<int4, 4> cmtrl;
  std::array<Light, 8> clights;
  std::array<float4, 24> ctexmtx;
  std::array<float4, 64> ctrmtx;
  std::array<float4, 32> cnmtx;
  std::array<float4, 64> cpostmtx;
  float4 cpixelcenter;
  std::array<float, 2> cviewport;
  std::array<u32, 2> pad;
  std::array<uint4, 8> xfmem_pack1;
  float4 cnormal;
  float4 ctangent;
  float4 cbinormal;
  u32 vertex_stride;
  u32 vertex_offset_rawnormal;
  u32 vertex_offset_rawtangent;
  u32 vertex_offset_rawbinormal;
  u32 vertex_offset_rawpos;
  u32 vertex_offset_posmtx;
  u32 vertex_offset_rawcolor0;
  u32 vertex_offset_rawcolor1;
  std::array<uint4, 2> vertex_offset_rawtex;
};

constexpr std::size_t VERTEX_SHADER_CONSTANTS_SIZE = 4112;
static_assert(sizeof(VertexShaderConstants) == VERTEX_SHADER_CONSTANTS_SIZE);

struct alignas(16) GeometryShaderConstants
{
  float4 cstereo;
  float4 clinept;
  int4 ctexoffset;
  u32 vs_expand;
};

constexpr std::size_t GEOMETRY_SHADER_CONSTANTS_SIZE = 52;
static_assert(offsetof(GeometryShaderConstants, vs_expand) + 4 == GEOMETRY_SHADER_CONSTANTS_SIZE);
static_assert(sizeof(GeometryShaderConstants) == 64);

// How a batch is expanded in the vertex shader (vs_expand).
enum class VSExpand : u32
{
  None = 0,
  Point = 1,
  Line = 2,
};
