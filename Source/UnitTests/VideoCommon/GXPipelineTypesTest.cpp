/*
 * Checks the pipeline identities used as cache keys: how they compare, how they turn into stored
 * records and back, and which stored records are refused. An identity refers to its vertex format
 * by pointer, so its stored form carries the vertex declaration instead, and deserializing looks
 * up or creates the matching format through VertexLoaderManager. Helpers build a valid declaration
 * and identities filled with a recognizable byte pattern. The refusal tests start from an
 * acceptable record and change one thing at a time.
 */
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "TestSupport/Video/RecordingGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Shaders/GXPipelineTypes.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
class GXPipelineTypesTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    // New vertex formats are made by the backend, so one has to be in place before a test asks the
    // manager for a format. Clearing the manager first drops formats from earlier tests.
    g_gfx = std::make_unique<RecordingGfx>();
    VertexLoaderManager::Clear();
    VertexLoaderManager::Init();
  }
  void TearDown() override
  {
    VertexLoaderManager::Clear();
    VideoFixture::TearDown();
  }
};

// A declaration as a vertex loader writes it: zero-filled, then the fields set.
VertexDeclaration Declaration(int stride, int texcoords)
{
  VertexDeclaration decl;
  // The declaration is compared and stored as raw bytes, so none of them may be left undetermined,
  // padding included.
  std::memset(&decl, 0, sizeof(decl));
  decl.stride = stride;
  decl.position = {ComponentFormat::Float, 3, 0, true, false, {}};
  decl.colors[0] = {ComponentFormat::UByte, 4, 12, true, false, {}};
  for (int i = 0; i < texcoords; ++i)
    decl.texcoords[i] = {ComponentFormat::Float, 2, 16 + 8 * i, true, false, {}};
  // The matrix index takes the last four bytes, so it ends exactly at the stride. With stride 24
  // and one texture coordinate, that coordinate covers bytes 16 to 23 and also ends there. A
  // caller must keep 16 + 8 * texcoords within the stride.
  decl.posmtx = {ComponentFormat::UByte, 4, stride - 4, true, true, {}};
  return decl;
}

// Each byte of a record set to a value that tells which byte it is.
template <typename T> void FillPattern(T* record, u8 seed)
{
  u8* bytes = reinterpret_cast<u8*>(record);
  // As 7 is odd, the values repeat only after 256 bytes, so a field copied to a nearby wrong
  // offset does not compare equal.
  for (std::size_t i = 0; i < sizeof(T); ++i)
    bytes[i] = static_cast<u8>(seed + i * 7);
}

template <typename Uid> Uid PatternedUid(NativeVertexFormat* format, u8 seed)
{
  Uid uid;
  uid.vertex_format = format;
  // Each stage gets its own seed, so mixing up the stage records would be noticed.
  FillPattern(uid.vs_uid.GetUidData(), seed);
  FillPattern(uid.gs_uid.GetUidData(), seed + 1);
  FillPattern(uid.ps_uid.GetUidData(), seed + 2);
  // Enumerated fields keep values that name something; stored ones that do not are refused.
  if constexpr (std::is_same_v<Uid, GXPipelineUid>)
  {
    // The fill comes first and these fields are then brought into range, each below the value
    // refused further down: a sourcerow taken modulo 13 is at most 12, and 13 is refused. The uber
    // identity keeps its raw pattern.
    vertex_shader_uid_data& vs = *uid.vs_uid.GetUidData();
    vs.vs_expand = 0;
    vs.lighting.diffusefunc = 0;
    for (auto& texgen : vs.texgens)
    {
      texgen.inputform &= 1;
      texgen.texgentype &= 3;
      texgen.sourcerow %= 13;
    }
    pixel_shader_uid_data& ps = *uid.ps_uid.GetUidData();
    ps.alpha_pretest %= 3;
    ps.depth_mode %= 6;
    ps.lighting.diffusefunc = 0;
  }
  // The masks keep only the bits a stored state may have: bits 0, 1, 3 and 4 here, 0 to 4 for
  // depth, and the low 24 without bit 2 for blending. Seed 3 gives a low byte of 0x47, which the
  // first mask cuts to 0x03.
  uid.rasterization_state.hex = (0x11223344u + seed) & 0x1Bu;
  uid.depth_state.hex = (0x55667788u + seed) & 0x1Fu;
  uid.blending_state.hex = (0x99aabbccu + seed) & 0xFFFFFBu;
  return uid;
}

template <typename T> const u8* Bytes(const T& record)
{
  return reinterpret_cast<const u8*>(&record);
}
} // namespace

// A new identity is all zero bytes, equal state compares equal, and the first differing byte
// orders, as an unsigned byte.
TEST_F(GXPipelineTypesTest, IdentitiesCompareByteForByte)
{
  const GXPipelineUid empty;
  // Goes over the whole object size and not field by field, because padding takes part in the
  // comparison as well.
  for (std::size_t i = 0; i < sizeof(empty); ++i)
    ASSERT_EQ(Bytes(empty)[i], 0) << i;
  const GXUberPipelineUid empty_uber;
  for (std::size_t i = 0; i < sizeof(empty_uber); ++i)
    ASSERT_EQ(Bytes(empty_uber)[i], 0) << i;

  NativeVertexFormat* format = VertexLoaderManager::GetOrCreateMatchingFormat(Declaration(24, 1));
  const GXPipelineUid a = PatternedUid<GXPipelineUid>(format, 3);
  GXPipelineUid b = PatternedUid<GXPipelineUid>(format, 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);

  // The last byte of the blending state, and a high byte against a low one.
  b.blending_state.hex = (a.blending_state.hex & 0x00ffffffu) | 0x01000000u;
  GXPipelineUid c = a;
  // Only the top byte differs: 0x01 in b, 0x80 in c and 0 in a. Read as signed, 0x80 would be -128
  // and sort before 1, so b coming before c proves that the bytes are compared unsigned.
  c.blending_state.hex = (a.blending_state.hex & 0x00ffffffu) | 0x80000000u;
  EXPECT_NE(a, b);
  EXPECT_LT(b, c);
  EXPECT_GT(c, b);

  const GXUberPipelineUid ua = PatternedUid<GXUberPipelineUid>(format, 5);
  GXUberPipelineUid ub = ua;
  EXPECT_EQ(ua, ub);
  // One flipped bit inside a stage record is enough to make two identities differ.
  reinterpret_cast<u8*>(ub.ps_uid.GetUidData())[0] ^= 1;
  EXPECT_NE(ua, ub);
}

// The file forms: the declaration at 0, then every other field unchanged at its offset.
TEST_F(GXPipelineTypesTest, SerializedFormsHoldTheDeclarationAndTheFields)
{
  const VertexDeclaration decl = Declaration(32, 2);
  NativeVertexFormat* format = VertexLoaderManager::GetOrCreateMatchingFormat(decl);
  const GXPipelineUid uid = PatternedUid<GXPipelineUid>(format, 9);
  const SerializedGXPipelineUid serialized = SerializePipelineUid(uid);
  const u8* out = Bytes(serialized);
  const u8* in = Bytes(uid);
  EXPECT_EQ(std::memcmp(out, &decl, 244), 0);
  // The pointer takes the first 8 bytes of the identity and the declaration the first 244 of the
  // record, so the same 448 bytes sit at 8 in one and at 244 in the other. For the uber form only
  // 24 bytes follow.
  EXPECT_EQ(std::memcmp(out + 244, in + 8, 448), 0);

  const GXUberPipelineUid uber = PatternedUid<GXUberPipelineUid>(format, 1);
  const SerializedGXUberPipelineUid serialized_uber = SerializePipelineUid(uber);
  EXPECT_EQ(std::memcmp(Bytes(serialized_uber), &decl, 244), 0);
  EXPECT_EQ(std::memcmp(Bytes(serialized_uber) + 244, Bytes(uber) + 8, 24), 0);

  // Without a vertex format the declaration is all zero.
  const SerializedGXPipelineUid no_format = SerializePipelineUid(GXPipelineUid{});
  for (std::size_t i = 0; i < sizeof(no_format); ++i)
    ASSERT_EQ(Bytes(no_format)[i], 0) << i;
}

TEST_F(GXPipelineTypesTest, SerializingAndDeserializingGivesTheIdentityBack)
{
  NativeVertexFormat* format = VertexLoaderManager::GetOrCreateMatchingFormat(Declaration(24, 1));
  const GXPipelineUid uid = PatternedUid<GXPipelineUid>(format, 42);
  const std::optional<GXPipelineUid> back = DeserializePipelineUid(SerializePipelineUid(uid));
  ASSERT_TRUE(back);
  // Equality covers the format pointer too, so deserializing must find the format that already
  // exists and not create a second one with the same declaration.
  EXPECT_EQ(*back, uid);

  const GXUberPipelineUid uber = PatternedUid<GXUberPipelineUid>(format, 17);
  const std::optional<GXUberPipelineUid> uber_back =
      DeserializePipelineUid(SerializePipelineUid(uber));
  ASSERT_TRUE(uber_back);
  EXPECT_EQ(*uber_back, uber);

  // A declaration no format has yet gets a new one, made by the backend.
  SerializedGXPipelineUid stored = SerializePipelineUid(uid);
  stored.vertex_decl = Declaration(40, 3);
  const std::optional<GXPipelineUid> fresh = DeserializePipelineUid(stored);
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh->vertex_format, nullptr);
  EXPECT_NE(fresh->vertex_format, format);
  EXPECT_EQ(fresh->vertex_format->GetVertexDeclaration(), stored.vertex_decl);
  EXPECT_EQ(SerializePipelineUid(*fresh), stored);
}

// Stored records come from files; a declaration no vertex loader makes never reaches the
// backend.
TEST_F(GXPipelineTypesTest, ADeclarationNoLoaderMakesIsRefused)
{
  // Applies one change to a declaration that is otherwise accepted, so a refusal can only come
  // from that change.
  const auto corrupt = [](auto change)
  {
    SerializedGXPipelineUid stored;
    stored.vertex_decl = Declaration(24, 1);
    change(stored.vertex_decl);
    return stored;
  };
  // Flag bytes are set with memset because assigning to a bool cannot store 2 or 0xff. The end of
  // an attribute is its offset plus its size: a coordinate moved to 20 ends at 28, past the stride
  // of 24. At offset 0x7FFFFFFF, adding 4 does not fit a signed 32-bit integer, so the bounds
  // check has to cope with that.
  const SerializedGXPipelineUid cases[] = {
      corrupt([](VertexDeclaration& d) { d.stride = -4; }),
      corrupt([](VertexDeclaration& d) { d.colors[0].components = 5; }),
      corrupt([](VertexDeclaration& d) { d.texcoords[0].components = 0; }),
      corrupt([](VertexDeclaration& d) { d.position.type = static_cast<ComponentFormat>(8); }),
      corrupt([](VertexDeclaration& d)
              { d.normals[2] = {ComponentFormat::Float, 3, -1, true, false, {}}; }),
      corrupt([](VertexDeclaration& d) { std::memset(&d.posmtx.integer, 2, 1); }),
      corrupt([](VertexDeclaration& d) { std::memset(&d.texcoords[7].enable, 0xff, 1); }),
      // Attributes that end past the vertex: the backend would read the next vertex or beyond
      // the buffer.
      corrupt([](VertexDeclaration& d) { d.texcoords[0].offset = 20; }),
      corrupt([](VertexDeclaration& d) { d.posmtx.offset = 24; }),
      corrupt([](VertexDeclaration& d) { d.colors[0].offset = 0x7FFFFFFF; }),
      corrupt([](VertexDeclaration& d) { d.colors[0].padding[1] = 1; }),
  };
  for (const SerializedGXPipelineUid& stored : cases)
    EXPECT_FALSE(DeserializePipelineUid(stored));

  // State words with bits outside their fields were not written by this program.
  const auto bad_state = [](auto change)
  {
    // Works like corrupt, but hands over the whole record so that state words and stage data can
    // be changed.
    SerializedGXPipelineUid stored;
    stored.vertex_decl = Declaration(24, 1);
    change(stored);
    return stored;
  };
  const SerializedGXPipelineUid state_cases[] = {
      bad_state([](SerializedGXPipelineUid& s) { s.rasterization_state.hex = 1u << 2; }),
      bad_state([](SerializedGXPipelineUid& s) { s.rasterization_state.hex = 1u << 5; }),
      bad_state([](SerializedGXPipelineUid& s) { s.depth_state.hex = 1u << 31; }),
      bad_state([](SerializedGXPipelineUid& s) { s.blending_state.hex = 1u << 2; }),
      bad_state([](SerializedGXPipelineUid& s) { s.blending_state.hex = 1u << 24; }),
  };
  for (const SerializedGXPipelineUid& stored : state_cases)
    EXPECT_FALSE(DeserializePipelineUid(stored));
  // Stage identities whose enumerated fields name nothing.
  const SerializedGXPipelineUid stage_cases[] = {
      bad_state([](SerializedGXPipelineUid& s) { s.vs_uid.GetUidData()->vs_expand = 3; }),
      bad_state([](SerializedGXPipelineUid& s)
                { s.vs_uid.GetUidData()->texgens[7].sourcerow = 13; }),
      bad_state([](SerializedGXPipelineUid& s)
                { s.vs_uid.GetUidData()->texgens[0].texgentype = 4; }),
      bad_state([](SerializedGXPipelineUid& s)
                { s.vs_uid.GetUidData()->lighting.diffusefunc = 3 << 6; }),
      bad_state([](SerializedGXPipelineUid& s) { s.ps_uid.GetUidData()->depth_mode = 6; }),
      bad_state([](SerializedGXPipelineUid& s) { s.ps_uid.GetUidData()->alpha_pretest = 3; }),
      bad_state([](SerializedGXPipelineUid& s)
                { s.ps_uid.GetUidData()->lighting.diffusefunc = 3; }),
  };
  // The texgen cases use the first and the last entry, so a check that stopped short of index 7
  // would let one through.
  for (const SerializedGXPipelineUid& stored : stage_cases)
    EXPECT_FALSE(DeserializePipelineUid(stored));
  // The counterpart to the refusals: each permitted state bit is set at once, using the same masks
  // as PatternedUid, and the record must still load.
  SerializedGXPipelineUid every_field = bad_state(
      [](SerializedGXPipelineUid& s)
      {
        s.rasterization_state.hex = 0x1B;
        s.depth_state.hex = 0x1F;
        s.blending_state.hex = 0xFFFFFB;
      });
  EXPECT_TRUE(DeserializePipelineUid(every_field));

  // No backend reads a disabled attribute, so its other fields do not matter.
  SerializedGXPipelineUid disabled;
  disabled.vertex_decl = Declaration(24, 1);
  // Declaration enables only the first texture coordinate here, so entry 5 is off. An enabled
  // attribute with 9 components would be refused.
  disabled.vertex_decl.texcoords[5].components = 9;
  EXPECT_TRUE(DeserializePipelineUid(disabled));

  SerializedGXUberPipelineUid uber;
  uber.vertex_decl = Declaration(24, 1);
  // The uber form has its own overload, which must check the declaration as well; this attribute
  // is enabled and its type names no component format.
  uber.vertex_decl.colors[1] = {static_cast<ComponentFormat>(100), 4, 0, true, false, {}};
  EXPECT_FALSE(DeserializePipelineUid(uber));
}
