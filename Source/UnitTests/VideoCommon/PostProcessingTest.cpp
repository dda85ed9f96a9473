/*
 * Checks how a post-processing shader's option block turns into uniforms: which options the parser
 * keeps, the block text put before the shader, and the bytes written for it. The fixture points
 * the user shader folder and the settings file at a temporary folder and puts a recording graphics
 * object in g_gfx. Tests write their shader files and set the configuration first, because
 * Initialize and LoadShader read both when called. The layout is tested from two sides, by reading
 * the written bytes at fixed offsets and by asking the shader compiler for its own offsets, so a
 * change to one side alone fails.
 */
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/VideoFixture.h"
#include "TestSupport/Video/WindowGfx.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/PostProcessing.h"
#include "VideoCommon/Presentation/Present.h"

namespace
{
using VideoCommon::PostProcessing;
using VideoCommon::PostProcessingConfiguration;

// Two sections share a name, one has a name of no option kind, a float option has two values;
// the names sort otherwise than the file lists them.
constexpr std::string_view kOptionsShader = R"(/*
[configuration]
[OptionRangeFloat]
GUIName = Tint
OptionName = TINT
MinValue = 0.0, 0.0
MaxValue = 1.0, 1.0
DefaultValue = 0.25, 0.75
StepAmount = 0.05, 0.05

[OptionRangeInteger]
OptionName = A_STEPS
DefaultValue = 3
MinValue = 1
MaxValue = 0x10

[OptionBool]
GUIName = Bloom
OptionName = B_ENABLED
DefaultValue = true

[Whatever]
OptionName = C_FLAG
DefaultValue = 1

[OptionRangeInteger]
OptionName = A_STEPS
DefaultValue = 7, 8, 9
[/configuration]
*/
void main()
{
  float4 fixed_part = resolution + target_resolution + window_resolution + src_rect +
      float4(stereo_views, src_layer, time) +
      float4(graphics_api, intermediary_buffer, resampling_method, correct_color_space) +
      float4(game_color_space, correct_gamma, game_gamma, sdr_display_gamma_sRGB) +
      float4(sdr_display_custom_gamma, linear_space_output, hdr_output, hdr_paper_white_nits) +
      float4(hdr_sdr_white_nits);
  float4 options = float4(float3(A_STEPS), float(B_ENABLED)) + float4(TINT, C_FLAG, 0.0);
  SetOutput(Sample() * fixed_part * options);
}
)";

// Holds process-wide state for the length of one test. Objects local to a test body are destroyed
// before TearDown runs, so a PostProcessing made there still finds the WindowGfx in g_gfx when it
// goes away.
class PostProcessingTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    // The base runs first, so the paths, graphics object and settings assigned below land on top
    // of whatever it sets up.
    VideoFixture::SetUp();
    m_saved_shaders = File::GetUserPath(File::D_SHADERS_IDX);
    m_saved_ini = File::GetUserPath(File::F_MAINCONFIG_IDX);
    File::SetUserPath(File::D_SHADERS_IDX, m_folder / "Shaders/");
    File::SetUserPath(File::F_MAINCONFIG_IDX, m_folder / "Orvex.ini");
    // The base's graphics object is kept rather than destroyed, so that TearDown can hand it back
    // before the base cleans up.
    m_saved_gfx = std::exchange(g_gfx, std::make_unique<WindowGfx>());
    g_backend_info.api_type = APIType::Vulkan;
    g_backend_info.bSupportsGeometryShaders = true;
    g_active_config.stereo_mode = 0;
    // With resampling 0 and both corrections off, a blit with a user shader takes a single draw. A
    // test that wants the extra fixed pass sets iOutputResampling before Initialize.
    g_active_config.iOutputResampling = 0;
    g_active_config.bCorrectColorSpace = false;
    g_active_config.bCorrectGamma = false;
    g_active_config.sPostProcessingShader.clear();
  }
  void TearDown() override
  {
    // Destroys the WindowGfx and puts the base's object back. This comes before
    // VideoFixture::TearDown, so the base finds the object it had at the end of its own SetUp.
    g_gfx = std::move(m_saved_gfx);
    File::SetUserPath(File::D_SHADERS_IDX, m_saved_shaders);
    File::SetUserPath(File::F_MAINCONFIG_IDX, m_saved_ini);
    VideoFixture::TearDown();
  }

  // The unchecked cast holds only while g_gfx is the WindowGfx from SetUp, so a test that swaps
  // g_gfx must not call this until it has swapped it back.
  WindowGfx& Gfx() const { return static_cast<WindowGfx&>(*g_gfx); }
  // Creates the parent folders too, so a path such as "Anaglyph/tint.glsl" works. ASSERT_TRUE
  // returns from this helper only: after a failed write the test is marked failed, but its body
  // carries on.
  void WriteShader(const std::string& relative_path, std::string_view code)
  {
    const std::string path = m_folder / ("Shaders/" + relative_path);
    ASSERT_TRUE(File::CreateFullPath(path));
    ASSERT_TRUE(File::WriteStringToFile(path, code));
  }
  // Fills a buffer of exactly the size the post-processor reports, from fixed rectangles that the
  // offset checks rely on: a 640 x 480 source, a 1920 x 1080 target and a window rectangle 1440
  // wide.
  std::vector<u8> Uniforms(PostProcessing& post, const AbstractTexture& texture)
  {
    // The vector starts zeroed, so padding that is left unwritten reads back as 0.
    std::vector<u8> bytes(post.GetUserUniformBufferSize());
    post.FillUniformBuffer({0, 0, 640, 480}, &texture, -1, {0, 0, 1920, 1080}, {240, 0, 1680, 1080},
                           bytes.data(), true, false);
    return bytes;
  }

  TempFolder m_folder;

private:
  std::string m_saved_shaders;
  std::string m_saved_ini;
  std::unique_ptr<AbstractGfx> m_saved_gfx;
};

// Reads through memcpy because the byte buffer holds no T object to point at. Nothing checks the
// range: offset + sizeof(T) must not pass the end, so callers assert the size first.
template <typename T> T At(const std::vector<u8>& bytes, std::size_t offset)
{
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}
} // namespace

// Follows one shader from its option text through the parsed map and the generated block to the
// bytes. The fixed members end at 140 and one filler int brings the options to 144; each option
// then takes one 16-byte slot, so four of them end at 144 + 4 * 16 = 208.
TEST_F(PostProcessingTest, TheOptionBlockIsLaidOutByNameInSixteenByteSlots)
{
  WriteShader("tint.glsl", kOptionsShader);
  g_active_config.sPostProcessingShader = "tint";
  PostProcessing post;
  ASSERT_TRUE(post.Initialize(AbstractTextureFormat::RGBA8));

  const PostProcessingConfiguration::ConfigMap& options = post.GetConfig()->GetOptions();
  std::vector<std::string> names;
  for (const auto& [name, option] : options)
    names.push_back(name);
  // Name order decides the slot order, so renaming an option in a shader can move its offset.
  EXPECT_EQ(names, (std::vector<std::string>{"A_STEPS", "B_ENABLED", "C_FLAG", "TINT"}));
  // The later section replaced every field of the earlier one.
  EXPECT_EQ(options.at("A_STEPS").m_integer_values, (std::vector<s32>{7, 8, 9}));
  // The first A_STEPS section gave a MaxValue and the second did not. An empty list here shows
  // that the two sections are not merged.
  EXPECT_TRUE(options.at("A_STEPS").m_integer_max_values.empty());
  // The section kind "Whatever" is not known, and such a section becomes a Bool option; its
  // default "1" reads as true.
  EXPECT_EQ(options.at("C_FLAG").m_type, PostProcessingConfiguration::OptionType::Bool);
  EXPECT_TRUE(options.at("C_FLAG").m_bool_value);
  EXPECT_EQ(options.at("TINT").m_float_step_values, (std::vector<float>{0.05f, 0.05f}));

  const std::string header = post.GetUniformBufferHeader(true);
  // If the first filler is missing, find gives npos and substr throws std::out_of_range, which
  // also fails the test.
  const std::string option_part = header.substr(header.find("  int ubo_align_0_;"));
  // Fillers are numbered on through the whole block, which keeps their names unique. An int3 needs
  // one, a single int three and a float2 two; fillers of a float option are floats themselves.
  EXPECT_EQ(option_part, "  int ubo_align_0_;\n\n"
                         "  int3 A_STEPS;\n  int ubo_align_1_;\n"
                         "  int B_ENABLED;\n  int ubo_align_2_;\n  int ubo_align_3_;\n"
                         "  int ubo_align_4_;\n"
                         "  int C_FLAG;\n  int ubo_align_5_;\n  int ubo_align_6_;\n"
                         "  int ubo_align_7_;\n"
                         "  float2 TINT;\n  float ubo_align_8_;\n  float ubo_align_9_;\n"
                         "};\n\n");

  const auto texture =
      g_gfx->CreateTexture(TextureConfig(640, 480, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                         AbstractTextureType::Texture_2DArray),
                           "");
  const std::vector<u8> bytes = Uniforms(post, *texture);
  // Must stay an ASSERT: the last read below takes 8 bytes at 200 and so ends exactly at 208.
  ASSERT_EQ(bytes.size(), 208u);
  EXPECT_EQ(At<float>(bytes, 0), 640.0f);
  EXPECT_EQ(At<float>(bytes, 12), 1.0f / 480.0f);
  // The window rectangle's width, 1680 - 240, and not the 1920 of the target.
  EXPECT_EQ(At<float>(bytes, 32), 1440.0f);
  EXPECT_EQ(At<s32>(bytes, 88), static_cast<s32>(APIType::Vulkan));
  EXPECT_EQ(At<float>(bytes, 112), 2.35f);
  EXPECT_EQ(At<float>(bytes, 136), 80.0f);
  EXPECT_EQ((std::vector<s32>{At<s32>(bytes, 144), At<s32>(bytes, 148), At<s32>(bytes, 152),
                              At<s32>(bytes, 156)}),
            (std::vector<s32>{7, 8, 9, 0}));
  EXPECT_EQ(At<s32>(bytes, 160), 1);
  EXPECT_EQ(At<s32>(bytes, 176), 1);
  EXPECT_EQ(At<float>(bytes, 192), 0.25f);
  EXPECT_EQ(At<float>(bytes, 196), 0.75f);
  // TINT fills only 8 bytes of its slot from 192; the other 8 must be zero.
  EXPECT_EQ(At<u64>(bytes, 200), 0u);
  EXPECT_FALSE(post.GetConfig()->IsDirty());
}

// Compares the compiler's own view of the block with the offsets whose bytes the previous test
// reads. The map names the fixed members and the four options, and the main function of
// kOptionsShader uses each of them.
TEST_F(PostProcessingTest, TheCompilerLaysTheBlockOutAsTheBytesAreWritten)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  WriteShader("tint.glsl", kOptionsShader);
  g_active_config.sPostProcessingShader = "tint";
  // Must be set before Initialize, which is where the shaders are compiled.
  Gfx().compile_shaders = true;
  PostProcessing post;
  ASSERT_TRUE(post.Initialize(AbstractTextureFormat::RGBA8));
  const std::string pixel = post.GetHeader(true) + std::string(post.GetConfig()->GetShaderCode());
  // The streamed text is evaluated only when the assertion fails, so front() is not called on an
  // empty list. On failure the name's index in shader_names picks the matching entry of
  // shader_sources, and compiling that again yields the log.
  ASSERT_TRUE(Gfx().refused_shader_names.empty())
      << Gfx().refused_shader_names.front() << "\n"
      << ShaderCompileCheck::Compile(
             ShaderStage::Pixel,
             Gfx().shader_sources[std::find(Gfx().shader_names.begin(), Gfx().shader_names.end(),
                                            Gfx().refused_shader_names.front()) -
                                  Gfx().shader_names.begin()])
             .log;

  // The vertex stage gets the same block text as the pixel stage, since both must agree on the
  // block to link.
  const std::string vertex = post.GetUniformBufferHeader(true) + post.GetVertexShaderBody();
  const ShaderCompileCheck::Result linked = ShaderCompileCheck::Link(vertex, "", pixel);
  EXPECT_TRUE(linked.ok) << linked.log;

  const ShaderCompileCheck::BlockReflection reflection =
      ShaderCompileCheck::ReflectBlocks({{ShaderStage::Pixel, pixel}});
  ASSERT_TRUE(reflection.ok) << reflection.log;
  // The scalars run 4 bytes apart from src_layer at 80 to hdr_sdr_white_nits at 136. A_STEPS would
  // follow at 140 but starts at the next multiple of 16, 144.
  const std::map<std::string, u32> expected = {
      {"resolution", 0},
      {"target_resolution", 16},
      {"window_resolution", 32},
      {"stereo_views", 48},
      {"src_rect", 64},
      {"src_layer", 80},
      {"time", 84},
      {"graphics_api", 88},
      {"intermediary_buffer", 92},
      {"resampling_method", 96},
      {"correct_color_space", 100},
      {"game_color_space", 104},
      {"correct_gamma", 108},
      {"game_gamma", 112},
      {"sdr_display_gamma_sRGB", 116},
      {"sdr_display_custom_gamma", 120},
      {"linear_space_output", 124},
      {"hdr_output", 128},
      {"hdr_paper_white_nits", 132},
      {"hdr_sdr_white_nits", 136},
      {"A_STEPS", 144},
      {"B_ENABLED", 160},
      {"C_FLAG", 176},
      {"TINT", 192},
  };
  for (const auto& [member, offset] : expected)
  {
    ASSERT_TRUE(reflection.offsets.contains(member)) << member;
    EXPECT_EQ(reflection.offsets.at(member), offset) << member;
  }
  ASSERT_TRUE(reflection.block_sizes.contains("PSBlock"));
  // Block size and buffer size must match as well: matching offsets alone would not show a missing
  // filler after TINT.
  EXPECT_EQ(reflection.block_sizes.at("PSBlock"), post.GetUserUniformBufferSize());
}

// A user shader that does not compile must not make Initialize fail. The post-processor reports
// it, drops the shader together with its option X, and still ends up with a user pipeline.
TEST_F(PostProcessingTest, ABrokenShaderAlertsAndPassesThrough)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  WriteShader("broken.glsl", "/*\n[configuration]\n[OptionBool]\nOptionName = X\n"
                             "[/configuration]\n*/\nvoid main() { this is not glsl; }\n");
  g_active_config.sPostProcessingShader = "broken";
  Gfx().compile_shaders = true;
  // Drops earlier alerts, so that the match below can only come from Initialize.
  m_alerts.clear();
  PostProcessing post;
  ASSERT_TRUE(post.Initialize(AbstractTextureFormat::RGBA8));
  EXPECT_TRUE(m_alerts.Saw("Failed to compile user post-processing shader broken"));
  EXPECT_EQ(Gfx().refused_shader_names,
            (std::vector<std::string>{"User post-processing pixel shader: broken"}));
  // The vertex shader is the last one compiled, so it is built after the user's pixel shader was
  // refused.
  EXPECT_EQ(Gfx().shader_names.back(), "Post-processing vertex shader");
  EXPECT_TRUE(post.GetConfig()->GetShader().empty());
  EXPECT_FALSE(post.GetConfig()->HasOptions());
  // With option X gone the buffer shrinks back to the fixed members. Keeping the option would
  // leave the size one slot too large.
  EXPECT_EQ(post.GetUserUniformBufferSize(), PostProcessing::kFixedUniformBytes);
  EXPECT_TRUE(post.HasUserPipeline());
}

// Drives the configuration class alone, without a PostProcessing. LoadShader takes defaults from
// the shader's option block and then applies the settings section named after the shader plus
// "-options", so the settings file has to be written first.
TEST_F(PostProcessingTest, OptionsComeFromTheSettingsFileAndShadersFromTheirFolders)
{
  WriteShader("tint.glsl", kOptionsShader);
  ASSERT_TRUE(File::WriteStringToFile(m_folder / "Orvex.ini",
                                      "[tint-options]\nTINT = 0.5, 1.5\nA_STEPS = 1, x\n"
                                      "B_ENABLED = False\n"));
  PostProcessingConfiguration config;
  config.LoadShader("tint");
  EXPECT_EQ(config.GetOptions().at("TINT").m_float_values, (std::vector<float>{0.5f, 1.5f}));
  // A value that does not parse keeps what the shader gave.
  EXPECT_EQ(config.GetOptions().at("A_STEPS").m_integer_values, (std::vector<s32>{7, 8, 9}));
  EXPECT_FALSE(config.GetOptions().at("B_ENABLED").m_bool_value);
  EXPECT_NE(config.GetShaderIncludeHandler(), nullptr);

  // Stereo modes 3 and 5 take the shader of their sub-folder.
  WriteShader("Anaglyph/tint.glsl", "void main() { SetOutput(Sample().rrra); }\n");
  g_active_config.stereo_mode = 3;
  config.LoadShader("tint");
  EXPECT_EQ(config.GetShaderCode(), "void main() { SetOutput(Sample().rrra); }\n");
  EXPECT_FALSE(config.HasOptions());

  g_active_config.stereo_mode = 5;
  // Shaders/tint.glsl still exists at this point, so the pass-through result also shows that a
  // shader missing from the sub-folder is not looked up in the main folder.
  config.LoadShader("tint");
  EXPECT_TRUE(config.GetShader().empty());
  EXPECT_EQ(config.GetShaderCode(), "void main() { SetOutput(Sample()); }\n");

  // Block edges: no end tag, no options; an option line before any section is ignored.
  config.LoadOptions("[configuration]\n[OptionBool]\nOptionName = A\n");
  EXPECT_FALSE(config.HasOptions());
  config.LoadOptions("[configuration]\nOptionName = A\n[OptionBool\n[/configuration]");
  EXPECT_FALSE(config.HasOptions());
  // 99999999999 does not fit in an s32, whose maximum is 2147483647. A default list is cut at the
  // first value that fails, so 1 stays and the valid 3 after it is lost. A list in the settings
  // file is instead dropped as a whole, as with "1, x" above.
  config.LoadOptions("[configuration]\n[OptionRangeInteger]\nOptionName = N\n"
                     "DefaultValue = 1, 99999999999, 3\n[/configuration]");
  EXPECT_EQ(config.GetOptions().at("N").m_integer_values, (std::vector<s32>{1}));
}

// The fixed pass renders into an intermediary texture, which the user shader then reads. The same
// object is blitted with resampling on and then off, so the switch takes effect without another
// Initialize.
TEST_F(PostProcessingTest, TheFixedPassDrawsThroughAnIntermediaryOnlyWithAUserShader)
{
  WriteShader("default_pre_post_process.glsl", "void main() { SetOutput(Sample()); }\n");
  WriteShader("tint.glsl", kOptionsShader);
  g_active_config.sPostProcessingShader = "tint";
  g_active_config.iOutputResampling = 1;
  PostProcessing post;
  ASSERT_TRUE(post.Initialize(AbstractTextureFormat::RGBA8));
  EXPECT_TRUE(post.HasDefaultPipeline());
  EXPECT_EQ(post.GetDefaultUniformBufferSize(), PostProcessing::kFixedUniformBytes);

  const auto texture =
      g_gfx->CreateTexture(TextureConfig(640, 480, 1, 2, 1, AbstractTextureFormat::RGBA8, 0,
                                         AbstractTextureType::Texture_2DArray),
                           "");
  // The window rectangle is the presenter's; without one the target stands for it.
  auto presenter = std::move(g_presenter);
  Gfx().Clear();
  post.BlitFromTexture({240, 0, 1680, 1080}, {0, 0, 640, 480}, texture.get(), -1);
  ASSERT_NE(post.GetIntermediaryTexture(), nullptr);
  // The intermediary has its own RGBA16F format, not the RGBA8 of the source, but it takes over
  // the source's layer count of 2.
  EXPECT_EQ(post.GetIntermediaryTexture()->GetConfig().format, AbstractTextureFormat::RGBA16F);
  EXPECT_EQ(post.GetIntermediaryTexture()->GetLayers(), 2u);
  // One draw for the fixed pass into the intermediary and one for the user shader to the target.
  EXPECT_EQ(Gfx().draws.size(), 2u);

  g_active_config.iOutputResampling = 0;
  Gfx().Clear();
  post.BlitFromTexture({240, 0, 1680, 1080}, {0, 0, 640, 480}, texture.get(), -1);
  // The intermediary from the first blit must be let go, not just left unused.
  EXPECT_EQ(post.GetIntermediaryTexture(), nullptr);
  EXPECT_EQ(Gfx().draws.size(), 1u);
  g_presenter = std::move(presenter);
}

// The assertion only raises an alert, so execution goes on and the write itself must stop at four
// values.
TEST_F(PostProcessingTest, MoreThanFourValuesAreAnAssertionAndFourAreWritten)
{
  PostProcessing post;
  ASSERT_TRUE(post.Initialize(AbstractTextureFormat::RGBA8));
  // The option is loaded after Initialize, so FillUniformBuffer and the header work from the
  // options as they are at the time of the call.
  post.GetConfig()->LoadOptions("[configuration]\n[OptionRangeFloat]\nOptionName = F\n"
                                "DefaultValue = 1, 2, 3, 4, 5\n[/configuration]");
  const auto texture =
      g_gfx->CreateTexture(TextureConfig(64, 64, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                         AbstractTextureType::Texture_2DArray),
                           "");
  // Room for a single option slot and no more: a fifth float would be written past the end.
  std::vector<u8> bytes(PostProcessing::kOptionsOffset + PostProcessing::kOptionSlotBytes);
  m_alerts.clear();
  post.FillUniformBuffer({0, 0, 64, 64}, texture.get(), 0, {0, 0, 64, 64}, {0, 0, 64, 64},
                         bytes.data(), true, false);
  EXPECT_TRUE(m_alerts.Saw("it.second.m_float_values.size() <= 4"));
  // The fourth value sits 3 * 4 = 12 bytes into the slot.
  EXPECT_EQ(At<float>(bytes, PostProcessing::kOptionsOffset + 12), 4.0f);
  // The declared type is capped at float4 too, so the block text agrees with the four values
  // written.
  EXPECT_NE(post.GetUniformBufferHeader(true).find("  float4 F;\n"), std::string::npos);
}
