#include "VideoBackends/Software/SWBoundingBox.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{
// The store's Read and Write, which the shared bounding box calls.
class Store : public Software::SWBoundingBox
{
public:
  using SWBoundingBox::Read;
  using SWBoundingBox::Write;
};

TEST(SWBoundingBoxTest, UpdateWidensAndWritesKeepSixteenBits)
{
  Store store;
  EXPECT_TRUE(store.Initialize());
  store.Write(0, std::vector<s32>{100, 100, 200, 200});
  Software::SWBoundingBox::Update(50, 101, 201, 260);
  EXPECT_EQ(store.Read(0, 4), (std::vector<s32>{50, 101, 200, 260}));
  Software::SWBoundingBox::Update(60, 90, 150, 250);
  EXPECT_EQ(store.Read(0, 4), (std::vector<s32>{50, 101, 150, 260}));

  store.Write(1, std::vector<s32>{0x12345});
  EXPECT_EQ(store.Read(1, 1), std::vector<s32>{0x2345});
  // Indices past the four coordinates are neither read nor written.
  store.Write(3, std::vector<s32>{7, 8});
  EXPECT_EQ(store.Read(2, 4), (std::vector<s32>{150, 7}));
}
} // namespace
