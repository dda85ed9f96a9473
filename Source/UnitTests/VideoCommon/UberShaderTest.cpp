/*
 * Tests the identities that select ubershaders and the shader text generated from them. The first
 * tests enumerate identities or build them from register and config globals, which a fixture saves
 * and restores. The compile tests then take identities through host adjustment, text generation
 * and a compiler-specific prefix before linking them for three host descriptions, and are skipped
 * without the shader tools. The remaining tests need no compiler: they check the host adjustment
 * by itself and search generated text for exact fragments.
 */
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

#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/UberShaderCommon.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"
#include "VideoCommon/Shaders/UberShaderVertex.h"

namespace
{
// Copies the first four bytes of the identity into an integer, so that identities can be ordered,
// counted and checked for stray bits. Going through memcpy avoids reading the bit-field struct
// through a pointer of another type.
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
    // This flag is saved but not reset, unlike the registers, so a test whose result depends on it
    // has to set it.
    m_saved_fast_depth = g_active_config.bFastDepthCalc;
    bpmem.fill(0);
    xfmem.fill(0);
  }
  // GoogleTest runs this after a failed assertion too, so a failing test does not leak its
  // registers into the next one.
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

// The two 3-bit compare functions start at bits 16 and 19, and the operation that joins them is
// left at zero, which is AND. The values come to 0x3F0000 and 0x3C0000. In the second, the outcome
// hangs on the first compare, so it can't be known without the texel's alpha.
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
        // The four-bit count and the four flags fit in the low byte. Anything above it would be
        // leftover padding, which would make equal identities differ when their bytes are
        // compared.
        EXPECT_EQ(Word(uid) >> 8, 0u);
        seen.insert(Word(uid));
      });
  // Nine texgen counts, three depth combinations (neither, early, per-pixel) and two independent
  // flags give 9 * 3 * 2 * 2 = 108.
  EXPECT_EQ(seen.size(), 108u);
}

TEST(UberShaderUidTest, VertexEnumerationYieldsTexgenCountsZeroToEight)
{
  // A vector, unlike the set above, also checks the order and that no count comes twice. Comparing
  // whole words shows that no other bits are set.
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
  // The braces make an empty std::function, which throws when it is invoked. The enumerators let
  // that exception through to the caller.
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
  // Bit 1 enables the logic op, bit 0 enables blending and the operation starts at bit 12. Integer
  // output is expected only for the first value, 0x6002: the no-op changes nothing, and blending
  // takes precedence over the logic op.
  constexpr u32 kLogicXor = 2 | 6u << 12, kLogicNoOp = 2 | 5u << 12, kBlendAndLogic = 3 | 6u << 12;
  // The depth rows vary the inputs in small steps. With early z on, a decided alpha test and slow
  // depth move the result from early to per-pixel depth, while fast depth keeps it early. Z-freeze
  // and a depth texture need per-pixel depth even when fast depth is on.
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
    // Each case writes all six registers and the config flag, so nothing carries over from the
    // case before it.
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
    // The builder leaves this bit clear because it depends on the host;
    // AdjustPixelShaderUidForHost sets it later.
    EXPECT_EQ(uid.GetUidData()->no_dual_source_blend, 0u);
  }
}

TEST_F(UberShaderStateTest, IdentitiesTakeTheFourBitTexgenCountAndEqualStateGivesEqualBytes)
{
  // 0x1C is binary 11100. The low four bits give 12 and bit 4 is dropped.
  xfmem[XFMEM_SETNUMTEXGENS] = 0x1C; // bits above the field are not part of the count
  const UberShader::PixelShaderUid pixel = UberShader::GetPixelShaderUid();
  const UberShader::VertexShaderUid vertex = UberShader::GetVertexShaderUid();
  EXPECT_EQ(pixel.GetUidData()->num_texgens, 12u);
  // The field keeps the raw 12, and the accessor limits it to 8. Code that indexes by texgen count
  // has to use the accessor.
  EXPECT_EQ(pixel.GetUidData()->NumTexGens(), 8u);
  EXPECT_EQ(vertex.GetUidData()->num_texgens, 12u);
  EXPECT_EQ(vertex.GetUidData()->NumTexGens(), 8u);
  EXPECT_EQ(Word(pixel) >> 8, 0u);

  EXPECT_TRUE(UberShader::GetPixelShaderUid() == pixel);
  EXPECT_TRUE(UberShader::GetVertexShaderUid() == vertex);
}

TEST(UberShaderSwitchTest, SixteenValuesHalveFourTimesWithLeavesTenBlanksIn)
{
  // The map is sized by its last enumerator, which has the value 15, so the loop fills all 16
  // entries.
  Common::EnumMap<std::string_view, TevColorArg::Zero> values;
  for (u32 i = 0; i < 16; i++)
    values[static_cast<TevColorArg>(i)] = i == 15 ? "return 15;" : "x;";
  ShaderCode out;
  UberShader::WriteSwitch(out, APIType::Vulkan, "index", values, 2, false);
  const std::string& text = out.GetBuffer();
  // The tests against 8, 4, 2 and 1 are four levels deep. Starting from an indentation of 2 and
  // adding 2 for each level puts the leaves at 2 + 4 * 2 = 10 blanks.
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
  // The pair is the first bit and the width, so this reads bits 10 to 13. The uint conversion
  // selects the unsigned built-in; the signed one would extend the top bit of the field.
  EXPECT_EQ(UberShader::BitfieldExtract({10, 4}, "bpmem_genmode"),
            "bitfieldExtract(uint(bpmem_genmode), 10, 4)");
}

namespace
{
namespace SCC = ShaderCompileCheck;

// A host like lavapipe's, and one with none of the optional features.
ShaderHostConfig LavapipeHost()
{
  // The qualified name is needed, since this function has the same name as the helper and an
  // unqualified call would recurse.
  ShaderHostConfig host = ShaderCompileCheck::LavapipeHost();
  host.fast_depth_calc = 1;
  host.backend_vs_point_line_expand = 1;
  // Left to the third host word below.
  host.backend_depth_clamp = 0;
  host.backend_clip_control = 0;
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
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // for the callers.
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
    // The generated text declares its colour output with FRAGMENT_INOUT. Here that becomes a plain
    // output, because the previous colour is read through in_ocol0 instead.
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

std::string PixelText(const ShaderHostConfig& host,
                      const UberShader::pixel_ubershader_uid_data& uid)
{
  return ForCompiler(host, ShaderStage::Pixel,
                     UberShader::GenPixelShader(APIType::Vulkan, host, &uid).GetBuffer());
}

SCC::Result LinkPipeline(const std::string& vertex, const std::string& pixel)
{
  return SCC::Link(vertex, "", pixel, SCC::Prelude::VulkanWithSubgroup);
}

// The distinct host-adjusted pixel identities, as the shader cache would compile them.
std::vector<UberShader::pixel_ubershader_uid_data> AdjustedPixelUids(const ShaderHostConfig& host)
{
  // Keyed by the adjusted word, because adjustment can make identities equal. On a host without
  // dual-source blending, two that differ just in no_dual_source_blend become one entry, and
  // compiling both would repeat the same work. The map also yields them in ascending order,
  // whatever the enumeration order was.
  std::map<u32, UberShader::pixel_ubershader_uid_data> distinct;
  UberShader::EnumeratePixelShaderUids(
      [&](const UberShader::PixelShaderUid& uid)
      {
        UberShader::pixel_ubershader_uid_data data = *uid.GetUidData();
        UberShader::AdjustPixelShaderUidForHost(APIType::Vulkan, host, &data);
        u32 word;
        std::memcpy(&word, &data, sizeof(word));
        distinct.emplace(word, data);
      });
  std::vector<UberShader::pixel_ubershader_uid_data> out;
  for (const auto& [word, data] : distinct)
    out.push_back(data);
  return out;
}

// Runs the checks on a few threads; the compiler runs dominate.
void ForEachParallel(std::size_t count, const std::function<void(std::size_t)>& check)
{
  // Each thread draws its next index from this shared counter, so an index goes to exactly one
  // thread and a slow check does not hold up the others. With a count of 5, the threads take 0 to
  // 3, the first to finish takes 4, and each stops on drawing 5 or more. The check runs
  // concurrently and must guard what it shares.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++)
  {
    threads.emplace_back(
        [&]
        {
          for (std::size_t i = next++; i < count; i = next++)
            check(i);
        });
  }
  // The threads refer to locals of this function, and destroying a std::thread that is still
  // joinable ends the program, so all are joined before returning.
  for (std::thread& thread : threads)
    thread.join();
}
} // namespace

// Every pipeline the shader cache precompiles: each adjusted pixel identity linked with the
// vertex shader of its texgen count, compiled for Vulkan 1.1 and validated.
TEST(UberShaderCompileTest, EveryUberPipelineCompilesAndLinks)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const NamedHost& named : Hosts())
  {
    SCOPED_TRACE(named.name);
    const std::vector<UberShader::pixel_ubershader_uid_data> uids = AdjustedPixelUids(named.host);
    // The nine vertex texts are generated once, before the threads start, and are only read
    // afterwards. The position in the vector is the texgen count.
    std::vector<std::string> vertex;
    for (u32 texgens = 0; texgens <= 8; texgens++)
      vertex.push_back(VertexText(named.host, texgens));

    // Workers collect their logs here instead of asserting. SCOPED_TRACE applies to the thread
    // that set it, so a failure raised in a worker would lack the host's name.
    std::mutex failures_lock;
    std::vector<std::string> failures;
    ForEachParallel(uids.size(),
                    [&](std::size_t i)
                    {
                      const SCC::Result result = LinkPipeline(vertex[uids[i].NumTexGens()],
                                                              PixelText(named.host, uids[i]));
                      if (!result.ok)
                      {
                        std::lock_guard lock(failures_lock);
                        failures.push_back(result.log);
                      }
                    });
    // Shows the number of failed pipelines and one log. Which log comes first depends on thread
    // timing.
    EXPECT_EQ(failures.size(), 0u) << (failures.empty() ? "" : failures.front());
  }
}

// Texgen counts of 9 to 15 fit the identity's field but name inputs that do not exist.
TEST(UberShaderCompileTest, TexgenCountTwelveIsClampedToEight)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  UberShader::pixel_ubershader_uid_data pixel_uid{};
  pixel_uid.num_texgens = 12;
  UberShader::vertex_ubershader_uid_data vertex_uid{};
  vertex_uid.num_texgens = 12;
  for (const NamedHost& named : Hosts())
  {
    SCOPED_TRACE(named.name);
    // Generated directly and not through PixelText, since ForCompiler may put #define lines in
    // front and the first-line checks below would then fail.
    const std::string pixel =
        UberShader::GenPixelShader(APIType::Vulkan, named.host, &pixel_uid).GetBuffer();
    const std::string vertex =
        UberShader::GenVertexShader(APIType::Vulkan, named.host, &vertex_uid).GetBuffer();
    EXPECT_TRUE(pixel.starts_with("// Pixel UberShader for 8 texgens\n"));
    EXPECT_TRUE(vertex.starts_with("// Vertex UberShader for 8 texgens\n"));
    // Eight texgens are numbered 0 to 7, so "tex8" would name a ninth.
    EXPECT_EQ(pixel.find("tex8"), std::string::npos);
    const SCC::Result result = LinkPipeline(ForCompiler(named.host, ShaderStage::Vertex, vertex),
                                            ForCompiler(named.host, ShaderStage::Pixel, pixel));
    EXPECT_TRUE(result.ok) << result.log;
  }
}

// The blocks as the compiler lays them out must match the records the constant managers fill.
TEST(UberShaderCompileTest, ConstantBlocksMatchTheRecords)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  UberShader::pixel_ubershader_uid_data pixel_uid{};
  pixel_uid.num_texgens = 2;
  const ShaderHostConfig host = LavapipeHost();
  // The vertex text uses the host with point and line expansion and is also compared with the
  // geometry block. The pixel text uses the host with per-pixel lighting and is also compared with
  // the vertex block.
  const ShaderHostConfig lit_host = LightingHost();
  const std::string header(SCC::VulkanGraphicsHeader());

  // The header is put in front by hand here, where LinkPipeline passes a prelude value instead.
  const UniformLayout::Reflection vertex =
      UniformLayout::Reflect(header + VertexText(host, 2), ShaderStage::Vertex);
  ASSERT_TRUE(vertex.ok) << vertex.log;
  for (const UniformLayout::Block& block :
       {UniformLayout::VertexShaderBlock(), UniformLayout::GeometryShaderBlock()})
  {
    // Each difference becomes a non-fatal failure of its own, so one run lists every mismatch in
    // the block. An empty list passes.
    for (const std::string& difference : UniformLayout::Compare(block, vertex))
      ADD_FAILURE() << "vertex: " << difference;
  }

  const UniformLayout::Reflection pixel =
      UniformLayout::Reflect(header + PixelText(lit_host, pixel_uid), ShaderStage::Pixel);
  ASSERT_TRUE(pixel.ok) << pixel.log;
  for (const UniformLayout::Block& block :
       {UniformLayout::PixelShaderBlock(), UniformLayout::VertexShaderBlock()})
  {
    for (const std::string& difference : UniformLayout::Compare(block, pixel))
      ADD_FAILURE() << "pixel: " << difference;
  }
}

namespace
{
// The flags are positional and all default to off; PixelUid(0, false, true, true, true) sets
// everything but early depth. The braces on the local clear the bits that no parameter covers.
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

// Returns the text without the ForCompiler prefix. It is searched and not compiled, so a test can
// ask for D3D or OpenGL output as well.
std::string GenPixel(APIType api, const ShaderHostConfig& host,
                     const UberShader::pixel_ubershader_uid_data& uid)
{
  return UberShader::GenPixelShader(api, host, &uid).GetBuffer();
}

// Matches exactly, blanks and newlines included, so a change in the generator's indentation also
// fails the tests that use it.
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
  // The dual-source bit is recomputed from the host: set without dual-source blending or with
  // framebuffer fetch, and otherwise cleared even if it came in set. Integer output is only ever
  // kept or dropped. D3D keeps it when the host has logic ops, while OpenGL drops it even then.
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

TEST(UberShaderTextTest, FirstLineNamesTheIdentity)
{
  const ShaderHostConfig host = LavapipeHost();
  EXPECT_TRUE(GenPixel(APIType::Vulkan, host, PixelUid(4))
                  .starts_with("// Pixel UberShader for 4 texgens\n"));
  // Flags that are set are appended after the count, separated by commas; flags that are clear
  // leave no trace.
  EXPECT_TRUE(GenPixel(APIType::D3D, host, PixelUid(0, false, true, true, true))
                  .starts_with("// Pixel UberShader for 0 texgens, per-pixel depth, uint output, "
                               "no dual-source blending\n"));
  EXPECT_TRUE(GenPixel(APIType::Vulkan, host, PixelUid(1, true))
                  .starts_with("// Pixel UberShader for 1 texgens, early-depth\n"));
}

TEST(UberShaderTextTest, TexCoordSelectionIsASwitchOnD3DAndAPartialTreeElsewhere)
{
  const ShaderHostConfig host = LavapipeHost();
  const std::string d3d = GenPixel(APIType::D3D, host, PixelUid(5));
  EXPECT_TRUE(Contains(d3d, "  switch (index) {\n  case 0u:\n    return fixpoint_uv0;\n"));
  EXPECT_TRUE(Contains(d3d, "  case 4u:\n    return fixpoint_uv4;\n  default:"));

  const std::string five = GenPixel(APIType::OpenGL, host, PixelUid(5));
  // An index past the last coordinate is caught first and returns coordinate 0. Five coordinates
  // then split at 4: index 3 goes left twice-tested into the pair 2 and 3, while index 4 is alone
  // on the right and needs no further test.
  EXPECT_TRUE(Contains(five, "  if (index >= 5u) {\n    return fixpoint_uv0;\n  }\n"
                             "  if (index < 4u) {\n    if (index < 2u) {\n"
                             "      return (index == 0u) ? fixpoint_uv0 : fixpoint_uv1;\n"));
  EXPECT_TRUE(Contains(five, "  } else {\n    return fixpoint_uv4;\n  }\n}\n"));
  EXPECT_FALSE(Contains(five, "switch (index)"));

  const std::string eight = GenPixel(APIType::Vulkan, host, PixelUid(8));
  EXPECT_TRUE(Contains(eight, "      return (index == 6u) ? fixpoint_uv6 : fixpoint_uv7;\n"));

  const std::string none = GenPixel(APIType::Vulkan, host, PixelUid(0));
  // Without texgens there is nothing to select, so neither the selection functions nor calls to
  // them may appear.
  EXPECT_FALSE(Contains(none, "selectTexCoord"));
  EXPECT_FALSE(Contains(none, "getTexCoord"));
  EXPECT_FALSE(Contains(none, "sampleTextureWrapper(sampler_num, tevcoord"));
}

TEST(UberShaderTextTest, ZFreezeFlipsYOnlyOnOpenGL)
{
  ShaderHostConfig host;
  const auto uid = PixelUid(0, false, true);
  // OpenGL counts window rows from the bottom, so the row is mirrored there: 100 becomes 428.
  EXPECT_TRUE(Contains(GenPixel(APIType::OpenGL, host, uid), "screenpos.y = 528.0 - screenpos.y;"));
  EXPECT_FALSE(Contains(GenPixel(APIType::Vulkan, host, uid), "528.0"));
  EXPECT_TRUE(Contains(GenPixel(APIType::Vulkan, host, uid), "#define depth gl_FragDepth\n"));
  // An identity without per-pixel depth must not mention gl_FragDepth, because a shader that
  // writes it generally loses the early depth test.
  EXPECT_FALSE(Contains(GenPixel(APIType::Vulkan, host, PixelUid(0)), "gl_FragDepth"));
}

TEST(UberShaderTextTest, EarlyDepthDiscardWithFramebufferFetch)
{
  // The drivers listed with the early-depth discard bug run on systems other than this one, so
  // the table never reports it here: the plain discard is written.
  ShaderHostConfig host;
  host.backend_shader_framebuffer_fetch = 1;
  host.backend_early_z = 1;
  ASSERT_FALSE(DriverDetails::HasBug(DriverDetails::BUG_EARLY_DEPTH_DISCARD));
  // The last argument turns dual-source output off, which framebuffer fetch requires; the next
  // test shows the alert raised otherwise.
  const std::string text = GenPixel(APIType::Vulkan, host, PixelUid(0, true, false, false, true));
  EXPECT_TRUE(Contains(text, "#define discard_fragment discard\n"));
  EXPECT_TRUE(Contains(text, "FORCE_EARLY_Z;"));
  EXPECT_TRUE(Contains(text, "real_ocol0 = ocol0;"));
}

TEST(UberShaderTextTest, DualSourceWithFramebufferFetchIsReportedAndGenerationGoesOn)
{
  const AlertRecorder alerts;
  ShaderHostConfig host;
  host.backend_shader_framebuffer_fetch = 1;
  host.backend_dual_source_blend = 1;
  // This identity skips AdjustPixelShaderUidForHost, which would have set no_dual_source_blend for
  // a host with framebuffer fetch. That leaves both features on and triggers the alerts. The
  // checks after them show that the text still declares both outputs.
  const std::string text = GenPixel(APIType::Vulkan, host, PixelUid(0));
  EXPECT_TRUE(
      alerts.Saw("If you're using framebuffer fetch, you shouldn't need dual source blend!"));
  EXPECT_TRUE(alerts.Saw("!(use_dual_source && use_framebuffer_fetch)"));
  EXPECT_TRUE(Contains(text, "FRAGMENT_INOUT vec4 real_ocol0;"));
  EXPECT_TRUE(Contains(text, "FRAGMENT_OUTPUT_LOCATION_INDEXED(0, 1) out vec4 ocol1;"));
}

TEST(UberShaderTextTest, VertexShaderShapesByTexgenCountAndApi)
{
  const ShaderHostConfig host = LavapipeHost();
  UberShader::vertex_ubershader_uid_data uid{};
  const std::string none = UberShader::GenVertexShader(APIType::Vulkan, host, &uid).GetBuffer();
  EXPECT_TRUE(none.starts_with("// Vertex UberShader for 0 texgens\n\n"));
  EXPECT_FALSE(Contains(none, "uint texgen"));
  // Clip-space y points down in Vulkan, so it is negated there; the D3D text below writes the
  // position unchanged.
  EXPECT_TRUE(Contains(none, "gl_Position = float4(o.pos.x, -o.pos.y, o.pos.z, o.pos.w);"));

  uid.num_texgens = 1;
  const std::string one = UberShader::GenVertexShader(APIType::D3D, host, &uid).GetBuffer();
  // A single texgen gets a plain block with a constant index, and a loop appears in the
  // three-texgen text below.
  EXPECT_TRUE(Contains(one, "  { const uint texgen = 0u;\n"));
  EXPECT_TRUE(Contains(one, "return (vertex_id + base_vertex) * vertex_stride;"));
  EXPECT_TRUE(Contains(one, "gl_Position = o.pos;"));

  uid.num_texgens = 3;
  const std::string three = UberShader::GenVertexShader(APIType::OpenGL, {}, &uid).GetBuffer();
  EXPECT_TRUE(Contains(three, "for (uint texgen = 0u; texgen < 3u; texgen++) {"));
  // All raw coordinates are declared whatever the texgen count, so the eighth is present even with
  // three texgens.
  EXPECT_TRUE(Contains(three, "ATTRIBUTE_LOCATION(0xfu /* Tex Coord 7 */) in float3 rawtex7;"));
  // Maps depth from the range 0 to w onto OpenGL's -w to w: z = 0 gives -w, and z = w gives 2w - w
  // = w.
  EXPECT_TRUE(Contains(three, "o.pos.z = o.pos.z * 2.0 - o.pos.w;"));
  EXPECT_FALSE(Contains(three, "vertex_buffer"));
}
