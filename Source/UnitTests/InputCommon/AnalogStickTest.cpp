/*
 * Checks how raw direction inputs become a stick position: gate radii on their own first, then a
 * bound octagon stick with dead zone, modifier, notches, centre, calibration and override. Load
 * builds a settings section, has the stick read it and rebinds; Deflect sets the pad, and GetState
 * is read after that. The stick sees the pad only through references that Rebind has resolved, so
 * new settings go through Load. Later tests feed malformed settings and compare what is saved
 * back.
 */
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "TestSupport/Input/BindingFixture.h"

using ControllerEmu::OctagonAnalogStick;
using ControllerEmu::OctagonStickGate;
using ControllerEmu::SquareStickGate;

namespace
{
constexpr double kPi = std::numbers::pi;

// A stick whose directions are bound to the pad's inputs of the same names.
class AnalogStickTest : public ::testing::Test
{
protected:
  AnalogStickTest() { Load({}); }

  void Rebind()
  {
    auto env = m_fixture.Environment();
    m_stick.UpdateReferences(env);
  }

  // Raw (x, y) through the four direction inputs.
  void Deflect(double x, double y)
  {
    // One signed axis is split over two one-way inputs and both are written, so the opposite side
    // of an earlier deflection goes back to 0: x = -0.3 gives Right 0 and Left 0.3.
    m_fixture.Pad().Set("Right", std::max(x, 0.0));
    m_fixture.Pad().Set("Left", std::max(-x, 0.0));
    m_fixture.Pad().Set("Up", std::max(y, 0.0));
    m_fixture.Pad().Set("Down", std::max(-y, 0.0));
  }

  // The section is built anew on every call, so settings from an earlier Load do not linger in it:
  // Load({}) after a dead zone of 20 removes that dead zone. The caller's keys are set last and
  // could replace a binding.
  void Load(std::initializer_list<std::pair<const char*, const char*>> keys)
  {
    Common::IniFile::Section section("Pad1");
    for (const char* direction : {"Up", "Down", "Left", "Right"})
      section.Set(std::string("Main Stick/") + direction, direction);
    section.Set("Main Stick/Modifier", "Mod");
    for (const auto& [key, value] : keys)
      section.Set(key, value);
    m_stick.LoadConfig(section, "");
    Rebind();
  }

  BindingFixture m_fixture{{.inputs = {"Up", "Down", "Left", "Right", "Mod"}}};
  OctagonAnalogStick m_stick{"Main Stick", 1.0};
};
} // namespace

TEST(StickGateTest, OctagonAndSquareRadii)
{
  const OctagonStickGate octagon(1.0);
  EXPECT_DOUBLE_EQ(octagon.GetRadiusAtAngle(0), 1.0);
  // pi/8 is the middle of an edge, where a regular octagon with its corners at 1.0 comes nearest
  // the centre: cos(pi/8) = 0.9239.
  EXPECT_NEAR(octagon.GetRadiusAtAngle(kPi / 8), 0.9239, 1e-4);
  EXPECT_DOUBLE_EQ(octagon.GetRadiusAtAngle(kPi / 4), 1.0);
  const SquareStickGate square(1.0);
  EXPECT_DOUBLE_EQ(square.GetRadiusAtAngle(0), 1.0);
  EXPECT_DOUBLE_EQ(square.GetRadiusAtAngle(kPi / 4), std::sqrt(2.0));
  EXPECT_EQ(square.GetIdealCalibrationSampleCount(), 8u);
}

TEST_F(AnalogStickTest, WithoutCalibrationReshapingOnlyClamps)
{
  Deflect(1, 0);
  auto s = m_stick.GetState();
  EXPECT_NEAR(s.x, 1.0, 1e-12);
  EXPECT_NEAR(s.y, 0.0, 1e-12);
  // (1, 1) has length 1.414 while the octagon's radius at 45 degrees is 1.0. It passes unchanged,
  // so without calibration the gate does not pull the stick inward.
  Deflect(1, 1);
  s = m_stick.GetState();
  EXPECT_NEAR(s.x, 1.0, 1e-12);
  EXPECT_NEAR(s.y, 1.0, 1e-12);
}

TEST_F(AnalogStickTest, ASquareCalibrationReachesTheOctagonCorner)
{
  Load({{"Main Stick/Gate Size", "79.37125"}});
  m_stick.SetCalibrationFromGate(SquareStickGate(1.0));
  Deflect(1, 0);
  EXPECT_NEAR(m_stick.GetState().x, 0.7937, 1e-4);
  // The raw length 1.414 equals the square's radius at 45 degrees, so this counts as full travel
  // and lands on the octagon's corner: 0.7937 * cos(45 degrees) = 0.5612 on both axes.
  Deflect(1, 1);
  const auto corner = m_stick.GetState();
  EXPECT_NEAR(corner.x, 0.5612, 1e-4);
  EXPECT_NEAR(corner.y, 0.5612, 1e-4);
}

TEST_F(AnalogStickTest, DeadZoneModifierAndNotches)
{
  Load({{"Main Stick/Dead Zone", "20"}});
  // Travel past the dead zone is stretched over the full range: (0.6 - 0.2) / (1 - 0.2) = 0.5, and
  // 1.0 still reaches 1.0.
  const double cases[][2] = {{0.2, 0.0}, {0.6, 0.5}, {1.0, 1.0}};
  for (const auto& [raw, expected] : cases)
  {
    Deflect(raw, 0);
    EXPECT_NEAR(m_stick.GetState().x, expected, 1e-12) << raw;
  }

  Load({});
  m_fixture.Pad().Set("Mod", 1.0);
  Deflect(0.8, 0);
  EXPECT_NEAR(m_stick.GetState().x, 0.4, 1e-12) << "the modifier's range defaults to 50%";
  m_fixture.Pad().Set("Mod", 0.0);
  EXPECT_NEAR(m_stick.GetState().x, 0.8, 1e-12);

  Load({{"Main Stick/Virtual Notches", "10"}});
  const auto at = [&](double degrees, double length)
  {
    Deflect(length * std::cos(degrees * kPi / 180), length * std::sin(degrees * kPi / 180));
    const auto s = m_stick.GetState();
    return std::atan2(s.y, s.x) * 180 / kPi;
  };
  // 47 is 2 degrees from the notch at 45 and snaps to it; 52 is 7 degrees away, outside a notch 10
  // wide in all; 47 at length 0.8 is not far enough out to snap.
  EXPECT_NEAR(at(47, 0.95), 45, 1e-9);
  EXPECT_NEAR(at(52, 0.95), 52, 1e-9);
  EXPECT_NEAR(at(47, 0.8), 47, 1e-9);
}

TEST_F(AnalogStickTest, CentreAndZeroCalibrationSamples)
{
  Load({{"Main Stick/Center", "10.00 -20.00"}});
  Deflect(0.1, -0.2);
  auto s = m_stick.GetState();
  EXPECT_NEAR(s.x, 0.0, 1e-12);
  EXPECT_NEAR(s.y, 0.0, 1e-12);

  Load({{"Main Stick/Calibration", "0 0 0 0 0 0 0 0"}});
  Deflect(0.5, 0);
  EXPECT_NEAR(m_stick.GetState().x, 0.5, 1e-12) << "a zero sample falls back to the gate";

  // With the gate at 0 as well, the fallback is itself a zero radius; the position must still come
  // out as exactly 0.
  Load({{"Main Stick/Calibration", "0 0 0 0 0 0 0 0"}, {"Main Stick/Gate Size", "0"}});
  Deflect(0.5, 0);
  EXPECT_EQ(m_stick.GetState().x, 0.0) << "no gate and no calibration: no position, not NaN";

  Load({{"Main Stick/Calibration", "100.00"}});
  EXPECT_DOUBLE_EQ(m_stick.GetInputRadiusAtAngle(1.0), 1.0);
}

TEST_F(AnalogStickTest, StickKeysRoundTrip)
{
  Load({{"Main Stick/Calibration", "100 141.42 x"},
        {"Main Stick/Center", "1 2 3"},
        {"Main Stick/Modifier/Range", "75"}});
  ASSERT_EQ(m_stick.calibration.size(), 3u);
  EXPECT_DOUBLE_EQ(m_stick.calibration[1], 1.4142);
  EXPECT_DOUBLE_EQ(m_stick.calibration[2], 1.0) << "an unreadable entry stays 1.0";
  EXPECT_EQ(m_stick.center.x, 0.0) << "three numbers are no centre";
  EXPECT_EQ(m_stick.controls[4]->control_ref->range, 0.75);

  Common::IniFile::Section section("Pad1");
  m_stick.SaveConfig(&section, "");
  std::string text;
  section.Get("Main Stick/Calibration", &text);
  EXPECT_EQ(text, "100.00 141.42 100.00");
  EXPECT_FALSE(section.Exists("Main Stick/Center"));
  EXPECT_FALSE(section.Exists("Main Stick/Gate Size")) << "the default is not written";
  section.Get("Main Stick/Modifier/Range", &text);
  EXPECT_EQ(text, Common::DoubleToString(75));

  m_stick.controls[4]->control_ref->range = 0.5;
  m_stick.center = {0.5, 0};
  m_stick.calibration.clear();
  // This save goes into the section that still holds the first save's keys, so their absence shows
  // that saving a default deletes an old key and does not merely skip it.
  m_stick.SaveConfig(&section, "");
  EXPECT_FALSE(section.Exists("Main Stick/Modifier/Range"));
  EXPECT_FALSE(section.Exists("Main Stick/Calibration"));
  section.Get("Main Stick/Center", &text);
  EXPECT_EQ(text, "50.00 0.00");
}

TEST_F(AnalogStickTest, HugeOrOddCalibrationListsLoadWithoutHarm)
{
  std::string huge;
  for (int i = 0; i < 200000; ++i)
    huge += "100 ";
  Load({{"Main Stick/Calibration", huge.c_str()}});
  EXPECT_LE(m_stick.calibration.size(), 1024u);
  Load({{"Main Stick/Calibration", "nan inf -1e999 1e999 100"}});
  for (double sample : m_stick.calibration)
    EXPECT_TRUE(std::isfinite(sample));
  Deflect(1, 1);
  const auto s = m_stick.GetState();
  EXPECT_TRUE(std::isfinite(s.x) && std::isfinite(s.y));
}

TEST_F(AnalogStickTest, AnOverrideReplacesOnlyTheAxisItAnswers)
{
  Deflect(0.5, 0.25);
  const ControllerEmu::InputOverrideFunction override =
      [](std::string_view group, std::string_view axis, double) -> std::optional<double>
  {
    if (group == "Main Stick" && axis == "X")
      return -1.0;
    return std::nullopt;
  };
  const auto s = m_stick.GetState(override);
  EXPECT_EQ(s.x, -1.0);
  EXPECT_NEAR(s.y, 0.25, 1e-12);
}
