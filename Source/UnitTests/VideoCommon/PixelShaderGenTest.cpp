/*
 * Checks how emulated GPU registers become a pixel shader identity, and how that identity becomes
 * shader source. The usual path is to write bpmem, xfmem and g_active_config, call
 * GetPixelShaderUid to pack them into the bit-fields of pixel_shader_uid_data, then compare fields
 * or pass the record to the text generator. The text is matched against exact fragments or given
 * to a shader compiler, in tests that are skipped without the tools. Registers, settings and
 * backend abilities are process-wide, so the fixture saves and restores them, and the larger case
 * tables clear the registers again before each row.
 */
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/UniformLayout.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/NullBoundingBox.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"

namespace
{
using Uid = pixel_shader_uid_data;

// The register files and the configuration as a test leaves them for the next.
class PixelShaderGenTest : public ::testing::Test
{
protected:
  // Saves the global state, then sets a known baseline: registers at zero, fast depth and forced
  // true colour on, pixel lighting and the bounding box off. A test therefore names just the state
  // in which it differs, and several expected values below depend on these defaults.
  void SetUp() override
  {
    m_saved_bp = bpmem;
    m_saved_xf = xfmem;
    m_saved_config = g_active_config;
    // The text also reads the backend's abilities; other tests in this program leave theirs.
    m_saved_backend = g_backend_info;
    // The reset must follow the copy above, otherwise TearDown would put the default record back
    // in place of the one other tests rely on.
    g_backend_info = BackendInfo{};
    bpmem.fill(0);
    xfmem.fill(0);
    g_active_config.bEnablePixelLighting = false;
    g_active_config.bFastDepthCalc = true;
    g_active_config.bForceTrueColor = true;
    g_active_config.bBBoxEnable = false;
  }
  // GoogleTest also runs this after an ASSERT has ended the test body early, so a failing test
  // still hands the shared state back.
  void TearDown() override
  {
    bpmem = m_saved_bp;
    xfmem = m_saved_xf;
    g_active_config = m_saved_config;
    g_backend_info = m_saved_backend;
  }

  // Reads the record as plain 32-bit words, which shows where each bit-field really landed. The
  // index counts words, not bytes, and must stay below sizeof(Uid) / 4. Copying with memcpy avoids
  // reading the record through a pointer of another type.
  static u32 Word(const Uid& uid, std::size_t index)
  {
    u32 word;
    std::memcpy(&word, reinterpret_cast<const u8*>(&uid) + 4 * index, 4);
    return word;
  }

private:
  BackendInfo m_saved_backend;
  std::array<u32, 256> m_saved_bp{};
  std::array<u32, XFMEM_SIZE> m_saved_xf{};
  VideoConfig m_saved_config;
};

// The register stores the number of stages minus one, so GenMode(2, 2, 1) is 2 | 1 << 10 | 1 << 16
// = 0x10402. Pass at least one stage: zero would wrap to all ones and spill over every field above
// bit 10.
constexpr u32 GenMode(u32 texgens, u32 stages, u32 ind_stages = 0, bool zfreeze = false)
{
  return texgens | (stages - 1) << 10 | ind_stages << 16 | u32{zfreeze} << 19;
}

// The two references are fixed at 0x20 and 0x40, so cases differ in their compare functions and
// logic alone. In the generated text compare 1 is less, 4 is greater, 6 is greater or equal, and 0
// and 7 are never and always; logic 0 to 3 is and, or, xor, xnor. AlphaTest(4, 7, 0) gives
// 0x3C4020.
constexpr u32 AlphaTest(u32 comp0, u32 comp1, u32 logic)
{
  return 0x20 | 0x40 << 8 | comp0 << 16 | comp1 << 19 | logic << 22;
}

// A colour combiner with inputs d, c, b, a and the rest of its fields.
constexpr u32 ColorEnv(u32 a, u32 b, u32 c, u32 d, u32 rest = 0)
{
  // Arguments run from a to d, but the register holds d in its lowest four bits and a in the
  // highest, so ColorEnv(10, 15, 15, 15) is 0xAFFF. The rest goes above bit 16: bias in two bits,
  // then subtract, clamp, two bits of scale and two of destination.
  return d | c << 4 | b << 8 | a << 12 | rest << 16;
}
// Alpha inputs are three bits wide and start at bit 4, because the low four bits choose the swap
// tables for the rasterised colour and the texture. The fields in rest have the same order as in
// ColorEnv.
constexpr u32 AlphaEnv(u32 a, u32 b, u32 c, u32 d, u32 rswap = 0, u32 tswap = 0, u32 rest = 0)
{
  return rswap | tswap << 2 | d << 4 | c << 7 | b << 10 | a << 13 | rest << 16;
}
// Colour input 15 and alpha input 7 are zero: a stage that reads nothing.
constexpr u32 kZeroColorEnv = ColorEnv(15, 15, 15, 15);
// Works out to 0xFFF0: four inputs of 7, with both swap table choices left at zero.
constexpr u32 kZeroAlphaEnv = AlphaEnv(7, 7, 7, 7);
} // namespace

// Pins the exact bit layout of the identity record. A field that moves, grows or shrinks changes
// the word or the mask in its row, so a deliberate change of layout has to be repeated in this
// table.
TEST_F(PixelShaderGenTest, EveryFieldLandsInItsWordAndBits)
{
  struct Case
  {
    const char* name;
    std::function<void(Uid&, u32)> set;
    // Position in 32-bit words from the start of the record. Stage records take five words each
    // from word 5 on, so stage 2 occupies words 15 to 19.
    std::size_t word;
    // The bits that must be set in that word. Its width is the width of the field, so a two-bit
    // field at bit 6 has the mask 3 << 6 = 0xC0.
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
      {"lighting", [](Uid& u, u32 v) { u.lighting.light_mask = v; }, 86, 0xFFFFFFFF},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    PixelShaderUid uid;
    // A bit-field keeps just its low bits of ~0u, so the whole field turns to ones. The rows that
    // use SetIndirectTexMap and SetIndirectTexCoord also require those methods to cut the value to
    // three bits, since a longer one would show up in the neighbouring field.
    c.set(*uid.GetUidData(), ~0u);
    // Every word of the record is compared, not just the expected one, so a write that strays into
    // another word fails here too.
    for (std::size_t w = 0; w < sizeof(Uid) / 4; ++w)
      EXPECT_EQ(Word(*uid.GetUidData(), w), w == c.word ? c.mask : 0u) << "word " << w;
  }
}

// Checks the step from registers to fields. Each row writes a few registers, builds an identity
// and packs the fields of interest into one number, usually one hexadecimal digit per field, so a
// single comparison covers them together with the fields that have to stay zero.
TEST_F(PixelShaderGenTest, RegistersFillTheirFields)
{
  struct Case
  {
    const char* name;
    // Pairs of register index and value, written in order over cleared registers; a later pair for
    // the same register would replace an earlier one.
    std::vector<std::pair<u32, u32>> bp;
    // Runs after the registers are written and just before the identity is built. It is the place
    // for xfmem and for settings, which the pairs cannot express.
    std::function<void()> more;
    std::function<u32(const Uid&)> field;
    u32 expected;
  };
  const auto none = [] {};
  // Many rows come in pairs that differ in one condition. Destination alpha, for instance, needs
  // the enable bit 0x100, the blend mode bit 0x10 and a ZCOMPARE value of 1; the second row
  // changes just the last of these to 0 and expects the field to be zero.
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
         // This test depends on the pixel's alpha, so both compares and the logic stay in the
         // identity: 4 << 4 | 2 << 8 | 3 << 12 = 0x3240, with a pretest result of 0 for
         // undetermined.
         return u32{u.alpha_pretest} | u32{u.alpha_compare0} << 4 | u32{u.alpha_compare1} << 8 |
                u32{u.alpha_logic} << 12;
       },
       0x3240},
      {"alpha test always passes",
       {{BPMEM_ALPHACOMPARE, AlphaTest(7, 0, 1)}},
       none,
       [](const Uid& u)
       {
         // Always or never passes whatever the alpha is, so the pretest result 2 stands alone and
         // the compares and logic are dropped. Otherwise compare 7 would add 0x70, and states with
         // the same shader would get different identities. A test sure to fail is reduced the same
         // way with depth off, but keeps its compares when depth testing is on, as the two rows
         // after this one expect.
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
         // With per-pixel lighting the identity has to reach the lighting fields, so its length
         // grows to 348 bytes. The row checks this length together with the channel count; the
         // next row sets the same count without lighting and expects zero.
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
         // Value 2 marks a texgen as projected. Texgens 0 and 2 give bits 1 | 4 = 5; texgen 3 is
         // outside the count of three, and keeping its bit would give 13.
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
         // Stage 1 names indirect stage 2 and matrix 1, which sets bit 2 of ind_stages_used. Of
         // the references, six bits for each indirect stage, just map 5 and coordinate 1 of stage
         // 2 remain: 4 | 5 << 4 | 1 << 8 = 0x154. The all-ones references of stages 0 and 3 have
         // to vanish because no stage uses them.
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
         // The command names indirect stage 1 while the count allows just stage 0. The use is
         // still recorded as bit 1, but the map and coordinate read back as zero even though the
         // register holds 0x3F for them.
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
         // An odd stage takes the upper half of its texture order register, twelve bits up. Map 6,
         // coordinate 3, the enable bit and colour channel 1 pack to 0x1136. The combiner reads
         // inputs 10 and 8, the rasterised colour and the texture, so that neither the channel nor
         // the map is dropped as unused.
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
         // Bit 6 of the order is clear, so the texture is off: map 5 and the swap table in use are
         // dropped, while coordinate 2 is kept and gives 0x20.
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
         // Each select register serves two stages, with the even stage at bits 4 and 9 and the odd
         // one at bits 14 and 19. Stage 0 reads no konstant, so its 0x1F is dropped. Stage 1 reads
         // one through colour input 14, which keeps both its selects, 13 and 29, although its
         // alpha combiner reads nothing.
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
    // Every row starts from the baseline again, since the fixture sets it once per test and not
    // once per row. A row that changes another setting needs that setting reset here as well.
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

// The length is 20 bytes plus 20 per stage, so 1, 5 and 16 stages give 40, 120 and 340. Lighting
// data lies behind the room for sixteen stages, which makes the length 348 even with a single
// stage.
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

TEST_F(PixelShaderGenTest, BoundingBoxNeedsTheSettingAndAnActiveBox)
{
  // Enable and Disable take the manager as an argument, so the test needs one of its own,
  // initialised before the first call.
  PixelShaderManager pixel_shader_manager;
  pixel_shader_manager.Init();
  // The global box is moved aside rather than destroyed, and goes back at the end so that later
  // tests find the same object.
  std::unique_ptr<BoundingBox> saved = std::move(g_bounding_box);
  g_bounding_box = std::make_unique<Null::NullBoundingBox>();
  // The field is expected to be 1 just when the setting is on and the box is active; the other two
  // rows each take one of these conditions away.
  for (const auto& [setting, active, expected] :
       {std::tuple{true, true, 1u}, {true, false, 0u}, {false, true, 0u}})
  {
    g_active_config.bBBoxEnable = setting;
    if (active)
      g_bounding_box->Enable(pixel_shader_manager);
    else
      g_bounding_box->Disable(pixel_shader_manager);
    EXPECT_EQ(GetPixelShaderUid().GetUidData()->bounding_box, expected) << setting << active;
  }
  g_bounding_box.reset();
  EXPECT_EQ(GetPixelShaderUid().GetUidData()->bounding_box, 0u);
  g_bounding_box = std::move(saved);
}

// Two register states that lead to the same shader must give the same identity, or the same shader
// would be built more than once. The second state fills fields the shader does not read, and the
// records must still match byte for byte.
TEST_F(PixelShaderGenTest, StateTheTextIgnoresGivesEqualBytes)
{
  // Clears the registers first, so the result depends on the flag alone and not on the order of
  // calls.
  const auto build = [](bool garbage)
  {
    bpmem.fill(0);
    xfmem.fill(0);
    bpmem[BPMEM_GENMODE] = GenMode(2, 2, 1);
    bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(7, 7, 0);
    // Stage 0 reads a texture, stage 1 nothing; no stage uses the indirect stage.
    bpmem[BPMEM_TREF] = 1 | 1 << 3 | 1 << 6;
    // Colour input 8 is the texture. Since stage 0 reads it, its map, its coordinate and swap
    // table 0 count towards the identity and have to stay alike in both states.
    bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(8, 15, 15, 15);
    bpmem[BPMEM_TEV_COLOR_ENV + 1] = kZeroAlphaEnv;
    bpmem[BPMEM_TEV_COLOR_ENV + 2] = kZeroColorEnv;
    bpmem[BPMEM_TEV_COLOR_ENV + 3] = kZeroAlphaEnv;
    if (garbage)
    {
      bpmem[BPMEM_ALPHACOMPARE] |= 0xFFFF;             // references only
      bpmem[BPMEM_TREF] |= 3 << 7 | 6 << 12 | 5 << 19; // colour channels, disabled map
      // The low four bits stay clear on purpose: they are the first half of swap table 0, through
      // which stage 0 reads its texture, and setting them would rightly change the identity.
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
  // Compares the whole record, including the part behind uid_length, which for two stages is 20 +
  // 2 * 20 = 60 bytes. Leftovers in the unused stage records would be found here.
  EXPECT_EQ(std::memcmp(clean.GetUidData(), dirty.GetUidData(), sizeof(Uid)), 0);
  // Building the plain state again after the filled one shows that nothing from the earlier call
  // carries over.
  EXPECT_TRUE(build(false) == clean);
}

// The register can name more texgens than the eight that exist. The identity keeps the raw count
// of 12, NumTexGens limits it to 8, and the projection bits must stop at the eighth. Four more
// bits above them would turn map 3 of indirect stage 0 into 7 and its coordinate 6 into 7, which
// is why these two values are checked.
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

// The register state alone cannot tell what a host is able to do, so AdjustPixelShaderUidForHost
// clears fields afterwards. Here integer output survives on D3D with logic ops but not on Vulkan
// with them, and the bounding box needs both the setting and backend support.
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
    // Serves as a control: dither does not depend on the host in any of these rows, so it has to
    // come through unchanged.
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

namespace
{
// The abilities of the Vulkan backend on lavapipe, and a host with none of them.
using ShaderCompileCheck::LavapipeHost;
using ShaderCompileCheck::MinimalHost;

// A host without native bit-field functions stands for a compiler without the built-in; the
// Vulkan compiler has one, so there the replacements the text defines take another name.
// A host with framebuffer fetch reads the colour through an input attachment, as the Vulkan
// backend declares it on devices that have one.
ShaderCompileCheck::Result CompilePixel(const std::string& text, ShaderHostConfig host)
{
  std::string source;
  // The macro has to come before the text, so that the function the text defines and its calls are
  // renamed together.
  if (!host.backend_bitfield)
    source += "#define bitfieldExtract replaced_bitfieldExtract\n";
  if (host.backend_shader_framebuffer_fetch)
  {
    // Expanding FRAGMENT_INOUT to a plain out leaves real_ocol0 as an ordinary output, while the
    // previous colour is read from in_ocol0, declared here because the generated text expects it
    // to exist.
    source += "#define FRAGMENT_INOUT out\n"
              "layout(set = 3, binding = 0, input_attachment_index = 0) uniform subpassInput "
              "in_ocol0;\n";
  }
  source += text;
  return ShaderCompileCheck::Compile(ShaderStage::Pixel, source,
                                     ShaderCompileCheck::Prelude::VulkanWithSubgroup);
}

// Takes the bare record instead of a PixelShaderUid, so a test can set fields by hand and get the
// text for just that combination. Without further arguments it asks for Vulkan text with no custom
// contents.
std::string Text(const Uid& uid, ShaderHostConfig host, APIType api = APIType::Vulkan,
                 const CustomPixelContents& custom = {})
{
  return GeneratePixelShaderCode(api, host, &uid, custom).GetBuffer();
}

// Sixteen stages whose combiners, konstant selects, swaps, colour channels and indirect commands
// run through their values; `phase` shifts the pattern so that two states cover every value.
void SpreadStages(u32 phase)
{
  // Callers may replace this register afterwards to change the counts. The texture order and
  // select registers below are combined with |=, so bpmem has to be cleared before the call or old
  // bits would mix in.
  bpmem[BPMEM_GENMODE] = GenMode(4, 16, 4);
  for (u32 s = 0; s < 16; ++s)
  {
    const u32 t = s + phase;
    // The fields step at different speeds, so combinations vary from stage to stage. For t = 6 the
    // bias is 2, the operation 1, the clamp 0, the scale 3 and the destination 2, which ColorEnv
    // receives as 2 | 4 | 0 | 48 | 128 = 0xB6.
    const u32 bias = t % 4, op = (t / 4) % 2, clamp = t % 2, scale = (t / 2) % 4, dest = t % 4;
    bpmem[BPMEM_TEV_COLOR_ENV + 2 * s] =
        ColorEnv(t % 16, (t + 3) % 16, (t + 7) % 16, (t + 11) % 16,
                 bias | op << 2 | clamp << 3 | scale << 4 | dest << 6);
    // Alpha gets the neighbouring bias, scale and destination and the opposite operation and
    // clamp. A bias of 3 selects a comparison, so a stage that compares in colour does ordinary
    // arithmetic in alpha, and the other way round.
    bpmem[BPMEM_TEV_COLOR_ENV + 2 * s + 1] =
        AlphaEnv(t % 8, (t + 3) % 8, (t + 5) % 8, (t + 6) % 8, t % 4, (t + 1) % 4,
                 (bias + 1) % 4 | (1 - op) << 2 | (1 - clamp) << 3 | ((scale + 1) % 4) << 4 |
                     ((dest + 1) % 4) << 6);
    // Matrix kinds 1 and 2 only with matrix indices; kind 3 and stray kinds are asserted.
    const u32 matrix_index = t % 4, matrix_kind = matrix_index == 0 ? 0 : (t / 4) % 3;
    // From the low end the fields are the indirect stage, format, bias, bump alpha, matrix index,
    // matrix kind, the two wrap modes and, at bit 20, the flag that adds the previous coordinate.
    // For t = 5 the matrix index and kind are both 1; for t = 4 the index is 0 and so the kind is
    // forced to 0.
    bpmem[BPMEM_IND_CMD + s] = (t % 4) | ((t / 2) % 4) << 2 | (t % 8) << 4 | ((t / 3) % 4) << 7 |
                               matrix_index << 9 | matrix_kind << 11 | (t % 8) << 13 |
                               ((t + 3) % 8) << 16 | (t % 2) << 20;
    // Colour channels 0, 1, 5, 6 and 7 (2-4 name no channel); texture coordinates below 4.
    static constexpr std::array<u32, 5> channels = {0, 1, 5, 6, 7};
    // A texture is switched off whenever t + 1 is a multiple of three, so stages with and without
    // one alternate. For t = 7 the order is 7 | 3 << 3 | 1 << 6 | 5 << 7 = 0x2DF.
    const u32 order = (t % 8) | (t % 4) << 3 | ((t + 1) % 3 != 0) << 6 | channels[t % 5] << 7;
    bpmem[BPMEM_TREF + s / 2] |= order << ((s & 1) ? 12 : 0);
  }
  for (u32 i = 0; i < 8; ++i)
  {
    // Each register holds the selects of two stages, and the odd stage gets the even one's plus
    // 16. With an even phase the colour selects run through the even values and the alpha selects
    // through the odd ones; an odd phase swaps them, so two neighbouring phases reach all 32
    // values for both.
    const u32 k = (2 * i + phase) % 32, a = (2 * i + 1 + phase) % 32;
    bpmem[BPMEM_TEV_KSEL + i] |= (k | a << 5 | ((k + 16) % 32) << 10 | ((a + 16) % 32) << 15) << 4;
    // The low four bits are half a swap table, two components of two bits each. With phase 0 the
    // eight halves are 0, 5, 10, 15, 4, 9, 14 and 3.
    bpmem[BPMEM_TEV_KSEL + i] |= (i * 5 + phase) % 16;
  }
  // The phases in use are 0 to 6, so the xor changes at most the lowest three bits, which hold the
  // map of indirect stage 0.
  bpmem[BPMEM_IREF] = 0xFAC688 ^ phase;
}

// One register state with its settings and host, kept as functions so that it can be replayed for
// several hosts. The compile test runs state first, then host, builds and adjusts the identity,
// and runs adjust last.
struct TextCase
{
  const char* name;
  std::function<void()> state;                 // registers and settings
  std::function<void(Uid&)> adjust;            // fields only the pipeline's adjustments set
  std::function<void(ShaderHostConfig&)> host; // settings of the host word
};

const auto kNoState = [] {};
const auto kNoAdjust = [](Uid&) {};
const auto kNoHost = [](ShaderHostConfig&) {};
// Only hosts that can read the framebuffer get identities in fetch mode.
const auto kFetchHost = [](ShaderHostConfig& h) { h.backend_shader_framebuffer_fetch = true; };

// Builds the list without touching any register; the functions in it do so when a test runs them.
// The loops below capture by value because their counters are gone by that time.
std::vector<TextCase> TextCases()
{
  std::vector<TextCase> cases = {
      {"one plain stage", [] { bpmem[BPMEM_GENMODE] = GenMode(1, 1); }, kNoAdjust, kNoHost},
      {"no texgens", [] { bpmem[BPMEM_GENMODE] = GenMode(0, 2); }, kNoAdjust, kNoHost},
      {"tev spread 0", [] { SpreadStages(0); }, kNoAdjust, kNoHost},
      {"tev spread 1", [] { SpreadStages(1); }, kNoAdjust, kNoHost},
      {"tev spread 2 with eight texgens",
       []
       {
         // The spread has to come first, since it writes GENMODE itself and would undo the counts
         // set below.
         SpreadStages(2);
         bpmem[BPMEM_GENMODE] = GenMode(8, 16, 3);
       },
       kNoAdjust, kNoHost},
      {"tev compares, every op and scale",
       []
       {
         bpmem[BPMEM_GENMODE] = GenMode(1, 8);
         for (u32 s = 0; s < 8; ++s)
         {
           // Bias 3 turns the combiner into a comparison, and the scale field then selects what is
           // compared. Eight stages cover both operations with all four scales: stage 5 has 3 | 1
           // << 2 | 2 << 4 | 1 << 6 = 0x67.
           const u32 rest = 3 | (s & 1) << 2 | (s >> 1) << 4 | (s % 4) << 6;
           bpmem[BPMEM_TEV_COLOR_ENV + 2 * s] = ColorEnv(0, 2, 4, 6, rest);
           bpmem[BPMEM_TEV_COLOR_ENV + 2 * s + 1] = AlphaEnv(0, 1, 2, 3, 0, 0, rest);
         }
       },
       kNoAdjust, kNoHost},
      {"texgen count 12", [] { SpreadStages(3), bpmem[BPMEM_GENMODE] = GenMode(12, 16, 4); },
       kNoAdjust, kNoHost},
  };
  // Every compare function, each logic twice.
  for (u32 comp0 = 0; comp0 < 8; ++comp0)
  {
    cases.push_back({"alpha test",
                     [=]
                     {
                       bpmem[BPMEM_GENMODE] = GenMode(1, 1);
                       bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(comp0, (comp0 + 3) % 8, comp0 % 4);
                       // With depth testing on, a test that is sure to fail keeps its compare
                       // functions in the identity, so the generator still has to write them out.
                       bpmem[BPMEM_ZMODE] = 1;
                     },
                     kNoAdjust, kNoHost});
  }
  const std::vector<TextCase> more = {
      {"z texture add, late depth",
       []
       {
         bpmem[BPMEM_GENMODE] = GenMode(2, 2);
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ZTEX2] = 1 << 2;
       },
       kNoAdjust, [](ShaderHostConfig& h) { h.fast_depth_calc = false; }},
      {"z texture replace feeding fog",
       []
       {
         bpmem[BPMEM_GENMODE] = GenMode(2, 2);
         bpmem[BPMEM_ZTEX2] = 2 << 2;
         bpmem[BPMEM_FOGPARAM3] = 2u << 21;
       },
       kNoAdjust, [](ShaderHostConfig& h) { h.fast_depth_calc = true; }},
      {"z-freeze",
       []
       {
         bpmem[BPMEM_GENMODE] = GenMode(1, 1, 0, true);
         bpmem[BPMEM_ZMODE] = 1;
       },
       kNoAdjust, kNoHost},
      {"forced early depth",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ZCOMPARE] = 0x40;
         bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
       },
       kNoAdjust, [](ShaderHostConfig& h) { h.fast_depth_calc = true; }},
      {"early depth written by the shader",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ZCOMPARE] = 0x40;
         g_active_config.bFastDepthCalc = false;
       },
       kNoAdjust, kNoHost},
      {"early depth, alpha ignored",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
       },
       [](Uid& u)
       {
         // The registers do not select this depth mode, so it is put into the record by hand,
         // together with the shader's own depth output.
         u.depth_mode = static_cast<u32>(DepthTestMode::EarlyAlphaIgnored);
         u.per_pixel_depth = 1;
       },
       kNoHost},
      {"early depth through framebuffer fetch",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
       },
       [](Uid& u)
       {
         // Reading the framebuffer goes with a single colour output, so dual source blending is
         // switched off along with the new depth mode.
         u.depth_mode = static_cast<u32>(DepthTestMode::EarlyFramebufferFetch);
         u.no_dual_source_blend = 1;
       },
       kFetchHost},
      {"dither in RGBA6",
       []
       {
         // Dithering needs all three of these: a six-bit format, the dither bit of the blend mode,
         // and true colour not being forced. Leaving one out would give an identity without it.
         bpmem[BPMEM_ZCOMPARE] = 1;
         bpmem[BPMEM_BLENDMODE] = 1 << 2;
         g_active_config.bForceTrueColor = false;
       },
       kNoAdjust, kNoHost},
      {"destination alpha",
       []
       {
         bpmem[BPMEM_ZCOMPARE] = 1;
         bpmem[BPMEM_BLENDMODE] = 1 << 4;
         bpmem[BPMEM_CONSTANTALPHA] = 0x1FF;
       },
       kNoAdjust, kNoHost},
      {"integer output with an alpha test",
       []
       {
         bpmem[BPMEM_BLENDMODE] = 0x2 | 6 << 12;
         bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
       },
       [](Uid& u)
       {
         // The host adjustment clears integer output for Vulkan. Setting it here works because
         // adjust runs after that step, and it brings the integer output text to the compiler as
         // well.
         u.uint_output = 1;
         u.no_dual_source_blend = 1;
       },
       kNoHost},
      {"bounding box", [] { g_active_config.bBBoxEnable = true; },
       [](Uid& u) { u.bounding_box = 1; },
       [](ShaderHostConfig& h) { h.bounding_box_enabled = true; }},
      {"no dual source", kNoState, [](Uid& u) { u.no_dual_source_blend = 1; }, kNoHost},
      {"per-pixel lighting, two channels",
       []
       {
         g_active_config.bEnablePixelLighting = true;
         xfmem[XFMEM_SETNUMCHAN] = 2;
       },
       kNoAdjust, [](ShaderHostConfig& h) { h.per_pixel_lighting = true; }},
      {"per-pixel lighting, no channel", [] { g_active_config.bEnablePixelLighting = true; },
       kNoAdjust, [](ShaderHostConfig& h) { h.per_pixel_lighting = true; }},
      {"manual sampling", [] { SpreadStages(4); }, kNoAdjust,
       [](ShaderHostConfig& h) { h.manual_texture_sampling = true; }},
      {"manual sampling, custom sizes", [] { SpreadStages(5); }, kNoAdjust,
       [](ShaderHostConfig& h)
       {
         h.manual_texture_sampling = true;
         h.manual_texture_sampling_custom_texture_sizes = true;
       }},
      {"sampler LOD bias", [] { SpreadStages(6); }, kNoAdjust,
       [](ShaderHostConfig& h) { h.backend_sampler_lod_bias = true; }},
      {"sample shading", kNoState, kNoAdjust,
       [](ShaderHostConfig& h)
       {
         h.msaa = true;
         h.ssaa = true;
       }},
      {"centroid sampling", kNoState, kNoAdjust, [](ShaderHostConfig& h) { h.msaa = true; }},
      {"stereo with the layer readable", kNoState, kNoAdjust,
       [](ShaderHostConfig& h)
       {
         h.stereo = true;
         h.backend_gl_layer_in_fs = true;
       }},
      {"reversed depth range",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
         g_active_config.bFastDepthCalc = false;
       },
       kNoAdjust,
       [](ShaderHostConfig& h)
       {
         h.backend_reversed_depth_range = true;
         // The compile test first copies the setting into the host, and it is off here so that the
         // identity asks for per-pixel depth. Turning it on again at this point joins a shader
         // that writes depth with the fast depth path of the host.
         h.fast_depth_calc = true;
       }},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  // Function 3 is left out because it has no name; the fog test near the end covers it and checks
  // the warning.
  for (u32 fog : {1u, 2u, 4u, 5u, 6u, 7u})
  {
    for (u32 range = 0; range < 2; ++range)
    {
      cases.push_back({"fog",
                       [=]
                       {
                         // Bit 20 chooses the projection and is the inverse of range, so each
                         // function runs once with it set and no range adjustment, and once the
                         // other way round.
                         bpmem[BPMEM_FOGPARAM3] = fog << 21 | (range ? 0 : 1u << 20);
                         bpmem[BPMEM_FOGRANGE] = range << 10;
                       },
                       kNoAdjust, kNoHost});
    }
  }
  // Each of the sixteen modes is tried in both forms: carried out wholly in the shader, which has
  // to read the framebuffer, and as a change of the colour that helps ordinary blending, which
  // needs no special host.
  for (u32 mode = 0; mode < 16; ++mode)
  {
    cases.push_back({"logic op in the shader", kNoState,
                     [=](Uid& u)
                     {
                       u.logic_op_enable = 1;
                       u.logic_op_mode = mode;
                       u.no_dual_source_blend = 1;
                     },
                     kFetchHost});
    cases.push_back({"logic op helping blending", kNoState,
                     [=](Uid& u)
                     {
                       u.logic_op_with_blend = 1;
                       u.logic_op_mode = mode;
                     },
                     kNoHost});
  }
  for (u32 factor = 0; factor < 8; ++factor)
  {
    cases.push_back({"framebuffer blend", [] { bpmem[BPMEM_CONSTANTALPHA] = 0x100; },
                     [=](Uid& u)
                     {
                       // The four factor fields are offset by 0, 1, 2 and 3, so over eight cases
                       // each field takes every value from 0 to 7. For factor 6 they are 6, 7, 0
                       // and 1. The two subtract flags are the low bits of the counter and go
                       // through their four combinations twice.
                       u.blend_enable = 1;
                       u.no_dual_source_blend = 1;
                       u.use_dst_alpha = factor & 1;
                       u.blend_src_factor = factor;
                       u.blend_src_factor_alpha = (factor + 1) % 8;
                       u.blend_dst_factor = (factor + 2) % 8;
                       u.blend_dst_factor_alpha = (factor + 3) % 8;
                       u.blend_subtract = factor & 1;
                       u.blend_subtract_alpha = (factor >> 1) & 1;
                     },
                     kFetchHost});
  }
  return cases;
}
} // namespace

// Works in two phases. The main thread first generates the text for each case and host, because
// generation reads the global registers, settings and backend abilities; the worker threads then
// just compile finished strings.
TEST_F(PixelShaderGenTest, EveryStateCompilesForVulkanOnBothHosts)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  AlertRecorder alerts;
  // Everything a worker needs, plus a slot for its answer. The host is stored as well, because
  // CompilePixel chooses its extra declarations from it.
  struct Job
  {
    std::string name;
    std::string text;
    ShaderHostConfig host;
    ShaderCompileCheck::Result result;
  };
  std::vector<Job> jobs;
  for (const TextCase& c : TextCases())
  {
    for (const auto& [host_name, base_host] :
         {std::pair{"lavapipe", LavapipeHost()}, std::pair{"minimal", MinimalHost()}})
    {
      bpmem.fill(0);
      xfmem.fill(0);
      g_active_config.bEnablePixelLighting = false;
      g_active_config.bFastDepthCalc = true;
      g_active_config.bForceTrueColor = true;
      g_active_config.bBBoxEnable = false;
      c.state();
      ShaderHostConfig host = base_host;
      // Follows the case's own change of the setting and precedes its host function, so the host
      // agrees with the setting unless the case overrides it on purpose.
      host.fast_depth_calc = g_active_config.bFastDepthCalc;
      c.host(host);
      PixelShaderUid uid = GetPixelShaderUid();
      AdjustPixelShaderUidForHost(APIType::Vulkan, host, &uid);
      // Has to come after the host adjustment, which might otherwise clear the very fields a case
      // sets by hand.
      c.adjust(*uid.GetUidData());
      jobs.push_back(
          {std::string(c.name) + " on " + host_name, Text(*uid.GetUidData(), host), host, {}});
    }
  }

  // The compiler runs are independent; a few at a time.
  std::atomic<std::size_t> next = 0;
  // The job list has its final size before the first thread starts, so no element moves while a
  // worker holds an index into it.
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w)
  {
    workers.emplace_back(
        [&]
        {
          // The atomic increment gives each index to one worker, so no two write the same result
          // and no lock is needed. A worker stops at the first index past the end.
          for (std::size_t i = next++; i < jobs.size(); i = next++)
            jobs[i].result = CompilePixel(jobs[i].text, jobs[i].host);
        });
  }
  // Results may be read only after all workers have finished, and a std::thread that is destroyed
  // without being joined would end the program.
  for (std::thread& worker : workers)
    worker.join();
  for (const Job& job : jobs)
    EXPECT_TRUE(job.result.ok) << job.name << "\n" << job.result.log;
}

// Checks the generated source piece by piece. The fragments have to match character for character,
// tabs and line breaks included, so a change of spacing in the generator shows up here although
// the shader would mean the same.
TEST_F(PixelShaderGenTest, TextPiecesFollowTheState)
{
  struct Case
  {
    const char* name;
    std::function<void()> state;
    std::function<void(Uid&)> adjust;
    APIType api;
    std::vector<std::string> present;
    // Guards against leftovers: lines that must not appear in this state even when all the
    // expected ones do.
    std::vector<std::string> absent;
  };
  // Sets up one stage that samples map 0 at coordinate 0. With no texgens there is no coordinate
  // to sample at, and the same stage must then yield zeros instead of a texture read.
  const auto one_tex_stage = [](u32 texgens)
  {
    bpmem[BPMEM_GENMODE] = GenMode(texgens, 1);
    bpmem[BPMEM_TREF] = 1 << 6;
    bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(8, 15, 15, 15);
    // Swap table 0 keeps the components in place.
    bpmem[BPMEM_TEV_KSEL] = 1 << 2;
    bpmem[BPMEM_TEV_KSEL + 1] = 2 | 3 << 2;
  };
  const Case cases[] = {
      {"combiner with bias, scale and clamp",
       [] { bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(1, 2, 3, 4, 1 | 0 << 2 | 1 << 3 | 1 << 4); },
       kNoAdjust,
       APIType::Vulkan,
       {"\tprev.rgb = clamp((((tevin_d.rgb + 128) << 1) + (((((tevin_a.rgb<<8) + "
        "(tevin_b.rgb-tevin_a.rgb)*(tevin_c.rgb+(tevin_c.rgb>>7))) << 1) + 128)>>8)), "
        "int3(0,0,0), int3(255,255,255));"},
       {}},
      {"comparing combiner, halved scale",
       []
       {
         // Comparison with operation 1 and scale 3 tests equality for each component, and with the
         // clamp bit clear the range is -1024 to 1023. Destination 2 is c1, so the last stage's
         // colour has to be copied to prev at the end.
         bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(1, 2, 3, 4, 3 | 1 << 2 | 3 << 4 | 2 << 6);
         // Bias 2 subtracts 128, operation 1 subtracts the blended term and scale 3 halves the
         // result. The destination is already prev, so no copy of prev.a onto itself may appear.
         bpmem[BPMEM_TEV_COLOR_ENV + 1] = AlphaEnv(1, 2, 3, 4, 0, 0, 2 | 1 << 2 | 3 << 4);
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\tc1.rgb = clamp(   tevin_d.rgb + ((int3(1,1,1) - sign(abs(tevin_a.rgb - "
        "tevin_b.rgb))) * tevin_c.rgb), int3(-1024,-1024,-1024), int3(1023,1023,1023));\n",
        "\tprev.a = clamp((((tevin_d.a - 128)) - (((((tevin_a.a<<8) + "
        "(tevin_b.a-tevin_a.a)*(tevin_c.a+(tevin_c.a>>7)))))>>8)) >> 1, -1024, 1023);\n",
        "\tprev.rgb = c1.rgb;\n"},
       {"\tprev.a = prev.a;\n"}},
      {"no texgens",
       [=] { one_tex_stage(0); },
       kNoAdjust,
       APIType::Vulkan,
       {"\tint2 fixpoint_uv0 = int2(0, 0);\n\n", "\ttextemp = int4(0, 0, 0, 0);\n",
        "\tfrag_input.tex0 = vec3(0, 0, 0);\n"},
       {"sampleTextureWrapper(0u"}},
      {"texture disabled with texgens",
       [] { bpmem[BPMEM_GENMODE] = GenMode(3, 1); },
       kNoAdjust,
       APIType::Vulkan,
       {"\ttextemp = int4(255, 255, 255, 255);\n", "\tfrag_input.tex2 = tex2;\n",
        "\tfrag_input.tex3 = vec3(0, 0, 0);\n", "\tfrag_input.tex7 = vec3(0, 0, 0);\n"},
       {"\tfrag_input.tex2 = vec3"}},
      {"eight texgens",
       [=] { one_tex_stage(8); },
       kNoAdjust,
       APIType::Vulkan,
       {"\trawtextemp = sampleTextureWrapper(0u, tevcoord.xy, layer);\n",
        "\ttextemp = rawtextemp.rgba;\n", "\tfrag_input.tex7 = tex7;\n"},
       {"= vec3(0, 0, 0);\n\tOrvexFragmentOutput"}},
      {"depth texture op 3 replaces",
       []
       {
         // Operation 3 is expected to act like replace: the result is the texture value plus the
         // bias, without the old zCoord. Depth testing is off in this case, and fog is what makes
         // use of the new depth.
         bpmem[BPMEM_ZTEX2] = 3 << 2;
         bpmem[BPMEM_FOGPARAM3] = 2u << 21;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\tzCoord = idot(czbias[0].xyzw, frag_output.last_texture.xyzw) + czbias[1].w ;\n"},
       {"+ zCoord;"}},
      {"z-freeze on OpenGL",
       [] { bpmem[BPMEM_GENMODE] = GenMode(1, 1, 0, true); },
       kNoAdjust,
       APIType::OpenGL,
       {"\tscreenpos.y = 528.0 - screenpos.y;\n"},
       {}},
      {"z-freeze on Vulkan",
       [] { bpmem[BPMEM_GENMODE] = GenMode(1, 1, 0, true); },
       kNoAdjust,
       APIType::Vulkan,
       {"\tint zCoord = int(czslope.z + czslope.x * screenpos.x + czslope.y * screenpos.y);\n"},
       {"screenpos.y = 528"}},
      {"alpha test on D3D",
       []
       {
         bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
         bpmem[BPMEM_ZMODE] = 1;
         // With exact depth the shader writes depth itself, so the failing branch has to give
         // depth a value next to the two colours before it discards and returns.
         g_active_config.bFastDepthCalc = false;
       },
       kNoAdjust,
       APIType::D3D,
       {"\tif(!( (prev.a >  alphaRef.r) && (true))) {\n\t\tocol0 = float4(0.0, 0.0, 0.0, "
        "0.0);\n\t\tocol1 = float4(0.0, 0.0, 0.0, 0.0);\n\t\tdepth = 0.0;\n\t\tdiscard;\n\t\t"
        "return;\n\t}\n"},
       {}},
      {"alpha test ignored by early depth",
       [] { bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(1, 6, 3); },
       [](Uid& u)
       {
         // In this mode a pixel that fails the alpha test is not discarded; its colour is set to
         // zero and the shader goes on. There is no second output, so ocol1 must not be mentioned
         // either.
         u.depth_mode = static_cast<u32>(DepthTestMode::EarlyAlphaIgnored);
         u.no_dual_source_blend = 1;
       },
       APIType::D3D,
       {"\tif(!( (prev.a <  alphaRef.r) == (prev.a >= alphaRef.g))) {\n\t\tocol0 = "
        "float4(0.0, 0.0, 0.0, 0.0);\n\t}\n"},
       {"discard", "ocol1"}},
      {"alpha test that always passes",
       [] { bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(7, 0, 1); },
       kNoAdjust,
       APIType::Vulkan,
       {},
       {"alphaRef.r", "discard"}},
      {"forced early depth",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         bpmem[BPMEM_ZCOMPARE] = 0x40;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"FORCE_EARLY_Z; \n"},
       {"depth = ", "gl_FragDepth"}},
      {"late depth written by the shader",
       []
       {
         bpmem[BPMEM_ZMODE] = 1;
         g_active_config.bFastDepthCalc = false;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"#define depth gl_FragDepth\n", "\tdepth = 1.0 - float(zCoord) / 16777216.0;\n",
        "\tint zCoord = czbias[1].x + int((clipPos.z / clipPos.w) * float(czbias[1].y));\n"},
       {"FORCE_EARLY_Z"}},
      {"rasterised colour channel 2 names no channel",
       []
       {
         // Channel 2 has no colour to read, and the generator puts a marker name in its place. The
         // swap registers are zero here, which makes every component red and gives the rrrr. The
         // texts of this test are compared and not compiled, so a name nobody declares does no
         // harm.
         bpmem[BPMEM_TREF] = 2 << 7;
         bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(10, 15, 15, 15);
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\trastemp = ERROR13.rrrr;\n"},
       {}},
      {"konstant and swaps",
       []
       {
         bpmem[BPMEM_GENMODE] = GenMode(1, 1);
         // Bit 6 enables the texture and the bit above it selects colour channel 1, hence col1 in
         // the expected text.
         bpmem[BPMEM_TREF] = 1 << 6 | 1 << 7;
         bpmem[BPMEM_TEV_COLOR_ENV] = ColorEnv(14, 10, 8, 15);
         bpmem[BPMEM_TEV_COLOR_ENV + 1] = AlphaEnv(6, 7, 7, 7, 1, 0);
         // Select 21 reads the green of konstant 1 and select 30 the alpha of konstant 2. The low
         // bits hold red 0 and green 3 of swap table 0; the next register is zero, so the texture
         // is read as rarr.
         bpmem[BPMEM_TEV_KSEL] = 21 << 4 | 30 << 9 | 3 << 2;
         // Swap table 1 maps red to 2 and green to 1, and the following register adds 3 and 0,
         // which gives the bgar on the rasterised colour.
         bpmem[BPMEM_TEV_KSEL + 2] = 2 | 1 << 2;
         bpmem[BPMEM_TEV_KSEL + 3] = 3;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\tkonsttemp = int4(k[1].ggg, k[2].a);\n", "\trastemp = iround(col1 * 255.0).bgar;\n",
        "\ttextemp = rawtextemp.rarr;\n",
        "\ttevin_a = int4(konsttemp.rgb, konsttemp.a)&int4(255, 255, 255, 255);\n",
        "\ttevin_d = int4(int3(0,0,0), 0);\n"},
       {}},
      {"indirect stage with a static matrix",
       []
       {
         bpmem[BPMEM_GENMODE] = GenMode(2, 1, 1);
         bpmem[BPMEM_IREF] = 4 | 1 << 3;
         // Format 1 shifts the sample right by 3, bias 5 (binary 101) adds one to x and z, and
         // bump alpha 2 takes y. Matrix 3 uses rows cindmtx[4] and [5], as 2 * (3 - 1) = 4. Wrap
         // mode 1 limits s to 256 texels, mode 6 sets t to zero, and bit 20 adds the result to the
         // previous coordinate.
         bpmem[BPMEM_IND_CMD] = 0 | 1 << 2 | 5 << 4 | 2 << 7 | 3 << 9 | 1 << 13 | 6 << 16 | 1 << 20;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\ttempcoord = fixpoint_uv1 >> cindscale[0].xy;\n",
        "\tint3 iindtex0 = sampleTextureWrapper(4u, tempcoord, layer).abg;\n",
        "\talphabump = (iindtex0.y << 5) & 248;\n", "\tint3 iindtevcrd0 = iindtex0 >> 3;\n",
        "\tiindtevcrd0.xz += int2(1, 1);\n",
        "\tint2 indtevtrans0 = int2(idot(cindmtx[4].xyz, iindtevcrd0), idot(cindmtx[5].xyz, "
        "iindtevcrd0)) >> 3;\n",
        "\tif (cindmtx[4].w >= 0) indtevtrans0 >>= cindmtx[4].w;\n"
        "\telse indtevtrans0 <<= (-cindmtx[4].w);\n",
        "\twrappedcoord.x = fixpoint_uv0.x & ((256<<7) - 1);\n", "\twrappedcoord.y = 0;\n",
        "\ttevcoord.xy += wrappedcoord + indtevtrans0;\n"},
       {}},
      {"logic op helping blending with an inverting mode",
       kNoState,
       [](Uid& u)
       {
         u.logic_op_with_blend = 1;
         u.logic_op_mode = 12;
       },
       APIType::Vulkan,
       {"\tprev ^= 255;\n"},
       {"fb_value"}},
      {"logic op helping blending with a mode blending covers",
       kNoState,
       [](Uid& u)
       {
         // Mode 7 needs no help from the shader, so neither a replaced colour nor an inverted one
         // may be written, unlike mode 12 above.
         u.logic_op_with_blend = 1;
         u.logic_op_mode = 7;
       },
       APIType::Vulkan,
       {},
       {"\tprev = int4", "prev ^= 255"}},
      {"logic op through framebuffer fetch",
       kNoState,
       [](Uid& u)
       {
         u.logic_op_enable = 1;
         u.logic_op_mode = 9;
         u.no_dual_source_blend = 1;
       },
       APIType::Vulkan,
       {"FRAGMENT_OUTPUT_LOCATION(0) FRAGMENT_INOUT vec4 real_ocol0;\n",
        "\tint4 fb_value = iround(initial_ocol0 * 255.0);\n\tprev = (~(prev ^ fb_value)) & 0xff;\n",
        "\treal_ocol0 = ocol0;\n"},
       {"ocol1"}},
      {"framebuffer blend",
       [] { bpmem[BPMEM_ZCOMPARE] = 1; },
       [](Uid& u)
       {
         u.blend_enable = 1;
         u.no_dual_source_blend = 1;
         u.use_dst_alpha = 1;
         // Colour factor 4 is the source alpha, taken from ocol1 because ocol0.a carries the
         // constant destination alpha in this state. Subtraction is on for colour alone, so rgb
         // becomes destination minus source while alpha is still a sum.
         u.blend_src_factor = 4;
         u.blend_src_factor_alpha = 3;
         u.blend_dst_factor = 2;
         u.blend_dst_factor_alpha = 7;
         u.blend_subtract = 1;
       },
       APIType::Vulkan,
       {"\tfloat4 ocol1;\n",
        "\tfloat4 src_color = ocol1;\n\tfloat4 blend_src;\tblend_src.rgb = "
        "src_color.aaa;\n\tblend_src.a = 1.0 - initial_ocol0.a;\n",
        "\tblend_dst.rgb = ocol0.rgb;\n\tblend_dst.a = 1.0 - initial_ocol0.a;\n",
        "\tblend_result.rgb = initial_ocol0.rgb * blend_dst.rgb - ocol0.rgb * blend_src.rgb;\n",
        "\tblend_result.a = initial_ocol0.a * blend_dst.a + ocol0.a * blend_src.a;\n",
        "\treal_ocol0 = blend_result;\n", "\tocol0.a = float(alphaRef.a >> 2) / 63.0;\n"},
       {"\treal_ocol0 = ocol0;"}},
      {"integer output in RGBA6",
       []
       {
         // In the six-bit format the two low bits of each component are cleared, so 0xFF becomes
         // 0xFC. True colour must not be forced, or the identity would not record the format.
         bpmem[BPMEM_ZCOMPARE] = 1;
         g_active_config.bForceTrueColor = false;
       },
       [](Uid& u) { u.uint_output = 1; },
       APIType::D3D,
       {"FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 0) out uvec4 ocol0;\n",
        "FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 1) out uvec4 ocol1;\n",
        "\tocol0 = uint4(prev & 0xFC);\n}\n"},
       {"ocol0.rgb"}},
      {"fog with range",
       []
       {
         // Bit 20 is left clear, which selects the form that divides by depth, and the range bit
         // brings in the x_adjust factor. Function 7 reverses the fog value before the squared
         // exponential.
         bpmem[BPMEM_FOGPARAM3] = 7u << 21;
         bpmem[BPMEM_FOGRANGE] = 1 << 10;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\tfloat ze = (cfogf.x * 16777216.0) / float(cfogi.y - (zCoord >> cfogi.w));\n",
        "\tze *= x_adjust;\n", "\tfog = 1.0 - fog;\n   fog = exp2(-8.0 * fog * fog);\n",
        "\tint ifog = iround(fog * 256.0);\n"},
       {}},
      {"dither",
       []
       {
         bpmem[BPMEM_ZCOMPARE] = 1;
         bpmem[BPMEM_BLENDMODE] = 1 << 2;
         g_active_config.bForceTrueColor = false;
       },
       kNoAdjust,
       APIType::Vulkan,
       {"\tint2 dither = int2(rawpos.xy) & 1;\n", "\tocol0.rgb = float3(prev.rgb >> 2) / 63.0;\n"},
       {}},
      {"bounding box",
       kNoState,
       [](Uid& u) { u.bounding_box = 1; },
       APIType::Vulkan,
       {"SSBO_BINDING(0) coherent buffer BBox {\n  int bbox_data[4];\n};",
        "pos.y = 528 - pos.y - 1;", "\tUpdateBoundingBox(rawpos.xy);\n}\n"},
       {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    bpmem.fill(0);
    xfmem.fill(0);
    g_active_config.bFastDepthCalc = true;
    g_active_config.bForceTrueColor = true;
    // One texgen and one stage are the default. It is written before the case's own state, so a
    // case can still replace it.
    bpmem[BPMEM_GENMODE] = GenMode(1, 1);
    c.state();
    PixelShaderUid uid = GetPixelShaderUid();
    // The host adjustment is not called in this test, so fields set by hand reach the generator as
    // they are, even for an API whose adjustment would clear them.
    c.adjust(*uid.GetUidData());
    ShaderHostConfig host = LavapipeHost();
    host.fast_depth_calc = g_active_config.bFastDepthCalc;
    const std::string text = Text(*uid.GetUidData(), host, c.api);
    for (const std::string& piece : c.present)
      EXPECT_NE(text.find(piece), std::string::npos) << "missing:\n" << piece << "\nin:\n" << text;
    for (const std::string& piece : c.absent)
      EXPECT_EQ(text.find(piece), std::string::npos) << "unexpected:\n" << piece;
  }
}

// Generates the same state once without driver bugs and once for each simulated driver. A piece
// has to be present with the bug and absent without it, which ties the changed line to the driver,
// and the changed text has to compile.
TEST_F(PixelShaderGenTest, DriverBugsChangeTheirLinesAndStillCompile)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  struct Case
  {
    const char* name;
    DriverDetails::Vendor vendor;
    DriverDetails::Driver driver;
    double version;
    std::vector<std::string> present;
  };
  const Case cases[] = {
      {"bug 7, negated alpha test",
       DriverDetails::VENDOR_QUALCOMM,
       DriverDetails::DRIVER_QUALCOMM,
       1.0,
       {"\tif(( (prev.a >  alphaRef.r) && (true)) == false) {\n"}},
      {"bug 14, negated shift",
       DriverDetails::VENDOR_IMGTEC,
       DriverDetails::DRIVER_IMGTEC,
       100.0,
       {"\tint indtexmtx_w_inverse_0 = -cindmtx[0].w;\n\tif (cindmtx[0].w >= 0) indtevtrans0 "
        ">>= cindmtx[0].w;\n\telse indtevtrans0 <<= indtexmtx_w_inverse_0;\n",
        "\tint  indtexmtx_w_inverse_1 = -cindmtx[2].w;\n\tif (cindmtx[2].w >= 0) indtevtrans1 "
        ">>= cindmtx[2].w;\n\telse indtevtrans1 <<= (indtexmtx_w_inverse_1);\n"}},
      {"bug 21, masked inputs",
       DriverDetails::VENDOR_ARM,
       DriverDetails::DRIVER_ARM,
       1.0,
       {"\ttevin_a = int4(prev.rgb & 255, prev.a & 255);\n",
        "\ttevin_c = int4(prev.rgb & 255, prev.a & 255);\n"}},
  };
  bpmem[BPMEM_GENMODE] = GenMode(2, 2, 1);
  bpmem[BPMEM_ALPHACOMPARE] = AlphaTest(4, 7, 0);
  bpmem[BPMEM_ZMODE] = 1;
  // Stage 0 uses matrix 1 directly and stage 1 scales by S with matrix 2. These are two separate
  // places that write a negated shift, for cindmtx[0] and cindmtx[2], and bug 14 has to change
  // both. The combiners are left at zero, so they read prev, which the masking of bug 21 needs.
  bpmem[BPMEM_IND_CMD] = 1 << 9;
  bpmem[BPMEM_IND_CMD + 1] = 1 << 3 | 2 << 9 | 1 << 11;
  bpmem[BPMEM_TREF] = 1 << 3 | 1 << 15;
  const PixelShaderUid uid = GetPixelShaderUid();
  const ShaderHostConfig host = LavapipeHost();
  // Has to be generated before the first simulated driver is installed, since it is the reference
  // every case is compared with.
  const std::string plain = Text(*uid.GetUidData(), host);
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    DriverDetails::Init(DriverDetails::API_OPENGL, c.vendor, c.driver, c.version,
                        DriverDetails::FAMILY_UNKNOWN, "test driver");
    const std::string text = Text(*uid.GetUidData(), host);
    // Driver details are global and not part of what the fixture restores, so the unknown driver
    // is set again right after the text is generated, before any expectation.
    DriverDetails::Init(DriverDetails::API_OPENGL, DriverDetails::VENDOR_UNKNOWN,
                        DriverDetails::DRIVER_UNKNOWN, 0.0, DriverDetails::FAMILY_UNKNOWN, "");
    for (const std::string& piece : c.present)
    {
      EXPECT_NE(text.find(piece), std::string::npos) << "missing:\n" << piece << "\nin:\n" << text;
      EXPECT_EQ(plain.find(piece), std::string::npos) << "without the bug:\n" << piece;
    }
    const ShaderCompileCheck::Result result = CompilePixel(text, host);
    EXPECT_TRUE(result.ok) << result.log;
  }
}

// The shader declares its constant blocks as text while the program fills records in memory.
// Compiling the text and reading back the block layout shows whether sizes and member offsets on
// both sides agree; a difference would make the shader read wrong constants.
TEST_F(PixelShaderGenTest, ConstantBlocksMatchTheRecords)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // Both channels lit, so that the lighting functions read VSBlock.
  g_active_config.bEnablePixelLighting = true;
  xfmem[XFMEM_SETNUMCHAN] = 2;
  ShaderHostConfig host = LavapipeHost();
  host.per_pixel_lighting = true;
  const PixelShaderUid uid = GetPixelShaderUid();
  const std::string text = Text(*uid.GetUidData(), host);
  const ShaderCompileCheck::BlockReflection reflection = ShaderCompileCheck::ReflectBlocks(
      {{ShaderStage::Pixel, text}}, ShaderCompileCheck::Prelude::VulkanWithSubgroup);
  ASSERT_TRUE(reflection.ok) << reflection.log;
  for (const UniformLayout::Block& block :
       {UniformLayout::PixelShaderBlock(), UniformLayout::VertexShaderBlock()})
  {
    SCOPED_TRACE(block.name);
    const auto size = reflection.block_sizes.find(block.name);
    // An ASSERT and not an EXPECT, because the next line dereferences the iterator, which is
    // invalid if the block was not found.
    ASSERT_NE(size, reflection.block_sizes.end());
    EXPECT_EQ(size->second, block.size);
    for (const auto& [name, offset] : block.offsets)
    {
      const auto found = reflection.offsets.find(name);
      ASSERT_NE(found, reflection.offsets.end()) << name;
      EXPECT_EQ(found->second, offset) << name;
    }
  }
}

// States the generator does not support trip an assertion, but the text must still be complete.
// Each row names the condition expected in the alert and the translation line used in its place.
TEST_F(PixelShaderGenTest, BadStageStateIsReportedAndTheTextCarriesOn)
{
  struct Case
  {
    const char* name;
    u32 texgens;
    u32 tevind;
    // Source text of the assertion as it appears in the alert, so rewording the condition in the
    // generator means changing it here too.
    const char* condition;
    const char* translation;
  };
  const Case cases[] = {
      {"scaled by S without a coordinate", 0, 2 << 9 | 1 << 11, "has_tex_coord",
       "\tint2 indtevtrans0 = int2(fixpoint_uv0 * iindtevcrd0.xx) >> 8;\n"},
      {"matrix kind 3", 1, 1 << 9 | 3 << 11, "false", "\tint2 indtevtrans0 = int2(0, 0);\n"},
      {"kind without a matrix", 1, 2 << 11, "tevind.matrix_id == IndMtxId::Indirect",
       "\tint2 indtevtrans0 = int2(0, 0);\n"},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    bpmem.fill(0);
    bpmem[BPMEM_GENMODE] = GenMode(c.texgens, 1, 1);
    // Holds the matrix index from bit 9 and its kind from bit 11. The first row, 2 << 9 | 1 << 11,
    // asks for scaling by S with no texgens, so there is no coordinate to scale and fixpoint_uv0
    // takes its place.
    bpmem[BPMEM_IND_CMD] = c.tevind;
    bpmem[BPMEM_TREF] = 3 << 3; // coordinate 3: beyond the texgens
    const PixelShaderUid uid = GetPixelShaderUid();
    // Created anew for every row, so an alert from an earlier one cannot satisfy these checks.
    AlertRecorder alerts;
    const std::string text = Text(*uid.GetUidData(), LavapipeHost());
    EXPECT_TRUE(alerts.Saw(c.condition));
    EXPECT_TRUE(alerts.Saw("Source/Core/VideoCommon/PixelShaderGen"));
    EXPECT_TRUE(alerts.Saw("WriteStage"));
    EXPECT_NE(text.find(c.translation), std::string::npos) << text;
  }
}

// Functions 1 and 3 have no name. The searched piece runs from the clamp straight to ifog, so it
// also shows that no exponential step was put between them.
TEST_F(PixelShaderGenTest, FogWithoutANameWarnsAndFallsBackToLinear)
{
  bpmem[BPMEM_GENMODE] = GenMode(1, 1);
  for (u32 fog : {1u, 3u})
  {
    bpmem[BPMEM_FOGPARAM3] = fog << 21;
    const PixelShaderUid uid = GetPixelShaderUid();
    LogCapture log({"VIDEO"});
    const std::string text = Text(*uid.GetUidData(), LavapipeHost());
    EXPECT_NE(text.find("\tfloat fog = clamp(ze - cfogf.y, 0.0, 1.0);\n\tint ifog = "
                        "iround(fog * 256.0);\n"),
              std::string::npos);
    // Exactly one warning per generated text: none would hide the bad state, and several would
    // flood the log. The capture belongs to a single pass of the loop, so the counts do not add
    // up.
    EXPECT_EQ(log.Count(fmt::format("Unknown Fog Type! Invalid ({})", fog)), 1u);
  }
}

// Without custom contents the text holds a hook that just forwards to the emulated fragment, and
// no custom block. With them, the given function takes the place of that hook and its uniforms get
// a block of their own.
TEST_F(PixelShaderGenTest, CustomContentsReplaceTheFragmentHook)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  bpmem[BPMEM_GENMODE] = GenMode(1, 1);
  const PixelShaderUid uid = GetPixelShaderUid();
  const std::string plain = Text(*uid.GetUidData(), LavapipeHost());
  EXPECT_NE(plain.find("void process_fragment(in OrvexFragmentInput frag_input, out "
                       "OrvexFragmentOutput frag_output)\n{\n\torvex_process_emulated_fragment("
                       "frag_input, frag_output);\n}\n"),
            std::string::npos);
  EXPECT_EQ(plain.find("CustomShaderBlock"), std::string::npos);

  // The custom function calls the emulated fragment first, which fills frag_output, and then adds
  // to it. Reading custom_uniforms.tint makes the compile below depend on the custom block being
  // declared.
  const CustomPixelContents custom = {
      "void process_fragment(in OrvexFragmentInput frag_input, out OrvexFragmentOutput "
      "frag_output)\n{\n\torvex_process_emulated_fragment(frag_input, frag_output);\n"
      "\tfrag_output.main.r += int(custom_uniforms.tint.r);\n}",
      "\tfloat4 tint;\n"};
  // The light records handed to a custom shader are read from VSBlock, which the header declares
  // with per-pixel lighting.
  ShaderHostConfig host = LavapipeHost();
  host.per_pixel_lighting = true;
  const std::string text = Text(*uid.GetUidData(), host, APIType::Vulkan, custom);
  EXPECT_NE(text.find("UBO_BINDING(std140, 3) uniform CustomShaderBlock {\n\tfloat4 tint;\n} "
                      "custom_uniforms;\n"),
            std::string::npos);
  // The function has to appear unchanged in the text, followed by the line break the generator
  // adds, since the string itself ends at its closing brace.
  EXPECT_NE(text.find(std::string(custom.shader) + "\n"), std::string::npos);
  const ShaderCompileCheck::Result result = CompilePixel(text, host);
  EXPECT_TRUE(result.ok) << result.log;
}
