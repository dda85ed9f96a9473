// The remote's simulated body driven through its control groups, checked update by update
// against a model written in Python from the same formulas.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Dynamics.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "InputCommon/EmulatedControllers/Cursor.h"
#include "InputCommon/EmulatedControllers/Force.h"
#include "InputCommon/EmulatedControllers/NumericSetting.h"
#include "InputCommon/EmulatedControllers/Shake.h"
#include "InputCommon/EmulatedControllers/Tilt.h"
#include "TestSupport/Input/BindingFixture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using WiimoteEmu::WiimoteGroup;

// Finds a setting by its INI name and throws if the group has none. The cast is unchecked, so the
// name must belong to a setting of type double. The reference points into the group, which keeps
// ownership.
ControllerEmu::NumericSetting<double>& SettingOf(ControllerEmu::ControlGroup& group,
                                                 std::string_view name)
{
  for (const auto& setting : group.numeric_settings)
  {
    if (setting->GetININame() == name)
      return static_cast<ControllerEmu::NumericSetting<double>&>(*setting);
  }
  throw std::invalid_argument(std::string(name));
}

struct Binding
{
  const char* group;
  const char* control;
};

// One scenario: the controls in `held` are pressed for `updates` steps, then optionally released.
// With 40 and 60, the run lasts 100 updates and the release comes before update 40.
struct Case
{
  const char* what;
  std::vector<Binding> held;
  int updates;
  // Then released for as many updates again; zero keeps them held.
  int released_updates = 0;
};

// A test may run many cases on the same remote, so each case has to leave the controls unbound and
// the next has to begin with a reset.
class WiimoteMotionTest : public testing::Test
{
protected:
  void SetUp() override
  {
    // A tilt of a full push reaches 90°.
    SettingOf(*Group(WiimoteGroup::Tilt), "Angle").SetValue(90);
  }
  ControllerEmu::ControlGroup* Group(WiimoteGroup group) { return m_remote.GetWiimoteGroup(group); }

  // The groups' states and settings as the model takes them.
  std::string ModelInput(int updates, int release_after)
  {
    // The casts are unchecked and rely on each group having this concrete type.
    const auto& swing = static_cast<ControllerEmu::Force&>(*Group(WiimoteGroup::Swing));
    const auto& tilt = static_cast<ControllerEmu::Tilt&>(*Group(WiimoteGroup::Tilt));
    const auto& shake = static_cast<ControllerEmu::Shake&>(*Group(WiimoteGroup::Shake));
    auto& cursor = static_cast<ControllerEmu::Cursor&>(*Group(WiimoteGroup::Point));
    auto& imu_ir = *Group(WiimoteGroup::IMUPoint);
    // The inputs are sampled once for the whole run, so the controls must already be bound when
    // this is called. The model applies them as constants until `release_after`.
    const Common::Vec3 s = swing.GetState();
    const auto t = tilt.GetState();
    const Common::Vec3 k = shake.GetState();
    const auto c = cursor.GetState(true);
    // The two field of view settings are in degrees while the model takes radians; 90 degrees
    // becomes about 1.5708.
    constexpr double kRadiansPerDegree = 6.2831855 / 360;
    // Builds one JSON object. Doubled braces are fmt's escape for literal ones, and an invisible
    // cursor is passed as null in place of a pair.
    return fmt::format(
        R"({{"updates": {}, "release_after": {}, "swing": [{}, {}, {}], "tilt": [{}, {}], "shake": [{}, {}, {}],)"
        R"( "cursor": {}, "swing_settings": {{"distance": {}, "angle": {}, "speed": {},)"
        R"( "return_speed": {}}}, "tilt_max_velocity": {}, "shake_intensity": {},)"
        R"( "shake_frequency": {}, "cursor_settings": {{"pitch": {}, "yaw": {},)"
        R"( "vertical_offset": {}}}, "fov": [{}, {}]}})",
        updates, release_after, s.x, s.y, s.z, t.x, t.y, k.x, k.y, k.z,
        ControllerEmu::Cursor::IsVisible(c) ? fmt::format("[{}, {}]", c.x, c.y) : "null",
        swing.GetMaxDistance(), swing.GetTwistAngle(), swing.GetSpeed(), swing.GetReturnSpeed(),
        tilt.GetMaxRotationalVelocity(), shake.GetIntensity(), shake.GetFrequency(),
        cursor.GetTotalPitch(), cursor.GetTotalYaw(), cursor.GetVerticalOffset(),
        SettingOf(imu_ir, "Horizontal FOV").GetValue() * kRadiansPerDegree,
        SettingOf(imu_ir, "Vertical FOV").GetValue() * kRadiansPerDegree);
  }

  // Runs the case on the remote and the model and compares each update.
  void RunAndCompare(const Case& c, int* points_seen, int* points_missed)
  {
    // Must come before ModelInput, which reads the groups' current states.
    for (const Binding& b : c.held)
      m_binding.Bind(m_remote, b.group, b.control, "1");
    const int updates = c.updates + c.released_updates;
    // The model computes the complete run in one process. The JSON holds quotes and spaces, hence
    // the shell quoting.
    const std::vector<std::string> lines = TestPeer::RunLines(
        "python3 " VELMORA_TEST_SOURCE_DIR "/Core/HW/WiimoteEmu/motion_reference.py " +
        TestPeer::ShellQuote(ModelInput(updates, c.updates)));
    // Fatal, since the loop indexes `lines` by update.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(updates));
    for (int update = 0; update < updates; ++update)
    {
      // Never true when `released_updates` is zero, because the loop then ends at `c.updates` - 1.
      if (update == c.updates)
      {
        for (const Binding& b : c.held)
          m_binding.Bind(m_remote, b.group, b.control, "");
      }
      SCOPED_TRACE(testing::Message() << "update " << update << ": " << lines[update]);
      WiimoteEmu::InputSnapshot snapshot;
      // Moves the body one step, so there must be exactly one call per model line.
      m_remote.BuildInputSnapshot(snapshot, 1);
      std::istringstream model(lines[update]);
      int ax, ay, az;
      std::string bar;
      // A line holds three acceleration values, a separator, two camera points each followed by a
      // separator, then a value and a slow flag for each of the three gyro axes.
      model >> ax >> ay >> az >> bar;
      // One count of tolerance leaves room for rounding differences between the two
      // implementations.
      EXPECT_NEAR(snapshot.acceleration.x, ax, 1);
      EXPECT_NEAR(snapshot.acceleration.y, ay, 1);
      EXPECT_NEAR(snapshot.acceleration.z, az, 1);
      for (int i = 0; i < 2; ++i)
      {
        // Read as text because a point out of view is a lone "-", while a visible one is x, y and
        // size.
        std::string first;
        model >> first;
        const WiimoteEmu::CameraPoint& point = snapshot.ir[i];
        if (first == "-")
        {
          // A point out of view must equal a default-constructed one, with no stale coordinates in
          // it.
          EXPECT_EQ(point, WiimoteEmu::CameraPoint{}) << "point " << i;
          ++*points_missed;
        }
        else
        {
          int y, size;
          model >> y >> size;
          EXPECT_NEAR(point.x, std::stoi(first), 1) << "point " << i;
          EXPECT_NEAR(point.y, y, 1) << "point " << i;
          EXPECT_NEAR(point.size, size, 1) << "point " << i;
          ++*points_seen;
        }
        model >> bar;
      }
      // Fatal, because the optional is dereferenced below.
      ASSERT_TRUE(snapshot.motion_plus);
      for (int axis = 0; axis < 3; ++axis)
      {
        int value, slow;
        model >> value >> slow;
        EXPECT_NEAR(snapshot.motion_plus->gyro[axis], value, 1) << "axis " << axis;
        // The slow flag is a yes or no, so it has to match exactly.
        EXPECT_EQ(snapshot.motion_plus->slow[axis], slow != 0) << "axis " << axis;
      }
      // A failed extraction stays recorded in the stream, so one check at the end covers a short
      // or malformed line.
      EXPECT_FALSE(model.fail());
    }
  }

  BindingFixture m_binding{{}};
  WiimoteEmu::Wiimote m_remote{0, [] { return nullptr; }};
};

TEST_F(WiimoteMotionTest, SensorsFollowTheModelOfTheFormulas)
{
  // The diagonal cases point the camera towards all four corners, and the swing case also covers
  // the way back after release.
  const std::vector<Case> cases{
      {"at rest", {}, 10},
      {"tilt forward", {{"Tilt", "Forward"}}, 60},
      {"tilt sideways", {{"Tilt", "Right"}}, 60},
      {"shake X", {{"Shake", "X"}}, 60},
      {"shake Y", {{"Shake", "Y"}}, 60},
      {"shake Z", {{"Shake", "Z"}}, 60},
      {"swing left, then released", {{"Swing", "Left"}}, 40, 60},
      {"point up right", {{"IR", "Up"}, {"IR", "Right"}}, 40},
      {"point up left", {{"IR", "Up"}, {"IR", "Left"}}, 40},
      {"point down right", {{"IR", "Down"}, {"IR", "Right"}}, 40},
      {"point down left", {{"IR", "Down"}, {"IR", "Left"}}, 40},
      {"point at the centre", {}, 40},
  };
  int points_seen = 0;
  int points_missed = 0;
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    m_remote.Reset();
    RunAndCompare(c, &points_seen, &points_missed);
    // Needed for cases that hold their controls to the end; it also runs after a fatal failure.
    for (const Binding& b : c.held)
      m_binding.Bind(m_remote, b.group, b.control, "");
    // An ASSERT in RunAndCompare returns from that helper alone, so the test has to stop itself.
    if (HasFatalFailure())
      return;
  }
  // Both kinds of point came up: the bar in view, and out of it.
  EXPECT_GT(points_seen, 0);
  EXPECT_GT(points_missed, 0);
}
} // namespace
