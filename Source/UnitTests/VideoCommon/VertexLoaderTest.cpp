/*
 * Checks the generic vertex loader byte by byte: sizes, component masks, native declarations,
 * scaling, colour conversion, indexed reads, skipped vertices and the caches it leaves behind.
 * Formats are built as register bits by a small chained builder, and a helper runs a loader and
 * trims its output to the vertices really written. Further tests run two loaders side by side
 * through the comparing loader, with one deliberately disturbed. The last part generates cases
 * from a fixed seed, decodes them with both the loader and a Python reference decoder and compares
 * the results as text. Array pointers, strides and caches are globals, so a test sets them up
 * before it loads.
 */
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "Common/Text/StringUtil.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/VertexLoader/LoaderState.h"
#include "TestSupport/Video/VertexReferenceCase.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/VertexLoader.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderTester.h"

namespace
{
// Descriptor and attribute fields by name, in register bit positions.
struct Format
{
  // Both start out zero, which means absent for a descriptor field. The setters below only OR bits
  // in, so calling one twice for the same field would mix the two values; each returns the object
  // for chaining.
  VtxDesc desc;
  VAT vat;

  Format& PosMtx()
  {
    desc.low.hex |= 1;
    return *this;
  }
  // Bit 0 is the position matrix index, so texture matrix i sits at bit 1 + i, for i from 0 to 7.
  Format& TexMtx(u32 i)
  {
    desc.low.hex |= 1u << (1 + i);
    return *this;
  }
  // Position(kDirect, kFloat, true) sets 1 << 9 = 0x200 in the descriptor and 1 | 4 << 1 = 9 in
  // group 0.
  Format& Position(u32 field, u32 format, bool xyz, u32 frac = 0)
  {
    desc.low.hex |= field << 9;
    vat.g0.hex |= (xyz ? 1u : 0u) | format << 1 | frac << 4;
    return *this;
  }
  // ntb asks for normal, tangent and binormal together. index3 gives each of these three vectors
  // an index of its own and matters only together with ntb and an indexed field.
  Format& Normal(u32 field, u32 format, bool ntb, bool index3 = false)
  {
    desc.low.hex |= field << 11;
    vat.g0.hex |= (ntb ? 1u : 0u) << 9 | format << 10 | (index3 ? 1u : 0u) << 31;
    return *this;
  }
  // The descriptor fields are two bits apart, at 13 and 15, but the formats in group 0 are four
  // bits apart, at 14 and 18, because each has its own element bit in front.
  Format& Color(u32 i, u32 field, u32 format)
  {
    desc.low.hex |= field << (13 + 2 * i);
    vat.g0.hex |= format << (i == 0 ? 14 : 18);
    return *this;
  }
  // Texture coordinate 0 or 1 (the two in groups A and B).
  Format& TexCoord(u32 i, u32 field, u32 format, bool st, u32 frac = 0)
  {
    // Coordinate 2 works as well and shares group B with coordinate 1, from bit 9 upwards. A
    // higher number would set its descriptor field but no format bits.
    desc.high.hex |= field << (2 * i);
    if (i == 0)
      vat.g0.hex |= (st ? 1u : 0u) << 21 | format << 22 | frac << 25;
    else if (i == 1)
      vat.g1.hex |= (st ? 1u : 0u) | format << 1 | frac << 4;
    else if (i == 2)
      vat.g1.hex |= (st ? 1u : 0u) << 9 | format << 10 | frac << 13;
    return *this;
  }
};

// Values of a descriptor field; 0 leaves the attribute out of the vertex.
constexpr u32 kDirect = 1, kIndex8 = 2, kIndex16 = 3;
constexpr u32 kU8 = 0, kS8 = 1, kU16 = 2, kS16 = 3, kFloat = 4;

// Runs a loader over count vertices and returns exactly the bytes of those it wrote, which may be
// fewer than count when an index skips a vertex. src must hold count whole vertices of the
// loader's format.
std::vector<u8> Load(VertexLoaderBase& loader, const std::vector<u8>& src, int count,
                     int* written = nullptr)
{
  // The 0xCD fill makes bytes that the loader should have written but did not stand out from
  // genuine zeros.
  std::vector<u8> dst(static_cast<std::size_t>(count) * loader.m_native_vtx_decl.stride + 4, 0xCD);
  const int n = loader.RunVertices(src.data(), dst.data(), count);
  if (written)
    *written = n;
  // Trims the four spare bytes and the room of skipped vertices. With stride 8 and one of three
  // vertices skipped, 28 bytes shrink to 16.
  dst.resize(static_cast<std::size_t>(n) * loader.m_native_vtx_decl.stride);
  return dst;
}

// Copies instead of casting the pointer, so alignment and aliasing do not matter. Up to three
// leftover bytes are ignored.
std::vector<float> Floats(const std::vector<u8>& bytes)
{
  std::vector<float> floats(bytes.size() / 4);
  std::memcpy(floats.data(), bytes.data(), floats.size() * 4);
  return floats;
}

// Comparing bits tells NaN patterns apart, which == cannot do since a NaN is unequal even to
// itself.
u32 BitsOf(float f)
{
  return std::bit_cast<u32>(f);
}

// The generic loader over host arrays of the test's own.
class VertexLoaderTest : public LoaderStateTest
{
};

struct SizeCase
{
  const char* name;
  Format format;
  u32 size;
  u32 components;
};
} // namespace

// Both functions are static and work from the registers alone, so no loader is built and no array
// has to exist. Odd but valid combinations must not raise an alert.
TEST_F(VertexLoaderTest, SizesAndComponentMasksFollowTheFormatTables)
{
  // An index counts by its own width, whatever the format it refers to. After one index byte for
  // the position, ntb takes 1 byte with a single 8-bit index, 3 with three of them and 6 with
  // three 16-bit ones, hence 2, 4 and 7. Three direct S16 vectors take 18, hence 19. The colours
  // add 3 direct bytes and a 2-byte index to give 6.
  const SizeCase cases[] = {
      {"nothing", Format{}, 0, 0},
      {"float xyz", Format{}.Position(kDirect, kFloat, true), 12, 0},
      {"nine matrix indices",
       []
       {
         // Nine index bytes and 12 of position make 21. The mask has one bit for each matrix
         // index, bits 1 to 9, which is 0x3FE.
         Format f = Format{}.PosMtx().Position(kDirect, kFloat, true);
         for (u32 i = 0; i < 8; ++i)
           f.TexMtx(i);
         return f;
       }(),
       21, 0x3FE},
      {"format 5 sizes as float", Format{}.Position(kDirect, 5, false), 8, 0},
      {"format 7 xyz", Format{}.Position(kDirect, 7, true), 12, 0},
      {"u8 xy index16", Format{}.Position(kIndex16, kU8, false), 2, 0},
      {"normal index8 ntb", Format{}.Position(kIndex8, kU8, false).Normal(kIndex8, kS8, true), 2,
       VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL},
      {"normal index8 ntb index3",
       Format{}.Position(kIndex8, kU8, false).Normal(kIndex8, kS8, true, true), 4,
       VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL},
      {"normal index16 ntb index3",
       Format{}.Position(kIndex8, kU8, false).Normal(kIndex16, kS8, true, true), 7,
       VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL},
      {"normal index8 single index3",
       Format{}.Position(kIndex8, kU8, false).Normal(kIndex8, kS8, false, true), 2, VB_HAS_NORMAL},
      {"normal s16 ntb direct", Format{}.Position(kIndex8, kU8, false).Normal(kDirect, kS16, true),
       19, VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL},
      {"normal s16 ntb direct index3",
       Format{}.Position(kIndex8, kU8, false).Normal(kDirect, kS16, true, true), 19,
       VB_HAS_NORMAL | VB_HAS_TANGENT | VB_HAS_BINORMAL},
      {"colours", Format{}.Position(kIndex8, kU8, false).Color(0, kDirect, 4).Color(1, kIndex16, 5),
       6, VB_HAS_COL0 | VB_HAS_COL1},
      {"texture coordinates",
       Format{}
           .Position(kIndex8, kU8, false)
           .TexCoord(0, kDirect, kS16, true)
           .TexCoord(2, kIndex8, kU8, false),
       6, VB_HAS_UV0 | VB_HAS_UV2},
  };
  for (const SizeCase& c : cases)
  {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(VertexLoaderBase::GetVertexSize(c.format.desc, c.format.vat), c.size);
    EXPECT_EQ(VertexLoaderBase::GetNativeComponents(c.format.desc, c.format.vat), c.components);
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

// The format is looked up before the descriptor field counts, so the alert comes even for a colour
// that is not in the vertex.
TEST_F(VertexLoaderTest, InvalidColorFormatAlertsAndSizesZeroEvenWhenAbsent)
{
  for (u32 field : {0u, kDirect, kIndex16})
  {
    SCOPED_TRACE(field);
    m_alerts.clear();
    const Format f = Format{}.Position(kDirect, kFloat, false).Color(1, field, 6);
    // Two floats make 8 bytes. The colour adds nothing, not even the two bytes of a 16-bit index.
    EXPECT_EQ(VertexLoaderBase::GetVertexSize(f.desc, f.vat), 8u);
    ASSERT_EQ(m_alerts.texts().size(), 1u);
    EXPECT_EQ(m_alerts.texts()[0], "Invalid color format 6");
  }
}

TEST_F(VertexLoaderTest, LoadsPositionsOfEveryFormatWithTheirScale)
{
  // frac 2: integers are quarters; floats are copied bit for bit.
  struct Case
  {
    u32 format;
    std::vector<u8> bytes;
    std::array<float, 3> expected;
  };
  // Worked at two fraction bits: U8 0xFF is 255 / 4 = 63.75, S8 0x80 is -128 / 4 = -32, and S16
  // 0xFFFC is -4 / 4 = -1. The last float is a NaN, so its expected value is a placeholder and the
  // bits are compared instead.
  const Case cases[] = {
      {kU8, {0xFF, 0x04, 0x02}, {63.75f, 1.0f, 0.5f}},
      {kS8, {0xFF, 0x80, 0x7F}, {-0.25f, -32.0f, 31.75f}},
      {kU16, {0xFF, 0xFF, 0x00, 0x04, 0x00, 0x01}, {16383.75f, 1.0f, 0.25f}},
      {kS16, {0x80, 0x00, 0xFF, 0xFC, 0x00, 0x08}, {-8192.0f, -1.0f, 2.0f}},
      {kFloat, {0x3F, 0x80, 0, 0, 0xC0, 0, 0, 0, 0x7F, 0xC0, 0, 1}, {1.0f, -2.0f, 0.0f}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.format);
    VertexLoader loader(Format{}.Position(kDirect, c.format, true, 2).desc,
                        Format{}.Position(kDirect, c.format, true, 2).vat);
    ASSERT_EQ(loader.m_native_vtx_decl.stride, 12);
    const std::vector<float> out = Floats(Load(loader, c.bytes, 1));
    EXPECT_EQ(out[0], c.expected[0]);
    EXPECT_EQ(out[1], c.expected[1]);
    if (c.format != kFloat)
      EXPECT_EQ(out[2], c.expected[2]);
    else
      EXPECT_EQ(BitsOf(out[2]), 0x7FC00001u) << "a NaN pattern is copied unchanged";
    // The cache row of the last vertex in a run is row 0, which here is the sole vertex.
    EXPECT_EQ(BitsOf(VertexLoaderManager::position_cache[0][0]), BitsOf(out[0]));
  }
}

// Output is always R, G, B, A in bytes. Narrow channels are widened by repeating their high bits
// below, so that full intensity becomes 0xFF, and formats without alpha come out opaque.
TEST_F(VertexLoaderTest, ConvertsEveryColorFormat)
{
  struct Case
  {
    u32 format;
    std::vector<u8> bytes;
    std::array<u8, 4> rgba;
  };
  // In 0x0821 each channel is 1: five bits give 1 << 3 = 8 and six bits give 1 << 2 = 4. Format 2
  // has a fourth byte that is read past and replaced by 0xFF. Format 3 doubles each nibble, so 1
  // becomes 0x11.
  const Case cases[] = {
      {0, {0xF8, 0x00}, {0xFF, 0x00, 0x00, 0xFF}},
      {0, {0x08, 0x21}, {0x08, 0x04, 0x08, 0xFF}},
      {1, {0x12, 0x34, 0x56}, {0x12, 0x34, 0x56, 0xFF}},
      {2, {0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0xFF}},
      {3, {0x12, 0x34}, {0x11, 0x22, 0x33, 0x44}},
      {4, {0xFC, 0x0F, 0xC0}, {0xFF, 0x00, 0xFF, 0x00}},
      {4, {0x04, 0x10, 0x41}, {0x04, 0x04, 0x04, 0x04}},
      {5, {0x12, 0x34, 0x56, 0x78}, {0x12, 0x34, 0x56, 0x78}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.format);
    const Format f = Format{}.Position(kDirect, kU8, false).Color(0, kDirect, c.format);
    VertexLoader loader(f.desc, f.vat);
    // Two position bytes come first. They turn into two floats, so the colour starts at output
    // byte 8.
    std::vector<u8> src = {1, 2};
    src.insert(src.end(), c.bytes.begin(), c.bytes.end());
    ASSERT_EQ(loader.m_vertex_size, src.size());
    const std::vector<u8> out = Load(loader, src, 1);
    ASSERT_EQ(out.size(), 12u);
    EXPECT_EQ(std::vector<u8>(out.begin() + 8, out.end()),
              std::vector<u8>(c.rgba.begin(), c.rgba.end()));
  }
}

// An index with all bits set, 0xFF here, marks a vertex to leave out. Its source bytes are still
// consumed, but it neither appears in the output nor touches the caches.
TEST_F(VertexLoaderTest, SkipIndexDropsTheVertexAndLeavesItsCacheRow)
{
  std::vector<u8> positions = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  SetArray(ARRAY_POSITION, positions, 2);
  const Format f = Format{}.Position(kIndex8, kU8, false);
  VertexLoader loader(f.desc, f.vat);
  // A value the data cannot produce, so that a write to this row would show.
  VertexLoaderManager::position_cache[1] = {-7.0f, -7.0f, -7.0f, -7.0f};
  int written = 0;
  // Indices 1 and 3 pick the pairs (2, 3) and (6, 7) from the array with stride 2.
  const std::vector<float> out = Floats(Load(loader, {1, 0xFF, 3}, 3, &written));
  EXPECT_EQ(written, 2);
  EXPECT_EQ(out, (std::vector<float>{2, 3, 6, 7}));
  // Cache rows count down to the end of the run: the first of three vertices goes to row 2, the
  // second to row 1 and the last to row 0.
  EXPECT_EQ(VertexLoaderManager::position_cache[2][0], 2.0f);
  EXPECT_EQ(VertexLoaderManager::position_cache[1][0], -7.0f) << "the skipped vertex's row";
  EXPECT_EQ(VertexLoaderManager::position_cache[0][0], 6.0f);
  // The counter includes the skipped vertex, unlike the return value.
  EXPECT_EQ(loader.m_loaded_vertices, 3u);
}

// An indexed slot must read the array of its own number, even when lower slots are absent and the
// output is packed. A texture matrix index without a coordinate still yields an enabled attribute,
// filled up with zeros.
TEST_F(VertexLoaderTest, AbsentSlotsAdvanceTheirArraysAndMatrixIndicesCompleteCoordinates)
{
  // Colour 0 absent, colour 1 indexed; texture coordinates 0 and 1 absent, 2 indexed with its
  // own scale; matrix index 1 without a coordinate.
  std::vector<u8> colors = {0x11, 0x22, 0x33, 0x44};
  std::vector<u8> texcoords = {0, 0, 0x08, 0x10};
  SetArray(ARRAY_COLOR0 + 1, colors, 4);
  SetArray(ARRAY_TEXCOORD0 + 2, texcoords, 2);
  const Format f = Format{}
                       .TexMtx(1)
                       .Position(kDirect, kU8, false)
                       .Color(1, kIndex8, 5)
                       .TexCoord(2, kIndex8, kU8, true, 3);
  VertexLoader loader(f.desc, f.vat);
  const VertexDeclaration& d = loader.m_native_vtx_decl;
  EXPECT_FALSE(d.colors[0].enable);
  EXPECT_TRUE(d.colors[1].enable);
  EXPECT_EQ(d.colors[1].offset, 8);
  EXPECT_TRUE(d.texcoords[1].enable);
  EXPECT_EQ(d.texcoords[1].components, 3);
  EXPECT_FALSE(d.texcoords[0].enable);
  // Not enabled, yet it carries the offset that the next attribute gets: 8 bytes of position and 4
  // of colour make 12.
  EXPECT_EQ(d.texcoords[0].offset, 12);
  EXPECT_EQ(d.texcoords[2].offset, 24);
  // Coordinate 1 takes three floats from 12 to 24, and coordinate 2 takes two floats up to 32.
  EXPECT_EQ(d.stride, 32);

  // In vertex order: the matrix index, two position bytes, the colour index and the coordinate
  // index. Coordinate entry 1 is 0x08, 0x10, and three fraction bits make it 1.0 and 2.0.
  const std::vector<u8> out = Load(loader, {0x45, 1, 2, 0, 1}, 1);
  ASSERT_EQ(out.size(), 32u);
  EXPECT_EQ(std::vector<u8>(out.begin() + 8, out.begin() + 12),
            (std::vector<u8>{0x11, 0x22, 0x33, 0x44}));
  const std::vector<float> floats = Floats(out);
  EXPECT_EQ(floats[3], 0.0f);
  EXPECT_EQ(floats[4], 0.0f);
  // 0x45 & 0x3F = 5. The value lands in the third component, behind the two zeros.
  EXPECT_EQ(floats[5], 5.0f) << "matrix indices keep 6 bits";
  EXPECT_EQ(floats[6], 1.0f);
  EXPECT_EQ(floats[7], 2.0f);
}

// An unusable colour reads nothing from the vertex but keeps its place in the output, so the
// attributes after it stay where the declaration says.
TEST_F(VertexLoaderTest, InvalidColorFormatKeepsItsSlotWritten)
{
  const Format f = Format{}.Position(kDirect, kU8, false).Color(0, kDirect, 7).Color(1, kDirect, 5);
  VertexLoader loader(f.desc, f.vat);
  EXPECT_TRUE(m_alerts.Saw("Invalid color format 7"));
  EXPECT_TRUE(
      m_alerts.Saw("Condition: m_VtxDesc.low.Color[i] == VertexComponentFormat::NotPresent"));
  EXPECT_TRUE(m_alerts.Saw("Function: CompileVertexTranslator"));
  // Two position bytes and the four of colour 1; colour 0 counts as zero.
  ASSERT_EQ(loader.m_vertex_size, 6u);
  const std::vector<u8> out = Load(loader, {1, 2, 0xA, 0xB, 0xC, 0xD}, 1);
  ASSERT_EQ(out.size(), 16u);
  // Load filled the buffer with 0xCD, so the zeros were really written. Colour 1 takes the bytes
  // directly behind the position.
  EXPECT_EQ(std::vector<u8>(out.begin() + 8, out.end()),
            (std::vector<u8>{0, 0, 0, 0, 0xA, 0xB, 0xC, 0xD}));
}

// With three indices, each one selects a record, and the vector's place inside that record still
// depends on which of the three it is.
TEST_F(VertexLoaderTest, NormalsOfThreeIndicesTakeTheirOwnPartOfEachRecord)
{
  // Records of nine S8 values (1/64 units): record r holds r*16 + k.
  std::vector<u8> normals(9 * 4);
  for (u32 r = 0; r < 4; ++r)
    for (u32 k = 0; k < 9; ++k)
      normals[r * 9 + k] = static_cast<u8>(r * 16 + k);
  SetArray(ARRAY_NORMAL, normals, 9);
  const Format f = Format{}.Position(kDirect, kU8, false).Normal(kIndex8, kS8, true, true);
  VertexLoader loader(f.desc, f.vat);
  // Two position bytes, then records 1, 2 and 3. The normal is 16 + 0..2, the tangent 32 + 3..5
  // and the binormal 48 + 6..8, each divided by 64.
  const std::vector<float> out = Floats(Load(loader, {0, 0, 1, 2, 3}, 1));
  ASSERT_EQ(out.size(), 11u);
  const float expected[9] = {16, 17, 18, 35, 36, 37, 54, 55, 56};
  for (int k = 0; k < 9; ++k)
    EXPECT_EQ(out[2 + k], expected[k] / 64.0f) << k;
  // The tangent and binormal caches are filled along with the output, each with its own vector.
  EXPECT_EQ(VertexLoaderManager::tangent_cache[0], 35.0f / 64.0f);
  EXPECT_EQ(VertexLoaderManager::binormal_cache[2], 56.0f / 64.0f);
}

// The comparing loader stands in for a real one, so with agreeing loaders it must show the same
// declaration, output and vertex count and raise no alert.
TEST_F(VertexLoaderTest, TesterAgreesOnEqualLoadersAndReportsLayoutMismatch)
{
  const Format f = Format{}.PosMtx().Position(kDirect, kS16, true, 4).Normal(kDirect, kU8, false);
  VertexLoaderTester tester(std::make_unique<VertexLoader>(f.desc, f.vat),
                            std::make_unique<VertexLoader>(f.desc, f.vat), f.desc, f.vat);
  EXPECT_EQ(tester.m_native_vtx_decl, VertexLoader(f.desc, f.vat).m_native_vtx_decl);
  // One matrix index, three S16 values and three U8 values make 10 bytes. With four fraction bits,
  // 0x0010, 0x0020 and 0xFFF0 become 1, 2 and -1.
  const std::vector<u8> src = {3, 0, 16, 0, 32, 0xFF, 0xF0, 1, 2, 3};
  VertexLoader reference(f.desc, f.vat);
  EXPECT_EQ(Load(tester, src, 1), Load(reference, src, 1));
  EXPECT_TRUE(m_alerts.texts().empty());
  EXPECT_EQ(tester.m_loaded_vertices, 1u);

  const Format g = Format{}.Position(kDirect, kFloat, false);
  // The comparison of sizes, components and declarations happens in the constructor, so the alert
  // appears without any vertex being loaded.
  VertexLoaderTester mismatched(std::make_unique<VertexLoader>(f.desc, f.vat),
                                std::make_unique<VertexLoader>(g.desc, g.vat), f.desc, f.vat);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0],
            "Can't compare vertex loaders that expect different vertex formats!\n"
            "a: m_vertex_size 10, m_native_components 0x00000402, stride 28\n"
            "b: m_vertex_size 8, m_native_components 0x00000000, stride 8");
  // No declaration is taken over from loaders that disagree, so the stride stays zero.
  EXPECT_EQ(mismatched.m_native_vtx_decl.stride, 0);
}

namespace
{
// A loader that reads like the generic one and then disturbs one thing.
class DisturbedLoader final : public VertexLoaderBase
{
public:
  DisturbedLoader(const Format& f, int what)
      : VertexLoaderBase(f.desc, f.vat), m_inner(f.desc, f.vat), m_what(what)
  {
    // The layouts must match, or the tester would already complain in its constructor and never
    // get to the data.
    m_native_vtx_decl = m_inner.m_native_vtx_decl;
  }
  int RunVertices(const u8* src, u8* dst, int count) override
  {
    // The real load comes first, so each disturbance overwrites a correct result instead of being
    // overwritten by it.
    int n = m_inner.RunVertices(src, dst, count);
    switch (m_what)
    {
    // Claims one vertex fewer while the output itself stays correct.
    case 0:
      --n;
      break;
    // One flipped bit in the first output byte is enough for the byte comparison to fail.
    case 1:
      dst[0] ^= 1;
      break;
    case 2:
      VertexLoaderManager::position_matrix_index_cache[0] = 63;
      break;
    case 3:
      VertexLoaderManager::position_cache[2][1] = -0.0f;
      break;
    default:
      VertexLoaderManager::binormal_cache[1] = 9.0f;
      break;
    }
    return n;
  }

private:
  VertexLoader m_inner;
  int m_what;
};
} // namespace

// Five runs, one for each kind of disturbance. Each must raise exactly one alert that names what
// differs, and the caller must still receive the first loader's vertices and count.
TEST_F(VertexLoaderTest, TesterReportsEachDifferenceAndHandsOnTheFirstLoadersResult)
{
  const Format f = Format{}.PosMtx().Position(kDirect, kU8, false).Normal(kDirect, kU8, true);
  std::vector<u8> src;
  for (int v = 0; v < 3; ++v)
  {
    // One matrix index, two position bytes and nine normal bytes. Only the index changes from
    // vertex to vertex, so the cached indices read 2, 1, 0 from row 0 upwards.
    const u8 vertex[] = {static_cast<u8>(v), 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    src.insert(src.end(), std::begin(vertex), std::end(vertex));
  }
  // Indexed by the same number that the disturbed loader gets, as is the list of conditions below.
  // The cached binormal comes from the bytes 9, 10 and 11 scaled by 1/128: 9 / 128 = 0.0703125.
  const char* expected[] = {
      "The two vertex loaders have loaded a different amount of vertices (a: 3, b: 2).",
      "The two vertex loaders have loaded different data.  Configuration:\nVertex desc:\n",
      "Expected matching position matrix caches after loading (a: 2, 1, 0; b: 63, 1, 0)",
      "Expected matching position caches after loading (a: 1, 2 / 1, 2 / 1, 2; b: 1, 2 / 1, 2 / "
      "1, -0)",
      "Expected matching binormal caches after loading (a: 0.0703125, 0.078125, 0.0859375; b: "
      "0.0703125, 9, 0.0859375)",
  };
  const char* conditions[] = {
      "Condition: count_a == count_b",
      "Condition: memcmp(buffer_a.data(), buffer_b.data(), std::min(count_a, count_b) * "
      "m_native_vtx_decl.stride) == 0",
      "Condition: a_position_matrix_index_cache == b_position_matrix_index_cache",
      "Condition: positions_match",
      "Condition: std::equal(a_binormal_cache.begin(), a_binormal_cache.begin() + 3, "
      "b_binormal_cache.begin(), b_binormal_cache.begin() + 3, bit_equal)",
  };
  VertexLoader reference(f.desc, f.vat);
  // Loaded once, outside the loop, by a plain loader that no disturbance can reach.
  const std::vector<u8> expected_out = Load(reference, src, 3);
  for (int what = 0; what < 5; ++what)
  {
    SCOPED_TRACE(what);
    VertexLoaderTester tester(std::make_unique<VertexLoader>(f.desc, f.vat),
                              std::make_unique<DisturbedLoader>(f, what), f.desc, f.vat);
    m_alerts.clear();
    int written = 0;
    EXPECT_EQ(Load(tester, src, 3, &written), expected_out);
    // Holds for disturbance 0 too, where the second loader reports 2.
    EXPECT_EQ(written, 3);
    ASSERT_EQ(m_alerts.texts().size(), 1u) << m_alerts.texts().back();
    EXPECT_TRUE(m_alerts.Saw(expected[what])) << m_alerts.texts()[0];
    EXPECT_TRUE(m_alerts.Saw(conditions[what])) << m_alerts.texts()[0];
    EXPECT_TRUE(m_alerts.Saw("Function: RunVertices\n\nIgnore and continue?"));
    // The caches stay as the second loader left them.
    if (what == 2)
    {
      EXPECT_EQ(VertexLoaderManager::position_matrix_index_cache[0], 63u);
    }
  }
}

namespace
{
// Built on the fixture with emulated guest memory, because here the end of the real RAM matters
// and not that of a host array.
class VertexLoaderMemoryTest : public VideoFixture
{
};
} // namespace

// An indexed read near the end of MEM1 reads the bytes that exist and zeros past the end, never
// beyond the guest memory.
TEST_F(VertexLoaderMemoryTest, IndexedReadsStopAtTheEndOfTheArraysMemory)
{
  Memory::MemoryManager& memory = m_system.GetMemory();
  const u32 size = memory.GetRamSizeReal();
  const u32 base = 0x80000000u + size - 16;
  // The pointer covers the last 16 bytes of RAM, so the end pointer set below lies exactly 16
  // bytes behind it.
  u8* const host = memory.GetPointerForRange(base, 16);
  ASSERT_NE(host, nullptr);
  for (u32 i = 0; i < 16; ++i)
    host[i] = static_cast<u8>(0x40 + i);

  // A copy of the complete CP state, since both halves of the test change the position stride.
  const CPState saved = g_main_cp_state;
  VertexLoaderManager::array_host_pointers[ARRAY_POSITION] = host;
  VertexLoaderManager::array_host_ends[ARRAY_POSITION] = memory.GetRAM() + size;
  g_main_cp_state.array_strides[ARRAY_POSITION] = 12;

  // Entry 0 lies whole in MEM1, entry 1 has 4 of its 12 bytes there, entry 0xFFFF lies far past.
  const Format f = Format{}.Position(kIndex16, kS8, true);
  VertexLoader loader(f.desc, f.vat);
  // The S8 format reads three bytes from each entry, so the read at offset 12 still finds its
  // data: 0x4C, 0x4D and 0x4E. The index 0xFFFF is the 16-bit skip mark and never turns into a
  // read.
  const std::vector<float> out = Floats(Load(loader, {0, 0, 0, 1, 0xFF, 0xFF}, 3));
  // Restored before the ASSERT, which leaves the test at once when it fails and would otherwise
  // pass the changed globals on.
  g_main_cp_state = saved;
  VertexLoaderManager::array_host_pointers = {};
  VertexLoaderManager::array_host_ends = {};
  ASSERT_EQ(out.size(), 6u) << "the skip index still drops its vertex";
  EXPECT_EQ(out, (std::vector<float>{0x40, 0x41, 0x42, 0x4C, 0x4D, 0x4E}));

  const Format g = Format{}.Position(kIndex16, kFloat, true);
  VertexLoaderManager::array_host_pointers[ARRAY_POSITION] = host;
  VertexLoaderManager::array_host_ends[ARRAY_POSITION] = memory.GetRAM() + size;
  g_main_cp_state.array_strides[ARRAY_POSITION] = 0xFF;
  VertexLoader floats(g.desc, g.vat);
  // 0xFFFE is the largest index that does not skip. With stride 255 it points 65534 * 255 =
  // 16711170 bytes on, far past the 16 that are left, so all three floats must be zero.
  const std::vector<float> far = Floats(Load(floats, {0xFF, 0xFE}, 1));
  g_main_cp_state = saved;
  VertexLoaderManager::array_host_pointers = {};
  VertexLoaderManager::array_host_ends = {};
  EXPECT_EQ(far, (std::vector<float>{0, 0, 0}));
}

namespace
{
// A format, its arrays in one guest memory region, and a run of raw vertices: what the Python
// reference decoder and the loader are both given.
struct ReferenceCase
{
  std::string name;
  Format format;
  int count = 1;
  std::vector<u8> vertices;
  // Both decoders see this guest address: the reference through the case file, the loader through
  // host pointers worked out from it.
  u32 region_address = 0x80001000;
  std::vector<u8> region;
  std::array<u32, 12> bases{};
  std::array<u32, 12> strides{};
};

// Fills a case with random data for the given format. The generator is shared by all cases, so
// adding, removing or reordering a draw changes the data of this case and of those after it.
ReferenceCase MakeCase(std::string name, const Format& format, LoaderRandom& random)
{
  ReferenceCase c;
  c.name = std::move(name);
  c.format = format;
  // The added 1 rules out a run without vertices.
  c.count = 1 + static_cast<int>(random.Below(6));
  // The size may be 0 for a format without attributes, and the vertex bytes are then empty.
  c.vertices = random.Bytes(VertexLoaderBase::GetVertexSize(format.desc, format.vat) *
                            static_cast<std::size_t>(c.count));
  // Either a roomy region or a short one, where many indexed reads run past the end.
  c.region = random.Bytes(random.Below(2) == 0 ? 4096 : random.Below(200));
  for (u32 i = 0; i < 12; ++i)
  {
    // Some bases lie outside the region, so those arrays read nothing but zeros.
    c.bases[i] = c.region_address + random.Below(static_cast<u32>(c.region.size()) + 64);
    // A stride of 0 is allowed and makes all indices refer to the same entry.
    c.strides[i] = random.Below(17);
  }
  return c;
}

// Builds 738 cases: three field kinds, eight formats and two variants give 48 combinations with
// seven cases each, which is 336, plus two special ones and 400 random ones.
std::vector<ReferenceCase> ReferenceCases()
{
  // The fixed seed gives the same cases on each run, so a failing case can be found again by its
  // name.
  LoaderRandom random(0x5EED);
  std::vector<ReferenceCase> cases;
  const auto add = [&](std::string name, const Format& f)
  { cases.push_back(MakeCase(std::move(name), f, random)); };
  // Starts at direct because an absent attribute has no format to try. Formats 5 to 7 are
  // included, so that the handling of unusual values is compared as well.
  for (u32 field = kDirect; field <= kIndex16; ++field)
  {
    for (u32 format = 0; format < 8; ++format)
    {
      // One flag plays four parts: three position components, ntb, the colour slot and two texture
      // components.
      for (bool two : {false, true})
      {
        const u32 frac = random.Below(32);
        add(fmt::format("position {} {} {} frac {}", field, format, two, frac),
            Format{}.Position(field, format, two, frac));
        add(fmt::format("normal {} {} ntb {}", field, format, two),
            Format{}.Position(kDirect, kS16, true).Normal(field, format, two));
        add(fmt::format("normal {} {} ntb {} index3", field, format, two),
            Format{}.Position(kIndex8, kU8, false).Normal(field, format, two, true));
        add(fmt::format("colour {} {} slot {}", field, format, two),
            Format{}.Position(kDirect, kFloat, false).Color(two ? 1 : 0, field, format));
        for (u32 slot : {0u, 1u, 2u})
        {
          add(fmt::format("texcoord {} {} st {} slot {} frac {}", field, format, two, slot, frac),
              Format{}.Position(kDirect, kU16, false, 3).TexCoord(slot, field, format, two, frac));
        }
      }
    }
  }
  // Byte dequantisation does not change the generic loader's scaling.
  Format dequant = Format{}.Position(kDirect, kS8, true, 5).TexCoord(0, kDirect, kU8, true, 7);
  dequant.vat.g0.hex |= 1u << 30;
  add("byte dequant", dequant);
  add("matrix indices", Format{}
                            .PosMtx()
                            .TexMtx(0)
                            .TexMtx(3)
                            .Position(kIndex16, kFloat, true)
                            .TexCoord(0, kDirect, kS8, false));
  // Every field of the descriptor and attribute table at random.
  for (int i = 0; i < 400; ++i)
  {
    Format f;
    // 17 bits are in use: nine matrix index flags and two bits each for position, normal and two
    // colours. The high word has eight coordinates of two bits, hence 0xFFFF.
    f.desc.low.hex = random.Word() & 0x1FFFF;
    f.desc.high.hex = random.Word() & 0xFFFF;
    f.vat.g0.hex = random.Word();
    f.vat.g1.hex = random.Word();
    f.vat.g2.hex = random.Word();
    add(fmt::format("random {}", i), f);
  }
  return cases;
}

// Converts a case into the form that the case file writer takes. The expectation stays unset until
// the loader has run.
VertexReferenceCase CaseOf(const ReferenceCase& c)
{
  VertexReferenceCase out;
  out.name = c.name;
  out.format = {{c.format.desc.low.hex, c.format.desc.high.hex},
                {c.format.vat.g0.hex, c.format.vat.g1.hex, c.format.vat.g2.hex}};
  out.memory.push_back({c.region_address, c.region});
  for (u32 i = 0; i < 12; ++i)
    out.arrays.push_back({i, c.bases[i], c.strides[i]});
  out.count = static_cast<u32>(c.count);
  out.vertices = c.vertices;
  return out;
}

// What the loader gives for the case, as the reference decoder's check expects it.
VertexReferenceCase::Expected LoaderResult(ReferenceCase& c)
{
  // Translates guest bases into host pointers into c.region, so the case must stay alive and its
  // region unchanged while the loader runs.
  for (u32 i = 0; i < 12; ++i)
  {
    // The first comparison protects the subtraction from wrapping around. A base equal to the
    // region's end counts as outside: with 100 bytes, offset 100 is not below 100.
    const bool inside =
        c.bases[i] >= c.region_address && c.bases[i] - c.region_address < c.region.size();
    VertexLoaderManager::array_host_pointers[i] =
        inside ? c.region.data() + (c.bases[i] - c.region_address) : nullptr;
    VertexLoaderManager::array_host_ends[i] = c.region.data() + c.region.size();
    g_main_cp_state.array_strides[i] = c.strides[i];
  }
  // A loader writes only the cache rows its format and count call for. Without the reset, values
  // from the case before would end up in the compared bytes.
  VertexLoaderManager::position_matrix_index_cache = {};
  VertexLoaderManager::position_cache = {};
  VertexLoaderManager::normal_cache = {};
  VertexLoaderManager::tangent_cache = {};
  VertexLoaderManager::binormal_cache = {};

  VertexLoader loader(c.format.desc, c.format.vat);
  int written = 0;
  const std::vector<u8> out = Load(loader, c.vertices, c.count, &written);
  // Three 4-byte matrix indices, three rows of four floats and three single vectors of four
  // floats: 12 + 48 + 3 * 16 = 108. The order and the offsets must match those of the reference
  // decoder.
  std::vector<u8> caches(108);
  std::memcpy(caches.data(), VertexLoaderManager::position_matrix_index_cache.data(), 12);
  std::memcpy(caches.data() + 12, VertexLoaderManager::position_cache.data(), 48);
  std::memcpy(caches.data() + 60, VertexLoaderManager::normal_cache.data(), 16);
  std::memcpy(caches.data() + 76, VertexLoaderManager::tangent_cache.data(), 16);
  std::memcpy(caches.data() + 92, VertexLoaderManager::binormal_cache.data(), 16);
  // The declaration is compared as raw bytes, so its memory layout is part of what both sides have
  // to agree on.
  const auto* decl = reinterpret_cast<const u8*>(&loader.m_native_vtx_decl);
  return {static_cast<u32>(written), {decl, decl + sizeof(VertexDeclaration)}, out, caches};
}

// The same in the reference decoder's line form.
std::string Line(const VertexReferenceCase::Expected& result)
{
  // An empty vertex list is written as a dash, which keeps the line at four fields separated by
  // spaces.
  return fmt::format("{} {} {} {}", result.written, TestPeer::Hex(result.declaration),
                     result.vertices.empty() ? "-" : TestPeer::Hex(result.vertices),
                     TestPeer::Hex(*result.caches));
}
} // namespace

// Goes both ways: the reference decodes the inputs and its lines are compared here, then the
// loader's results are written to a second file and the reference judges them.
TEST_F(VertexLoaderTest, MatchesThePythonReferenceDecoder)
{
  std::vector<ReferenceCase> cases = ReferenceCases();
  std::vector<VertexReferenceCase> inputs;
  for (const ReferenceCase& c : cases)
    inputs.push_back(CaseOf(c));
  const std::string json = ReferenceCaseFile(inputs);
  TestPeer::ScratchDir scratch;
  const std::string file =
      scratch.Write("cases.json", std::span(reinterpret_cast<const u8*>(json.data()), json.size()));
  // The decoder answers with one line for each case in file order, which is why the loop below can
  // pair them by index.
  const std::vector<std::string> lines = DecodeWithReferenceDecoder(file);
  // Must stop the test here, since lines[i] would otherwise be read past its end.
  ASSERT_EQ(lines.size(), cases.size()) << "the reference decoder failed";
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    SCOPED_TRACE(cases[i].name);
    const VertexReferenceCase::Expected result = LoaderResult(cases[i]);
    EXPECT_EQ(Line(result), lines[i]);
    // The same case as a capture would record it: the loader's result as the expectation.
    inputs[i].expected = result;
  }
  const std::string capture = ReferenceCaseFile(inputs);
  const std::string capture_file = scratch.Write(
      "capture.json", std::span(reinterpret_cast<const u8*>(capture.data()), capture.size()));
  bool ok = false;
  // The report is printed when the check fails, as it is the sole source of detail for this
  // direction.
  const std::string report = CheckWithReferenceDecoder(capture_file, &ok);
  EXPECT_TRUE(ok) << report;
}

// Needs no emulator state and therefore no fixture. The worked examples live in the script, and
// only its success is looked at here.
TEST(VertexReferenceTest, IndexPatternsMatchTheirWorkedExamples)
{
  bool ok = false;
  TestPeer::Run(
      fmt::format("python3 '{}/VideoCommon/vertex_reference.py' selftest", VELMORA_TEST_SOURCE_DIR),
      &ok);
  EXPECT_TRUE(ok);
}
