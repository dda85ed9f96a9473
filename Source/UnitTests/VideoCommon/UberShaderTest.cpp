#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/UniformLayout.h"

#include "VideoCommon/BPMemory.h"
#include "VideoCommon/DriverDetails.h"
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

namespace
{
namespace SCC = ShaderCompileCheck;

// A host like lavapipe's, and one with none of the optional features.
ShaderHostConfig LavapipeHost()
{
  ShaderHostConfig host;
  host.fast_depth_calc = 1;
  host.backend_dual_source_blend = 1;
  host.backend_geometry_shaders = 1;
  host.backend_early_z = 1;
  host.backend_bbox = 1;
  host.backend_atomics = 1;
  host.backend_bitfield = 1;
  host.backend_dynamic_sampler_indexing = 1;
  host.backend_logic_op = 1;
  host.backend_dynamic_vertex_loader = 1;
  host.backend_vs_point_line_expand = 1;
  return host;
}

// The other side of the features the two hosts above leave out.
ShaderHostConfig LightingHost()
{
  ShaderHostConfig host;
  host.per_pixel_lighting = 1;
  host.bounding_box_enabled = 1;
  host.vertex_rounding = 1;
  host.backend_bbox = 1;
  host.backend_atomics = 1;
  host.backend_clip_control = 1;
  host.backend_depth_clamp = 1;
  host.backend_reversed_depth_range = 1;
  host.backend_geometry_shaders = 1;
  host.backend_dynamic_vertex_loader = 1;
  host.backend_shader_framebuffer_fetch = 1;
  return host;
}

struct NamedHost
{
  const char* name;
  ShaderHostConfig host;
};
const std::vector<NamedHost>& Hosts()
{
  static const std::vector<NamedHost> hosts = {
      {"lavapipe", LavapipeHost()}, {"minimal", ShaderHostConfig{}}, {"lighting", LightingHost()}};
  return hosts;
}

// The Vulkan compiler has the bit-field built-ins, so the replacements a host without them gets
// take another name there. Framebuffer fetch reads the colour through an input attachment, as the
// Vulkan backend declares it.
std::string ForCompiler(const ShaderHostConfig& host, ShaderStage stage, const std::string& text)
{
  std::string source;
  if (!host.backend_bitfield)
    source += "#define bitfieldExtract replaced_bitfieldExtract\n";
  if (stage == ShaderStage::Pixel && host.backend_shader_framebuffer_fetch)
  {
    source += "#define FRAGMENT_INOUT out\n"
              "layout(set = 3, binding = 0, input_attachment_index = 0) uniform subpassInput "
              "in_ocol0;\n";
  }
  return source + text;
}

std::string VertexText(const ShaderHostConfig& host, u32 texgens)
{
  UberShader::vertex_ubershader_uid_data uid{};
  uid.num_texgens = texgens;
  return ForCompiler(host, ShaderStage::Vertex,
                     UberShader::GenVertexShader(APIType::Vulkan, host, &uid).GetBuffer());
}

} // namespace

namespace
{
UberShader::pixel_ubershader_uid_data PixelUid(u32 texgens, bool early_depth = false,
                                               bool per_pixel_depth = false,
                                               bool uint_output = false,
                                               bool no_dual_source = false)
{
  UberShader::pixel_ubershader_uid_data uid{};
  uid.num_texgens = texgens;
  uid.early_depth = early_depth;
  uid.per_pixel_depth = per_pixel_depth;
  uid.uint_output = uint_output;
  uid.no_dual_source_blend = no_dual_source;
  return uid;
}

bool Contains(const std::string& text, std::string_view part)
{
  return text.find(part) != std::string::npos;
}
} // namespace

TEST(UberShaderAdjustTest, DualSourceAndIntegerOutputFollowTheHost)
{
  struct Case
  {
    const char* name;
    APIType api;
    bool dual_source, fetch, logic_op;
    bool in_no_dual_source, in_uint_output;
    bool out_no_dual_source, out_uint_output;
  };
  const Case cases[] = {
      {"no dual-source blending", APIType::Vulkan, false, false, true, false, true, true, false},
      {"framebuffer fetch", APIType::Vulkan, true, true, true, false, false, true, false},
      {"dual-source blending clears the bit", APIType::Vulkan, true, false, false, true, false,
       false, false},
      {"D3D with logic ops keeps integer output", APIType::D3D, true, false, true, false, true,
       false, true},
      {"D3D without logic ops", APIType::D3D, true, false, false, false, true, false, false},
      {"OpenGL with logic ops", APIType::OpenGL, true, false, true, false, true, false, false},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    ShaderHostConfig host;
    host.backend_dual_source_blend = c.dual_source;
    host.backend_shader_framebuffer_fetch = c.fetch;
    host.backend_logic_op = c.logic_op;
    UberShader::pixel_ubershader_uid_data uid =
        PixelUid(3, false, false, c.in_uint_output, c.in_no_dual_source);
    UberShader::AdjustPixelShaderUidForHost(c.api, host, &uid);
    EXPECT_EQ(uid.no_dual_source_blend, c.out_no_dual_source);
    EXPECT_EQ(uid.uint_output, c.out_uint_output);
    EXPECT_EQ(uid.num_texgens, 3u);
  }
}

TEST(UberShaderTextTest, VertexShaderShapesByTexgenCountAndApi)
{
  const ShaderHostConfig host = LavapipeHost();
  UberShader::vertex_ubershader_uid_data uid{};
  const std::string none = UberShader::GenVertexShader(APIType::Vulkan, host, &uid).GetBuffer();
  EXPECT_TRUE(none.starts_with("// Vertex UberShader for 0 texgens\n\n"));
  EXPECT_FALSE(Contains(none, "uint texgen"));
  EXPECT_TRUE(Contains(none, "gl_Position = float4(o.pos.x, -o.pos.y, o.pos.z, o.pos.w);"));

  uid.num_texgens = 1;
  const std::string one = UberShader::GenVertexShader(APIType::D3D, host, &uid).GetBuffer();
  EXPECT_TRUE(Contains(one, "  { const uint texgen = 0u;\n"));
  EXPECT_TRUE(Contains(one, "return (vertex_id + base_vertex) * vertex_stride;"));
  EXPECT_TRUE(Contains(one, "gl_Position = o.pos;"));

  uid.num_texgens = 3;
  const std::string three = UberShader::GenVertexShader(APIType::OpenGL, {}, &uid).GetBuffer();
  EXPECT_TRUE(Contains(three, "for (uint texgen = 0u; texgen < 3u; texgen++) {"));
  EXPECT_TRUE(Contains(three, "ATTRIBUTE_LOCATION(0xfu /* Tex Coord 7 */) in float3 rawtex7;"));
  EXPECT_TRUE(Contains(three, "o.pos.z = o.pos.z * 2.0 - o.pos.w;"));
  EXPECT_FALSE(Contains(three, "vertex_buffer"));
}

TEST(UberShaderCompileTest, EveryVertexShaderCompiles)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const NamedHost& named : Hosts())
  {
    SCOPED_TRACE(named.name);
    for (u32 texgens : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 12u})
    {
      const SCC::Result result = SCC::Compile(ShaderStage::Vertex, VertexText(named.host, texgens),
                                              SCC::Prelude::VulkanWithSubgroup);
      EXPECT_TRUE(result.ok) << texgens << " texgens\n" << result.log;
    }
  }
}
