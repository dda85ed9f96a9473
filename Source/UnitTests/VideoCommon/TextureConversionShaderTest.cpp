/*
 * Checks the shader text that the TextureConversionShader generators produce for encoding EFB
 * copies, decoding textures and converting palettes. Two kinds of test share one fixture: some
 * pass the generated text to a shader compiler through ExpectCompiles, others search the text for
 * exact fragments or compare table values. The generators read the global g_backend_info as well
 * as their arguments, so a test has to set its flags before it asks for the text. The fixture
 * gives every test the same starting flags and wipes them afterwards.
 */
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace TCS = TextureConversionShader;
namespace SCC = ShaderCompileCheck;

namespace
{
class TextureConversionShaderTest : public ::testing::Test
{
protected:
  // Gives each test a known Vulkan baseline in the global backend info. Test bodies may then
  // change single flags without restoring them, since TearDown clears the whole struct.
  void SetUp() override
  {
    g_backend_info.api_type = APIType::Vulkan;
    g_backend_info.bSupportsGeometryShaders = true;
    g_backend_info.bSupportsReversedDepthRange = true;
  }
  // Assigning a fresh BackendInfo drops the baseline and whatever the test body changed. It also
  // runs after a fatal assertion, so a test that stops early leaks no flags into the next one.
  void TearDown() override { g_backend_info = BackendInfo{}; }
};

// Must return void, because ASSERT_FALSE expands to a plain return. That return leaves only this
// helper: empty text is reported without reaching the compiler, and the caller's loop goes on to
// its next shader. The label in what tells which shader of the loop failed.
void ExpectCompiles(ShaderStage stage, const std::string& text, const std::string& what)
{
  ASSERT_FALSE(text.empty()) << what;
  const SCC::Result result = SCC::Compile(stage, text);
  EXPECT_TRUE(result.ok) << what << "\n" << result.log;
}

constexpr EFBCopyFormat kCopyFormats[] = {
    EFBCopyFormat::R4,     EFBCopyFormat::R8_1,   EFBCopyFormat::RA4,   EFBCopyFormat::RA8,
    EFBCopyFormat::RGB565, EFBCopyFormat::RGB5A3, EFBCopyFormat::RGBA8, EFBCopyFormat::A8,
    EFBCopyFormat::R8,     EFBCopyFormat::G8,     EFBCopyFormat::B8,    EFBCopyFormat::RG8,
    EFBCopyFormat::GB8,    EFBCopyFormat::XFB};

// The five false values are positional: depth, yuv, all_copy_filter_coefs_needed,
// copy_filter_can_overflow and apply_gamma. With all of them off, the copy format is the one thing
// that varies between the keys built here.
EFBCopyParams PlainCopy(EFBCopyFormat format)
{
  return {PixelFormat::RGB8_Z24, format, false, false, false, false, false};
}

// Turns the whole key into a failure label. The enums are printed as numbers, so a value without
// an enumerator still gives a readable label.
std::string Describe(const EFBCopyParams& p)
{
  return fmt::format("efb {} copy {} depth {} yuv {} neighbours {} overflow {} gamma {}",
                     static_cast<u32>(p.efb_format), static_cast<u32>(p.copy_format), p.depth,
                     p.yuv, p.all_copy_filter_coefs_needed, p.copy_filter_can_overflow,
                     p.apply_gamma);
}
} // namespace

TEST_F(TextureConversionShaderTest, EveryEncoderCompilesForVulkan)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const EFBCopyFormat format : kCopyFormats)
  {
    // The same key feeds both the generator and the label, so a failure message describes exactly
    // the shader that was compiled.
    const EFBCopyParams params = PlainCopy(format);
    ExpectCompiles(ShaderStage::Pixel, TCS::GenerateEncodingShader(params, APIType::Vulkan),
                   Describe(params));
  }
}

TEST_F(TextureConversionShaderTest, EncoderVariantsCompile)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // Each switch of the key on its own and all together, across formats of every body kind, for
  // each EFB pixel format the sampler emulates and both geometry-shader forms.
  struct Variant
  {
    PixelFormat efb;
    bool depth, yuv, neighbours, overflow, gamma;
  };
  // The first two rows change nothing but the EFB format, the next five turn on one switch each,
  // and the last combines yuv, neighbours, overflow and gamma with depth off. Depth is paired with
  // the Z24 format.
  constexpr Variant kVariants[] = {
      {PixelFormat::RGBA6_Z24, false, false, false, false, false},
      {PixelFormat::RGB565_Z16, false, false, false, false, false},
      {PixelFormat::Z24, true, false, false, false, false},
      {PixelFormat::RGB8_Z24, false, true, false, false, false},
      {PixelFormat::RGB8_Z24, false, false, true, false, false},
      {PixelFormat::RGB8_Z24, false, false, false, true, false},
      {PixelFormat::RGB8_Z24, false, false, false, false, true},
      {PixelFormat::RGBA6_Z24, false, true, true, true, true},
  };
  // With the two backend forms and eight variants, these eight formats give 2 x 8 x 8 = 128
  // shaders, so each row added to either table multiplies the compile time.
  constexpr EFBCopyFormat kBodies[] = {
      EFBCopyFormat::R4,     EFBCopyFormat::R8,     EFBCopyFormat::RA4,   EFBCopyFormat::RG8,
      EFBCopyFormat::RGB565, EFBCopyFormat::RGB5A3, EFBCopyFormat::RGBA8, EFBCopyFormat::XFB};
  for (const bool geometry_shaders : {true, false})
  {
    // Both flags move together, so the second pass covers the form without geometry shaders and,
    // for the Z24 row, the flipped depth as well. The flags must be set before the inner loops, as
    // the generator looks at them on each call.
    g_backend_info.bSupportsGeometryShaders = geometry_shaders;
    g_backend_info.bSupportsReversedDepthRange = geometry_shaders;
    for (const Variant& v : kVariants)
    {
      for (const EFBCopyFormat format : kBodies)
      {
        // Aggregate initialisation goes by position, so this order must follow the members of
        // EFBCopyParams. Swapping two of the bools would still build and would quietly test
        // another variant.
        const EFBCopyParams params{v.efb,        format,     v.depth, v.yuv,
                                   v.neighbours, v.overflow, v.gamma};
        ExpectCompiles(ShaderStage::Pixel, TCS::GenerateEncodingShader(params, APIType::Vulkan),
                       Describe(params));
      }
    }
  }
  // The OpenGL form's mirrored coordinates are plain GLSL too.
  ExpectCompiles(ShaderStage::Pixel,
                 TCS::GenerateEncodingShader({PixelFormat::RGB8_Z24, EFBCopyFormat::RGBA8, false,
                                              false, true, false, false},
                                             APIType::OpenGL),
                 "OpenGL");
}

TEST_F(TextureConversionShaderTest, SampleCountsAndBlockWalkOfEachFormat)
{
  struct Case
  {
    EFBCopyFormat format;
    u32 samples;
    // The prologue's shifts: block pixels, block width, block height.
    const char* block_position;
  };
  // The first shift finds the block from the output x, the second turns it into a pixel position.
  // For R8, x = 17 gives (17 >> 3) << 3 = 16 and y = 3 gives 3 << 2 = 12. For RGBA8, x = 20 gives
  // (20 >> 4) << 2 = 4. The strings include the line break and indentation, so a change of layout
  // in the generated text fails here too.
  constexpr Case kCases[] = {
      {EFBCopyFormat::R4, 8, "(uv1.x >> 3) << 3;\n  int y_block_position = uv1.y << 3;"},
      {EFBCopyFormat::R8, 4, "(uv1.x >> 3) << 3;\n  int y_block_position = uv1.y << 2;"},
      {EFBCopyFormat::RA8, 2, "(uv1.x >> 3) << 2;\n  int y_block_position = uv1.y << 2;"},
      {EFBCopyFormat::RGBA8, 1, "(uv1.x >> 4) << 2;\n  int y_block_position = uv1.y << 2;"},
      {EFBCopyFormat::XFB, 2, "(uv1.x >> 3) << 4;\n  int y_block_position = uv1.y << 0;"},
  };
  for (const Case& c : kCases)
  {
    SCOPED_TRACE(static_cast<u32>(c.format));
    EXPECT_EQ(TCS::GetEncodedSampleCount(c.format), c.samples);
    const std::string text = TCS::GenerateEncodingShader(PlainCopy(c.format), APIType::Vulkan);
    // Streams the whole shader on failure, so the actual prologue can be compared with the
    // expected fragment.
    EXPECT_NE(text.find(c.block_position), std::string::npos) << text;
  }
  // RGBA8 splits its 16 pixels into the AR half and the GB half.
  const std::string rgba8 =
      TCS::GenerateEncodingShader(PlainCopy(EFBCopyFormat::RGBA8), APIType::Vulkan);
  // An RGBA8 block spans 16 output positions, and bit 3 of x picks the half. For x = 13, 13 & 8 is
  // not zero, so it lies in the second half, and 13 & 7 = 5 is its offset there.
  EXPECT_NE(rgba8.find("bool first = (uv1.x & 8) == 0;"), std::string::npos);
  EXPECT_NE(rgba8.find("int offset_in_block = uv1.x & 7;"), std::string::npos);
}

TEST_F(TextureConversionShaderTest, OpenGLMirrorsTheCoordinateAndTheNeighbourRows)
{
  // The neighbours switch is on because the test looks at how rows above and below are addressed.
  const EFBCopyParams params{
      PixelFormat::RGB8_Z24, EFBCopyFormat::R8, false, false, true, false, false};
  const std::string vulkan = TCS::GenerateEncodingShader(params, APIType::Vulkan);
  const std::string opengl = TCS::GenerateEncodingShader(params, APIType::OpenGL);
  EXPECT_NE(vulkan.find("uv.y + y_offset"), std::string::npos);
  EXPECT_EQ(vulkan.find("uv0.y = 1.0 - uv0.y;"), std::string::npos);
  // The sign of the offset has to change together with the mirroring, since 1 - (y + d) equals (1
  // - y) - d. With y = 0.25 and d = 0.1, both give 0.65. Mirroring without the subtraction would
  // swap the upper and lower neighbour rows.
  EXPECT_NE(opengl.find("uv.y - y_offset"), std::string::npos);
  EXPECT_NE(opengl.find("uv0.y = 1.0 - uv0.y;"), std::string::npos);
}

TEST_F(TextureConversionShaderTest, DepthCopiesFlipOnlyWithoutAReversedDepthRange)
{
  // One key serves both halves of the test, so the difference in text can come only from the
  // backend flag. This also shows that the flag is read at generation time: the same key yields
  // different shaders when the flag changes.
  const EFBCopyParams params{PixelFormat::Z24, EFBCopyFormat::R8, true, false, false, false, false};
  g_backend_info.bSupportsReversedDepthRange = true;
  EXPECT_EQ(TCS::GenerateEncodingShader(params, APIType::Vulkan).find("1.0 - tex_sample.x"),
            std::string::npos);
  g_backend_info.bSupportsReversedDepthRange = false;
  EXPECT_NE(TCS::GenerateEncodingShader(params, APIType::Vulkan).find("1.0 - tex_sample.x"),
            std::string::npos);
}

TEST_F(TextureConversionShaderTest, AnInvalidCopyFormatAlertsAndLeavesOnlyMain)
{
  // Has to exist before the generator runs, so that the alerts raised during the call are
  // recorded.
  AlertRecorder alerts;
  const EFBCopyParams params = PlainCopy(static_cast<EFBCopyFormat>(13));
  const std::string text = TCS::GenerateEncodingShader(params, APIType::Vulkan);
  EXPECT_TRUE(alerts.Saw("Invalid EFB Copy Format"));
  EXPECT_TRUE(alerts.Saw("(GenerateEncodingShader)"));
  // The test never calls GetEncodedSampleCount itself, so this alert shows that the generator goes
  // through it and that a bad format is reported by both functions.
  EXPECT_TRUE(alerts.Saw("(GetEncodedSampleCount)"));
  // The invalid format leaves main without its output write, yet the text is not empty. A caller
  // therefore can't detect the failure by testing for an empty string, as it can with the decoding
  // generator.
  EXPECT_EQ(text.find("ocol0.bgra"), std::string::npos);
  EXPECT_NE(text.find("void main()"), std::string::npos);
}

TEST_F(TextureConversionShaderTest, DecodingTableAndDispatchCounts)
{
  struct Row
  {
    TextureFormat format;
    TexelBufferFormat buffer;
    u32 palette_size;
    u32 group_x, group_y;
    bool flatten;
  };
  // Palette sizes are in bytes at two bytes an entry: 32 for 16 entries, 512 for 256 and 32768 for
  // 16384. CMPR is the one flattened row, with groups of 64 x 1 in place of 8 x 8.
  constexpr Row kRows[] = {
      {TextureFormat::I4, TexelBufferFormat::R8, 0, 8, 8, false},
      {TextureFormat::I8, TexelBufferFormat::R8, 0, 8, 8, false},
      {TextureFormat::IA4, TexelBufferFormat::R8, 0, 8, 8, false},
      {TextureFormat::IA8, TexelBufferFormat::R16, 0, 8, 8, false},
      {TextureFormat::RGB565, TexelBufferFormat::R16, 0, 8, 8, false},
      {TextureFormat::RGB5A3, TexelBufferFormat::R16, 0, 8, 8, false},
      {TextureFormat::RGBA8, TexelBufferFormat::R16, 0, 8, 8, false},
      {TextureFormat::CMPR, TexelBufferFormat::R32G32, 0, 64, 1, true},
      {TextureFormat::C4, TexelBufferFormat::R8, 32, 8, 8, false},
      {TextureFormat::C8, TexelBufferFormat::R8, 512, 8, 8, false},
      {TextureFormat::C14X2, TexelBufferFormat::R16, 32768, 8, 8, false},
      {TextureFormat::XFB, TexelBufferFormat::RGBA8, 0, 8, 8, false},
  };
  for (const Row& row : kRows)
  {
    SCOPED_TRACE(static_cast<u32>(row.format));
    const TCS::DecodingShaderInfo* info = TCS::GetDecodingShaderInfo(row.format);
    // Fatal on purpose: the lines below dereference info, so a null pointer has to end the test
    // here.
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->buffer_format, row.buffer);
    EXPECT_EQ(info->palette_size, row.palette_size);
    // Holds the shader table and the texture decoder to the same palette size, so changing one of
    // them alone fails.
    EXPECT_EQ(info->palette_size, TextureDecoder::GetPaletteSize(row.format));
    EXPECT_EQ(info->group_size_x, row.group_x);
    EXPECT_EQ(info->group_size_y, row.group_y);
    EXPECT_EQ(info->group_flatten, row.flatten);
  }
  // For values without a table entry the lookup returns null and the generator returns an empty
  // string, so callers have to check either result before using it.
  for (const u32 missing : {7u, 11u, 12u, 13u, 16u})
  {
    EXPECT_EQ(TCS::GetDecodingShaderInfo(static_cast<TextureFormat>(missing)), nullptr);
    EXPECT_EQ(TCS::GenerateDecodingShader(static_cast<TextureFormat>(missing), std::nullopt,
                                          APIType::Vulkan),
              "");
  }

  struct Dispatch
  {
    TextureFormat format;
    u32 width, height;
    std::pair<u32, u32> groups;
  };
  // Counts round up so that partial groups are still dispatched: 100 x 20 in 8 x 8 groups gives 13
  // x 3. The flattened CMPR rows match the total area over 64, in one dimension: 64 x 64 is 4096 /
  // 64 = 64 groups, and 12 x 8 is 96 / 64, rounded up to 2.
  constexpr Dispatch kDispatches[] = {
      {TextureFormat::CMPR, 64, 64, {64, 1}},   {TextureFormat::CMPR, 8, 8, {1, 1}},
      {TextureFormat::CMPR, 12, 8, {2, 1}},     {TextureFormat::I8, 100, 20, {13, 3}},
      {TextureFormat::RGBA8, 8, 8, {1, 1}},     {TextureFormat::RGBA8, 9, 1, {2, 1}},
      {TextureFormat::XFB, 640, 480, {80, 60}}, {TextureFormat::C4, 1, 1, {1, 1}},
  };
  for (const Dispatch& d : kDispatches)
  {
    SCOPED_TRACE(fmt::format("{} {}x{}", static_cast<u32>(d.format), d.width, d.height));
    // The lookup is dereferenced without a check. That relies on every format in kDispatches also
    // being in kRows, where a null result would already have ended the test.
    EXPECT_EQ(TCS::GetDispatchCount(*TCS::GetDecodingShaderInfo(d.format), d.width, d.height),
              d.groups);
  }
}

TEST_F(TextureConversionShaderTest, DecodingShaderDefinesComeFirst)
{
  const std::string c8 =
      TCS::GenerateDecodingShader(TextureFormat::C8, TLUTFormat::RGB565, APIType::Vulkan);
  // Calling rfind with position 0 can match only at the very start, so this is a prefix test. The
  // defines must lead because the preprocessor honours a macro only below its definition. The
  // palette define comes before the buffer define.
  EXPECT_EQ(c8.rfind("#define PALETTE_FORMAT_RGB565 1\n#define TEXEL_BUFFER_FORMAT_R8 1\n", 0), 0u);
  const std::string cmpr =
      TCS::GenerateDecodingShader(TextureFormat::CMPR, std::nullopt, APIType::Vulkan);
  // No palette format was passed, so the buffer define is the very first line.
  EXPECT_EQ(cmpr.rfind("#define TEXEL_BUFFER_FORMAT_R32G32 1\n", 0), 0u);
  // An unknown palette format adds no define.
  const std::string c4 =
      TCS::GenerateDecodingShader(TextureFormat::C4, static_cast<TLUTFormat>(3), APIType::Vulkan);
  EXPECT_EQ(c4.rfind("#define TEXEL_BUFFER_FORMAT_R8 1\n", 0), 0u);
}

TEST_F(TextureConversionShaderTest, EveryDecodingShaderCompilesForVulkan)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // These nine formats take no palette. The three indexed formats below are each compiled with
  // three palettes, so the test builds 9 + 9 = 18 compute shaders and covers the twelve formats of
  // the decoding table.
  constexpr TextureFormat kFormats[] = {
      TextureFormat::I4,    TextureFormat::I8,     TextureFormat::IA4,
      TextureFormat::IA8,   TextureFormat::RGB565, TextureFormat::RGB5A3,
      TextureFormat::RGBA8, TextureFormat::CMPR,   TextureFormat::XFB};
  for (const TextureFormat format : kFormats)
  {
    ExpectCompiles(ShaderStage::Compute,
                   TCS::GenerateDecodingShader(format, std::nullopt, APIType::Vulkan),
                   fmt::format("format {}", static_cast<u32>(format)));
  }
  for (const TextureFormat format : {TextureFormat::C4, TextureFormat::C8, TextureFormat::C14X2})
  {
    for (const TLUTFormat palette : {TLUTFormat::IA8, TLUTFormat::RGB565, TLUTFormat::RGB5A3})
    {
      ExpectCompiles(
          ShaderStage::Compute, TCS::GenerateDecodingShader(format, palette, APIType::Vulkan),
          fmt::format("format {} palette {}", static_cast<u32>(format), static_cast<u32>(palette)));
    }
  }
}

TEST_F(TextureConversionShaderTest, PaletteConversionShadersCompile)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const bool geometry_shaders : {true, false})
  {
    // Set before the palette loop so that each palette is generated in both forms, six shaders in
    // all.
    g_backend_info.bSupportsGeometryShaders = geometry_shaders;
    for (const TLUTFormat palette : {TLUTFormat::IA8, TLUTFormat::RGB565, TLUTFormat::RGB5A3})
    {
      ExpectCompiles(ShaderStage::Pixel,
                     TCS::GeneratePaletteConversionShader(palette, APIType::Vulkan),
                     fmt::format("palette {} geometry shaders {}", static_cast<u32>(palette),
                                 geometry_shaders));
    }
  }
}

TEST_F(TextureConversionShaderTest, AnUnknownPaletteFormatAlertsAndHasNoDecodeFunction)
{
  // Constructed ahead of the call so that it is listening when the alert is raised.
  AlertRecorder alerts;
  const std::string text =
      TCS::GeneratePaletteConversionShader(static_cast<TLUTFormat>(3), APIType::Vulkan);
  EXPECT_TRUE(alerts.Saw("Unknown format"));
  // An unknown palette yields text without the decode function. The text is therefore searched
  // here and not handed to the compiler.
  EXPECT_EQ(text.find("float4 DecodePixel"), std::string::npos);
}
