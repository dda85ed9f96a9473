/*
 * Keeps the pixel shaders' constant block in step with the emulated GPU's registers. The setters
 * decode register words, mostly straight from bpmem, and write the results into the shared
 * constants block. Values that depend on several registers are not computed at once: setters raise
 * a pending flag, and SetConstants later resolves the fog range, viewport depth, indirect stages
 * and destination alpha in one pass. SetConstants therefore has to run after a batch of register
 * changes and before the constants are used for a draw. Init builds a starting block, and DoState
 * saves or restores the block together with the pending flags.
 */
#include "VideoCommon/Shaders/PixelShaderManager.h"

#include <cstddef>
#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/MsgHandler.h"
#include "Common/SaturatingCast.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace
{
// Gen-mode fields.
u32 NumTevStages(u32 genmode)
{
  // Holds the stage count minus one, so loops over TEV stages must use <=; a field of 0 still
  // means one stage.
  return (genmode >> 10) & 0xF;
}
u32 NumIndirectStages(u32 genmode)
{
  return (genmode >> 16) & 7;
}

PixelFormat EfbPixelFormat()
{
  return static_cast<PixelFormat>(bpmem[BPMEM_ZCOMPARE] & 7);
}

bool BlendModeDither()
{
  return (bpmem[BPMEM_BLENDMODE] >> 2) & 1;
}

s32 SignExtend11(u32 value)
{
  // Moves bit 10 up to the sign bit and shifts back arithmetically: 0x3FF stays 1023, 0x400
  // becomes -1024 and 0x7FF becomes -1. The mask drops higher bits, so callers can pass a register
  // word that still carries other fields.
  return static_cast<s32>((value & 0x7FF) << 21) >> 21;
}

float EfbScaleX()
{
  // Without a framebuffer manager the scale is 1, which keeps the reciprocals in
  // SetEfbScaleChanged valid.
  return g_framebuffer_manager ? g_framebuffer_manager->EFBToScaledXf(1.0f) : 1.0f;
}
float EfbScaleY()
{
  return g_framebuffer_manager ? g_framebuffer_manager->EFBToScaledYf(1.0f) : 1.0f;
}
int EfbToScaledX(int x)
{
  return g_framebuffer_manager ? g_framebuffer_manager->EFBToScaledX(x) : x;
}

// The fixed fractions 1, 7/8, ..., 1/8 of konst selections 0-7.
constexpr std::array<s32, 8> kKonstFractions = {255, 223, 191, 159, 128, 96, 64, 32};

// z-texture type factors: 8-bit, 16-bit, 24-bit.
constexpr std::array<int4, 3> kZTextureFactors = {{
    {0, 0, 0, 1},
    {1, 0, 0, 256},
    {65536, 256, 1, 0},
}};

constexpr u32 kFogRangeCount = 5;
} // namespace

void PixelShaderManager::Init()
{
  constants = {};
  // Starts raised so that the first SetConstants call fills the fog range constants even if no
  // register changes before it.
  m_fog_range_adjusted_changed = true;
  m_viewport_changed = false;
  m_indirect_dirty = false;
  m_dest_alpha_dirty = false;
  custom_constants = {};
  custom_constants_dirty = false;

  for (int m = 0; m < 3; ++m)
    SetIndMatrixChanged(m);
  SetZTextureTypeChanged();
  for (u8 unit = 0; unit < 8; ++unit)
    SetTexCoordChanged(unit);

  for (std::size_t i = 0; i < kKonstFractions.size(); ++i)
    constants.konstLookup[i].fill(kKonstFractions[i]);
  for (std::size_t i = 8; i < 12; ++i)
    constants.konstLookup[i].fill(0);
  // SetTevKonstColor writes only components 0 to 2 of entries 12 to 15, so the alpha of these
  // entries keeps the 0 set here.
  for (std::size_t i = 12; i < 16; ++i)
    constants.konstLookup[i][3] = 0;

  // Also calls SetFogParamChanged, so the fog parameters are loaded here too.
  SetEfbScaleChanged();
  dirty = true;
}

// Resolves the pending groups, each guarded by its own flag and cleared once done, so a call with
// nothing pending leaves the constants alone. Registers are read here rather than when the flag
// was raised, so several changes between two calls cost one computation and the last values win.
void PixelShaderManager::SetConstants()
{
  if (m_fog_range_adjusted_changed)
  {
    const u32 base = bpmem[BPMEM_FOGRANGE];
    // Bit 10 of the base word enables the range adjustment; the low ten bits are the centre.
    if (!g_active_config.bDisableFog && ((base >> 10) & 1))
    {
      const Viewport vp = GetXFViewport();
      const float center = static_cast<float>(base & 0x3FF);
      // The centre is stored with an offset of 342 and vp.wd is half the viewport width, so this
      // maps the viewport to -1..1. With a stored 662 and a half width of 320: 320 / 640 * 2 - 1 =
      // 0, the middle.
      constants.cfogf[2] = ((center - 342.0f) / (2.0f * vp.wd)) * 2.0f - 1.0f;
      constants.cfogf[3] = static_cast<float>(EfbToScaledX(static_cast<int>(2.0f * vp.wd)));
      for (u32 i = 0; i < kFogRangeCount; ++i)
      {
        const u32 k = bpmem[BPMEM_FOGRANGE + 1 + i];
        const u32 hi = (k >> 12) & 0xFFF;
        const u32 lo = k & 0xFFF;
        // Each register carries two 12-bit coefficients, high half first, packed in order into
        // four-component vectors. Register 4 lands at positions 8 and 9, which are components 0
        // and 1 of vector 2. A raw 256 becomes 4.0.
        constants.cfogrange[(2 * i) / 4][(2 * i) % 4] = static_cast<float>(hi) / 256.0f * 4.0f;
        constants.cfogrange[(2 * i + 1) / 4][(2 * i + 1) % 4] =
            static_cast<float>(lo) / 256.0f * 4.0f;
      }
    }
    else
    {
      constants.cfogf[2] = 0.0f;
      constants.cfogf[3] = 1.0f;
    }
    dirty = true;
    m_fog_range_adjusted_changed = false;
  }

  if (m_viewport_changed)
  {
    const Viewport vp = GetXFViewport();
    // The viewport comes from the guest's XF registers: any float, NaN included.
    constants.czbias[1][0] = Common::SaturatingCast<s32>(vp.farZ);
    constants.czbias[1][1] = Common::SaturatingCast<s32>(vp.zRange);
    dirty = true;
    m_viewport_changed = false;
  }

  if (m_indirect_dirty)
  {
    // Component 3 belongs to an indirect stage, while component 2 in the same array belongs to a
    // TEV stage. Clearing all four slots first makes sure an indirect stage that no TEV stage uses
    // any more reads as 0.
    for (int i = 0; i < 4; ++i)
      constants.bpmem_pack1[i][3] = 0;

    const u32 genmode = bpmem[BPMEM_GENMODE];
    const u32 iref = bpmem[BPMEM_IREF];
    for (u32 i = 0; i <= NumTevStages(genmode); ++i)
    {
      const u32 cmd = bpmem[BPMEM_IND_CMD + i];
      constants.bpmem_pack1[i][2] = cmd & 0x1FFFFF;
      const u32 stage = cmd & 3;
      const bool active = ((cmd >> 7) & 0xF) != 0;
      // A command with bits 7 to 10 all zero does not count as using its indirect stage, and a
      // stage number beyond the enabled count is ignored.
      if (active && stage < NumIndirectStages(genmode))
      {
        const u32 texmap = (iref >> (6 * stage)) & 7;
        const u32 texcoord = (iref >> (6 * stage + 3)) & 7;
        // Bit 16 marks the slot as used, so map 0 with coordinate 0 still differs from an empty
        // slot. Map 2 and coordinate 3 pack to 0x10203. TEV stages sharing an indirect stage write
        // the same value again.
        constants.bpmem_pack1[stage][3] = texcoord | texmap << 8 | 1u << 16;
      }
    }
    dirty = true;
    m_indirect_dirty = false;
  }

  if (m_dest_alpha_dirty)
  {
    const u32 dst_alpha = bpmem[BPMEM_CONSTANTALPHA];
    const bool alpha_update = (bpmem[BPMEM_BLENDMODE] >> 4) & 1;
    const bool enable = (dst_alpha >> 8) & 1;
    // Destination alpha needs alpha writes on, its own enable bit and an EFB format with alpha.
    // These come from three registers, which is why the setters for blend and depth control only
    // raise the flag.
    const bool in_force = alpha_update && enable && EfbPixelFormat() == PixelFormat::RGBA6_Z24;
    Store(constants.bpmem_dstalpha, in_force ? dst_alpha : 0u);
    m_dest_alpha_dirty = false;
  }
}

void PixelShaderManager::SetTevColor(int index, int component, s32 value)
{
  constants.color[index][component] = value;
  dirty = true;
}

void PixelShaderManager::SetTevKonstColor(int index, int component, s32 value)
{
  constants.k[index][component] = value;
  if (component < 3)
    constants.konstLookup[12 + index][component] = value;
  // Entries 16 to 31 replicate one component of one konst colour across a whole vector, grouped by
  // component. Component 1 of colour 2 fills entry 22 and also goes to component 1 of entry 14,
  // the plain RGB copy.
  constants.konstLookup[16 + 4 * component + index].fill(value);
  dirty = true;
}

void PixelShaderManager::SetTevOrder(int index, u32 value)
{
  Store(constants.bpmem_pack2[index][0], value);
}

void PixelShaderManager::SetTevKSel(int index, u32 value)
{
  Store(constants.bpmem_pack2[index][1], value);
}

void PixelShaderManager::SetTevCombiner(int index, int is_alpha, u32 value)
{
  // Components 0 and 1 hold the colour and alpha combiners; SetConstants fills components 2 and 3
  // of the same vectors.
  Store(constants.bpmem_pack1[index][is_alpha ? 1 : 0], value);
}

void PixelShaderManager::SetAlpha()
{
  const u32 alpha_test = bpmem[BPMEM_ALPHACOMPARE];
  constants.alphaRef[0] = static_cast<s32>(alpha_test & 0xFF);
  constants.alphaRef[1] = static_cast<s32>((alpha_test >> 8) & 0xFF);
  constants.alphaRef[3] = static_cast<s32>(bpmem[BPMEM_CONSTANTALPHA] & 0xFF);
  dirty = true;
}

void PixelShaderManager::SetAlphaTestChanged()
{
  const u32 alpha_test = bpmem[BPMEM_ALPHACOMPARE];
  const bool always_passes = GetAlphaTestResult(alpha_test) == AlphaTestResult::Pass;
  // Bit 31 marks a test that must run, so 0 can only mean that the test passes for every pixel.
  Store(constants.bpmem_alphaTest, always_passes ? 0u : alpha_test | 1u << 31);
}

void PixelShaderManager::SetTexDims(int unit, u32 width, u32 height)
{
  Store(constants.texdim[unit][0], static_cast<s32>(width));
  Store(constants.texdim[unit][1], static_cast<s32>(height));
}

void PixelShaderManager::SetTexAtlasRect(int unit, const int4& rect)
{
  for (std::size_t i = 0; i < rect.size(); ++i)
    Store(constants.texatlas[unit][i], rect[i]);
}

void PixelShaderManager::SetSamplerState(int unit, u32 word0, u32 word1)
{
  // Shares its vectors with SetTevOrder and SetTevKSel, which own components 0 and 1; the index
  // here is a texture unit.
  Store(constants.bpmem_pack2[unit][2], word0);
  Store(constants.bpmem_pack2[unit][3], word1);
}

void PixelShaderManager::SetZTextureBias()
{
  constants.czbias[1][3] = static_cast<s32>(bpmem[BPMEM_BIAS] & 0xFFFFFF);
  dirty = true;
}

void PixelShaderManager::SetViewportChanged()
{
  // The fog range centre and width are derived from the viewport width, so they have to be
  // recomputed as well.
  m_fog_range_adjusted_changed = true;
  m_viewport_changed = true;
}

void PixelShaderManager::SetEfbScaleChanged()
{
  m_fog_range_adjusted_changed = true;
  constants.cefbscale[0] = 1.0f / EfbScaleX();
  constants.cefbscale[1] = 1.0f / EfbScaleY();
  dirty = true;
  SetFogParamChanged();
}

void PixelShaderManager::SetZSlope(float dfdx, float dfdy, float f0)
{
  constants.czslope[0] = dfdx;
  constants.czslope[1] = dfdy;
  constants.czslope[2] = f0;
  dirty = true;
}

void PixelShaderManager::SetIndMatrixChanged(int matrix)
{
  const u32 a = bpmem[BPMEM_IND_MTXA + 3 * matrix];
  const u32 b = bpmem[BPMEM_IND_MTXA + 3 * matrix + 1];
  const u32 c = bpmem[BPMEM_IND_MTXA + 3 * matrix + 2];
  // The five-bit scale is split across the top of the three registers: two bits, two bits, then
  // one. Parts 1, 0 and 1 give 1 + 16 = 17, so the stored shift is 0; overall it ranges from 17
  // down to -14, and a reader must handle both signs.
  const s32 scale = static_cast<s32>(((a >> 22) & 3) | ((b >> 22) & 3) << 2 | ((c >> 22) & 1) << 4);
  // Each register holds one matrix column: the low 11 bits go to the first row and the next 11 to
  // the second. Both rows carry the same shift.
  constants.cindmtx[2 * matrix] = {SignExtend11(a), SignExtend11(b), SignExtend11(c), 17 - scale};
  constants.cindmtx[2 * matrix + 1] = {SignExtend11(a >> 11), SignExtend11(b >> 11),
                                       SignExtend11(c >> 11), 17 - scale};
  dirty = true;
}

void PixelShaderManager::SetZTextureTypeChanged()
{
  const u32 type = bpmem[BPMEM_ZTEX2] & 3;
  if (type >= kZTextureFactors.size())
  {
    // Type 3 has no row in the factor table; the previous factors stay in place after the alert.
    PanicAlertFmt("Invalid ztex format {}", type);
    return;
  }
  constants.czbias[0] = kZTextureFactors[type];
  dirty = true;
}

void PixelShaderManager::SetZTextureOpChanged()
{
  constants.bpmem_ztex_op = (bpmem[BPMEM_ZTEX2] >> 2) & 3;
  dirty = true;
}

void PixelShaderManager::SetIndTexScaleChanged(bool high)
{
  const u32 scale = bpmem[high ? BPMEM_RAS1_SS1 : BPMEM_RAS1_SS0];
  int4& out = constants.cindscale[high ? 1 : 0];
  // Unpacks four 4-bit fields, lowest first: 0x4321 gives 1, 2, 3, 4.
  for (int i = 0; i < 4; ++i)
    out[i] = static_cast<s32>((scale >> (4 * i)) & 0xF);
  dirty = true;
}

void PixelShaderManager::SetTexCoordChanged(u8 unit)
{
  // The registers store size minus one, so 255 means 256. Components 0 and 1 are the texture's own
  // dimensions from SetTexDims.
  constants.texdim[unit][2] = static_cast<s32>(bpmem[BPMEM_SU_SSIZE + 2 * unit] & 0xFFFF) + 1;
  constants.texdim[unit][3] = static_cast<s32>(bpmem[BPMEM_SU_SSIZE + 2 * unit + 1] & 0xFFFF) + 1;
  dirty = true;
}

void PixelShaderManager::SetFogColorChanged()
{
  if (g_active_config.bDisableFog)
    return;
  const u32 color = bpmem[BPMEM_FOGCOLOR];
  constants.cfogcolor[0] = static_cast<s32>((color >> 16) & 0xFF);
  constants.cfogcolor[1] = static_cast<s32>((color >> 8) & 0xFF);
  constants.cfogcolor[2] = static_cast<s32>(color & 0xFF);
  dirty = true;
}

void PixelShaderManager::SetFogParamChanged()
{
  if (g_active_config.bDisableFog)
  {
    // With fog disabled in the configuration, fixed values replace the register contents, so
    // parameters from an earlier call do not linger.
    constants.cfogf[0] = 0.0f;
    constants.cfogf[1] = 0.0f;
    constants.cfogi[1] = 1;
    constants.cfogi[3] = 1;
    constants.bpmem_fogParam3 = 0;
  }
  else
  {
    const u32 fog_a = bpmem[BPMEM_FOGPARAM0];
    const u32 fog_c = bpmem[BPMEM_FOGPARAM3];
    constants.cfogf[0] = GetFogA(fog_a, fog_c);
    constants.cfogf[1] = GetFogC(fog_a, fog_c);
    constants.cfogi[1] = static_cast<s32>(bpmem[BPMEM_FOGBMAGNITUDE]);
    constants.cfogi[3] = static_cast<s32>(bpmem[BPMEM_FOGBEXPONENT]);
    constants.bpmem_fogParam3 = fog_c;
  }
  dirty = true;
}

void PixelShaderManager::SetFogRangeAdjustChanged()
{
  if (g_active_config.bDisableFog)
    return;
  m_fog_range_adjusted_changed = true;
  Store(constants.bpmem_fogRangeBase, bpmem[BPMEM_FOGRANGE]);
}

void PixelShaderManager::SetGenModeChanged()
{
  constants.bpmem_genmode = bpmem[BPMEM_GENMODE];
  m_indirect_dirty = true;
  dirty = true;
}

void PixelShaderManager::SetZModeControl()
{
  const bool test_enable = bpmem[BPMEM_ZMODE] & 1;
  const bool early_z = (bpmem[BPMEM_ZCOMPARE] >> 6) & 1;
  // Forcing true colour turns off the 6-bit format and with it dithering. The destination alpha
  // check in SetConstants uses the EFB format alone and ignores this option.
  const bool rgba6 = EfbPixelFormat() == PixelFormat::RGBA6_Z24 && !g_active_config.bForceTrueColor;
  Store(constants.bpmem_late_ztest, static_cast<u32>(test_enable && !early_z));
  Store(constants.bpmem_rgba6_format, static_cast<u32>(rgba6));
  Store(constants.bpmem_dither, static_cast<u32>(rgba6 && BlendModeDither()));
  m_dest_alpha_dirty = true;
}

void PixelShaderManager::SetBlendModeChanged()
{
  // Relies on the format flag last stored by SetZModeControl; that method recomputes dithering
  // itself, so either register may change first.
  Store(constants.bpmem_dither,
        static_cast<u32>(constants.bpmem_rgba6_format != 0 && BlendModeDither()));

  BlendingState state;
  state.Generate(bpmem);
  Store(constants.blend_enable, static_cast<u32>(state.blend_enable));
  Store(constants.blend_src_factor, static_cast<u32>(state.src_factor));
  Store(constants.blend_src_factor_alpha, static_cast<u32>(state.src_factor_alpha));
  Store(constants.blend_dst_factor, static_cast<u32>(state.dst_factor));
  Store(constants.blend_dst_factor_alpha, static_cast<u32>(state.dst_factor_alpha));
  Store(constants.blend_subtract, static_cast<u32>(state.subtract));
  Store(constants.blend_subtract_alpha, static_cast<u32>(state.subtract_alpha));
  Store(constants.logic_op_enable, static_cast<u32>(state.logic_op_enable));
  Store(constants.logic_op_mode, static_cast<u32>(state.logic_mode));
  m_dest_alpha_dirty = true;
}

void PixelShaderManager::SetBoundingBoxActive(bool active)
{
  Store(constants.bpmem_bounding_box, static_cast<u32>(active && g_active_config.bBBoxEnable));
}

void PixelShaderManager::DoState(PointerWrap& p)
{
  // The pending flags travel with the constants, so work still outstanding at save time is
  // finished by the first SetConstants after loading. The order of these calls defines the saved
  // layout.
  p.Do(m_fog_range_adjusted_changed);
  p.Do(m_viewport_changed);
  p.Do(m_indirect_dirty);
  p.Do(m_dest_alpha_dirty);
  // The atlas rectangles are the texture cache's binding of the current draw, set again for
  // each draw and not part of the state.
  p.DoArray(reinterpret_cast<u8*>(&constants), offsetof(PixelShaderConstants, texatlas));

  if (p.IsReadMode())
  {
    constants.texatlas = {};
    // The EFB scale belongs to this session, not to the one that saved the state.
    SetEfbScaleChanged();
  }
}
