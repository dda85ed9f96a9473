/*
 * Checks the geometry shader generator from both ends: the small identity word that selects a
 * shader, and the text generated from that word plus a set of host bits. The first tests fill
 * xfmem, g_backend_info or g_active_config and compare identities. The later ones build identities
 * by hand or by enumeration, then search the generated text or pass it to a compiler. Those
 * globals belong to the whole process, so the fixture puts them back between tests.
 */
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/UniformLayout.h"
#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/GeometryShaderGen.h"

namespace
{
// The process-wide state the identity functions read, reset after each test.
class GeometryShaderGenTest : public ::testing::Test
{
protected:
  // Runs even when a failed assertion ends a test early, so stereo, wireframe or the I965 driver
  // cannot leak into the next test. The texgen count is the one XF register these tests write, so
  // it is the one cleared.
  void TearDown() override
  {
    g_backend_info = BackendInfo{};
    g_active_config = VideoConfig{};
    xfmem[XFMEM_SETNUMTEXGENS] = 0;
    // Back to the state of a process no backend has described a driver to.
    DriverDetails::Init(DriverDetails::API_OPENGL, DriverDetails::VENDOR_UNKNOWN,
                        DriverDetails::DRIVER_UNKNOWN, 0.0, DriverDetails::FAMILY_UNKNOWN, "");
  }
};

namespace SCC = ShaderCompileCheck;

// Reads the identity as one integer, with the texgen count in the low four bits and the primitive
// from bit 4 up. A triangle strip with 3 texgens gives 3 | 3 << 4 = 51.
u32 Word(const GeometryShaderUid& uid)
{
  u32 word;
  std::memcpy(&word, uid.GetUidData(), sizeof(word));
  return word;
}

// Builds an identity without going through xfmem, so a test can pick its combination directly. The
// count is not clamped here: 12 or 15 fits the four-bit field and reaches the generator as it is.
GeometryShaderUid MakeUid(PrimitiveType primitive, u32 texgens)
{
  GeometryShaderUid uid;
  uid.GetUidData()->primitive = static_cast<u32>(primitive);
  uid.GetUidData()->num_texgens = texgens;
  return uid;
}
} // namespace

TEST_F(GeometryShaderGenTest, IdentityWordTakesXFTexgensAndThePrimitive)
{
  // Word copies exactly four bytes. If the identity grows, Word has to grow with it, or the
  // comparisons below would miss the added bits.
  static_assert(GeometryShaderUid::GetUidDataSize() == 4);
  // Upper register bits stay out of the identity; a count of 12 is kept as stored, the
  // generator clamps it.
  xfmem[XFMEM_SETNUMTEXGENS] = 0xFFF0 | 12;
  // The register holds 0xFFFC, of which the low four bits survive: 12 | 1 << 4 = 28.
  EXPECT_EQ(Word(GetGeometryShaderUid(PrimitiveType::Lines)), 12u | 1u << 4);
  xfmem[XFMEM_SETNUMTEXGENS] = 3;
  EXPECT_EQ(Word(GetGeometryShaderUid(PrimitiveType::TriangleStrip)), 3u | 3u << 4);
  // Points has the value 0, so the word is the bare count.
  EXPECT_EQ(Word(GetGeometryShaderUid(PrimitiveType::Points)), 3u);
}

// The answer depends on the active config as well as on the identity, so the config must be set
// before each call. The texgen count stays at 2 throughout because it is not what is being varied.
TEST_F(GeometryShaderGenTest, PassthroughOnlyForTrianglesWithoutStereoOrWireframe)
{
  struct Case
  {
    PrimitiveType primitive;
    int stereo_mode;
    bool wireframe;
    bool passthrough;
  };
  // The rejected rows each break one condition: the third turns wireframe on, the fourth turns
  // stereo on, and the last two use a primitive that has to be widened.
  const Case cases[] = {
      {PrimitiveType::Triangles, 0, false, true}, {PrimitiveType::TriangleStrip, 0, false, true},
      {PrimitiveType::Triangles, 0, true, false}, {PrimitiveType::TriangleStrip, 1, false, false},
      {PrimitiveType::Lines, 0, false, false},    {PrimitiveType::Points, 0, false, false},
  };
  for (const Case& c : cases)
  {
    g_active_config.stereo_mode = c.stereo_mode;
    g_active_config.bWireFrame = c.wireframe;
    EXPECT_EQ(IsGeometryPassthrough(MakeUid(c.primitive, 2)), c.passthrough)
        << static_cast<u32>(c.primitive) << " stereo " << c.stereo_mode << " wireframe "
        << c.wireframe;
  }
}

// The count is three primitives times the nine texgen counts 0 to 8. Primitive restart decides
// whether triangles are listed as strips or as plain triangles, never both, so the total is the
// same either way.
TEST_F(GeometryShaderGenTest, EnumerationListsTwentySevenIdentitiesInOrder)
{
  for (const bool restart : {true, false})
  {
    g_backend_info.bSupportsPrimitiveRestart = restart;
    std::vector<GeometryShaderUid> seen;
    EnumerateGeometryShaderUids([&](const GeometryShaderUid& uid) { seen.push_back(uid); });
    // Fatal on purpose: with more than 27 entries, i / 9 would index past the end of order below.
    ASSERT_EQ(seen.size(), 27u);
    const PrimitiveType order[] = {restart ? PrimitiveType::TriangleStrip
                                           : PrimitiveType::Triangles,
                                   PrimitiveType::Lines, PrimitiveType::Points};
    for (std::size_t i = 0; i < seen.size(); ++i)
    {
      // The texgen count runs fastest. Entry 13, for example, is order[1], Lines, with 13 % 9 = 4
      // texgens.
      EXPECT_EQ(seen[i], MakeUid(order[i / 9], static_cast<u32>(i % 9))) << i;
      // Four bits of count and two of primitive fill bits 0 to 5, so anything above them would be
      // stray data that makes equal identities compare as different.
      EXPECT_EQ(Word(seen[i]) >> 6, 0u) << i;
    }
  }
}

namespace
{
// Sets all host settings in one go from a raw word, so the constants below must match the bit
// positions of ShaderHostConfig. A wrong position would not fail to build; it would quietly test
// another setting.
ShaderHostConfig Host(u32 bits)
{
  ShaderHostConfig host;
  host.bits = bits;
  return host;
}

// Named bits are the ones the tests combine or remove one by one; those that only take part in the
// lavapipe word stay as plain shifts there.
constexpr u32 kMsaa = 1u << 0;
constexpr u32 kSsaa = 1u << 1;
constexpr u32 kStereo = 1u << 2;
constexpr u32 kWireframe = 1u << 3;
constexpr u32 kPerPixelLighting = 1u << 4;
constexpr u32 kFastDepth = 1u << 6;
constexpr u32 kGeometryShaders = 1u << 9;
constexpr u32 kInstancing = 1u << 12;
constexpr u32 kDepthClamp = 1u << 16;
constexpr u32 kLayerInFs = 1u << 29;

// What lavapipe reports: dual-source blending, geometry shaders with instancing, early z, bbox,
// clip control, SSAA, atomics, depth clamp, reversed depth, bitfields, dynamic sampler indexing,
// logic ops, palette conversion, LOD bias, gl_Layer in the fragment stage; with the default fast
// depth setting.
constexpr u32 kLavapipe = 1u << 8 | kGeometryShaders | 1u << 10 | 1u << 11 | kInstancing |
                          1u << 13 | 1u << 14 | 1u << 15 | kDepthClamp | 1u << 17 | 1u << 18 |
                          1u << 19 | 1u << 21 | 1u << 22 | 1u << 26 | kLayerInFs | kFastDepth;
// Geometry shaders and nothing else a backend offers but the fragment stage's gl_Layer, which
// every Vulkan device has (the separate layer output has no location there).
constexpr u32 kMinimal = kGeometryShaders | kLayerInFs;

// Returns the text as a string of its own. The identity is a temporary whose data is passed by
// pointer, which works because it lives until the end of the return statement.
std::string Generate(APIType api, u32 host, PrimitiveType primitive, u32 texgens)
{
  return GenerateGeometryShaderCode(api, Host(host), MakeUid(primitive, texgens).GetUidData())
      .GetBuffer();
}

// Counts matches that do not overlap. The search resumes what.size() characters after each match,
// so the pattern must not be empty or the loop would never advance.
std::size_t Count(std::string_view text, std::string_view what)
{
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string_view::npos;
       at = text.find(what, at + what.size()))
  {
    ++count;
  }
  return count;
}

// Labels failures with the host word as 0x and eight hex digits, padded with zeros so that words
// line up. kMinimal prints as host 0x20000200.
std::string HostName(u32 host)
{
  return fmt::format("host {:#010x}", host);
}

} // namespace

// The identities compiled ahead of time, for both backends.
TEST_F(GeometryShaderGenTest, EveryEnumeratedIdentityCompilesForVulkan)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // Makes the enumeration list triangle strips. Plain triangles are compiled by a separate test
  // further down.
  g_backend_info.bSupportsPrimitiveRestart = true;
  for (const u32 host : {kLavapipe, kMinimal})
  {
    EnumerateGeometryShaderUids(
        [&](const GeometryShaderUid& uid)
        {
          const std::string text =
              GenerateGeometryShaderCode(APIType::Vulkan, Host(host), uid.GetUidData()).GetBuffer();
          const SCC::Result result = SCC::Compile(ShaderStage::Geometry, text);
          EXPECT_TRUE(result.ok) << HostName(host) << " uid " << Word(uid) << "\n" << result.log;
        });
  }
}

// Each setting that changes the text, on top of each backend's word.
TEST_F(GeometryShaderGenTest, StereoWireframeAndQualifiersCompileForVulkan)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // Stereo and wireframe are tried alone and together because each changes the vertex limit and
  // the control flow around the emitted vertices, and the two changes have to combine.
  const u32 variants[] = {kStereo, kWireframe, kStereo | kWireframe, kMsaa | kPerPixelLighting,
                          kMsaa | kSsaa | kStereo};
  for (const u32 backend : {kLavapipe, kMinimal})
  {
    for (const u32 variant : variants)
    {
      for (const PrimitiveType primitive :
           {PrimitiveType::TriangleStrip, PrimitiveType::Lines, PrimitiveType::Points})
      {
        // Variants only add bits to the backend word. Stereo therefore runs as two invocations on
        // top of kLavapipe, which has instancing, and as a loop over the eyes on top of kMinimal,
        // which does not.
        const u32 host = backend | variant;
        const SCC::Result result =
            SCC::Compile(ShaderStage::Geometry, Generate(APIType::Vulkan, host, primitive, 2));
        EXPECT_TRUE(result.ok) << HostName(host) << " primitive " << static_cast<u32>(primitive)
                               << "\n"
                               << result.log;
      }
    }
  }
}

// Plain triangles (no primitive restart) and the driver whose clip distances must be read from
// gl_in.
TEST_F(GeometryShaderGenTest, TrianglesAndTheClipDistanceWorkaroundCompile)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // The case without the bug has to come first: it relies on the driver state the fixture leaves
  // behind, and nothing inside the loop undoes the Init call below.
  for (const bool bug : {false, true})
  {
    if (bug)
    {
      DriverDetails::Init(DriverDetails::API_OPENGL, DriverDetails::VENDOR_MESA,
                          DriverDetails::DRIVER_I965, 1.0, DriverDetails::FAMILY_UNKNOWN, "i965");
    }
    // Without this check a change in the driver table could turn the second pass into a repeat of
    // the first.
    ASSERT_EQ(DriverDetails::HasBug(DriverDetails::BUG_CLIP_DISTANCE_COPY), bug);
    for (const u32 variant : {0u, kStereo, kWireframe})
    {
      for (const PrimitiveType primitive :
           {PrimitiveType::Triangles, PrimitiveType::Lines, PrimitiveType::Points})
      {
        const std::string text = Generate(APIType::Vulkan, kLavapipe | variant, primitive, 3);
        // The two matches are clipDist0 and clipDist1 in the copy of the current vertex. Copies
        // made from a fixed index, such as vs[0] for a point's center, do not contain the pattern
        // and are not counted.
        EXPECT_EQ(Count(text, "gl_in[i].gl_ClipDistance"), bug ? 2u : 0u);
        const SCC::Result result = SCC::Compile(ShaderStage::Geometry, text);
        EXPECT_TRUE(result.ok) << "bug " << bug << " " << HostName(kLavapipe | variant) << "\n"
                               << result.log;
      }
    }
  }
}

// The Direct3D form is HLSL; the same identities must get through the HLSL front end.
TEST_F(GeometryShaderGenTest, HlslFormsParse)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // The fourth word takes instancing away from the lavapipe set, so stereo has to use the eye loop
  // in HLSL too. The last one tries wireframe with few other features.
  for (const u32 host : {kLavapipe, kLavapipe | kStereo, kLavapipe | kStereo | kWireframe,
                         (kLavapipe & ~kInstancing) | kStereo, kMinimal | kWireframe})
  {
    for (const PrimitiveType primitive :
         {PrimitiveType::TriangleStrip, PrimitiveType::Lines, PrimitiveType::Points})
    {
      // Both ends of the valid range and one value between them; with 0 the texture offset block
      // has no per-texgen lines.
      for (const u32 texgens : {0u, 2u, 8u})
      {
        const std::string text = Generate(APIType::D3D, host, primitive, texgens);
        const SCC::Result result = SCC::CompileHlsl(ShaderStage::Geometry, text);
        EXPECT_TRUE(result.ok) << HostName(host) << " primitive " << static_cast<u32>(primitive)
                               << " texgens " << texgens << "\n"
                               << result.log;
      }
    }
  }
}

// Compares the uniform block as the compiler lays it out with the layout recorded on the C++ side.
// A mismatch would not stop the shader from compiling, but it would read its constants from the
// wrong offsets.
TEST_F(GeometryShaderGenTest, ConstantBlockMatchesTheRecord)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const std::string text = Generate(APIType::Vulkan, kLavapipe | kStereo, PrimitiveType::Points, 2);
  const SCC::BlockReflection reflection = SCC::ReflectBlocks({{ShaderStage::Geometry, text}});
  ASSERT_TRUE(reflection.ok) << reflection.log;
  const UniformLayout::Block record = UniformLayout::GeometryShaderBlock();
  // Has to be fatal, since at() below throws when the block is absent.
  ASSERT_EQ(reflection.block_sizes.count(record.name), 1u) << reflection.log;
  EXPECT_EQ(reflection.block_sizes.at(record.name), record.size);
  for (const auto& [member, offset] : record.offsets)
  {
    ASSERT_EQ(reflection.offsets.count(member), 1u) << member << "\n" << reflection.log;
    EXPECT_EQ(reflection.offsets.at(member), offset) << member;
  }
}

// Counts of 9 to 15 name texture coordinates that do not exist: the text stops at tex7.
TEST_F(GeometryShaderGenTest, TexgenCountTwelveIsClampedToEight)
{
  const std::string text = Generate(APIType::Vulkan, kLavapipe, PrimitiveType::Points, 12);
  EXPECT_NE(text.find("ur.tex7.xy"), std::string::npos);
  EXPECT_EQ(text.find("tex8"), std::string::npos);
  // The whole text must be equal, so the clamp has to cover declarations and copies as well as the
  // offset lines.
  EXPECT_EQ(text, Generate(APIType::Vulkan, kLavapipe, PrimitiveType::Points, 8));
  // 15 is the largest count the four-bit field can hold.
  EXPECT_EQ(Generate(APIType::D3D, kLavapipe, PrimitiveType::Lines, 15),
            Generate(APIType::D3D, kLavapipe, PrimitiveType::Lines, 8));
}

// How the layout, the eye loop and the strip's closing vertex follow the settings.
TEST_F(GeometryShaderGenTest, LayoutFollowsStereoInstancingAndWireframe)
{
  struct Case
  {
    APIType api;
    u32 host;
    PrimitiveType primitive;
    // Pieces are matched with their tabs and line breaks, so they also pin where a line stands.
    // "\t}\n\tgl_Position = float4(first", for instance, shows that the closing vertex comes after
    // the vertex loop.
    std::vector<std::string> present;
    // Matching is case-sensitive, so gl_Layer = eye is still allowed where layer = eye is
    // forbidden. In the first D3D case the leading tab likewise tells a bare layer = eye from the
    // expected ps.layer = eye.
    std::vector<std::string> absent;
  };
  const u32 gs = kGeometryShaders;
  // A widened line or point has four corners, wireframe adds one vertex to close the outline, and
  // stereo without instancing doubles the sum because one invocation emits both eyes. D3D lines in
  // stereo thus need 4 * 2 = 8, and a wireframe point with instanced stereo 4 + 1 = 5. Instancing
  // without stereo still writes the attribute, with a count of 1.
  const std::vector<Case> cases = {
      {APIType::Vulkan,
       gs | kWireframe,
       PrimitiveType::Triangles,
       {"layout(triangles) in;\nlayout(line_strip, max_vertices = 5) out;\n",
        "\tVS_OUTPUT first;\n", "\tif (i == 0) first = f;\n", "\t}\n\tgl_Position = float4(first"},
       {"eye"}},
      {APIType::Vulkan,
       gs | kStereo,
       PrimitiveType::TriangleStrip,
       {"layout(triangles) in;\nlayout(triangle_strip, max_vertices = 6) out;\n",
        "\tfor (int eye = 0; eye < 2; ++eye) {\n", "\tgl_Layer = eye;\n",
        "\tEndPrimitive();\n\t}\n}\n", "flat out int layer;void main()\n{\n", "\tlayer = eye;\n"},
       {"InstanceID", "first"}},
      {APIType::Vulkan,
       gs | kStereo | kInstancing | kLayerInFs,
       PrimitiveType::Lines,
       {"layout(lines, invocations = 2) in;\nlayout(triangle_strip, max_vertices = 4) out;\n",
        "#define InstanceID gl_InvocationID\n", "\tint eye = InstanceID;\n",
        "\tfloat hoffset = (eye == 0) ? cstereo.x : cstereo.y;\n"},
       {"for (int eye", "layer = eye", "flat out"}},
      {APIType::OpenGL,
       gs | kInstancing,
       PrimitiveType::Points,
       {"layout(points, invocations = 1) in;\nlayout(triangle_strip, max_vertices = 4) out;\n",
        "\tint i = 0;\n", "\tgl_Position = ll.pos;\n"},
       {"eye", "for (int i"}},
      {APIType::D3D,
       gs | kStereo,
       PrimitiveType::Lines,
       {"[maxvertexcount(8)]\nvoid main(line VS_OUTPUT o[2], inout TriangleStream<VertexData> "
        "output)\n{\n",
        "\tuint layer : SV_RenderTargetArrayIndex;\n", "\tps.layer = eye;\n",
        "\toutput.RestartStrip();\n\t}\n}\n"},
       {"layer = eye;\n\tlayer", "\tlayer = eye"}},
      {APIType::D3D,
       gs | kStereo | kInstancing | kWireframe,
       PrimitiveType::Points,
       {"[maxvertexcount(5)]\n[instance(2)]\nvoid main(point VS_OUTPUT o[1], inout "
        "LineStream<VertexData> output, in uint InstanceID : SV_GSInstanceID)\n{\n",
        "\tif (i == 0) first = ll;\n"},
       {"for (int eye"}},
  };
  for (const Case& c : cases)
  {
    const std::string text = Generate(c.api, c.host, c.primitive, 1);
    for (const std::string& part : c.present)
      EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const std::string& part : c.absent)
      EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

// A line widens only the right edge's texture coordinates; a point moves three corners.
TEST_F(GeometryShaderGenTest, TextureOffsetsPerEnabledTexgen)
{
  // In ctexoffset, element 0 holds the line mask with one bit per texgen and element 2 the
  // divisor. The outer test on element 2 also keeps the division away from zero.
  const std::string lines = Generate(APIType::Vulkan, kMinimal, PrimitiveType::Lines, 2);
  EXPECT_NE(lines.find("\tif (ctexoffset[2] != 0) {\n"
                       "\tfloat texOffset = 1.0 / float(ctexoffset[2]);\n"
                       "\tif (((ctexoffset[0] >> 0) & 0x1) != 0)\n"
                       "\t\tr.tex0.x += texOffset;\n"
                       "\tif (((ctexoffset[0] >> 1) & 0x1) != 0)\n"
                       "\t\tr.tex1.x += texOffset;\n"
                       "\t}\n"),
            std::string::npos)
      << lines;
  // The left edge keeps its coordinate, so the offset becomes the difference across the width of
  // the line.
  EXPECT_EQ(lines.find("\tl.tex0.x +="), std::string::npos);

  // Points use element 1 as the mask and element 3 as the divisor. The corners move by (0,1),
  // (1,1) and (1,0) times the offset.
  const std::string points = Generate(APIType::Vulkan, kMinimal, PrimitiveType::Points, 1);
  EXPECT_NE(points.find("\tif (((ctexoffset[1] >> 0) & 0x1) != 0) {\n"
                        "\t\tul.tex0.xy += float2(0,1) * texOffset;\n"
                        "\t\tur.tex0.xy += texOffset;\n"
                        "\t\tlr.tex0.xy += float2(1,0) * texOffset;\n"
                        "\t}\n\t}\n"),
            std::string::npos)
      << points;
  // The lower left corner is the origin the other three are measured from.
  EXPECT_EQ(points.find("ll.tex0.xy +="), std::string::npos);

  // Without texgens only the opening and closing lines remain.
  EXPECT_NE(Generate(APIType::Vulkan, kMinimal, PrimitiveType::Lines, 0)
                .find("\tfloat texOffset = 1.0 / float(ctexoffset[2]);\n\t}\n"),
            std::string::npos);
  EXPECT_NE(Generate(APIType::Vulkan, kMinimal, PrimitiveType::Points, 0)
                .find("1.0 / float(ctexoffset[3]));\n\t}\n"),
            std::string::npos);
}

// Every character of one identity's text, written out from the generator's rules: a point with
// one texgen, stereo without instancing and wireframe, for Vulkan.
TEST_F(GeometryShaderGenTest, GoldenTextOfAWireframeStereoPoint)
{
  // Shared by VS_OUTPUT and both VertexData blocks, which must declare the same members in the
  // same order.
  const std::string members = "\t float4 pos;\n\t float4 colors_0;\n\t float4 colors_1;\n"
                              "\t float clipDist0;\n\t float clipDist1;\n\t float3 tex0;\n";
  const auto copy = [](std::string_view a, std::string_view b)
  {
    std::string out;
    // The copies write tex0 before the clip distances, while the declaration lists it after them,
    // so this order cannot be derived from members.
    for (const char* member : {"pos", "colors_0", "colors_1", "tex0", "clipDist0", "clipDist1"})
      out += fmt::format("\t{}.{} = {}.{};\n", a, member, b, member);
    return out;
  };
  // Only gl_Position gets the negated y; ps.pos receives the position unflipped. The outputs are
  // written again before every EmitVertex because GLSL leaves them undefined after it.
  const auto emit = [&](std::string_view v)
  {
    return fmt::format("\tgl_Position = float4({0}.pos.x, -{0}.pos.y, {0}.pos.z, {0}.pos.w);\n",
                       v) +
           copy("ps", v) + "\tgl_Layer = eye;\n\tEmitVertex();\n";
  };
  // The limit of 10 is four corners plus the closing vertex, times two eyes. The pixel offset is
  // worked out once, ahead of the eye loop, while first is declared inside it so that each eye
  // closes its own outline.
  const std::string expected =
      "layout(points) in;\n"
      "layout(line_strip, max_vertices = 10) out;\n"
      "struct Light {\n\tint4 color;\n\tfloat4 cosatt;\n\tfloat4 distatt;\n\tfloat4 pos;\n"
      "\tfloat4 dir;\n};\n"
      "UBO_BINDING(std140, 4) uniform GSBlock {\n"
      "\tfloat4 cstereo;\n\tfloat4 clinept;\n\tint4 ctexoffset;\n\tuint vs_expand;\n"
      "};\n"
      "struct VS_OUTPUT {\n" +
      members +
      "};\n"
      "VARYING_LOCATION(0) in VertexData {\n" +
      members +
      "} vs[1];\n"
      "VARYING_LOCATION(0) out VertexData {\n" +
      members +
      "} ps;\n"
      "void main()\n{\n"
      "\tVS_OUTPUT center;\n" +
      copy("center", "vs[0]") +
      "\tfloat2 offset = float2(clinept.w / clinept.x, -clinept.w / clinept.y) * center.pos.w;\n"
      "\tfor (int eye = 0; eye < 2; ++eye) {\n"
      "\tVS_OUTPUT first;\n"
      "\tint i = 0;\n"
      "\tVS_OUTPUT f;\n" +
      copy("f", "vs[i]") +
      "\tfloat hoffset = (eye == 0) ? cstereo.x : cstereo.y;\n"
      "\tf.pos.x += hoffset * (f.pos.w - cstereo.z);\n"
      "\tVS_OUTPUT ll = f;\n\tVS_OUTPUT lr = f;\n\tVS_OUTPUT ul = f;\n\tVS_OUTPUT ur = f;\n"
      "\tll.pos.xy += float2(-1,-1) * offset;\n\tlr.pos.xy += float2(1,-1) * offset;\n"
      "\tul.pos.xy += float2(-1,1) * offset;\n\tur.pos.xy += offset;\n"
      "\tif (ctexoffset[3] != 0) {\n"
      "\tfloat2 texOffset = float2(1.0 / float(ctexoffset[3]), 1.0 / float(ctexoffset[3]));\n"
      "\tif (((ctexoffset[1] >> 0) & 0x1) != 0) {\n"
      "\t\tul.tex0.xy += float2(0,1) * texOffset;\n"
      "\t\tur.tex0.xy += texOffset;\n"
      "\t\tlr.tex0.xy += float2(1,0) * texOffset;\n"
      "\t}\n"
      "\t}\n"
      "\tif (i == 0) first = ll;\n" +
      emit("ll") + emit("lr") + emit("ul") + emit("ur") + emit("first") +
      "\tEndPrimitive();\n"
      "\t}\n"
      "}\n";
  // kMinimal has no instancing, which brings in the eye loop, and has the fragment stage's
  // gl_Layer, which is why no separate layer output is expected.
  EXPECT_EQ(Generate(APIType::Vulkan, kMinimal | kStereo | kWireframe | kFastDepth,
                     PrimitiveType::Points, 1),
            expected);
}
