#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "VideoCommon/BPMemory.h"
#include "VideoCommon/PixelShaderGen.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

namespace
{
using Uid = pixel_shader_uid_data;

// The register files and the configuration as a test leaves them for the next.
class PixelShaderGenTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_bp = bpmem;
    m_saved_xf = xfmem;
    m_saved_config = g_active_config;
    bpmem.fill(0);
    xfmem.fill(0);
    g_active_config.bEnablePixelLighting = false;
    g_active_config.bFastDepthCalc = true;
    g_active_config.bForceTrueColor = true;
    g_active_config.bBBoxEnable = false;
  }
  void TearDown() override
  {
    bpmem = m_saved_bp;
    xfmem = m_saved_xf;
    g_active_config = m_saved_config;
  }

  static u32 Word(const Uid& uid, std::size_t index)
  {
    u32 word;
    std::memcpy(&word, reinterpret_cast<const u8*>(&uid) + 4 * index, 4);
    return word;
  }

private:
  std::array<u32, 256> m_saved_bp{};
  std::array<u32, XFMEM_SIZE> m_saved_xf{};
  VideoConfig m_saved_config;
};

constexpr u32 GenMode(u32 texgens, u32 stages, u32 ind_stages = 0, bool zfreeze = false)
{
  return texgens | (stages - 1) << 10 | ind_stages << 16 | u32{zfreeze} << 19;
}

constexpr u32 AlphaTest(u32 comp0, u32 comp1, u32 logic)
{
  return 0x20 | 0x40 << 8 | comp0 << 16 | comp1 << 19 | logic << 22;
}

// A colour combiner with inputs d, c, b, a and the rest of its fields.
constexpr u32 ColorEnv(u32 a, u32 b, u32 c, u32 d, u32 rest = 0)
{
  return d | c << 4 | b << 8 | a << 12 | rest << 16;
}
constexpr u32 AlphaEnv(u32 a, u32 b, u32 c, u32 d, u32 rswap = 0, u32 tswap = 0, u32 rest = 0)
{
  return rswap | tswap << 2 | d << 4 | c << 7 | b << 10 | a << 13 | rest << 16;
}
// Colour input 15 and alpha input 7 are zero: a stage that reads nothing.
constexpr u32 kZeroColorEnv = ColorEnv(15, 15, 15, 15);
constexpr u32 kZeroAlphaEnv = AlphaEnv(7, 7, 7, 7);
} // namespace

TEST_F(PixelShaderGenTest, EveryFieldLandsInItsWordAndBits)
{
  struct Case
  {
    const char* name;
    std::function<void(Uid&, u32)> set;
    std::size_t word;
    u32 mask;
  };
  const Case cases[] = {
      {"uid_length", [](Uid& u, u32 v) { u.uid_length = v; }, 0, 0xFFFFFFFF},
      {"use_dst_alpha", [](Uid& u, u32 v) { u.use_dst_alpha = v; }, 1, 1u << 4},
      {"no_dual_source_blend", [](Uid& u, u32 v) { u.no_dual_source_blend = v; }, 1, 1u << 5},
      {"alpha_pretest", [](Uid& u, u32 v) { u.alpha_pretest = v; }, 1, 3u << 6},
      {"ind_stages_used", [](Uid& u, u32 v) { u.ind_stages_used = v; }, 1, 0xFu << 8},
      {"num_texgens", [](Uid& u, u32 v) { u.num_texgens = v; }, 1, 0xFu << 12},
      {"num_tev_stages", [](Uid& u, u32 v) { u.num_tev_stages = v; }, 1, 0xFu << 16},
      {"num_ind_stages", [](Uid& u, u32 v) { u.num_ind_stages = v; }, 1, 7u << 20},
      {"alpha_compare0", [](Uid& u, u32 v) { u.alpha_compare0 = v; }, 1, 7u << 23},
      {"alpha_compare1", [](Uid& u, u32 v) { u.alpha_compare1 = v; }, 1, 7u << 26},
      {"alpha_logic", [](Uid& u, u32 v) { u.alpha_logic = v; }, 1, 3u << 29},
      {"fog_proj", [](Uid& u, u32 v) { u.fog_proj = v; }, 1, 1u << 31},
      {"fog_function", [](Uid& u, u32 v) { u.fog_function = v; }, 2, 7u},
      {"fog_range_enabled", [](Uid& u, u32 v) { u.fog_range_enabled = v; }, 2, 1u << 3},
      {"ztex_op", [](Uid& u, u32 v) { u.ztex_op = v; }, 2, 3u << 4},
      {"per_pixel_depth", [](Uid& u, u32 v) { u.per_pixel_depth = v; }, 2, 1u << 6},
      {"depth_mode", [](Uid& u, u32 v) { u.depth_mode = v; }, 2, 7u << 7},
      {"bounding_box", [](Uid& u, u32 v) { u.bounding_box = v; }, 2, 1u << 10},
      {"zfreeze", [](Uid& u, u32 v) { u.zfreeze = v; }, 2, 1u << 11},
      {"num_color_chans", [](Uid& u, u32 v) { u.num_color_chans = v; }, 2, 3u << 12},
      {"rgba6_format", [](Uid& u, u32 v) { u.rgba6_format = v; }, 2, 1u << 14},
      {"dither", [](Uid& u, u32 v) { u.dither = v; }, 2, 1u << 15},
      {"uint_output", [](Uid& u, u32 v) { u.uint_output = v; }, 2, 1u << 16},
      {"blend_enable", [](Uid& u, u32 v) { u.blend_enable = v; }, 2, 1u << 17},
      {"blend_src_factor", [](Uid& u, u32 v) { u.blend_src_factor = v; }, 2, 7u << 18},
      {"blend_src_factor_alpha", [](Uid& u, u32 v) { u.blend_src_factor_alpha = v; }, 2, 7u << 21},
      {"blend_dst_factor", [](Uid& u, u32 v) { u.blend_dst_factor = v; }, 2, 7u << 24},
      {"blend_dst_factor_alpha", [](Uid& u, u32 v) { u.blend_dst_factor_alpha = v; }, 2, 7u << 27},
      {"blend_subtract", [](Uid& u, u32 v) { u.blend_subtract = v; }, 2, 1u << 30},
      {"blend_subtract_alpha", [](Uid& u, u32 v) { u.blend_subtract_alpha = v; }, 2, 1u << 31},
      {"logic_op_with_blend", [](Uid& u, u32 v) { u.logic_op_with_blend = v; }, 3, 1u},
      {"logic_op_enable", [](Uid& u, u32 v) { u.logic_op_enable = v; }, 3, 1u << 1},
      {"logic_op_mode", [](Uid& u, u32 v) { u.logic_op_mode = v; }, 3, 0xFu << 2},
      {"texgen_projection", [](Uid& u, u32 v) { u.texgen_projection = v; }, 3, 0xFFu << 6},
      {"ind_texmap0", [](Uid& u, u32 v) { u.SetIndirectTexMap(0, v); }, 3, 7u << 14},
      {"ind_texcoord0", [](Uid& u, u32 v) { u.SetIndirectTexCoord(0, v); }, 3, 7u << 17},
      {"ind_texmap1", [](Uid& u, u32 v) { u.SetIndirectTexMap(1, v); }, 3, 7u << 20},
      {"ind_texcoord1", [](Uid& u, u32 v) { u.SetIndirectTexCoord(1, v); }, 3, 7u << 23},
      {"ind_texmap2", [](Uid& u, u32 v) { u.SetIndirectTexMap(2, v); }, 3, 7u << 26},
      {"ind_texcoord2", [](Uid& u, u32 v) { u.SetIndirectTexCoord(2, v); }, 3, 7u << 29},
      {"ind_texmap3", [](Uid& u, u32 v) { u.SetIndirectTexMap(3, v); }, 4, 7u},
      {"ind_texcoord3", [](Uid& u, u32 v) { u.SetIndirectTexCoord(3, v); }, 4, 7u << 3},
      // Stage 2's record starts at word 5 + 2 * 5.
      {"color_env", [](Uid& u, u32 v) { u.stages[2].color_env = v; }, 15, 0xFFFFFFu},
      {"alpha_env", [](Uid& u, u32 v) { u.stages[2].alpha_env = v; }, 16, 0xFFFFFu << 4},
      {"stage_texmap", [](Uid& u, u32 v) { u.stages[2].stage_texmap = v; }, 16, 7u << 24},
      {"stage_texcoord", [](Uid& u, u32 v) { u.stages[2].stage_texcoord = v; }, 16, 7u << 27},
      {"stage_tex_enable", [](Uid& u, u32 v) { u.stages[2].stage_tex_enable = v; }, 16, 1u << 30},
      {"stage_colorchan", [](Uid& u, u32 v) { u.stages[2].stage_colorchan = v; }, 17, 7u},
      {"tevind", [](Uid& u, u32 v) { u.stages[2].tevind = v; }, 17, 0x1FFFFFu << 10},
      {"ras_swap", [](Uid& u, u32 v) { u.stages[2].ras_swap = v; }, 18, 0xFFu},
      {"tex_swap", [](Uid& u, u32 v) { u.stages[2].tex_swap = v; }, 18, 0xFFu << 10},
      {"kcsel", [](Uid& u, u32 v) { u.stages[2].kcsel = v; }, 18, 0x1Fu << 18},
      {"kasel", [](Uid& u, u32 v) { u.stages[2].kasel = v; }, 18, 0x1Fu << 23},
      {"lighting", [](Uid& u, u32 v) { u.lighting[1] = v; }, 86, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PixelShaderUid uid;
    c.set(*uid.GetUidData(), ~0u);
    for (std::size_t w = 0; w < sizeof(Uid) / 4; ++w)
      EXPECT_EQ(Word(*uid.GetUidData(), w), w == c.word ? c.mask : 0u) << "word " << w;
  }
}

TEST_F(PixelShaderGenTest, RegistersFillTheirFields)
{
  struct Case
  {
    const char* name;
    std::vector<std::pair<u32, u32>> bp;
    std::function<void()> more;
    std::function<u32(const Uid&)> field;
    u32 expected;
  };
  const auto none = [] {};
  const Case cases[] = {
      {"texgens",
       {{BPMEM_GENMODE, GenMode(5, 1)}},
       none,
       [](const Uid& u) { return u32{u.num_texgens}; },
       5},
      {"stages",
       {{BPMEM_GENMODE, GenMode(0, 7)}},
       none,
       [](const Uid& u) { return u32{u.num_tev_stages}; },
       6},
      {"ind stages",
       {{BPMEM_GENMODE, GenMode(0, 1, 3)}},
       none,
       [](const Uid& u) { return u32{u.num_ind_stages}; },
       3},
      {"dst alpha",
       {{BPMEM_CONSTANTALPHA, 0x100}, {BPMEM_BLENDMODE, 0x10}, {BPMEM_ZCOMPARE, 1}},
       none,
       [](const Uid& u) { return u32{u.use_dst_alpha}; },
       1},
      {"dst alpha needs RGBA6",
       {{BPMEM_CONSTANTALPHA, 0x100}, {BPMEM_BLENDMODE, 0x10}, {BPMEM_ZCOMPARE, 0}},
       none,
       [](const Uid& u) { return u32{u.use_dst_alpha}; },
       0},
      {"rgba6 with true colour off",
       {{BPMEM_ZCOMPARE, 1}, {BPMEM_BLENDMODE, 4}},
       [] { g_active_config.bForceTrueColor = false; },
       [](const Uid& u) { return u32{u.rgba6_format} | u32{u.dither} << 1; },
       3},
      {"rgba6 forced to true colour",
       {{BPMEM_ZCOMPARE, 1}, {BPMEM_BLENDMODE, 4}},
       none,
       [](const Uid& u) { return u32{u.rgba6_format} | u32{u.dither} << 1; },
       0},
      {"logic op",
       {{BPMEM_BLENDMODE, 0x2 | 6 << 12}},
       none,
       [](const Uid& u) { return u32{u.uint_output}; },
       1},
      {"logic op copy is no logic op",
       {{BPMEM_BLENDMODE, 0x2 | 5 << 12}},
       none,
       [](const Uid& u) { return u32{u.uint_output}; },
       0},
      {"logic op under blending",
       {{BPMEM_BLENDMODE, 0x3 | 6 << 12}},
       none,
       [](const Uid& u) { return u32{u.uint_output}; },
       0},
      {"alpha test undetermined",
       {{BPMEM_ALPHACOMPARE, AlphaTest(4, 2, 3)}},
       none,
       [](const Uid& u)
       {
         return u32{u.alpha_pretest} | u32{u.alpha_compare0} << 4 | u32{u.alpha_compare1} << 8 |
                u32{u.alpha_logic} << 12;
       },
       0x3240},
      {"alpha test always passes",
       {{BPMEM_ALPHACOMPARE, AlphaTest(7, 0, 1)}},
       none,
       [](const Uid& u)
       {
         return u32{u.alpha_pretest} | u32{u.alpha_compare0} << 4 | u32{u.alpha_compare1} << 8 |
                u32{u.alpha_logic} << 12;
       },
       2},
      {"alpha test fails early",
       {{BPMEM_ALPHACOMPARE, AlphaTest(0, 4, 0)}},
       none,
       [](const Uid& u)
       { return u32{u.alpha_pretest} | u32{u.alpha_compare0} << 4 | u32{u.alpha_compare1} << 8; },
       1},
      {"alpha test fails late",
       {{BPMEM_ALPHACOMPARE, AlphaTest(0, 4, 0)}, {BPMEM_ZMODE, 1}},
       none,
       [](const Uid& u)
       { return u32{u.alpha_pretest} | u32{u.alpha_compare0} << 4 | u32{u.alpha_compare1} << 8; },
       0x401},
      {"xor of always and never passes",
       {{BPMEM_ALPHACOMPARE, AlphaTest(7, 0, 2)}},
       none,
       [](const Uid& u) { return u32{u.alpha_pretest}; },
       2},
      {"xnor of always and never fails",
       {{BPMEM_ALPHACOMPARE, AlphaTest(7, 0, 3)}},
       none,
       [](const Uid& u) { return u32{u.alpha_pretest}; },
       1},
      {"depth off",
       {{BPMEM_ZMODE, 0}, {BPMEM_ZTEX2, 1 << 2}},
       none,
       [](const Uid& u) { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4; },
       0},
      {"depth late",
       {{BPMEM_ZMODE, 1}},
       none,
       [](const Uid& u) { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4; },
       2},
      {"depth late with depth texture",
       {{BPMEM_ZMODE, 1}, {BPMEM_ZTEX2, 2 << 2}},
       none,
       [](const Uid& u)
       { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4 | u32{u.ztex_op} << 8; },
       0x212},
      {"early depth forced with fast depth",
       {{BPMEM_ZMODE, 1}, {BPMEM_ZCOMPARE, 0x40}},
       none,
       [](const Uid& u) { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4; },
       3},
      {"early depth forced by an undetermined alpha test",
       {{BPMEM_ZMODE, 1}, {BPMEM_ZCOMPARE, 0x40}, {BPMEM_ALPHACOMPARE, AlphaTest(4, 7, 0)}},
       [] { g_active_config.bFastDepthCalc = false; },
       [](const Uid& u) { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4; },
       3},
      {"early depth, exact depth",
       {{BPMEM_ZMODE, 1}, {BPMEM_ZCOMPARE, 0x40}, {BPMEM_ALPHACOMPARE, AlphaTest(7, 7, 0)}},
       [] { g_active_config.bFastDepthCalc = false; },
       [](const Uid& u) { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4; },
       0x11},
      {"early depth with z-freeze",
       {{BPMEM_GENMODE, GenMode(0, 1, 0, true)}, {BPMEM_ZMODE, 1}, {BPMEM_ZCOMPARE, 0x40}},
       none,
       [](const Uid& u)
       { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4 | u32{u.zfreeze} << 8; },
       0x111},
      {"late depth, exact depth",
       {{BPMEM_ZMODE, 1}},
       [] { g_active_config.bFastDepthCalc = false; },
       [](const Uid& u) { return u32{u.depth_mode} | u32{u.per_pixel_depth} << 4; },
       0x12},
      {"fog",
       {{BPMEM_FOGPARAM3, 5u << 21 | 1u << 20}, {BPMEM_FOGRANGE, 1 << 10}},
       none,
       [](const Uid& u)
       { return u32{u.fog_function} | u32{u.fog_proj} << 4 | u32{u.fog_range_enabled} << 8; },
       0x115},
      {"per-pixel lighting colour channels",
       {},
       []
       {
         g_active_config.bEnablePixelLighting = true;
         xfmem[XFMEM_SETNUMCHAN] = 2;
       },
       [](const Uid& u) { return u32{u.num_color_chans} | u.uid_length << 4; },
       2 | 348 << 4},
      {"colour channels need per-pixel lighting",
       {},
       [] { xfmem[XFMEM_SETNUMCHAN] = 2; },
       [](const Uid& u) { return u32{u.num_color_chans}; },
       0},
      {"texgen projection",
       {{BPMEM_GENMODE, GenMode(3, 1)}},
       []
       {
         xfmem[XFMEM_SETTEXMTXINFO + 0] = 2;
         xfmem[XFMEM_SETTEXMTXINFO + 2] = 2;
         xfmem[XFMEM_SETTEXMTXINFO + 3] = 2; // beyond the texgen count
       },
       [](const Uid& u) { return u32{u.texgen_projection}; },
       5},
      {"indirect stage used by a matrix",
       {{BPMEM_GENMODE, GenMode(2, 2, 3)},
        {BPMEM_IND_CMD + 1, 2 | 1 << 9},
        {BPMEM_IREF, 0x3F | 5 << 12 | 1 << 15 | 0x3F << 18}},
       none,
       [](const Uid& u)
       {
         return u32{u.ind_stages_used} | u.GetIndirectTexMap(2) << 4 |
                u.GetIndirectTexCoord(2) << 8 | u.GetIndirectTexMap(3) << 12 |
                u.GetIndirectTexMap(0) << 16;
       },
       0x0154},
      {"indirect stage used by a bump alpha",
       {{BPMEM_GENMODE, GenMode(2, 1, 2)}, {BPMEM_IND_CMD, 1 | 2 << 7}},
       none,
       [](const Uid& u) { return u32{u.ind_stages_used}; },
       2},
      {"indirect stage beyond the count keeps no reference",
       {{BPMEM_GENMODE, GenMode(2, 1, 1)}, {BPMEM_IND_CMD, 1 | 2 << 7}, {BPMEM_IREF, 0x3F << 6}},
       none,
       [](const Uid& u) {
         return u32{u.ind_stages_used} | u.GetIndirectTexMap(1) << 4 |
                u.GetIndirectTexCoord(1) << 8;
       },
       2},
      {"stage after the count is not examined",
       {{BPMEM_GENMODE, GenMode(2, 1, 4)}, {BPMEM_IND_CMD + 1, 3 | 1 << 9}},
       none,
       [](const Uid& u) { return u32{u.ind_stages_used}; },
       0},
      {"combiners",
       {{BPMEM_GENMODE, GenMode(1, 2)},
        {BPMEM_TEV_COLOR_ENV + 2, 0xFFFFFF},
        {BPMEM_TEV_COLOR_ENV + 3, 0xFFFFFF}},
       none,
       [](const Uid& u) { return u32{u.stages[1].color_env} ^ u32 { u.stages[1].alpha_env }; },
       0xFFFFFF ^ 0xFFFFF},
      {"tevind kept whole",
       {{BPMEM_GENMODE, GenMode(1, 1)}, {BPMEM_IND_CMD, 0x1FFFFF}},
       none,
       [](const Uid& u) { return u32{u.stages[0].tevind}; },
       0x1FFFFF},
      {"odd stage texture order",
       {{BPMEM_GENMODE, GenMode(4, 2)},
        {BPMEM_TREF, 6 << 12 | 3 << 15 | 1 << 18 | 1 << 19},
        {BPMEM_TEV_COLOR_ENV + 2, ColorEnv(10, 8, 15, 15)},
        {BPMEM_TEV_COLOR_ENV + 3, kZeroAlphaEnv}},
       none,
       [](const Uid& u)
       {
         const auto& s = u.stages[1];
         return u32{s.stage_texmap} | u32{s.stage_texcoord} << 4 | u32{s.stage_tex_enable} << 8 |
                u32{s.stage_colorchan} << 12;
       },
       0x1136},
      {"disabled texture keeps no map or swap",
       {{BPMEM_GENMODE, GenMode(4, 1)},
        {BPMEM_TREF, 5 | 2 << 3},
        {BPMEM_TEV_COLOR_ENV + 1, AlphaEnv(7, 7, 7, 7, 0, 1)},
        {BPMEM_TEV_KSEL + 2, 0xF}},
       none,
       [](const Uid& u)
       {
         const auto& s = u.stages[0];
         return u32{s.stage_texmap} | u32{s.stage_texcoord} << 4 | u32{s.tex_swap} << 8;
       },
       0x20},
      {"swap tables",
       {{BPMEM_GENMODE, GenMode(1, 1)},
        {BPMEM_TREF, 1 << 6},
        {BPMEM_TEV_COLOR_ENV, ColorEnv(10, 15, 15, 15)},
        {BPMEM_TEV_COLOR_ENV + 1, AlphaEnv(7, 7, 7, 7, 1, 3)},
        {BPMEM_TEV_KSEL + 2, 1 | 2 << 2},
        {BPMEM_TEV_KSEL + 3, 3 | 0 << 2},
        {BPMEM_TEV_KSEL + 6, 3 | 3 << 2},
        {BPMEM_TEV_KSEL + 7, 2 | 1 << 2}},
       none,
       [](const Uid& u) { return u32{u.stages[0].ras_swap} | u32{u.stages[0].tex_swap} << 8; },
       (1 | 2 << 2 | 3 << 4 | 0 << 6) | (3 | 3 << 2 | 2 << 4 | 1 << 6) << 8},
      {"rasterised alpha input reads the channel",
       {{BPMEM_GENMODE, GenMode(1, 1)},
        {BPMEM_TREF, 1 << 7},
        {BPMEM_TEV_COLOR_ENV, kZeroColorEnv},
        {BPMEM_TEV_COLOR_ENV + 1, AlphaEnv(7, 5, 7, 7)}},
       none,
       [](const Uid& u)
       { return u32{u.stages[0].stage_colorchan} | u32{u.stages[0].ras_swap} << 4; },
       1},
      {"konstant selects of an odd stage",
       {{BPMEM_GENMODE, GenMode(1, 2)},
        {BPMEM_TEV_COLOR_ENV, kZeroColorEnv},
        {BPMEM_TEV_COLOR_ENV + 1, kZeroAlphaEnv},
        {BPMEM_TEV_COLOR_ENV + 2, ColorEnv(15, 15, 15, 14)},
        {BPMEM_TEV_COLOR_ENV + 3, kZeroAlphaEnv},
        {BPMEM_TEV_KSEL, 0x1F << 4 | 0x1F << 9 | 13 << 14 | 29 << 19}},
       none,
       [](const Uid& u) {
         return u32{u.stages[1].kcsel} | u32{u.stages[1].kasel} << 8 | u32{u.stages[0].kcsel} << 16;
       },
       13 | 29 << 8},
      {"konstant alpha input reads the selects",
       {{BPMEM_GENMODE, GenMode(1, 1)},
        {BPMEM_TEV_COLOR_ENV, kZeroColorEnv},
        {BPMEM_TEV_COLOR_ENV + 1, AlphaEnv(7, 7, 6, 7)},
        {BPMEM_TEV_KSEL, 12 << 4 | 16 << 9}},
       none,
       [](const Uid& u) { return u32{u.stages[0].kcsel} | u32{u.stages[0].kasel} << 8; },
       12 | 16 << 8},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    bpmem.fill(0);
    xfmem.fill(0);
    g_active_config.bEnablePixelLighting = false;
    g_active_config.bFastDepthCalc = true;
    g_active_config.bForceTrueColor = true;
    for (const auto& [reg, value] : c.bp)
      bpmem[reg] = value;
    c.more();
    const PixelShaderUid uid = GetPixelShaderUid();
    EXPECT_EQ(c.field(*uid.GetUidData()), c.expected);
  }
}

TEST_F(PixelShaderGenTest, IdentityLengthEndsWithTheLastStage)
{
  for (const auto& [stages, lighting, length] :
       {std::tuple{1u, false, 40u}, {16u, false, 340u}, {5u, false, 120u}, {1u, true, 348u}})
  {
    bpmem[BPMEM_GENMODE] = GenMode(0, stages);
    g_active_config.bEnablePixelLighting = lighting;
    EXPECT_EQ(GetPixelShaderUid().GetUidData()->uid_length, length) << stages;
  }
}

TEST_F(PixelShaderGenTest, StateTheTextIgnoresGivesEqualBytes)
{
  const auto build = [](bool garbage)
  {
    bpmem.fill(0);
    xfmem.fill(0);
    bpmem[BPMEM_GENMODE] = GenMode(2, 2, 1);
    bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(7, 7, 0);
    // Stage 0 reads a texture, stage 1 nothing; no stage uses the indirect stage.
    bpmem[BPMEM_TREF] = 1 | 1 << 3 | 1 << 6;
    bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(8, 15, 15, 15);
    bpmem[BPMEM_TEV_COLOR_ENV + 1] = kZeroAlphaEnv;
    bpmem[BPMEM_TEV_COLOR_ENV + 2] = kZeroColorEnv;
    bpmem[BPMEM_TEV_COLOR_ENV + 3] = kZeroAlphaEnv;
    if (garbage)
    {
      bpmem[BPMEM_ALPHACOMPARE] |= 0xFFFF;             // references only
      bpmem[BPMEM_TREF] |= 3 << 7 | 6 << 12 | 5 << 19; // colour channels, disabled map
      bpmem[BPMEM_TEV_KSEL] = 0xFFFFF0;                // no stage reads a konstant
      bpmem[BPMEM_TEV_KSEL + 4] = 0xF;                 // swap table 2, unused
      bpmem[BPMEM_TEV_COLOR_ENV + 1] |= 3 << 0;        // ras swap of a stage without it
      bpmem[BPMEM_TEV_COLOR_ENV + 4] = 0xFFFFFF;       // stage 2 is beyond the count
      bpmem[BPMEM_IND_CMD + 5] = 0x1FFFFF;             // so is stage 5
      bpmem[BPMEM_IREF] = 0xFFFFFF;                    // no indirect stage is used
      bpmem[BPMEM_ZTEX2] |= 3;                         // z texture format, not its op
      xfmem[XFMEM_SETNUMCHAN] = 2;                     // without per-pixel lighting
      xfmem[XFMEM_SETTEXMTXINFO + 4] = 2;              // beyond the texgen count
    }
    return GetPixelShaderUid();
  };
  const PixelShaderUid clean = build(false);
  const PixelShaderUid dirty = build(true);
  EXPECT_TRUE(clean == dirty);
  EXPECT_EQ(std::memcmp(clean.GetUidData(), dirty.GetUidData(), sizeof(Uid)), 0);
  EXPECT_TRUE(build(false) == clean);
}

TEST_F(PixelShaderGenTest, TexGenCountBeyondEightStaysInItsField)
{
  bpmem[BPMEM_GENMODE] = GenMode(12, 2, 4);
  for (u32 i = 0; i < 16; ++i)
    xfmem[XFMEM_SETTEXMTXINFO + i] = 2;
  // Indirect stage 0 is used by stage 1, with map 3 and coordinate 6.
  bpmem[BPMEM_IND_CMD + 1] = 1 << 9;
  bpmem[BPMEM_IREF] = 3 | 6 << 3;
  const PixelShaderUid uid = GetPixelShaderUid();
  const Uid& data = *uid.GetUidData();
  EXPECT_EQ(data.num_texgens, 12u);
  EXPECT_EQ(data.NumTexGens(), 8u);
  EXPECT_EQ(data.texgen_projection, 0xFFu);
  EXPECT_EQ(data.GetIndirectTexMap(0), 3u);
  EXPECT_EQ(data.GetIndirectTexCoord(0), 6u);
  EXPECT_EQ(data.ind_stages_used, 1u);
}

TEST_F(PixelShaderGenTest, HostAdjustmentKeepsOnlyWhatTheHostCanUse)
{
  struct Case
  {
    APIType api;
    bool logic_op, bbox_enabled, backend_bbox;
    bool uint_output, bounding_box;
  };
  const Case cases[] = {
      {APIType::D3D, true, true, true, true, true},
      {APIType::Vulkan, true, true, true, false, true},
      {APIType::D3D, false, false, true, false, false},
      {APIType::OpenGL, false, true, false, false, false},
  };
  for (const Case& c : cases)
  {
    PixelShaderUid uid;
    uid.GetUidData()->uint_output = 1;
    uid.GetUidData()->bounding_box = 1;
    uid.GetUidData()->dither = 1;
    ShaderHostConfig host;
    host.backend_logic_op = c.logic_op;
    host.bounding_box_enabled = c.bbox_enabled;
    host.backend_bbox = c.backend_bbox;
    AdjustPixelShaderUidForHost(c.api, host, &uid);
    EXPECT_EQ(uid.GetUidData()->uint_output, u32{c.uint_output});
    EXPECT_EQ(uid.GetUidData()->bounding_box, u32{c.bounding_box});
    EXPECT_EQ(uid.GetUidData()->dither, 1u);
  }
}
