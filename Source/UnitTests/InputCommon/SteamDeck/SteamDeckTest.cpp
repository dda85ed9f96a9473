/*
 * Runs the Steam Deck back-end against the fake hidapi and checks which interface it opens, how it
 * decodes reports and when it sends its feature report. A test fills FakeHidapi::Get() before
 * Start, since the devices are listed there, then queues reports and calls UpdateInput to have
 * them read. Results are seen through the device's inputs, the captured log and the counters in
 * the fake.
 */
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/SteamDeck/FakeHidapi.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr double kG = 9.80665;

// A report at rest: 64 bytes, all zero but for the header. The header has to match for the device
// to take the report, as the bad report further down shows.
std::vector<u8> Report()
{
  std::vector<u8> report(64, 0);
  report[0] = 0x01;
  report[2] = 0x09;
  report[3] = 0x40;
  return report;
}

// Writes the low byte first. The value is an int so that signed and unsigned fields both fit:
// -32767 becomes 01 80, and 0xFFFE becomes FE FF.
void Put16(std::vector<u8>& report, std::size_t offset, int value)
{
  report[offset] = static_cast<u8>(value);
  report[offset + 1] = static_cast<u8>(value >> 8);
}

void Put32(std::vector<u8>& report, std::size_t offset, u32 value)
{
  for (int i = 0; i < 4; ++i)
    report[offset + i] = static_cast<u8>(value >> (8 * i));
}

class SteamDeckTest : public testing::Test
{
protected:
  void SetUp() override { FakeHidapi::Get() = {}; }
  // Shutdown closes the device and so still counts in the fake; the reset comes after it.
  void TearDown() override
  {
    m_interface.Shutdown();
    FakeHidapi::Get() = {};
  }

  // The controller interface's start, which builds every back-end and lists their devices.
  void Start() { m_interface.Initialize({}); }

  std::shared_ptr<ciface::Core::Device> Deck() const
  {
    ciface::Core::DeviceQualifier qualifier;
    qualifier.FromString("SteamDeck/0/Steam Deck");
    return m_interface.FindDevice(qualifier);
  }

  // A missing input is reported by name, and -100 then fails the caller's comparison too.
  static double State(const ciface::Core::Device& device, const char* name)
  {
    const ciface::Core::Device::Input* const input = device.FindInput(name);
    EXPECT_NE(input, nullptr) << name;
    return input ? input->GetState() : -100;
  }

  ControllerInterface m_interface;
};

TEST_F(SteamDeckTest, OnlyInterfaceTwoOfTheControlsIsOpened)
{
  struct Case
  {
    const char* what;
    std::vector<FakeHidapi::Interface> interfaces;
    bool found;
  };
  const Case cases[] = {
      {"no device", {}, false},
      {"keyboard and mouse interfaces only", {{"/hid/0", 0}, {"/hid/1", 1}}, false},
      {"all three", {{"/hid/0", 0}, {"/hid/1", 1}, {"/hid/2", 2}, {"/hid/2b", 2}}, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    FakeHidapi::Get() = {};
    FakeHidapi::Get().interfaces = c.interfaces;
    LogCapture log({"CI"});
    Start();
    const bool found = Deck() != nullptr;
    // Device and log are taken before the shutdown, which removes the device and may log more.
    const std::string text = log.Take();
    m_interface.Shutdown();

    EXPECT_EQ(found, c.found);
    EXPECT_NE(text.find("SteamDeck PopulateDevices"), std::string::npos);
    // Covers the entries passed over before the match. The message is built from the index alone,
    // so in the table the paths and numbers below 2 have to equal their position.
    for (std::size_t i = 0; i < c.interfaces.size() && c.interfaces[i].interface_number < 2; ++i)
    {
      EXPECT_NE(
          text.find("Found /hid/" + std::to_string(i) + " (interface " + std::to_string(i) + ")"),
          std::string::npos);
    }
    EXPECT_EQ(text.find("No Steam Deck interface found") != std::string::npos, !c.found);
    EXPECT_EQ(text.find("(interface 2)") != std::string::npos, c.found);
    EXPECT_EQ(text.find("/hid/2b"), std::string::npos) << "the search stops at the first match";
    EXPECT_EQ(FakeHidapi::Get().opened,
              c.found ? std::vector<std::string>{"/hid/2"} : std::vector<std::string>{});
    // The list has to be freed once whether or not a match was found.
    EXPECT_EQ(FakeHidapi::Get().enumerations_freed, 1);
    if (c.found)
    {
      EXPECT_NE(text.find("Found Steam Deck controls at /hid/2"), std::string::npos);
    }
  }
  // Each case resets the fake, so this counts only the last one, after its shutdown.
  EXPECT_EQ(FakeHidapi::Get().closed, 1) << "the device closes its handle when it goes";
}

TEST_F(SteamDeckTest, AnInterfaceThatCannotBeUsedAddsNoDevice)
{
  struct Case
  {
    bool open_fails;
    const char* message;
    int closed;
  };
  // A failed open leaves no handle to close, hence 0. In the second case the open has worked, so
  // the handle must be closed although no device is added.
  for (const Case& c : {Case{true, "Steam Deck controls could not be opened", 0},
                        Case{false, "Steam Deck controls could not be set nonblocking", 1}})
  {
    FakeHidapi::Get() = {};
    FakeHidapi::Get().interfaces = {{"/hid/2", 2}};
    FakeHidapi::Get().open_fails = c.open_fails;
    FakeHidapi::Get().nonblocking_fails = !c.open_fails;
    LogCapture log({"CI"});
    Start();
    EXPECT_EQ(Deck(), nullptr);
    m_interface.Shutdown();
    EXPECT_TRUE(log.Contains(c.message)) << c.message;
    EXPECT_EQ(FakeHidapi::Get().closed, c.closed) << c.message;
  }
}

TEST_F(SteamDeckTest, InputsReadTheNewestGoodReport)
{
  FakeHidapi::Get().interfaces = {{"/hid/2", 2}};
  Start();
  const std::shared_ptr<ciface::Core::Device> deck = Deck();
  ASSERT_NE(deck, nullptr);
  EXPECT_EQ(deck->GetSource(), "SteamDeck");
  EXPECT_EQ(State(*deck, "Left Stick X-"), 0.0) << "all zero before the first report";

  // Both reports are queued for a single update. If only the front one were read, the stick would
  // show 1000 / 32767 and not full left.
  std::vector<u8> stale = Report();
  Put16(stale, 48, 1000);
  std::vector<u8> report = Report();
  Put32(report, 8, 0x80 | 0x4000000); // A, R3
  Put32(report, 12, 0x40000);         // Quick Access
  Put16(report, 48, -32767);          // left stick x
  Put16(report, 54, 32767);           // right stick y
  // As a signed number this would be -2. Read unsigned it is 65534, and divided by 32767 it gives
  // 2.0, so a trigger goes beyond 1.
  Put16(report, 46, 0xFFFE);          // right trigger, unsigned
  Put16(report, 28, -16384);          // accelerometer z
  Put16(report, 24, 16384);           // accelerometer x
  // 8192 counts stand for 500 degrees per second, so 32768 would be 2000. The input gives radians:
  // 500 × π / 180 is about 8.73.
  Put16(report, 34, 32768 / 4);       // gyroscope yaw: 500 degrees per second
  FakeHidapi::Get().reports = {stale, report};
  m_interface.UpdateInput();

  struct Expected
  {
    const char* name;
    double value;
  };
  const Expected expected[] = {
      {"A", 1.0},
      {"B", 0.0},
      {"R3", 1.0},
      {"Quick Access", 1.0},
      {"L4", 0.0},
      {"Left Stick X-", 1.0},
      {"Left Stick X+", -1.0},
      {"Right Stick Y+", 1.0},
      {"R2", 65534.0 / 32767},
      {"Accel Up", kG},
      {"Accel Down", -kG},
      {"Accel Left", kG},
      {"Accel Right", -kG},
      {"Gyro Yaw Left", 500 * 3.14159265358979323846 / 180},
      {"Gyro Yaw Right", -500 * 3.14159265358979323846 / 180},
  };
  for (const Expected& e : expected)
    EXPECT_NEAR(State(*deck, e.name), e.value, 1e-9) << e.name;
  EXPECT_TRUE(deck->FindInput("Left Stick X-")->IsDetectable());
  EXPECT_FALSE(deck->FindInput("Accel Up")->IsDetectable());

  // A report with another header changes nothing.
  std::vector<u8> bad = Report();
  bad[2] = 0x08;
  // With this stick value the input would read 0 if the report were taken, so the 1.0 at the end
  // shows that the earlier state was kept.
  Put16(bad, 48, 0);
  FakeHidapi::Get().reports = {bad};
  LogCapture log({"CI"});
  m_interface.UpdateInput();
  EXPECT_TRUE(log.Contains("Steam Deck bad report"));
  EXPECT_NEAR(State(*deck, "Left Stick X-"), 1.0, 1e-9);
}

TEST_F(SteamDeckTest, FeatureReportGoesOutEveryTwoHundredFiftyUpdates)
{
  FakeHidapi::Get().interfaces = {{"/hid/2", 2}};
  Start();
  ASSERT_NE(Deck(), nullptr);
  std::vector<int> sent_on;
  // A report arrives at every third update only. Counting reports instead of updates would reach
  // 250 first at update 750, so the list of 250, 500 and 750 tells the two apart.
  for (int update = 1; update <= 800; ++update)
  {
    const std::size_t before = FakeHidapi::Get().feature_reports.size();
    // Whether or not reports arrive.
    if (update % 3 == 0)
      FakeHidapi::Get().reports.push_back(Report());
    m_interface.UpdateInput();
    if (FakeHidapi::Get().feature_reports.size() != before)
      sent_on.push_back(update);
  }
  EXPECT_EQ(sent_on, (std::vector<int>{250, 500, 750}));
  // hidapi expects the report ID in front, 0 here, so the buffer is one byte longer than the 64
  // bytes of data. The whole buffer is compared, including the zeros after the first five bytes.
  std::vector<u8> expected(65, 0);
  std::memcpy(expected.data(), std::array<u8, 5>{0x00, 0x87, 0x03, 0x30, 0x18}.data(), 5);
  for (const std::vector<u8>& report : FakeHidapi::Get().feature_reports)
    EXPECT_EQ(report, expected);
}
} // namespace
