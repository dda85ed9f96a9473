#include "VideoCommon/Backend/RenderState.h"

#include <array>
#include <initializer_list>

#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace
{
constexpr u32 Bits(u32 value, u32 shift, u32 count)
{
  return (value >> shift) & ((1u << count) - 1);
}

// Pixel format 1 (RGBA6 with Z24) is the only EFB format that keeps alpha.
constexpr u32 kPixelFormatWithAlpha = static_cast<u32>(PixelFormat::RGBA6_Z24);
} // namespace

void RasterizationState::Generate(const BPMemoryArray& bp, PrimitiveType primitive_type)
{
  cullmode = GenModeCullMode(bp[BPMEM_GENMODE]);
  primitive = static_cast<u32>(primitive_type);
  // Only triangles have faces to cull.
  if (primitive_type != PrimitiveType::Triangles && primitive_type != PrimitiveType::TriangleStrip)
    cullmode = static_cast<u32>(CullMode::None);
}

void DepthState::Generate(const BPMemoryArray& bp)
{
  const u32 zmode = bp[BPMEM_ZMODE];
  testenable = Bits(zmode, 0, 1);
  updateenable = Bits(zmode, 4, 1);
  func = Bits(zmode, 1, 3);
}

void BlendingState::Generate(const BPMemoryArray& bp)
{
  const u32 mode = bp[BPMEM_BLENDMODE];
  const bool mode_blend = Bits(mode, 0, 1);
  const bool mode_logic_op = Bits(mode, 1, 1);
  const bool mode_color_update = Bits(mode, 3, 1);
  const bool mode_alpha_update = Bits(mode, 4, 1);
  const u32 mode_dst_factor = Bits(mode, 5, 3);
  const u32 mode_src_factor = Bits(mode, 8, 3);
  const bool mode_subtract = Bits(mode, 11, 1);
  const u32 mode_logic_op_value = Bits(mode, 12, 4);
  const bool dst_alpha_enable = Bits(bp[BPMEM_CONSTANTALPHA], 8, 1);
  const bool has_alpha = Bits(bp[BPMEM_ZCOMPARE], 0, 3) == kPixelFormatWithAlpha;
  const bool always_fails = GetAlphaTestResult(bp[BPMEM_ALPHACOMPARE]) == AlphaTestResult::Fail;

  hex = 0;
  color_update = mode_color_update && !always_fails;
  alpha_update = mode_alpha_update && has_alpha && !always_fails;
  const bool dst_alpha = dst_alpha_enable && alpha_update;
  use_dual_src = 1;

  if (mode_blend)
  {
    blend_enable = 1;
    if (mode_subtract)
    {
      subtract = 1;
      subtract_alpha = 1;
      src_factor = static_cast<u32>(SrcBlendFactor::One);
      dst_factor = static_cast<u32>(DstBlendFactor::One);
      src_factor_alpha = static_cast<u32>(SrcBlendFactor::One);
      dst_factor_alpha = static_cast<u32>(DstBlendFactor::One);
      if (dst_alpha)
      {
        subtract_alpha = 0;
        dst_factor_alpha = static_cast<u32>(DstBlendFactor::Zero);
      }
    }
    else
    {
      u32 src = mode_src_factor;
      u32 dst = mode_dst_factor;
      // Without alpha in the EFB the destination alpha reads as one.
      const auto without_dst_alpha = [](u32 factor)
      {
        if (factor == static_cast<u32>(SrcBlendFactor::DstAlpha))
          return static_cast<u32>(SrcBlendFactor::One);
        if (factor == static_cast<u32>(SrcBlendFactor::InvDstAlpha))
          return static_cast<u32>(SrcBlendFactor::Zero);
        return factor;
      };
      if (!has_alpha)
      {
        src = without_dst_alpha(src);
        dst = without_dst_alpha(dst);
      }
      src_factor = src;
      dst_factor = dst;
      // The alpha equation has no colour operands: colours become the matching alphas.
      if (src == static_cast<u32>(SrcBlendFactor::DstClr))
        src = static_cast<u32>(SrcBlendFactor::DstAlpha);
      else if (src == static_cast<u32>(SrcBlendFactor::InvDstClr))
        src = static_cast<u32>(SrcBlendFactor::InvDstAlpha);
      if (dst == static_cast<u32>(DstBlendFactor::SrcClr))
        dst = static_cast<u32>(DstBlendFactor::SrcAlpha);
      else if (dst == static_cast<u32>(DstBlendFactor::InvSrcClr))
        dst = static_cast<u32>(DstBlendFactor::InvSrcAlpha);
      src_factor_alpha = src;
      dst_factor_alpha = dst;
      if (dst_alpha)
      {
        src_factor_alpha = static_cast<u32>(SrcBlendFactor::One);
        dst_factor_alpha = static_cast<u32>(DstBlendFactor::Zero);
      }
    }
  }
  else if (mode_logic_op)
  {
    if (mode_logic_op_value == static_cast<u32>(LogicOp::NoOp))
    {
      // Nothing is written but the destination alpha, when that is in force.
      color_update = 0;
      alpha_update = dst_alpha;
    }
    else
    {
      logic_op_enable = 1;
      logic_mode = mode_logic_op_value;
    }
  }

  if (!color_update)
  {
    src_factor = static_cast<u32>(SrcBlendFactor::Zero);
    dst_factor = static_cast<u32>(DstBlendFactor::One);
  }
  if (!alpha_update)
  {
    src_factor_alpha = static_cast<u32>(SrcBlendFactor::Zero);
    dst_factor_alpha = static_cast<u32>(DstBlendFactor::One);
  }
}

namespace
{
struct LogicOpBlend
{
  bool blend_enable;
  bool subtract;
  SrcBlendFactor src_factor;
  DstBlendFactor dst_factor;
};

// Indexed by LogicOp. Entries without blending leave the result to the pixel shader.
constexpr std::array<LogicOpBlend, 16> s_logic_op_blends{{
    {false, false, SrcBlendFactor::Zero, DstBlendFactor::Zero},          // Clear
    {true, false, SrcBlendFactor::DstClr, DstBlendFactor::Zero},         // And
    {true, true, SrcBlendFactor::One, DstBlendFactor::InvSrcClr},        // AndReverse
    {false, false, SrcBlendFactor::Zero, DstBlendFactor::Zero},          // Copy
    {true, true, SrcBlendFactor::DstClr, DstBlendFactor::One},           // AndInverted
    {true, false, SrcBlendFactor::Zero, DstBlendFactor::One},            // NoOp
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::InvSrcClr}, // Xor
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::One},       // Or
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::InvSrcClr}, // Nor
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::Zero},      // Equiv
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::Zero},      // Invert
    {true, false, SrcBlendFactor::One, DstBlendFactor::InvDstAlpha},     // OrReverse
    {false, false, SrcBlendFactor::Zero, DstBlendFactor::Zero},          // CopyInverted
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::One},       // OrInverted
    {true, false, SrcBlendFactor::InvDstClr, DstBlendFactor::InvSrcClr}, // Nand
    {false, false, SrcBlendFactor::Zero, DstBlendFactor::Zero},          // Set
}};

constexpr bool IsLogicOpIn(u32 mode, std::initializer_list<LogicOp> ops)
{
  for (const LogicOp op : ops)
  {
    if (mode == static_cast<u32>(op))
      return true;
  }
  return false;
}
} // namespace

void BlendingState::ApproximateLogicOpWithBlending()
{
  logic_op_enable = 0;
  use_dual_src = 0;
  const LogicOpBlend& entry = s_logic_op_blends[logic_mode];
  if (!entry.blend_enable)
    return;
  blend_enable = 1;
  subtract = entry.subtract;
  src_factor = static_cast<u32>(entry.src_factor);
  src_factor_alpha = static_cast<u32>(entry.src_factor);
  dst_factor = static_cast<u32>(entry.dst_factor);
  dst_factor_alpha = static_cast<u32>(entry.dst_factor);
}

bool BlendingState::LogicOpApproximationIsExact() const
{
  return IsLogicOpIn(logic_mode, {LogicOp::Clear, LogicOp::Copy, LogicOp::NoOp, LogicOp::Invert,
                                  LogicOp::CopyInverted, LogicOp::Set});
}

bool BlendingState::LogicOpNeedsShaderOutput() const
{
  return IsLogicOpIn(logic_mode, {LogicOp::Clear, LogicOp::NoOp, LogicOp::Invert,
                                  LogicOp::CopyInverted, LogicOp::Set});
}

bool BlendingState::RequiresDualSrc() const
{
  const auto uses_src_alpha = [](u32 factor)
  {
    return factor == static_cast<u32>(SrcBlendFactor::SrcAlpha) ||
           factor == static_cast<u32>(SrcBlendFactor::InvSrcAlpha);
  };
  return blend_enable && use_dual_src &&
         (uses_src_alpha(src_factor) || uses_src_alpha(src_factor_alpha) ||
          uses_src_alpha(dst_factor) || uses_src_alpha(dst_factor_alpha));
}

void SamplerState::Generate(const BPMemoryArray& bp, u32 index)
{
  // Units 4-7 have their registers in a second bank.
  const u32 bank = index < 4 ? BPMEM_TX_SETMODE0 + index : BPMEM_TX_SETMODE0_4 + (index - 4);
  const u32 mode0 = bp[bank & 0xFF];
  const u32 mode1 = bp[(bank + 4) & 0xFF];

  tm0.min_filter = Bits(mode0, 7, 1);
  tm0.mag_filter = Bits(mode0, 4, 1);
  const u32 mip_mode = Bits(mode0, 5, 2);
  tm0.mipmap_filter = mip_mode == 2 ? 1 : 0;

  if (mip_mode == 0)
  {
    // Without mipmaps only the base level is sampled.
    tm0.lod_bias = 0;
    tm1.min_lod = 0;
    tm1.max_lod = 0;
  }
  else
  {
    // A signed 8-bit bias in 1/32 units to 1/256 units.
    tm0.lod_bias = static_cast<s8>(Bits(mode0, 9, 8)) * 8;
    const u32 min_lod = Bits(mode1, 0, 8);
    const u32 max_lod = Bits(mode1, 8, 8);
    tm1.max_lod = max_lod;
    tm1.min_lod = min_lod < max_lod ? min_lod : max_lod;
  }

  // The fourth wrap mode is not defined; it clamps.
  const auto wrap = [](u32 mode) { return mode == 3 ? 0u : mode; };
  tm0.wrap_u = wrap(Bits(mode0, 0, 2));
  tm0.wrap_v = wrap(Bits(mode0, 2, 2));
  tm0.diag_lod = Bits(mode0, 8, 1);
  tm0.lod_clamp = Bits(mode0, 21, 1);
  const u32 max_aniso = Bits(mode0, 19, 2);
  tm0.anisotropic_filtering = (max_aniso == 1 || max_aniso == 2) ? max_aniso : 0;
}

bool AbstractPipelineConfig::operator==(const AbstractPipelineConfig& rhs) const
{
  return vertex_format == rhs.vertex_format && vertex_shader == rhs.vertex_shader &&
         geometry_shader == rhs.geometry_shader && pixel_shader == rhs.pixel_shader &&
         rasterization_state == rhs.rasterization_state && depth_state == rhs.depth_state &&
         blending_state == rhs.blending_state && framebuffer_state == rhs.framebuffer_state &&
         usage == rhs.usage;
}

namespace RenderState
{
namespace
{
template <typename State> State InvalidState()
{
  State state;
  state.hex = ~0u;
  return state;
}
} // namespace

RasterizationState GetInvalidRasterizationState()
{
  return InvalidState<RasterizationState>();
}

RasterizationState GetNoCullRasterizationState(PrimitiveType primitive)
{
  RasterizationState state{};
  state.cullmode = static_cast<u32>(CullMode::None);
  state.primitive = static_cast<u32>(primitive);
  return state;
}

RasterizationState GetCullBackFaceRasterizationState(PrimitiveType primitive)
{
  RasterizationState state{};
  state.cullmode = static_cast<u32>(CullMode::Back);
  state.primitive = static_cast<u32>(primitive);
  return state;
}

DepthState GetInvalidDepthState()
{
  return InvalidState<DepthState>();
}

DepthState GetNoDepthTestingDepthState()
{
  DepthState state{};
  state.func = static_cast<u32>(CompareMode::Always);
  return state;
}

DepthState GetAlwaysWriteDepthState()
{
  DepthState state{};
  state.testenable = 1;
  state.updateenable = 1;
  state.func = static_cast<u32>(CompareMode::Always);
  return state;
}

BlendingState GetInvalidBlendingState()
{
  return InvalidState<BlendingState>();
}

BlendingState GetNoBlendingBlendState()
{
  BlendingState state{};
  state.color_update = 1;
  state.alpha_update = 1;
  state.src_factor = static_cast<u32>(SrcBlendFactor::One);
  state.src_factor_alpha = static_cast<u32>(SrcBlendFactor::One);
  state.dst_factor = static_cast<u32>(DstBlendFactor::Zero);
  state.dst_factor_alpha = static_cast<u32>(DstBlendFactor::Zero);
  return state;
}

BlendingState GetNoColorWriteBlendState()
{
  BlendingState state = GetNoBlendingBlendState();
  state.color_update = 0;
  state.alpha_update = 0;
  return state;
}

FramebufferState GetColorFramebufferState(AbstractTextureFormat format)
{
  FramebufferState state{};
  state.color_texture_format = static_cast<u32>(format);
  state.depth_texture_format = static_cast<u32>(AbstractTextureFormat::Undefined);
  state.samples = 1;
  return state;
}

FramebufferState GetRGBA8FramebufferState()
{
  return GetColorFramebufferState(AbstractTextureFormat::RGBA8);
}

SamplerState GetInvalidSamplerState()
{
  SamplerState state;
  state.tm0.hex = ~0u;
  state.tm1.hex = ~0u;
  return state;
}

SamplerState GetPointSamplerState()
{
  SamplerState state{};
  state.tm0.min_filter = static_cast<u32>(SamplerState::Filter::Point);
  state.tm0.mag_filter = static_cast<u32>(SamplerState::Filter::Point);
  state.tm0.mipmap_filter = static_cast<u32>(SamplerState::Filter::Point);
  state.tm1.min_lod = 0;
  state.tm1.max_lod = 255;
  return state;
}

SamplerState GetLinearSamplerState()
{
  SamplerState state = GetPointSamplerState();
  state.tm0.min_filter = static_cast<u32>(SamplerState::Filter::Linear);
  state.tm0.mag_filter = static_cast<u32>(SamplerState::Filter::Linear);
  state.tm0.mipmap_filter = static_cast<u32>(SamplerState::Filter::Linear);
  return state;
}
} // namespace RenderState
