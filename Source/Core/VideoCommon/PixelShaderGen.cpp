/*
 * Condenses the GPU register state that shapes a pixel shader into a compact identity, and holds
 * shader text for the light struct and the uniforms. GetPixelShaderUid reads bpmem, xfmem and
 * g_active_config: counts and modes first, then the indirect stages that the TEV stages use, then
 * one record per active TEV stage through FillStage. Details that a stage does not read, such as
 * the swap table of an unsampled texture, stay at their initial value so that they cannot split
 * identities. AdjustPixelShaderUidForHost then clears features that the host cannot serve.
 */
#include "VideoCommon/PixelShaderGen.h"

#include <cstring>

#include "VideoCommon/BPMemory.h"
#include "VideoCommon/BoundingBox.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

// The uniform text below declares clights with this type, so a shader has to include this text
// before s_shader_uniforms.
const std::string_view s_lighting_struct = "struct Light {\n"
                                           "\tint4 color;\n"
                                           "\tfloat4 cosatt;\n"
                                           "\tfloat4 distatt;\n"
                                           "\tfloat4 pos;\n"
                                           "\tfloat4 dir;\n"
                                           "};\n";

// Order and types fix each member's offset in the uniform block, so a change here needs the same
// change in the host data that fills it. The macros unpack xfmem_pack1: with array elements padded
// to 16 bytes, four separate arrays of eight uints would take 512 bytes, while one uint4[8] takes
// 128.
const std::string_view s_shader_uniforms = "\tuint components;\n"
                                           "\tuint xfmem_dualTexInfo;\n"
                                           "\tuint xfmem_numColorChans;\n"
                                           "\tuint missing_color_hex;\n"
                                           "\tfloat4 missing_color_value;\n"
                                           "\tfloat4 cpnmtx[6];\n"
                                           "\tfloat4 cproj[4];\n"
                                           "\tint4 cmtrl[4];\n"
                                           "\tLight clights[8];\n"
                                           "\tfloat4 ctexmtx[24];\n"
                                           "\tfloat4 ctrmtx[64];\n"
                                           "\tfloat4 cnmtx[32];\n"
                                           "\tfloat4 cpostmtx[64];\n"
                                           "\tfloat4 cpixelcenter;\n"
                                           "\tfloat2 cviewport;\n"
                                           "\tuint4 xfmem_pack1[8];\n"
                                           "\tfloat4 cnormal;\n"
                                           "\tfloat4 ctangent;\n"
                                           "\tfloat4 cbinormal;\n"
                                           "\tuint vertex_stride;\n"
                                           "\tuint vertex_offset_rawnormal;\n"
                                           "\tuint vertex_offset_rawtangent;\n"
                                           "\tuint vertex_offset_rawbinormal;\n"
                                           "\tuint vertex_offset_rawpos;\n"
                                           "\tuint vertex_offset_posmtx;\n"
                                           "\tuint vertex_offset_rawcolor0;\n"
                                           "\tuint vertex_offset_rawcolor1;\n"
                                           "\tuint4 vertex_offset_rawtex[2];\n"
                                           "\t#define xfmem_texMtxInfo(i) (xfmem_pack1[(i)].x)\n"
                                           "\t#define xfmem_postMtxInfo(i) (xfmem_pack1[(i)].y)\n"
                                           "\t#define xfmem_color(i) (xfmem_pack1[(i)].z)\n"
                                           "\t#define xfmem_alpha(i) (xfmem_pack1[(i)].w)\n";

namespace
{
// Extracts count bits starting at bit first: Bits(0xAB0, 4, 8) is 0xAB. The count must stay below
// 32, where the shift that builds the mask becomes undefined.
constexpr u32 Bits(u32 value, u32 first, u32 count)
{
  return (value >> first) & ((1u << count) - 1);
}

// The identity's lengths: the fixed words, one stage record, the whole record.
constexpr u32 kUidHeaderSize = 20;
constexpr u32 kUidStageSize = sizeof(pixel_shader_uid_data::Stage);
constexpr u32 kUidFullSize = sizeof(pixel_shader_uid_data);

// The TEV combiners' input values that read rasterised colour or a konstant.
constexpr u32 kColorInputRasColor = 10;
constexpr u32 kColorInputRasAlpha = 11;
constexpr u32 kColorInputKonst = 14;
constexpr u32 kAlphaInputRasAlpha = 5;
constexpr u32 kAlphaInputKonst = 6;

bool ColorInputIs(u32 color_env, u32 input)
{
  for (u32 shift : {0u, 4u, 8u, 12u})
  {
    if (Bits(color_env, shift, 4) == input)
      return true;
  }
  return false;
}

// The four 3-bit inputs start at bit 4, because bits 0-3 hold the two swap table selectors that
// FillStage reads.
bool AlphaInputIs(u32 alpha_env, u32 input)
{
  for (u32 shift : {4u, 7u, 10u, 13u})
  {
    if (Bits(alpha_env, shift, 3) == input)
      return true;
  }
  return false;
}

// Swap table i as four 2-bit sources (red, green, blue, alpha).
u32 SwapTable(u32 index)
{
  // Each table spans two registers, whose higher bits hold konstant selectors. Sources 0, 1, 2, 3
  // pack to 0 | 4 | 0x20 | 0xC0 = 0xE4, the table that leaves the channels in place.
  const u32 red_green = bpmem[BPMEM_TEV_KSEL + 2 * index];
  const u32 blue_alpha = bpmem[BPMEM_TEV_KSEL + 2 * index + 1];
  return Bits(red_green, 0, 2) | Bits(red_green, 2, 2) << 2 | Bits(blue_alpha, 0, 2) << 4 |
         Bits(blue_alpha, 2, 2) << 6;
}

// The indirect command's stage and the two fields that make a stage use it.
u32 IndirectStage(u32 tevind)
{
  return Bits(tevind, 0, 2);
}
bool IndirectCommandUsed(u32 tevind)
{
  return Bits(tevind, 7, 2) != 0 || Bits(tevind, 9, 2) != 0;
}

// The order of the checks decides: no depth test gives Off, then a clear early bit gives Late.
// With the early bit set, zfreeze gives Early even when fast depth is on; without zfreeze, an
// undetermined alpha test gives ForcedEarly.
DepthTestMode GetDepthTestMode(bool depth_test, bool zfreeze, AlphaPretest pretest)
{
  if (!depth_test)
    return DepthTestMode::Off;
  const bool early_ztest = Bits(bpmem[BPMEM_ZCOMPARE], 6, 1) != 0;
  if (!early_ztest)
    return DepthTestMode::Late;
  if (!zfreeze && (g_active_config.bFastDepthCalc || pretest == AlphaPretest::Undetermined))
    return DepthTestMode::ForcedEarly;
  return DepthTestMode::Early;
}

// Expects stages[s] still at its initial value, since fields that the stage does not use are
// skipped, not cleared.
void FillStage(pixel_shader_uid_data& uid, u32 s)
{
  pixel_shader_uid_data::Stage& stage = uid.stages[s];
  const u32 color_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * s];
  const u32 alpha_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * s + 1];
  // One order register serves two stages, 12 bits each: stage 5 reads register BPMEM_TREF + 2 from
  // bit 12.
  const u32 order = Bits(bpmem[BPMEM_TREF + s / 2], (s & 1) ? 12 : 0, 12);

  stage.stage_texcoord = Bits(order, 3, 3);
  stage.tevind = Bits(bpmem[BPMEM_IND_CMD + s], 0, 21);
  stage.color_env = Bits(color_env, 0, 24);
  // Drops the swap selectors in bits 0-3. The tables they pick are stored resolved below, so
  // different selectors that lead to equal tables still give equal records.
  stage.alpha_env = Bits(alpha_env, 4, 20);

  if (ColorInputIs(color_env, kColorInputRasColor) ||
      ColorInputIs(color_env, kColorInputRasAlpha) || AlphaInputIs(alpha_env, kAlphaInputRasAlpha))
  {
    stage.ras_swap = SwapTable(Bits(alpha_env, 0, 2));
    stage.stage_colorchan = Bits(order, 7, 3);
  }

  stage.stage_tex_enable = Bits(order, 6, 1);
  if (stage.stage_tex_enable)
  {
    stage.tex_swap = SwapTable(Bits(alpha_env, 2, 2));
    stage.stage_texmap = Bits(order, 0, 3);
  }

  if (ColorInputIs(color_env, kColorInputKonst) || AlphaInputIs(alpha_env, kAlphaInputKonst))
  {
    // Two stages share a register: stage 3 reads BPMEM_TEV_KSEL + 1, with its colour selector at
    // bit 14 and its alpha selector at bit 19.
    const u32 ksel = bpmem[BPMEM_TEV_KSEL + s / 2];
    stage.kcsel = Bits(ksel, (s & 1) ? 14 : 4, 5);
    stage.kasel = Bits(ksel, (s & 1) ? 19 : 9, 5);
  }
}
} // namespace

namespace
{
// Indirect stage n's map and coordinate (3 bits each) follow each other from bit 14 of word 3;
// stage 3's lie at the start of word 4.
struct IndirectRefPlace
{
  std::size_t byte;
  u32 shift;
};
// Stage 2 has its map in bits 26-28 and its coordinate in bits 29-31, which fills the word. Stage
// 3 would begin at bit 32, so it moves to byte 16, the last word of the 20-byte header.
constexpr IndirectRefPlace IndirectRef(u32 n, bool coord)
{
  const u32 extra = coord ? 3 : 0;
  return n < 3 ? IndirectRefPlace{12, 14 + 6 * n + extra} : IndirectRefPlace{16, extra};
}

u32 ReadField(const pixel_shader_uid_data& uid, IndirectRefPlace place)
{
  u32 word;
  std::memcpy(&word, reinterpret_cast<const u8*>(&uid) + place.byte, sizeof(word));
  return Bits(word, place.shift, 3);
}

// Replaces three bits and keeps the other 29, since the word also holds neighbouring fields. A
// value above 7 loses its higher bits.
void WriteField(pixel_shader_uid_data& uid, IndirectRefPlace place, u32 value)
{
  u8* const at = reinterpret_cast<u8*>(&uid) + place.byte;
  u32 word;
  std::memcpy(&word, at, sizeof(word));
  word = (word & ~(7u << place.shift)) | (value & 7) << place.shift;
  std::memcpy(at, &word, sizeof(word));
}
} // namespace

u32 pixel_shader_uid_data::GetIndirectTexMap(u32 n) const
{
  return ReadField(*this, IndirectRef(n & 3, false));
}
u32 pixel_shader_uid_data::GetIndirectTexCoord(u32 n) const
{
  return ReadField(*this, IndirectRef(n & 3, true));
}
void pixel_shader_uid_data::SetIndirectTexMap(u32 n, u32 map)
{
  WriteField(*this, IndirectRef(n & 3, false), map);
}
void pixel_shader_uid_data::SetIndirectTexCoord(u32 n, u32 coord)
{
  WriteField(*this, IndirectRef(n & 3, true), coord);
}

PixelShaderUid GetPixelShaderUid()
{
  PixelShaderUid out;
  pixel_shader_uid_data& uid = *out.GetUidData();

  const u32 genmode = bpmem[BPMEM_GENMODE];
  const u32 blendmode = bpmem[BPMEM_BLENDMODE];
  const u32 alpha_test = bpmem[BPMEM_ALPHACOMPARE];
  const auto pixel_format = static_cast<PixelFormat>(Bits(bpmem[BPMEM_ZCOMPARE], 0, 3));

  uid.use_dst_alpha = Bits(bpmem[BPMEM_CONSTANTALPHA], 8, 1) && Bits(blendmode, 4, 1) &&
                      pixel_format == PixelFormat::RGBA6_Z24;
  uid.num_texgens = Bits(genmode, 0, 4);
  uid.num_tev_stages = Bits(genmode, 10, 4);
  uid.num_ind_stages = Bits(genmode, 16, 3);
  uid.bounding_box = g_active_config.bBBoxEnable && g_bounding_box && g_bounding_box->IsEnabled();
  uid.rgba6_format = pixel_format == PixelFormat::RGBA6_Z24 && !g_active_config.bForceTrueColor;
  // Reads rgba6_format, which therefore has to be set first; forcing true colour turns dithering
  // off as well.
  uid.dither = Bits(blendmode, 2, 1) && uid.rgba6_format;
  uid.uint_output = UseLogicOp(blendmode);

  const auto pretest = static_cast<AlphaPretest>(GetAlphaTestResult(alpha_test));
  uid.alpha_pretest = static_cast<u32>(pretest);

  const bool depth_test = Bits(bpmem[BPMEM_ZMODE], 0, 1) != 0;
  const bool zfreeze = Bits(genmode, 19, 1) != 0;
  const u32 ztex_op = Bits(bpmem[BPMEM_ZTEX2], 2, 2);
  const DepthTestMode depth_mode = GetDepthTestMode(depth_test, zfreeze, pretest);
  uid.depth_mode = static_cast<u32>(depth_mode);
  // With fast depth off, the depth test on and no zfreeze, an early test with a known alpha result
  // gives 1, while an undetermined one becomes ForcedEarly and gives 0.
  uid.per_pixel_depth =
      (ztex_op != 0 && depth_mode == DepthTestMode::Late) ||
      (!g_active_config.bFastDepthCalc && depth_test && depth_mode != DepthTestMode::ForcedEarly) ||
      (depth_test && zfreeze);

  if (g_active_config.bEnablePixelLighting)
    uid.num_color_chans = Bits(xfmem[XFMEM_SETNUMCHAN], 0, 2);

  const u32 num_texgens = uid.NumTexGens();
  // Texgen i contributes bit i: if only texgens 0 and 2 have their matrix info bit set, the mask
  // is 5.
  for (u32 i = 0; i < num_texgens; ++i)
    uid.texgen_projection |= Bits(xfmem[XFMEM_SETTEXMTXINFO + i], 1, 1) << i;

  const u32 num_stages = uid.NumTevStages();
  for (u32 s = 0; s < num_stages; ++s)
  {
    const u32 tevind = bpmem[BPMEM_IND_CMD + s];
    if (IndirectCommandUsed(tevind))
      uid.ind_stages_used |= 1u << IndirectStage(tevind);
  }
  const u32 iref = bpmem[BPMEM_IREF];
  for (u32 n = 0; n < 4; ++n)
  {
    // A TEV stage can name an indirect stage beyond the configured count. Its bit stays in
    // ind_stages_used, but no map or coordinate is stored for it.
    if (!(uid.ind_stages_used & (1u << n)) || n >= uid.num_ind_stages)
      continue;
    uid.SetIndirectTexMap(n, Bits(iref, 6 * n, 3));
    uid.SetIndirectTexCoord(n, Bits(iref, 6 * n + 3, 3));
  }

  for (u32 s = 0; s < num_stages; ++s)
    FillStage(uid, s);

  // Without pixel lighting the identity ends after the last active stage, so three stages give 20
  // + 3 * kUidStageSize bytes.
  uid.uid_length = g_active_config.bEnablePixelLighting
                       ? kUidFullSize
                       : kUidHeaderSize + kUidStageSize * num_stages;
  // In the other cases the compare fields stay unset, so registers that differ only there do not
  // lead to different identities.
  if (pretest == AlphaPretest::Undetermined ||
      (pretest == AlphaPretest::Fail && depth_mode == DepthTestMode::Late))
  {
    uid.alpha_compare0 = Bits(alpha_test, 16, 3);
    uid.alpha_compare1 = Bits(alpha_test, 19, 3);
    uid.alpha_logic = Bits(alpha_test, 22, 2);
  }
  uid.zfreeze = zfreeze;
  uid.ztex_op = ztex_op;
  const u32 fog_param3 = bpmem[BPMEM_FOGPARAM3];
  uid.fog_function = Bits(fog_param3, 21, 3);
  uid.fog_proj = Bits(fog_param3, 20, 1);
  uid.fog_range_enabled = Bits(bpmem[BPMEM_FOGRANGE], 10, 1);

  return out;
}

// Edits the identity in place and only clears fields: uint_output survives only on D3D with logic
// op support, bounding_box only when both enabled and supported. The pointer must not be null.
void AdjustPixelShaderUidForHost(APIType api_type, const ShaderHostConfig& host_config,
                                 PixelShaderUid* uid)
{
  pixel_shader_uid_data& data = *uid->GetUidData();
  if (api_type != APIType::D3D || !host_config.backend_logic_op)
    data.uint_output = 0;
  if (!host_config.bounding_box_enabled || !host_config.backend_bbox)
    data.bounding_box = 0;
}
