#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Math/Matrix.h"
#include "Core/HW/WiimoteEmu/CameraLogic.h"
#include "InputCommon/EmulatedControllers/IRPassthrough.h"
#include "TestSupport/Input/BindingFixture.h"

namespace
{
using WiimoteEmu::CameraLogic;
using WiimoteEmu::CameraPoint;

constexpr u8 kSlave = 0x58;
constexpr CameraPoint kAbsent{};

class CameraLogicTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_camera.Reset();
    m_camera.SetEnabled(true);
  }
  void SetMode(u8 control, u8 mode)
  {
    ASSERT_EQ(m_camera.BusWrite(kSlave, 0x30, 1, &control), 1);
    ASSERT_EQ(m_camera.BusWrite(kSlave, 0x33, 1, &mode), 1);
  }
  std::vector<u8> ObjectData(const std::array<CameraPoint, 4>& points)
  {
    m_camera.Update(points);
    std::vector<u8> data(36);
    EXPECT_EQ(m_camera.BusRead(kSlave, 0x37, 36, data.data()), 36);
    return data;
  }

  CameraLogic m_camera;
};

// Points with high bits in x and y, at the positions the formats are documented for.
constexpr std::array<CameraPoint, 4> kPoints{
    {{0x2A5, 0x1C3, 4}, {0x13B, 0x2F0, 9}, kAbsent, {0x3FF, 0x000, 15}}};

TEST_F(CameraLogicTest, BasicFormatPacksPairsInFiveBytes)
{
  SetMode(0x08, 1);
  const std::vector<u8> data = ObjectData(kPoints);
  // Pair 0-1: x0, y0, (y0 hi << 6 | x0 hi << 4 | y1 hi << 2 | x1 hi), x1, y1.
  const std::vector<u8> pair01{0xA5, 0xC3, (1 << 6) | (2 << 4) | (2 << 2) | 1, 0x3B, 0xF0};
  // Pair 2-3 with point 2 absent: its bits are all ones.
  const std::vector<u8> pair23{0xFF, 0xFF, 0xF0 | (0 << 2) | 3, 0xFF, 0x00};
  EXPECT_EQ(std::vector<u8>(data.begin(), data.begin() + 5), pair01);
  EXPECT_EQ(std::vector<u8>(data.begin() + 5, data.begin() + 10), pair23);
  EXPECT_EQ(std::vector<u8>(data.begin() + 10, data.end()), std::vector<u8>(26, 0xFF));

  const std::vector<u8> absent = ObjectData({kAbsent, kAbsent, kAbsent, kAbsent});
  EXPECT_EQ(absent, std::vector<u8>(36, 0xFF)) << "absent points give 0xFF in all their bytes";
}

TEST_F(CameraLogicTest, ExtendedFormatPacksThreeBytesAPoint)
{
  SetMode(0x08, 3);
  const std::vector<u8> data = ObjectData(kPoints);
  const std::vector<u8> expected{
      0xA5, 0xC3, (1 << 6) | (2 << 4) | 4, 0x3B, 0xF0, (2 << 6) | (1 << 4) | 9, 0xFF, 0xFF, 0xFF,
      0xFF, 0x00, (0 << 6) | (3 << 4) | 15};
  EXPECT_EQ(std::vector<u8>(data.begin(), data.begin() + 12), expected);
  EXPECT_EQ(std::vector<u8>(data.begin() + 12, data.end()), std::vector<u8>(24, 0xFF));
}

TEST_F(CameraLogicTest, FullFormatAddsTheBoxAndIntensity)
{
  SetMode(0x08, 5);
  const std::vector<u8> data = ObjectData({{{100, 200, 8}, kAbsent, kAbsent, {1020, 765, 6}}});
  // Box 92..108 x 192..208 in 7 bits: 0x5C, 0x40, 0x6C, 0x50; area 16 * 16 = 256 -> 256 / 64 = 4,
  // lround(4 * 2 pi * 0.125) = 3.
  const std::vector<u8> first{100, 200, (0 << 6) | (0 << 4) | 8, 0x5C, 0x40, 0x6C, 0x50, 0, 3};
  EXPECT_EQ(std::vector<u8>(data.begin(), data.begin() + 9), first);
  EXPECT_EQ(std::vector<u8>(data.begin() + 9, data.begin() + 27), std::vector<u8>(18, 0xFF));
  // Near the corner the box's far sides leave the image and become 0.
  const u8 xmin = (1020 - 6) & 0x7F;
  const u8 ymin = (765 - 6) & 0x7F;
  const std::vector<u8> last{static_cast<u8>(1020 & 0xFF),
                             static_cast<u8>(765 & 0xFF),
                             (2 << 6) | (3 << 4) | 6,
                             xmin,
                             ymin,
                             0,
                             0,
                             0,
                             0};
  const std::vector<u8> got(data.begin() + 27, data.end());
  EXPECT_EQ(std::vector<u8>(got.begin(), got.begin() + 8),
            std::vector<u8>(last.begin(), last.begin() + 8));
}

TEST_F(CameraLogicTest, ObjectsOnlyWhileSwitchedOnAndEnabled)
{
  SetMode(0x00, 3);
  EXPECT_EQ(ObjectData(kPoints), std::vector<u8>(36, 0xFF)) << "control register not 0x08";
  SetMode(0x08, 2);
  EXPECT_EQ(ObjectData(kPoints), std::vector<u8>(36, 0xFF)) << "no such format";

  m_camera.SetEnabled(false);
  const u8 value = 0x08;
  EXPECT_EQ(m_camera.BusWrite(kSlave, 0x30, 1, &value), 0);
  u8 read = 0;
  EXPECT_EQ(m_camera.BusRead(kSlave, 0x30, 1, &read), 0);
  EXPECT_EQ(m_camera.BusRead(0x51, 0x30, 1, &read), 0);
}
} // namespace

namespace
{
TEST(CameraProjectionTest, TheSensorBarSeenFromItsFront)
{
  // Two metres in front of the bar (the remote looks along +y), a right-angled view: the lights
  // at x = -0.1 and 0.1 land at (1 +- 0.1 / 2) * 512 and the middle row; at that distance
  // lroundf(1.998^-0.778 * 2.37) = 1.
  constexpr float kRightAngle = 1.5707964f;
  const auto front = CameraLogic::GetCameraPoints(Common::Matrix44::Translate({0, -2, 0}),
                                                  kRightAngle, kRightAngle);
  EXPECT_EQ(front[0].x, 537);
  EXPECT_EQ(front[1].x, 486);
  for (std::size_t i = 0; i < 2; ++i)
  {
    EXPECT_NEAR(front[i].y, 384, 1) << i;
    EXPECT_EQ(front[i].size, 1) << i;
  }
  EXPECT_EQ(front[2], kAbsent);
  EXPECT_EQ(front[3], kAbsent);

  // Behind the remote, or far to its side, nothing is seen.
  for (const Common::Vec3 offset : {Common::Vec3{0, 2, 0}, Common::Vec3{30, -2, 0}})
  {
    const auto points =
        CameraLogic::GetCameraPoints(Common::Matrix44::Translate(offset), kRightAngle, kRightAngle);
    EXPECT_EQ(points[0], kAbsent);
    EXPECT_EQ(points[1], kAbsent);
  }
}

TEST(CameraProjectionTest, PassthroughObjectsComeFromTheirControls)
{
  BindingFixture binding({});
  ControllerEmu::IRPassthrough group("IRPassthrough", "Point Passthrough");
  // Object 1 at (0.5, 0.25) with size 0.01, object 2 off (size 0), object 3 beyond the edges.
  const std::array<const char*, 12> expressions{"0.5", "0.25", "0.01", "0.3", "0.3", "0",
                                                "2",   "-1",   "3",    "",    "",    ""};
  for (std::size_t i = 0; i < expressions.size(); ++i)
    binding.Bind(*group.controls[i]->control_ref, expressions[i]);
  const auto points = WiimoteEmu::CameraPointsFromPassthrough(group);
  EXPECT_EQ(points[0], (CameraPoint{512, 192, 0})) << "present with size lround(0.15) = 0";
  EXPECT_EQ(points[1], kAbsent);
  EXPECT_EQ(points[2], (CameraPoint{1023, 0, 15}));
  EXPECT_EQ(points[3], kAbsent);
}
} // namespace
