/*
 * Drives the pixel shader manager through BP register writes, raw viewport floats and direct
 * setter calls, then compares the resulting shader constant block with values worked out by hand.
 * Some constants change as soon as a register is written, while fog range, viewport depth,
 * indirect stage packing and destination alpha are read only after SetConstants. Register memory,
 * the active video config and the manager's dirty flag are shared state, so the order of writes
 * inside a test matters. Tests of redundant updates clear the dirty flag by hand and check that
 * repeating the same value leaves it clear.
 */
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"

namespace
{
class PixelShaderManagerTest : public VideoFixture
{
protected:
  PixelShaderManager& Pixel() { return m_console->GetPixelShaderManager(); }
  // Returns a reference to the live block, so a later write shows through it; a test that needs
  // the earlier state has to copy it.
  const PixelShaderConstants& Constants() { return Pixel().constants; }
  // Goes through the normal register load, so a test also covers the dispatch from register number
  // to manager setter.
  void Write(u8 reg, u32 value) { LoadBPReg(*m_console, reg, value, 0); }
  static void SetViewportWidth(float width)
  {
    // Stores the float's bit pattern and tells the manager nothing. The new width counts only
    // after SetViewportChanged or a fog range write, followed by SetConstants.
    xfmem[XFMEM_SETVIEWPORT] = std::bit_cast<u32>(width);
  }
};

constexpr u32 kNever = 0;
constexpr u32 kGreater = 4;
constexpr u32 kAlways = 7;
constexpr u32 kAnd = 0, kOr = 1, kXor = 2, kXnor = 3;

// Builds the register word: reference bytes in bits 0-15, the two 3-bit comparisons at bits 16 and
// 19, the 2-bit operator at bit 22. AlphaTest(7, 7, 0) gives 0x3F4020. The default refs hold 0x20
// for the first comparison and 0x40 for the second.
u32 AlphaTest(u32 comp0, u32 comp1, u32 op, u32 refs = 0x4020)
{
  return refs | comp0 << 16 | comp1 << 19 | op << 22;
}
} // namespace

TEST_F(PixelShaderManagerTest, AlphaTestPacksToZeroOnlyWhenItAlwaysPasses)
{
  struct Case
  {
    u32 comp0, comp1, op;
    bool always_passes;
  };
  // Only comparisons with a fixed outcome can prove that the whole test passes. Always xor always
  // is false for every pixel, never xnor never is true, and one kAlways settles an "or" whatever
  // the other side does. Two kGreater tests depend on the pixel, so they must stay active.
  const Case cases[] = {
      {kAlways, kAlways, kAnd, true},    {kAlways, kNever, kAnd, false},
      {kAlways, kGreater, kOr, true},    {kNever, kNever, kOr, false},
      {kAlways, kNever, kXor, true},     {kAlways, kAlways, kXor, false},
      {kNever, kNever, kXnor, true},     {kAlways, kNever, kXnor, false},
      {kGreater, kGreater, kAnd, false},
  };
  for (const Case& c : cases)
  {
    const u32 reg = AlphaTest(c.comp0, c.comp1, c.op);
    Write(BPMEM_ALPHACOMPARE, reg);
    // Bit 31 marks an active test, so the packed word stays nonzero even when the register itself
    // would be 0, and 0 is left to mean that no test is needed.
    EXPECT_EQ(Constants().bpmem_alphaTest, c.always_passes ? 0u : (reg | 1u << 31))
        << c.comp0 << " " << c.comp1 << " op " << c.op;
  }
  EXPECT_EQ(Constants().alphaRef[0], 0x20);
  EXPECT_EQ(Constants().alphaRef[1], 0x40);

  // The same value again is no new upload.
  Pixel().dirty = false;
  Pixel().SetAlphaTestChanged();
  EXPECT_FALSE(Pixel().dirty);
}

TEST_F(PixelShaderManagerTest, KonstColoursFillTheirLookupRows)
{
  // Konst colour 2: register pair 0xE4/0xE5 with the konst bit set; r = 0x12, a = 0x34.
  Write(0xE4, 0x12 | (0x34u << 12) | (1u << 23));
  EXPECT_EQ(Constants().k[2][0], 0x12);
  EXPECT_EQ(Constants().k[2][3], 0x34);
  // Konst colour n appears at row 12 + n as rgb, at row 16 + n as red repeated and at row 28 + n
  // as alpha repeated, so colour 2 lands in rows 14, 18 and 30.
  EXPECT_EQ(Constants().konstLookup[12 + 2][0], 0x12);
  EXPECT_EQ(Constants().konstLookup[12 + 2][3], 0) << "w of the rgb rows stays 0";
  EXPECT_EQ(Constants().konstLookup[16 + 2], (int4{0x12, 0x12, 0x12, 0x12}));
  EXPECT_EQ(Constants().konstLookup[28 + 2], (int4{0x34, 0x34, 0x34, 0x34}));

  // The fixed fractions and the zero rows come from Init.
  EXPECT_EQ(Constants().konstLookup[0], (int4{255, 255, 255, 255}));
  // Row 7 is one eighth of full scale: 255 / 8 = 31.875, rounded to 32.
  EXPECT_EQ(Constants().konstLookup[7], (int4{32, 32, 32, 32}));
  EXPECT_EQ(Constants().konstLookup[11], (int4{}));
}

TEST_F(PixelShaderManagerTest, FogRangeCentreAndFactors)
{
  // Base register: centre 342, enabled; K0 = (0x100 high, 0x080 low).
  bpmem[BPMEM_FOGRANGE + 1] = 0x100u << 12 | 0x080;
  // A centre of 342 means no offset, which has to give -1 at any width. The width 333.5 exercises
  // the floor on a fractional viewport: 2 * 333.5 = 667.
  for (float width : {160.0f, 320.0f, 333.5f})
  {
    SetViewportWidth(width);
    Write(BPMEM_FOGRANGE, 342 | 1u << 10);
    Pixel().SetViewportChanged();
    Pixel().SetConstants();
    EXPECT_FLOAT_EQ(Constants().cfogf[2], -1.0f) << width;
    EXPECT_FLOAT_EQ(Constants().cfogf[3], std::floor(2.0f * width)) << width;
  }
  // The factors are fixed point with 6 fraction bits: 0x100 / 64 = 4 and 0x080 / 64 = 2, with the
  // high half of the register first.
  EXPECT_FLOAT_EQ(Constants().cfogrange[0][0], 4.0f);
  EXPECT_FLOAT_EQ(Constants().cfogrange[0][1], 2.0f);

  // Centre 342 + 320 over a 320-wide viewport: one half-width to the right.
  SetViewportWidth(320.0f);
  // The sum 662 still fits below the enable flag at bit 10. No SetViewportChanged is needed here,
  // because the fog range write alone makes SetConstants read the new width: 320 / 320 - 1 = 0.
  Write(BPMEM_FOGRANGE, (342 + 320) | 1u << 10);
  Pixel().SetConstants();
  EXPECT_FLOAT_EQ(Constants().cfogf[2], 0.0f);

  // Disabled range: neutral values.
  Write(BPMEM_FOGRANGE, 342);
  Pixel().SetConstants();
  EXPECT_EQ(Constants().cfogf[2], 0.0f);
  EXPECT_EQ(Constants().cfogf[3], 1.0f);
}

TEST_F(PixelShaderManagerTest, DisabledFogLeavesColourAndRangeAndNeutralisesParameters)
{
  Write(BPMEM_FOGCOLOR, 0x102030);
  EXPECT_EQ(Constants().cfogcolor, (int4{0x10, 0x20, 0x30, 0}));
  Write(BPMEM_FOGBMAGNITUDE, 0x1234);
  // The register holds the top 20 bits of the float, so the low 12 mantissa bits are dropped; 1.0
  // loses nothing.
  Write(BPMEM_FOGPARAM0, 0x3F800000 >> 12); // A = 1.0
  EXPECT_FLOAT_EQ(Constants().cfogf[0], 1.0f);
  EXPECT_EQ(Constants().cfogi[1], 0x1234);

  g_active_config.bDisableFog = true;
  // Copied by value, since the writes below act on the same live block.
  const PixelShaderConstants before = Constants();
  Write(BPMEM_FOGCOLOR, 0x405060);
  Write(BPMEM_FOGRANGE, 342 | 1u << 10);
  EXPECT_EQ(std::memcmp(&before, &Constants(), sizeof(before)), 0);

  // Would give A = 2.0 with fog on. Unlike colour and range, the parameters are still written
  // while fog is disabled, but with neutral values that replace the 1.0 and 0x1234 set earlier.
  Write(BPMEM_FOGPARAM0, 0x40000000 >> 12);
  EXPECT_EQ(Constants().cfogf[0], 0.0f);
  EXPECT_EQ(Constants().cfogf[1], 0.0f);
  EXPECT_EQ(Constants().cfogi[1], 1);
  EXPECT_EQ(Constants().cfogi[3], 1);
  EXPECT_EQ(Constants().bpmem_fogParam3, 0u);
}

TEST_F(PixelShaderManagerTest, ZTextureTypesSetAllFourFactors)
{
  struct Case
  {
    u32 type;
    int4 factors;
  };
  // Type 1 comes last on purpose: its factors are what the invalid type below must leave in place.
  // Each row checks all four components, so a leftover from the previous type would show.
  const Case cases[] = {
      {2, {65536, 256, 1, 0}},
      {0, {0, 0, 0, 1}},
      {1, {1, 0, 0, 256}},
  };
  for (const Case& c : cases)
  {
    Write(BPMEM_ZTEX2, c.type | 2u << 2);
    EXPECT_EQ(Constants().czbias[0], c.factors) << c.type;
    EXPECT_EQ(Constants().bpmem_ztex_op, 2u);
  }

  // The recorder has to exist before the write that raises the alert.
  AlertRecorder alerts;
  Write(BPMEM_ZTEX2, 3);
  EXPECT_TRUE(alerts.Saw("Invalid ztex format 3"));
  EXPECT_EQ(Constants().czbias[0], (int4{1, 0, 0, 256})) << "the previous factors stay";

  Write(BPMEM_BIAS, 0xABCDEF);
  EXPECT_EQ(Constants().czbias[1][3], 0xABCDEF);
}

TEST_F(PixelShaderManagerTest, IndirectMatricesAndScales)
{
  // Matrix 1: A = (-1, 2, scale bits 3), B = (1023, -1024, scale bits 1), C = (0, 5, bit 1).
  const u32 a = 0x7FF | 2u << 11 | 3u << 22;
  const u32 b = 0x3FF | 0x400u << 11 | 1u << 22;
  const u32 c = 0 | 5u << 11 | 1u << 22;
  Write(BPMEM_IND_MTXA + 3, a);
  Write(BPMEM_IND_MTXA + 4, b);
  Write(BPMEM_IND_MTXA + 5, c);
  // Each of the three registers supplies two bits of the scale, lowest first: 3 + 4 + 16 = 23, so
  // the stored exponent is 17 - 23 = -6. Matrix 1 fills rows 2 and 3, the first element of each
  // register going to row 2.
  const s32 scale = 3 | 1 << 2 | 1 << 4;
  EXPECT_EQ(Constants().cindmtx[2], (int4{-1, 1023, 0, 17 - scale}));
  EXPECT_EQ(Constants().cindmtx[3], (int4{2, -1024, 5, 17 - scale}));

  Write(BPMEM_RAS1_SS1, 0x4321);
  EXPECT_EQ(Constants().cindscale[1], (int4{1, 2, 3, 4}));
}

TEST_F(PixelShaderManagerTest, IndirectStagesPackTheirTextureReferences)
{
  // Two TEV stages, two indirect stages; stage 1 uses indirect stage 1 (active bias bits).
  Write(BPMEM_IREF, 3 | 4u << 3 | 5u << 6 | 6u << 9);
  Write(BPMEM_IND_CMD + 1, 1 | 1u << 7 | 1u << 21);
  Write(BPMEM_IND_CMD + 0, 0);
  // The TEV stage count is stored minus one, so 1 means two stages; the indirect count at bit 16
  // is stored as it is.
  Write(BPMEM_GENMODE, 1u << 10 | 2u << 16);
  Pixel().SetConstants();
  EXPECT_EQ(Constants().bpmem_pack1[1][2], (1u | 1u << 7)) << "only 21 bits of the stage";
  EXPECT_EQ(Constants().bpmem_pack1[1][3], (6u | 5u << 8 | 1u << 16));
  EXPECT_EQ(Constants().bpmem_pack1[0][3], 0u) << "stage 0 is not referenced";

  // An indirect stage past the count is not packed.
  Write(BPMEM_GENMODE, 1u << 10 | 1u << 16);
  Pixel().SetConstants();
  EXPECT_EQ(Constants().bpmem_pack1[1][3], 0u);
}

TEST_F(PixelShaderManagerTest, DestinationAlphaNeedsUpdateEnableAndAlphaFormat)
{
  struct Case
  {
    bool alpha_update, enable;
    u32 format;
    u32 expected;
  };
  // The expected 0x1AB is the enable flag at bit 8 plus the alpha 0xAB. Each later row takes away
  // one of the three conditions, and that alone must bring the result to 0.
  const Case cases[] = {
      {true, true, 1, 0x1AB},
      {false, true, 1, 0},
      {true, false, 1, 0},
      {true, true, 0, 0},
  };
  for (const Case& c : cases)
  {
    Write(BPMEM_ZCOMPARE, c.format);
    Write(BPMEM_BLENDMODE, c.alpha_update ? 1u << 4 : 0);
    Write(BPMEM_CONSTANTALPHA, 0xAB | (c.enable ? 1u << 8 : 0));
    Pixel().SetConstants();
    EXPECT_EQ(Constants().bpmem_dstalpha, c.expected)
        << c.alpha_update << c.enable << " format " << c.format;
  }
  // The last row ended with destination alpha off, yet the alpha value is still stored here.
  EXPECT_EQ(Constants().alphaRef[3], 0xAB);
}

TEST_F(PixelShaderManagerTest, DepthModeFlagsFollowFormatAndTrueColour)
{
  g_active_config.bForceTrueColor = false;
  Write(BPMEM_ZMODE, 1);
  Write(BPMEM_BLENDMODE, 1u << 2);
  Write(BPMEM_ZCOMPARE, 1);
  EXPECT_EQ(Constants().bpmem_late_ztest, 1u);
  EXPECT_EQ(Constants().bpmem_rgba6_format, 1u);
  EXPECT_EQ(Constants().bpmem_dither, 1u);

  Write(BPMEM_ZCOMPARE, 1 | 1u << 6);
  EXPECT_EQ(Constants().bpmem_late_ztest, 0u) << "early depth test";

  g_active_config.bForceTrueColor = true;
  // A config change writes no register, so the flags must be refreshed by calling the setter
  // directly.
  Pixel().SetZModeControl();
  EXPECT_EQ(Constants().bpmem_rgba6_format, 0u);
  EXPECT_EQ(Constants().bpmem_dither, 0u);
}

TEST_F(PixelShaderManagerTest, BlendFieldsFollowTheBlendingState)
{
  // An alpha test that always passes; blend on, colour update, source alpha over inverse
  // source alpha, subtract off.
  Write(BPMEM_ALPHACOMPARE, AlphaTest(kAlways, kAlways, kAnd));
  // The destination factor sits at bit 5 and the source factor at bit 8. Bit 4, the alpha update,
  // is clear, so the alpha factors become 0 and 1, which keep the destination alpha.
  Write(BPMEM_BLENDMODE, 1 | 1u << 3 | 5u << 5 | 4u << 8);
  EXPECT_EQ(Constants().blend_enable, 1u);
  EXPECT_EQ(Constants().blend_src_factor, 4u);
  EXPECT_EQ(Constants().blend_dst_factor, 5u);
  EXPECT_EQ(Constants().blend_src_factor_alpha, 0u) << "no alpha update";
  EXPECT_EQ(Constants().blend_dst_factor_alpha, 1u);
  EXPECT_EQ(Constants().logic_op_enable, 0u);

  // Logic operation 6 (xor) in place of blending.
  Write(BPMEM_BLENDMODE, 2 | 1u << 3 | 6u << 12);
  EXPECT_EQ(Constants().blend_enable, 0u);
  EXPECT_EQ(Constants().logic_op_enable, 1u);
  EXPECT_EQ(Constants().logic_op_mode, 6u);

  Pixel().dirty = false;
  Pixel().SetBlendModeChanged();
  EXPECT_FALSE(Pixel().dirty) << "the same blending is no new upload";
}

TEST_F(PixelShaderManagerTest, TextureSizesAndSamplerWordsUploadOnlyOnChange)
{
  // Sizes are stored minus one in the low 16 bits: 0x7F + 1 = 0x80. Bit 16 is set to show that it
  // does not leak into the size. Each coordinate has two registers, hence 2 * 3.
  Write(BPMEM_SU_SSIZE + 2 * 3, 0x1007F);
  Write(BPMEM_SU_SSIZE + 2 * 3 + 1, 0x3F);
  EXPECT_EQ(Constants().texdim[3][2], 0x80);
  EXPECT_EQ(Constants().texdim[3][3], 0x40);

  Pixel().SetTexDims(3, 64, 32);
  Pixel().SetSamplerState(3, 0x11, 0x22);
  Pixel().SetTevOrder(3, 0x55);
  EXPECT_EQ(Constants().texdim[3][0], 64);
  EXPECT_EQ(Constants().bpmem_pack2[3], (uint4{0x55, 0, 0x11, 0x22}));
  Pixel().dirty = false;
  Pixel().SetTexDims(3, 64, 32);
  Pixel().SetSamplerState(3, 0x11, 0x22);
  Pixel().SetTevOrder(3, 0x55);
  // This slot still holds 0, so writing 0 counts as no change; the 9 below does.
  Pixel().SetTevCombiner(3, 1, 0);
  EXPECT_FALSE(Pixel().dirty);
  Pixel().SetTevCombiner(3, 1, 9);
  EXPECT_TRUE(Pixel().dirty);
  EXPECT_EQ(Constants().bpmem_pack1[3][1], 9u);
}

TEST_F(PixelShaderManagerTest, ViewportDepthAndBoundingBox)
{
  // Floats just below 2^24 are 1 apart, so both literals already round to 16777216 in magnitude
  // before the manager sees them.
  xfmem[XFMEM_SETVIEWPORT + 2] = std::bit_cast<u32>(-16777215.5f);
  xfmem[XFMEM_SETVIEWPORT + 5] = std::bit_cast<u32>(16777215.9f);
  Pixel().SetViewportChanged();
  Pixel().SetConstants();
  EXPECT_EQ(Constants().czbias[1][0], 16777216) << "far z as f32 rounds to 2^24";
  EXPECT_EQ(Constants().czbias[1][1], -16777216);

  // The registers hold any float: values past the integer range saturate and NaN gives 0.
  xfmem[XFMEM_SETVIEWPORT + 2] = std::bit_cast<u32>(std::numeric_limits<float>::quiet_NaN());
  xfmem[XFMEM_SETVIEWPORT + 5] = std::bit_cast<u32>(-1.7147e38f);
  Pixel().SetViewportChanged();
  Pixel().SetConstants();
  EXPECT_EQ(Constants().czbias[1][0], std::numeric_limits<s32>::min());
  EXPECT_EQ(Constants().czbias[1][1], 0);

  g_active_config.bBBoxEnable = false;
  // The config is consulted when the setter is called, so the same argument gives 0 or 1 depending
  // on bBBoxEnable.
  Pixel().SetBoundingBoxActive(true);
  EXPECT_EQ(Constants().bpmem_bounding_box, 0u);
  g_active_config.bBBoxEnable = true;
  Pixel().SetBoundingBoxActive(true);
  EXPECT_EQ(Constants().bpmem_bounding_box, 1u);
}

TEST_F(PixelShaderManagerTest, SaveLoadSaveGivesTheSameBytes)
{
  Write(BPMEM_FOGCOLOR, 0x112233);
  Write(0xE2, 5 | (1u << 23));
  Pixel().SetZSlope(1.5f, -2.0f, 0.25f);
  // One callback serves both directions, because the PointerWrap decides whether DoState reads or
  // writes.
  const auto save = [this](PointerWrap& p) { Pixel().DoState(p); };
  std::vector<u8> first = SaveToBuffer(save);

  // Resets the manager first, so that the values checked below have to come from the buffer.
  Pixel().Init();
  ASSERT_TRUE(LoadFromBuffer(first, save));
  EXPECT_EQ(Constants().czslope, (float4{1.5f, -2.0f, 0.25f, 0.0f}));
  EXPECT_EQ(Constants().k[1][0], 5);
  EXPECT_EQ(SaveToBuffer(save), first);
}
