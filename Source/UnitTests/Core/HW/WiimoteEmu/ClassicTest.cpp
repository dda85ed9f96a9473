/*
 * Checks the data bytes and the fixed registers of the Classic Controller accessory. The input
 * tests bind expressions to named controls or install an override callback, then call Read(),
 * which builds a new snapshot from the current inputs and unpacks its six bytes. A change of input
 * therefore shows only in a Read() made after it. The accessory is reset before each test, but a
 * binding made inside a test stays until it is replaced.
 */
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Extension/Classic.h"
#include "TestSupport/Input/BindingFixture.h"

namespace
{
using WiimoteEmu::InputSnapshot;

constexpr u8 kSlave = 0x52;

// The fields of the six data bytes, unpacked as the console does.
struct Fields
{
  // The left stick's axes have 6 bits (0 to 63), the right stick's axes and the triggers 5 bits (0
  // to 31).
  int lx, ly, rx, ry, lt, rt;
  u16 buttons;
};

class ClassicTest : public testing::Test
{
protected:
  void SetUp() override { m_classic.Reset(); }

  Fields Read()
  {
    InputSnapshot snapshot;
    m_classic.BuildExtensionSnapshot(snapshot);
    EXPECT_EQ(snapshot.extension, InputSnapshot::Extension::Classic);
    const auto& d = snapshot.extension_data;
    // The right stick's X is spread over three bytes as two, two and one bits: a centred 16 is
    // 0b10000, so d[0] gives 2 << 3 and the other two add 0. Button bits are 0 while pressed; the
    // complement makes a set bit mean pressed.
    return {d[0] & 0x3F,
            d[1] & 0x3F,
            (d[0] >> 6) << 3 | (d[1] >> 6) << 1 | d[2] >> 7,
            d[2] & 0x1F,
            (d[2] >> 5 & 0x03) << 3 | d[3] >> 5,
            d[3] & 0x1F,
            static_cast<u16>(~(d[4] | d[5] << 8))};
  }

  BindingFixture m_binding{{}};
  WiimoteEmu::Classic m_classic;
};

TEST_F(ClassicTest, IdentifierAndCalibrationWithChecksum)
{
  // No snapshot or update comes first, so these registers must be filled by the time Reset()
  // returns.
  std::vector<u8> id(6), calibration(16);
  ASSERT_EQ(m_classic.BusRead(kSlave, 0xFA, 6, id.data()), 6);
  ASSERT_EQ(m_classic.BusRead(kSlave, 0x20, 16, calibration.data()), 16);
  EXPECT_EQ(id, (std::vector<u8>{0x00, 0x00, 0xA4, 0x20, 0x01, 0x01}));
  EXPECT_EQ(calibration, (std::vector<u8>{0xE1, 0x1F, 0x80, 0xE1, 0x1F, 0x80, 0xE1, 0x1F, 0x80,
                                          0xE1, 0x1F, 0x80, 0x00, 0x00, 0x55, 0xAA}));
}

TEST_F(ClassicTest, AtRestSticksAreCentredAndNothingIsPressed)
{
  InputSnapshot snapshot;
  m_classic.BuildExtensionSnapshot(snapshot);
  EXPECT_EQ(snapshot.extension_data[4], 0xFF);
  EXPECT_EQ(snapshot.extension_data[5], 0xFF);
  const Fields f = Read();
  EXPECT_EQ(f.lx, 32);
  EXPECT_EQ(f.ly, 32);
  EXPECT_EQ(f.rx, 16);
  EXPECT_EQ(f.ry, 16);
  EXPECT_EQ(f.lt, 0);
  EXPECT_EQ(f.rt, 0);
}

TEST_F(ClassicTest, EachButtonSetsItsOwnBit)
{
  struct Case
  {
    const char* group;
    const char* control;
    u16 bit;
  };
  for (const Case& c :
       {Case{"Buttons", "A", 0x1000}, Case{"Buttons", "B", 0x4000}, Case{"Buttons", "X", 0x0800},
        Case{"Buttons", "Y", 0x2000}, Case{"Buttons", "ZL", 0x8000}, Case{"Buttons", "ZR", 0x0400},
        Case{"Buttons", "-", 0x0010}, Case{"Buttons", "+", 0x0004}, Case{"Buttons", "Home", 0x0008},
        Case{"Triggers", "L", 0x0020}, Case{"Triggers", "R", 0x0002}, Case{"D-Pad", "Up", 0x0100},
        Case{"D-Pad", "Down", 0x0040}, Case{"D-Pad", "Left", 0x0200},
        Case{"D-Pad", "Right", 0x0080}})
  {
    // Cleared again at the end of the pass, as the comparison is exact: with A left held, B would
    // read 0x5000 instead of 0x4000.
    m_binding.Bind(m_classic, c.group, c.control, "1");
    EXPECT_EQ(Read().buttons, c.bit) << c.group << "/" << c.control;
    m_binding.Bind(m_classic, c.group, c.control, "");
  }
}

TEST_F(ClassicTest, TriggersAnalogAndDigital)
{
  struct Case
  {
    const char* analog;
    int lt;
  };
  // Half way rounds 15.5 up; a pressed digital half reads as full.
  for (const Case& c : {Case{"0", 0}, Case{"0.5", 16}, Case{"1", 31}})
  {
    m_binding.Bind(m_classic, "Triggers", "L-Analog", c.analog);
    m_binding.Bind(m_classic, "Triggers", "R-Analog", c.analog);
    const Fields f = Read();
    EXPECT_EQ(f.lt, c.lt) << c.analog;
    EXPECT_EQ(f.rt, c.lt) << c.analog;
    EXPECT_EQ(f.buttons, 0) << c.analog;
  }
  // With the analog input back at 0, the 31 below can come only from the digital press.
  m_binding.Bind(m_classic, "Triggers", "L-Analog", "0");
  m_binding.Bind(m_classic, "Triggers", "L", "1");
  const Fields f = Read();
  EXPECT_EQ(f.lt, 31);
  EXPECT_EQ(f.buttons, WiimoteEmu::Classic::kTriggerL);
}

TEST_F(ClassicTest, StickEndsReachTheirRanges)
{
  struct Case
  {
    double x, y;
    int lx, ly, rx, ry;
  };
  for (const Case& c : {Case{-1, 1, 0, 63, 0, 31}, Case{1, -1, 63, 0, 31, 0}})
  {
    // Both sticks get the same corner: x = -1, y = 1 must give 0 and 63 on the left but 0 and 31
    // on the right. Groups answered with nullopt are not overridden.
    m_classic.SetOverrideCallback(
        [&](std::string_view group, std::string_view control, double) -> std::optional<double>
        {
          if (!group.ends_with("Stick"))
            return std::nullopt;
          return control == "X" ? c.x : c.y;
        });
    const Fields f = Read();
    EXPECT_EQ(f.lx, c.lx);
    EXPECT_EQ(f.ly, c.ly);
    EXPECT_EQ(f.rx, c.rx);
    EXPECT_EQ(f.ry, c.ry);
  }
}
} // namespace
