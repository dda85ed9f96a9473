#include <cstring>
#include <functional>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "VideoCommon/BPMemory.h"
#include "VideoCommon/UberShaderCommon.h"
#include "VideoCommon/UberShaderPixel.h"
#include "VideoCommon/UberShaderVertex.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

namespace
{
u32 Word(const UberShader::PixelShaderUid& uid)
{
  u32 word;
  std::memcpy(&word, uid.GetUidData(), sizeof(word));
  return word;
}

// Register state the identity builders read, reset around each test.
class UberShaderStateTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    m_saved_bp = bpmem;
    m_saved_xf = xfmem;
    m_saved_fast_depth = g_active_config.bFastDepthCalc;
    bpmem.fill(0);
    xfmem.fill(0);
  }
  void TearDown() override
  {
    bpmem = m_saved_bp;
    xfmem = m_saved_xf;
    g_active_config.bFastDepthCalc = m_saved_fast_depth;
  }

private:
  std::array<u32, 256> m_saved_bp{};
  std::array<u32, XFMEM_SIZE> m_saved_xf{};
  bool m_saved_fast_depth = true;
};

constexpr u32 kAlphaAlwaysPasses = 7u << 16 | 7u << 19; // Always AND Always
constexpr u32 kAlphaUndetermined = 4u << 16 | 7u << 19; // Greater AND Always
} // namespace

TEST(UberShaderUidTest, PixelEnumerationYields108DistinctIdentitiesWithoutEarlyAndPerPixelDepth)
{
  std::set<u32> seen;
  UberShader::EnumeratePixelShaderUids(
      [&](const UberShader::PixelShaderUid& uid)
      {
        const auto* data = uid.GetUidData();
        EXPECT_FALSE(data->early_depth && data->per_pixel_depth);
        EXPECT_LE(data->num_texgens, 8u);
        EXPECT_EQ(Word(uid) >> 8, 0u);
        seen.insert(Word(uid));
      });
  EXPECT_EQ(seen.size(), 108u);
}

TEST(UberShaderUidTest, VertexEnumerationYieldsTexgenCountsZeroToEight)
{
  std::vector<u32> counts;
  UberShader::EnumerateVertexShaderUids(
      [&](const UberShader::VertexShaderUid& uid)
      {
        u32 word;
        std::memcpy(&word, uid.GetUidData(), sizeof(word));
        counts.push_back(word);
      });
  EXPECT_EQ(counts, (std::vector<u32>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(UberShaderUidTest, EmptyCallablesAreABadCall)
{
  EXPECT_THROW(UberShader::EnumeratePixelShaderUids({}), std::bad_function_call);
  EXPECT_THROW(UberShader::EnumerateVertexShaderUids({}), std::bad_function_call);
}

TEST_F(UberShaderStateTest, PixelIdentityFollowsDepthAlphaAndBlendState)
{
  struct Case
  {
    const char* name;
    u32 zmode, zcompare, gen_mode, alpha_test, ztex2, blend_mode;
    bool fast_depth;
    bool early_depth, per_pixel_depth, uint_output;
  };
  constexpr u32 kZTest = 1, kEarlyZ = 1u << 6, kZFreeze = 1u << 19, kZTexAdd = 1u << 2;
  constexpr u32 kLogicXor = 2 | 6u << 12, kLogicNoOp = 2 | 5u << 12, kBlendAndLogic = 3 | 6u << 12;
  const Case cases[] = {
      {"no depth test", 0, kEarlyZ, 0, kAlphaUndetermined, 0, 0, false, false, false, false},
      {"early z, undetermined alpha", kZTest, kEarlyZ, 0, kAlphaUndetermined, 0, 0, false, true,
       false, false},
      {"early z, decided alpha, fast depth", kZTest, kEarlyZ, 0, kAlphaAlwaysPasses, 0, 0, true,
       true, false, false},
      {"early z, decided alpha, slow depth", kZTest, kEarlyZ, 0, kAlphaAlwaysPasses, 0, 0, false,
       false, true, false},
      {"late z, fast depth", kZTest, 0, 0, kAlphaUndetermined, 0, 0, true, false, false, false},
      {"late z, depth texture", kZTest, 0, 0, kAlphaUndetermined, kZTexAdd, 0, true, false, true,
       false},
      {"z-freeze", kZTest, kEarlyZ, kZFreeze, kAlphaUndetermined, 0, 0, true, false, true, false},
      {"logic op", 0, 0, 0, 0, 0, kLogicXor, true, false, false, true},
      {"logic no-op", 0, 0, 0, 0, 0, kLogicNoOp, true, false, false, false},
      {"logic op with blending", 0, 0, 0, 0, 0, kBlendAndLogic, true, false, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    bpmem[BPMEM_ZMODE] = c.zmode;
    bpmem[BPMEM_ZCOMPARE] = c.zcompare;
    bpmem[BPMEM_GENMODE] = c.gen_mode;
    bpmem[BPMEM_ALPHACOMPARE] = c.alpha_test;
    bpmem[BPMEM_ZTEX2] = c.ztex2;
    bpmem[BPMEM_BLENDMODE] = c.blend_mode;
    g_active_config.bFastDepthCalc = c.fast_depth;
    const UberShader::PixelShaderUid uid = UberShader::GetPixelShaderUid();
    EXPECT_EQ(uid.GetUidData()->early_depth, c.early_depth);
    EXPECT_EQ(uid.GetUidData()->per_pixel_depth, c.per_pixel_depth);
    EXPECT_EQ(uid.GetUidData()->uint_output, c.uint_output);
    EXPECT_EQ(uid.GetUidData()->no_dual_source_blend, 0u);
  }
}

TEST_F(UberShaderStateTest, IdentitiesTakeTheFourBitTexgenCountAndEqualStateGivesEqualBytes)
{
  xfmem[XFMEM_SETNUMTEXGENS] = 0x1C; // bits above the field are not part of the count
  const UberShader::PixelShaderUid pixel = UberShader::GetPixelShaderUid();
  const UberShader::VertexShaderUid vertex = UberShader::GetVertexShaderUid();
  EXPECT_EQ(pixel.GetUidData()->num_texgens, 12u);
  EXPECT_EQ(pixel.GetUidData()->NumTexGens(), 8u);
  EXPECT_EQ(vertex.GetUidData()->num_texgens, 12u);
  EXPECT_EQ(vertex.GetUidData()->NumTexGens(), 8u);
  EXPECT_EQ(Word(pixel) >> 8, 0u);

  EXPECT_TRUE(UberShader::GetPixelShaderUid() == pixel);
  EXPECT_TRUE(UberShader::GetVertexShaderUid() == vertex);
}

TEST(UberShaderSwitchTest, SixteenValuesHalveFourTimesWithLeavesTenBlanksIn)
{
  Common::EnumMap<std::string_view, TevColorArg::Zero> values;
  for (u32 i = 0; i < 16; i++)
    values[static_cast<TevColorArg>(i)] = i == 15 ? "return 15;" : "x;";
  ShaderCode out;
  UberShader::WriteSwitch(out, APIType::Vulkan, "index", values, 2, false);
  const std::string& text = out.GetBuffer();
  EXPECT_TRUE(text.starts_with("  if (index < 8u) {\n    if (index < 4u) {\n"
                               "      if (index < 2u) {\n        if (index < 1u) {\n"
                               "          x;  // prev.rgb (0)\n"))
      << text;
  EXPECT_TRUE(
      text.ends_with("          return 15;  // ZERO (15)\n        }\n      }\n    }\n  }\n"))
      << text;
}

TEST(UberShaderSwitchTest, ExtractionTextConvertsTheSourceToUint)
{
  EXPECT_EQ(UberShader::BitfieldExtract({10, 4}, "bpmem_genmode"),
            "bitfieldExtract(uint(bpmem_genmode), 10, 4)");
}
