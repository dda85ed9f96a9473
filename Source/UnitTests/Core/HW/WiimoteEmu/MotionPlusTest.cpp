#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/MotionPlus.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using WiimoteEmu::InputSnapshot;
using WiimoteEmu::MotionPlus;
using WiimoteEmu::MotionPlusSnapshot;

constexpr u8 kActiveSlave = 0x52;
constexpr u8 kInactiveSlave = 0x53;

// Values of our own for the challenge, small enough to check by hand.
const WiimoteEmu::MotionPlusChallengeValues kTestValues{
    {0x3A, 0x91, 0x07, 0xC4, 0x5E, 0x22, 0xF0, 0x18, 0x6D, 0xB3, 0x4F, 0x80, 0x01, 0x99, 0x2C, 0xE7,
     0x75, 0x0B, 0xD2, 0x46, 0x63, 0xAF, 0x10, 0x38, 0xC9, 0x5A, 0x84, 0x27, 0xEE, 0x02, 0x6B},
    "1340780792994259709957402499820584612747936582059239337772356144372176403007354697680187429816"
    "6903427690031858186486050853753882811946569946433649006084171",
    "8234509871209384719283749182734981273498172349817234981723498172349817234"};

std::string Hex(std::span<const u8> bytes)
{
  std::string text;
  for (const u8 byte : bytes)
    text += fmt::format("{:02x}", byte);
  return text;
}

// What Python's integers make of the test values, as 64 big-endian bytes in hex.
std::string PythonChallenge(const std::string& expression)
{
  const std::string script = fmt::format(
      "M = int('{}', 16); N = {}; K = {}; print(({}).to_bytes(64, 'big').hex())",
      Hex(kTestValues.message), kTestValues.modulus, kTestValues.multiplier, expression);
  const auto lines = TestPeer::RunLines("python3 -c " + TestPeer::ShellQuote(script));
  return lines.empty() ? std::string() : lines[0];
}

class MotionPlusTest : public testing::Test
{
protected:
  void SetUp() override
  {
    m_motion_plus.Reset();
    m_nunchuk.Reset();
    m_classic.Reset();
  }

  void Updates(int count)
  {
    for (int i = 0; i < count; ++i)
      m_motion_plus.Update(InputSnapshot{});
  }
  int Write(u8 slave, u8 address, u8 value)
  {
    return m_motion_plus.BusWrite(slave, address, 1, &value);
  }
  std::optional<u8> Read(u8 slave, u8 address)
  {
    u8 value = 0;
    if (m_motion_plus.BusRead(slave, address, 1, &value) != 1)
      return std::nullopt;
    return value;
  }
  u8 Register(u8 address) const { return m_motion_plus.GetRegisters()[address]; }
  std::string ChallengeRegisters() const
  {
    std::array<u8, 64> result;
    const auto& registers = m_motion_plus.GetRegisters();
    std::reverse_copy(registers.begin() + 0x50, registers.begin() + 0x90, result.begin());
    return Hex(result);
  }
  // Activated in a mode and through both challenge steps.
  void Activate(MotionPlus::PassthroughMode mode)
  {
    ASSERT_EQ(Write(kInactiveSlave, MotionPlus::kPassthroughMode, static_cast<u8>(mode)), 1);
    Updates(4 + 100);
    ASSERT_EQ(Register(MotionPlus::kChallengeProgress), 0x0E);
  }
  std::array<u8, 6> Report(const MotionPlusSnapshot& snapshot = {})
  {
    m_motion_plus.PrepareInput(snapshot);
    std::array<u8, 6> data;
    EXPECT_EQ(m_motion_plus.BusRead(kActiveSlave, 0, 6, data.data()), 6);
    return data;
  }

  MotionPlus m_motion_plus{kTestValues};
  WiimoteEmu::Nunchuk m_nunchuk;
  WiimoteEmu::Classic m_classic;
};

TEST_F(MotionPlusTest, ActivationChallengeAndDeactivationFollowTheirUpdateCounts)
{
  // Each step: a write (or none), then some updates, then what answers where.
  struct Step
  {
    const char* what;
    u8 slave;
    u8 address;
    u8 value;
    int updates;
    std::optional<u8> progress;
    bool answers_active;
    bool answers_inactive;
    bool detect;
  };
  constexpr u8 kNone = 0;
  const std::array<Step, 11> steps{{
      {"reset", kNone, 0, 0, 0, 0x00, false, true, false},
      {"mode 0x04 written", kInactiveSlave, 0xFE, 0x04, 0, 0x00, false, false, false},
      {"3 updates on", kNone, 0, 0, 3, 0x00, false, false, false},
      {"the 4th update", kNone, 0, 0, 1, 0x02, true, false, true},
      {"99 more", kNone, 0, 0, 99, 0x02, true, false, true},
      {"the 100th", kNone, 0, 0, 1, 0x0E, true, false, true},
      {"0xF1 written", kActiveSlave, 0xF1, 0x01, 0, 0x14, true, false, true},
      {"100 updates on", kNone, 0, 0, 100, 0x1A, true, false, true},
      {"0xF0 written", kActiveSlave, 0xF0, 0x55, 0, std::nullopt, false, false, false},
      {"4 updates on", kNone, 0, 0, 4, std::nullopt, false, true, false},
      {"mode 0x05 again", kInactiveSlave, 0xFE, 0x05, 4 + 100, 0x0E, true, false, true},
  }};
  for (const Step& step : steps)
  {
    SCOPED_TRACE(step.what);
    if (step.slave != kNone)
    {
      ASSERT_EQ(Write(step.slave, step.address, step.value), 1);
    }
    Updates(step.updates);
    if (step.progress)
    {
      EXPECT_EQ(Register(MotionPlus::kChallengeProgress), *step.progress);
    }
    EXPECT_EQ(Read(kActiveSlave, 0xFC).has_value(), step.answers_active);
    EXPECT_EQ(Read(kInactiveSlave, 0xFC).has_value(), step.answers_inactive);
    if (step.answers_active)
    {
      EXPECT_EQ(Read(kActiveSlave, 0xFC), 0xA4);
    }
    if (step.answers_inactive)
    {
      EXPECT_EQ(Read(kInactiveSlave, 0xFC), 0xA6);
    }
    EXPECT_EQ(m_motion_plus.ReadDeviceDetectPin(), step.detect);
  }
}

TEST_F(MotionPlusTest, ChallengeResultsMatchPythonsIntegers)
{
  // A parameter of 0 makes the second step quick and its result the message itself.
  struct Case
  {
    u8 parameter;
    int second_step_updates;
    const char* second;
  };
  for (const Case& c : {Case{1, 100, "M * K % N"}, Case{0, 6, "M"}})
  {
    SCOPED_TRACE(c.second);
    m_motion_plus.Reset();
    Activate(MotionPlus::PassthroughMode::None);
    EXPECT_EQ(ChallengeRegisters(), PythonChallenge("pow(M, 2, N)"));
    ASSERT_EQ(Write(kActiveSlave, MotionPlus::kChallengeParameter, c.parameter), 1);
    Updates(c.second_step_updates - 1);
    EXPECT_EQ(Register(MotionPlus::kChallengeProgress), 0x14);
    Updates(1);
    EXPECT_EQ(Register(MotionPlus::kChallengeProgress), 0x1A);
    EXPECT_EQ(ChallengeRegisters(), PythonChallenge(c.second));
  }
}

TEST(MotionPlusChallengeTest, WithoutValuesTheResultStaysZeroAndSaysWhyOnce)
{
  LogCapture log{"Wiimote"};
  for (int device = 0; device < 2; ++device)
  {
    MotionPlus motion_plus(std::nullopt);
    motion_plus.Reset();
    const u8 mode = 0x04;
    ASSERT_EQ(motion_plus.BusWrite(kInactiveSlave, 0xFE, 1, &mode), 1);
    for (int i = 0; i < 104; ++i)
      motion_plus.Update(InputSnapshot{});
    EXPECT_EQ(motion_plus.GetRegisters()[0xF7], 0x0E) << "the challenge still goes on";
    const auto& registers = motion_plus.GetRegisters();
    EXPECT_TRUE(std::all_of(registers.begin() + 0x50, registers.begin() + 0x90,
                            [](u8 byte) { return byte == 0; }));
  }
  EXPECT_EQ(log.Count("M+ challenge values are not built in"), 1u);
}

TEST(MotionPlusChallengeTest, ResultsThatDoNotFitOrParseAreNone)
{
  WiimoteEmu::MotionPlusChallengeValues values = kTestValues;
  // With a modulus of 200 digits M² (62 bytes) is its own remainder and fits, while M × K
  // reduced by it still takes more than 64 bytes.
  const std::string modulus(200, '9');
  const std::string multiplier(150, '7');
  values.modulus = modulus;
  values.multiplier = multiplier;
  EXPECT_TRUE(WiimoteEmu::ComputeChallengeResult(values, false, true));
  EXPECT_FALSE(WiimoteEmu::ComputeChallengeResult(values, true, true));
  for (const char* modulus : {"", "0", "12x4", "-7"})
  {
    values = kTestValues;
    values.modulus = modulus;
    EXPECT_FALSE(WiimoteEmu::ComputeChallengeResult(values, false, true)) << modulus;
  }
}

TEST_F(MotionPlusTest, CalibrationChecksumIsZlibsCrc32)
{
  std::array<u8, 32> calibration;
  ASSERT_EQ(m_motion_plus.BusRead(kInactiveSlave, 0x20, 32, calibration.data()), 32);
  const std::string script =
      fmt::format("import zlib; b = bytes.fromhex('{}'); c = zlib.crc32(b[0:14] + b[16:30]); "
                  "print('%04x %04x' % (c >> 16, c & 0xFFFF))",
                  Hex(calibration));
  const auto lines = TestPeer::RunLines("python3 -c " + TestPeer::ShellQuote(script));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(fmt::format("{:02x}{:02x} {:02x}{:02x}", calibration[14], calibration[15],
                        calibration[30], calibration[31]),
            lines[0]);
  EXPECT_EQ(Hex(std::span(calibration).first(14)), "800080008000"
                                                   "3c00c4003c00"
                                                   "c80b");
}

TEST_F(MotionPlusTest, RatesAndTheirRangeFlagsInTheDataBytes)
{
  Activate(MotionPlus::PassthroughMode::None);
  const MotionPlusSnapshot snapshot{{0x1234, 0x2ABC, 0x3FFF}, {true, false, true}};
  const auto data = Report(snapshot);
  const u16 z = data[0] | (data[3] >> 2) << 8;
  const u16 y = data[1] | (data[4] >> 2) << 8;
  const u16 x = data[2] | (data[5] >> 2) << 8;
  EXPECT_EQ(x, 0x1234);
  EXPECT_EQ(y, 0x2ABC);
  EXPECT_EQ(z, 0x3FFF);
  EXPECT_EQ(data[3] & 0x03, 0x03) << "slow Z, slow X";
  EXPECT_EQ(data[4] & 0x02, 0x00) << "fast Y";
  EXPECT_EQ(data[5] & 0x03, 0x02) << "MotionPlus data";

  // At rest the reset calibration turns the neutral value into no rotation.
  std::array<u8, 32> calibration;
  ASSERT_EQ(m_motion_plus.BusRead(kActiveSlave, 0x20, 32, calibration.data()), 32);
  std::array<u8, 26> blocks;
  std::copy_n(calibration.begin(), 13, blocks.begin());
  std::copy_n(calibration.begin() + 16, 13, blocks.begin() + 13);
  const MotionPlusSnapshot neutral = WiimoteEmu::GyroToRaw({});
  EXPECT_EQ(neutral, (MotionPlusSnapshot{{0x2000, 0x2000, 0x2000}, {true, true, true}}));
  const Common::Vec3 rates = WiimoteEmu::MotionPlusRatesFromRaw(neutral, blocks);
  EXPECT_EQ(rates.x, 0);
  EXPECT_EQ(rates.y, 0);
  EXPECT_EQ(rates.z, 0);
  // Zero 0x8000 and scale 0x9000 on every axis; full scale 100 × 6 °/s in the fast block and
  // 10 × 6 °/s in the slow one. A quarter of the scale is a quarter of the full-scale rate,
  // negated about X and Z; an odd raw value fills both new low bits.
  std::array<u8, 26> custom{};
  for (int block = 0; block < 2; ++block)
  {
    for (int i = 0; i < 3; ++i)
    {
      custom[block * 13 + 2 * i] = 0x80;
      custom[block * 13 + 6 + 2 * i] = 0x90;
    }
    custom[block * 13 + 12] = block == 0 ? 100 : 10;
  }
  const Common::Vec3 turned = WiimoteEmu::MotionPlusRatesFromRaw(
      MotionPlusSnapshot{{0x2100, 0x2100, 0x1F01}, {false, true, false}}, custom);
  constexpr float kRadiansPerDegree = 0.017453292f;
  EXPECT_FLOAT_EQ(turned.x, -0.25f * 600 * kRadiansPerDegree);
  EXPECT_FLOAT_EQ(turned.y, 0.25f * 60 * kRadiansPerDegree);
  EXPECT_FLOAT_EQ(turned.z, (0x7C07 - 0x8000) / float(0x1000) * -600 * kRadiansPerDegree);
  // A block whose scale is its zero gives no rate rather than a division by zero.
  std::array<u8, 26> flat{};
  EXPECT_EQ(WiimoteEmu::MotionPlusRatesFromRaw(neutral, flat).x, 0);
}

TEST_F(MotionPlusTest, PassthroughAlternatesWithTheExtensionsBitsInPlace)
{
  struct Case
  {
    MotionPlus::PassthroughMode mode;
    WiimoteEmu::EncryptedExtension* extension;
    InputSnapshot::Extension number;
    std::array<u8, 6> data;
    // The accessory's bytes after the round trip: the bits the six bytes have no room for.
    std::array<u8, 6> expected;
  };
  // The Nunchuk loses the lowest bit of each acceleration (each takes its neighbour's value);
  // the Classic Controller the lowest bit of each left-stick axis, and byte 4's bit 0 reads set.
  const std::array<Case, 2> cases{{
      {MotionPlus::PassthroughMode::Nunchuk,
       &m_nunchuk,
       InputSnapshot::Extension::Nunchuk,
       {0x12, 0xEF, 0x81, 0x7E, 0xB2, 0b10011001},
       {0x12, 0xEF, 0x81, 0x7E, 0xB2, 0b11001101}},
      {MotionPlus::PassthroughMode::Classic,
       &m_classic,
       InputSnapshot::Extension::Classic,
       {0b10100000, 0b01000011, 0x5A, 0xC3, 0b11110110, 0b11111101},
       {0b10100000, 0b01000011, 0x5A, 0xC3, 0b11110111, 0b11111101}},
  }};
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<int>(c.mode));
    m_motion_plus.Reset();
    m_motion_plus.GetExtPort().AttachExtension(c.extension);
    c.extension->Reset();
    InputSnapshot snapshot;
    snapshot.extension = c.number;
    snapshot.extension_data = c.data;
    c.extension->Update(snapshot);
    Activate(c.mode);
    // The extension behind was found and identified.
    EXPECT_EQ(Register(0xF9), c.extension->GetRegisters()[0xFF]);
    EXPECT_EQ(Register(0x40), c.extension->GetRegisters()[0x20]);

    bool motion_plus_last = false;
    for (int report = 0; report < 4; ++report)
    {
      auto data = Report();
      const bool motion_plus = (data[5] & 0x02) != 0;
      if (report > 0)
      {
        EXPECT_NE(motion_plus, motion_plus_last) << report;
      }
      motion_plus_last = motion_plus;
      EXPECT_EQ(data[4] & 0x01, 0x01) << "the extension is there";
      if (motion_plus)
        continue;
      WiimoteEmu::ApplyPassthroughModifications(static_cast<u8>(c.mode), data);
      EXPECT_EQ(data, c.expected) << report;
    }
  }
}

TEST_F(MotionPlusTest, AccessesOfAnyLengthStayInsideTheRegisters)
{
  m_motion_plus.GetExtPort().AttachExtension(&m_nunchuk);
  // Far more room than any access may take, so a read or write past the registers would show.
  std::vector<u8> buffer(1024, 0x5A);
  for (const bool active : {false, true})
  {
    m_motion_plus.Reset();
    if (active)
      Activate(MotionPlus::PassthroughMode::Nunchuk);
    for (const u8 slave : {kActiveSlave, kInactiveSlave, u8{0x00}, u8{0x7F}})
    {
      for (int address = 0; address < 256; address += 5)
      {
        for (const int count : {-1, 0, 1, 6, 255, 256, 1000})
        {
          const int read =
              m_motion_plus.BusRead(slave, static_cast<u8>(address), count, buffer.data());
          EXPECT_GE(read, 0);
          EXPECT_LE(read, 256 - address);
        }
      }
    }
    // Writes go last: they may switch the device off.
    for (int address = 0; address < 256; address += 5)
    {
      for (const int count : {-1, 0, 1, 6, 255, 256, 1000})
      {
        for (const u8 slave : {kActiveSlave, kInactiveSlave})
        {
          const int written =
              m_motion_plus.BusWrite(slave, static_cast<u8>(address), count, buffer.data());
          EXPECT_GE(written, 0);
          EXPECT_LE(written, 256 - address);
          Updates(1);
        }
      }
    }
  }
}

TEST_F(MotionPlusTest, ModeWritesDuringTheChallenge)
{
  // A supported mode while active and ready keeps the challenge where it is; an unsupported one
  // switches the device off; while still switching on, a supported mode starts over.
  Activate(MotionPlus::PassthroughMode::None);
  ASSERT_EQ(Write(kActiveSlave, MotionPlus::kPassthroughMode, 0x05), 1);
  EXPECT_EQ(Register(MotionPlus::kChallengeProgress), 0x0E);
  EXPECT_EQ(Register(MotionPlus::kActivation), 0xA4);
  ASSERT_EQ(Write(kActiveSlave, MotionPlus::kPassthroughMode, 0x55), 1);
  EXPECT_EQ(Register(MotionPlus::kActivation), 0xA6);
  EXPECT_FALSE(Read(kActiveSlave, 0xFC));
  EXPECT_FALSE(Read(kInactiveSlave, 0xFC)) << "blocked while switching";
  Updates(4);
  ASSERT_EQ(Write(kInactiveSlave, MotionPlus::kPassthroughMode, 0x04), 1);
  Updates(2);
  // Active, not yet ready: nothing answers and a mode write cannot reach it.
  EXPECT_EQ(Write(kActiveSlave, MotionPlus::kPassthroughMode, 0x07), 0);
  EXPECT_EQ(Write(kInactiveSlave, MotionPlus::kPassthroughMode, 0x07), 0);
  Updates(2);
  EXPECT_EQ(Register(MotionPlus::kChallengeProgress), 0x02);
  // The second step only starts after the first result.
  ASSERT_EQ(Write(kActiveSlave, MotionPlus::kChallengeParameter, 0x01), 1);
  EXPECT_EQ(Register(MotionPlus::kChallengeProgress), 0x02);
  // A longer write that ends in the mode register stores an unknown mode without a switch; its
  // reports are MotionPlus data, with an error line.
  Updates(100);
  const std::array<u8, 2> tail{0x20, 0x33};
  ASSERT_EQ(m_motion_plus.BusWrite(kActiveSlave, 0xFD, 2, tail.data()), 2);
  EXPECT_EQ(Register(MotionPlus::kActivation), 0xA4);
  LogCapture log{"Wiimote"};
  for (int report = 0; report < 2; ++report)
    EXPECT_EQ(Report()[5] & 0x02, 0x02) << report;
  EXPECT_EQ(log.Count("M+ unknown passthrough-mode 51"), 1u);
}

TEST_F(MotionPlusTest, ExtensionSwapsDuringPassthrough)
{
  m_motion_plus.GetExtPort().AttachExtension(&m_nunchuk);
  Activate(MotionPlus::PassthroughMode::Nunchuk);
  EXPECT_EQ(Report()[5] & 0x02, 0x02);
  EXPECT_EQ(Report()[5] & 0x02, 0x00);

  // The deactivating write reaches the accessory behind as well.
  ASSERT_EQ(Write(kActiveSlave, MotionPlus::kDeactivate, 0xAA), 1);
  EXPECT_EQ(m_nunchuk.GetRegisters()[0xF0], 0xAA);
  ASSERT_EQ(Write(kInactiveSlave, MotionPlus::kDeactivate, 0x55), 0) << "still switching off";
  Updates(4);
  Activate(MotionPlus::PassthroughMode::Nunchuk);
  Report();

  // Unplugged: the extension's turn finds nothing and MotionPlus data follows at once.
  m_motion_plus.GetExtPort().AttachExtension(nullptr);
  Updates(1);
  for (int report = 0; report < 3; ++report)
  {
    const auto data = Report();
    EXPECT_EQ(data[5] & 0x02, 0x02) << report;
    EXPECT_EQ(data[4] & 0x01, 0x00) << report;
  }

  // Another accessory plugged in is identified and takes its turns.
  m_motion_plus.GetExtPort().AttachExtension(&m_classic);
  m_classic.Reset();
  Updates(1);
  EXPECT_EQ(Register(0xF9), 0x01);
  EXPECT_EQ(Register(0xF6), 0x01);
  EXPECT_EQ(Register(0x40), 0xE1);
  EXPECT_EQ(Report()[5] & 0x02, 0x00);
  EXPECT_EQ(Report()[5] & 0x02, 0x02);
}

TEST_F(MotionPlusTest, SavestateMidActivationContinuesTheSameWay)
{
  ASSERT_EQ(Write(kInactiveSlave, MotionPlus::kPassthroughMode, 0x04), 1);
  Updates(50);
  auto saved = SaveToBuffer([&](PointerWrap& p) { m_motion_plus.DoState(p); });

  MotionPlus loaded{kTestValues};
  loaded.Reset();
  ASSERT_TRUE(LoadFromBuffer(saved, [&](PointerWrap& p) { loaded.DoState(p); }));
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { loaded.DoState(p); }), saved);
  for (int i = 0; i < 60; ++i)
  {
    Updates(1);
    loaded.Update(InputSnapshot{});
    ASSERT_EQ(loaded.GetRegisters(), m_motion_plus.GetRegisters()) << i;
  }
  EXPECT_EQ(Register(MotionPlus::kChallengeProgress), 0x0E);
}
} // namespace
