// The Direct3D backends' road from the generators' GLSL to HLSL: the fixed preambles, SPIR-V
// through glslang and HLSL through SPIRV-Cross at the shader model of the feature level, with the
// HLSL checked by glslangValidator's HLSL front end. The D3DCompile step is the Windows suite's.

#include "VideoBackends/D3DCommon/Shader.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"

namespace
{
using D3DCommon::Shader;

// In ascending order; the profile table below is indexed in step with it.
constexpr u32 kLevels[] = {D3DCommon::FEATURE_LEVEL_10_0, D3DCommon::FEATURE_LEVEL_10_1,
                           D3DCommon::FEATURE_LEVEL_11_0};

// The capability record of the Direct3D 11 backend at feature level 11_0 without logic
// operations, as the utility shader generators read it.
class D3DShaderTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The record is a global shared with other suites of the same process, so it is saved whole
    // here and put back in TearDown.
    m_saved_info = g_backend_info;
    // Starting from the defaults keeps the outcome independent of what an earlier test left in the
    // record.
    g_backend_info = {};
    g_backend_info.api_type = APIType::D3D;
    SetBackendFlags(g_backend_info,
                    {&BackendInfo::bSupportsDualSourceBlend, &BackendInfo::bSupportsGeometryShaders,
                     &BackendInfo::bSupportsEarlyZ, &BackendInfo::bSupportsBBox,
                     &BackendInfo::bSupportsGSInstancing, &BackendInfo::bSupportsClipControl,
                     &BackendInfo::bSupportsSSAA, &BackendInfo::bSupportsFragmentStoresAndAtomics,
                     &BackendInfo::bSupportsDepthClamp, &BackendInfo::bSupportsPaletteConversion,
                     &BackendInfo::bSupportsLodBiasInSampler},
                    true);
  }
  void TearDown() override { g_backend_info = m_saved_info; }

  BackendInfo m_saved_info;
};

} // namespace

TEST_F(D3DShaderTest, PreamblesAreTheFixedTexts)
{
  const std::string_view graphics = Shader::GetPreamble(ShaderStage::Vertex);
  // The exact length catches text added or lost in the middle, which the checks of the beginning
  // and the end below would miss.
  EXPECT_EQ(graphics.size(), 919u);
  // Vertex and pixel stages must share one text; only compute gets a different one, with its own
  // length.
  EXPECT_EQ(Shader::GetPreamble(ShaderStage::Pixel), graphics);
  EXPECT_TRUE(graphics.starts_with("\n  // Target GLSL 4.5.\n  #version 450 core\n\n"));
  EXPECT_TRUE(graphics.ends_with("  #define API_D3D 1\n"));
  const std::string_view compute = Shader::GetPreamble(ShaderStage::Compute);
  EXPECT_EQ(compute.size(), 641u);
  EXPECT_NE(compute.find("  // All resources are packed into one descriptor set for compute.\n"),
            std::string_view::npos);
}

TEST_F(D3DShaderTest, ProfilesShaderModelsAndFlagsFollowTheFeatureLevel)
{
  // One row per stage, and the column is the index into kLevels: kLevels[1] is feature level 10_1,
  // so the vertex stage must give the second entry, "vs_4_1". A change to the order of kLevels has
  // to be made in the columns too.
  struct Case
  {
    ShaderStage stage;
    const char* profiles[3];
  };
  const Case cases[] = {
      {ShaderStage::Vertex, {"vs_4_0", "vs_4_1", "vs_5_0"}},
      {ShaderStage::Geometry, {"gs_4_0", "gs_4_1", "gs_5_0"}},
      {ShaderStage::Pixel, {"ps_4_0", "ps_4_1", "ps_5_0"}},
      {ShaderStage::Compute, {"", "", "cs_5_0"}},
  };
  for (const Case& c : cases)
  {
    for (u32 i = 0; i < 3; i++)
      EXPECT_EQ(Shader::GetCompileTarget(kLevels[i], c.stage), c.profiles[i]);
  }
  EXPECT_EQ(Shader::GetCompileTarget(D3DCommon::FEATURE_LEVEL_11_0, static_cast<ShaderStage>(7)),
            "");
  // The shader model is the profile's two digits read as one number: "vs_4_1" goes with 41 and
  // "ps_5_0" with 50. This is also the form GetHLSLFromSPIRV takes as its second argument further
  // down.
  EXPECT_EQ(Shader::GetShaderModel(D3DCommon::FEATURE_LEVEL_10_0), 40u);
  EXPECT_EQ(Shader::GetShaderModel(D3DCommon::FEATURE_LEVEL_10_1), 41u);
  EXPECT_EQ(Shader::GetShaderModel(D3DCommon::FEATURE_LEVEL_11_0), 50u);
  EXPECT_EQ(Shader::GetCompileFlags(true), 5u);
  EXPECT_EQ(Shader::GetCompileFlags(false), 0x8002u);
}

TEST_F(D3DShaderTest, GeometryShadersPassUnchangedAndBadGlslFailsQuietlyHere)
{
  // Geometry source is returned as it came, without being parsed: even text that is no shader at
  // all comes back unchanged, so an error in it does not show at this step.
  EXPECT_EQ(Shader::GetHLSLFromSource(D3DCommon::FEATURE_LEVEL_11_0, ShaderStage::Geometry,
                                      "anything at all"),
            "anything at all");
  // The SPIR-V compiler reports its own failures (and dumps them); nothing comes back.
  AlertRecorder alerts;
  // The syntax is valid but the name is not declared, so the failure comes from the GLSL compile,
  // and it must surface as an empty optional.
  EXPECT_FALSE(Shader::GetHLSLFromSource(D3DCommon::FEATURE_LEVEL_11_0, ShaderStage::Pixel,
                                         "void main() { undeclared = 1; }")
                   .has_value());
  // A SPIR-V module opens with a five-word header, so two words are a truncated module, and the
  // next line passes no words at all. Both have to end in an empty optional, not in an exception
  // that leaves the function.
  EXPECT_FALSE(Shader::GetHLSLFromSPIRV({0x07230203u, 0x10000u}, 50).has_value());
  EXPECT_FALSE(Shader::GetHLSLFromSPIRV({}, 50).has_value());

  // The length is passed separately because byte code is binary data, not text that ends at a
  // zero. The three bytes must come back in the same order.
  const Shader shader(ShaderStage::Pixel, Shader::CreateByteCode("\x01\x02\x03", 3));
  EXPECT_EQ(shader.GetBinary(), (std::vector<u8>{1, 2, 3}));
  EXPECT_EQ(shader.GetStage(), ShaderStage::Pixel);
}

// The utility shaders of the framebuffer manager and the presenter, for every feature level.
TEST_F(D3DShaderTest, UtilityShadersBecomeHlslTheHlslFrontEndAccepts)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // The sources are generated once, under the capability record that SetUp filled in, and then
  // used for all levels: 11 sources at 3 levels make 33 conversions. A generator whose output
  // depends on g_backend_info is thus covered for that one record only.
  const std::vector<std::pair<ShaderStage, std::string>> shaders = {
      {ShaderStage::Vertex, FramebufferShaderGen::GenerateScreenQuadVertexShader()},
      {ShaderStage::Vertex, FramebufferShaderGen::GenerateTextureCopyVertexShader()},
      {ShaderStage::Vertex, FramebufferShaderGen::GenerateClearVertexShader()},
      {ShaderStage::Vertex, FramebufferShaderGen::GenerateEFBPokeVertexShader()},
      {ShaderStage::Vertex, FramebufferShaderGen::GenerateImGuiVertexShader()},
      {ShaderStage::Pixel, FramebufferShaderGen::GenerateColorPixelShader()},
      {ShaderStage::Pixel, FramebufferShaderGen::GenerateTextureCopyPixelShader()},
      {ShaderStage::Pixel, FramebufferShaderGen::GenerateImGuiPixelShader(false)},
      {ShaderStage::Pixel, FramebufferShaderGen::GenerateEFBRestorePixelShader()},
      {ShaderStage::Pixel, FramebufferShaderGen::GenerateResolveColorPixelShader(4)},
      {ShaderStage::Pixel, FramebufferShaderGen::GenerateResolveDepthPixelShader(4)},
  };
  for (const u32 level : kLevels)
  {
    for (const auto& [stage, source] : shaders)
    {
      // Adds the level and the full GLSL to any failure reported during this pass, since the
      // assertions below do not say which shader they were looking at.
      SCOPED_TRACE(fmt::format("level {:#x}\n{}", level, source));
      const std::optional<std::string> hlsl = Shader::GetHLSLFromSource(level, stage, source);
      // Fatal because the value is dereferenced next. It ends the whole test, so later shaders are
      // not tried, whereas HLSL that the front end rejects is only recorded and the loop goes on.
      ASSERT_TRUE(hlsl.has_value());
      const ShaderCompileCheck::Result result = ShaderCompileCheck::CompileHlsl(stage, *hlsl);
      EXPECT_TRUE(result.ok) << result.log;
    }
  }
}
