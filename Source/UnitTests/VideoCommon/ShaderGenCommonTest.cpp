/*
 * Checks how the host configuration word is built from global settings, and what shader text the
 * common writers produce from such a word. The fixture tests change g_active_config and
 * g_backend_info, then read the word or a qualifier that depends on them. The writer tests pass a
 * hand-made word instead and compare the generated text exactly or in part. The last stage joins
 * the writers' output into whole shaders and sends them through the GLSL and HLSL front ends,
 * which catches text that matches its expected string but does not compile or link.
 */
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

namespace SCC = ShaderCompileCheck;

namespace
{
// Tests that write the global configuration use this fixture. Restoring the defaults after each
// one keeps its settings from leaking into whichever test runs next.
class ShaderGenCommonTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    g_backend_info = BackendInfo{};
    g_active_config = VideoConfig{};
  }
};

// Builds a host word straight from raw bits, so a writer test can choose a combination without
// touching the global settings.
ShaderHostConfig Host(u32 bits)
{
  ShaderHostConfig host;
  host.bits = bits;
  return host;
}

// These positions repeat the layout that EachPlainSettingSetsItsOwnBit checks: bit 9 for geometry
// shaders, 4 for pixel lighting and 6 for fast depth. If the word's layout changes, these masks
// must change with it.
constexpr u32 kGeometryShaders = 1u << 9;
constexpr u32 kPerPixelLighting = 1u << 4;
constexpr u32 kFastDepth = 1u << 6;

// Replaces the first `from` in the text, which must hold it.
void Replace(std::string& text, std::string_view from, std::string_view to)
{
  const std::size_t at = text.find(from);
  // The assertion returns from this helper only, so after a failure the caller continues with
  // unchanged text. It also keeps npos from reaching replace, which would throw.
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

// Runs the member writer on a fresh buffer, so each result holds the output of a single call. The
// text is returned by value because the buffer ends with this function.
std::string Members(APIType api, u32 texgens, u32 host, std::string_view qualifier,
                    ShaderStage stage)
{
  ShaderCode code;
  GenerateVSOutputMembers(code, api, texgens, Host(host), qualifier, stage);
  return code.GetBuffer();
}
} // namespace

// Each setting or backend flag that the word copies sets its own bit and no other.
TEST_F(ShaderGenCommonTest, EachPlainSettingSetsItsOwnBit)
{
  struct Case
  {
    u32 bit;
    std::function<void()> set;
  };
  // Bits 1, 5, 25 and 28 are absent because they depend on several settings and are covered by the
  // next test. Bit 9 is checked after the loop. Bit 24 is inverted: it is set when fast texture
  // sampling is turned off.
  const std::vector<Case> cases = {
      {0, [] { g_active_config.iMultisamples = 4; }},
      {2, [] { g_active_config.stereo_mode = 1; }},
      {3, [] { g_active_config.bWireFrame = true; }},
      {4, [] { g_active_config.bEnablePixelLighting = true; }},
      {6, [] { g_active_config.bFastDepthCalc = true; }},
      {7, [] { g_active_config.bBBoxEnable = true; }},
      {8, [] { g_backend_info.bSupportsDualSourceBlend = true; }},
      {10, [] { g_backend_info.bSupportsEarlyZ = true; }},
      {11, [] { g_backend_info.bSupportsBBox = true; }},
      {12, [] { g_backend_info.bSupportsGSInstancing = true; }},
      {13, [] { g_backend_info.bSupportsClipControl = true; }},
      {14, [] { g_backend_info.bSupportsSSAA = true; }},
      {15, [] { g_backend_info.bSupportsFragmentStoresAndAtomics = true; }},
      {16, [] { g_backend_info.bSupportsDepthClamp = true; }},
      {17, [] { g_backend_info.bSupportsReversedDepthRange = true; }},
      {18, [] { g_backend_info.bSupportsBitfield = true; }},
      {19, [] { g_backend_info.bSupportsDynamicSamplerIndexing = true; }},
      {20, [] { g_backend_info.bSupportsFramebufferFetch = true; }},
      {21, [] { g_backend_info.bSupportsLogicOp = true; }},
      {22, [] { g_backend_info.bSupportsPaletteConversion = true; }},
      {23, [] { g_active_config.bEnableValidationLayer = true; }},
      {24, [] { g_active_config.bFastTextureSampling = false; }},
      {26, [] { g_backend_info.bSupportsLodBiasInSampler = true; }},
      {27, [] { g_backend_info.bSupportsDynamicVertexLoader = true; }},
      {29, [] { g_backend_info.bSupportsGLLayerInFS = true; }},
  };
  for (const Case& c : cases)
  {
    g_active_config = VideoConfig{};
    // Fast depth and the GL layer flag have bits of their own, 6 and 29. They are cleared
    // explicitly so that every case starts from a word of zero.
    g_active_config.bFastDepthCalc = false;
    g_backend_info = BackendInfo{};
    g_backend_info.bSupportsGLLayerInFS = false;
    // The exact comparison below only works from an empty word. A new setting whose default raises
    // a bit stops the test here and must be cleared above.
    ASSERT_EQ(ShaderHostConfig::GetCurrent().bits, 0u);
    c.set();
    // The whole word is compared, so a stray second bit fails too. For bit 13, for example, the
    // word must be exactly 0x2000.
    EXPECT_EQ(ShaderHostConfig::GetCurrent().bits, 1u << c.bit) << "bit " << c.bit;
  }
  // The backend defaults return here without the clearing done in the loop, so the word may hold
  // other bits and only bit 9 is examined.
  g_backend_info = BackendInfo{};
  g_backend_info.bSupportsGeometryShaders = true;
  EXPECT_NE(ShaderHostConfig::GetCurrent().bits & kGeometryShaders, 0u);
}

// The bits that depend on more than one setting.
TEST_F(ShaderGenCommonTest, DerivedBitsFollowTheirRules)
{
  // The mask selects the bits a case is about. Bits raised by defaults or by the case's other
  // settings are ignored, so expected must lie within mask.
  struct Case
  {
    const char* what;
    std::function<void()> set;
    u32 mask;
    u32 expected;
  };
  // Bit 0 tells that multisampling is on and bit 1 that it runs as supersampling.
  constexpr u32 kAA = 0x3;
  constexpr u32 kRound = 1u << 5;
  constexpr u32 kSampling = (1u << 24) | (1u << 25);
  constexpr u32 kExpand = 1u << 28;
  const std::vector<Case> cases = {
      {"MSAA 1 with SSAA",
       []
       {
         // With a single sample both bits stay clear, even though supersampling is requested and
         // supported.
         g_active_config.iMultisamples = 1;
         g_active_config.bSSAA = true;
         g_backend_info.bSupportsSSAA = true;
       },
       kAA, 0},
      {"MSAA 4 with SSAA",
       []
       {
         g_active_config.iMultisamples = 4;
         g_active_config.bSSAA = true;
         g_backend_info.bSupportsSSAA = true;
       },
       kAA, 0x3},
      {"SSAA without the backend's",
       []
       {
         // The request alone is not enough: without bSupportsSSAA the result falls back to plain
         // multisampling, 0x1 instead of 0x3.
         g_active_config.iMultisamples = 4;
         g_active_config.bSSAA = true;
       },
       kAA, 0x1},
      {"rounding at native resolution",
       []
       {
         g_active_config.bVertexRounding = true;
         g_active_config.iEFBScale = 1;
       },
       kRound, 0},
      {"rounding at 2x",
       []
       {
         g_active_config.bVertexRounding = true;
         g_active_config.iEFBScale = 2;
       },
       kRound, kRound},
      {"rounding at the automatic scale",
       []
       {
         // Scale 0 stands for the automatic scale and must count as not native. A test for a scale
         // greater than 1 would wrongly leave the bit clear here; only a scale of exactly 1 turns
         // rounding off.
         g_active_config.bVertexRounding = true;
         g_active_config.iEFBScale = 0;
       },
       kRound, kRound},
      {"fast sampling with every custom size",
       []
       {
         // Everything that can raise bit 25 is switched on, yet both bits stay clear, because bit
         // 25 has a meaning only together with manual sampling.
         g_active_config.bFastTextureSampling = true;
         g_active_config.bHiresTextures = true;
         g_active_config.iEFBScale = 3;
         g_active_config.bCopyEFBScaled = true;
         g_active_config.stereo_mode = 1;
       },
       kSampling, 0},
      {"manual sampling, no custom size",
       []
       {
         // Asking for scaled copies does not raise bit 25 while the scale keeps its default. It
         // takes a higher scale as well, as in the 2x case further down.
         g_active_config.bFastTextureSampling = false;
         g_active_config.bCopyEFBScaled = true;
       },
       kSampling, 1u << 24},
      {"manual sampling, custom textures",
       []
       {
         g_active_config.bFastTextureSampling = false;
         g_active_config.bHiresTextures = true;
       },
       kSampling, kSampling},
      {"manual sampling, scaled copies",
       []
       {
         g_active_config.bFastTextureSampling = false;
         g_active_config.iEFBScale = 2;
         g_active_config.bCopyEFBScaled = true;
       },
       kSampling, kSampling},
      {"manual sampling, unscaled copies at 2x",
       []
       {
         // The counterpart of the previous case: a scale of 2 without scaled copies leaves bit 25
         // clear, so the two settings count only together.
         g_active_config.bFastTextureSampling = false;
         g_active_config.iEFBScale = 2;
         g_active_config.bCopyEFBScaled = false;
       },
       kSampling, 1u << 24},
      {"manual sampling, stereo",
       []
       {
         // Stereo alone is enough for bit 25, with no custom textures and no scaled copies.
         g_active_config.bFastTextureSampling = false;
         g_active_config.stereo_mode = 2;
       },
       kSampling, kSampling},
      {"no vertex expansion",
       []
       {
         // The preference cannot stand in for support: the bit stays clear when the backend lacks
         // vertex expansion, even with no geometry shaders to fall back on.
         g_backend_info.bSupportsGeometryShaders = false;
         g_active_config.bPreferVSForLinePointExpansion = true;
       },
       kExpand, 0},
      {"vertex expansion without geometry shaders",
       []
       {
         g_backend_info.bSupportsVSLinePointExpand = true;
         g_backend_info.bSupportsGeometryShaders = false;
       },
       kExpand, kExpand},
      {"vertex expansion beside geometry shaders",
       []
       {
         // When both methods are available, geometry shaders win unless the preference in the next
         // case is set.
         g_backend_info.bSupportsVSLinePointExpand = true;
         g_backend_info.bSupportsGeometryShaders = true;
       },
       kExpand, 0},
      {"vertex expansion preferred",
       []
       {
         g_backend_info.bSupportsVSLinePointExpand = true;
         g_backend_info.bSupportsGeometryShaders = true;
         g_active_config.bPreferVSForLinePointExpansion = true;
       },
       kExpand, kExpand},
  };
  for (const Case& c : cases)
  {
    // Both globals are reset before each case, since a case sets only the fields it needs and
    // would otherwise inherit those of the case before.
    g_active_config = VideoConfig{};
    g_backend_info = BackendInfo{};
    c.set();
    EXPECT_EQ(ShaderHostConfig::GetCurrent().bits & c.mask, c.expected) << c.what;
  }
}

TEST_F(ShaderGenCommonTest, InterpolationQualifiers)
{
  struct Case
  {
    // The first four values are arguments of the call. The fifth, binding_layout, goes into
    // g_backend_info, which the function reads by itself.
    bool msaa, ssaa, block, in, binding_layout;
    std::string_view expected;
  };
  // Without multisampling the result is empty, even with ssaa set. Otherwise ssaa picks "sample"
  // over "centroid". The direction "in" or "out" is added only for an interface block on a backend
  // without binding layouts, as the last two rows show by dropping it.
  const Case cases[] = {
      {false, true, true, true, false, ""},
      {true, false, false, true, false, "centroid"},
      {true, true, false, false, false, "sample"},
      {true, false, true, true, false, "centroid in"},
      {true, false, true, false, false, "centroid out"},
      {true, true, true, true, false, "sample in"},
      {true, true, true, false, false, "sample out"},
      {true, false, true, true, true, "centroid"},
      {true, true, true, false, true, "sample"},
  };
  for (const Case& c : cases)
  {
    g_backend_info.bSupportsBindingLayout = c.binding_layout;
    EXPECT_EQ(GetInterpolationQualifier(c.msaa, c.ssaa, c.block, c.in), c.expected)
        << c.msaa << c.ssaa << c.block << c.in << c.binding_layout;
  }
}

TEST(ShaderGenCommonWriterTest, OutputMembersInTheGeneralForm)
{
  // Bit 9 brings the two clip distances and bit 4 brings Normal and WorldPos. Since the fast depth
  // bit is clear, clipPos is written as well, between the texgens and the normal.
  EXPECT_EQ(Members(APIType::Vulkan, 2, kGeometryShaders | kPerPixelLighting, "centroid",
                    ShaderStage::Vertex),
            "\tcentroid float4 pos;\n"
            "\tcentroid float4 colors_0;\n"
            "\tcentroid float4 colors_1;\n"
            "\tcentroid float clipDist0;\n"
            "\tcentroid float clipDist1;\n"
            "\tcentroid float3 tex0;\n"
            "\tcentroid float3 tex1;\n"
            "\tcentroid float4 clipPos;\n"
            "\tcentroid float3 Normal;\n"
            "\tcentroid float3 WorldPos;\n");
  // Direct3D's other stages, and the other APIs' geometry stage, carry no semantics.
  EXPECT_EQ(Members(APIType::D3D, 0, kFastDepth, "", ShaderStage::Vertex),
            "\t float4 pos;\n\t float4 colors_0;\n\t float4 colors_1;\n");
  // An empty qualifier still leaves its separating space, hence the tab followed by a space in the
  // expected lines.
  EXPECT_EQ(Members(APIType::OpenGL, 1, kFastDepth, "", ShaderStage::Geometry),
            "\t float4 pos;\n\t float4 colors_0;\n\t float4 colors_1;\n\t float3 tex0;\n");
}

// Direct3D's geometry stage numbers the members' semantics in order; the numbers after the
// texgens shift with the clip distances and with clipPos.
TEST(ShaderGenCommonWriterTest, OutputMembersInTheDirect3DGeometryForm)
{
  // The three fixed members take numbers 0 to 2. With no clip distances and no texgens, clipPos
  // follows at once as 3 and pushes Normal and WorldPos to 4 and 5.
  EXPECT_EQ(Members(APIType::D3D, 0, kPerPixelLighting, "", ShaderStage::Geometry),
            "\t float4 pos : TEXCOORD0;\n"
            "\t float4 colors_0 : TEXCOORD1;\n"
            "\t float4 colors_1 : TEXCOORD2;\n"
            "\t float4 clipPos : TEXCOORD3;\n"
            "\t float3 Normal : TEXCOORD4;\n"
            "\t float3 WorldPos : TEXCOORD5;\n");
  EXPECT_EQ(Members(APIType::D3D, 0, kGeometryShaders | kFastDepth, "", ShaderStage::Geometry),
            "\t float4 pos : TEXCOORD0;\n"
            "\t float4 colors_0 : TEXCOORD1;\n"
            "\t float4 colors_1 : TEXCOORD2;\n"
            "\t float clipDist0 : TEXCOORD3;\n"
            "\t float clipDist1 : TEXCOORD4;\n");
  // Three fixed members, two clip distances and two texgens use numbers 0 to 6. Fast depth removes
  // clipPos, so Normal takes 7 and WorldPos 8.
  EXPECT_EQ(Members(APIType::D3D, 2, kGeometryShaders | kFastDepth | kPerPixelLighting, "sample",
                    ShaderStage::Geometry),
            "\tsample float4 pos : TEXCOORD0;\n"
            "\tsample float4 colors_0 : TEXCOORD1;\n"
            "\tsample float4 colors_1 : TEXCOORD2;\n"
            "\tsample float clipDist0 : TEXCOORD3;\n"
            "\tsample float clipDist1 : TEXCOORD4;\n"
            "\tsample float3 tex0 : TEXCOORD5;\n"
            "\tsample float3 tex1 : TEXCOORD6;\n"
            "\tsample float3 Normal : TEXCOORD7;\n"
            "\tsample float3 WorldPos : TEXCOORD8;\n");
}

TEST(ShaderGenCommonWriterTest, MemberCopy)
{
  ShaderCode code;
  // The clip distances are copied last although they are declared before the texgens. The order is
  // harmless because each line assigns by name, but the set of members must equal the declared one
  // for the same word and texgen count.
  AssignVSOutputMembers(code, "ps", "vs[i]", 1, Host(kGeometryShaders | kPerPixelLighting));
  EXPECT_EQ(code.GetBuffer(), "\tps.pos = vs[i].pos;\n"
                              "\tps.colors_0 = vs[i].colors_0;\n"
                              "\tps.colors_1 = vs[i].colors_1;\n"
                              "\tps.tex0 = vs[i].tex0;\n"
                              "\tps.clipPos = vs[i].clipPos;\n"
                              "\tps.Normal = vs[i].Normal;\n"
                              "\tps.WorldPos = vs[i].WorldPos;\n"
                              "\tps.clipDist0 = vs[i].clipDist0;\n"
                              "\tps.clipDist1 = vs[i].clipDist1;\n");
  ShaderCode minimal;
  AssignVSOutputMembers(minimal, "a", "b", 0, Host(kFastDepth));
  EXPECT_EQ(minimal.GetBuffer(),
            "\ta.pos = b.pos;\n\ta.colors_0 = b.colors_0;\n\ta.colors_1 = b.colors_1;\n");
}

TEST(ShaderGenCommonWriterTest, HelperFunctionHeaders)
{
  ShaderCode isnan_glsl;
  WriteIsNanHeader(isnan_glsl, APIType::Vulkan);
  // The GLSL form simply forwards to the built-in through a macro.
  EXPECT_EQ(isnan_glsl.GetBuffer(), "#define orvex_isnan(f) isnan(f)\n");
  ShaderCode isnan_hlsl;
  WriteIsNanHeader(isnan_hlsl, APIType::D3D);
  EXPECT_TRUE(isnan_hlsl.GetBuffer().starts_with("bool orvex_isnan(float f) {\n"));
  // Masking with 0x7FFFFFFF drops the sign, and 0x7F800000 is the pattern of infinity. A NaN such
  // as 0x7FC00000 is greater and gives true, while infinity is equal and gives false.
  EXPECT_TRUE(isnan_hlsl.GetBuffer().ends_with(
      "  return (floatBitsToInt(f) & 0x7FFFFFFF) > 0x7F800000;\n}\n\n"));

  ShaderCode native;
  // Bit 18 says that the host has bitfieldExtract itself, so nothing may be written.
  WriteBitfieldExtractHeader(native, APIType::OpenGL, Host(1u << 18));
  EXPECT_EQ(native.GetBuffer(), "");
  ShaderCode replaced;
  WriteBitfieldExtractHeader(replaced, APIType::OpenGL, Host(0));
  const std::string& text = replaced.GetBuffer();
  EXPECT_TRUE(text.starts_with("uint bitfieldExtract(uint val, int off, int size) {\n"));
  EXPECT_NE(text.find("  uint mask = uint((1 << size) - 1);\n  return uint(val >> off) & mask;\n"
                      "}\n\nint bitfieldExtract(int val, int off, int size) {\n"),
            std::string::npos);
  // The signed form moves the field's top bit into the sign bit and shifts back to extend it. For
  // offset 3 and size 5 it shifts left by 24, which takes bit 7 to bit 31, and then right by 27.
  EXPECT_TRUE(text.ends_with("  return ((val << (32 - size - off)) >> (32 - size));\n}\n\n"));
}

// Both NaN tests and both replacement extracts compile.
TEST(ShaderGenCommonWriterTest, HelperFunctionsCompile)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // The Direct3D form is written in the same dialect, so both compile here.
  for (const APIType api : {APIType::Vulkan, APIType::D3D})
  {
    ShaderCode code;
    WriteIsNanHeader(code, api);
    // Write treats its text as a format string, so literal braces are doubled here and come out
    // single in the shader.
    code.Write("FRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
               "void main() {{ ocol0 = float4(orvex_isnan(gl_FragCoord.x) ? 1.0 : 0.0); }}\n");
    const SCC::Result result = SCC::Compile(ShaderStage::Pixel, code.GetBuffer());
    EXPECT_TRUE(result.ok) << result.log;
  }

  // GLSL 4.50 has the built-in and forbids redefining it (the replacement only goes to hosts
  // without it), so the replacement compiles here under a name of its own.
  ShaderCode bitfield;
  WriteBitfieldExtractHeader(bitfield, APIType::OpenGL, Host(0));
  std::string functions = bitfield.GetBuffer();
  // The uint form must be renamed first. "int bitfieldExtract(" also occurs inside "uint
  // bitfieldExtract(", so with the calls swapped the signed search would hit the unsigned function
  // and the second search would find nothing.
  Replace(functions, "uint bitfieldExtract(", "uint replacedExtract(");
  Replace(functions, "int bitfieldExtract(", "int replacedExtract(");
  // Calling both overloads next to the built-in makes the compiler resolve each signature. The
  // shader is compiled but not run, so the values themselves are not compared.
  const SCC::Result result =
      SCC::Compile(ShaderStage::Compute, "layout(local_size_x = 1) in;\n" + functions +
                                             "void main() {\n"
                                             "  int v = int(gl_GlobalInvocationID.x);\n"
                                             "  if (replacedExtract(v, 3, 5) != "
                                             "bitfieldExtract(v, 3, 5)) return;\n"
                                             "  if (replacedExtract(uint(v), 3, 5) != "
                                             "bitfieldExtract(uint(v), 3, 5)) return;\n"
                                             "}\n");
  EXPECT_TRUE(result.ok) << result.log;
}

TEST(ShaderGenCommonWriterTest, LineOffset)
{
  ShaderCode code;
  // The two indents serve the outer lines and the branch bodies. The last argument is put in front
  // of both offset terms; it is empty here, while the line expansion below has "expand_sign * " in
  // that place.
  WriteLineOffsetCalculation(code, "\t", "\t\t", "a", "b", "");
  EXPECT_EQ(code.GetBuffer(), "\tfloat2 offset;\n"
                              "\tfloat2 to = abs(a.xy / a.w - b.xy / b.w);\n"
                              "\tif (clinept.y * to.y > clinept.x * to.x) {\n"
                              "\t\toffset = float2(clinept.z / clinept.x, 0);\n"
                              "\t} else {\n"
                              "\t\toffset = float2(0, -clinept.z / clinept.y);\n"
                              "\t}\n");
}

TEST(ShaderGenCommonWriterTest, VertexShaderLineAndPointExpansion)
{
  ShaderCode line;
  // Before the comparison other_pos is taken through cproj, whereas o.pos is used as it stands and
  // must already be projected. The offset is multiplied by o.pos.w because the later perspective
  // divide would otherwise shrink it. Texture coordinates move only on the right side, and the
  // test for zero guards the division by ctexoffset[2].
  WriteVSLineExpansion(line, "  ", 2);
  EXPECT_EQ(line.GetBuffer(),
            "  other_pos = float4(dot(cproj[0], other_pos), dot(cproj[1], other_pos), "
            "dot(cproj[2], other_pos), dot(cproj[3], other_pos));\n"
            "\n"
            "  float expand_sign = is_right ? 1.0f : -1.0f;\n"
            "  float2 offset;\n"
            "  float2 to = abs(o.pos.xy / o.pos.w - other_pos.xy / other_pos.w);\n"
            "  if (clinept.y * to.y > clinept.x * to.x) {\n"
            "    offset = float2(expand_sign * clinept.z / clinept.x, 0);\n"
            "  } else {\n"
            "    offset = float2(0, expand_sign * -clinept.z / clinept.y);\n"
            "  }\n"
            "\n"
            "  o.pos.xy += offset * o.pos.w;\n"
            "  if ((ctexoffset[2] != 0) && is_right) {\n"
            "    float texOffset = 1.0 / float(ctexoffset[2]);\n"
            "    if (((ctexoffset[0] >> 0) & 0x1) != 0)\n"
            "      o.tex0.x += texOffset;\n"
            "    if (((ctexoffset[0] >> 1) & 0x1) != 0)\n"
            "      o.tex1.x += texOffset;\n"
            "  }\n");

  ShaderCode point;
  // Points grow along both axes, so the sign is a float2 and the bottom edge gets a negative y.
  // They read their texgen mask and divisor from ctexoffset[1] and [3], where lines use [0] and
  // [2].
  WriteVSPointExpansion(point, "", 1);
  EXPECT_EQ(point.GetBuffer(),
            "float2 expand_sign = float2(is_right ? 1.0f : -1.0f, is_bottom ? -1.0f : 1.0f);\n"
            "float2 offset = expand_sign * clinept.ww / clinept.xy;\n"
            "o.pos.xy += offset * o.pos.w;\n"
            "if (ctexoffset[3] != 0) {\n"
            "  float texOffsetMagnitude = 1.0f / float(ctexoffset[3]);\n"
            "  float2 texOffset = float2(is_right ? texOffsetMagnitude : 0.0f, is_bottom ? "
            "texOffsetMagnitude : 0.0f);  if (((ctexoffset[1] >> 0) & 0x1) != 0)\n"
            "    o.tex0.xy += texOffset;\n"
            "}\n");

  // Both writers append to the same buffer, so one search shows that neither mentions ctexoffset
  // when there are no texgens to shift.
  ShaderCode none;
  WriteVSPointExpansion(none, "\t", 0);
  WriteVSLineExpansion(none, "\t", 0);
  EXPECT_EQ(none.GetBuffer().find("ctexoffset"), std::string::npos);
}

// The writers' texts together make a vertex shader that expands lines and points and hands the
// output record to a pixel shader; with every member set and up to all eight texgens (a stored
// count beyond eight is clamped), for several host words.
TEST(ShaderGenCommonWriterTest, WrittenTextCompilesAndLinks)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const u32 hosts[] = {0, kFastDepth, kGeometryShaders | kPerPixelLighting,
                       kGeometryShaders | kPerPixelLighting | kFastDepth};
  for (const u32 host_bits : hosts)
  {
    // The counts cover no texgens, one, the full eight, and 12, which has to behave like eight in
    // every writer or the declared and copied members would differ.
    for (const u32 texgens : {0u, 1u, 8u, 12u})
    {
      const ShaderHostConfig host = Host(host_bits);
      ShaderCode vs;
      vs.Write("UBO_BINDING(std140, 2) uniform VSBlock {{ float4 cproj[4]; }};\n"
               "UBO_BINDING(std140, 4) uniform GSBlock {{ float4 clinept; int4 ctexoffset; }};\n"
               "struct VS_OUTPUT {{\n");
      // The same writer fills a plain struct for the working copy and then the output block. Only
      // the block carries an interpolation qualifier.
      GenerateVSOutputMembers(vs, APIType::Vulkan, texgens, host, "", ShaderStage::Vertex);
      vs.Write("}};\nVARYING_LOCATION(0) out VertexData {{\n");
      GenerateVSOutputMembers(vs, APIType::Vulkan, texgens, host, "centroid", ShaderStage::Vertex);
      vs.Write("}} vs;\nvoid main() {{\n"
               "  VS_OUTPUT o;\n"
               "  o.pos = cproj[0];\n"
               "  float4 other_pos = cproj[1];\n"
               "  bool is_right = (gl_VertexID & 1) != 0;\n"
               "  bool is_bottom = (gl_VertexID & 2) != 0;\n"
               "  if (gl_InstanceID == 0) {{\n");
      // The expansion text relies on o, other_pos, is_right and is_bottom being declared above. It
      // also declares offset and expand_sign itself, as the point writer does, so the two must sit
      // in separate branches to avoid a redefinition.
      WriteVSLineExpansion(vs, "    ", texgens);
      vs.Write("  }} else {{\n");
      WriteVSPointExpansion(vs, "    ", texgens);
      vs.Write("  }}\n");
      // The copy into the output block comes after both expansions, so it picks up the moved
      // position and the shifted texture coordinates.
      AssignVSOutputMembers(vs, "vs", "o", texgens, host);
      vs.Write("  gl_Position = o.pos;\n}}\n");

      ShaderCode ps;
      ps.Write("VARYING_LOCATION(0) in VertexData {{\n");
      // The arguments repeat those of the vertex block apart from the stage. Any difference in
      // members or order would make the linked interfaces disagree.
      GenerateVSOutputMembers(ps, APIType::Vulkan, texgens, host, "centroid", ShaderStage::Pixel);
      ps.Write("}};\nFRAGMENT_OUTPUT_LOCATION(0) out float4 ocol0;\n"
               "void main() {{ ocol0 = colors_0 + pos; }}\n");

      const SCC::Result linked = SCC::Link(vs.GetBuffer(), "", ps.GetBuffer());
      EXPECT_TRUE(linked.ok) << fmt::format("host {:#x}, {} texgens\n", host_bits, texgens)
                             << linked.log;
    }
  }
}

// Direct3D's geometry stage declares the record as a struct with semantics; the HLSL front end
// must accept it as the input and output of a geometry shader.
TEST(ShaderGenCommonWriterTest, TheDirect3DGeometryFormParsesAsHlsl)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // With three texgens the first word gives six members, TEXCOORD0 to 5. The second adds two clip
  // distances, clipPos, Normal and WorldPos, which makes eleven members and ends at TEXCOORD10.
  for (const u32 host_bits : {kFastDepth, kGeometryShaders | kPerPixelLighting})
  {
    ShaderCode gs;
    gs.Write("struct VS_OUTPUT {{\n");
    GenerateVSOutputMembers(gs, APIType::D3D, 3, Host(host_bits), "centroid",
                            ShaderStage::Geometry);
    // The record's own pos carries a TEXCOORD semantic, so the wrapper struct adds a separate
    // member for SV_Position.
    gs.Write("}};\n"
             "struct GS_OUTPUT {{ VS_OUTPUT o; float4 position : SV_Position; }};\n"
             "[maxvertexcount(3)]\n"
             "void main(triangle VS_OUTPUT vs[3], inout TriangleStream<GS_OUTPUT> output) {{\n"
             "  for (int i = 0; i < 3; i++) {{\n"
             "    GS_OUTPUT ps;\n");
    // The destination prefix may itself be a member access: "ps.o" yields lines such as "ps.o.pos
    // = vs[i].pos;".
    AssignVSOutputMembers(gs, "ps.o", "vs[i]", 3, Host(host_bits));
    gs.Write("    ps.position = vs[i].pos;\n"
             "    output.Append(ps);\n"
             "  }}\n"
             "}}\n");
    const SCC::Result result = SCC::CompileHlsl(ShaderStage::Geometry, gs.GetBuffer());
    EXPECT_TRUE(result.ok) << result.log;
  }
}
