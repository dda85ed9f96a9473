/*
 * Checks how the emulated gyroscope calibrates itself and when the motion inputs give no value.
 * The fixture binds pitch to a fake pad input and installs a clock that moves only when Poll()
 * advances it, so seconds of calibration pass instantly and repeatably. Readings are the input
 * minus the current calibration.
 */
#include <chrono>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "InputCommon/ControllerInterface/InputClock.h"
#include "InputCommon/EmulatedControllers/IMUAccelerometer.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"
#include "TestSupport/Input/BindingFixture.h"

using namespace std::chrono_literals;

namespace
{
// A gyroscope whose pitch is the pad's input "Pitch", polled on a clock the test moves.
class IMUGyroscopeTest : public ::testing::Test
{
protected:
  IMUGyroscopeTest()
  {
    // Control 1 is the one stored as "Pitch Down"; the expression takes effect once the references
    // are updated.
    m_gyro.SetControlExpression(1, "Pitch");
    auto env = m_fixture.Environment();
    m_gyro.UpdateReferences(env);
  }

  // Polls at `rate` per second for `duration` with the pitch input at `value`; the last x.
  float Poll(double value, std::chrono::milliseconds duration, int rate = 60)
  {
    m_fixture.Pad().Set("Pitch", value);
    // 20 polls a second give steps of 50 ms.
    const auto step = std::chrono::nanoseconds(1s) / rate;
    float x = 0;
    for (auto t = std::chrono::nanoseconds(0); t < duration; t += step)
    {
      m_now += step;
      x = m_gyro.GetState(true)->x;
    }
    return x;
  }

  // Declared before m_clock, which keeps a pointer to it.
  ciface::InputClock::time_point m_now{std::chrono::seconds(100)};
  ciface::ScopedInputClock m_clock{&m_now};
  BindingFixture m_fixture{{.inputs = {"Pitch"}}};
  ControllerEmu::IMUGyroscope m_gyro{"Gyro", "Gyro"};
};
} // namespace

TEST_F(IMUGyroscopeTest, CalibrationTimeline)
{
  // The dead zone is 2 degrees per second, about 0.035 radians per second.
  m_fixture.Pad().Set("Pitch", 0.5);
  EXPECT_FLOAT_EQ(m_gyro.GetState(true)->x, 0.0f) << "the first sample is the calibration";
  // 0.6 - 0.5 = 0.1. This second and the next 1.9 make 2.9 steady seconds, short of three; the
  // last 0.2 pass the limit and 0.6 becomes the new zero.
  EXPECT_NEAR(Poll(0.6, 1s), 0.1f, 1e-6) << "a jump restarts the period, calibration stays";
  EXPECT_NEAR(Poll(0.6, 1900ms), 0.1f, 1e-6) << "not yet three steady seconds";
  EXPECT_FLOAT_EQ(Poll(0.6, 200ms), 0.0f) << "the mean replaced the calibration";

  EXPECT_NEAR(Poll(0.9, 10s, 20), 0.3f, 1e-6) << "below 25 updates a second nothing settles";
}

TEST_F(IMUGyroscopeTest, UnboundOrSwitchedOffGivesNoCalibration)
{
  m_fixture.Pad().Set("Pitch", 0.5);
  // Takes 0.5 as calibration, so the 0.5 read after loading period 0 proves it was dropped.
  m_gyro.GetState(true);
  Common::IniFile::Section section("Pad1");
  section.Set("Gyro/Pitch Down", "Pitch");
  section.Set("Gyro/Calibration Period", "0");
  m_gyro.LoadConfig(section, "");
  auto env = m_fixture.Environment();
  m_gyro.UpdateReferences(env);
  EXPECT_FLOAT_EQ(m_gyro.GetState(true)->x, 0.5f) << "period 0 clears the calibration";

  m_gyro.SetControlExpression(1, "");
  EXPECT_FALSE(m_gyro.GetState(true));
}

TEST(IMUAccelerometerTest, OnlyBoundInputsGiveAValue)
{
  BindingFixture fixture({.inputs = {"Up"}});
  ControllerEmu::IMUAccelerometer accel("Accel", "Accel");
  // An unbound sensor returns an empty optional rather than zeros.
  EXPECT_FALSE(accel.GetState());
  accel.SetControlExpression(0, "Up");
  auto env = fixture.Environment();
  accel.UpdateReferences(env);
  fixture.Pad().Set("Up", 1.0);
  const auto v = accel.GetState();
  ASSERT_TRUE(v);
  EXPECT_EQ(v->x, 0.0f);
  EXPECT_EQ(v->y, 0.0f);
  EXPECT_EQ(v->z, 1.0f);
}
