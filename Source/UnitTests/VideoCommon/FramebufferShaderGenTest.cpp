/*
 * Tests the shader text that the FramebufferShaderGen functions return, partly by compiling and
 * linking it and partly by matching exact pieces of it. The generators read global backend and
 * video settings when they are called, so a test has to set those first and generate afterwards.
 * The fixture starts each test on Vulkan with geometry shaders and puts the globals back at the
 * end. Small helpers wrap the compile and link checks and hold the expected table of
 * reinterpretation formats. Tests that compile are guarded by a skip for the shader tools, while
 * the string-only tests are not.
 */
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace FSG = FramebufferShaderGen;
namespace SCC = ShaderCompileCheck;

namespace
{
// The generators read the backend's API and abilities and the SSAA setting.
class FramebufferShaderGenTest : public ::testing::Test
{
protected:
  void SetUp() override { UseBackend(APIType::Vulkan, true); }
  void TearDown() override
  {
    // Both globals are replaced whole, so fields a test sets directly, such as bSSAA or
    // bSupportsLargePoints, do not leak into the next test.
    g_backend_info = BackendInfo{};
    g_active_config = VideoConfig{};
  }

  // Changes only these two fields; anything else a test has set in the globals survives a second
  // call within the same test.
  static void UseBackend(APIType api, bool geometry_shaders)
  {
    g_backend_info.api_type = api;
    g_backend_info.bSupportsGeometryShaders = geometry_shaders;
  }
};

std::string Where(bool geometry_shaders)
{
  return geometry_shaders ? "with geometry shaders" : "without geometry shaders";
}

// The empty check comes first because a generator answers an unsupported request with an empty
// string. A failed ASSERT leaves only this helper, so the caller's loop goes on with its next
// shader.
void ExpectCompiles(ShaderStage stage, const std::string& text, const std::string& what)
{
  ASSERT_FALSE(text.empty()) << what;
  const SCC::Result result = SCC::Compile(stage, text);
  EXPECT_TRUE(result.ok) << what << "\n" << result.log;
}

// An empty geometry string means the vertex stage feeds the pixel stage directly.
void ExpectLinks(const std::string& vertex, const std::string& geometry, const std::string& pixel,
                 const std::string& what)
{
  const SCC::Result result = SCC::Link(vertex, geometry, pixel);
  EXPECT_TRUE(result.ok) << what << "\n" << result.log;
}

// The pair test crosses this list with itself: 12 formats give 144 pairs, of which 7 sources times
// 6 targets, 42 in all, must produce a shader.
const TextureFormat kAllFormats[] = {
    TextureFormat::I4,     TextureFormat::I8,     TextureFormat::IA4,   TextureFormat::IA8,
    TextureFormat::RGB565, TextureFormat::RGB5A3, TextureFormat::RGBA8, TextureFormat::C4,
    TextureFormat::C8,     TextureFormat::C14X2,  TextureFormat::CMPR,  TextureFormat::XFB};

// The expected answer is written out here instead of being asked of the generator, so a format
// dropped from or added to the generator's table shows up as a failure. C8 is the only one of the
// C formats that counts as a source.
bool IsSource(TextureFormat format)
{
  switch (format)
  {
  case TextureFormat::I4:
  case TextureFormat::I8:
  case TextureFormat::IA4:
  case TextureFormat::IA8:
  case TextureFormat::RGB565:
  case TextureFormat::RGB5A3:
  case TextureFormat::C8:
    return true;
  default:
    return false;
  }
}

// I4 can be read from but not converted to, so even I4 to I4 is refused.
bool IsTarget(TextureFormat format)
{
  return IsSource(format) && format != TextureFormat::I4;
}
} // namespace

// Each pipeline the video core builds from these stages, with and without a geometry stage
// between them (interface blocks or loose varyings must match on both sides).
TEST_F(FramebufferShaderGenTest, UtilityPipelinesLink)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const bool gs : {true, false})
  {
    UseBackend(APIType::Vulkan, gs);
    // UseBackend leaves this field alone. Tying it to the loop flag gets the vertex shaders
    // generated and linked with both of its values.
    g_backend_info.bSupportsLargePoints = gs;
    const std::string quad = FSG::GenerateScreenQuadVertexShader();
    const std::string copy = FSG::GenerateTextureCopyVertexShader();
    const std::string clear = FSG::GenerateClearVertexShader();
    const std::string poke = FSG::GenerateEFBPokeVertexShader();
    const std::string imgui = FSG::GenerateImGuiVertexShader();
    // The arguments count texture coordinates and colours, and must equal what the vertex stage
    // puts out: one coordinate for the copy and quad shaders, one colour for the clear shader.
    // Without geometry shaders the string stays empty and the stage is left out of the link.
    const std::string texcoord_gs = gs ? FSG::GeneratePassthroughGeometryShader(1, 0) : "";
    const std::string color_gs = gs ? FSG::GeneratePassthroughGeometryShader(0, 1) : "";
    const std::string color = FSG::GenerateColorPixelShader();

    // This pair links without a geometry stage even when the backend supports one, so the vertex
    // output and the pixel input must take the same form by themselves. The poke and imgui pairs
    // below check the same.
    ExpectLinks(quad, "", FSG::GenerateTextureCopyPixelShader(), "quad copy " + Where(gs));
    ExpectLinks(copy, texcoord_gs, FSG::GenerateTextureCopyPixelShader(), "copy " + Where(gs));
    ExpectLinks(quad, texcoord_gs, FSG::GenerateEFBRestorePixelShader(), "restore " + Where(gs));
    ExpectLinks(clear, color_gs, color, "clear " + Where(gs));
    ExpectLinks(poke, "", color, "poke " + Where(gs));
    ExpectLinks(imgui, "", FSG::GenerateImGuiPixelShader(false), "imgui " + Where(gs));
    ExpectLinks(imgui, "", FSG::GenerateImGuiPixelShader(true), "linear imgui " + Where(gs));
  }
}

TEST_F(FramebufferShaderGenTest, ResolvesAndFormatConversionsCompileForEachSampleCount)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const u32 samples : {2u, 4u, 8u})
  {
    ExpectCompiles(ShaderStage::Pixel, FSG::GenerateResolveColorPixelShader(samples),
                   fmt::format("colour resolve x{}", samples));
    ExpectCompiles(ShaderStage::Pixel, FSG::GenerateResolveDepthPixelShader(samples),
                   fmt::format("depth resolve x{}", samples));
  }
  for (const bool ssaa : {false, true})
  {
    // The flag is set before the inner loops because the generator reads it on each call; the
    // loops then cover 2 settings, 6 conversions and 2 sample counts, which makes 24 shaders.
    g_active_config.bSSAA = ssaa;
    for (u32 type = 0; type <= 5; ++type)
    {
      for (const u32 samples : {1u, 4u})
      {
        ExpectCompiles(
            ShaderStage::Pixel,
            FSG::GenerateFormatConversionShader(static_cast<EFBReinterpretType>(type), samples),
            fmt::format("conversion {} x{} ssaa {}", static_cast<EFBReinterpretType>(type), samples,
                        ssaa));
      }
    }
  }
}

TEST_F(FramebufferShaderGenTest, FormatConversionSamplesAsTheSettingsAsk)
{
  // SSAA is still off here. With one sample the source is a plain array texture and there is
  // nothing to average, hence no loop in the text.
  const std::string one = FSG::GenerateFormatConversionShader(EFBReinterpretType::RGB8ToRGBA6, 1);
  EXPECT_NE(one.find("uniform sampler2DArray samp0;"), std::string::npos);
  EXPECT_EQ(one.find("for ("), std::string::npos) << one;

  // Four samples without SSAA are averaged: the loop adds up fetches 0 to 3 and the sum is divided
  // by 4. The loop bound and the divisor must both follow the sample count.
  const std::string four = FSG::GenerateFormatConversionShader(EFBReinterpretType::RGB8ToRGBA6, 4);
  EXPECT_NE(four.find("uniform sampler2DMSArray samp0;"), std::string::npos);
  EXPECT_NE(four.find("for (int i = 0; i < 4; i++)\n    val += texelFetch(samp0, coords, i);\n"
                      "  val /= float(4);\n"),
            std::string::npos)
      << four;

  // With SSAA the shader runs per sample, so it fetches just the sample named by gl_SampleID and
  // must not average.
  g_active_config.bSSAA = true;
  const std::string per_sample =
      FSG::GenerateFormatConversionShader(EFBReinterpretType::RGB8ToRGBA6, 4);
  EXPECT_NE(per_sample.find("texelFetch(samp0, coords, gl_SampleID)"), std::string::npos);
  EXPECT_EQ(per_sample.find("for ("), std::string::npos);

  // Only the two 6-bit conversions move bits; a kind above 5 writes no colour at all.
  EXPECT_NE(FSG::GenerateFormatConversionShader(EFBReinterpretType::RGB565ToRGB8, 1)
                .find("  ocol0 = val;\n"),
            std::string::npos);
  // The search text includes the equals sign, so a declaration of ocol0 alone would not count as
  // writing a colour.
  EXPECT_EQ(
      FSG::GenerateFormatConversionShader(static_cast<EFBReinterpretType>(6), 1).find("ocol0 ="),
      std::string::npos);
  // The formatted text is a name followed by the number in brackets, and the name is not the
  // enumerator's own spelling.
  EXPECT_EQ(fmt::format("{}", EFBReinterpretType::RGBA6ToRGB565), "RGB6 to RGB565 (3)");
}

// Every pair: the ones both tables know compile, every other gives no text and one warning.
TEST_F(FramebufferShaderGenTest, TextureReinterpretationPairs)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const TextureFormat from : kAllFormats)
  {
    for (const TextureFormat to : kAllFormats)
    {
      const std::string what =
          fmt::format("{} to {}", static_cast<u32>(from), static_cast<u32>(to));
      // A new capture for each pair starts the count at zero, and it has to exist before the
      // generator runs to see its warning.
      LogCapture log({"VIDEO"});
      const std::string text = FSG::GenerateTextureReinterpretShader(from, to);
      if (IsSource(from) && IsTarget(to))
      {
        ExpectCompiles(ShaderStage::Pixel, text, what);
        EXPECT_EQ(log.Count("is not supported"), 0u) << what;
        continue;
      }
      EXPECT_EQ(text, "") << what;
      // The source format is judged first. With both formats unsupported, as in C4 to C4, only the
      // From warning may appear, which is why the count below is exactly one.
      const std::string warning =
          IsSource(from) ? fmt::format("To format {} is not supported", static_cast<u32>(to))
                         : fmt::format("From format {} is not supported", static_cast<u32>(from));
      EXPECT_EQ(log.Count("is not supported"), 1u) << what;
      EXPECT_TRUE(log.Contains(warning)) << what;
    }
  }
}

// The vertex declaration of the Part, character for character: colour varyings follow the
// texture ones, and with a geometry stage all of them sit in one block at location 0.
TEST_F(FramebufferShaderGenTest, VertexDeclarationsAreExact)
{
  struct Case
  {
    bool gs;
    // A function pointer rather than finished text: the shader must be generated after the loop
    // has set the backend for its case, not while the table is being built.
    std::string (*generate)();
    std::string_view declaration;
  };
  const Case cases[] = {
      {false, FSG::GenerateImGuiVertexShader,
       "ATTRIBUTE_LOCATION(0x8u /* Tex Coord 0 */) in float3 rawtex0;\n"
       "ATTRIBUTE_LOCATION(0x5u /* Color 0 */) in float4 rawcolor0;\n"
       "ATTRIBUTE_LOCATION(0x0u /* Position */) in float4 rawpos;\n"
       "VARYING_LOCATION(0) out float3 v_tex0;\n"
       "VARYING_LOCATION(1) out float4 v_col0;\n"
       "#define opos gl_Position\n"
       "\n"
       "void main()\n"},
      {true, FSG::GenerateImGuiVertexShader,
       "ATTRIBUTE_LOCATION(0x8u /* Tex Coord 0 */) in float3 rawtex0;\n"
       "ATTRIBUTE_LOCATION(0x5u /* Color 0 */) in float4 rawcolor0;\n"
       "ATTRIBUTE_LOCATION(0x0u /* Position */) in float4 rawpos;\n"
       "VARYING_LOCATION(0) out VertexData {\n"
       "  float3 v_tex0;\n"
       "  float4 v_col0;\n"
       "};\n"
       "#define opos gl_Position\n"
       "\n"
       "void main()\n"},
      {false, FSG::GenerateClearVertexShader,
       "VARYING_LOCATION(0) out float4 v_col0;\n"
       "#define opos gl_Position\n"
       "#define id gl_VertexID\n"
       "void main()\n"},
      {false, FSG::GenerateScreenQuadVertexShader,
       "VARYING_LOCATION(0) out float3 v_tex0;\n"
       "#define opos gl_Position\n"
       "#define id gl_VertexID\n"
       "void main()\n"
       "{\n"},
  };
  for (const Case& c : cases)
  {
    UseBackend(APIType::Vulkan, c.gs);
    const std::string text = c.generate();
    // Finding the piece anywhere is enough here, since other text may come before it in some
    // shaders.
    EXPECT_NE(text.find(c.declaration), std::string::npos) << text;
  }

  // The screen quad's text starts with its declaration.
  UseBackend(APIType::Vulkan, false);
  // Calling rfind with position 0 can match only at the very start, so a result of 0 means the
  // text begins with this string. The other tests use the same idiom for prefixes.
  EXPECT_EQ(
      FSG::GenerateScreenQuadVertexShader().rfind("VARYING_LOCATION(0) out float3 v_tex0;\n", 0),
      0u);
}

// Compares everything up to and including the main line, so a changed binding, location, type or
// blank line fails even if the shader would still compile. The bodies are left to the compile
// tests.
TEST_F(FramebufferShaderGenTest, PixelDeclarationsAreExact)
{
  UseBackend(APIType::Vulkan, false);
  EXPECT_EQ(FSG::GenerateTextureReinterpretShader(TextureFormat::RGB565, TextureFormat::IA8)
                .rfind("SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n"
                       "VARYING_LOCATION(0) in float3 v_tex0;\n"
                       "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
                       "\n"
                       "#define frag_coord gl_FragCoord\n"
                       "void main()\n",
                       0),
            0u);
  // Differs from a colour shader in two declarations: the source is a multisampled array, and the
  // output is a single float because it carries depth.
  EXPECT_EQ(FSG::GenerateResolveDepthPixelShader(4).rfind(
                "SAMPLER_BINDING(0) uniform sampler2DMSArray samp0;\n"
                "VARYING_LOCATION(0) in float3 v_tex0;\n"
                "FRAGMENT_OUTPUT_LOCATION(0) out float ocol0;\n"
                "\n"
                "void main()\n",
                0),
            0u);
  // Geometry support alone turns the loose varying into a VertexData block, which has to match the
  // block that the vertex and geometry stages write.
  UseBackend(APIType::Vulkan, true);
  EXPECT_EQ(FSG::GenerateEFBRestorePixelShader().rfind(
                "SAMPLER_BINDING(0) uniform sampler2DArray samp0;\n"
                "SAMPLER_BINDING(1) uniform sampler2DArray samp1;\n"
                "VARYING_LOCATION(0) in VertexData {\n"
                "  float3 v_tex0;\n"
                "};\n"
                "FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
                "\n"
                "void main()\n",
                0),
            0u);
}

// Which APIs flip the clip-space y, and what the API without a device keeps.
TEST_F(FramebufferShaderGenTest, FlipsAndTheDevicelessApi)
{
  constexpr std::string_view flip = "  opos.y = -opos.y;\n";
  // The expectations fall into two groups: quad_flips covers the screen quad and texture copy
  // shaders, clear_flips the clear, poke and imgui ones. OpenGL is the API that tells them apart,
  // flipping the first group only.
  struct Case
  {
    APIType api;
    bool quad_flips;
    bool clear_flips;
  };
  const Case cases[] = {{APIType::OpenGL, true, false},
                        {APIType::D3D, false, false},
                        {APIType::Vulkan, true, true},
                        {APIType::Metal, false, false}};
  for (const Case& c : cases)
  {
    UseBackend(c.api, true);
    const u32 api = static_cast<u32>(c.api);
    EXPECT_EQ(FSG::GenerateScreenQuadVertexShader().find(flip) != std::string::npos, c.quad_flips)
        << api;
    EXPECT_EQ(FSG::GenerateTextureCopyVertexShader().find(flip) != std::string::npos, c.quad_flips)
        << api;
    for (const std::string& text :
         {FSG::GenerateClearVertexShader(), FSG::GenerateEFBPokeVertexShader(),
          FSG::GenerateImGuiVertexShader()})
    {
      EXPECT_EQ(text.find(flip) != std::string::npos, c.clear_flips) << api << "\n" << text;
    }
  }

  UseBackend(APIType::Nothing, true);
  for (const std::string& text :
       {FSG::GenerateScreenQuadVertexShader(), FSG::GenerateTextureCopyPixelShader(),
        FSG::GenerateResolveColorPixelShader(4), FSG::GenerateClearVertexShader()})
  {
    // For this API the text has neither bindings nor a main line and begins directly with the
    // opening brace of the body.
    EXPECT_EQ(text.find("void main()"), std::string::npos) << text;
    EXPECT_EQ(text.find("_BINDING"), std::string::npos) << text;
    EXPECT_EQ(text.rfind("{\n", 0), 0u) << text;
  }
  EXPECT_EQ(FSG::GeneratePassthroughGeometryShader(1, 0), "");
  // Metal gets no geometry shader even with the support flag set, so the API decides here and not
  // the flag alone.
  UseBackend(APIType::Metal, true);
  EXPECT_EQ(FSG::GeneratePassthroughGeometryShader(1, 1), "");
}

TEST_F(FramebufferShaderGenTest, PassthroughGeometryShaders)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  UseBackend(APIType::OpenGL, true);
  const std::string bare = FSG::GeneratePassthroughGeometryShader(0, 0);
  // With no varyings there must be no VertexData block at all, since GLSL does not allow an
  // interface block without members.
  EXPECT_EQ(
      bare.rfind("layout(triangles) in;\nlayout(triangle_strip, max_vertices = 6) out;\n\n", 0), 0u)
      << bare;
  EXPECT_EQ(bare.find("VertexData"), std::string::npos);

  UseBackend(APIType::Vulkan, true);
  // Only the first element spells out std::pair; the list type is deduced from it and the braced
  // ones convert to it.
  for (const auto& [tex, colors] : {std::pair{0u, 0u}, {1u, 0u}, {0u, 1u}, {2u, 2u}})
  {
    ExpectCompiles(ShaderStage::Geometry, FSG::GeneratePassthroughGeometryShader(tex, colors),
                   fmt::format("passthrough {} {}", tex, colors));
  }

  // The D3D text is HLSL, so it goes through the HLSL compiler and not through ExpectCompiles.
  UseBackend(APIType::D3D, true);
  for (const auto& [tex, colors] : {std::pair{1u, 0u}, {0u, 1u}, {2u, 1u}})
  {
    const std::string text = FSG::GeneratePassthroughGeometryShader(tex, colors);
    const SCC::Result result = SCC::CompileHlsl(ShaderStage::Geometry, text);
    EXPECT_TRUE(result.ok) << tex << " " << colors << "\n" << result.log;
  }
  // Colours take the semantic numbers after the texture coordinates: two coordinates use 0 and 1,
  // so the first colour gets 2.
  EXPECT_NE(FSG::GeneratePassthroughGeometryShader(2, 1).find(
                "  float3 tex1 : TEXCOORD1;\n  float4 color0 : TEXCOORD2;\n"),
            std::string::npos);
}
