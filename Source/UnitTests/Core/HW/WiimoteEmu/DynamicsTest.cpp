#include <cmath>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Dynamics.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/Cursor.h"
#include "InputCommon/EmulatedControllers/IMUAccelerometer.h"
#include "InputCommon/EmulatedControllers/IMUCursor.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"
#include "TestSupport/Input/BindingFixture.h"

namespace
{
using namespace WiimoteEmu;

TEST(DynamicsTest, SensorConversionsSaturateAndPickTheirRange)
{
  EXPECT_EQ(AccelToRaw({0, 0, kGravity}, 512, 616), (AccelData{512, 512, 616}));
  EXPECT_EQ(AccelToRaw({20 * kGravity, -20 * kGravity, 0}, 512, 616), (AccelData{1023, 0, 512}));

  const MotionPlusSnapshot raw = GyroToRaw({0, 10, -10});
  EXPECT_EQ(raw.gyro[0], 0x2000);
  EXPECT_TRUE(raw.slow[0]);
  EXPECT_EQ(raw.gyro[1], 0x2000 + 2078);
  EXPECT_FALSE(raw.slow[1]);
  EXPECT_EQ(raw.gyro[2], 0x2000 - 2078);
  // Just below the threshold the fine scale already saturates; just above, the coarse one is used.
  EXPECT_EQ(GyroToRaw({1000, 8.87f, 9}).gyro, (std::array<u16, 3>{0x3FFF, 0x3FFF, 0x2000 + 1870}));
}

TEST(DynamicsTest, PositionReachesItsTargetWithoutOvershoot)
{
  // The swing's bounds at full speed and at return speed, and a shake's.
  struct Case
  {
    float target;
    float jerk;
  };
  for (const Case& c : {Case{-0.5f, 4 * 16 * 16 * 16}, Case{0.5f, 4 * 2 * 2 * 2},
                        Case{0.05f, 0.05f / std::pow(0.5f / 6 * 0.5f, 3.0f)}})
  {
    SCOPED_TRACE(c.target);
    PositionalState state;
    int steps = 0;
    for (; steps < 2000 && state.position.x != c.target; ++steps)
    {
      StepPositionTowards(state, {c.target, 0, 0}, {c.jerk, c.jerk, c.jerk}, kUpdateInterval);
      EXPECT_LE(state.position.x / c.target, 1.0f) << steps;
      EXPECT_EQ(state.position.y, 0);
    }
    EXPECT_EQ(state.position.x, c.target);
    EXPECT_EQ(state.velocity.x, 0);
    EXPECT_EQ(state.acceleration.x, 0);
    EXPECT_LT(steps, 2000);
  }
}

TEST(DynamicsTest, AngleReachesItsTargetAndStaysThere)
{
  RotationalState state;
  const Common::Vec3 target{1.5f, -0.7f, 0};
  for (int i = 0; i < 200; ++i)
    StepAngleTowards(state, target, kPointerAngularAcceleration, kUpdateInterval);
  EXPECT_EQ(state.angle.x, target.x);
  EXPECT_EQ(state.angle.y, target.y);
  EXPECT_EQ(state.angle.z, 0);
}

TEST(DynamicsTest, HiddenCursorAndRecentredImuCursor)
{
  BindingFixture binding({});
  ControllerEmu::Cursor cursor("IR", "Point");
  ASSERT_EQ(cursor.controls[4]->name, "Hide");
  binding.Bind(*cursor.controls[4]->control_ref, "1");
  MotionState state;
  state.rotational.angle = {1, 2, 3};
  SimulatePointer(state, cursor, {}, kUpdateInterval);
  EXPECT_EQ(state.positional.position.y, -1000);
  EXPECT_EQ(state.positional.position.x, 0);
  EXPECT_EQ(state.rotational.angle.z, 0);
  EXPECT_EQ(state.positional.velocity.y, 0);

  ControllerEmu::IMUCursor imu_cursor("IMUIR", "Point");
  ControllerEmu::IMUAccelerometer accelerometer("IMUAccelerometer", "Accelerometer");
  ControllerEmu::IMUGyroscope gyroscope("IMUGyroscope", "Gyroscope");
  // A slow yaw to one side, then "Recenter" brings the yaw back in one step.
  binding.Bind(*gyroscope.controls[4]->control_ref, "0.2");
  ImuCursorState imu;
  for (int i = 0; i < 50; ++i)
    SimulateImuCursor(imu, imu_cursor, accelerometer, gyroscope, kUpdateInterval);
  EXPECT_GT(std::abs(YawOf(imu.orientation)), 0.001f);
  binding.Bind(*imu_cursor.controls[0]->control_ref, "1");
  SimulateImuCursor(imu, imu_cursor, accelerometer, gyroscope, kUpdateInterval);
  EXPECT_NEAR(YawOf(imu.orientation), 0, 1e-6);
}

TEST(DynamicsTest, RemoteAtRestWithTheBarOff)
{
  Wiimote remote(0, [] { return nullptr; });
  InputSnapshot snapshot;
  remote.BuildInputSnapshot(snapshot, 0);
  EXPECT_EQ(snapshot.acceleration, (AccelData{512, 512, 616}));
  for (const CameraPoint& point : snapshot.ir)
    EXPECT_EQ(point, CameraPoint{});
  ASSERT_TRUE(snapshot.motion_plus);
  EXPECT_EQ(*snapshot.motion_plus, GyroToRaw({}));
}
} // namespace

TEST(DynamicsTest, ATurnAboutTheReferenceLeavesNothingToBlend)
{
  // Turned about Z only, the rotated Z reference lies along a Z target; single precision may
  // leave it a little short of unit length, so that its cosine is below 1 with no axis between
  // them. The blend leaves such an orientation as it is instead of making it NaN.
  int short_references = 0;
  for (int step = 1; step <= 2000; ++step)
  {
    const Common::Quaternion q = Common::Quaternion::RotateZ(static_cast<float>(step) * 0.003f);
    const Common::Vec3 v = q.Rotate({0, 0, 1});
    if (v.x == 0 && v.y == 0 && v.z < 1)
      ++short_references;
    const Common::Quaternion r = RotateTowards(q, {0, 0, 3}, 0.5f, {0, 0, 1});
    EXPECT_TRUE(std::isfinite(r.x) && std::isfinite(r.y) && std::isfinite(r.z) &&
                std::isfinite(r.w))
        << "step " << step;
    EXPECT_NEAR(YawOf(r), YawOf(q), 1e-6) << "step " << step;
  }
  EXPECT_GT(short_references, 0) << "the case the blend must survive did not come up";
}
