#pragma once

#include <array>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"

class NativeVertexFormat;
class AbstractShader;

// The host primitive class of a batch; one batch holds one class.
enum class PrimitiveType : u32
{
  Points = 0,
  Lines = 1,
  Triangles = 2,
  TriangleStrip = 3,
};

// As the generation-mode register encodes it.
enum class CullMode : u32
{
  None = 0,
  Back = 1,
  Front = 2,
  All = 3,
};

enum class SrcBlendFactor : u32
{
  Zero = 0,
  One = 1,
  DstClr = 2,
  InvDstClr = 3,
  SrcAlpha = 4,
  InvSrcAlpha = 5,
  DstAlpha = 6,
  InvDstAlpha = 7,
};

enum class DstBlendFactor : u32
{
  Zero = 0,
  One = 1,
  SrcClr = 2,
  InvSrcClr = 3,
  SrcAlpha = 4,
  InvSrcAlpha = 5,
  DstAlpha = 6,
  InvDstAlpha = 7,
};

template <> struct fmt::formatter<SrcBlendFactor> : EnumFormatter<SrcBlendFactor::InvDstAlpha>
{
  constexpr formatter()
      : EnumFormatter({"0", "1", "dst_color", "1-dst_color", "src_alpha", "1-src_alpha",
                       "dst_alpha", "1-dst_alpha"})
  {
  }
};
template <> struct fmt::formatter<DstBlendFactor> : EnumFormatter<DstBlendFactor::InvDstAlpha>
{
  constexpr formatter()
      : EnumFormatter({"0", "1", "src_color", "1-src_color", "src_alpha", "1-src_alpha",
                       "dst_alpha", "1-dst_alpha"})
  {
  }
};

// s is the source, d the destination value.
enum class LogicOp : u32
{
  Clear = 0,
  And = 1,
  AndReverse = 2,
  Copy = 3,
  AndInverted = 4,
  NoOp = 5,
  Xor = 6,
  Or = 7,
  Nor = 8,
  Equiv = 9,
  Invert = 10,
  OrReverse = 11,
  CopyInverted = 12,
  OrInverted = 13,
  Nand = 14,
  Set = 15,
};

using BPMemoryArray = std::array<u32, 256>;

// The packed render-state words below are keys of pipeline identities, pipeline configurations
// and sampler caches and are compared as plain bits: every bit position is part of those keys,
// and bits without a name stay zero. The all-ones word is the invalid state that backends hold
// before anything was applied.
union RasterizationState
{
  void Generate(const BPMemoryArray& bp, PrimitiveType primitive_type);
  bool operator==(const RasterizationState& rhs) const { return hex == rhs.hex; }

  u32 hex;
  struct
  {
    u32 cullmode : 2;
    u32 : 1;
    u32 primitive : 2;
  };
};

union DepthState
{
  void Generate(const BPMemoryArray& bp);
  bool operator==(const DepthState& rhs) const { return hex == rhs.hex; }

  u32 hex;
  struct
  {
    u32 testenable : 1;
    u32 updateenable : 1;
    u32 func : 3;
  };
};

union BlendingState
{
  void Generate(const BPMemoryArray& bp);

  // Replaces the logic operation by the blending that comes nearest to it, for hosts without
  // logic operations.
  void ApproximateLogicOpWithBlending();
  bool LogicOpApproximationIsExact() const;
  bool LogicOpNeedsShaderOutput() const;
  bool RequiresDualSrc() const;

  bool operator==(const BlendingState& rhs) const { return hex == rhs.hex; }

  u32 hex;
  struct
  {
    u32 blend_enable : 1;
    u32 logic_op_enable : 1;
    u32 : 1;
    u32 color_update : 1;
    u32 alpha_update : 1;
    u32 subtract : 1;
    u32 subtract_alpha : 1;
    u32 use_dual_src : 1;
    u32 dst_factor : 3;
    u32 src_factor : 3;
    u32 dst_factor_alpha : 3;
    u32 src_factor_alpha : 3;
    u32 logic_mode : 4;
  };
};

union FramebufferState
{
  bool operator==(const FramebufferState& rhs) const { return hex == rhs.hex; }

  u32 hex;
  struct
  {
    u32 color_texture_format : 8;
    u32 depth_texture_format : 8;
    u32 samples : 8;
    u32 per_sample_shading : 1;
    u32 additional_color_attachment_count : 3;
  };
};

// Two words, ordered in sampler caches as one 64-bit value with word 0 in the low half.
struct SamplerState
{
  enum class Filter : u32
  {
    Point = 0,
    Linear = 1,
  };
  enum class AddressMode : u32
  {
    Clamp = 0,
    Repeat = 1,
    MirroredRepeat = 2,
  };

  // The caller starts from a zeroed record: bits without a name keep their value.
  void Generate(const BPMemoryArray& bp, u32 index);

  u64 Hex() const { return static_cast<u64>(tm1.hex) << 32 | tm0.hex; }
  bool operator==(const SamplerState& rhs) const { return Hex() == rhs.Hex(); }
  bool operator<(const SamplerState& rhs) const { return Hex() < rhs.Hex(); }

  union TM0
  {
    u32 hex;
    struct
    {
      u32 min_filter : 1;
      u32 mag_filter : 1;
      u32 mipmap_filter : 1;
      u32 wrap_u : 2;
      u32 wrap_v : 2;
      u32 diag_lod : 1;
      s32 lod_bias : 16; // 1/256 units
      u32 lod_clamp : 1;
      u32 anisotropic_filtering : 4; // log2 of the anisotropy
    };
  } tm0;
  union TM1
  {
    u32 hex;
    struct
    {
      u32 min_lod : 8; // 1/16 units
      u32 max_lod : 8;
    };
  } tm1;
};
static_assert(sizeof(RasterizationState) == 4 && sizeof(DepthState) == 4 &&
              sizeof(BlendingState) == 4 && sizeof(FramebufferState) == 4 &&
              sizeof(SamplerState) == 8);

enum class AbstractPipelineUsage : u32
{
  GX = 0,
  GXUber = 1,
  Utility = 2,
};

// What a backend compiles into one pipeline.
struct AbstractPipelineConfig
{
  // Null when the vertex shader fetches its own input.
  const NativeVertexFormat* vertex_format = nullptr;
  const AbstractShader* vertex_shader = nullptr;
  // Null when there is none.
  const AbstractShader* geometry_shader = nullptr;
  const AbstractShader* pixel_shader = nullptr;
  RasterizationState rasterization_state{};
  DepthState depth_state{};
  BlendingState blending_state{};
  FramebufferState framebuffer_state{};
  AbstractPipelineUsage usage = AbstractPipelineUsage::GX;

  bool operator==(const AbstractPipelineConfig& rhs) const;
};

enum class AbstractTextureFormat : u32;

// The fixed states of utility drawing.
namespace RenderState
{
RasterizationState GetInvalidRasterizationState();
RasterizationState GetNoCullRasterizationState(PrimitiveType primitive);
RasterizationState GetCullBackFaceRasterizationState(PrimitiveType primitive);
DepthState GetInvalidDepthState();
DepthState GetNoDepthTestingDepthState();
DepthState GetAlwaysWriteDepthState();
BlendingState GetInvalidBlendingState();
BlendingState GetNoBlendingBlendState();
BlendingState GetNoColorWriteBlendState();
FramebufferState GetColorFramebufferState(AbstractTextureFormat format);
FramebufferState GetRGBA8FramebufferState();
SamplerState GetInvalidSamplerState();
SamplerState GetPointSamplerState();
SamplerState GetLinearSamplerState();
} // namespace RenderState
