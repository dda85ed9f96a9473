/*
 * Turns the current BP and XF register state into a pixel shader identity and turns such an
 * identity into shader text. GetPixelShaderUid reads the registers, AdjustPixelShaderUidForHost
 * drops what the backend cannot do, and GeneratePixelShaderCode writes the program from the
 * record, the host config and a few global settings. The text runs the TEV stages in
 * `orvex_process_emulated_fragment`, then `main` applies alpha test, depth, fog, logic op, output
 * and blending in that order. What the generator reads from the registers must be in the identity,
 * or two different states would share one shader.
 */
#include "VideoCommon/Shaders/PixelShaderGen.h"

#include <cstring>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/XFMemory.h"

// This text has single braces, so it must be passed to Write as an argument and not as the format
// string. Each member fills 16 bytes, which makes a light 80 bytes in std140 layout.
const std::string_view s_lighting_struct = "struct Light {\n"
                                           "\tint4 color;\n"
                                           "\tfloat4 cosatt;\n"
                                           "\tfloat4 distatt;\n"
                                           "\tfloat4 pos;\n"
                                           "\tfloat4 dir;\n"
                                           "};\n";

// The member order fixes the std140 offsets, so it must stay equal to the layout of the data
// uploaded for this block. Scalars come in groups that fill 16-byte rows; after `cviewport`, 8
// bytes of padding precede `xfmem_pack1`. The macros at the end give names to the four components
// packed per index.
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
// Takes `count` bits starting at bit `first`: Bits(0xE4, 2, 2) is 0xE4 >> 2 = 0x39, masked to 1.
// The count must be below 32.
constexpr u32 Bits(u32 value, u32 first, u32 count)
{
  return (value >> first) & ((1u << count) - 1);
}

// The identity's lengths: the fixed words, one stage record, the whole record.
constexpr u32 kUidHeaderSize = 20;
// The length of an identity without pixel lighting is counted in whole stage records of this size,
// so anything placed after the stages is not covered by that shorter length.
constexpr u32 kUidStageSize = sizeof(pixel_shader_uid_data::Stage);
constexpr u32 kUidFullSize = sizeof(pixel_shader_uid_data);

// The TEV combiners' input values that read rasterised colour or a konstant.
constexpr u32 kColorInputRasColor = 10;
constexpr u32 kColorInputRasAlpha = 11;
constexpr u32 kColorInputKonst = 14;
constexpr u32 kAlphaInputRasAlpha = 5;
constexpr u32 kAlphaInputKonst = 6;

// Checks the four 4-bit input selectors in the low 16 bits. The rest of the word holds bias, op,
// clamp, scale and destination and is not looked at.
bool ColorInputIs(u32 color_env, u32 input)
{
  for (u32 shift : {0u, 4u, 8u, 12u})
  {
    if (Bits(color_env, shift, 4) == input)
      return true;
  }
  return false;
}

bool AlphaInputIs(u32 alpha_env, u32 input)
{
  // These positions are for the full register. The copy in a stage record is shifted down by 4, so
  // this function must not be given `stage.alpha_env`.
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
  // Each table spans two consecutive registers, red and green in the first, blue and alpha in the
  // second. The identity table r, g, b, a packs to 0xE4, which SwapText turns back into "rgba".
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
  // True when the command asks for a bump alpha (bits 7-8) or a matrix (bits 9-10). WriteStage
  // reads `iindtexN` under these same two conditions, so this test decides whether that variable
  // has to exist.
  return Bits(tevind, 7, 2) != 0 || Bits(tevind, 9, 2) != 0;
}

// Picks among Off, Late, ForcedEarly and Early; it does not return the framebuffer fetch or
// alpha-ignored modes that the generator also handles.
DepthTestMode GetDepthTestMode(bool depth_test, bool zfreeze, AlphaPretest pretest)
{
  if (!depth_test)
    return DepthTestMode::Off;
  const bool early_ztest = Bits(bpmem[BPMEM_ZCOMPARE], 6, 1) != 0;
  if (!early_ztest)
    return DepthTestMode::Late;
  // Forcing the early test is ruled out under zfreeze, because the depth then comes from a plane
  // evaluated in the shader. Otherwise it is chosen for fast depth, or when the alpha test may
  // discard pixels after the depth test has run.
  if (!zfreeze && (g_active_config.bFastDepthCalc || pretest == AlphaPretest::Undetermined))
    return DepthTestMode::ForcedEarly;
  return DepthTestMode::Early;
}

// Copies one stage's registers into its record and leaves fields at 0 when the stage's text would
// not depend on them, so that equal text gives equal identities. It expects a zeroed record.
void FillStage(pixel_shader_uid_data& uid, u32 s)
{
  pixel_shader_uid_data::Stage& stage = uid.stages[s];
  const u32 color_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * s];
  const u32 alpha_env = bpmem[BPMEM_TEV_COLOR_ENV + 2 * s + 1];
  // Two stages share one order register, the even one in bits 0-11 and the odd one in bits 12-23.
  // Stage 5 therefore reads register BPMEM_TREF + 2 from bit 12.
  const u32 order = Bits(bpmem[BPMEM_TREF + s / 2], (s & 1) ? 12 : 0, 12);

  stage.stage_texcoord = Bits(order, 3, 3);
  stage.tevind = Bits(bpmem[BPMEM_IND_CMD + s], 0, 21);
  stage.color_env = Bits(color_env, 0, 24);
  // Drops the low four bits, which hold the two swap table numbers. The tables' contents are
  // stored instead, so two states that reach the same swizzle through different table numbers
  // share an identity. DecodeAlpha relies on this shift.
  stage.alpha_env = Bits(alpha_env, 4, 20);

  // Swap and channel matter just to a stage that reads the rasterised colour. WriteStage decides
  // with StageReadsRasColor on the decoded fields; the two tests must agree, or a stage would use
  // zeros for a channel it does read.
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

  // A KSEL register also serves two stages: colour and alpha selectors at bits 4 and 9 for the
  // even stage, 14 and 19 for the odd one. The same registers hold the swap tables in their low
  // bits.
  if (ColorInputIs(color_env, kColorInputKonst) || AlphaInputIs(alpha_env, kAlphaInputKonst))
  {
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
constexpr IndirectRefPlace IndirectRef(u32 n, bool coord)
{
  const u32 extra = coord ? 3 : 0;
  // Stage 2's coordinate ends at bit 31 (14 + 12 + 3 = 29, three bits wide), so stage 3 has to
  // move to the next word. Both words lie within the first 20 bytes, which belong to the fixed
  // part of the identity.
  return n < 3 ? IndirectRefPlace{12, 14 + 6 * n + extra} : IndirectRefPlace{16, extra};
}

u32 ReadField(const pixel_shader_uid_data& uid, IndirectRefPlace place)
{
  u32 word;
  // Copying the word out with memcpy reads the record's bytes without an aliasing or alignment
  // problem; WriteField does the same in both directions.
  std::memcpy(&word, reinterpret_cast<const u8*>(&uid) + place.byte, sizeof(word));
  return Bits(word, place.shift, 3);
}

void WriteField(pixel_shader_uid_data& uid, IndirectRefPlace place, u32 value)
{
  u8* const at = reinterpret_cast<u8*>(&uid) + place.byte;
  u32 word;
  std::memcpy(&word, at, sizeof(word));
  // Clears the three bits before setting them, so a field can be set again, and masks the value so
  // that it cannot spill into its neighbour.
  word = (word & ~(7u << place.shift)) | (value & 7) << place.shift;
  std::memcpy(at, &word, sizeof(word));
}
} // namespace

u32 pixel_shader_uid_data::GetIndirectTexMap(u32 n) const
{
  // The index is taken modulo 4, so an out-of-range stage wraps and stays inside the two words.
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
  // The bits gathered with OR below, the lighting fields and the skipped stage fields all depend
  // on this record starting out as zero.
  pixel_shader_uid_data& uid = *out.GetUidData();

  const u32 genmode = bpmem[BPMEM_GENMODE];
  const u32 blendmode = bpmem[BPMEM_BLENDMODE];
  const u32 alpha_test = bpmem[BPMEM_ALPHACOMPARE];
  const auto pixel_format = static_cast<PixelFormat>(Bits(bpmem[BPMEM_ZCOMPARE], 0, 3));

  // With this set, WriteColorOutput writes the constant alpha from `alphaRef.a` in place of the
  // computed one. It takes the enable bit, alpha writes and an EFB format that stores alpha.
  uid.use_dst_alpha = Bits(bpmem[BPMEM_CONSTANTALPHA], 8, 1) && Bits(blendmode, 4, 1) &&
                      pixel_format == PixelFormat::RGBA6_Z24;
  uid.num_texgens = Bits(genmode, 0, 4);
  uid.num_tev_stages = Bits(genmode, 10, 4);
  uid.num_ind_stages = Bits(genmode, 16, 3);
  uid.bounding_box = g_active_config.bBBoxEnable && g_bounding_box && g_bounding_box->IsEnabled();
  uid.rgba6_format = pixel_format == PixelFormat::RGBA6_Z24 && !g_active_config.bForceTrueColor;
  // Dithering hides the loss of two colour bits, so it depends on the 6-bit format and disappears
  // together with it under forced true colour.
  uid.dither = Bits(blendmode, 2, 1) && uid.rgba6_format;
  uid.uint_output = UseLogicOp(blendmode);

  const auto pretest = static_cast<AlphaPretest>(GetAlphaTestResult(alpha_test));
  uid.alpha_pretest = static_cast<u32>(pretest);

  const bool depth_test = Bits(bpmem[BPMEM_ZMODE], 0, 1) != 0;
  const bool zfreeze = Bits(genmode, 19, 1) != 0;
  const u32 ztex_op = Bits(bpmem[BPMEM_ZTEX2], 2, 2);
  const DepthTestMode depth_mode = GetDepthTestMode(depth_test, zfreeze, pretest);
  uid.depth_mode = static_cast<u32>(depth_mode);
  // The shader has to write depth itself in three cases: a Z texture with a late test, exact depth
  // without a forced early test, and zfreeze. ForcedEarly can meet none of them, since it excludes
  // both Late and zfreeze, so a forced early test is not combined with a depth write.
  uid.per_pixel_depth =
      (ztex_op != 0 && depth_mode == DepthTestMode::Late) ||
      (!g_active_config.bFastDepthCalc && depth_test && depth_mode != DepthTestMode::ForcedEarly) ||
      (depth_test && zfreeze);

  if (g_active_config.bEnablePixelLighting)
  {
    uid.num_color_chans = Bits(xfmem[XFMEM_SETNUMCHAN], 0, 2);
    FillLightingUid(uid.lighting);
  }

  const u32 num_texgens = uid.NumTexGens();
  for (u32 i = 0; i < num_texgens; ++i)
    uid.texgen_projection |= Bits(xfmem[XFMEM_SETTEXMTXINFO + i], 1, 1) << i;

  // The used indirect stages must be known before their references are stored, hence a pass over
  // the stage commands ahead of the loop over BPMEM_IREF.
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
    // References of stages that no command uses, or that lie beyond the enabled count, stay 0.
    // Otherwise a leftover register value would split one shader into several identities.
    if (!(uid.ind_stages_used & (1u << n)) || n >= uid.num_ind_stages)
      continue;
    // Each indirect stage has six bits in the register, map first. Stage 2 has its map in bits
    // 12-14 and its coordinate in bits 15-17.
    uid.SetIndirectTexMap(n, Bits(iref, 6 * n, 3));
    uid.SetIndirectTexCoord(n, Bits(iref, 6 * n + 3, 3));
  }

  for (u32 s = 0; s < num_stages; ++s)
    FillStage(uid, s);

  // Without pixel lighting the length stops after the last active stage. With it the whole record
  // counts, so that the lighting fields are included.
  uid.uid_length = g_active_config.bEnablePixelLighting
                       ? kUidFullSize
                       : kUidHeaderSize + kUidStageSize * num_stages;
  // The same condition guards the alpha test in GeneratePixelShaderCode, and the two must stay
  // alike: where no test is written, the compare functions do not change the text and are left 0.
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

void AdjustPixelShaderUidForHost(APIType api_type, const ShaderHostConfig& host_config,
                                 PixelShaderUid* uid)
{
  // Clears requests the host cannot serve. Integer output is kept just for D3D with logic ops, and
  // the bounding box needs both the setting and backend support. Without this step the text would
  // declare outputs or buffers that the pipeline does not provide.
  pixel_shader_uid_data& data = *uid->GetUidData();
  if (api_type != APIType::D3D || !host_config.backend_logic_op)
    data.uint_output = 0;
  if (!host_config.bounding_box_enabled || !host_config.backend_bbox)
    data.bounding_box = 0;
}

namespace
{
// The fields of the combiner and indirect command words kept in a stage record.
struct ColorCombiner
{
  // DecodeColor and DecodeAlpha fill this by position, and the inputs lie in the word from d up to
  // a. Reordering the members would silently swap the inputs.
  u32 d, c, b, a, bias, op, clamp, scale, dest;
};
ColorCombiner DecodeColor(u32 env)
{
  return {Bits(env, 0, 4),  Bits(env, 4, 4),  Bits(env, 8, 4),  Bits(env, 12, 4), Bits(env, 16, 2),
          Bits(env, 18, 1), Bits(env, 19, 1), Bits(env, 20, 2), Bits(env, 22, 2)};
}
// The alpha combiner as kept in the record (its bits 4-23 at bit 0).
ColorCombiner DecodeAlpha(u32 env)
{
  return {Bits(env, 0, 3),  Bits(env, 3, 3),  Bits(env, 6, 3),  Bits(env, 9, 3), Bits(env, 12, 2),
          Bits(env, 14, 1), Bits(env, 15, 1), Bits(env, 16, 2), Bits(env, 18, 2)};
}

struct IndirectCommand
{
  u32 bt, fmt, bias, bs, matrix_index, matrix_id, sw, tw, add_prev;
};
IndirectCommand DecodeIndirect(u32 tevind)
{
  // Also filled by position. `bt` is the indirect stage, `bs` the bump alpha source, `sw` and `tw`
  // the wrap choices. Bit 19 of the command is kept in the record but not decoded here.
  return {Bits(tevind, 0, 2),  Bits(tevind, 2, 2),  Bits(tevind, 4, 3),
          Bits(tevind, 7, 2),  Bits(tevind, 9, 2),  Bits(tevind, 11, 2),
          Bits(tevind, 13, 3), Bits(tevind, 16, 3), Bits(tevind, 20, 1)};
}

// A bias value of 3 turns the combiner into a comparison, and the scale field then selects what is
// compared. Entry 3 of kBias is therefore not used by the arithmetic text.
constexpr u32 kTevBiasCompare = 3;
constexpr u32 kEfbHeight = 528;

// Indexed by the raw 4-bit selector, so the order is fixed by the register format. The names are
// locals that WriteEmulatedFragmentBody declares. A colour entry supplies three components and an
// alpha entry one, which together form an int4.
constexpr std::array<const char*, 16> kColorInputs = {"prev.rgb",
                                                      "prev.aaa",
                                                      "c0.rgb",
                                                      "c0.aaa",
                                                      "c1.rgb",
                                                      "c1.aaa",
                                                      "c2.rgb",
                                                      "c2.aaa",
                                                      "textemp.rgb",
                                                      "textemp.aaa",
                                                      "rastemp.rgb",
                                                      "rastemp.aaa",
                                                      "int3(255,255,255)",
                                                      "int3(128,128,128)",
                                                      "konsttemp.rgb",
                                                      "int3(0,0,0)"};
constexpr std::array<const char*, 8> kAlphaInputs = {
    "prev.a", "c0.a", "c1.a", "c2.a", "textemp.a", "rastemp.a", "konsttemp.a", "0"};
constexpr std::array<const char*, 4> kColorDests = {"prev.rgb", "c0.rgb", "c1.rgb", "c2.rgb"};
constexpr std::array<const char*, 4> kAlphaDests = {"prev.a", "c0.a", "c1.a", "c2.a"};
constexpr std::array<const char*, 4> kBias = {"", " + 128", " - 128", ""};
constexpr std::array<const char*, 4> kScaleLeft = {"", " << 1", " << 2", ""};
constexpr std::array<const char*, 4> kSwapLetters = {"r", "g", "b", "a"};

// Indexed by the stage's colour channel. Entry 5 is the bump alpha as it stands, with its low
// three bits clear. Entry 6 fills those bits from the top ones, so the largest value, 248, becomes
// 248 | 7 = 255.
constexpr std::array<const char*, 8> kRasColorChannels = {
    "iround(col0 * 255.0)",
    "iround(col1 * 255.0)",
    "ERROR13",
    "ERROR14",
    "ERROR15",
    "(int4(1, 1, 1, 1) * alphabump)",
    "(int4(1, 1, 1, 1) * (alphabump | (alphabump >> 5)))",
    "int4(0, 0, 0, 0)"};

// Entries 0-7 step down from 255 in eighths, 8-11 are 0, and the rest pick a konstant register
// whole or one component three times over. Each string is three arguments, or one that is three
// wide, for the int4 that WriteStage builds.
constexpr std::array<const char*, 32> kKonstColor = {
    "255,255,255", "223,223,223", "191,191,191", "159,159,159", "128,128,128", "96,96,96",
    "64,64,64",    "32,32,32",    "0,0,0",       "0,0,0",       "0,0,0",       "0,0,0",
    "k[0].rgb",    "k[1].rgb",    "k[2].rgb",    "k[3].rgb",    "k[0].rrr",    "k[1].rrr",
    "k[2].rrr",    "k[3].rrr",    "k[0].ggg",    "k[1].ggg",    "k[2].ggg",    "k[3].ggg",
    "k[0].bbb",    "k[1].bbb",    "k[2].bbb",    "k[3].bbb",    "k[0].aaa",    "k[1].aaa",
    "k[2].aaa",    "k[3].aaa"};
constexpr std::array<const char*, 32> kKonstAlpha = {
    "255",    "223",    "191",    "159",    "128",    "96",     "64",     "32",
    "0",      "0",      "0",      "0",      "0",      "0",      "0",      "0",
    "k[0].r", "k[1].r", "k[2].r", "k[3].r", "k[0].g", "k[1].g", "k[2].g", "k[3].g",
    "k[0].b", "k[1].b", "k[2].b", "k[3].b", "k[0].a", "k[1].a", "k[2].a", "k[3].a"};

// The comparisons of a combiner whose bias field is 3, by op (greater, equal) and scale.
constexpr std::array<std::array<const char*, 4>, 2> kCompareColor = {{
    {"((tevin_a.r > tevin_b.r) ? tevin_c.rgb : int3(0,0,0))",
     "((idot(tevin_a.rgb, comp16) > idot(tevin_b.rgb, comp16)) ? tevin_c.rgb : int3(0,0,0))",
     "((idot(tevin_a.rgb, comp24) > idot(tevin_b.rgb, comp24)) ? tevin_c.rgb : int3(0,0,0))",
     "(max(sign(tevin_a.rgb - tevin_b.rgb), int3(0,0,0)) * tevin_c.rgb)"},
    {"((tevin_a.r == tevin_b.r) ? tevin_c.rgb : int3(0,0,0))",
     "((idot(tevin_a.rgb,comp16) == idot(tevin_b.rgb,comp16)) ? tevin_c.rgb : int3(0,0,0))",
     "((idot(tevin_a.rgb,comp24) == idot(tevin_b.rgb,comp24)) ? tevin_c.rgb : int3(0,0,0))",
     "((int3(1,1,1) - sign(abs(tevin_a.rgb - tevin_b.rgb))) * tevin_c.rgb)"},
}};
constexpr std::array<std::array<const char*, 4>, 2> kCompareAlpha = {{
    {"((tevin_a.r > tevin_b.r) ? tevin_c.a : 0)",
     "((idot(tevin_a.rgb, comp16) > idot(tevin_b.rgb, comp16)) ? tevin_c.a : 0)",
     "((idot(tevin_a.rgb, comp24) > idot(tevin_b.rgb, comp24)) ? tevin_c.a : 0)",
     "((tevin_a.a > tevin_b.a) ? tevin_c.a : 0)"},
    {"((tevin_a.r == tevin_b.r) ? tevin_c.a : 0)",
     "((idot(tevin_a.rgb, comp16) == idot(tevin_b.rgb, comp16)) ? tevin_c.a : 0)",
     "((idot(tevin_a.rgb, comp24) == idot(tevin_b.rgb, comp24)) ? tevin_c.a : 0)",
     "((tevin_a.a == tevin_b.a) ? tevin_c.a : 0)"},
}};

// The operands are bools, so "!=" acts as exclusive or and "==" as its inverse.
constexpr std::array<const char*, 4> kAlphaLogic = {" && ", " || ", " != ", " == "};

// Indexed by the 4-bit logic op. `prev` is the new colour and `fb_value` the stored one, both as
// 0-255 integers. The inverted forms set high bits, which the caller masks with 0xff.
constexpr std::array<const char*, 16> kLogicOps = {"int4(0, 0, 0, 0)",
                                                   "prev & fb_value",
                                                   "prev & ~fb_value",
                                                   "prev",
                                                   "~prev & fb_value",
                                                   "fb_value",
                                                   "prev ^ fb_value",
                                                   "prev | fb_value",
                                                   "~(prev | fb_value)",
                                                   "~(prev ^ fb_value)",
                                                   "~fb_value",
                                                   "prev | ~fb_value",
                                                   "~prev",
                                                   "~prev | fb_value",
                                                   "~(prev & fb_value)",
                                                   "int4(255, 255, 255, 255)"};

struct BlendFactorTexts
{
  const char* src_color;
  const char* src_alpha;
  const char* dst_color;
  const char* dst_alpha;
};
// The same factor number means different things on the two sides. Factor 2 is the other operand's
// colour: the framebuffer for the source, the new colour for the destination. Each text ends with
// its semicolon, so the caller adds none.
constexpr std::array<BlendFactorTexts, 8> kBlendFactors = {{
    {"float3(0,0,0);", "0.0;", "float3(0,0,0);", "0.0;"},
    {"float3(1,1,1);", "1.0;", "float3(1,1,1);", "1.0;"},
    {"initial_ocol0.rgb;", "initial_ocol0.a;", "ocol0.rgb;", "ocol0.a;"},
    {"float3(1,1,1) - initial_ocol0.rgb;", "1.0 - initial_ocol0.a;", "float3(1,1,1) - ocol0.rgb;",
     "1.0 - ocol0.a;"},
    {"src_color.aaa;", "src_color.a;", "src_color.aaa;", "src_color.a;"},
    {"float3(1,1,1) - src_color.aaa;", "1.0 - src_color.a;", "float3(1,1,1) - src_color.aaa;",
     "1.0 - src_color.a;"},
    {"initial_ocol0.aaa;", "initial_ocol0.a;", "initial_ocol0.aaa;", "initial_ocol0.a;"},
    {"float3(1,1,1) - initial_ocol0.aaa;", "1.0 - initial_ocol0.a;",
     "float3(1,1,1) - initial_ocol0.aaa;", "1.0 - initial_ocol0.a;"},
}};

// A WriteStage condition that does not hold: the alert names this file and function, as the
// text then carries on with a zero or fallback translation.
void StageAssert(bool condition, const char* text)
{
  if (!condition)
  {
    Common::AssertionAlert(text, "Source/Core/VideoCommon/PixelShaderGen", __LINE__, "WriteStage",
                           __FILE__, __LINE__);
  }
}

// When true, the shader declares a single output that it also reads, `real_ocol0`, and works on a
// local `ocol0` until the end of `main`.
bool FetchMode(const pixel_shader_uid_data& uid)
{
  return uid.blend_enable || uid.logic_op_enable ||
         uid.GetDepthMode() == DepthTestMode::EarlyFramebufferFetch;
}
bool DualOutput(const pixel_shader_uid_data& uid)
{
  return !uid.no_dual_source_blend || uid.blend_enable;
}

bool StageReadsRasColor(const ColorCombiner& cc, const ColorCombiner& ac)
{
  for (u32 input : {cc.a, cc.b, cc.c, cc.d})
  {
    if (input == kColorInputRasColor || input == kColorInputRasAlpha)
      return true;
  }
  for (u32 input : {ac.a, ac.b, ac.c, ac.d})
  {
    if (input == kAlphaInputRasAlpha)
      return true;
  }
  return false;
}
bool StageReadsKonst(const ColorCombiner& cc, const ColorCombiner& ac)
{
  for (u32 input : {cc.a, cc.b, cc.c, cc.d})
  {
    if (input == kColorInputKonst)
      return true;
  }
  for (u32 input : {ac.a, ac.b, ac.c, ac.d})
  {
    if (input == kAlphaInputKonst)
      return true;
  }
  return false;
}

// Reads two bits per output component from the low end: 0xE4 gives "rgba", and 0xFF gives "aaaa".
std::string SwapText(u32 swap)
{
  std::string text;
  for (u32 i = 0; i < 4; ++i)
    text += kSwapLetters[Bits(swap, 2 * i, 2)];
  return text;
}

// Writes the expression between "clamp(" and the clamp limits, so it must stay balanced and carry
// no semicolon. The arithmetic form is d plus or minus a blend of a and b by c.
void WriteTevArithmetic(ShaderCode& out, const ColorCombiner& c, bool alpha)
{
  const char* components = alpha ? "a" : "rgb";
  if (c.bias == kTevBiasCompare)
  {
    out.Write("   tevin_d.{} + ", components);
    // For comparisons `op` picks greater or equal, and `scale` picks red alone, green and red as
    // 16 bits, all three as 24 bits, or each component (alpha for the alpha combiner). With red 2
    // and green 1, the 16-bit value is 2 + 256 = 258.
    out.Write("{}", (alpha ? kCompareAlpha : kCompareColor)[c.op][c.scale]);
    return;
  }
  // Rounds the product before the shift by 8: half a unit when adding, slightly less when
  // subtracting. Scale 3, which halves the result, has no rounding term.
  const char* rounding = c.scale == 3 ? "" : (c.op == 0 ? " + 128" : " + 127");
  out.Write("(((tevin_d.{}{}){})", components, kBias[c.bias], kScaleLeft[c.scale]);
  out.Write(" {} ", c.op == 0 ? "+" : "-");
  // c is raised by `c >> 7`, so that 255 counts as 256 and selects b exactly. With a = 0, b = 255
  // and c = 255 this is (255 * 256 + 128) >> 8 = 255, where an unadjusted c would give 254. The
  // left scale is applied before the shift to keep the extra fraction bits.
  out.Write("(((((tevin_a.{0}<<8) + "
            "(tevin_b.{0}-tevin_a.{0})*(tevin_c.{0}+(tevin_c.{0}>>7))){1}){2})>>8)",
            components, kScaleLeft[c.scale], rounding);
  // Scale 3 halves the finished sum, d included, while scales 1 and 2 were already applied to both
  // terms separately.
  out.Write("){}", c.scale == 3 ? " >> 1" : "");
}

void WriteIndirectScale(ShaderCode& out, u32 n, u32 m, bool static_matrix)
{
  // Drivers with the negated-shift bug get the negated uniform through a variable.
  const bool negated_shift = DriverDetails::HasBug(DriverDetails::BUG_NEGATED_SHIFT);
  if (negated_shift && static_matrix)
    out.Write("\tint indtexmtx_w_inverse_{} = -cindmtx[{}].w;\n", n, m);
  else if (negated_shift)
    out.Write("\tint  indtexmtx_w_inverse_{} = -cindmtx[{}].w;\n", n, m);

  // The matrix's exponent is signed: a positive one shifts right, a negative one shifts left by
  // its absolute value. The sign is tested in the shader because the exponent is a uniform and not
  // part of the identity.
  out.Write("\tif (cindmtx[{}].w >= 0) indtevtrans{} >>= cindmtx[{}].w;\n", m, n, m);
  if (!negated_shift)
    out.Write("\telse indtevtrans{} <<= (-cindmtx[{}].w);\n", n, m);
  else if (static_matrix)
    out.Write("\telse indtevtrans{} <<= indtexmtx_w_inverse_{};\n", n, n);
  else
    out.Write("\telse indtevtrans{} <<= (indtexmtx_w_inverse_{});\n", n, n);
}

// Writes one stage in a fixed order: indirect offset, texture coordinate, colour, texture and
// konstant inputs, then the two combines. `tevcoord`, `alphabump`, the colour registers and the
// temporaries carry over from stage to stage, so stages must be written in ascending order.
void WriteStage(ShaderCode& out, const pixel_shader_uid_data& uid, u32 n)
{
  const auto& stage = uid.stages[n];
  const ColorCombiner cc = DecodeColor(stage.color_env);
  const ColorCombiner ac = DecodeAlpha(stage.alpha_env);
  const IndirectCommand ind = DecodeIndirect(stage.tevind);
  const u32 num_texgens = uid.NumTexGens();
  const bool has_tex_coord = stage.stage_texcoord < num_texgens;
  // A coordinate number past the generated ones falls back to coordinate 0, which
  // WriteEmulatedFragmentBody declares even with no texgens.
  const u32 texcoord = has_tex_coord ? u32{stage.stage_texcoord} : 0;

  out.Write("\n\t// TEV stage {}\n", n);
  out.Write("\t// indirect op\n");

  bool translated = false;
  if (ind.bt < uid.num_ind_stages)
  {
    if (ind.bs != 0)
    {
      static constexpr std::array<const char*, 4> components = {"", "x", "y", "z"};
      static constexpr std::array<u32, 4> shifts = {0, 5, 4, 3};
      // Moves the selected low bits of the texel to the top and keeps five of them. For format 1
      // the low three bits move up by 5: a texel value of 6 gives 192.
      out.Write("\talphabump = (iindtex{}.{} << {}) & 248;\n", ind.bt, components[ind.bs],
                shifts[ind.fmt]);
    }
    if (ind.matrix_index != 0)
    {
      static constexpr std::array<u32, 4> shifts = {0, 3, 4, 5};
      // Here the formats use the opposite part of the texel: the low 3, 4 or 5 bits, which serve
      // the bump alpha, are shifted out, and the rest becomes the offset.
      out.Write("\tint3 iindtevcrd{} = iindtex{} >> {};\n", n, ind.bt, shifts[ind.fmt]);
      static constexpr std::array<const char*, 8> bias_components = {"",  "x",  "y",  "xy",
                                                                     "z", "xz", "yz", "xyz"};
      // The 8-bit format is centred by subtracting 128, while the shorter formats add 1. An empty
      // component list, bias 0, writes no line at all.
      const char* amount = ind.fmt == 0 ? "-128" : "1";
      const std::string_view comps = bias_components[ind.bias];
      if (comps.size() == 1)
        out.Write("\tiindtevcrd{}.{} += int({});\n", n, comps, amount);
      else if (comps.size() == 2)
        out.Write("\tiindtevcrd{0}.{1} += int2({2}, {2});\n", n, comps, amount);
      else if (comps.size() == 3)
        out.Write("\tiindtevcrd{0}.{1} += int3({2}, {2}, {2});\n", n, comps, amount);

      // Matrix numbers 1-3 map to uniform rows 0, 2 and 4, two rows per matrix. Number 0 means no
      // matrix and is excluded by the surrounding condition, which keeps the subtraction from
      // wrapping.
      const u32 m = 2 * (ind.matrix_index - 1);
      switch (ind.matrix_id)
      {
      case 0:
        // The two dot products with the matrix rows give the s and t offsets. The exponent for
        // both is in `w` of the first row.
        out.Write("\tint2 indtevtrans{} = int2(idot(cindmtx[{}].xyz, iindtevcrd{}), "
                  "idot(cindmtx[{}].xyz, iindtevcrd{})) >> 3;\n",
                  n, m, n, m + 1, n);
        WriteIndirectScale(out, n, m, true);
        break;
      case 1:
      case 2:
        StageAssert(has_tex_coord, "has_tex_coord");
        // In these two modes the offset is the stage's own coordinate scaled by one component of
        // the indirect texel, s for mode 1 and t for mode 2. Just the exponent of the matrix is
        // used.
        out.Write("\tint2 indtevtrans{} = int2(fixpoint_uv{} * iindtevcrd{}.{}) >> 8;\n", n,
                  texcoord, n, ind.matrix_id == 1 ? "xx" : "yy");
        WriteIndirectScale(out, n, m, false);
        break;
      default:
        out.Write("\tint2 indtevtrans{} = int2(0, 0);\n", n);
        StageAssert(false, "false");
        break;
      }
      translated = true;
    }
  }
  if (!translated)
  {
    // The coordinate line below names `indtevtrans` in any case, so it is declared as zero when no
    // matrix has produced it.
    out.Write("\tint2 indtevtrans{} = int2(0, 0);\n", n);
    if (ind.matrix_index == 0 && ind.matrix_id != 0)
      StageAssert(false, "tevind.matrix_id == IndMtxId::Indirect");
  }

  static constexpr std::array<const char*, 8> wrap_sizes = {
      "", "(256<<7)", "(128<<7)", "(64<<7)", "(32<<7)", "(16<<7)", "", ""};
  for (const auto& [wrap, component] : {std::pair{ind.sw, "x"}, std::pair{ind.tw, "y"}})
  {
    // 0 leaves the coordinate alone, 1-5 wrap it at 256 down to 16 texels, and higher values force
    // it to 0. Coordinates have 7 fraction bits, so value 5 masks with (16 << 7) - 1 = 2047, and a
    // coordinate of 2100 becomes 52.
    if (wrap == 0)
      out.Write("\twrappedcoord.{} = fixpoint_uv{}.{};\n", component, texcoord, component);
    else if (wrap <= 5)
      out.Write("\twrappedcoord.{} = fixpoint_uv{}.{} & ({} - 1);\n", component, texcoord,
                component, wrap_sizes[wrap]);
    else
      out.Write("\twrappedcoord.{} = 0;\n", component);
  }
  // With `add_prev` the result is added to the coordinate the previous stage left in `tevcoord`,
  // so this line has to run even in a stage that samples no texture.
  out.Write("\ttevcoord.xy {}= wrappedcoord + indtevtrans{};\n", ind.add_prev ? "+" : "", n);
  // Shifting up and back down by 8 sign-extends from 24 bits: the coordinate wraps at that width,
  // as 0x800000 becomes -0x800000.
  out.Write("\ttevcoord.xy = (tevcoord.xy << 8) >> 8;\n");

  if (StageReadsRasColor(cc, ac))
  {
    out.Write("\trastemp = {}.{};\n", kRasColorChannels[stage.stage_colorchan],
              SwapText(stage.ras_swap));
  }

  // A texture is sampled just with the stage's texture enabled and at least one texgen. Otherwise
  // the input is a constant: black and transparent without texgens, all 255 when just the stage's
  // texture is off. `rawtextemp` then keeps the texel of an earlier stage, which the Z texture
  // later reads.
  if (stage.stage_tex_enable && num_texgens > 0)
  {
    out.Write("\trawtextemp = sampleTextureWrapper({}u, tevcoord.xy, layer);\n",
              u32{stage.stage_texmap});
    out.Write("\ttextemp = rawtextemp.{};\n", SwapText(stage.tex_swap));
  }
  else if (num_texgens == 0)
  {
    out.Write("\ttextemp = int4(0, 0, 0, 0);\n");
  }
  else
  {
    out.Write("\ttextemp = int4(255, 255, 255, 255);\n");
  }

  if (StageReadsKonst(cc, ac))
    out.Write("\tkonsttemp = int4({}, {});\n", kKonstColor[stage.kcsel], kKonstAlpha[stage.kasel]);

  const bool mask_each = DriverDetails::HasBug(DriverDetails::BUG_TEV_INPUT_MASK);
  const std::array<std::pair<const char*, std::pair<u32, u32>>, 3> masked = {
      {{"a", {cc.a, ac.a}}, {"b", {cc.b, ac.b}}, {"c", {cc.c, ac.c}}}};
  // Inputs a, b and c are cut to 8 unsigned bits although the registers hold -1024 to 1023, so -1
  // enters as 255 and 256 as 0. The driver workaround masks each part on its own and gives the
  // same values.
  for (const auto& [name, inputs] : masked)
  {
    if (mask_each)
    {
      out.Write("\ttevin_{} = int4({} & 255, {} & 255);\n", name, kColorInputs[inputs.first],
                kAlphaInputs[inputs.second]);
    }
    else
    {
      out.Write("\ttevin_{} = int4({}, {})&int4(255, 255, 255, 255);\n", name,
                kColorInputs[inputs.first], kAlphaInputs[inputs.second]);
    }
  }
  // d is not masked: it keeps sign and range, which lets a stage carry a value outside 0-255
  // through to the next one.
  out.Write("\ttevin_d = int4({}, {});\n", kColorInputs[cc.d], kAlphaInputs[ac.d]);

  out.Write("\t// color combine\n");
  // The colour result is stored before the alpha combine runs. That is harmless to alpha, because
  // its inputs were already copied into the `tevin` variables.
  out.Write("\t{} = clamp(", kColorDests[cc.dest]);
  WriteTevArithmetic(out, cc, false);
  out.Write("{};\n", cc.clamp ? ", int3(0,0,0), int3(255,255,255))"
                              : ", int3(-1024,-1024,-1024), int3(1023,1023,1023))");

  out.Write("\t// alpha combine\n");
  out.Write("\t{} = clamp(", kAlphaDests[ac.dest]);
  WriteTevArithmetic(out, ac, true);
  out.Write("{};\n", ac.clamp ? ", 0, 255)" : ", -1024, 1023)");
}

// Writes the body of `orvex_process_emulated_fragment`: declarations, lighting, fixed-point
// coordinates, indirect lookups, the stages, and the two outputs. Each part declares names that
// the next one uses.
void WriteEmulatedFragmentBody(ShaderCode& out, const ShaderHostConfig& host,
                               const pixel_shader_uid_data& uid)
{
  // The colours are copied to locals because lighting replaces them, while `frag_input` stays as
  // passed in.
  out.Write("\tvec4 col0 = frag_input.color_0;\n");
  out.Write("\tvec4 col1 = frag_input.color_1;\n");
  out.Write("\tint layer = frag_input.layer;\n");
  // The four registers start from the uniform colours, with `prev` in entry 0. `comp16` and
  // `comp24` are the weights that join components into one number for the wide comparisons.
  out.Write("\tint4 c0 = color[1], c1 = color[2], c2 = color[3], prev = color[0];\n"
            "\tint4 rastemp = int4(0, 0, 0, 0), rawtextemp = int4(0, 0, 0, 0), textemp = "
            "int4(0, 0, 0, 0), konsttemp = int4(0, 0, 0, 0);\n"
            "\tint3 comp16 = int3(1, 256, 0), comp24 = int3(1, 256, 256*256);\n"
            "\tint alphabump=0;\n"
            "\tint3 tevcoord=int3(0, 0, 0);\n"
            "\tint2 wrappedcoord=int2(0,0), tempcoord=int2(0,0);\n"
            "\tint4 "
            "tevin_a=int4(0,0,0,0),tevin_b=int4(0,0,0,0),tevin_c=int4(0,0,0,0),tevin_d=int4(0,0,"
            "0,0);\n\n");

  if (host.per_pixel_lighting)
  {
    // A channel beyond the configured count becomes 0 here. The functions called are written by
    // WriteChannelLightingFunctions, which must have come earlier in the text.
    if (uid.num_color_chans >= 1)
    {
      out.Write("\tcol0 = orvex_calculate_lighting_chn0(col0, frag_input.position, "
                "frag_input.normal);\n");
    }
    else
    {
      out.Write("\tcol0 = vec4(0.0, 0.0, 0.0, 0.0);\n");
    }
    if (uid.num_color_chans == 2)
    {
      out.Write("\tcol1 = orvex_calculate_lighting_chn1(col1, frag_input.position, "
                "frag_input.normal);\n");
    }
    else
    {
      out.Write("\tcol1 = vec4(0.0, 0.0, 0.0, 0.0);\n");
    }
  }

  const u32 num_texgens = uid.NumTexGens();
  if (num_texgens == 0)
  {
    out.Write("\tint2 fixpoint_uv0 = int2(0, 0);\n\n");
  }
  else
  {
    for (u32 i = 0; i < num_texgens; ++i)
    {
      out.Write("\tint2 fixpoint_uv{} = int2(", i);
      // A zero third component skips the division, so such a coordinate is used as it is. The
      // result is in 1/128 texel steps: 0.5 on a 64-wide texture gives 0.5 * 64 * 128 = 4096,
      // which is texel 32.
      out.Write("(frag_input.tex{}.z == 0.0 ? frag_input.tex{}.xy : frag_input.tex{}.xy / "
                "frag_input.tex{}.z)",
                i, i, i, i);
      out.Write(" * float2(texdim[{}].zw * 128));\n", i);
    }
  }

  for (u32 n = 0; n < uid.num_ind_stages && n < 4; ++n)
  {
    if (!(uid.ind_stages_used & (1u << n)))
      continue;
    const u32 texcoord = uid.GetIndirectTexCoord(n) < num_texgens ? uid.GetIndirectTexCoord(n) : 0;
    // Two indirect stages share one scale vector, so stage 3 uses `cindscale[1].zw`. The scale is
    // a right shift that makes the lookup coarser.
    out.Write("\ttempcoord = fixpoint_uv{} >> cindscale[{}].{};\n", texcoord, n / 2,
              (n & 1) ? "zw" : "xy");
    // The swizzle puts alpha in x, blue in y and green in z. The component names chosen in
    // WriteStage for bump, bias and the matrix product count on that order.
    out.Write("\tint3 iindtex{0} = sampleTextureWrapper({1}u, tempcoord, layer).abg;\n", n,
              uid.GetIndirectTexMap(n));
  }

  const u32 num_stages = uid.NumTevStages();
  for (u32 n = 0; n < num_stages; ++n)
    WriteStage(out, uid, n);

  const auto& last = uid.stages[num_stages - 1];
  const ColorCombiner last_cc = DecodeColor(last.color_env);
  const ColorCombiner last_ac = DecodeAlpha(last.alpha_env);
  // The pixel's result is whatever the last stage wrote, whichever register that was. Colour and
  // alpha can have different destinations, so each is moved to `prev` on its own.
  if (last_cc.dest != 0)
    out.Write("\tprev.rgb = {};\n", kColorDests[last_cc.dest]);
  if (last_ac.dest != 0)
    out.Write("\tprev.a = {};\n", kAlphaDests[last_ac.dest]);

  out.Write("\tfrag_output.last_texture = rawtextemp;\n");
  out.Write("\tfrag_output.main = prev;\n");
}

void WriteAlphaCompareTerm(ShaderCode& out, u32 function, std::string_view reference)
{
  // Functions 1-6 compare with the reference; 0 never and 7 always pass.
  static constexpr std::array<const char*, 8> operators = {
      "", "< ", "==", "<=", "> ", "!=", ">=", ""};
  if (function == 0)
    out.Write("(false)");
  else if (function >= 7)
    out.Write("(true)");
  else
    out.Write("(prev.a {} {})", operators[function], reference);
}

// Writes an `if` that is taken when the test fails. The inverted operator and the comparison with
// false mean the same, and the second form is for drivers that get the first one wrong.
void WriteAlphaTestBranch(ShaderCode& out, APIType api_type, const pixel_shader_uid_data& uid)
{
  const bool negated = DriverDetails::HasBug(DriverDetails::BUG_NEGATED_ALPHA_TEST);
  out.Write("{}", negated ? "\tif(( " : "\tif(!( ");
  WriteAlphaCompareTerm(out, uid.alpha_compare0, "alphaRef.r");
  out.Write("{}", kAlphaLogic[uid.alpha_logic]);
  WriteAlphaCompareTerm(out, uid.alpha_compare1, "alphaRef.g");
  // The braces are single because these strings are arguments, not format text. They must close
  // the parenthesis opened above in the matching form.
  out.Write("{}", negated ? ") == false) {\n" : ")) {\n");

  const char* zero = uid.uint_output ? "uint4(0, 0, 0, 0)" : "float4(0.0, 0.0, 0.0, 0.0)";
  out.Write("\t\tocol0 = {};\n", zero);
  if (DualOutput(uid))
    out.Write("\t\tocol1 = {};\n", zero);
  // The value is the far end of what WriteDepthWrite produces: 1.0 where depth grows with
  // `zCoord`, 0.0 where it is inverted.
  if (uid.per_pixel_depth)
    out.Write("\t\tdepth = {};\n", g_backend_info.bSupportsReversedDepthRange ? "1.0" : "0.0");
  if (uid.GetDepthMode() != DepthTestMode::EarlyAlphaIgnored)
  {
    out.Write("\t\tdiscard;\n");
    if (api_type == APIType::D3D)
      out.Write("\t\treturn;\n");
  }
  out.Write("\t}}\n");
}

// Turns `zCoord` into an eye-space distance, optionally corrects it across the screen, maps it
// through the fog curve and blends in the fog colour. It changes `prev.rgb` and leaves alpha
// alone.
void WriteFogBlock(ShaderCode& out, const pixel_shader_uid_data& uid)
{
  // One form is linear in depth and the other divides by it, as an orthographic and a perspective
  // projection need. The shift by `cfogi.w` brings depth to the scale of the `cfogi.y` term.
  if (uid.fog_proj)
    out.Write("\tfloat ze = cfogf.x * float(zCoord) / 16777216.0;\n");
  else
    out.Write("\tfloat ze = (cfogf.x * 16777216.0) / float(cfogi.y - (zCoord >> cfogi.w));\n");

  if (uid.fog_range_enabled)
  {
    // The table index runs from 9 at the centre to 0 at the edge. At 9 the upper index is 10,
    // which still lies within the 12 floats of `cfogrange`. The factor sqrt(x² + k²) / k is 1 at
    // the centre and grows sideways, as the true distance to a point does.
    out.Write("\tfloat offset = (2.0 * (rawpos.x / cfogf.w)) - 1.0 - cfogf.z;\n"
              "\tfloat floatindex = clamp(9.0 - abs(offset) * 9.0, 0.0, 9.0);\n"
              "\tuint indexlower = uint(floatindex);\n"
              "\tuint indexupper = indexlower + 1u;\n"
              "\tfloat klower = cfogrange[indexlower >> 2u][indexlower & 3u];\n"
              "\tfloat kupper = cfogrange[indexupper >> 2u][indexupper & 3u];\n"
              "\tfloat k = lerp(klower, kupper, frac(floatindex));\n"
              "\tfloat x_adjust = sqrt(offset * offset + k * k) / k;\n"
              "\tze *= x_adjust;\n");
  }
  out.Write("\tfloat fog = clamp(ze - cfogf.y, 0.0, 1.0);\n");

  switch (static_cast<u32>(uid.GetFogType()))
  {
  case static_cast<u32>(FogType::Linear):
    break;
  case static_cast<u32>(FogType::Exp):
    // The curve starts at 0 and rises quickly: a distance of 0.5 gives 1 - 2^-4 = 0.9375. The
    // backwards variants measure from the far end.
    out.Write("\tfog = 1.0 - exp2(-8.0 * fog);\n");
    break;
  case static_cast<u32>(FogType::ExpSq):
    out.Write("\tfog = 1.0 - exp2(-8.0 * fog * fog);\n");
    break;
  case static_cast<u32>(FogType::BackwardsExp):
    out.Write("\tfog = exp2(-8.0 * (1.0 - fog));\n");
    break;
  case static_cast<u32>(FogType::BackwardsExpSq):
    out.Write("\tfog = 1.0 - fog;\n   fog = exp2(-8.0 * fog * fog);\n");
    break;
  default:
    // An unlisted fog type is logged and keeps the linear value, so the pixel still gets a defined
    // result. Type 0 does not reach this function.
    WARN_LOG_FMT(VIDEO, "Unknown Fog Type! {}", uid.GetFogType());
    break;
  }
  // Blends in 1/256 steps, so full fog is 256 and replaces the colour exactly. With `ifog` 64, a
  // colour of 200 and fog of 100 give (200 * 192 + 100 * 64) >> 8 = 175.
  out.Write("\tint ifog = iround(fog * 256.0);\n");
  out.Write("\tprev.rgb = (prev.rgb * (256 - ifog) + cfogcolor.rgb * ifog) >> 8;\n");
}

void WriteColorOutput(ShaderCode& out, const pixel_shader_uid_data& uid)
{
  if (uid.uint_output)
  {
    // Integer output keeps 8-bit units so that a logic op can work on the raw bits. The mask
    // clears the two bits a 6-bit target does not store: 130 becomes 128.
    out.Write("{}",
              uid.rgba6_format ? "\tocol0 = uint4(prev & 0xFC);\n" : "\tocol0 = uint4(prev);\n");
    return;
  }
  // For a 6-bit target the colour is truncated and rescaled: 130 >> 2 = 32, written as 32 / 63.
  // Dividing 130 by 255 would leave the rounding to the target.
  out.Write("{}", uid.rgba6_format ? "\tocol0.rgb = float3(prev.rgb >> 2) / 63.0;\n"
                                   : "\tocol0.rgb = float3(prev.rgb) / 255.0;\n");
  out.Write("{}", uid.use_dst_alpha ? "\tocol0.a = float(alphaRef.a >> 2) / 63.0;\n"
                                    : "\tocol0.a = float(prev.a >> 2) / 63.0;\n");
  // The second output carries the computed alpha at full 8-bit precision for the blend factors,
  // while `ocol0.a` holds the 6-bit value to be stored, which may be the constant alpha.
  if (DualOutput(uid))
    out.Write("\tocol1 = float4(0.0, 0.0, 0.0, float(prev.a) / 255.0);\n");
}

void WriteFramebufferBlend(ShaderCode& out, const pixel_shader_uid_data& uid)
{
  // With constant alpha in use, blending must still see the computed alpha, which is then just in
  // `ocol1`.
  out.Write("\tfloat4 src_color = {};\n\tfloat4 blend_src;", uid.use_dst_alpha ? "ocol1" : "ocol0");
  out.Write("\tblend_src.rgb = {}\n", kBlendFactors[uid.blend_src_factor].src_color);
  out.Write("\tblend_src.a = {}\n", kBlendFactors[uid.blend_src_factor_alpha].src_alpha);
  out.Write("\tfloat4 blend_dst;\n");
  out.Write("\tblend_dst.rgb = {}\n", kBlendFactors[uid.blend_dst_factor].dst_color);
  out.Write("\tblend_dst.a = {}\n", kBlendFactors[uid.blend_dst_factor_alpha].dst_alpha);
  out.Write("\tfloat4 blend_result;\n");
  // Subtraction is destination minus source, and colour and alpha choose it separately. The
  // factors do not matter to which operand comes first.
  out.Write("\tblend_result.rgb = initial_ocol0.rgb * blend_dst.rgb {} ocol0.rgb * "
            "blend_src.rgb;\n",
            uid.blend_subtract ? "-" : "+");
  out.Write("\tblend_result.a = initial_ocol0.a * blend_dst.a {} ocol0.a * blend_src.a;\n",
            uid.blend_subtract_alpha ? "-" : "+");
  out.Write("\treal_ocol0 = blend_result;\n");
}

void WriteCustomShaderStructs(ShaderCode& out)
{
  // These structs are the interface to custom shader text. The member names are also written by
  // WriteCustomLightRecord, WriteCustomLightingInputs and `main`, so a rename has to reach all of
  // them.
  out.Write("struct OrvexLightData\n{{\n"
            "\tfloat3 position;\n"
            "\tfloat3 direction;\n"
            "\tfloat3 color;\n"
            "\tuint attenuation_type;\n"
            "\tfloat4 cosatt;\n"
            "\tfloat4 distatt;\n"
            "}};\n\n");
  out.Write("struct OrvexFragmentInput\n{{\n"
            "\tvec4 color_0;\n"
            "\tvec4 color_1;\n"
            "\tint layer;\n"
            "\tvec3 normal;\n"
            "\tvec3 position;\n");
  for (u32 i = 0; i < 8; ++i)
    out.Write("\tvec3 tex{};\n", i);
  out.Write("\n"
            "\tOrvexLightData[8] lights_chan0_color;\n"
            "\tOrvexLightData[8] lights_chan0_alpha;\n"
            "\tOrvexLightData[8] lights_chan1_color;\n"
            "\tOrvexLightData[8] lights_chan1_alpha;\n"
            "\tfloat4[2] ambient_lighting;\n"
            "\tfloat4[2] base_material;\n"
            "\tuint light_chan0_color_count;\n"
            "\tuint light_chan0_alpha_count;\n"
            "\tuint light_chan1_color_count;\n"
            "\tuint light_chan1_alpha_count;\n"
            "}};\n\n");
  out.Write("struct OrvexFragmentOutput\n{{\n"
            "\tivec4 main;\n"
            "\tivec4 last_texture;\n"
            "}};\n\n");
  // These numbers are compared with `attenuation_type`, which is the raw attenuation field of the
  // channel register.
  out.Write("const uint CUSTOM_SHADER_LIGHTING_ATTENUATION_TYPE_NONE = {}u;\n", 0);
  out.Write("const uint CUSTOM_SHADER_LIGHTING_ATTENUATION_TYPE_POINT = {}u;\n", 1);
  out.Write("const uint CUSTOM_SHADER_LIGHTING_ATTENUATION_TYPE_DIR = {}u;\n", 2);
  out.Write("const uint CUSTOM_SHADER_LIGHTING_ATTENUATION_TYPE_SPOT = {}u;\n", 3);
}

void WriteDepthWrite(ShaderCode& out, const ShaderHostConfig& host)
{
  // Depth is 24 bits, so the divisor is 2^24. The second form inverts the range, and the fast path
  // in `main` reads `rawpos.z` with the same two conventions.
  out.Write("{}", host.backend_reversed_depth_range
                      ? "\tdepth = float(zCoord) / 16777216.0;\n"
                      : "\tdepth = 1.0 - float(zCoord) / 16777216.0;\n");
}
} // namespace

// The header reads the same for every API: the backends' macros carry the differences.
void WritePixelCommonHeader(ShaderCode& out, APIType, const ShaderHostConfig& host_config,
                            bool bounding_box)
{
  out.Write(
      "int idot(int3 x, int3 y)\n{{\n\tint3 tmp = x * y;\n\treturn tmp.x + tmp.y + tmp.z;\n}}\n");
  out.Write("int idot(int4 x, int4 y)\n{{\n\tint4 tmp = x * y;\n\treturn tmp.x + tmp.y + tmp.z + "
            "tmp.w;\n}}\n\n");
  out.Write("int  iround(float  x) {{ return int (round(x)); }}\n"
            "int2 iround(float2 x) {{ return int2(round(x)); }}\n"
            "int3 iround(float3 x) {{ return int3(round(x)); }}\n"
            "int4 iround(float4 x) {{ return int4(round(x)); }}\n\n");

  out.Write("SAMPLER_BINDING(0) uniform sampler2DArray samp[8];\n");
  out.Write("\n");
  // The order of the members sets the std140 offsets and must match the uploaded constants. Four
  // scalars fill each 16-byte row, so the vectors that follow need no padding, except `texatlas`,
  // which comes after 8 unused bytes. New scalars have to keep this grouping or the C++ side must
  // move too.
  out.Write("UBO_BINDING(std140, 1) uniform PSBlock {{\n"
            "\tint4 color[4];\n"
            "\tint4 k[4];\n"
            "\tint4 alphaRef;\n"
            "\tint4 texdim[8];\n"
            "\tint4 czbias[2];\n"
            "\tint4 cindscale[2];\n"
            "\tint4 cindmtx[6];\n"
            "\tint4 cfogcolor;\n"
            "\tint4 cfogi;\n"
            "\tfloat4 cfogf;\n"
            "\tfloat4 cfogrange[3];\n"
            "\tfloat4 czslope;\n"
            "\tfloat2 cefbscale;\n"
            "\tuint  bpmem_genmode;\n"
            "\tuint  bpmem_alphaTest;\n"
            "\tuint  bpmem_fogParam3;\n"
            "\tuint  bpmem_fogRangeBase;\n"
            "\tuint  bpmem_dstalpha;\n"
            "\tuint  bpmem_ztex_op;\n"
            "\tbool  bpmem_late_ztest;\n"
            "\tbool  bpmem_rgba6_format;\n"
            "\tbool  bpmem_dither;\n"
            "\tbool  bpmem_bounding_box;\n"
            "\tuint4 bpmem_pack1[16];\n"
            "\tuint4 bpmem_pack2[8];\n"
            "\tint4  konstLookup[32];\n"
            "\tbool  blend_enable;\n"
            "\tuint  blend_src_factor;\n"
            "\tuint  blend_src_factor_alpha;\n"
            "\tuint  blend_dst_factor;\n"
            "\tuint  blend_dst_factor_alpha;\n"
            "\tbool  blend_subtract;\n"
            "\tbool  blend_subtract_alpha;\n"
            "\tbool  logic_op_enable;\n"
            "\tuint  logic_op_mode;\n"
            "\tuint  time_ms;\n"
            "\tint4  texatlas[8];\n"
            "}};\n\n");
  out.Write("#define bpmem_combiners(i) (bpmem_pack1[(i)].xy)\n"
            "#define bpmem_tevind(i) (bpmem_pack1[(i)].z)\n"
            "#define bpmem_iref(i) (bpmem_pack1[(i)].w)\n"
            "#define bpmem_tevorder(i) (bpmem_pack2[(i)].x)\n"
            "#define bpmem_tevksel(i) (bpmem_pack2[(i)].y)\n"
            "#define samp_texmode0(i) (bpmem_pack2[(i)].z)\n"
            "#define samp_texmode1(i) (bpmem_pack2[(i)].w)\n\n");

  // The lighting functions read `clights` and `cmtrl` from this block, so it must be present
  // whenever WriteChannelLightingFunctions adds its text.
  if (host_config.per_pixel_lighting)
  {
    out.Write("{}", s_lighting_struct);
    out.Write("UBO_BINDING(std140, 2) uniform VSBlock {{\n");
    out.Write("{}", s_shader_uniforms);
    out.Write("}};\n");
  }

  if (bounding_box)
  {
    // No line break ends this text. The raw string that follows begins with one, which the #define
    // needs to start on its own line.
    out.Write("SSBO_BINDING(0) coherent buffer BBox {{\n  int bbox_data[4];\n}};");
    // At a scale of 3, just pixels with x % 3 == 1 and y % 3 == 1 pass, one per native pixel.
    // Clearing or setting bit 0 widens a position to its 2x2 quad: x = 5 gives 4 to 5. The plain
    // comparison ahead of each atomic skips the costly operation once the box already covers the
    // pixel.
    out.Write(R"(
#define bbox_left bbox_data[0]
#define bbox_right bbox_data[1]
#define bbox_top bbox_data[2]
#define bbox_bottom bbox_data[3]

void UpdateBoundingBoxBuffer(int2 min_pos, int2 max_pos) {{
  if (bbox_left > min_pos.x)
    atomicMin(bbox_left, min_pos.x);
  if (bbox_right < max_pos.x)
    atomicMax(bbox_right, max_pos.x);
  if (bbox_top > min_pos.y)
    atomicMin(bbox_top, min_pos.y);
  if (bbox_bottom < max_pos.y)
    atomicMax(bbox_bottom, max_pos.y);
}}

void UpdateBoundingBox(float2 rawpos) {{
  // Only pixels at the native resolution's pixel centres count.
  int2 int_efb_scale = iround(1.0 / {efb_scale}.xy);
  if ((int(rawpos.x) % int_efb_scale.x != (int_efb_scale.x >> 1)) ||
      (int(rawpos.y) % int_efb_scale.y != (int_efb_scale.y >> 1)))
    return;

  int2 pos = int2(rawpos * {efb_scale}.xy);
#ifdef API_OPENGL
  pos.y = {efb_height} - pos.y - 1;
#endif

  // The GPU rasterises 2x2 quads, so the box always covers whole quads.
  int2 pos_tl = pos & ~1;
  int2 pos_br = pos | 1;

#if defined(SUPPORTS_SUBGROUP_REDUCTION) && !defined(BROKEN_SUBGROUP_WITH_DISCARD)
  if (!IS_HELPER_INVOCATION)
  {{
    pos_tl = SUBGROUP_MIN(pos_tl);
    pos_br = SUBGROUP_MAX(pos_br);
    if (IS_FIRST_ACTIVE_INVOCATION)
      UpdateBoundingBoxBuffer(pos_tl, pos_br);
  }}
#else
  UpdateBoundingBoxBuffer(pos_tl, pos_br);
#endif
}}

)",
              fmt::arg("efb_height", kEfbHeight), fmt::arg("efb_scale", "cefbscale"));
  }

  // The sampler word fields, as "bitfieldExtract(type(word), start, width)".
  const auto field = [](std::string_view type, std::string_view word, u32 start, u32 width)
  { return fmt::format("bitfieldExtract({}({}), {}, {})", type, word, start, width); };

  if (host_config.manual_texture_sampling)
  {
    // The four weights are products of 7-bit fractions and add up to 128 * 128 = 2^14, which is
    // why the sum is shifted by 14. At fractions of 64 each texel counts 4096, one quarter.
    out.Write(R"(
int4 readTexture(in sampler2DArray tex, uint u, uint v, int layer, int lod) {{
  return iround(texelFetch(tex, int3(u, v, layer), lod) * 255.0);
}}

int4 readTextureLinear(in sampler2DArray tex, uint2 uv1, uint2 uv2, int layer, int lod, int2 frac_uv) {{
  int4 result = readTexture(tex, uv1.x, uv1.y, layer, lod) * (128 - frac_uv.x) * (128 - frac_uv.y);
  result += readTexture(tex, uv2.x, uv1.y, layer, lod) * (frac_uv.x) * (128 - frac_uv.y);
  result += readTexture(tex, uv1.x, uv2.y, layer, lod) * (128 - frac_uv.x) * (frac_uv.y);
  result += readTexture(tex, uv2.x, uv2.y, layer, lod) * (frac_uv.x) * (frac_uv.y);
  return result >> 14;
}}
)");
    if (host_config.manual_texture_sampling_custom_texture_sizes)
    {
      // Sizes need not be powers of two here, so wrapping needs a true modulo for negative
      // numbers: -1 with size 5 gives 4 - (0 % 5) = 4. Mirroring flips the second half of a double
      // period: with size 4, coordinate 5 becomes -6 and then 2.
      out.Write(R"(
int SafeModulo(int dividend, int divisor) {{
  if (dividend >= 0)
    return dividend % divisor;
  return (divisor - 1) - (~dividend % divisor);
}}

int WrapCoord(int coord, uint wrap, int size) {{
  switch (wrap) {{
    case {:s}:
    default: // The invalid value 3 clamps too.
      return clamp(coord, 0, size - 1);
    case {:s}:
      return SafeModulo(coord, size);
    case {:s}:
      if (SafeModulo(coord, 2 * size) >= size)
        coord = ~coord;
      return SafeModulo(coord, size);
  }}
}}
)",
                WrapMode::Clamp, WrapMode::Repeat, WrapMode::Mirror);
    }
    else
    {
      // Masks replace the modulo, which is right just for power-of-two sizes. The result for
      // negative coordinates is the same, since the mask works on two's complement: -1 & 3 is 3.
      out.Write(R"(
int WrapCoord(int coord, uint wrap, int size) {{
  switch (wrap) {{
    case {:s}:
    default: // The invalid value 3 clamps too.
      return clamp(coord, 0, size - 1);
    case {:s}:
      return coord & (size - 1);
    case {:s}:
      if ((coord & size) != 0)
        coord = ~coord;
      return coord & (size - 1);
  }}
}}
)",
                WrapMode::Clamp, WrapMode::Repeat, WrapMode::Mirror);
    }
  }

  if (!host_config.manual_texture_sampling)
  {
    // The texture cache keeps such an entry in place only with a point sampler, or a linear one
    // that clamps on both axes, where the coordinates below give the hardware sampler's texels.
    // Every choice on a sampler word or an atlas rectangle is a select, never a branch: a driver
    // that folds uniforms into its shaders would otherwise compile this shader again whenever a
    // draw's constants change which way such a branch goes.
    out.Write(R"(
int AtlasWrap(int coord, uint wrap, int size) {{
  int repeated = coord - size * int(floor(float(coord) / float(size)));
  int period = coord - 2 * size * int(floor(float(coord) / float(2 * size)));
  int mirrored = period < size ? period : 2 * size - 1 - period;
  int clamped = clamp(coord, 0, size - 1);
  return wrap == {:s} ? repeated : (wrap == {:s} ? mirrored : clamped);
}}

// The coordinates in the atlas of an entry's texel position: wrapped or clamped within the
// entry's rectangle, in texels of the entry, whose size may be a multiple of the guest's. An
// empty rectangle (a texture outside the atlas) gives coordinates the caller does not use.
float2 atlasCoords(uint texmap, int2 uv, int4 rect, float2 atlas_size) {{
  uint texmode0 = samp_texmode0(texmap);
  int2 size = max(rect.zw, int2(1));
  float2 texel = float2(uv) / 128.0 * (float2(size) / float2(max(texdim[texmap].xy, int2(1))));
  float2 clamped = clamp(texel, float2(0.5), float2(size) - float2(0.5));
  int2 cell = int2(floor(texel));
  float2 wrapped = float2(AtlasWrap(cell.x, {}, size.x), AtlasWrap(cell.y, {}, size.y)) + float2(0.5);
  float2 pos = {} != 0u ? clamped : wrapped;
  return (pos + float2(rect.xy)) / atlas_size;
}}
)",
              WrapMode::Repeat, WrapMode::Mirror, field("uint", "texmode0", 3, 2),
              field("uint", "texmode0", 5, 2), field("uint", "texmode0", 1, 1));
  }

  // The signature is common to both sampling paths, and just the body differs. `uv` is in 1/128
  // texel steps, and the result is an integer colour of 0-255 per component.
  out.Write("\nint4 sampleTexture(uint texmap, in sampler2DArray tex, int2 uv, int layer) {{\n");
  if (!host_config.manual_texture_sampling)
  {
    // Dividing by the size times 128 gives normalised coordinates. The atlas position is computed
    // in any case and picked by the rectangle's width, so a texture outside the atlas, with width
    // 0, keeps the plain coordinates.
    out.Write("  float size_s = float(texdim[texmap].x * 128);\n"
              "  float size_t = float(texdim[texmap].y * 128);\n"
              "  float3 coords = float3(float(uv.x) / size_s, float(uv.y) / size_t, layer);\n"
              "  int4 atlas_rect = texatlas[texmap];\n"
              "  float2 atlas_coords = atlasCoords(texmap, uv, atlas_rect, "
              "float2(textureSize(tex, 0).xy));\n"
              "  coords.xy = atlas_rect.z != 0 ? atlas_coords : coords.xy;\n");
    if (host_config.backend_sampler_lod_bias)
    {
      out.Write("  return iround(255.0 * texture(tex, coords));\n");
    }
    else
    {
      // Without a bias in the sampler object the shader passes it itself. The signed field has 8
      // fraction bits: 384 / 256 gives 1.5 levels.
      out.Write("  uint texmode0 = samp_texmode0(texmap);\n"
                "  float lod_bias = float({}) / 256.0f;\n"
                "  return iround(255.0 * texture(tex, coords, lod_bias));\n",
                field("int", "texmode0", 8, 16));
    }
    out.Write("}}\n");
    return;
  }

  // Unpacks the sampler words that the hardware path leaves to the sampler object. The bias is
  // extracted as a signed int because it can be negative. The LOD limits have 4 fraction bits, so
  // 24 means level 1.5.
  out.Write("  uint texmode0 = samp_texmode0(texmap);\n"
            "  uint texmode1 = samp_texmode1(texmap);\n\n"
            "  uint wrap_s = {};\n"
            "  uint wrap_t = {};\n"
            "  bool mag_linear = {} != 0u;\n"
            "  bool mipmap_linear = {} != 0u;\n"
            "  bool min_linear = {} != 0u;\n"
            "  bool diag_lod = {} != 0u;\n"
            "  int lod_bias = {};\n"
            "  // The LOD clamp is part of the sampler word; the clamp below always applies.\n"
            "  bool lod_clamp = {} != 0u;\n"
            "  int min_lod = int({});\n"
            "  int max_lod = int({});\n\n",
            field("uint", "texmode0", 3, 2), field("uint", "texmode0", 5, 2),
            field("uint", "texmode0", 1, 1), field("uint", "texmode0", 2, 1),
            field("uint", "texmode0", 0, 1), field("uint", "texmode0", 7, 1),
            field("int", "texmode0", 8, 16), field("uint", "texmode0", 24, 1),
            field("uint", "texmode1", 0, 8), field("uint", "texmode1", 8, 8));

  if (host_config.manual_texture_sampling_custom_texture_sizes)
  {
    // The bound texture may be larger than the guest's, so its real size is queried, or taken from
    // the atlas rectangle. `uv` must be scaled before the derivatives are taken further down, so
    // that the level of detail follows the real texels.
    out.Write("  int native_size_s = texdim[texmap].x;\n"
              "  int native_size_t = texdim[texmap].y;\n\n"
              "  int3 size = textureSize(tex, 0);\n"
              "  int size_s = texatlas[texmap].z != 0 ? texatlas[texmap].z : size.x;\n"
              "  int size_t = texatlas[texmap].z != 0 ? texatlas[texmap].w : size.y;\n"
              "  int num_layers = size.z;\n");
    if (g_backend_info.bSupportsTextureQueryLevels)
    {
      out.Write("  int number_of_levels = textureQueryLevels(tex);\n");
    }
    else
    {
      // 256 levels amounts to no limit from the texture: (256 - 1) << 4 = 4080 lies above the
      // largest 8-bit `max_lod`, 255.
      out.Write("  int number_of_levels = 256; // textureQueryLevels is not supported\n");
      ERROR_LOG_FMT(VIDEO, "textureQueryLevels is not supported!  Odd graphical results may "
                           "occur if custom textures are in use!");
    }
    // Converts the last level to the 4-bit fraction format: five levels give 4 << 4 = 64. The
    // layer is clamped too, because texelFetch does not clamp an out-of-range layer.
    out.Write("  max_lod = min(max_lod, (number_of_levels - 1) << 4);\n"
              "  if (native_size_s != size_s || native_size_t != size_t) {{\n"
              "    uv = int2(float2(uv) * float2(size_s, size_t) / "
              "float2(max(native_size_s, 1), max(native_size_t, 1)));\n"
              "  }}\n"
              "  layer = clamp(layer, 0, num_layers - 1);\n\n");
  }
  else
  {
    out.Write("  int size_s = texdim[texmap].x;\n"
              "  int size_t = texdim[texmap].y;\n\n");
  }

  // An entry kept in the EFB copy atlas: its texels lie at its rectangle's corner there, and it
  // has one level.
  out.Write("  uint2 atlas_offset = uint2(texatlas[texmap].xy);\n"
            "  if (texatlas[texmap].z != 0) {{\n"
            "    min_lod = 0;\n"
            "    max_lod = 0;\n"
            "  }}\n");

  if (g_backend_info.bSupportsCoarseDerivatives)
  {
    // Coarse derivatives are one value per 2x2 quad, so its four pixels choose the same level. The
    // fallback leaves that choice to the driver.
    out.Write("  float2 uv_delta_x = abs(dFdxCoarse(float2(uv)));\n"
              "  float2 uv_delta_y = abs(dFdyCoarse(float2(uv)));\n");
  }
  else
  {
    out.Write("  float2 uv_delta_x = abs(dFdx(float2(uv)));\n"
              "  float2 uv_delta_y = abs(dFdy(float2(uv)));\n");
  }

  // A step of two texels per pixel gives log2(2) * 16 = 16, level 1 with no fraction. The filter
  // is chosen before the LOD is clamped, so `min_lod` does not affect magnification. For linear
  // reads, subtracting 64 moves to texel centres: 320 is the centre of texel 2, giving texels 2
  // and 3 with fraction 0. Without mip blending, a fraction of 8/16 or more rounds up to the next
  // level.
  out.Write(R"(
  float2 uv_delta = diag_lod ? uv_delta_x + uv_delta_y : max(uv_delta_x, uv_delta_y);
  float max_delta = max(uv_delta.x / 128.0, uv_delta.y / 128.0);
  // Fixed point with 4 fractional bits.
  int lod;
  if (max_delta == 0.0)
    lod = min_lod;
  else
    lod = int(floor(log2(max_delta) * 16.0)) + (lod_bias >> 4);

  bool is_linear = (lod > 0) ? min_linear : mag_linear;
  lod = clamp(lod, min_lod, max_lod);
  int base_lod = lod >> 4;
  int frac_lod = lod & 15;
  if (!mipmap_linear && frac_lod >= 8)
    base_lod += 1;

  if (is_linear) {{
    int2 shifted = uv >> base_lod;
    int level_size_s = max(size_s >> base_lod, 1);
    int level_size_t = max(size_t >> base_lod, 1);
    uint2 texuv1 = uint2(WrapCoord((shifted.x - 64) >> 7, wrap_s, level_size_s),
                         WrapCoord((shifted.y - 64) >> 7, wrap_t, level_size_t));
    uint2 texuv2 = uint2(WrapCoord((shifted.x + 64) >> 7, wrap_s, level_size_s),
                         WrapCoord((shifted.y + 64) >> 7, wrap_t, level_size_t));
    int2 frac_uv = int2((shifted - 64) & 0x7f);
    int4 result = readTextureLinear(tex, texuv1 + atlas_offset, texuv2 + atlas_offset, layer, base_lod, frac_uv);

    if (mipmap_linear && frac_lod != 0) {{
      int next_lod = base_lod + 1;
      int2 next_shifted = uv >> next_lod;
      int next_size_s = max(size_s >> next_lod, 1);
      int next_size_t = max(size_t >> next_lod, 1);
      texuv1 = uint2(WrapCoord((next_shifted.x - 64) >> 7, wrap_s, next_size_s),
                     WrapCoord((next_shifted.y - 64) >> 7, wrap_t, next_size_t));
      texuv2 = uint2(WrapCoord((next_shifted.x + 64) >> 7, wrap_s, next_size_s),
                     WrapCoord((next_shifted.y + 64) >> 7, wrap_t, next_size_t));
      frac_uv = int2((next_shifted - 64) & 0x7f);
      int4 next_result = readTextureLinear(tex, texuv1 + atlas_offset, texuv2 + atlas_offset, layer, next_lod, frac_uv);
      result = (result * (16 - frac_lod) + next_result * frac_lod) >> 4;
    }}
    return result;
  }} else {{
    int level_size_s = max(size_s >> base_lod, 1);
    int level_size_t = max(size_t >> base_lod, 1);
    uint2 texuv = uint2(WrapCoord(uv.x >> (7 + base_lod), wrap_s, level_size_s),
                        WrapCoord(uv.y >> (7 + base_lod), wrap_t, level_size_t));
    int4 result = readTexture(tex, texuv.x + atlas_offset.x, texuv.y + atlas_offset.y, layer, base_lod);

    if (mipmap_linear && frac_lod != 0) {{
      int next_lod = base_lod + 1;
      int next_size_s = max(size_s >> next_lod, 1);
      int next_size_t = max(size_t >> next_lod, 1);
      texuv = uint2(WrapCoord(uv.x >> (7 + next_lod), wrap_s, next_size_s),
                    WrapCoord(uv.y >> (7 + next_lod), wrap_t, next_size_t));
      int4 next_result = readTexture(tex, texuv.x + atlas_offset.x, texuv.y + atlas_offset.y, layer, next_lod);
      result = (result * (16 - frac_lod) + next_result * frac_lod) >> 4;
    }}
    return result;
  }}
}}
)");
}

// Assembles the whole shader. The blocks must come in this order because each later one uses names
// from earlier ones: helpers and uniforms, outputs, lighting functions, structs, the emulated
// fragment, the custom or default `process_fragment`, and `main`.
ShaderCode GeneratePixelShaderCode(APIType api_type, const ShaderHostConfig& host_config,
                                   const pixel_shader_uid_data* uid_data,
                                   const CustomPixelContents& custom_details)
{
  ShaderCode out;
  const pixel_shader_uid_data& uid = *uid_data;
  const u32 num_stages = uid.NumTevStages();
  const u32 num_texgens = uid.NumTexGens();
  // This is the global setting, while the uniform block and the call of the lighting functions
  // depend on `host_config.per_pixel_lighting`. The two must agree, or the text would use names it
  // does not declare.
  const bool per_pixel_lighting = g_active_config.bEnablePixelLighting;
  const bool fetch_mode = FetchMode(uid);
  const DepthTestMode depth_mode = uid.GetDepthMode();

  out.Write("// Pixel Shader for TEV stages\n");
  out.Write("// {} TEV stages, {} texgens, {} IND stages\n", num_stages, num_texgens,
            u32{uid.num_ind_stages});

  WriteBitfieldExtractHeader(out, api_type, host_config);
  WritePixelCommonHeader(out, api_type, host_config, uid.bounding_box);
  out.Write("\n#define sampleTextureWrapper(texmap, uv, layer) "
            "sampleTexture(texmap, samp[texmap], uv, layer)\n");

  if (depth_mode == DepthTestMode::ForcedEarly)
    out.Write("FORCE_EARLY_Z; \n");

  const char* output_type = uid.uint_output ? "uvec4" : "vec4";
  if (fetch_mode)
  {
    // The output can be read back here, so one output serves for blending in the shader. Otherwise
    // a second colour at the same location feeds the dual-source blend factors of the pipeline.
    out.Write("FRAGMENT_OUTPUT_LOCATION(0) FRAGMENT_INOUT vec4 real_ocol0;\n");
  }
  else
  {
    out.Write("FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 0) out {} ocol0;\n", output_type);
    if (!uid.no_dual_source_blend)
      out.Write("{} out {} ocol1;\n", "FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 1)", output_type);
  }

  // Defined just when the shader writes depth, since a write to gl_FragDepth in the text can cost
  // the early depth test. Each use of `depth` below is under the same condition.
  if (uid.per_pixel_depth)
    out.Write("#define depth gl_FragDepth\n");

  WriteStageInterface(out, api_type, num_texgens, host_config, per_pixel_lighting,
                      ShaderStage::Pixel);

  if (!custom_details.uniforms.empty())
  {
    out.Write("UBO_BINDING(std140, 3) uniform CustomShaderBlock {{\n");
    // Custom text goes in as an argument, so braces in it are copied and not read as format
    // fields.
    out.Write("{}", custom_details.uniforms);
    out.Write("}} custom_uniforms;\n");
  }

  if (per_pixel_lighting)
    WriteChannelLightingFunctions(out, uid.lighting);

  WriteCustomShaderStructs(out);

  out.Write("void orvex_process_emulated_fragment(in OrvexFragmentInput frag_input, out "
            "OrvexFragmentOutput frag_output)");
  out.Write("\n");
  out.Write("{{\n");
  WriteEmulatedFragmentBody(out, host_config, uid);
  out.Write("}}\n");

  if (!custom_details.shader.empty())
  {
    // The custom text has to define `process_fragment`, which `main` calls. It comes after
    // `orvex_process_emulated_fragment`, so it can call that function to get the emulated result
    // and change it.
    out.Write("{}", custom_details.shader);
    out.Write("\n");
  }
  else
  {
    out.Write("void process_fragment(in OrvexFragmentInput frag_input, out OrvexFragmentOutput "
              "frag_output)\n");
    out.Write("{{\n");
    out.Write("\torvex_process_emulated_fragment(frag_input, frag_output);\n");
    out.Write("}}\n");
  }

  out.Write("void main()\n{{\n");
  out.Write("\tfloat4 rawpos = gl_FragCoord;\n");
  if (fetch_mode)
  {
    // Keeps the framebuffer colour under one name before anything is written. Blending, the logic
    // op and the blend factors all read `initial_ocol0`.
    out.Write("#ifdef FB_FETCH_VALUE\n\tfloat4 initial_ocol0 = FB_FETCH_VALUE;\n#else\n\tfloat4 "
              "initial_ocol0 = real_ocol0;\n#endif\n");
    out.Write("\tfloat4 ocol0;\n");
  }
  if (uid.blend_enable)
    out.Write("\tfloat4 ocol1;\n");

  if (host_config.backend_geometry_shaders && host_config.stereo)
  {
    if (host_config.backend_gl_layer_in_fs)
      out.Write("\tint layer = gl_Layer;\n");
  }
  else
  {
    out.Write("\tint layer = 0;\n");
  }

  out.Write("\tOrvexFragmentInput frag_input;\n");
  out.Write("\tfrag_input.color_0 = colors_0;\n");
  out.Write("\tfrag_input.color_1 = colors_1;\n");
  out.Write("\tfrag_input.layer = layer;\n");
  if (per_pixel_lighting)
  {
    out.Write("\tfrag_input.normal = normalize(Normal);\n");
    out.Write("\tfrag_input.position = WorldPos;\n");
  }
  else
  {
    // `frag_input` gets a value for normal, position and all eight texture coordinates even where
    // the stage has none, so custom text compiles and reads zeros for any setting.
    out.Write("\tfrag_input.normal = vec3(0, 0, 0);\n");
    out.Write("\tfrag_input.position = vec3(0, 0, 0);\n");
  }
  for (u32 i = 0; i < 8; ++i)
  {
    if (i < num_texgens)
      out.Write("\tfrag_input.tex{0} = tex{0};\n", i);
    else
      out.Write("\tfrag_input.tex{0} = vec3(0, 0, 0);\n", i);
  }
  // Costs many lines, so it is written just when custom text may read the lights; the emulated
  // function does not use them.
  if (!custom_details.shader.empty())
    WriteCustomLightingInputs(out, uid.lighting);

  out.Write("\tOrvexFragmentOutput frag_output;\n");
  out.Write("\tprocess_fragment(frag_input, frag_output);\n");
  // Cuts the result to 8 bits per component by wrapping, not clamping: 260 becomes 4 and -1
  // becomes 255. The last stage's own clamp decides whether such values can arrive.
  out.Write("\tivec4 prev = frag_output.main & 255;\n");

  const AlphaPretest pretest = uid.GetAlphaPretest();
  // Must equal the condition under which GetPixelShaderUid stores the compare functions. A test
  // known to pass needs no text.
  if (pretest == AlphaPretest::Undetermined ||
      (pretest == AlphaPretest::Fail && depth_mode == DepthTestMode::Late))
  {
    WriteAlphaTestBranch(out, api_type, uid);
  }

  out.Write("\t// Hardware testing indicates that an alpha of 1 can pass an alpha test,\n"
            "\t// but doesn't do anything in blending\n"
            "\tif (prev.a == 1) prev.a = 0;\n");

  // Under zfreeze depth comes from a stored plane, evaluated at the native pixel position. The
  // plane counts y from the top, so OpenGL's bottom-up coordinate is turned round with the EFB
  // height of 528.
  if (uid.zfreeze)
  {
    out.Write("\tfloat2 screenpos = rawpos.xy * cefbscale.xy;\n");
    if (api_type == APIType::OpenGL)
      out.Write("\tscreenpos.y = {}.0 - screenpos.y;\n", kEfbHeight);
    out.Write(
        "\tint zCoord = int(czslope.z + czslope.x * screenpos.x + czslope.y * screenpos.y);\n");
  }
  else if (host_config.fast_depth_calc)
  {
    out.Write("{}", host_config.backend_reversed_depth_range
                        ? "\tint zCoord = int(rawpos.z * 16777216.0);\n"
                        : "\tint zCoord = int((1.0 - rawpos.z) * 16777216.0);\n");
  }
  else
  {
    // The slower path computes depth from the interpolated clip position, without the rounding of
    // the rasteriser's own value.
    out.Write("\tint zCoord = czbias[1].x + int((clipPos.z / clipPos.w) * float(czbias[1].y));\n");
  }
  // A depth of exactly 1.0 gives 0x1000000, one more than 24 bits hold. The clamp also catches
  // planes that leave the range.
  out.Write("\tzCoord = clamp(zCoord, 0, 0xFFFFFF);\n");

  const bool early_depth = depth_mode == DepthTestMode::Early ||
                           depth_mode == DepthTestMode::EarlyFramebufferFetch ||
                           depth_mode == DepthTestMode::EarlyAlphaIgnored;
  // An early test uses the depth before the Z texture, so it is written here, ahead of the block
  // that changes `zCoord`. A late test writes it after that block. Moving either call would change
  // which depth is tested.
  if (uid.per_pixel_depth && early_depth)
    WriteDepthWrite(out, host_config);

  // The Z texture is applied just when depth or fog reads `zCoord` afterwards. Op 1 adds to the
  // pixel's depth, and other values replace it. The mask wraps the result to 24 bits.
  if (uid.ztex_op != 0 && (uid.per_pixel_depth || uid.fog_function != 0))
  {
    out.Write("\tzCoord = idot(czbias[0].xyzw, frag_output.last_texture.xyzw) + czbias[1].w {};\n",
              uid.ztex_op == 1 ? "+ zCoord" : "");
    out.Write("\tzCoord = zCoord & 0xFFFFFF;\n");
  }

  if (uid.per_pixel_depth && depth_mode == DepthTestMode::Late)
    WriteDepthWrite(out, host_config);

  if (uid.dither)
  {
    // Adds a 2x2 pattern of 0, 2, 3 and 1 before WriteColorOutput drops the low two bits.
    // Subtracting `prev >> 6` first makes room: 255 becomes 252, and at most 3 is added, so the
    // value stays within 8 bits.
    out.Write("\tint2 dither = int2(rawpos.xy) & 1;\n");
    out.Write(
        "\tprev.rgb = (prev.rgb - (prev.rgb >> 6)) + (dither.x ^ dither.y) * 2 + dither.y;\n");
  }

  // Comes after the Z texture so that fog uses the changed depth, and ahead of the logic op and
  // blending, which take the fogged colour.
  if (uid.fog_function != 0)
    WriteFogBlock(out, uid);

  if (uid.logic_op_enable)
  {
    // Brings the stored colour to the same 0-255 integers as `prev`. The mask removes the high
    // bits that the inverting operations set.
    out.Write("\tint4 fb_value = iround(initial_ocol0 * 255.0);\n");
    out.Write("\tprev = ({}) & 0xff;\n", kLogicOps[uid.logic_op_mode]);
  }
  else if (uid.logic_op_with_blend)
  {
    // This variant does not read the framebuffer; it just prepares the source colour. By the
    // numbering of kLogicOps, 0 and 5 do not use the source and get 0, 10 and 15 get all ones, 12
    // inverts the source, and other modes leave it as it is.
    switch (uid.logic_op_mode)
    {
    case 0:
    case 5:
      out.Write("\tprev = int4(0, 0, 0, 0);\n");
      break;
    case 10:
    case 15:
      out.Write("\tprev = int4(255, 255, 255, 255);\n");
      break;
    case 12:
      out.Write("\tprev ^= 255;\n");
      break;
    default:
      break;
    }
  }

  // Writes the working outputs first. In fetch mode these are locals, so the next step must copy
  // or blend them into `real_ocol0`, or the pixel would have no result.
  WriteColorOutput(out, uid);
  if (uid.blend_enable)
    WriteFramebufferBlend(out, uid);
  else if (fetch_mode)
    out.Write("\treal_ocol0 = ocol0;\n");

  // Comes last so that pixels discarded by the alpha test do not widen the box.
  if (uid.bounding_box)
    out.Write("\tUpdateBoundingBox(rawpos.xy);\n");
  out.Write("}}\n");
  return out;
}
