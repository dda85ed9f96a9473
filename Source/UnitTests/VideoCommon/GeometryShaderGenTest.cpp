#include <cstring>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/GeometryShaderGen.h"
#include "VideoCommon/RenderState.h"
#include "VideoCommon/VideoBackendBase.h"
#include "VideoCommon/VideoConfig.h"
#include "VideoCommon/XFMemory.h"

namespace
{
// The process-wide state the identity functions read, reset after each test.
class GeometryShaderGenTest : public ::testing::Test
{
protected:
  void TearDown() override
  {
    g_backend_info = BackendInfo{};
    g_active_config = VideoConfig{};
    xfmem[XFMEM_SETNUMTEXGENS] = 0;
  }
};

u32 Word(const GeometryShaderUid& uid)
{
  u32 word;
  std::memcpy(&word, uid.GetUidData(), sizeof(word));
  return word;
}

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
  static_assert(GeometryShaderUid::GetUidDataSize() == 4);
  // Upper register bits stay out of the identity; a count of 12 is kept as stored, the
  // generator clamps it.
  xfmem[XFMEM_SETNUMTEXGENS] = 0xFFF0 | 12;
  EXPECT_EQ(Word(GetGeometryShaderUid(PrimitiveType::Lines)), 12u | 1u << 4);
  xfmem[XFMEM_SETNUMTEXGENS] = 3;
  EXPECT_EQ(Word(GetGeometryShaderUid(PrimitiveType::TriangleStrip)), 3u | 3u << 4);
  EXPECT_EQ(Word(GetGeometryShaderUid(PrimitiveType::Points)), 3u);
}

TEST_F(GeometryShaderGenTest, PassthroughOnlyForTrianglesWithoutStereoOrWireframe)
{
  struct Case
  {
    PrimitiveType primitive;
    int stereo_mode;
    bool wireframe;
    bool passthrough;
  };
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

TEST_F(GeometryShaderGenTest, EnumerationListsTwentySevenIdentitiesInOrder)
{
  for (const bool restart : {true, false})
  {
    g_backend_info.bSupportsPrimitiveRestart = restart;
    std::vector<GeometryShaderUid> seen;
    EnumerateGeometryShaderUids([&](const GeometryShaderUid& uid) { seen.push_back(uid); });
    ASSERT_EQ(seen.size(), 27u);
    const PrimitiveType order[] = {restart ? PrimitiveType::TriangleStrip
                                           : PrimitiveType::Triangles,
                                   PrimitiveType::Lines, PrimitiveType::Points};
    for (std::size_t i = 0; i < seen.size(); ++i)
    {
      EXPECT_EQ(seen[i], MakeUid(order[i / 9], static_cast<u32>(i % 9))) << i;
      EXPECT_EQ(Word(seen[i]) >> 6, 0u) << i;
    }
  }
}
