/*
 * Builds the text of a pixel shader that interprets the guest's TEV, alpha test, fog and blend
 * registers at run time, so a few key bits select it instead of the full register state.
 * GetPixelShaderUid derives the key from register memory, AdjustPixelShaderUidForHost fits it to
 * the host, and GenPixelShader calls the Write functions in the order their text must stand in the
 * shader. Those functions work together through names in the emitted text, such as s, ss,
 * TevResult, zCoord and ocol0, so renaming or moving one affects the others.
 */
#include "VideoCommon/Shaders/UberShaderPixel.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/EnumMap.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/LightingShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/UberShaderCommon.h"

namespace UberShader
{
// The key is computed from raw register words and the active settings, so it describes the state
// at the time of the call. Host limits are applied separately by AdjustPixelShaderUidForHost,
// which leaves the texgen and depth bits alone.
PixelShaderUid GetPixelShaderUid()
{
  PixelShaderUid out;
  pixel_ubershader_uid_data* const uid_data = out.GetUidData();

  const u32 zmode = bpmem[BPMEM_ZMODE];
  const u32 gen_mode = bpmem[BPMEM_GENMODE];
  const bool depth_test = (zmode & 1) != 0;
  const bool early_ztest = ((bpmem[BPMEM_ZCOMPARE] >> 6) & 1) != 0;
  const bool zfreeze = ((gen_mode >> 19) & 1) != 0;
  const bool ztex_used = ((bpmem[BPMEM_ZTEX2] >> 2) & 3) != 0;
  const bool fast_depth = g_active_config.bFastDepthCalc;
  const bool alpha_undetermined =
      GetAlphaTestResult(bpmem[BPMEM_ALPHACOMPARE]) == AlphaTestResult::Undetermined;

  uid_data->num_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  // Early testing is given up under z-freeze, because the shader computes that depth itself. With
  // fast depth off it is also given up when the outcome of the alpha test is already fixed;
  // per_pixel_depth then takes over.
  uid_data->early_depth =
      depth_test && early_ztest && (fast_depth || alpha_undetermined) && !zfreeze;
  // This reads early_depth, so that bit has to be set first. With depth testing on, early_ztest
  // set, fast depth off and an undetermined alpha test, early_depth is 1 and this is 0; turning
  // z-freeze on swaps the two.
  uid_data->per_pixel_depth = depth_test && ((ztex_used && !early_ztest) ||
                                             (!fast_depth && !uid_data->early_depth) || zfreeze);
  uid_data->uint_output = UseLogicOp(bpmem[BPMEM_BLENDMODE]);
  return out;
}

// Folds keys that lead to equivalent shaders on this host into one. With framebuffer fetch the
// shader blends by itself, so the second output is dropped even where the host supports it.
// GenPixelShader asserts that the two are not combined, so run this on the key before generating
// from it.
void AdjustPixelShaderUidForHost(APIType api_type, const ShaderHostConfig& host_config,
                                 pixel_ubershader_uid_data* uid_data)
{
  // On a host that supports dual source blending but has the driver bug, neither branch runs and
  // the bit keeps the value the caller gave it.
  if (!host_config.backend_dual_source_blend || host_config.backend_shader_framebuffer_fetch)
    uid_data->no_dual_source_blend = 1;
  else if (!DriverDetails::HasBug(DriverDetails::BUG_DUAL_SOURCE_BLENDING))
    uid_data->no_dual_source_blend = 0;

  // Integer output exists only for the logic ops of D3D hosts.
  if (api_type != APIType::D3D || !host_config.backend_logic_op)
    uid_data->uint_output = 0;
}

// Visits 9 texgen counts, 3 depth combinations, 2 output types and 2 blend variants, which makes
// 108 keys. The same object is changed between the calls, so a callback that keeps a key has to
// copy it. No host adjustment happens here, so several of these keys can become one after it.
void EnumeratePixelShaderUids(const std::function<void(const PixelShaderUid&)>& callback)
{
  if (!callback)
    throw std::bad_function_call();

  PixelShaderUid uid;
  pixel_ubershader_uid_data* const uid_data = uid.GetUidData();
  for (u32 texgens = 0; texgens <= 8; texgens++)
  {
    uid_data->num_texgens = texgens;
    for (u32 early_depth = 0; early_depth < 2; early_depth++)
    {
      for (u32 per_pixel_depth = 0; per_pixel_depth < 2; per_pixel_depth++)
      {
        // The state rules never ask for both.
        if (early_depth && per_pixel_depth)
          continue;
        uid_data->early_depth = early_depth;
        uid_data->per_pixel_depth = per_pixel_depth;
        for (u32 uint_output = 0; uint_output < 2; uint_output++)
        {
          uid_data->uint_output = uint_output;
          for (u32 no_dual_source = 0; no_dual_source < 2; no_dual_source++)
          {
            uid_data->no_dual_source_blend = no_dual_source;
            callback(uid);
          }
        }
      }
    }
  }
}

namespace
{
// Register fields the shader extracts (the BP register layouts).
constexpr ShaderField kGenModeNumTevStages{10, 4};
// A tev order word holds two stages, 12 bits apart. These are the positions for the even stage;
// the main loop shifts the word right by 12 for an odd stage before they are used.
constexpr ShaderField kTevOrderTexMap{0, 3};
constexpr ShaderField kTevOrderTexCoord{3, 3};
constexpr ShaderField kTevOrderColorChan{7, 3};
constexpr u32 kTevOrderEnableMask = 1u << 6;
constexpr ShaderField kTevIndBt{0, 2};
constexpr ShaderField kTevIndFmt{2, 2};
constexpr ShaderField kTevIndBias{4, 3};
constexpr ShaderField kTevIndBs{7, 2};
constexpr ShaderField kTevIndMatrixIndex{9, 2};
constexpr ShaderField kTevIndMatrixId{11, 2};
constexpr ShaderField kTevIndSw{13, 3};
constexpr ShaderField kTevIndTw{16, 3};
constexpr u32 kTevIndAddPrevMask = 1u << 20;
constexpr ShaderField kColorD{0, 4};
constexpr ShaderField kColorC{4, 4};
constexpr ShaderField kColorB{8, 4};
constexpr ShaderField kColorA{12, 4};
// The two swap table numbers, for the rasterised and the texture colour. They sit in the alpha
// word but choose the table for all four channels.
constexpr ShaderField kAlphaRSwap{0, 2};
constexpr ShaderField kAlphaTSwap{2, 2};
constexpr ShaderField kAlphaD{4, 3};
constexpr ShaderField kAlphaC{7, 3};
constexpr ShaderField kAlphaB{10, 3};
constexpr ShaderField kAlphaA{13, 3};
// Shared by the colour and the alpha combiner.
constexpr ShaderField kCombinerBias{16, 2};
// With a bias of 3 the op and scale bits no longer describe arithmetic and together form the
// number of a comparison.
constexpr ShaderField kCombinerOp{18, 1};
constexpr ShaderField kCombinerClamp{19, 1};
constexpr ShaderField kCombinerScale{20, 2};
constexpr ShaderField kCombinerDest{22, 2};
// The swap and constant selector fields all lie in the tevksel words. A swap table spans two
// words: the first gives red and green, the second blue and alpha. The constant selectors in one
// word serve two stages, bits 4 to 13 the even one and bits 14 to 23 the odd one.
constexpr ShaderField kSwapFirst{0, 2};
constexpr ShaderField kSwapSecond{2, 2};
constexpr ShaderField kKonstEvenColor{4, 5};
constexpr ShaderField kKonstEvenAlpha{9, 5};
constexpr ShaderField kKonstOddColor{14, 5};
constexpr ShaderField kKonstOddAlpha{19, 5};
constexpr ShaderField kAlphaTestComp0{16, 3};
constexpr ShaderField kAlphaTestComp1{19, 3};
constexpr ShaderField kAlphaTestLogic{22, 2};
constexpr ShaderField kFogProjection{20, 1};
constexpr ShaderField kFogFunction{21, 3};
constexpr ShaderField kFogRangeEnable{10, 1};
constexpr ShaderField kDstAlphaValue{0, 8};
constexpr u32 kGenModeZFreezeMask = 1u << 19;

constexpr u32 kMaxTexMaps = 8;

using ColorInputs = Common::EnumMap<std::string_view, TevColorArg::Zero>;
using AlphaInputs = Common::EnumMap<std::string_view, TevAlphaArg::Zero>;
using TevOutputs = Common::EnumMap<std::string_view, TevOutput::Color2>;

// Indexed by the raw 3-bit register field, so the order of the rows is the hardware encoding.
// Reordering them compiles fine and changes results; the same holds for the other tables here.
constexpr Common::EnumMap<std::string_view, CompareMode::Always> kAlphaCompare({
    "return false;",
    "return a <  b;",
    "return a == b;",
    "return a <= b;",
    "return a >  b;",
    "return a != b;",
    "return a >= b;",
    "return true;",
});

// The rows are return statements because the table becomes the body of selectColorInput. Names
// such as s, ss and colors_0 are that function's parameters, so the caller decides whether lit or
// unlit colours come in. Rows 10 and 11 call getRasColor and row 14 calls getKonstColor, which
// need prototypes ahead of this text.
constexpr ColorInputs kColorInputs({
    "return s.Reg[0].rgb;",
    "return s.Reg[0].aaa;",
    "return s.Reg[1].rgb;",
    "return s.Reg[1].aaa;",
    "return s.Reg[2].rgb;",
    "return s.Reg[2].aaa;",
    "return s.Reg[3].rgb;",
    "return s.Reg[3].aaa;",
    "return s.TexColor.rgb;",
    "return s.TexColor.aaa;",
    "return getRasColor(s, ss, colors_0, colors_1).rgb;",
    "return getRasColor(s, ss, colors_0, colors_1).aaa;",
    "return int3(255, 255, 255);",
    "return int3(128, 128, 128);",
    "return getKonstColor(s, ss).rgb;",
    "return int3(0, 0, 0);",
});

constexpr AlphaInputs kAlphaInputs({
    "return s.Reg[0].a;",
    "return s.Reg[1].a;",
    "return s.Reg[2].a;",
    "return s.Reg[3].a;",
    "return s.TexColor.a;",
    "return getRasColor(s, ss, colors_0, colors_1).a;",
    "return getKonstColor(s, ss).a;",
    "return 0;",
});

constexpr TevOutputs kTevRegs({
    "return s.Reg[0];",
    "return s.Reg[1];",
    "return s.Reg[2];",
    "return s.Reg[3];",
});

// These rows assign rgb alone. The alpha combiner of the same stage runs later and reads register
// alpha, which therefore still holds the value from before the stage.
constexpr TevOutputs kColorDest({
    "s.Reg[0].rgb = color;",
    "s.Reg[1].rgb = color;",
    "s.Reg[2].rgb = color;",
    "s.Reg[3].rgb = color;",
});

constexpr TevOutputs kAlphaDest({
    "s.Reg[0].a = alpha;",
    "s.Reg[1].a = alpha;",
    "s.Reg[2].a = alpha;",
    "s.Reg[3].a = alpha;",
});

// Rows 2 and 3 of the source tables read the framebuffer, while the same rows of the destination
// tables read the shader's own output. Rows 4 and 5 use src_color, which WriteShaderBlend chooses,
// and rows 6 and 7 the framebuffer alpha.
constexpr Common::EnumMap<std::string_view, SrcBlendFactor::InvDstAlpha> kBlendSrcColor({
    "blend_src.rgb = float3(0,0,0);",
    "blend_src.rgb = float3(1,1,1);",
    "blend_src.rgb = initial_ocol0.rgb;",
    "blend_src.rgb = float3(1,1,1) - initial_ocol0.rgb;",
    "blend_src.rgb = src_color.aaa;",
    "blend_src.rgb = float3(1,1,1) - src_color.aaa;",
    "blend_src.rgb = initial_ocol0.aaa;",
    "blend_src.rgb = float3(1,1,1) - initial_ocol0.aaa;",
});

// For the alpha channel a colour factor means the alpha of that colour, so rows 2 and 3 equal rows
// 6 and 7.
constexpr Common::EnumMap<std::string_view, SrcBlendFactor::InvDstAlpha> kBlendSrcAlpha({
    "blend_src.a = 0.0;",
    "blend_src.a = 1.0;",
    "blend_src.a = initial_ocol0.a;",
    "blend_src.a = 1.0 - initial_ocol0.a;",
    "blend_src.a = src_color.a;",
    "blend_src.a = 1.0 - src_color.a;",
    "blend_src.a = initial_ocol0.a;",
    "blend_src.a = 1.0 - initial_ocol0.a;",
});

constexpr Common::EnumMap<std::string_view, DstBlendFactor::InvDstAlpha> kBlendDstColor({
    "blend_dst.rgb = float3(0,0,0);",
    "blend_dst.rgb = float3(1,1,1);",
    "blend_dst.rgb = ocol0.rgb;",
    "blend_dst.rgb = float3(1,1,1) - ocol0.rgb;",
    "blend_dst.rgb = src_color.aaa;",
    "blend_dst.rgb = float3(1,1,1) - src_color.aaa;",
    "blend_dst.rgb = initial_ocol0.aaa;",
    "blend_dst.rgb = float3(1,1,1) - initial_ocol0.aaa;",
});

// Rows 2 and 4 differ when a constant destination alpha is on: ocol0.a is then the constant, while
// src_color.a is the computed alpha from ocol1.
constexpr Common::EnumMap<std::string_view, DstBlendFactor::InvDstAlpha> kBlendDstAlpha({
    "blend_dst.a = 0.0;",
    "blend_dst.a = 1.0;",
    "blend_dst.a = ocol0.a;",
    "blend_dst.a = 1.0 - ocol0.a;",
    "blend_dst.a = src_color.a;",
    "blend_dst.a = 1.0 - src_color.a;",
    "blend_dst.a = initial_ocol0.a;",
    "blend_dst.a = 1.0 - initial_ocol0.a;",
});

// The result of each logic operation, by its number, against the fetched framebuffer value.
constexpr std::array<std::string_view, 16> kLogicOps = {
    "int4(0, 0, 0, 0)",
    "TevResult & fb_value",
    "TevResult & ~fb_value",
    "TevResult",
    "~TevResult & fb_value",
    "fb_value",
    "TevResult ^ fb_value",
    "TevResult | fb_value",
    "~(TevResult | fb_value)",
    "~(TevResult ^ fb_value)",
    "~fb_value",
    "TevResult | ~fb_value",
    "~TevResult",
    "~TevResult | fb_value",
    "~(TevResult & fb_value)",
    "int4(255, 255, 255, 255)",
};

std::string IdentityText(const pixel_ubershader_uid_data& uid_data)
{
  return fmt::format("Pixel UberShader for {} texgens{}{}{}{}", uid_data.NumTexGens(),
                     uid_data.early_depth ? ", early-depth" : "",
                     uid_data.per_pixel_depth ? ", per-pixel depth" : "",
                     uid_data.uint_output ? ", uint output" : "",
                     uid_data.no_dual_source_blend ? ", no dual-source blending" : "");
}

void WriteInputs(ShaderCode& out, APIType api_type, const ShaderHostConfig& host_config,
                 u32 num_texgens)
{
  WriteStageInterface(out, api_type, num_texgens, host_config, host_config.per_pixel_lighting,
                      ShaderStage::Pixel);
  out.Write("\n");
}

// One leaf of the selectTexCoord tree: the pair (first, first + 1) or the first alone.
void WriteTexCoordLeaf(ShaderCode& out, std::string_view indent, u32 first, u32 num_texgens)
{
  // The index was checked against the texgen count before the tree is entered, so a lone last slot
  // needs no test. With 5 texgens the leaf at 4 just returns fixpoint_uv4; naming fixpoint_uv5
  // would refer to an undeclared parameter.
  if (first + 1 < num_texgens)
  {
    out.Write("{}return (index == {}u) ? fixpoint_uv{} : fixpoint_uv{};\n", indent, first, first,
              first + 1);
  }
  else
  {
    out.Write("{}return fixpoint_uv{};\n", indent, first);
  }
}

// The four slots from `first` (0 or 4), split at first + 2 when that slot exists.
void WriteTexCoordHalf(ShaderCode& out, std::string_view indent, u32 first, u32 num_texgens)
{
  // With 7 texgens the half that starts at 4 becomes a test against 6, the pair 4 and 5, and a
  // lone 6. With 6 texgens it is just the pair.
  if (first + 2 >= num_texgens)
  {
    WriteTexCoordLeaf(out, indent, first, num_texgens);
    return;
  }
  out.Write("{}if (index < {}u) {{\n", indent, first + 2);
  WriteTexCoordLeaf(out, fmt::format("{}  ", indent), first, num_texgens);
  out.Write("{}}} else {{\n", indent);
  WriteTexCoordLeaf(out, fmt::format("{}  ", indent), first + 2, num_texgens);
  out.Write("{}}}\n", indent);
}

// The coordinates are parameters because they are locals of the stage loop in main; the
// getTexCoord macro adds them to each call. An index at or past the texgen count yields coordinate
// 0 in both forms, so at least one texgen is required.
void WriteSelectTexCoord(ShaderCode& out, APIType api_type, u32 num_texgens)
{
  out.Write("int2 selectTexCoord(uint index");
  for (u32 i = 0; i < num_texgens; i++)
    out.Write(", int2 fixpoint_uv{}", i);
  out.Write(") {{\n");

  if (api_type == APIType::D3D)
  {
    out.Write("  switch (index) {{\n");
    for (u32 i = 0; i < num_texgens; i++)
      out.Write("  case {}u:\n    return fixpoint_uv{};\n", i, i);
    out.Write("  default:\n    return fixpoint_uv0;\n  }}\n");
  }
  else
  {
    // The tree below assumes a valid index. Without this test, index 5 with 3 texgens would fall
    // through to fixpoint_uv2 instead of fixpoint_uv0.
    out.Write("  if (index >= {}u) {{\n    return fixpoint_uv0;\n  }}\n", num_texgens);
    if (num_texgens > 4)
    {
      out.Write("  if (index < 4u) {{\n");
      WriteTexCoordHalf(out, "    ", 0, num_texgens);
      out.Write("  }} else {{\n");
      WriteTexCoordHalf(out, "    ", 4, num_texgens);
      out.Write("  }}\n");
    }
    else
    {
      WriteTexCoordHalf(out, "  ", 0, num_texgens);
    }
  }
  out.Write("}}\n\n");
}

void WriteSampleTextureWrapper(ShaderCode& out, const ShaderHostConfig& host_config)
{
  // Hosts that can index the sampler array with a run-time value get a direct call. The others get
  // one case per sampler, so that each index is a constant.
  if (host_config.backend_dynamic_sampler_indexing)
  {
    out.Write("int4 sampleTextureWrapper(uint texmap, int2 uv, int layer) {{\n"
              "  return sampleTexture(texmap, samp[texmap], uv, layer);\n"
              "}}\n\n");
    return;
  }
  out.Write("int4 sampleTextureWrapper(uint sampler_num, int2 uv, int layer) {{\n"
            "  switch(sampler_num) {{\n");
  for (u32 i = 0; i < kMaxTexMaps; i++)
    out.Write("  case {0}u: return sampleTexture({0}u, samp[{0}u], uv, layer);\n", i);
  out.Write("  }}\n"
            "  return int4(0, 0, 0, 0);\n"
            "}}\n\n");
}

void WriteHelperFunctions(ShaderCode& out, APIType api_type)
{
  // Swap table s lies in words 2s and 2s + 1, so table 3 is read from words 6 and 7. Each field
  // holds the number of the source channel for one output channel: 0, 1, 2, 3 leaves a colour as
  // it is.
  const std::string swap_rg = BitfieldExtract(kSwapFirst, "bpmem_tevksel(s * 2u)");
  const std::string swap_ga = BitfieldExtract(kSwapSecond, "bpmem_tevksel(s * 2u)");
  const std::string swap_b = BitfieldExtract(kSwapFirst, "bpmem_tevksel(s * 2u + 1u)");
  const std::string swap_a = BitfieldExtract(kSwapSecond, "bpmem_tevksel(s * 2u + 1u)");
  out.Write("int4 Swizzle(uint s, int4 color) {{\n"
            "  // Colour channel swapping through the swap table of the stage.\n"
            "  int4 ret;\n"
            "  ret.r = color[{}];\n"
            "  ret.g = color[{}];\n"
            "  ret.b = color[{}];\n"
            "  ret.a = color[{}];\n"
            "  return ret;\n"
            "}}\n\n",
            swap_rg, swap_ga, swap_b, swap_a);

  // The coordinate has 7 fraction bits. Mode 1 masks with 0x7FFF, which is 256 texels of 128
  // steps, and mode 5 with 0x7FF, which is 16 texels. Negative coordinates wrap to the far end: -1
  // in mode 5 gives 2047.
  out.Write("int Wrap(int coord, uint mode) {{\n"
            "  if (mode == 0u) // no wrapping\n"
            "    return coord;\n"
            "  else if (mode < 6u) // wrap at 256, 128, 64, 32 or 16\n"
            "    return coord & (0xfffe >> mode);\n"
            "  else // wrap at 0\n"
            "    return 0;\n"
            "}}\n\n");

  // The same lerp on scalars and on colour vectors.
  static constexpr std::string_view lerp_format =
      "int{0} tevLerp{0}(int{0} A, int{0} B, int{0} C, int{0} D, uint bias, bool op, uint scale) "
      "{{\n"
      "  // Scale C from 0..255 to 0..256\n"
      "  C += C >> 7;\n"
      "  // Add bias to D\n"
      "  if (bias == 1u) D += 128;\n"
      "  else if (bias == 2u) D -= 128;\n"
      "  int{0} lerped = (A << 8) + (B - A) * C;\n"
      "  if (scale != 3u) {{\n"
      "    lerped = lerped << scale;\n"
      "    D = D << scale;\n"
      "    // Rounding bias; not applied when the scale divides by 2.\n"
      "    lerped = lerped + (op ? 127 : 128);\n"
      "  }}\n"
      "  int{0} result = lerped >> 8;\n"
      "  if (op) // subtract\n"
      "    result = D - result;\n"
      "  else // add\n"
      "    result = D + result;\n"
      "  // The other scales were applied inside the lerp for precision.\n"
      "  if (scale == 3u)\n"
      "    result = result >> 1;\n"
      "  return result;\n"
      "}}\n\n";
  // The argument is the vector suffix, so the scalar and the vector version can't drift apart.
  // With A = 0, B = 255, C = 128, D = 0, no bias, addition and scale 0, C becomes 129, the product
  // 32895, the rounding bias makes it 33023 and the shift gives 128. An input C of 255 becomes
  // 256, so the lerp reaches B exactly.
  out.Write(lerp_format, "");
  out.Write(lerp_format, "3");

  // Red is the lowest byte, so the last channel weighs most: in operation 2, red 1 and green 2
  // make 513, which beats red 255 and green 1 at 511. The inputs must already be cut to 8 bits, or
  // one channel would spill into the next. Operations 6 and 7 are handled by the combiners
  // themselves and would return false here.
  out.Write("bool tevCompare(uint op, int3 color_A, int3 color_B) {{\n"
            "  switch (op) {{\n"
            "  case 0u: // R8 greater\n"
            "    return (color_A.r > color_B.r);\n"
            "  case 1u: // R8 equal\n"
            "    return (color_A.r == color_B.r);\n"
            "  case 2u: {{ // GR16 greater\n"
            "    int A_16 = (color_A.r | (color_A.g << 8));\n"
            "    int B_16 = (color_B.r | (color_B.g << 8));\n"
            "    return A_16 > B_16;\n"
            "  }}\n"
            "  case 3u: // GR16 equal\n"
            "    return (color_A.r == color_B.r && color_A.g == color_B.g);\n"
            "  case 4u: {{ // BGR24 greater\n"
            "    int A_24 = (color_A.r | (color_A.g << 8) | (color_A.b << 16));\n"
            "    int B_24 = (color_B.r | (color_B.g << 8) | (color_B.b << 16));\n"
            "    return A_24 > B_24;\n"
            "  }}\n"
            "  case 5u: // BGR24 equal\n"
            "    return (color_A.r == color_B.r && color_A.g == color_B.g && "
            "color_A.b == color_B.b);\n"
            "  default:\n"
            "    return false;\n"
            "  }}\n"
            "}}\n\n");

  // State carries values from stage to stage within one pixel; StageState is refilled for each
  // stage. The prototypes are needed because the selectors below call two functions whose bodies
  // WriteTrailingFunctions puts after main.
  out.Write("struct State {{\n"
            "  int4 Reg[4];\n"
            "  int4 RawTexColor;\n"
            "  int4 TexColor;\n"
            "  int AlphaBump;\n"
            "}};\n"
            "struct StageState {{\n"
            "  uint stage;\n"
            "  uint order;\n"
            "  uint cc;\n"
            "  uint ac;\n"
            "}};\n\n"
            "int4 getRasColor(State s, StageState ss, float4 colors_0, float4 colors_1);\n"
            "int4 getKonstColor(State s, StageState ss);\n\n");

  out.Write("bool alphaCompare(int a, int b, uint compare) {{\n");
  WriteSwitch(out, api_type, "compare", kAlphaCompare, 2, false);
  out.Write("}}\n\n");

  out.Write("int3 selectColorInput(State s, StageState ss, float4 colors_0, float4 colors_1, "
            "uint index) {{\n");
  WriteSwitch(out, api_type, "index", kColorInputs, 2, false);
  out.Write("}}\n\n");

  out.Write("int selectAlphaInput(State s, StageState ss, float4 colors_0, float4 colors_1, "
            "uint index) {{\n");
  WriteSwitch(out, api_type, "index", kAlphaInputs, 2, false);
  out.Write("}}\n\n");

  out.Write("int4 getTevReg(in State s, uint index) {{\n");
  WriteSwitch(out, api_type, "index", kTevRegs, 2, false);
  out.Write("}}\n\n");
}

// Turns fixedPoint_uv into tevcoord, the coordinate the stage samples with. A tevind word of zero
// copies the coordinate unchanged. The emitted text expects stage, s, layer, tevcoord,
// fixedPoint_uv and getTexCoord to be in scope.
void WriteIndirectStage(ShaderCode& out)
{
  // Alpha, blue and green of the indirect texture become x, y and z, so bs = 1 takes the bump
  // value from alpha. It is picked before the format switch changes the offsets, since each format
  // trims it differently. Two indirect stages share one cindscale entry: bt = 3 uses
  // cindscale[1].zw. The 8-bit format's bias of -128 centres 0..255 around zero.
  out.Write("    // Indirect textures\n"
            "    uint tevind = bpmem_tevind(stage);\n"
            "    if (tevind != 0u)\n"
            "    {{\n"
            "      uint bs = {};\n"
            "      uint fmt = {};\n"
            "      uint bias = {};\n"
            "      uint bt = {};\n"
            "      uint matrix_index = {};\n"
            "      uint matrix_id = {};\n"
            "      int2 indtevtrans = int2(0, 0);\n"
            "      if (bpmem_iref(bt) != 0u)\n"
            "      {{\n"
            "        int3 indcoord;\n"
            "        {{\n"
            "          uint iref = bpmem_iref(bt);\n"
            "          uint texcoord = bitfieldExtract(iref, 0, 3);\n"
            "          uint texmap = bitfieldExtract(iref, 8, 3);\n"
            "          int2 ind_uv = getTexCoord(texcoord);\n"
            "          if ((bt & 1u) == 0u)\n"
            "            ind_uv = ind_uv >> cindscale[bt >> 1].xy;\n"
            "          else\n"
            "            ind_uv = ind_uv >> cindscale[bt >> 1].zw;\n"
            "          indcoord = sampleTextureWrapper(texmap, ind_uv, layer).abg;\n"
            "        }}\n"
            "        if (bs != 0u)\n"
            "          s.AlphaBump = indcoord[bs - 1u];\n"
            "        switch(fmt)\n"
            "        {{\n"
            "        case {:s}:\n"
            "          indcoord.x = indcoord.x + ((bias & 1u) != 0u ? -128 : 0);\n"
            "          indcoord.y = indcoord.y + ((bias & 2u) != 0u ? -128 : 0);\n"
            "          indcoord.z = indcoord.z + ((bias & 4u) != 0u ? -128 : 0);\n"
            "          s.AlphaBump = s.AlphaBump & 0xf8;\n"
            "          break;\n",
            BitfieldExtract(kTevIndBs, "tevind"), BitfieldExtract(kTevIndFmt, "tevind"),
            BitfieldExtract(kTevIndBias, "tevind"), BitfieldExtract(kTevIndBt, "tevind"),
            BitfieldExtract(kTevIndMatrixIndex, "tevind"),
            BitfieldExtract(kTevIndMatrixId, "tevind"), IndTexFormat::ITF_8);
  // The narrower formats drop low bits and scale the bump alpha up to match.
  static constexpr std::array<std::pair<IndTexFormat, u32>, 3> narrow_formats = {{
      {IndTexFormat::ITF_5, 3},
      {IndTexFormat::ITF_4, 4},
      {IndTexFormat::ITF_3, 5},
  }};
  // Dropping n low bits leaves 8 - n, and the bump alpha moves up by that many. ITF_5 turns an
  // offset of 0xFF into 31 and shifts the bump alpha left by 5. The bias is +1 here, not -128.
  for (const auto& [format, shift] : narrow_formats)
  {
    out.Write("        case {:s}:\n"
              "          indcoord.x = (indcoord.x >> {}) + ((bias & 1u) != 0u ? 1 : 0);\n"
              "          indcoord.y = (indcoord.y >> {}) + ((bias & 2u) != 0u ? 1 : 0);\n"
              "          indcoord.z = (indcoord.z >> {}) + ((bias & 4u) != 0u ? 1 : 0);\n"
              "          s.AlphaBump = s.AlphaBump << {};\n"
              "          break;\n",
              format, shift, shift, shift, 8 - shift);
  }
  // A matrix_index of 0 means no offset; 1 to 3 pick pairs of cindmtx entries, so 3 reads entries
  // 4 and 5. The shift has two branches because shifting by a negative count is undefined: -3
  // becomes a left shift by 3. Shifting up and down by 8 sign-extends bit 23, so a sum of 0x800000
  // becomes -8388608 and repeated additions wrap.
  out.Write(
      "        }}\n"
      "        if (matrix_index != 0u)\n"
      "        {{\n"
      "          uint mtxidx = 2u * (matrix_index - 1u);\n"
      "          int shift = cindmtx[mtxidx].w;\n"
      "          switch (matrix_id)\n"
      "          {{\n"
      "          case 0u: // 3x2 matrix of S0.10 values\n"
      "            indtevtrans = int2(idot(cindmtx[mtxidx].xyz, indcoord), "
      "idot(cindmtx[mtxidx + 1u].xyz, indcoord)) >> 3;\n"
      "            break;\n"
      "          case 1u: // S matrix, S17.7\n"
      "            indtevtrans = (fixedPoint_uv * indcoord.xx) >> 8;\n"
      "            break;\n"
      "          case 2u: // T matrix, S17.7\n"
      "            indtevtrans = (fixedPoint_uv * indcoord.yy) >> 8;\n"
      "            break;\n"
      "          }}\n"
      "          if (shift >= 0)\n"
      "            indtevtrans = indtevtrans >> shift;\n"
      "          else\n"
      "            indtevtrans = indtevtrans << ((-shift) & 31);\n"
      "        }}\n"
      "      }}\n\n"
      "      // Wrapping\n"
      "      uint sw = {};\n"
      "      uint tw = {};\n"
      "      int2 wrapped_coord = int2(Wrap(fixedPoint_uv.x, sw), Wrap(fixedPoint_uv.y, tw));\n"
      "      if ((tevind & {}u) != 0u) // add the previous stage's coordinate\n"
      "        tevcoord.xy += wrapped_coord + indtevtrans;\n"
      "      else\n"
      "        tevcoord.xy = wrapped_coord + indtevtrans;\n"
      "      // The coordinates are 24-bit signed values.\n"
      "      tevcoord.xy = (tevcoord.xy << 8) >> 8;\n"
      "    }}\n"
      "    else\n"
      "    {{\n"
      "      tevcoord.xy = fixedPoint_uv;\n"
      "    }}\n\n",
      BitfieldExtract(kTevIndSw, "tevind"), BitfieldExtract(kTevIndTw, "tevind"),
      kTevIndAddPrevMask);
}

// Emits the texture part of one stage: fixed-point coordinates, indirect offset, sample. It needs
// at least one texgen, because getTexCoord is defined only then.
void WriteStageTextures(ShaderCode& out, u32 num_texgens)
{
  // A z of zero would cause a division by zero, so xy is then used undivided. The factor 128 gives
  // the integer coordinates their 7 fraction bits.
  for (u32 i = 0; i < num_texgens; i++)
  {
    out.Write("    int2 fixpoint_uv{} = int2(", i);
    out.Write("(tex{}.z == 0.0 ? tex{}.xy : tex{}.xy / tex{}.z)", i, i, i, i);
    out.Write(" * float2(texdim[{}].zw * 128));\n", i);
  }
  out.Write("\n    uint tex_coord = {};\n"
            "    int2 fixedPoint_uv = getTexCoord(tex_coord);\n\n"
            "    bool texture_enabled = (ss.order & {}u) != 0u;\n\n",
            BitfieldExtract(kTevOrderTexCoord, "ss.order"), kTevOrderEnableMask);
  // Runs for stages with a disabled texture too, since a later stage that adds the previous
  // coordinate depends on tevcoord being current.
  WriteIndirectStage(out);
  // RawTexColor keeps the sample before the swap because the depth texture in WriteDepth reads the
  // unswapped channels; the combiners read TexColor.
  out.Write("    // Sample the texture of the stage\n"
            "    if (texture_enabled) {{\n"
            "      uint sampler_num = {};\n"
            "      int4 color = sampleTextureWrapper(sampler_num, tevcoord.xy, layer);\n"
            "      uint swap = {};\n"
            "      s.RawTexColor = color;\n"
            "      s.TexColor = Swizzle(swap, color);\n"
            "    }} else {{\n"
            "      // Disabled textures read as white.\n"
            "      s.TexColor = int4(255, 255, 255, 255);\n"
            "    }}\n\n",
            BitfieldExtract(kTevOrderTexMap, "ss.order"), BitfieldExtract(kAlphaTSwap, "ss.ac"));
}

// The fields of a colour or alpha combiner word as shader variables named from `prefix`.
void WriteCombinerFields(ShaderCode& out, std::string_view prefix, std::string_view source,
                         const std::array<ShaderField, 4>& inputs)
{
  static constexpr std::array<char, 4> input_names = {'a', 'b', 'c', 'd'};
  // The callers list the fields as a, b, c, d although d has the lowest bits of the register. A
  // different order would swap operands without any error.
  for (std::size_t i = 0; i < inputs.size(); i++)
    out.Write("    uint {}_{} = {};\n", prefix, input_names[i], BitfieldExtract(inputs[i], source));
  // The comparison number has a meaning when the bias is 3: scale 2 with op 1 gives 5, equality of
  // all 24 bits, and scale 3 gives 6 or 7, the per-channel comparisons.
  out.Write("    uint {0}_bias = {1};\n"
            "    bool {0}_op = bool({2});\n"
            "    bool {0}_clamp = bool({3});\n"
            "    uint {0}_scale = {4};\n"
            "    uint {0}_dest = {5};\n"
            "    uint {0}_compare_op = {0}_scale << 1 | uint({0}_op);\n\n",
            prefix, BitfieldExtract(kCombinerBias, source), BitfieldExtract(kCombinerOp, source),
            BitfieldExtract(kCombinerClamp, source), BitfieldExtract(kCombinerScale, source),
            BitfieldExtract(kCombinerDest, source));
}

// The colour half comes first and leaves color_A and color_B in scope, because alpha comparisons 0
// to 5 reuse them. The prefix selects which pair of colour variables goes into the selectors.
void WriteCombiners(ShaderCode& out, APIType api_type, std::string_view color_input_prefix)
{
  out.Write("    // Colour combiner\n");
  WriteCombinerFields(out, "color", "ss.cc", {kColorA, kColorB, kColorC, kColorD});
  // A, B and C are cut to 8 bits, so a register value of 256 enters as 0 and -1 as 255. D is not
  // cut, which lets a stage build on a result outside 0..255.
  out.Write("    int3 color_A = selectColorInput(s, ss, {0}colors_0, {0}colors_1, color_a) & "
            "int3(255, 255, 255);\n"
            "    int3 color_B = selectColorInput(s, ss, {0}colors_0, {0}colors_1, color_b) & "
            "int3(255, 255, 255);\n"
            "    int3 color_C = selectColorInput(s, ss, {0}colors_0, {0}colors_1, color_c) & "
            "int3(255, 255, 255);\n"
            "    // D keeps its 10 bits and sign.\n"
            "    int3 color_D = selectColorInput(s, ss, {0}colors_0, {0}colors_1, color_d);\n\n",
            color_input_prefix);
  // Both modes end in the same clamp. Without color_clamp the result keeps a signed 11-bit range,
  // which a later stage can read back in full through D.
  out.Write("    int3 color;\n"
            "    if (color_bias != 3u) {{\n"
            "      color = tevLerp3(color_A, color_B, color_C, color_D, color_bias, color_op, "
            "color_scale);\n"
            "    }} else {{\n"
            "      // Compare mode: operations 6 and 7 select per channel.\n"
            "      if (color_compare_op == 6u) {{\n"
            "        color.r = (color_A.r > color_B.r) ? color_C.r : 0;\n"
            "        color.g = (color_A.g > color_B.g) ? color_C.g : 0;\n"
            "        color.b = (color_A.b > color_B.b) ? color_C.b : 0;\n"
            "      }} else if (color_compare_op == 7u) {{\n"
            "        color.r = (color_A.r == color_B.r) ? color_C.r : 0;\n"
            "        color.g = (color_A.g == color_B.g) ? color_C.g : 0;\n"
            "        color.b = (color_A.b == color_B.b) ? color_C.b : 0;\n"
            "      }} else {{\n"
            "        // The others make one comparison that selects all three channels.\n"
            "        color = tevCompare(color_compare_op, color_A, color_B) ? color_C : "
            "int3(0, 0, 0);\n"
            "      }}\n"
            "      color = color_D + color;\n"
            "    }}\n\n"
            "    if (color_clamp)\n"
            "      color = clamp(color, 0, 255);\n"
            "    else\n"
            "      color = clamp(color, -1024, 1023);\n\n"
            "    // Into the register the next stages read\n");
  // All colour inputs have been read by now, so a stage may use one register as both input and
  // destination.
  WriteSwitch(out, api_type, "color_dest", kColorDest, 6, true);
  out.Write("\n");

  out.Write("    // Alpha combiner\n");
  WriteCombinerFields(out, "alpha", "ss.ac", {kAlphaA, kAlphaB, kAlphaC, kAlphaD});
  out.Write("    int alpha_A = 0;\n"
            "    int alpha_B = 0;\n"
            "    // Comparisons 0 to 5 compare the colour inputs and need neither.\n"
            "    if (alpha_bias != 3u || alpha_compare_op > 5u) {{\n"
            "      alpha_A = selectAlphaInput(s, ss, {0}colors_0, {0}colors_1, alpha_a) & 255;\n"
            "      alpha_B = selectAlphaInput(s, ss, {0}colors_0, {0}colors_1, alpha_b) & 255;\n"
            "    }}\n"
            "    int alpha_C = selectAlphaInput(s, ss, {0}colors_0, {0}colors_1, alpha_c) & 255;\n"
            "    int alpha_D = selectAlphaInput(s, ss, {0}colors_0, {0}colors_1, alpha_d);\n\n",
            color_input_prefix);
  out.Write("    int alpha;\n"
            "    if (alpha_bias != 3u) {{\n"
            "      alpha = tevLerp(alpha_A, alpha_B, alpha_C, alpha_D, alpha_bias, alpha_op, "
            "alpha_scale);\n"
            "    }} else {{\n"
            "      if (alpha_compare_op == 6u)\n"
            "        alpha = (alpha_A > alpha_B) ? alpha_C : 0;\n"
            "      else if (alpha_compare_op == 7u)\n"
            "        alpha = (alpha_A == alpha_B) ? alpha_C : 0;\n"
            "      else\n"
            "        alpha = tevCompare(alpha_compare_op, color_A, color_B) ? alpha_C : 0;\n"
            "      alpha = alpha_D + alpha;\n"
            "    }}\n\n"
            "    if (alpha_clamp)\n"
            "      alpha = clamp(alpha, 0, 255);\n"
            "    else\n"
            "      alpha = clamp(alpha, -1024, 1023);\n\n");
  WriteSwitch(out, api_type, "alpha_dest", kAlphaDest, 6, true);
}

// Leaves the final 24-bit depth in zCoord, which WriteFog reads afterwards, so this text has to
// come first. The fragment depth is written for per-pixel depth keys alone.
void WriteDepth(ShaderCode& out, APIType api_type, const ShaderHostConfig& host_config,
                const pixel_ubershader_uid_data& uid_data)
{
  // A scaled depth of 1.0 is 16777216, one above the 24-bit maximum, hence the clamp. Without a
  // reversed range the host value is flipped first: 0.25 becomes 0.75, or 12582912.
  if (host_config.fast_depth_calc)
  {
    out.Write("  int zCoord = int({} * 16777216.0);\n"
              "  zCoord = clamp(zCoord, 0, 0xFFFFFF);\n",
              host_config.backend_reversed_depth_range ? "rawpos.z" : "(1.0 - rawpos.z)");
  }
  else
  {
    out.Write("\tint zCoord = czbias[1].x + int((clipPos.z / clipPos.w) * float(czbias[1].y));\n");
  }

  if (uid_data.per_pixel_depth)
  {
    out.Write("  // z-freeze: the depth comes from the slope of the frozen triangle\n"
              "  if ((bpmem_genmode & {}u) != 0u) {{\n"
              "    float2 screenpos = rawpos.xy * cefbscale.xy;\n",
              kGenModeZFreezeMask);
    // The flip follows the scaling, since 528 counts EFB lines and not host pixels.
    if (api_type == APIType::OpenGL)
      out.Write("    // OpenGL's window origin is at the bottom.\n"
                "    screenpos.y = 528.0 - screenpos.y;\n");
    out.Write("    zCoord = int(czslope.z + czslope.x * screenpos.x + czslope.y * screenpos.y);\n"
              "  }}\n\n");
  }
  // A frozen plane or a projected depth may leave the 24-bit range, as the specialized shader
  // knows: both clamp it before the depth texture adds to it.
  if (!host_config.fast_depth_calc || uid_data.per_pixel_depth)
    out.Write("  zCoord = clamp(zCoord, 0, 0xFFFFFF);\n\n");

  // The mask makes the sum wrap at 24 bits: a depth of 0xFFFFFF plus a texture value of 2 becomes
  // 1. Operation 1 adds the texture to the pixel's depth; other non-zero operations replace the
  // depth.
  out.Write("  // Depth texture\n"
            "  int early_zCoord = zCoord;\n"
            "  if (bpmem_ztex_op != 0u) {{\n"
            "    int ztex = int(czbias[1].w); // fixed bias\n"
            "    // The last stage's texture is the depth texture.\n"
            "    ztex += idot(s.RawTexColor.xyzw, czbias[0].xyzw);\n"
            "    ztex += (bpmem_ztex_op == 1u) ? zCoord : 0;\n"
            "    zCoord = ztex & 0xFFFFFF;\n"
            "  }}\n\n");

  if (uid_data.per_pixel_depth)
  {
    out.Write("  // The depth buffer gets the value before the depth texture with early testing\n"
              "  int zbuffer_zCoord = bpmem_late_ztest ? zCoord : early_zCoord;\n"
              "  depth = {}float(zbuffer_zCoord) / 16777216.0;\n\n",
              host_config.backend_reversed_depth_range ? "" : "1.0 - ");
  }
}

void WriteAlphaTest(ShaderCode& out, const ShaderHostConfig& host_config,
                    const pixel_ubershader_uid_data& uid_data, bool use_framebuffer_fetch)
{
  // The macro has to be defined before the alpha test uses it. Its write-back form needs
  // initial_ocol0, which exists only with framebuffer fetch, so the workaround is limited to that
  // case.
  if (uid_data.early_depth && use_framebuffer_fetch &&
      DriverDetails::HasBug(DriverDetails::BUG_EARLY_DEPTH_DISCARD))
  {
    // Discarding breaks early depth on these drivers; write the old colour back instead.
    out.Write("#define discard_fragment {{ real_ocol0 = float4(initial_ocol0.xyz, 1.0); return; "
              "}}\n");
  }
  else
  {
    out.Write("#define discard_fragment discard\n");
  }
  (void)host_config;

  // The test compares the 8-bit combiner result, so it has to run before main turns an alpha of 1
  // into 0. A pass breaks out of the switch; a failure leaves the shader, which skips the bounding
  // box update and the normal output.
  out.Write("  // Alpha test\n"
            "  if (bpmem_alphaTest != 0u) {{\n"
            "    bool comp0 = alphaCompare(TevResult.a, alphaRef.r, {});\n"
            "    bool comp1 = alphaCompare(TevResult.a, alphaRef.g, {});\n\n"
            "    // Written as if-else so that boolean handling bugs of some drivers stay away.\n"
            "    switch ({}) {{\n"
            "    case 0u: // AND\n"
            "      if (comp0 && comp1) break; else discard_fragment; break;\n"
            "    case 1u: // OR\n"
            "      if (comp0 || comp1) break; else discard_fragment; break;\n"
            "    case 2u: // XOR\n"
            "      if (comp0 != comp1) break; else discard_fragment; break;\n"
            "    case 3u: // XNOR\n"
            "      if (comp0 == comp1) break; else discard_fragment; break;\n"
            "    }}\n"
            "  }}\n\n",
            BitfieldExtract(kAlphaTestComp0, "bpmem_alphaTest"),
            BitfieldExtract(kAlphaTestComp1, "bpmem_alphaTest"),
            BitfieldExtract(kAlphaTestLogic, "bpmem_alphaTest"));
}

void WriteFog(ShaderCode& out)
{
  // zCoord already includes the depth texture, so that texture affects fog. For the range
  // adjustment an offset of 0 gives index 9 and reads entries 9 and 10, while offsets of 1 or more
  // read entries 0 and 1. A function below Exp keeps the linear value. The final blend works in
  // steps of 1/256: fog of 1.0 gives ifog 256 and exactly the fog colour.
  out.Write("  // Fog\n"
            "  uint fog_function = {};\n"
            "  if (fog_function != {:s}) {{\n"
            "    float ze;\n"
            "    if ({} == 0u) {{\n"
            "      // Perspective: ze = A / (B - (Z >> B_SHF))\n"
            "      ze = (cfogf.x * 16777216.0) / float(cfogi.y - (zCoord >> cfogi.w));\n"
            "    }} else {{\n"
            "      // Orthographic: ze = A * Z\n"
            "      ze = cfogf.x * float(zCoord) / 16777216.0;\n"
            "    }}\n\n"
            "    if (bool({})) {{\n"
            "      // ze *= sqrt((x - center)^2 + k^2) / k\n"
            "      float offset = (2.0 * (rawpos.x / cfogf.w)) - 1.0 - cfogf.z;\n"
            "      float floatindex = clamp(9.0 - abs(offset) * 9.0, 0.0, 9.0);\n"
            "      uint indexlower = uint(floatindex);\n"
            "      uint indexupper = indexlower + 1u;\n"
            "      float klower = cfogrange[indexlower >> 2u][indexlower & 3u];\n"
            "      float kupper = cfogrange[indexupper >> 2u][indexupper & 3u];\n"
            "      float k = lerp(klower, kupper, frac(floatindex));\n"
            "      float x_adjust = sqrt(offset * offset + k * k) / k;\n"
            "      ze *= x_adjust;\n"
            "    }}\n\n"
            "    float fog = clamp(ze - cfogf.y, 0.0, 1.0);\n\n"
            "    if (fog_function >= {:s}) {{\n"
            "      if (fog_function == {:s}) {{\n"
            "        fog = 1.0 - exp2(-8.0 * fog);\n"
            "      }} else if (fog_function == {:s}) {{\n"
            "        fog = 1.0 - exp2(-8.0 * fog * fog);\n"
            "      }} else if (fog_function == {:s}) {{\n"
            "        fog = exp2(-8.0 * (1.0 - fog));\n"
            "      }} else if (fog_function == {:s}) {{\n"
            "        fog = 1.0 - fog;\n"
            "        fog = exp2(-8.0 * fog * fog);\n"
            "      }}\n"
            "    }}\n\n"
            "    int ifog = iround(fog * 256.0);\n"
            "    TevResult.rgb = (TevResult.rgb * (256 - ifog) + cfogcolor.rgb * ifog) >> 8;\n"
            "  }}\n\n",
            BitfieldExtract(kFogFunction, "bpmem_fogParam3"), FogType::Off,
            BitfieldExtract(kFogProjection, "bpmem_fogParam3"),
            BitfieldExtract(kFogRangeEnable, "bpmem_fogRangeBase"), FogType::Exp, FogType::Exp,
            FogType::ExpSq, FogType::BackwardsExp, FogType::BackwardsExpSq);
}

void WriteLogicOps(ShaderCode& out, const ShaderHostConfig& host_config, bool use_framebuffer_fetch)
{
  // There are three outcomes: framebuffer fetch computes all 16 operations here, a host with its
  // own logic ops gets no text at all, and the remaining hosts get the four modes that need a
  // different source colour.
  if (use_framebuffer_fetch)
  {
    out.Write("  // Logic operations against the framebuffer\n"
              "  if (logic_op_enable) {{\n"
              "    int4 fb_value = iround(initial_ocol0 * 255.0);\n"
              "    switch (logic_op_mode) {{\n");
    for (u32 i = 0; i < kLogicOps.size(); i++)
      out.Write("      case {}u: TevResult = {}; break;\n", i, kLogicOps[i]);
    // Inverting also sets the bits above the low eight: ~0x0F is 0xFFFFFFF0, which the mask cuts
    // to 0xF0.
    out.Write("    }}\n"
              "    TevResult &= 0xff;\n"
              "  }}\n\n");
  }
  else if (!host_config.backend_logic_op)
  {
    // Without logic ops the blend state approximates them; these modes need the colour changed.
    out.Write("  // Logic operations the blend state cannot express\n"
              "  if (logic_op_enable) {{\n"
              "    switch (logic_op_mode) {{\n"
              "      case {}u: TevResult = int4(0, 0, 0, 0); break; // Clear\n"
              "      case {}u: TevResult ^= 0xff; break; // Copy inverted\n"
              "      case {}u: case {}u: TevResult = int4(255, 255, 255, 255); break; // Set, "
              "invert\n"
              "    }}\n"
              "  }}\n\n",
              static_cast<u32>(LogicOp::Clear), static_cast<u32>(LogicOp::CopyInverted),
              static_cast<u32>(LogicOp::Set), static_cast<u32>(LogicOp::Invert));
  }
}

void WriteOutput(ShaderCode& out, const pixel_ubershader_uid_data& uid_data, bool use_dual_source,
                 bool use_framebuffer_fetch)
{
  if (uid_data.uint_output)
  {
    // An integer target takes the bits unscaled, so the 6-bit format is imitated by clearing the
    // two low bits.
    out.Write("  if (bpmem_rgba6_format)\n"
              "    ocol0 = uint4(TevResult & 0xFC);\n"
              "  else\n"
              "    ocol0 = uint4(TevResult);\n\n");
    return;
  }
  // Shifting before the division gives exact 6-bit levels: 200 >> 2 is 50, stored as 50 / 63.
  // Alpha is cut to six bits whichever format is active, while ocol1 below keeps all eight for the
  // blend factors.
  out.Write("  if (bpmem_rgba6_format)\n"
            "    ocol0.rgb = float3(TevResult.rgb >> 2) / 63.0;\n"
            "  else\n"
            "    ocol0.rgb = float3(TevResult.rgb) / 255.0;\n\n"
            "  if (bpmem_dstalpha != 0u)\n"
            "    ocol0.a = float({} >> 2) / 63.0;\n"
            "  else\n"
            "    ocol0.a = float(TevResult.a >> 2) / 63.0;\n\n",
            BitfieldExtract(kDstAlphaValue, "bpmem_dstalpha"));
  if (use_dual_source || use_framebuffer_fetch)
  {
    out.Write("  // Blending uses the computed alpha, the framebuffer stores the constant one.\n"
              "  ocol1 = float4(0.0, 0.0, 0.0, float(TevResult.a) / 255.0);\n\n");
  }
}

// Does the work of the blend unit in the shader, with initial_ocol0 as the destination and
// real_ocol0 as the result. ocol0 and ocol1 have to be complete, so this comes last in main.
void WriteShaderBlend(ShaderCode& out, APIType api_type)
{
  // With a constant destination alpha, ocol0.a holds the constant, and a source alpha factor taken
  // from it would blend wrongly. ocol1 carries the computed alpha for that case.
  out.Write("  if (blend_enable) {{\n"
            "    float4 src_color;\n"
            "    if (bpmem_dstalpha != 0u) {{\n"
            "      src_color = ocol1;\n"
            "    }} else {{\n"
            "      src_color = ocol0;\n"
            "    }}\n"
            "    float4 blend_src;\n");
  WriteSwitch(out, api_type, "blend_src_factor", kBlendSrcColor, 4, true);
  WriteSwitch(out, api_type, "blend_src_factor_alpha", kBlendSrcAlpha, 4, true);
  out.Write("    float4 blend_dst;\n");
  WriteSwitch(out, api_type, "blend_dst_factor", kBlendDstColor, 4, true);
  WriteSwitch(out, api_type, "blend_dst_factor_alpha", kBlendDstAlpha, 4, true);
  // Subtraction takes the source from the destination: with both factors 1, a framebuffer value of
  // 0.75 and a source of 0.25 give 0.5. Colour and alpha choose their operation separately.
  out.Write(
      "    float4 blend_result;\n"
      "    if (blend_subtract)\n"
      "      blend_result.rgb = initial_ocol0.rgb * blend_dst.rgb - ocol0.rgb * blend_src.rgb;\n"
      "    else\n"
      "      blend_result.rgb = initial_ocol0.rgb * blend_dst.rgb + ocol0.rgb * blend_src.rgb;\n"
      "    if (blend_subtract_alpha)\n"
      "      blend_result.a = initial_ocol0.a * blend_dst.a - ocol0.a * blend_src.a;\n"
      "    else\n"
      "      blend_result.a = initial_ocol0.a * blend_dst.a + ocol0.a * blend_src.a;\n"
      "    real_ocol0 = blend_result;\n"
      "  }} else {{\n"
      "    real_ocol0 = ocol0;\n"
      "  }}\n");
}

void WriteTrailingFunctions(ShaderCode& out)
{
  // The swap table applies to the rasterised colours; the bump alpha fills all four channels as it
  // is. The normalised form copies the top three bits into the low three, so 0xF8 becomes 0xFF.
  // Selectors 2, 3, 4 and 7 read as zero.
  out.Write("\nint4 getRasColor(State s, StageState ss, float4 colors_0, float4 colors_1) {{\n"
            "  uint ras = {};\n"
            "  if (ras < 2u) {{ // colour channel 0 or 1\n"
            "    int4 color = iround(((ras == 0u) ? colors_0 : colors_1) * 255.0);\n"
            "    uint swap = {};\n"
            "    return Swizzle(swap, color);\n"
            "  }} else if (ras == 5u) {{ // alpha bump\n"
            "    return int4(s.AlphaBump, s.AlphaBump, s.AlphaBump, s.AlphaBump);\n"
            "  }} else if (ras == 6u) {{ // normalised alpha bump\n"
            "    int normalized = s.AlphaBump | s.AlphaBump >> 5;\n"
            "    return int4(normalized, normalized, normalized, normalized);\n"
            "  }} else {{\n"
            "    return int4(0, 0, 0, 0);\n"
            "  }}\n"
            "}}\n\n",
            BitfieldExtract(kTevOrderColorChan, "ss.order"), BitfieldExtract(kAlphaRSwap, "ss.ac"));
  // Stages 4 and 5 both read word 2, the even one through the lower selector pair and the odd one
  // through the upper. Colour and alpha select their constants separately, hence two lookups.
  out.Write("int4 getKonstColor(State s, StageState ss) {{\n"
            "  uint tevksel = bpmem_tevksel(ss.stage>>1);\n"
            "  if ((ss.stage & 1u) == 0u)\n"
            "    return int4(konstLookup[{}].rgb, konstLookup[{}].a);\n"
            "  else\n"
            "    return int4(konstLookup[{}].rgb, konstLookup[{}].a);\n"
            "}}\n",
            BitfieldExtract(kKonstEvenColor, "tevksel"),
            BitfieldExtract(kKonstEvenAlpha, "tevksel"), BitfieldExtract(kKonstOddColor, "tevksel"),
            BitfieldExtract(kKonstOddAlpha, "tevksel"));
}
} // namespace

// Assembles the text from top to bottom: key comment, shared headers, outputs, inputs, helpers,
// main and the trailing functions. Many pieces depend on names declared by earlier ones, so the
// calls can't be reordered freely.
ShaderCode GenPixelShader(APIType api_type, const ShaderHostConfig& host_config,
                          const pixel_ubershader_uid_data* uid_data)
{
  const bool per_pixel_lighting = host_config.per_pixel_lighting;
  const bool use_framebuffer_fetch = host_config.backend_shader_framebuffer_fetch;
  const bool use_dual_source =
      host_config.backend_dual_source_blend && !uid_data->no_dual_source_blend;
  const bool stereo = host_config.stereo;
  const u32 num_texgens = uid_data->NumTexGens();

  ShaderCode out;

  ASSERT_MSG_WHERE(VIDEO, !(use_dual_source && use_framebuffer_fetch),
                   "An error occurred.\n\nIf you're using framebuffer fetch, you shouldn't need "
                   "dual source blend!");

  out.Write("// {}\n", IdentityText(*uid_data));
  WriteBitfieldExtractHeader(out, api_type, host_config);
  WritePixelCommonHeader(out, api_type, host_config, host_config.bounding_box_enabled);
  if (per_pixel_lighting)
    WriteUberLightingFunction(out);

  // With fetch the attachment is both read and written under the name real_ocol0. That leaves
  // ocol0 free for a local variable in main, so the code that computes the output is the same for
  // both kinds of host.
  if (use_framebuffer_fetch)
  {
    out.Write("FRAGMENT_OUTPUT_LOCATION(0) FRAGMENT_INOUT vec4 real_ocol0;\n");
  }
  else
  {
    out.Write("FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 0) out {} ocol0;\n",
              uid_data->uint_output ? "uvec4" : "vec4");
  }
  if (use_dual_source)
  {
    out.Write("FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 1) out {} ocol1;\n",
              uid_data->uint_output ? "uvec4" : "vec4");
  }
  // Defined under the same condition as the assignment in WriteDepth. Shaders that don't need it
  // leave gl_FragDepth alone, because writing it normally keeps the GPU from testing depth early.
  if (uid_data->per_pixel_depth)
    out.Write("#define depth gl_FragDepth\n");
  out.Write("\n");

  WriteInputs(out, api_type, host_config, num_texgens);

  if (num_texgens > 0)
    WriteSelectTexCoord(out, api_type, num_texgens);
  WriteSampleTextureWrapper(out, host_config);
  WriteHelperFunctions(out, api_type);

  if (num_texgens > 0)
  {
    // This is a macro because it has to pick up the fixpoint_uv locals at the place of use, inside
    // the stage loop.
    out.Write("#define getTexCoord(index) selectTexCoord((index)");
    for (u32 i = 0; i < num_texgens; i++)
      out.Write(", fixpoint_uv{}", i);
    out.Write(")\n\n");
  }

  if (uid_data->early_depth && host_config.backend_early_z)
    out.Write("FORCE_EARLY_Z;\n\n");

  out.Write("void main()\n{{\n"
            "  float4 rawpos = gl_FragCoord;\n"
            "  uint num_stages = {};\n\n",
            BitfieldExtract(kGenModeNumTevStages, "bpmem_genmode"));
  if (use_framebuffer_fetch)
  {
    // Saves the old framebuffer value before real_ocol0 is overwritten; logic operations, blending
    // and the discard workaround read it.
    out.Write("#ifdef FB_FETCH_VALUE\n"
              "  float4 initial_ocol0 = FB_FETCH_VALUE;\n"
              "#else\n"
              "  float4 initial_ocol0 = real_ocol0;\n"
              "#endif\n"
              "  float4 ocol0;\n");
    if (!use_dual_source)
      out.Write("  float4 ocol1;\n");
  }
  if (host_config.backend_geometry_shaders && stereo)
  {
    if (host_config.backend_gl_layer_in_fs)
      out.Write("  int layer = gl_Layer;\n");
  }
  else
  {
    out.Write("  int layer = 0;\n");
  }
  // tevcoord and s are declared outside the loop because both carry values from stage to stage.
  // The registers start from color[0] to color[3], so a stage can read one that no stage has
  // written yet.
  out.Write("  int3 tevcoord = int3(0, 0, 0);\n"
            "  State s;\n"
            "  s.TexColor = int4(0, 0, 0, 0);\n"
            "  s.RawTexColor = int4(0, 0, 0, 0);\n"
            "  s.AlphaBump = 0;\n");
  for (u32 i = 0; i < 4; i++)
    out.Write("  s.Reg[{}] = color[{}];\n", i, i);
  out.Write("\n");

  if (per_pixel_lighting)
  {
    // Lighting writes to separate variables, since the inputs of a pixel shader can't be assigned
    // to.
    out.Write("  float4 lit_colors_0 = colors_0;\n"
              "  float4 lit_colors_1 = colors_1;\n"
              "  float3 lit_normal = normalize(Normal.xyz);\n"
              "  float3 lit_pos = WorldPos.xyz;\n");
    WriteUberChannelLighting(out, api_type, "lit_pos", "lit_normal", "colors_0", "colors_1",
                             "lit_colors_0", "lit_colors_1");
    out.Write("  // Both channels are lit whatever the channel count says: texgens may read them,\n"
              "  // and the rasterised colour selection of the stages reads the lit values.\n\n");
  }

  // num_stages is the stage count minus one, so the loop includes it and a field of 0 still runs
  // one stage.
  out.Write("  // Main TEV loop\n"
            "  for(uint stage = 0u; stage <= num_stages; stage++)\n"
            "  {{\n"
            "    StageState ss;\n"
            "    ss.stage = stage;\n"
            "    ss.cc = bpmem_combiners(stage).x;\n"
            "    ss.ac = bpmem_combiners(stage).y;\n"
            "    ss.order = bpmem_tevorder(stage>>1);\n"
            "    if ((stage & 1u) == 1u)\n"
            "      ss.order = ss.order >> 12;\n\n");
  if (num_texgens > 0)
    WriteStageTextures(out, num_texgens);
  WriteCombiners(out, api_type, per_pixel_lighting ? "lit_" : "");
  out.Write("  }} // Main TEV loop\n\n");

  // The destination fields of the last stage choose the output, and colour and alpha may come from
  // different registers. An unclamped register can hold -1024 to 1023; the mask wraps it and does
  // not saturate, so 256 becomes 0 and -1 becomes 255.
  out.Write("  // The output registers of the last stage\n"
            "  int4 TevResult;\n"
            "  TevResult.xyz = getTevReg(s, {}).xyz;\n"
            "  TevResult.w = getTevReg(s, {}).w;\n"
            "  TevResult &= 255;\n\n",
            BitfieldExtract(kCombinerDest, "bpmem_combiners(num_stages).x"),
            BitfieldExtract(kCombinerDest, "bpmem_combiners(num_stages).y"));

  WriteDepth(out, api_type, host_config, *uid_data);
  WriteAlphaTest(out, host_config, *uid_data, use_framebuffer_fetch);

  // Both steps must follow the alpha test. The dither offsets are 0, 2, 3 and 1 for the pixels
  // (0,0), (1,0), (0,1) and (1,1). Taking off rgb >> 6 first makes room: 255 becomes 252 and at
  // most 3 is added, so no channel passes 255.
  out.Write("  // An alpha of 1 passes the alpha test but does not blend.\n"
            "  if (TevResult.a == 1) TevResult.a = 0;\n\n"
            "  if (bpmem_dither) {{\n"
            "    // A 2x2 Bayer matrix for 6-bit output, folded into two factors\n"
            "    int2 dither = int2(rawpos.xy) & 1;\n"
            "    TevResult.rgb = (TevResult.rgb - (TevResult.rgb >> 6)) + (dither.x ^ dither.y) * "
            "2 + dither.y;\n"
            "  }}\n\n");

  // Fog changes the colour that the logic operation works on, and WriteOutput converts the
  // finished TevResult, so these three keep this order.
  WriteFog(out);
  WriteLogicOps(out, host_config, use_framebuffer_fetch);
  WriteOutput(out, *uid_data, use_dual_source, use_framebuffer_fetch);

  // Placed after the alpha test, so that pixels which fail it don't widen the box.
  if (host_config.bounding_box_enabled)
  {
    out.Write("  if (bpmem_bounding_box) {{\n"
              "    UpdateBoundingBox(rawpos.xy);\n"
              "  }}\n\n");
  }

  if (use_framebuffer_fetch)
    WriteShaderBlend(out, api_type);

  out.Write("}}\n");
  WriteTrailingFunctions(out);
  return out;
}
} // namespace UberShader
