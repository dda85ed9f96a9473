/*
 * Checks the two steps that build the shaders for EFB copies to textures: GetShaderUid packs the
 * settings of a copy into an eight-byte uid, and GeneratePixelShader turns that uid into shader
 * text. The uid depends on global state as well as on the arguments, namely the pixel format in
 * bpmem and the options in g_active_config, so tests set those before they ask for a uid. Some
 * tests compare the uid's bits, others search the text, and one links pixel shaders with the
 * matching vertex shader. The fixture puts the globals back after each test.
 */
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConverterShaderGen.h"
#include "VideoCommon/Textures/EFBCopyFilterCoefficients.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace TCSG = TextureConverterShaderGen;
namespace SCC = ShaderCompileCheck;

namespace
{
class TextureConverterShaderGenTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_backend_info.api_type = APIType::Vulkan;
    g_backend_info.bSupportsGeometryShaders = true;
    g_backend_info.bSupportsReversedDepthRange = true;
    // The register must be saved before the next line overwrites it, because bpmem is shared by
    // the whole process.
    m_saved_zcompare = bpmem[BPMEM_ZCOMPARE];
    bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(PixelFormat::RGB8_Z24);
  }
  // Restores the saved register word, while the backend info and the configuration go back to
  // their defaults. Test bodies can therefore change all three freely.
  void TearDown() override
  {
    bpmem[BPMEM_ZCOMPARE] = m_saved_zcompare;
    g_backend_info = BackendInfo{};
    g_active_config = VideoConfig{};
  }

private:
  u32 m_saved_zcompare = 0;
};

// Weights of the row above, the centre row and the row below. With zero neighbours and a sum of
// 64, this filter sets neither filter flag.
constexpr EFBCopyFilterCoefficients kDefaultFilter{0, 64, 0};

// Copies the uid out with memcpy, which avoids reading it through an unrelated pointer type. The
// static_assert stops the build if the uid grows past eight bytes, since the copy would then miss
// part of it.
u64 Bytes(const TCShaderUid& uid)
{
  u64 bytes;
  static_assert(TCShaderUid::GetUidDataSize() == sizeof(bytes));
  std::memcpy(&bytes, uid.GetUidData(), sizeof(bytes));
  return bytes;
}

// The upper half of the value holds the flags and the lower half the destination format. This
// split assumes a little-endian host.
u32 Flags(const TCShaderUid& uid)
{
  return static_cast<u32>(Bytes(uid) >> 32);
}

constexpr EFBCopyFormat kCopyFormats[] = {
    EFBCopyFormat::R4,     EFBCopyFormat::R8_1,   EFBCopyFormat::RA4,   EFBCopyFormat::RA8,
    EFBCopyFormat::RGB565, EFBCopyFormat::RGB5A3, EFBCopyFormat::RGBA8, EFBCopyFormat::A8,
    EFBCopyFormat::R8,     EFBCopyFormat::G8,     EFBCopyFormat::B8,    EFBCopyFormat::RG8,
    EFBCopyFormat::GB8,    EFBCopyFormat::XFB};
} // namespace

TEST_F(TextureConverterShaderGenTest, UidFlagBitsFollowTheCopy)
{
  // With true colour forced, RGB565 would be replaced by XFB and the low word would not be 4.
  g_active_config.bForceTrueColor = false;
  const TCShaderUid plain =
      TCSG::GetShaderUid(EFBCopyFormat::RGB565, false, false, false, 1.0f, kDefaultFilter);
  EXPECT_EQ(Bytes(plain), 4u) << "format 4 in the low word and no flags";

  struct Case
  {
    bool depth, intensity, half;
    float gamma_rcp;
    EFBCopyFilterCoefficients filter;
    u32 flags;
  };
  // Bit 4 means a neighbour weight is not zero, bit 5 that the weights can overflow. {32, 64, 32}
  // sums to 128 and sets both, {0, 128, 0} sets just bit 5, and {1, 62, 0} sums to 63 and sets
  // just bit 4. NaN compares unequal to 1.0, so it counts as a gamma to apply.
  const Case kCases[] = {
      {true, false, false, 1.0f, kDefaultFilter, 1u << 1},
      {false, true, false, 1.0f, kDefaultFilter, 1u << 2},
      {false, false, true, 1.0f, kDefaultFilter, 1u << 3},
      {false, false, false, 1.0f, {32, 64, 32}, (1u << 4) | (1u << 5)},
      {false, false, false, 1.0f, {0, 128, 0}, 1u << 5},
      {false, false, false, 1.0f, {1, 62, 0}, 1u << 4},
      {false, false, false, 1.0f / 2.2f, kDefaultFilter, 1u << 6},
      {false, false, false, std::numeric_limits<float>::quiet_NaN(), kDefaultFilter, 1u << 6},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(c.flags);
    EXPECT_EQ(Flags(TCSG::GetShaderUid(EFBCopyFormat::RGBA8, c.depth, c.intensity, c.half,
                                       c.gamma_rcp, c.filter)),
              c.flags);
  }

  // Bit 0 comes from the EFB pixel format in the register, not from an argument, so the register
  // must be written before the uid is requested.
  bpmem[BPMEM_ZCOMPARE] = static_cast<u32>(PixelFormat::RGBA6_Z24);
  EXPECT_EQ(
      Flags(TCSG::GetShaderUid(EFBCopyFormat::RGBA8, false, false, false, 1.0f, kDefaultFilter)),
      1u);
}

TEST_F(TextureConverterShaderGenTest, ForceTrueColorWidensOnlyTheLossyColourCopies)
{
  g_active_config.bForceTrueColor = true;
  // The narrowing cast keeps the low word, which is the format. The lambda requests a new uid on
  // each call, so it follows the later change of bForceTrueColor.
  const auto format_of = [](EFBCopyFormat format)
  {
    return static_cast<u32>(
        Bytes(TCSG::GetShaderUid(format, false, false, false, 1.0f, kDefaultFilter)));
  };
  EXPECT_EQ(format_of(EFBCopyFormat::RGB565), static_cast<u32>(EFBCopyFormat::XFB));
  EXPECT_EQ(format_of(EFBCopyFormat::RGB5A3), static_cast<u32>(EFBCopyFormat::RGBA8));
  EXPECT_EQ(format_of(EFBCopyFormat::RA4), static_cast<u32>(EFBCopyFormat::RA4));
  g_active_config.bForceTrueColor = false;
  EXPECT_EQ(format_of(EFBCopyFormat::RGB565), static_cast<u32>(EFBCopyFormat::RGB565));
}

TEST_F(TextureConverterShaderGenTest, TheShaderHasOnlyTheStepsItsUidAsksFor)
{
  const TCShaderUid plain =
      TCSG::GetShaderUid(EFBCopyFormat::RGBA8, false, false, false, 1.0f, kDefaultFilter);
  const std::string text =
      TCSG::GeneratePixelShader(APIType::Vulkan, plain.GetUidData()).GetBuffer();
  EXPECT_EQ(text.find("pow("), std::string::npos);
  EXPECT_EQ(text.find("0x1FFu"), std::string::npos);
  EXPECT_EQ(text.find("SampleEFB(v_tex0, -1.0)"), std::string::npos);
  EXPECT_EQ(text.find("y_const"), std::string::npos);

  // The inputs switch on every optional step: gamma 0.5 brings in pow, intensity the y_const term,
  // and the filter both the neighbour samples and the 0x1FFu mask. That mask keeps nine bits, so a
  // sum of 600 would wrap to 88.
  const TCShaderUid all =
      TCSG::GetShaderUid(EFBCopyFormat::RGBA8, false, true, false, 0.5f, {32, 64, 32});
  const std::string full = TCSG::GeneratePixelShader(APIType::Vulkan, all.GetUidData()).GetBuffer();
  EXPECT_NE(full.find("pow("), std::string::npos);
  EXPECT_NE(full.find("0x1FFu"), std::string::npos);
  EXPECT_NE(full.find("SampleEFB(v_tex0, -1.0)"), std::string::npos);
  EXPECT_NE(full.find("y_const"), std::string::npos);
}

TEST_F(TextureConverterShaderGenTest, MonoDepthSamplesLayerZeroForDepthCopiesOnly)
{
  // Set before both uids are built, so the two copies differ only in their depth argument. The
  // searched fragments end in the layer coordinate, which is a fixed 0.0 for depth and uv.z for
  // colour.
  g_active_config.bStereoEFBMonoDepth = true;
  const TCShaderUid depth =
      TCSG::GetShaderUid(EFBCopyFormat::R8, true, false, false, 1.0f, kDefaultFilter);
  const TCShaderUid colour =
      TCSG::GetShaderUid(EFBCopyFormat::R8, false, false, false, 1.0f, kDefaultFilter);
  EXPECT_NE(TCSG::GeneratePixelShader(APIType::Vulkan, depth.GetUidData())
                .GetBuffer()
                .find("clamp_tb.y), 0.0));"),
            std::string::npos);
  EXPECT_NE(TCSG::GeneratePixelShader(APIType::Vulkan, colour.GetUidData())
                .GetBuffer()
                .find("clamp_tb.y), uv.z));"),
            std::string::npos);
}

TEST_F(TextureConverterShaderGenTest, EveryCopyShaderLinksWithTheVertexShader)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  g_active_config.bForceTrueColor = false;
  for (const bool geometry_shaders : {true, false})
  {
    g_backend_info.bSupportsGeometryShaders = geometry_shaders;
    g_backend_info.bSupportsReversedDepthRange = geometry_shaders;
    // Generated again for each backend form, because both stages must be built under the same
    // flags for their interfaces to match.
    const std::string vertex = TCSG::GenerateVertexShader(APIType::Vulkan).GetBuffer();
    for (const EFBCopyFormat format : kCopyFormats)
    {
      for (const bool depth : {false, true})
      {
        // Colour copies carry intensity, gamma and both filter flags, while depth copies carry
        // gamma with the default filter. Fourteen formats, two kinds and two backend forms make 56
        // links.
        const TCShaderUid uid =
            TCSG::GetShaderUid(format, depth, !depth, false, 1.0f / 2.2f,
                               depth ? kDefaultFilter : EFBCopyFilterCoefficients{32, 64, 32});
        const std::string pixel =
            TCSG::GeneratePixelShader(APIType::Vulkan, uid.GetUidData()).GetBuffer();
        const SCC::Result result = SCC::Link(vertex, "", pixel);
        EXPECT_TRUE(result.ok) << fmt::format("format {} depth {} geometry shaders {}\n",
                                              static_cast<u32>(format), depth, geometry_shaders)
                               << result.log;
      }
    }
  }
}

TEST_F(TextureConverterShaderGenTest, OnlyVulkanFlipsTheVertexShadersY)
{
  // Clip-space y points down in Vulkan and up in OpenGL, so the negation belongs in just one of
  // them.
  EXPECT_NE(TCSG::GenerateVertexShader(APIType::Vulkan).GetBuffer().find("opos.y = -opos.y;"),
            std::string::npos);
  EXPECT_EQ(TCSG::GenerateVertexShader(APIType::OpenGL).GetBuffer().find("opos.y = -opos.y;"),
            std::string::npos);
}

TEST_F(TextureConverterShaderGenTest, AnUnknownFormatLogsAndWritesAllChannels)
{
  TCShaderUid uid =
      TCSG::GetShaderUid(EFBCopyFormat::RGBA8, false, true, false, 1.0f, kDefaultFilter);
  // Overwrites the format inside a valid uid, which brings the bad value straight to the pixel
  // shader generator.
  uid.GetUidData()->dst_format = static_cast<EFBCopyFormat>(13);
  LogCapture log({"VIDEO"});
  const std::string text = TCSG::GeneratePixelShader(APIType::Vulkan, uid.GetUidData()).GetBuffer();
  // The fallback still writes a colour, scaling the integer channels so that 255 becomes 1.0. The
  // trailing true in the log message is the intensity flag.
  EXPECT_NE(text.find("ocol0 = float4(texcol) / 255.0;"), std::string::npos);
  EXPECT_TRUE(log.Contains("Unknown copy/intensity color format: Invalid (13) true"));
}
