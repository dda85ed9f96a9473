/*
 * Checks the vertex shader identity and the shader text generated from it. The first group of
 * tests writes XF and BP registers, loads real vertices to set the component mask, and compares
 * the resulting identity with a hand-filled record, word by word. The second group fills such
 * records directly, with no registers, then compiles the text for two host configurations or
 * searches it for exact fragments. Both rest on the record being zeroed first, since a value
 * counts as recorded only where it differs from zero. Registers, the component mask and the active
 * configuration are globals, so the order of loading, writing and building matters.
 */
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/UniformLayout.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/LightingShaderGen.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
using XFWrites = std::vector<std::pair<u32, u32>>;

// Texture-matrix information words (XF 0x1040 + i).
constexpr u32 TexInfo(u32 type, u32 row, u32 input_form = 0, u32 projection = 0,
                      u32 emboss_source = 0, u32 emboss_light = 0)
{
  // Nothing is masked here, so arguments must fit their fields: type and the two emboss values
  // three bits, row five. For example TexInfo(kEmboss, kRowTex0, 0, 1, 5, 6) gives 0x2 | 0x10 |
  // 0x280 | 0x5000 | 0x30000 = 0x35292.
  return (projection << 1) | (input_form << 2) | (type << 4) | (row << 7) | (emboss_source << 12) |
         (emboss_light << 15);
}
// Values of the type field, bits 4-6 of the word. Tests also pass 5, which is none of these four,
// to cover an invalid type.
constexpr u32 kRegular = 0;
constexpr u32 kEmboss = 1;
constexpr u32 kColor0 = 2;
constexpr u32 kColor1 = 3;
// Values of the source row field, bits 7-11 of the word.
constexpr u32 kRowGeometry = 0;
constexpr u32 kRowNormal = 1;
constexpr u32 kRowColors = 2;
constexpr u32 kRowBinormalT = 3;
constexpr u32 kRowBinormalB = 4;
// Texture coordinate n is row kRowTex0 + n, so coordinates 0 to 7 take rows 5 to 12.
constexpr u32 kRowTex0 = 5;

// Bytes of an identity, for messages that show where two differ.
std::vector<u32> Words(const vertex_shader_uid_data& uid)
{
  // The size of the record has to be a multiple of 4: the vector is sized by the division, while
  // the copy below moves all sizeof(uid) bytes.
  std::vector<u32> words(sizeof(uid) / 4);
  std::memcpy(words.data(), &uid, sizeof(uid));
  return words;
}

// Starting point for the expected and hand-filled records. Comparison is by raw words, so padding
// and unused bits must be zero too, which setting the named fields alone would not ensure.
vertex_shader_uid_data Zeroed()
{
  vertex_shader_uid_data uid;
  // The cast to void* tells the compiler that overwriting a class object bytewise is intended;
  // without it some compilers warn when the type is not trivial.
  std::memset(static_cast<void*>(&uid), 0, sizeof(uid));
  return uid;
}

// The identity is read from live registers and the component mask of the last vertex run, so
// these tests start a video backend and load real vertices.
class VertexShaderGenTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    // Installed after the base fixture is up and before the vertex loaders are initialised, so
    // that the loaders find a graphics object in place.
    g_gfx = std::make_unique<RecordingGfx>();
    VertexLoaderManager::Clear();
    VertexLoaderManager::Init();
  }
  void TearDown() override
  {
    // Tear down in the reverse order of SetUp: loader state goes first, while the graphics object
    // still exists, and the base fixture last.
    VertexLoaderManager::Clear();
    g_gfx.reset();
    VideoFixture::TearDown();
  }

  // Loads three vertices of the given descriptor and format, all zero, so that the component
  // mask is that of the format.
  void RunVertices(u32 vcd_low, u32 group0, u32 vertex_size, u32 vcd_high = 0)
  {
    g_main_cp_state.vtx_desc.low.hex = vcd_low;
    g_main_cp_state.vtx_desc.high.hex = vcd_high;
    // Only attribute group 0 gets a format, matching the group number 0 passed to the loader
    // below. Its other two format words keep what they held.
    g_main_cp_state.vtx_attr[0].g0.hex = group0;
    // The registers were written behind the loader manager's back, so all eight groups (one bit
    // each in 0xFF) are marked dirty. Otherwise a loader chosen for an earlier descriptor could be
    // used again, and its component mask with it.
    VertexLoaderManager::s_main_group_dirty = 0xFF;
    VertexLoaderManager::s_array_bases_dirty = true;
    // Room for the three vertices plus four spare bytes. vertex_size is not checked against the
    // descriptor, so the caller has to pass a size that covers what the format reads.
    std::vector<u8> data(3 * vertex_size + 4, 0);
    VertexLoaderManager::RunVertices(*m_console, 0, OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES, 3,
                                     data.data());
  }

  // Sets the registers (BP's texgen and colour counts follow XF's) and builds the identity.
  static VertexShaderUid Build(const XFWrites& writes)
  {
    for (const auto& [address, value] : writes)
      xfmem[address] = value;
    // Copies the XF counts into BP's genMode, texgens in bits 0-3 and colour channels in bits 4-5,
    // because GetVertexShaderUid reports an alert when the two disagree. With 3 texgens and 2
    // channels the value is 3 | (2 << 4) = 0x23. The masks also drop garbage above the count
    // fields.
    bpmem[BPMEM_GENMODE] =
        (xfmem[XFMEM_SETNUMTEXGENS] & 0xF) | ((xfmem[XFMEM_SETNUMCHAN] & 3) << 4);
    // The component mask comes from the last vertex run, so RunVertices has to be called before
    // Build.
    return GetVertexShaderUid();
  }
};

// Position as three floats, normal, tangent and binormal as nine floats, both colours direct.
constexpr u32 kNBTColorsDescriptor = (1u << 9) | (1u << 11) | (1u << 13) | (1u << 15);
// Each attribute has an element bit followed by a component format: position at bits 0 and 1-3,
// normal at 9 and 10-12, the colours at 13 and 14-16, then 17 and 18-20. Format 4 is float, and 5
// is the colour format that takes four bytes.
constexpr u32 kNBTColorsFormat =
    1 | (4u << 1) | (1u << 9) | (4u << 10) | (1u << 13) | (5u << 14) | (1u << 17) | (5u << 18);
// 12 bytes of position, 36 for the three vectors and 4 for each colour: 56 in all.
constexpr u32 kNBTColorsSize = 12 + 36 + 4 + 4;
constexpr u32 kPositionOnlyDescriptor = 1u << 9;
constexpr u32 kPositionOnlyFormat = 1 | (4u << 1);
// Every matrix index, position, normal, tangent and binormal, both colours and texture
// coordinate 0 (two floats).
constexpr u32 kFullDescriptor = 1 | (0xFFu << 1) | kNBTColorsDescriptor;
// Texture coordinate 0 is enabled in the high descriptor word, which RunVertices leaves at 0
// unless it is given.
constexpr u32 kFullDescriptorHigh = 1;
constexpr u32 kFullFormat = kNBTColorsFormat | (4u << 22);
constexpr u32 kFullSize = 1 + 8 + kNBTColorsSize + 8;

// Lighting channel registers: material and ambient sources, enable, lights, functions.
constexpr u32 Channel(u32 mat_vertex, u32 enable, u32 lights, u32 amb_vertex, u32 diffuse,
                      u32 attenuation)
{
  // The eight-bit light mask is split: lights 0-3 go to bits 2-5, lights 4-7 to bits 11-14.
  // Channel(1, 1, 0x80, 1, 1, 2) is 0x1 | 0x2 | 0 | 0x40 | 0x80 | 0x400 | 0x4000 = 0x44C3, where
  // light 7 became bit 14.
  return mat_vertex | (enable << 1) | ((lights & 0xF) << 2) | (amb_vertex << 6) | (diffuse << 7) |
         (attenuation << 9) | ((lights >> 4) << 11);
}

TEST_F(VertexShaderGenTest, IdentityHoldsEachFieldOnlyWhereItChangesTheText)
{
  RunVertices(kPositionOnlyDescriptor, kPositionOnlyFormat, 12);
  // Position has no bit of its own in the mask, so a position-only vertex gives 0. The cases below
  // count on that: with tangents present, for one, the emboss light would be recorded.
  ASSERT_EQ(VertexLoaderManager::GetCurrentComponents(), 0u);

  // One register setup and the record it should produce. expect receives a zeroed record and sets
  // just the fields that should be recorded; whatever it leaves alone is thereby required to be
  // zero.
  struct Case
  {
    const char* what;
    XFWrites writes;
    std::function<void(vertex_shader_uid_data&)> expect;
  };
  // Several cases write registers that are meant to leave no trace. In the first, the texgen count
  // is 0, so the texgen word, the post-stage word and even the dual transform bit are dropped, and
  // only the channel count remains.
  const Case cases[] = {
      {"no texgens: texgen words and the post stage stay zero",
       {{XFMEM_SETNUMTEXGENS, 0},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO, TexInfo(kRegular, kRowTex0, 1, 1)},
        {XFMEM_SETPOSTMTXINFO, 5},
        {XFMEM_SETNUMCHAN, 2}},
       [](vertex_shader_uid_data& uid) { uid.num_color_chans = 2; }},
      {"regular STQ ABC1 texgen from texture coordinate 3",
       {{XFMEM_SETNUMTEXGENS, 1}, {XFMEM_SETTEXMTXINFO, TexInfo(kRegular, kRowTex0 + 3, 1, 1)}},
       [](vertex_shader_uid_data& uid)
       {
         uid.num_texgens = 1;
         uid.texgens[0].inputform = 1;
         uid.texgens[0].sourcerow = kRowTex0 + 3;
         // One bit per generator: bit 0 belongs to generator 0.
         uid.texgen_projection = 1;
       }},
      {"emboss keeps its source but not its light without tangents, nor the projection",
       {{XFMEM_SETNUMTEXGENS, 2},
        {XFMEM_SETTEXMTXINFO, TexInfo(kRegular, kRowGeometry)},
        {XFMEM_SETTEXMTXINFO + 1, TexInfo(kEmboss, kRowTex0, 0, 1, 5, 6)}},
       [](vertex_shader_uid_data& uid)
       {
         uid.num_texgens = 2;
         uid.texgens[1].texgentype = kEmboss;
         uid.texgens[1].sourcerow = kRowTex0;
         // The written word also holds light 6 and the projection bit. Neither is expected: the
         // vertex has no tangents, and the projection bit would otherwise show up as
         // texgen_projection = 2.
         uid.texgens[1].emboss_source = 5;
       }},
      {"colour texgens record no projection and no post stage",
       {{XFMEM_SETNUMTEXGENS, 2},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO, TexInfo(kColor0, kRowColors, 0, 1)},
        {XFMEM_SETTEXMTXINFO + 1, TexInfo(kColor1, kRowColors, 1, 1)},
        {XFMEM_SETPOSTMTXINFO, 7},
        {XFMEM_SETPOSTMTXINFO + 1, 9}},
       [](vertex_shader_uid_data& uid)
       {
         uid.num_texgens = 2;
         // The dual transform flag is recorded for the whole shader, even though neither colour
         // generator uses its post-stage word (7 and 9).
         uid.dual_tex_trans = 1;
         uid.texgens[0].texgentype = kColor0;
         uid.texgens[0].sourcerow = kRowColors;
         uid.texgens[1].texgentype = kColor1;
         uid.texgens[1].sourcerow = kRowColors;
         // Unlike the projection bit, the input form is recorded for a colour generator as well.
         uid.texgens[1].inputform = 1;
       }},
      {"post stage of regular texgens: index and normalize",
       {{XFMEM_SETNUMTEXGENS, 2},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO, TexInfo(kRegular, kRowNormal)},
        {XFMEM_SETTEXMTXINFO + 1, TexInfo(kRegular, kRowBinormalB, 0, 1)},
        {XFMEM_SETPOSTMTXINFO, 62 | (1u << 8)},
        {XFMEM_SETPOSTMTXINFO + 1, 3}},
       [](vertex_shader_uid_data& uid)
       {
         uid.num_texgens = 2;
         uid.dual_tex_trans = 1;
         uid.texgens[0].sourcerow = kRowNormal;
         uid.texgens[1].sourcerow = kRowBinormalB;
         // Only generator 1 projects, hence bit 1.
         uid.texgen_projection = 2;
         // The register holds the index in bits 0-5 and the normalize flag in bit 8, so 62 | (1u
         // << 8) comes apart into 62 and 1.
         uid.postMtxInfo[0].index = 62;
         uid.postMtxInfo[0].normalize = 1;
         uid.postMtxInfo[1].index = 3;
       }},
      {"invalid texgen type keeps its projection but gets no post stage",
       {{XFMEM_SETNUMTEXGENS, 1},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO, TexInfo(5, kRowBinormalT, 0, 1)},
        {XFMEM_SETPOSTMTXINFO, 4}},
       [](vertex_shader_uid_data& uid)
       {
         uid.num_texgens = 1;
         uid.dual_tex_trans = 1;
         // The type is recorded as it stands, not replaced by a valid one.
         uid.texgens[0].texgentype = 5;
         uid.texgens[0].sourcerow = kRowBinormalT;
         uid.texgen_projection = 1;
       }},
      {"lighting words",
       {{XFMEM_SETNUMCHAN, 1}, {XFMEM_SETCHAN0_COLOR, 0x712}, {XFMEM_SETCHAN0_ALPHA, 0x2243}},
       [](vertex_shader_uid_data& uid)
       {
         uid.num_color_chans = 1;
         // Reads the lighting words from the live registers, so the expectation holds only once
         // Build has written them. This case checks that the identity carries the same lighting
         // words as this call, not their individual bits.
         FillLightingUid(uid.lighting);
       }},
      // The count field holds 12; the generators beyond the eighth do not exist, so the records
      // after the texgen words (the post stage) and the projection bits above bit 7 stay clear.
      {"texgen count 12",
       {{XFMEM_SETNUMTEXGENS, 12},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO + 7, TexInfo(kRegular, kRowTex0 + 7, 1, 1)},
        {XFMEM_SETPOSTMTXINFO + 0, 0},
        {XFMEM_SETPOSTMTXINFO + 7, 11}},
       [](vertex_shader_uid_data& uid)
       {
         // The count is kept as written and not clamped to 8, while the per-generator records stop
         // at index 7.
         uid.num_texgens = 12;
         uid.dual_tex_trans = 1;
         uid.texgens[7].inputform = 1;
         uid.texgens[7].sourcerow = kRowTex0 + 7;
         // Generator 7 projects, so 1 << 7.
         uid.texgen_projection = 0x80;
         uid.postMtxInfo[7].index = 11;
       }},
  };

  // Registers are prepared in three steps: clear the range, fill the words past the eighth
  // generator with ones, then let Build apply the case's own writes. Build has to come last or its
  // values would be wiped.
  for (const Case& c : cases)
  {
    // Whatever an earlier case left behind does not count.
    for (u32 address = XFMEM_SETNUMCHAN; address < XFMEM_REGISTERS_END; ++address)
      xfmem[address] = 0;
    // The generators past the eighth, for the count-12 case to ignore.
    for (u32 address = XFMEM_SETTEXMTXINFO + 8; address < XFMEM_SETPOSTMTXINFO; ++address)
      xfmem[address] = 0xFFFFFFFF;
    for (u32 address = XFMEM_SETPOSTMTXINFO + 8; address < XFMEM_REGISTERS_END; ++address)
      xfmem[address] = 0xFFFFFFFF;

    // Build comes before expect because the lighting case reads the registers it wrote.
    const VertexShaderUid uid = Build(c.writes);
    vertex_shader_uid_data expected = Zeroed();
    c.expect(expected);
    // Compared as words so that a failure prints which words differ.
    EXPECT_EQ(Words(*uid.GetUidData()), Words(expected)) << c.what;
    // Building again from the same registers has to give an equal identity, this time by the
    // identity's own comparison, which also has to accept what the word comparison accepted.
    EXPECT_EQ(Build(c.writes), uid) << c.what;
  }
}

TEST_F(VertexShaderGenTest, UnusedRegisterBitsDoNotChangeTheIdentity)
{
  RunVertices(kPositionOnlyDescriptor, kPositionOnlyFormat, 12);
  // Both lists describe the same state as far as the shader goes: generator 0 regular, 1 colour, 2
  // emboss, on a vertex without tangents. What counts as unused depends on the type, so the second
  // list also sets the projection bit of generators 1 and 2, both emboss fields of the colour
  // generator and the emboss light of generator 2.
  const XFWrites clean = {{XFMEM_SETNUMTEXGENS, 3},
                          {XFMEM_SETNUMCHAN, 2},
                          {XFMEM_DUALTEX, 1},
                          {XFMEM_SETTEXMTXINFO, TexInfo(kRegular, kRowTex0 + 1, 1, 1)},
                          {XFMEM_SETTEXMTXINFO + 1, TexInfo(kColor0, kRowColors)},
                          {XFMEM_SETTEXMTXINFO + 2, TexInfo(kEmboss, kRowTex0, 0, 0, 2, 3)},
                          {XFMEM_SETPOSTMTXINFO, 17 | (1u << 8)},
                          {XFMEM_SETCHAN0_COLOR, 0x2},
                          {XFMEM_SETCHAN1_ALPHA, 0x0}};
  // Bits no field reads: texinfo bits 0, 3 and 18-31; post info bits 6-7 and 9-31; the counts
  // above their fields; the post-stage bit's neighbours; unused generators' words; a disabled
  // lighting part's lights and functions.
  const XFWrites garbage = {
      {XFMEM_SETNUMTEXGENS, 3 | 0xFFFFFFF0},
      {XFMEM_SETNUMCHAN, 2 | 0xFFFFFFFC},
      {XFMEM_DUALTEX, 1 | 0xFFFFFFFE},
      {XFMEM_SETTEXMTXINFO, TexInfo(kRegular, kRowTex0 + 1, 1, 1) | 0xFFFC0009},
      {XFMEM_SETTEXMTXINFO + 1, TexInfo(kColor0, kRowColors) | 0xFFFFF00B},
      {XFMEM_SETTEXMTXINFO + 2, TexInfo(kEmboss, kRowTex0, 0, 0, 2, 3) | 0xFFFF800B},
      {XFMEM_SETTEXMTXINFO + 3, 0xFFFFFFFF},
      {XFMEM_SETPOSTMTXINFO, 17 | (1u << 8) | 0xFFFFFEC0},
      {XFMEM_SETPOSTMTXINFO + 1, 0xFFFFFFFF},
      {XFMEM_SETPOSTMTXINFO + 2, 0xFFFFFFFF},
      {XFMEM_SETCHAN0_COLOR, 0x2 | 0xFFFF8000},
      {XFMEM_SETCHAN1_ALPHA, 0x7FFC}};
  // The clean list goes first. The other one writes words that the clean list does not touch, such
  // as generator 3's, and these would still be set if the order were swapped.
  const VertexShaderUid a = Build(clean);
  const VertexShaderUid b = Build(garbage);
  EXPECT_EQ(Words(*a.GetUidData()), Words(*b.GetUidData()));
  EXPECT_EQ(a, b);
}

TEST_F(VertexShaderGenTest, EmbossLightAndComponentsFollowTheVertexFormat)
{
  // The same emboss word as in the position-only case, now with tangent and binormal in the
  // vertex. This time light 6 has to be recorded, while the projection bit is still dropped.
  RunVertices(kNBTColorsDescriptor, kNBTColorsFormat, kNBTColorsSize);
  const u32 components =
      VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL | VB_HAS_COL0 | VB_HAS_COL1;
  ASSERT_EQ(VertexLoaderManager::GetCurrentComponents(), components);

  const VertexShaderUid uid =
      Build({{XFMEM_SETNUMTEXGENS, 1},
             {XFMEM_SETNUMCHAN, 2},
             {XFMEM_SETTEXMTXINFO, TexInfo(kEmboss, kRowTex0, 0, 1, 5, 6)}});
  vertex_shader_uid_data expected = Zeroed();
  expected.components = components;
  expected.num_texgens = 1;
  expected.num_color_chans = 2;
  expected.texgens[0].texgentype = kEmboss;
  expected.texgens[0].sourcerow = kRowTex0;
  expected.texgens[0].emboss_source = 5;
  expected.texgens[0].emboss_light = 6;
  EXPECT_EQ(Words(*uid.GetUidData()), Words(expected));
}

TEST_F(VertexShaderGenTest, MismatchedBPAndXFCountsAreReportedAndXFWins)
{
  RunVertices(kPositionOnlyDescriptor, kPositionOnlyFormat, 12);
  // Written directly rather than through Build, which would make BP agree with XF. BP says 1
  // texgen and 2 colour channels, XF says 2 and 1.
  xfmem[XFMEM_SETNUMTEXGENS] = 2;
  xfmem[XFMEM_SETNUMCHAN] = 1;
  bpmem[BPMEM_GENMODE] = 1 | (2u << 4);
  // Has to exist before the identity is built, so that it catches the alerts raised there.
  AlertRecorder alerts;
  const VertexShaderUid uid = GetVertexShaderUid();
  EXPECT_TRUE(alerts.Saw("bpmem.genMode.numtexgens == xfmem.numTexGen.numTexGens"));
  EXPECT_TRUE(alerts.Saw("bpmem.genMode.numcolchans == xfmem.numChan.numColorChans"));
  EXPECT_TRUE(alerts.Saw("GetVertexShaderUid"));
  EXPECT_EQ(uid.GetUidData()->num_texgens, 2u);
  EXPECT_EQ(uid.GetUidData()->num_color_chans, 1u);
}

// What lavapipe offers, and a backend with none of the optional features.
ShaderHostConfig LavapipeHost();
ShaderHostConfig MinimalHost();

// Compiles the vertex shader of the identity on both hosts; the Normal and WorldPos outputs
// follow the per-pixel lighting setting, which agrees with the host word's bit.
void ExpectCompiles(const vertex_shader_uid_data& uid, const std::string& what)
{
  // The whole configuration is saved and put back at the end. The checks in the loop are EXPECT
  // and not ASSERT: an ASSERT would return early, skip the restore and leak the pixel lighting
  // setting into later tests.
  const VideoConfig saved = g_active_config;
  for (const auto& [host_name, host] :
       {std::pair{"lavapipe", LavapipeHost()}, std::pair{"minimal", MinimalHost()}})
  {
    // The setting and the host's bit have to agree, since the generator looks at both when it
    // chooses the outputs.
    g_active_config.bEnablePixelLighting = host.per_pixel_lighting != 0;
    const std::string text = GenerateVertexShaderCode(APIType::Vulkan, host, &uid, {}).GetBuffer();
    const ShaderCompileCheck::Result result =
        ShaderCompileCheck::Compile(ShaderStage::Vertex, text);
    EXPECT_TRUE(result.ok) << host_name << ": " << what << "\n" << result.log;
  }
  g_active_config = saved;
}

TEST_F(VertexShaderGenTest, ShadersOfEveryFieldAndValueCompile)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  struct Case
  {
    const char* what;
    bool full_vertex; // else position only
    XFWrites writes;
  };
  // Registers that a case does not list are 0, which is how the second case gets its unlit alpha.
  // Post indices 62 and 63 start a three-row matrix near the end of the 64 rows, so that the row
  // numbers wrap: 62, 63, 0.
  const Case cases[] = {
      {"every texgen type and source row kind, post stage, both channels lit",
       true,
       {{XFMEM_SETNUMTEXGENS, 8},
        {XFMEM_SETNUMCHAN, 2},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO + 0, TexInfo(kRegular, kRowGeometry, 1, 1)},
        {XFMEM_SETTEXMTXINFO + 1, TexInfo(kRegular, kRowNormal, 0, 0)},
        {XFMEM_SETTEXMTXINFO + 2, TexInfo(kEmboss, kRowTex0, 0, 0, 0, 3)},
        {XFMEM_SETTEXMTXINFO + 3, TexInfo(kColor0, kRowColors)},
        {XFMEM_SETTEXMTXINFO + 4, TexInfo(kColor1, kRowColors)},
        {XFMEM_SETTEXMTXINFO + 5, TexInfo(kRegular, kRowBinormalT, 1, 1)},
        {XFMEM_SETTEXMTXINFO + 6, TexInfo(kRegular, kRowBinormalB, 1, 0)},
        {XFMEM_SETTEXMTXINFO + 7, TexInfo(kRegular, kRowTex0 + 7, 0, 1)},
        {XFMEM_SETPOSTMTXINFO + 0, 62 | (1u << 8)},
        {XFMEM_SETPOSTMTXINFO + 1, 5},
        {XFMEM_SETPOSTMTXINFO + 5, 63 | (1u << 8)},
        {XFMEM_SETPOSTMTXINFO + 7, 20},
        {XFMEM_SETCHAN0_COLOR, Channel(0, 1, 0x03, 0, 2, 3)},
        {XFMEM_SETCHAN0_ALPHA, Channel(1, 1, 0x04, 1, 0, 1)},
        {XFMEM_SETCHAN1_COLOR, Channel(1, 1, 0x80, 1, 1, 2)},
        {XFMEM_SETCHAN1_ALPHA, Channel(0, 1, 0xF0, 0, 2, 0)}}},
      {"texture coordinates through the texture matrices, one channel, unlit alpha",
       true,
       {{XFMEM_SETNUMTEXGENS, 3},
        {XFMEM_SETNUMCHAN, 1},
        {XFMEM_SETTEXMTXINFO + 0, TexInfo(kRegular, kRowTex0, 1, 1)},
        {XFMEM_SETTEXMTXINFO + 1, TexInfo(kRegular, kRowTex0 + 3, 0, 0)},
        {XFMEM_SETTEXMTXINFO + 2, TexInfo(kEmboss, kRowTex0, 0, 0, 1, 7)},
        {XFMEM_SETCHAN0_COLOR, Channel(1, 1, 0xFF, 1, 1, 1)}}},
      {"position only: each source row with missing inputs, every emboss source",
       false,
       {{XFMEM_SETNUMTEXGENS, 8},
        {XFMEM_SETNUMCHAN, 0},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO + 0, TexInfo(kRegular, kRowNormal, 1, 1)},
        {XFMEM_SETTEXMTXINFO + 1, TexInfo(kRegular, kRowBinormalT, 0, 1)},
        {XFMEM_SETTEXMTXINFO + 2, TexInfo(kRegular, kRowBinormalB, 1, 0)},
        {XFMEM_SETTEXMTXINFO + 3, TexInfo(kRegular, kRowTex0 + 1, 0, 1)},
        {XFMEM_SETTEXMTXINFO + 4, TexInfo(kEmboss, kRowTex0, 0, 0, 7, 2)},
        {XFMEM_SETTEXMTXINFO + 5, TexInfo(kEmboss, kRowTex0, 0, 0, 4, 2)},
        {XFMEM_SETTEXMTXINFO + 6, TexInfo(5, kRowGeometry, 0, 1)},
        {XFMEM_SETTEXMTXINFO + 7, TexInfo(kColor1, kRowColors, 1, 1)},
        {XFMEM_SETPOSTMTXINFO + 0, 1},
        {XFMEM_SETPOSTMTXINFO + 3, 40 | (1u << 8)},
        {XFMEM_SETPOSTMTXINFO + 6, 9},
        {XFMEM_SETCHAN0_COLOR, Channel(0, 0, 0xFF, 1, 3, 3)},
        {XFMEM_SETCHAN1_ALPHA, Channel(1, 1, 0x00, 1, 0, 0)}}},
      {"texgen count 12",
       true,
       {{XFMEM_SETNUMTEXGENS, 12},
        {XFMEM_SETNUMCHAN, 2},
        {XFMEM_DUALTEX, 1},
        {XFMEM_SETTEXMTXINFO + 7, TexInfo(kRegular, kRowTex0, 1, 1)},
        {XFMEM_SETPOSTMTXINFO + 7, 11}}},
  };
  for (const Case& c : cases)
  {
    // Clears the registers first, so that a channel or texgen word of one case cannot leak into
    // the next.
    for (u32 address = XFMEM_SETNUMCHAN; address < XFMEM_REGISTERS_END; ++address)
      xfmem[address] = 0;
    if (c.full_vertex)
      RunVertices(kFullDescriptor, kFullFormat, kFullSize, kFullDescriptorHigh);
    else
      RunVertices(kPositionOnlyDescriptor, kPositionOnlyFormat, 12);
    // A wrong mask ends the test here, since the shader would then not cover the inputs that the
    // case names.
    ASSERT_EQ(VertexLoaderManager::GetCurrentComponents(),
              c.full_vertex
                  ? VB_HAS_POSMTXIDX | VB_HAS_TEXMTXIDXALL | VB_HAS_NORMAL | VB_HAS_TANGENT |
                        VB_HAS_BINORMAL | VB_HAS_COL0 | VB_HAS_COL1 | VB_HAS_UV0
                  : 0u)
        << c.what;
    // The identity is built after the vertex run because it takes the component mask from it.
    const VertexShaderUid uid = Build(c.writes);
    ExpectCompiles(*uid.GetUidData(), c.what);
  }
}

// Generation reads only its arguments (and the per-pixel lighting setting), no live state.
struct TextCase
{
  const char* what;
  std::function<void(vertex_shader_uid_data&)> fill;
};

// Overwrites the first eight bytes of the lighting record with raw words, so a case can choose all
// its bits without going through registers. The record must be at least that large.
void SetLighting(vertex_shader_uid_data& uid, u32 word0, u32 word1)
{
  const u32 words[2] = {word0, word1};
  std::memcpy(&uid.lighting, words, sizeof(words));
}

// The list is built on the first call and then shared, so the returned reference stays valid. Its
// order matters: ConstantBlockMatchesTheRecord picks the second entry by index.
const std::vector<TextCase>& TextCases()
{
  static const std::vector<TextCase> cases = {
      {"position only", [](vertex_shader_uid_data&) {}},
      {"every component, eight regular texgens with matrices and the post stage",
       [](vertex_shader_uid_data& uid)
       {
         uid.components = VB_HAS_POSMTXIDX | VB_HAS_TEXMTXIDXALL | VB_HAS_NORMAL | VB_HAS_TANGENT |
                          VB_HAS_BINORMAL | VB_HAS_COL0 | VB_HAS_COL1 | VB_HAS_UVALL;
         uid.num_texgens = 8;
         uid.num_color_chans = 2;
         uid.dual_tex_trans = 1;
         // 0xA5 is 1010 0101 in binary: generators 0, 2, 5 and 7 project and the others do not.
         uid.texgen_projection = 0xA5;
         for (u32 i = 0; i < 8; ++i)
         {
           // Coordinates are assigned in reverse, generator 0 reading coordinate 7 and generator 7
           // coordinate 0, so that generator number and coordinate number differ throughout.
           uid.texgens[i].sourcerow = kRowTex0 + (7 - i);
           uid.texgens[i].inputform = i & 1;
           // Indices run 60, 61, 62, 63 and repeat. The last two make a three-row matrix wrap past
           // row 63. Normalize is on for generators 2, 3, 6 and 7, so each index occurs with one
           // fixed setting.
           uid.postMtxInfo[i].index = 60 + i % 4;
           uid.postMtxInfo[i].normalize = (i >> 1) & 1;
         }
         // Both channels lit in every part: each attenuation and diffuse function once.
         SetLighting(uid, 0x5 | (0xF << 4) | (0x5 << 8) | (0x24 << 12) | (0xE4 << 20), 0xFF81C3A5);
       }},
      {"texgens without matrix indices, each source row",
       [](vertex_shader_uid_data& uid)
       {
         uid.components = VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL | VB_HAS_COL0 |
                          VB_HAS_UV0 | VB_HAS_UV2;
         uid.num_texgens = 6;
         uid.num_color_chans = 1;
         // Six rows for the six generators. The two coordinates read, 0 and 2, are the ones
         // present in the vertex.
         const u32 rows[] = {kRowGeometry,  kRowNormal, kRowBinormalT,
                             kRowBinormalB, kRowTex0,   kRowTex0 + 2};
         for (u32 i = 0; i < 6; ++i)
         {
           uid.texgens[i].sourcerow = rows[i];
           uid.texgens[i].inputform = 1;
         }
         // Binary 1 0101: generators 0, 2 and 4 project.
         uid.texgen_projection = 0x15;
         SetLighting(uid, 0x1 | (0x1 << 4), 0x3);
       }},
      {"emboss and colour texgens, sources missing from the vertex",
       [](vertex_shader_uid_data& uid)
       {
         // Neither a normal, nor colour 0, nor a texture coordinate is in the vertex, yet
         // generators below refer to them. The generator has to substitute something that still
         // compiles.
         uid.components = VB_HAS_TANGENT | VB_HAS_BINORMAL | VB_HAS_COL1;
         uid.num_texgens = 4;
         uid.num_color_chans = 2;
         uid.texgens[0].sourcerow = kRowNormal;
         uid.texgens[1].texgentype = kEmboss;
         uid.texgens[1].sourcerow = kRowTex0 + 4;
         uid.texgens[1].emboss_source = 0;
         uid.texgens[1].emboss_light = 7;
         uid.texgens[2].texgentype = kColor0;
         uid.texgens[2].sourcerow = kRowColors;
         uid.texgens[3].texgentype = kColor1;
         uid.texgens[3].sourcerow = kRowColors;
       }},
      {"line expansion with a position matrix and three-element positions",
       [](vertex_shader_uid_data& uid)
       {
         uid.components =
             VB_HAS_POSMTXIDX | VB_HAS_NORMAL | VB_HAS_COL0 | VB_HAS_UV0 | VB_HAS_UV1 | VB_HAS_UV2;
         uid.vs_expand = static_cast<u32>(VertexExpansion::Line);
         // An expanded shader fetches vertices from a buffer instead of attributes, so the record
         // itself has to tell how many floats the position and each coordinate take. Here the
         // position has three, and coordinates 0, 1 and 2 have one, two and three.
         uid.position_three_elems = 1;
         uid.SetTexCoordElements(0, 1);
         uid.SetTexCoordElements(1, 2);
         uid.SetTexCoordElements(2, 3);
         uid.num_texgens = 3;
         for (u32 i = 0; i < 3; ++i)
           uid.texgens[i].sourcerow = kRowTex0 + i;
       }},
      // A texture matrix index without a texture coordinate still takes the coordinate's
      // place in the stored vertex, and the transform function reads it there.
      {"line expansion with texture matrix indices",
       [](vertex_shader_uid_data& uid)
       {
         uid.components = VB_HAS_TEXMTXIDX0 | VB_HAS_TEXMTXIDX1 | VB_HAS_UV1 | VB_HAS_COL0;
         uid.vs_expand = static_cast<u32>(VertexExpansion::Line);
         uid.SetTexCoordElements(0, 3);
         uid.SetTexCoordElements(1, 3);
         uid.num_texgens = 2;
         uid.texgens[0].sourcerow = kRowGeometry;
         uid.texgens[1].sourcerow = kRowTex0 + 1;
         uid.texgen_projection = 1;
       }},
      {"point expansion with two-element positions",
       [](vertex_shader_uid_data& uid)
       {
         uid.components = VB_HAS_COL0 | VB_HAS_COL1 | VB_HAS_UV0;
         uid.vs_expand = static_cast<u32>(VertexExpansion::Point);
         uid.SetTexCoordElements(0, 2);
         uid.num_texgens = 1;
         uid.texgens[0].sourcerow = kRowTex0;
       }},
      {"texgen count 12",
       [](vertex_shader_uid_data& uid)
       {
         uid.components = VB_HAS_UVALL;
         uid.num_texgens = 12;
         // The count says 12, but the loop stops at 8, the number of texgen entries in the record.
         for (u32 i = 0; i < 8; ++i)
           uid.texgens[i].sourcerow = kRowTex0 + i;
       }},
  };
  return cases;
}

std::string Generate(APIType api, ShaderHostConfig host, const vertex_shader_uid_data& uid)
{
  return GenerateVertexShaderCode(api, host, &uid, {}).GetBuffer();
}

// Lavapipe's abilities with the settings that change the vertex text turned on as well.
ShaderHostConfig LavapipeHost()
{
  // Starts from the abilities of the test driver; the lines below switch on further settings, so
  // that between this host and the minimal one both sides of these choices in the text get
  // compiled.
  ShaderHostConfig host = ShaderCompileCheck::LavapipeHost();
  host.msaa = 1;
  host.ssaa = 1;
  host.per_pixel_lighting = 1;
  host.vertex_rounding = 1;
  host.backend_vs_point_line_expand = 1;
  return host;
}
ShaderHostConfig MinimalHost()
{
  return ShaderCompileCheck::MinimalHost();
}

// Needs no video backend, as the records are filled by hand. GoogleTest creates a new fixture
// object for each test, so the configuration copied in the constructor is restored by the
// destructor even when an ASSERT leaves the test early.
class VertexShaderTextTest : public ::testing::Test
{
protected:
  VertexShaderTextTest() : m_saved(g_active_config) {}
  ~VertexShaderTextTest() override { g_active_config = m_saved; }

private:
  VideoConfig m_saved;
};

// Expansion and the other fields that only the pipeline's driver adjustments set.
TEST_F(VertexShaderTextTest, EveryStateCompilesForVulkanOnBothHosts)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  for (const TextCase& c : TextCases())
  {
    // Zeroed anew for each case, because fill sets only the fields that the case is about.
    vertex_shader_uid_data uid = Zeroed();
    c.fill(uid);
    ExpectCompiles(uid, c.what);
  }
}

TEST_F(VertexShaderTextTest, ConstantBlockMatchesTheRecord)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  vertex_shader_uid_data uid = Zeroed();
  // The second case, with every component and eight texgens using matrices and the post stage.
  TextCases()[1].fill(uid);
  const std::string text = Generate(APIType::Vulkan, MinimalHost(), uid);
  const ShaderCompileCheck::BlockReflection blocks =
      ShaderCompileCheck::ReflectBlocks({{ShaderStage::Vertex, text}});
  // Without a successful reflection there is nothing to compare, so the test stops and prints the
  // log.
  ASSERT_TRUE(blocks.ok) << blocks.log;
  std::string differences;
  // The differences are joined into one string, so that a single failure shows all of them.
  for (const std::string& line : UniformLayout::Compare(UniformLayout::VertexShaderBlock(), blocks))
    differences += line + "\n";
  EXPECT_EQ(differences, "");
}

// Exact substring search: tabs, line breaks and the order of neighbouring statements in the
// expected text are all part of the check.
bool Contains(const std::string& text, const std::string& part)
{
  return text.find(part) != std::string::npos;
}

TEST_F(VertexShaderTextTest, MatrixRowsFollowTheIndices)
{
  vertex_shader_uid_data uid = Zeroed();
  uid.components = VB_HAS_POSMTXIDX | VB_HAS_UV0;
  uid.num_texgens = 1;
  uid.dual_tex_trans = 1;
  uid.texgens[0].sourcerow = kRowTex0;
  // The post matrix takes three rows from here, modulo 64. Starting at 62 it uses 62, 63 and then
  // 0, as the cpostmtx check below expects.
  uid.postMtxInfo[0].index = 62;
  const std::string text = Generate(APIType::Vulkan, MinimalHost(), uid);
  EXPECT_TRUE(Contains(text,
                       "\tint posidx = int(posmtx.r);\n\tresult[0] = ctrmtx[posidx];\n"
                       "\tresult[1] = ctrmtx[posidx + 1];\n\tresult[2] = ctrmtx[posidx + 2];\n"));
  // Normal rows are picked with the low five bits of the position index: index 40 gives row 8.
  EXPECT_TRUE(Contains(text, "\tint normidx = posidx & 31;\n\tresult[0] = cnmtx[normidx].xyz;\n"));
  EXPECT_TRUE(Contains(text, "\tvec4 P0 = cpostmtx[62];\n\tvec4 P1 = cpostmtx[63];\n"
                             "\tvec4 P2 = cpostmtx[0];\n"));
  // Projection bit clear: the matrix line gives z = 1.
  EXPECT_TRUE(
      Contains(text, "\tresult = vec3(dot(coord, ctexmtx[0]), dot(coord, ctexmtx[1]), 1);\n"));
  EXPECT_TRUE(Contains(text, "ATTRIBUTE_LOCATION(0x1u /* Position Matrix */) in uint4 posmtx;\n"));
  EXPECT_TRUE(Contains(text, "ATTRIBUTE_LOCATION(0x8u /* Tex Coord 0 */) in float2 rawtex0;\n"));
}

TEST_F(VertexShaderTextTest, NoTexgensZeroEveryCoordinate)
{
  const vertex_shader_uid_data uid = Zeroed();
  const std::string text = Generate(APIType::Vulkan, MinimalHost(), uid);
  for (u32 i = 0; i < 8; ++i)
  {
    const std::string n = std::to_string(i);
    EXPECT_TRUE(Contains(text, "\tvertex_input.texture_coord_" + n + " = vec4(0, 0, 0, 0);\n"));
    EXPECT_TRUE(Contains(text, "\tvertex_output.texture_coord_" + n + " = vec3(0, 0, 0);\n"));
    EXPECT_TRUE(Contains(text, "#define HAS_TEXTURE_COORD_" + n + " 0\n"));
  }
  // The name is searched without its number, so this rules out a transform function for any
  // coordinate.
  EXPECT_FALSE(Contains(text, "orvex_transform_texcoord"));
}

TEST_F(VertexShaderTextTest, ColoursFallBackInOrder)
{
  vertex_shader_uid_data uid = Zeroed();
  // Colour 1 alone moves into the first slot, and the second slot then gets the substitute value
  // rather than the same colour again.
  uid.components = VB_HAS_COL1;
  const std::string only_second = Generate(APIType::Vulkan, MinimalHost(), uid);
  EXPECT_TRUE(Contains(only_second, "vertex_color_0 = rawcolor1;\n"
                                    "vertex_color_1 = missing_color_value;\n"));
  uid.components = VB_HAS_COL0 | VB_HAS_COL1;
  const std::string both = Generate(APIType::Vulkan, MinimalHost(), uid);
  EXPECT_TRUE(Contains(both, "vertex_color_0 = rawcolor0;\nvertex_color_1 = rawcolor1;\n"));
}

TEST_F(VertexShaderTextTest, ApiDecidesTheYFlipAndTheExpandedVertexIndex)
{
  vertex_shader_uid_data uid = Zeroed();
  uid.vs_expand = static_cast<u32>(VertexExpansion::Point);
  const std::string vulkan = Generate(APIType::Vulkan, MinimalHost(), uid);
  const std::string d3d = Generate(APIType::D3D, MinimalHost(), uid);
  EXPECT_TRUE(Contains(vulkan, "gl_Position = float4(o.pos.x, -o.pos.y, o.pos.z, o.pos.w);\n"));
  // Each stored vertex is expanded into four, so the upper bits of the index name the stored
  // vertex and the low two its corner: index 9 is corner 1 of vertex 2. D3D's vertex ID does not
  // include the base vertex, which is why it is added there.
  EXPECT_TRUE(Contains(vulkan, "\tuint vertex_id = uint(gl_VertexID) >> 2u;\n"));
  EXPECT_TRUE(Contains(d3d, "gl_Position = o.pos;\n"));
  EXPECT_TRUE(Contains(d3d, "\tuint vertex_id = (gl_VertexID >> 2) + base_vertex;\n"));
  EXPECT_TRUE(Contains(d3d, "uniform DX_Constants"));
  EXPECT_FALSE(Contains(vulkan, "uniform DX_Constants"));
}

TEST_F(VertexShaderTextTest, LineExpansionReadsTheOtherEndBelowForTheBottomCorners)
{
  vertex_shader_uid_data uid = Zeroed();
  uid.vs_expand = static_cast<u32>(VertexExpansion::Line);
  const std::string text = Generate(APIType::Vulkan, MinimalHost(), uid);
  // Bit 1 of the index tells top from bottom, bit 0 left from right. Index 1 is a top corner of
  // stored vertex 0 and looks one ahead, to vertex 1; index 6 is a bottom corner of vertex 1 and
  // looks one back, to vertex 0. The other end's z is 0.0f because the record says two-element
  // positions.
  EXPECT_TRUE(Contains(text, "bool is_bottom = (gl_VertexID & 2) != 0;\n// Line expansion\n"
                             "int id_offset = 0;\nif (is_bottom) {\n  id_offset -= 1;\n} else {\n"
                             "  id_offset += 1;\n}\n"
                             "InputData other = orvex_primitive_expand_data(id_offset);\n"
                             "float4 other_pos = float4(other.pos0, other.pos1, 0.0f, 1.0f);\n"
                             "other_pos = vec4(other_pos * orvex_position_matrix(), 1.0);\n"
                             "bool is_right = (gl_VertexID & 1) != 0;\n"));
  EXPECT_TRUE(Contains(text, "\treturn input_buffer[vertex_id + index_offset];\n"));
  // The vertex comes from input_buffer alone, so no attribute may be declared.
  EXPECT_FALSE(Contains(text, "ATTRIBUTE_LOCATION"));
}

TEST_F(VertexShaderTextTest, ExpandedVerticesKeepEveryTextureCoordinateOfTheHostVertex)
{
  vertex_shader_uid_data uid = Zeroed();
  // Only the matrix index bit is set, not the coordinate's own bit. The three floats of coordinate
  // 2 must be in the struct all the same, as the index travels in the third one, read below as
  // rawtex2.z.
  uid.components = VB_HAS_TEXMTXIDX2;
  uid.vs_expand = static_cast<u32>(VertexExpansion::Point);
  uid.SetTexCoordElements(2, 3);
  // Generator 2 is the one with the matrix index, so the count has to reach 3 for its transform
  // function to be written.
  uid.num_texgens = 3;
  const std::string text = Generate(APIType::Vulkan, MinimalHost(), uid);
  EXPECT_TRUE(Contains(text, "struct InputData {\n  float pos0;\n  float pos1;\n  float tex2_0;\n"
                             "  float tex2_1;\n  float tex2_2;\n}"));
  EXPECT_TRUE(Contains(text, "vec3 orvex_transform_texcoord2(vec4 coord)\n{\n\tvec3 result;\n"
                             "\tInputData i = orvex_primitive_expand_data(0);\n"
                             "\tfloat3 rawtex2 = float3(i.tex2_0, i.tex2_1, i.tex2_2);\n"
                             "\tint tmp = int(rawtex2.z);\n"));
}

TEST_F(VertexShaderTextTest, InvalidSourceRowsAreReportedAndKeepTheDefaultCoordinate)
{
  vertex_shader_uid_data uid = Zeroed();
  uid.num_texgens = 2;
  // Valid coordinate rows end at 12 (coordinate 7), so 20 names no source at all, while the colour
  // row below exists but does not fit a regular generator. Each triggers an alert of its own.
  uid.texgens[0].sourcerow = 20;
  uid.texgens[1].sourcerow = kRowColors; // with a regular type
  AlertRecorder alerts;
  const std::string text = Generate(APIType::Vulkan, MinimalHost(), uid);
  EXPECT_TRUE(
      alerts.Saw("texinfo.sourcerow >= SourceRow::Tex0 && texinfo.sourcerow <= SourceRow::Tex7"));
  EXPECT_TRUE(alerts.Saw("texinfo.texgentype == TexGenType::Color0 || texinfo.texgentype == "
                         "TexGenType::Color1"));
  EXPECT_TRUE(alerts.Saw("GenerateVertexShaderCode"));
  // After the alert, generation goes on and the coordinate stays at its initial value, so the text
  // still has a defined input for the transform.
  EXPECT_TRUE(Contains(text, "\t\tvec4 coord = vec4(0.0, 0.0, 1.0, 1.0);\n\t\tcoord.z = 1.0;\n"));
}
} // namespace
