/*
 * Checks the emulated Nunchuk from two sides: the six data bytes it computes from bound inputs,
 * and the register bytes it returns to bus reads at slave 0x52. The computed bytes travel in an
 * InputSnapshot, and Update is the step that makes them readable from register 0. Every test
 * starts from a freshly reset device, and inputs are pressed or released by binding a control to
 * "1" or to an empty expression.
 */
#include <array>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Extension/Nunchuk.h"
#include "TestSupport/Input/BindingFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using WiimoteEmu::InputSnapshot;

constexpr u8 kSlave = 0x52;

class NunchukTest : public testing::Test
{
protected:
  void SetUp() override { m_nunchuk.Reset(); }

  // Each call also advances the simulated motion by one step, so the number and order of calls
  // matter once a motion input is held.
  std::array<u8, 6> Data()
  {
    InputSnapshot snapshot;
    m_nunchuk.BuildExtensionSnapshot(snapshot);
    EXPECT_EQ(snapshot.extension, InputSnapshot::Extension::Nunchuk);
    return snapshot.extension_data;
  }
  std::vector<u8> Registers(u8 address, int count)
  {
    std::vector<u8> bytes(count);
    EXPECT_EQ(m_nunchuk.BusRead(kSlave, address, count, bytes.data()), count);
    return bytes;
  }

  BindingFixture m_binding{{}};
  WiimoteEmu::Nunchuk m_nunchuk;
};

TEST_F(NunchukTest, IdentifierAndCalibrationWithChecksum)
{
  EXPECT_EQ(Registers(0xFA, 6), (std::vector<u8>{0x00, 0x00, 0xA4, 0x20, 0x00, 0x00}));
  // Bytes 14 and 15 are checksums over the 14 before them. Those add up to 1689, which is 0x99
  // modulo 256; 0x99 + 0x55 = 0xEE, and 0xEE + 0x55 = 0x143, kept as 0x43.
  EXPECT_EQ(Registers(0x20, 16), (std::vector<u8>{0x80, 0x80, 0x80, 0x00, 0xB3, 0xB3, 0xB3, 0x00,
                                                  0xE0, 0x20, 0x80, 0xE0, 0x20, 0x80, 0xEE, 0x43}));

  // The console may write over the calibration; an attach resets it.
  const std::array<u8, 4> junk{1, 2, 3, 4};
  ASSERT_EQ(m_nunchuk.BusWrite(kSlave, 0x2C, 4, junk.data()), 4);
  m_nunchuk.Reset();
  EXPECT_EQ(Registers(0x2C, 4), (std::vector<u8>{0x20, 0x80, 0xEE, 0x43}));
}

TEST_F(NunchukTest, AtRestTheStickIsCentredAndGravityPointsUp)
{
  // One g up on Z with zero-g 512 and one-g 716: 716 = 0xB3 << 2, no low bits; no buttons.
  EXPECT_EQ(Data(), (std::array<u8, 6>{0x80, 0x80, 0x80, 0x80, 0xB3, 0x03}));
}

TEST_F(NunchukTest, ButtonsClearTheirActiveLowBits)
{
  struct Case
  {
    const char* button;
    u8 byte5;
  };
  // A released button reads as 1. C clears bit 1 and leaves 0x01, Z clears bit 0 and leaves 0x02.
  for (const Case& c : {Case{"C", 0x01}, Case{"Z", 0x02}})
  {
    m_binding.Bind(m_nunchuk, "Buttons", c.button, "1");
    EXPECT_EQ(Data()[5], c.byte5) << c.button;
    m_binding.Bind(m_nunchuk, "Buttons", c.button, "");
  }
  EXPECT_EQ(Data()[5], 0x03);
}

TEST_F(NunchukTest, StickEndsReachTheByteRange)
{
  struct Case
  {
    const char* control;
    int byte;
    u8 value;
  };
  // Full right and up reach 128 + 127, full left and down 128 - 128.
  for (const Case& c :
       {Case{"Right", 0, 255}, Case{"Left", 0, 0}, Case{"Up", 1, 255}, Case{"Down", 1, 0}})
  {
    m_binding.Bind(m_nunchuk, "Stick", c.control, "1");
    EXPECT_EQ(Data()[c.byte], c.value) << c.control;
    // Released before the next case, or opposite directions would be held together.
    m_binding.Bind(m_nunchuk, "Stick", c.control, "");
  }
}

TEST_F(NunchukTest, UpdateTakesOnlyItsOwnSnapshot)
{
  InputSnapshot snapshot;
  snapshot.extension = InputSnapshot::Extension::Nunchuk;
  snapshot.extension_data = {1, 2, 3, 4, 5, 6};
  m_nunchuk.Update(snapshot);
  EXPECT_EQ(Registers(0, 6), (std::vector<u8>{1, 2, 3, 4, 5, 6}));
  // While the remote switches over from another accessory the data reads as zeros.
  snapshot.extension = InputSnapshot::Extension::Classic;
  // The snapshot still carries 1 to 6, so zeros show that the mismatched data is ignored and that
  // the earlier bytes are cleared as well.
  m_nunchuk.Update(snapshot);
  EXPECT_EQ(Registers(0, 6), (std::vector<u8>(6, 0)));
}

TEST_F(NunchukTest, SavestateKeepsTheMotionMidway)
{
  // Halfway through a tilt the simulated body is moving; a loaded state continues the same way.
  m_binding.Bind(m_nunchuk, "Tilt", "Forward", "1");
  for (int i = 0; i < 10; ++i)
    Data();
  auto saved = SaveToBuffer([&](PointerWrap& p) { m_nunchuk.DoState(p); });

  WiimoteEmu::Nunchuk loaded;
  // The second device needs the same held input, or its next step would head elsewhere even from
  // equal state.
  m_binding.Bind(loaded, "Tilt", "Forward", "1");
  loaded.Reset();
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { loaded.DoState(p); }));
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded.DoState(p); }), saved);
  InputSnapshot next;
  loaded.BuildExtensionSnapshot(next);
  // Both devices take their eleventh step here, one call each.
  EXPECT_EQ(next.extension_data, Data());
  EXPECT_NE(Data(), (std::array<u8, 6>{0x80, 0x80, 0x80, 0x80, 0xB3, 0x03})) << "it did tilt";
}
} // namespace
