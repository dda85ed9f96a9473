/*
 * Checks render state words built from BP registers, first against hand-worked values and then
 * against a Python model. Small encoders serve both sides: GenMode, ZMode, BlendMode::Hex and
 * AlphaTest pack the input registers, while BlendWord packs the expected state in a different
 * layout. Table tests put the registers in a zeroed array, call Generate and compare whole words,
 * so a stray bit fails like a wrong field. The last test gives the same pseudo-random registers to
 * Generate and to the script, then compares their printed results line by line.
 */
#include <cstddef>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "TestSupport/PeerProcess.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace
{
// The BP registers the records read, as the register formats lay them out.
constexpr u32 GenMode(u32 cull)
{
  return cull << 14;
}
// The register and the depth state order their fields differently. Here update is bit 4 and the
// function bits 1-3; in the state update is bit 1 and the function bits 2-4. ZMode(false, 7,
// false) is 14, and the state made from it is 28.
constexpr u32 ZMode(bool test, u32 func, bool update)
{
  return u32{test} | func << 1 | u32{update} << 4;
}
// The defaults are a plain opaque write, so a table row names only the fields it changes, in
// declaration order as designated initialisers require.
struct BlendMode
{
  bool blend = false;
  bool logic_op = false;
  bool color_update = true;
  bool alpha_update = true;
  u32 dst_factor = 0;
  u32 src_factor = 1;
  bool subtract = false;
  u32 logic_mode = 0;

  constexpr u32 Hex() const
  {
    return u32{blend} | u32{logic_op} << 1 | u32{color_update} << 3 | u32{alpha_update} << 4 |
           dst_factor << 5 | src_factor << 8 | u32{subtract} << 11 | logic_mode << 12;
  }
};
constexpr u32 AlphaTest(u32 comp0, u32 comp1, u32 op)
{
  return comp0 << 16 | comp1 << 19 | op << 22;
}
constexpr u32 kAlwaysPasses = AlphaTest(7, 7, 0);

// Fills the four registers the blending rows vary and leaves the others zero. The default alpha
// test always passes, so a row has to ask for one that cuts off the writes.
BPMemoryArray Registers(const BlendMode& mode, u32 pixel_format, bool dst_alpha,
                        u32 alpha_test = kAlwaysPasses)
{
  BPMemoryArray bp{};
  bp[BPMEM_BLENDMODE] = mode.Hex();
  bp[BPMEM_ZCOMPARE] = pixel_format;
  bp[BPMEM_CONSTANTALPHA] = dst_alpha ? 1u << 8 : 0u;
  bp[BPMEM_ALPHACOMPARE] = alpha_test;
  return bp;
}

// Word layout: bits 0 blend, 1 logic op, 3 colour, 4 alpha, 5 subtract, 6 subtract alpha,
// 7 dual source, 8-10 dst, 11-13 src, 14-16 dst alpha, 17-19 src alpha, 20-23 logic mode.
constexpr u32 BlendWord(bool blend, bool logic, bool color, bool alpha, bool sub, bool sub_alpha,
                        bool dual, u32 dst, u32 src, u32 dst_alpha, u32 src_alpha, u32 mode)
{
  // Fields are not masked, so a factor above 7 would spill into its neighbour. Colour and alpha on
  // with both source factors 1 gives 0x18 + 0x800 + 0x20000 = 0x20818, the word expected of
  // GetNoBlendingBlendState.
  return u32{blend} | u32{logic} << 1 | u32{color} << 3 | u32{alpha} << 4 | u32{sub} << 5 |
         u32{sub_alpha} << 6 | u32{dual} << 7 | dst << 8 | src << 11 | dst_alpha << 14 |
         src_alpha << 17 | mode << 20;
}
} // namespace

TEST(RenderStateTest, FixedStatesHaveTheirWords)
{
  EXPECT_EQ(RenderState::GetNoDepthTestingDepthState().hex, 28u);
  EXPECT_EQ(RenderState::GetAlwaysWriteDepthState().hex, 31u);
  EXPECT_EQ(RenderState::GetNoBlendingBlendState().hex, 0x20818u);
  EXPECT_EQ(RenderState::GetNoColorWriteBlendState().hex, 0x20800u);
  EXPECT_EQ(RenderState::GetRGBA8FramebufferState().hex, 0x10E00u);
  EXPECT_EQ(RenderState::GetColorFramebufferState(AbstractTextureFormat::BGRA8).hex, 0x10E01u);
  // The cull mode takes the lowest bits and the primitive starts at bit 3. A strip is 3 and
  // triangles are 2, so triangles with cull mode 1 give 1 + 16 = 17.
  EXPECT_EQ(RenderState::GetNoCullRasterizationState(PrimitiveType::TriangleStrip).hex, 3u << 3);
  EXPECT_EQ(RenderState::GetCullBackFaceRasterizationState(PrimitiveType::Triangles).hex,
            1u | 2u << 3);
  EXPECT_EQ(RenderState::GetPointSamplerState().tm0.hex, 0u);
  EXPECT_EQ(RenderState::GetPointSamplerState().tm1.hex, 0xFF00u);
  EXPECT_EQ(RenderState::GetLinearSamplerState().tm0.hex, 7u);
  EXPECT_EQ(RenderState::GetLinearSamplerState().tm1.hex, 0xFF00u);
  // BlendWord's layout leaves bit 2 and bits 24-31 unused, so all ones matches no word built from
  // fields within their ranges.
  EXPECT_EQ(RenderState::GetInvalidBlendingState().hex, ~0u);
}

TEST(RenderStateTest, GeneratedDepthStatesMatchTheFixedOnes)
{
  BPMemoryArray bp{};
  DepthState depth{};
  bp[BPMEM_ZMODE] = ZMode(false, 7, false);
  depth.Generate(bp);
  EXPECT_EQ(depth, RenderState::GetNoDepthTestingDepthState());
  bp[BPMEM_ZMODE] = ZMode(true, 7, true);
  depth.Generate(bp);
  EXPECT_EQ(depth, RenderState::GetAlwaysWriteDepthState());
  // Bits of the register outside the three fields stay out of the word.
  bp[BPMEM_ZMODE] = ZMode(true, 3, false) | 0xFFFFE0;
  // depth still holds 31 from the step before, so this also shows that Generate clears the update
  // bit. The register is 0xFFFFE7, of which test 1 and function 3 remain: 1 + 12 = 13.
  depth.Generate(bp);
  EXPECT_EQ(depth.hex, 1u | 3u << 2);
}

TEST(RenderStateTest, OnlyTrianglesAreCulled)
{
  const struct
  {
    PrimitiveType primitive;
    u32 cull;
    u32 expected_cull;
  } cases[] = {
      {PrimitiveType::Triangles, 1, 1}, {PrimitiveType::TriangleStrip, 2, 2},
      {PrimitiveType::Triangles, 3, 3}, {PrimitiveType::Lines, 1, 0},
      {PrimitiveType::Points, 3, 0},
  };
  for (const auto& c : cases)
  {
    BPMemoryArray bp{};
    // Sets the 14 bits below the cull field to show that none leaks into the state: cull 1 with
    // Triangles is 0x7FFF here and must still give 17.
    bp[BPMEM_GENMODE] = GenMode(c.cull) | 0x3FFF;
    RasterizationState state{};
    state.Generate(bp, c.primitive);
    EXPECT_EQ(state.hex, c.expected_cull | static_cast<u32>(c.primitive) << 3)
        << "primitive " << static_cast<u32>(c.primitive) << " cull " << c.cull;
  }
}

// The rows pin how Generate rewrites factors. A state that writes nothing gets source 0 and
// destination 1. Without alpha in the format, source factor 6 becomes 1 and destination factor 7
// becomes 0. Colour factors 2 and 3 turn into 6 and 5 for the alpha channel. Subtracting forces
// both colour factors to 1. When blending with destination alpha, alpha takes source 1 and
// destination 0, and is added even while colour subtracts.
TEST(RenderStateTest, BlendingFromTheRegisters)
{
  const struct
  {
    const char* name;
    BlendMode mode;
    u32 pixel_format;
    bool dst_alpha;
    u32 alpha_test;
    // Dual source is on in every row, even where the factors make no use of it; whether it is
    // needed is RequiresDualSrc's question.
    u32 expected;
  } cases[] = {
      {"without blending the factors stay zero",
       {},
       1,
       false,
       kAlwaysPasses,
       BlendWord(false, false, true, true, false, false, true, 0, 0, 0, 0, 0)},
      {"alpha test that always fails writes nothing",
       {.blend = true, .dst_factor = 5, .src_factor = 4},
       1,
       false,
       AlphaTest(7, 0, 0),
       BlendWord(true, false, false, false, false, false, true, 1, 0, 1, 0, 0)},
      {"format without alpha never writes alpha; dst alpha reads as one",
       {.blend = true, .dst_factor = 7, .src_factor = 6},
       0,
       false,
       kAlwaysPasses,
       BlendWord(true, false, true, false, false, false, true, 0, 1, 1, 0, 0)},
      {"colour factors become alpha factors for alpha",
       {.blend = true, .dst_factor = 3, .src_factor = 2},
       1,
       false,
       kAlwaysPasses,
       BlendWord(true, false, true, true, false, false, true, 3, 2, 5, 6, 0)},
      {"destination alpha replaces the alpha factors",
       {.blend = true, .dst_factor = 5, .src_factor = 4},
       1,
       true,
       kAlwaysPasses,
       BlendWord(true, false, true, true, false, false, true, 5, 4, 0, 1, 0)},
      {"subtract with destination alpha adds alpha",
       {.blend = true, .dst_factor = 5, .src_factor = 4, .subtract = true},
       1,
       true,
       kAlwaysPasses,
       BlendWord(true, false, true, true, true, false, true, 1, 1, 0, 1, 0)},
      {"subtract without destination alpha",
       {.blend = true, .subtract = true},
       1,
       false,
       kAlwaysPasses,
       BlendWord(true, false, true, true, true, true, true, 1, 1, 1, 1, 0)},
      {"no-op logic operation writes nothing",
       {.logic_op = true, .logic_mode = 5},
       1,
       false,
       kAlwaysPasses,
       BlendWord(false, false, false, false, false, false, true, 1, 0, 1, 0, 0)},
      {"no-op keeps destination alpha",
       {.logic_op = true, .logic_mode = 5},
       1,
       true,
       kAlwaysPasses,
       BlendWord(false, false, false, true, false, false, true, 1, 0, 0, 0, 0)},
      {"xor logic operation",
       {.logic_op = true, .logic_mode = 6},
       1,
       false,
       kAlwaysPasses,
       BlendWord(false, true, true, true, false, false, true, 0, 0, 0, 0, 6)},
      {"blending wins over the logic operation",
       {.blend = true, .logic_op = true, .dst_factor = 0, .src_factor = 1, .logic_mode = 6},
       1,
       false,
       kAlwaysPasses,
       BlendWord(true, false, true, true, false, false, true, 0, 1, 0, 1, 0)},
  };
  for (const auto& c : cases)
  {
    BlendingState state{};
    state.Generate(Registers(c.mode, c.pixel_format, c.dst_alpha, c.alpha_test));
    EXPECT_EQ(state.hex, c.expected) << c.name << ": got " << std::hex << state.hex;
  }
}

// The pretest sees only the register, not a pixel's alpha, so compares other than 0 (never) and 7
// (always) are unknown to it. One known side can still settle the result: 3 or 7 passes, while 7
// and 3 stays undetermined. Xor and xnor need both sides known.
TEST(RenderStateTest, AlphaPretestDecidesOnlyOnNeverAndAlways)
{
  // comp0, comp1, op (0 and, 1 or, 2 xor, 3 xnor).
  const struct
  {
    u32 comp0, comp1, op;
    AlphaTestResult expected;
  } cases[] = {
      {7, 7, 0, AlphaTestResult::Pass},         {7, 0, 0, AlphaTestResult::Fail},
      {7, 3, 0, AlphaTestResult::Undetermined}, {3, 7, 1, AlphaTestResult::Pass},
      {0, 0, 1, AlphaTestResult::Fail},         {0, 3, 1, AlphaTestResult::Undetermined},
      {7, 0, 2, AlphaTestResult::Pass},         {7, 7, 2, AlphaTestResult::Fail},
      {0, 0, 2, AlphaTestResult::Fail},         {0, 0, 3, AlphaTestResult::Pass},
      {0, 7, 3, AlphaTestResult::Fail},         {7, 2, 3, AlphaTestResult::Undetermined},
  };
  for (const auto& c : cases)
  {
    EXPECT_EQ(GetAlphaTestResult(AlphaTest(c.comp0, c.comp1, c.op)), c.expected)
        << c.comp0 << " " << c.comp1 << " op " << c.op;
  }
}

TEST(RenderStateTest, LogicOpApproximation)
{
  // mode: expected word after the approximation, from a state with the logic op, dual source
  // and both updates on; exact and needs-shader flags.
  const auto approximated = [](bool blend, bool sub, u32 src, u32 dst, u32 mode)
  {
    // Source comes before destination in this lambda but after it in BlendWord. The approximation
    // gives colour and alpha the same factors, subtracts in colour only, and clears the logic op
    // and dual source bits. Mode 2 thus expects subtract with source 1 and destination 3.
    return BlendWord(blend, false, true, true, sub, false, false, blend ? dst : 0, blend ? src : 0,
                     blend ? dst : 0, blend ? src : 0, mode);
  };
  const struct
  {
    u32 mode;
    u32 expected;
    bool exact;
    bool needs_shader;
  } cases[] = {
      {0, approximated(false, false, 0, 0, 0), true, true},
      {1, approximated(true, false, 2, 0, 1), false, false},
      {2, approximated(true, true, 1, 3, 2), false, false},
      {3, approximated(false, false, 0, 0, 3), true, false},
      {4, approximated(true, true, 2, 1, 4), false, false},
      {5, approximated(true, false, 0, 1, 5), true, true},
      {6, approximated(true, false, 3, 3, 6), false, false},
      {7, approximated(true, false, 3, 1, 7), false, false},
      {8, approximated(true, false, 3, 3, 8), false, false},
      {9, approximated(true, false, 3, 0, 9), false, false},
      {10, approximated(true, false, 3, 0, 10), true, true},
      {11, approximated(true, false, 1, 7, 11), false, false},
      {12, approximated(false, false, 0, 0, 12), true, true},
      {13, approximated(true, false, 3, 1, 13), false, false},
      {14, approximated(true, false, 3, 3, 14), false, false},
      {15, approximated(false, false, 0, 0, 15), true, true},
  };
  for (const auto& c : cases)
  {
    BlendingState state{};
    state.hex = BlendWord(false, true, true, true, false, false, true, 0, 0, 0, 0, c.mode);
    // Both questions must come before the approximation, which switches off the logic op in the
    // very state they read.
    EXPECT_EQ(state.LogicOpApproximationIsExact(), c.exact) << "mode " << c.mode;
    EXPECT_EQ(state.LogicOpNeedsShaderOutput(), c.needs_shader) << "mode " << c.mode;
    state.ApproximateLogicOpWithBlending();
    EXPECT_EQ(state.hex, c.expected) << "mode " << c.mode << ": got " << std::hex << state.hex;
  }
}

// Three conditions must hold together: the dual source bit, blending on, and a 4 or 5 among the
// four factors. The second row has one only as its destination alpha factor, so looking at the
// colour factors alone would fail it.
TEST(RenderStateTest, DualSourceIsNeededOnlyForSourceAlphaFactors)
{
  const struct
  {
    u32 word;
    bool expected;
  } cases[] = {
      {BlendWord(true, false, true, true, false, false, true, 5, 4, 5, 4, 0), true},
      {BlendWord(true, false, true, true, false, false, true, 0, 1, 4, 1, 0), true},
      {BlendWord(true, false, true, true, false, false, false, 5, 4, 5, 4, 0), false},
      {BlendWord(false, false, true, true, false, false, true, 5, 4, 5, 4, 0), false},
      {BlendWord(true, false, true, true, false, false, true, 7, 6, 3, 2, 0), false},
  };
  for (const auto& c : cases)
  {
    BlendingState state{};
    state.hex = c.word;
    EXPECT_EQ(state.RequiresDualSrc(), c.expected) << std::hex << c.word;
  }
}

// The register's bias is a signed byte and one step of it is 8 steps of the state's: 0xF8 is -8
// and becomes -64, and 4 becomes 32. In the last row wrap 3 and anisotropy 3 both turn into 0, and
// 0x0830 holds minimum 0x30 above maximum 0x08, so both LOD bytes end as 8.
TEST(RenderStateTest, SamplerFromTheTextureModeRegisters)
{
  // Mode 0: wrap s 0-1, wrap t 2-3, mag 4, mip 5-6, min 7, diag 8, bias 9-16, aniso 19-20,
  // clamp 21. Mode 1: min LOD 0-7, max LOD 8-15.
  const auto mode0 = [](u32 wrap_s, u32 wrap_t, u32 mag, u32 mip, u32 min, u32 diag, u32 bias,
                        u32 aniso, u32 clamp)
  {
    return wrap_s | wrap_t << 2 | mag << 4 | mip << 5 | min << 7 | diag << 8 | bias << 9 |
           aniso << 19 | clamp << 21;
  };
  const struct
  {
    const char* name;
    u32 unit;
    u32 mode0;
    u32 mode1;
    u32 tm0;
    u32 tm1;
  } cases[] = {
      {"no mipmaps ignore bias and LOD range", 0, mode0(1, 2, 1, 0, 1, 0, 0x20, 0, 0), 0x4020,
       1u | 2u | 1u << 3 | 2u << 5, 0},
      {"negative bias in 1/256 units, linear mips", 3, mode0(0, 0, 0, 2, 0, 1, 0xF8, 2, 1), 0x8010,
       4u | 1u << 7 | (static_cast<u32>(-64) & 0xFFFF) << 8 | 1u << 24 | 2u << 25, 0x8010},
      {"minimum above maximum is lowered, wrap 3 clamps", 5, mode0(3, 3, 0, 1, 0, 0, 4, 3, 0),
       0x0830, 32u << 8, 0x0808},
  };
  for (const auto& c : cases)
  {
    BPMemoryArray bp{};
    // The units lie in two banks of four, with mode 1 four registers after mode 0: unit 5 uses
    // 0xA1 and 0xA5.
    const u32 reg = c.unit < 4 ? 0x80 + c.unit : 0xA0 + c.unit - 4;
    bp[reg] = c.mode0;
    bp[reg + 4] = c.mode1;
    SamplerState state{};
    state.Generate(bp, c.unit);
    EXPECT_EQ(state.tm0.hex, c.tm0) << c.name << ": got " << std::hex << state.tm0.hex;
    EXPECT_EQ(state.tm1.hex, c.tm1) << c.name << ": got " << std::hex << state.tm1.hex;
  }
}

// Word one is the upper half of the key, so a word zero of all ones still sorts below a word one
// of 1.
TEST(RenderStateTest, SamplerOrderIsWordOneThenWordZero)
{
  SamplerState low{}, high{};
  low.tm0.hex = 0xFFFFFFFF;
  high.tm1.hex = 1;
  EXPECT_LT(low, high);
  EXPECT_EQ(high.Hex(), 1ull << 32);
}

TEST(RenderStateTest, BlendingAndSamplersAgreeWithTheReferenceModel)
{
  // Register values from a fixed pseudo-random sequence; the alpha tests lean on "never" and
  // "always", the only compare functions the pretest looks at.
  u32 seed = 12345;
  const auto next = [&seed]
  {
    // Unsigned overflow serves as the modulus. The low bits of such a generator repeat quickly
    // (bit 0 merely alternates), so eight are dropped, which leaves 24 bits, as many as the
    // register masks below keep.
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  const auto compare = [&next]
  {
    // A third of the picks draw again from all eight functions, so 0 and 7 come up about three
    // times in eight each.
    const u32 pick = next() % 3;
    return pick == 0 ? 0u : pick == 1 ? 7u : next() % 8;
  };

  std::string cases;
  std::vector<std::string> expected;
  for (int i = 0; i < 4000; ++i)
  {
    BPMemoryArray bp{};
    bp[BPMEM_BLENDMODE] = next() & 0xFFFFFF;
    bp[BPMEM_CONSTANTALPHA] = next() & 0xFFFFFF;
    bp[BPMEM_ZCOMPARE] = next() & 0xFFFFFF;
    bp[BPMEM_ALPHACOMPARE] = (next() & 0xFFFF) | AlphaTest(compare(), compare(), next() % 4);
    BlendingState state{};
    state.Generate(bp);
    cases += fmt::format("blend {:x} {:x} {:x} {:x}\n", bp[BPMEM_BLENDMODE],
                         bp[BPMEM_CONSTANTALPHA], bp[BPMEM_ZCOMPARE], bp[BPMEM_ALPHACOMPARE]);
    expected.push_back(fmt::format("{:x}", state.hex));
  }
  for (int i = 0; i < 2000; ++i)
  {
    const u32 unit = next() % 8;
    const u32 reg = unit < 4 ? BPMEM_TX_SETMODE0 + unit : BPMEM_TX_SETMODE0_4 + unit - 4;
    BPMemoryArray bp{};
    bp[reg] = next() & 0xFFFFFF;
    bp[reg + 4] = next() & 0xFFFFFF;
    SamplerState state{};
    state.Generate(bp, unit);
    cases += fmt::format("sampler {:x} {:x}\n", bp[reg], bp[reg + 4]);
    // The script has to print exactly this text: lower-case hex without a prefix, one word for a
    // blend case, and word zero then word one for a sampler.
    expected.push_back(fmt::format("{:x} {:x}", state.tm0.hex, state.tm1.hex));
  }

  const TestPeer::ScratchDir dir;
  const std::string file =
      dir.Write("cases.txt", std::span(reinterpret_cast<const u8*>(cases.data()), cases.size()));
  const std::vector<std::string> reference = TestPeer::RunLines(fmt::format(
      "python3 '{}/VideoCommon/render_state_reference.py' '{}'", VELMORA_TEST_SOURCE_DIR, file));
  // Has to end the test on a difference, because the loop below indexes reference up to expected's
  // size, which is 4000 + 2000 = 6000 lines.
  ASSERT_EQ(reference.size(), expected.size());
  int mismatches = 0;
  for (std::size_t i = 0; i < expected.size() && mismatches < 10; ++i)
  {
    if (reference[i] != expected[i])
    {
      ++mismatches;
      ADD_FAILURE() << "case " << i << ": reference " << reference[i] << ", ours " << expected[i];
    }
  }
}
