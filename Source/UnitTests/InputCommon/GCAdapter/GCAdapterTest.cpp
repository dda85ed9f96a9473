/*
 * Runs the adapter driver against a fake libusb and checks plugging, reading, rumble, claim errors
 * and shutdown. A test builds a report, hands it to FakeLibusb, plugs the fake in and calls
 * Start(); the driver's threads then find, claim and read it. Results show in the pad status, the
 * fake's list of writes and the captured log. Because the threads keep their own time, expected
 * changes are awaited with WaitFor, and things that must not happen get a short sleep in which to
 * show up. Threads must be shut down before a log capture ends or the settings go.
 */
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <libusb.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/GCAdapter.h"
#include "InputCommon/GCAdapter/FakeLibusb.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/WaitFor.h"

namespace
{
// Values of a port's device setting: 12 on a port makes the driver scan for the adapter, while
// with 6 on the ports it stays idle.
constexpr int kAdapterDevice = 12;
constexpr int kControllerDevice = 6;
// Bit added to the button word of the first status after a connection; kNoController is instead
// the whole word for an empty port of a claimed adapter.
constexpr u16 kOrigin = 0x2000;
constexpr u16 kNoController = 0x8000;

struct PortBlock
{
  // 0x10 marks a wired controller and 0x20 a wireless one; with both set it counts as wired, and 0
  // is an empty port.
  u8 status = 0;
  u8 buttons1 = 0;
  u8 buttons2 = 0;
  // In sending order: main stick x and y, second stick x and y, left and right trigger. The
  // defaults are centred sticks and released triggers.
  std::array<u8, 6> analog{0x80, 0x80, 0x80, 0x80, 0, 0};
};

// Lays out one kind byte and nine bytes per port, 1 + 4 * 9 = 37 in all, so port 2 starts at byte
// 19. Report({}) describes four empty ports.
std::vector<u8> Report(const std::array<PortBlock, 4>& ports)
{
  std::vector<u8> report{0x21};
  for (const PortBlock& port : ports)
  {
    report.insert(report.end(), {port.status, port.buttons1, port.buttons2});
    report.insert(report.end(), port.analog.begin(), port.analog.end());
  }
  return report;
}

// Long enough for a loaded machine; the adapter's own periods are a second at most.
bool WaitFor(const std::function<bool()>& condition)
{
  // The leading :: is needed: this one-argument function hides the global helper inside the
  // namespace.
  return ::WaitFor(condition, std::chrono::seconds(5));
}

// The rumble command is 0x11 followed by one motor byte per port.
const std::vector<u8> kResetRumble{0x11, 0, 0, 0, 0};

class GCAdapterTest : public testing::Test
{
protected:
  void SetUp() override
  {
    FakeLibusb::Reset();
    // Adds a base layer only when there is none, and remembers it so that TearDown removes no
    // layer it did not insert.
    if (!Config::GetLayer(Config::LayerType::Base))
    {
      Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
      m_own_layer = true;
    }
    SetPortDevice(0, kAdapterDevice);
  }
  void TearDown() override
  {
    // Comes first: the driver's threads may still use the settings changed below and the callback
    // that captured this fixture.
    GCAdapter::Shutdown();
    for (int port = 0; port < 4; ++port)
    {
      SetPortDevice(port, kControllerDevice);
      Config::SetBase(Config::GetInfoForAdapterRumble(port), true);
    }
    if (m_own_layer)
      Config::RemoveLayer(Config::LayerType::Base);
  }

  static void SetPortDevice(int port, int type)
  {
    Config::SetBase(Config::GetInfoForSIDevice(port), type);
  }

  void Start()
  {
    // The callback reads the member when called, so a test can switch determinism on and off while
    // the driver runs.
    GCAdapter::Init({.game_time = {}, .wants_determinism = [this] { return m_determinism; }});
  }

  // An adapter with a wired controller on port 0 and a wireless one on port 1, claimed and read.
  void StartWithControllers(PortBlock port0 = {.status = 0x14})
  {
    // The report is in place before the plug, so the first successful read already shows both
    // controllers.
    FakeLibusb::SetReport(Report({port0, PortBlock{.status = 0x24}, {}, {}}));
    FakeLibusb::Plug();
    Start();
    ASSERT_TRUE(WaitFor([] { return GCAdapter::IsPortConnected(0); }));
    ASSERT_TRUE(GCAdapter::IsDetected(nullptr));
  }

  bool m_own_layer = false;
  bool m_determinism = false;
};

TEST_F(GCAdapterTest, NothingRunsUntilAPortUsesTheAdapter)
{
  SetPortDevice(0, kControllerDevice);
  FakeLibusb::Plug();
  LogCapture log({"CI"});
  Start();
  // Absence cannot be awaited, so the driver gets 50 ms in which a wrongly started scan would list
  // devices.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(FakeLibusb::DeviceListCalls(), 0);
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0);
  EXPECT_FALSE(GCAdapter::IsDetected(nullptr));

  // Choosing the adapter for a port starts the scan.
  FakeLibusb::SetReport(Report({PortBlock{.status = 0x10}, {}, {}, {}}));
  // Port 2 is switched to the adapter but the controller sits on port 0: one port's setting starts
  // the scan, and the report decides which ports are connected.
  SetPortDevice(2, kAdapterDevice);
  EXPECT_TRUE(WaitFor([] { return GCAdapter::IsPortConnected(0); }));
  GCAdapter::Shutdown();
  const std::string text = log.Take();
  // First and last match being the same place means the thread did not start twice.
  EXPECT_EQ(text.find("GC Adapter scanning thread started"),
            text.rfind("GC Adapter scanning thread started"));
  EXPECT_NE(text.find("Found GC Adapter [Bus:003, Address:007, VID:057E, PID:0337]"),
            std::string::npos);
  EXPECT_NE(text.find("GC Adapter scanning thread stopped"), std::string::npos);
}

TEST_F(GCAdapterTest, TheFirstStatusOfEachNewConnectionAsksForTheOrigin)
{
  // A, D-pad up, Start, L; sticks and triggers as sent.
  StartWithControllers({.status = 0x34, // both presence bits: wired
                        .buttons1 = 0x81,
                        .buttons2 = 0x09,
                        .analog = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60}});
  const GCPadStatus first = GCAdapter::GetPadStatus(0);
  // 0x81 gives A and up (0x0100, 0x0008), 0x09 gives Start and L (0x1000, 0x0040); with the origin
  // bit the word is 0x3148.
  EXPECT_EQ(first.button, 0x0100 | 0x0008 | 0x1000 | 0x0040 | kOrigin);
  EXPECT_EQ(first.stick_x, 0x10);
  EXPECT_EQ(first.stick_y, 0x20);
  EXPECT_EQ(first.substick_x, 0x30);
  EXPECT_EQ(first.substick_y, 0x40);
  EXPECT_EQ(first.trigger_left, 0x50);
  EXPECT_EQ(first.trigger_right, 0x60);
  EXPECT_EQ(first.analog_a, 0);
  // Reading a status uses up the origin request, so the same held buttons now come without it, and
  // stay so on the next call.
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0x0100 | 0x0008 | 0x1000 | 0x0040);
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0x0100 | 0x0008 | 0x1000 | 0x0040);

  // Pulled out: the "no controller" status, or none at all while the run must be
  // deterministic.
  FakeLibusb::SetReport(Report({}));
  ASSERT_TRUE(WaitFor([] { return !GCAdapter::IsPortConnected(0); }));
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, kNoController);
  m_determinism = true;
  ASSERT_TRUE(WaitFor([] { return GCAdapter::GetPadStatus(0).button == 0; }));
  m_determinism = false;

  // Plugged back in, and forgotten on purpose: an origin each time.
  FakeLibusb::SetReport(Report({PortBlock{.status = 0x10, .buttons1 = 0x02}, {}, {}, {}}));
  // Waits on IsPortConnected, not on GetPadStatus, because a status read inside the wait would use
  // up the origin bit expected next.
  ASSERT_TRUE(WaitFor([] { return GCAdapter::IsPortConnected(0); }));
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0x0200 | kOrigin);
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0x0200);
  GCAdapter::ResetDeviceType(0);
  // Here the wait itself takes the status with the origin bit, so the following read must be plain
  // again.
  ASSERT_TRUE(WaitFor([] { return GCAdapter::GetPadStatus(0).button == (0x0200 | kOrigin); }));
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0x0200);
}

TEST_F(GCAdapterTest, AReportOfTheWrongSizeOrKindLeavesThePortsAlone)
{
  // Captured from before the adapter's threads start until they end: the capture rebuilds the
  // log manager when it begins and ends.
  LogCapture log({"CI"});
  StartWithControllers({.status = 0x10, .buttons1 = 0x04});
  // Uses up the origin request, so the comparisons below see the bare button word 0x0400.
  GCAdapter::GetPadStatus(0);
  struct Case
  {
    std::vector<u8> report;
    const char* message;
  };
  // Both bad reports describe four empty ports. If one were accepted, port 0 would disconnect and
  // its button would vanish, which the checks below would notice.
  std::vector<u8> wrong_kind = Report({});
  wrong_kind[0] = 0x22;
  std::vector<u8> short_report = Report({});
  short_report.pop_back();
  for (const Case& c : {Case{short_report, "error reading payload (size: 36, type: 21)"},
                        Case{wrong_kind, "error reading payload (size: 37, type: 22)"}})
  {
    FakeLibusb::SetReport(c.report);
    // Reports arrive every millisecond.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_NE(log.Take().find(c.message), std::string::npos) << c.message;
    EXPECT_TRUE(GCAdapter::IsPortConnected(0)) << c.message;
    EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0x0400) << c.message;
  }
  // TearDown runs after the locals of the test are destroyed, which would be too late for the log
  // capture.
  GCAdapter::Shutdown();
}

TEST_F(GCAdapterTest, OneRumbleReportForEachChangeAndNoneForAWirelessController)
{
  StartWithControllers();
  // The start command, then every motor off once the adapter is claimed (the read thread may
  // turn them off a second time as it starts).
  ASSERT_TRUE(WaitFor([] { return FakeLibusb::Writes().size() >= 2; }));
  // Lets a possible third start-up write arrive, so the count taken next is a stable base for the
  // steps.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const std::vector<std::vector<u8>> start = FakeLibusb::Writes();
  ASSERT_LE(start.size(), 3u);
  EXPECT_EQ(start[0], std::vector<u8>{0x13});
  for (std::size_t i = 1; i < start.size(); ++i)
    EXPECT_EQ(start[i], kResetRumble);

  // Each step is followed by a real change, so a report the step must not send shows up
  // before the change's own.
  struct Step
  {
    const char* what;
    int port;
    u8 value;
    std::vector<u8> sent;
  };
  // Motor values persist between steps: port 0 is still 1 when port 2 goes to 200, giving 11 01 00
  // C8 00. The empty port does get its value sent, unlike the wireless one.
  const Step steps[] = {
      {"motor on", 0, 1, {0x11, 1, 0, 0, 0}},    {"the same value again", 0, 1, {}},
      {"a wireless controller", 1, 1, {}},       {"an empty port", 2, 200, {0x11, 1, 0, 200, 0}},
      {"motor off", 0, 0, {0x11, 0, 0, 200, 0}},
  };
  std::size_t expected_count = start.size();
  for (const Step& step : steps)
  {
    GCAdapter::SetRumble(step.port, step.value);
    if (step.sent.empty())
      continue;
    // Steps that must send nothing leave the count alone, so a stray report makes the next real
    // step's total one too high.
    ++expected_count;
    ASSERT_TRUE(WaitFor([&] { return FakeLibusb::Writes().size() >= expected_count; }))
        << step.what;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::vector<std::vector<u8>> writes = FakeLibusb::Writes();
    ASSERT_EQ(writes.size(), expected_count) << step.what;
    EXPECT_EQ(writes.back(), step.sent) << step.what;
  }

  // A port whose rumble setting is off sends nothing.
  Config::SetBase(Config::GetInfoForAdapterRumble(0), false);
  // Port 0 stays silent, and turning port 2 from 200 to 0 is the real change that follows. One new
  // write with all motors off proves that the 1 was not sent.
  GCAdapter::SetRumble(0, 1);
  GCAdapter::SetRumble(2, 0);
  ASSERT_TRUE(WaitFor([&] { return FakeLibusb::Writes().size() > expected_count; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(FakeLibusb::Writes().size(), expected_count + 1);
  EXPECT_EQ(FakeLibusb::Writes().back(), kResetRumble);

  // The core's pause turns every motor off at once.
  GCAdapter::SetRumble(2, 9);
  GCAdapter::ResetRumble();
  // The three writes are port 2's stop above, the value 9 and the reset. Only the size of the last
  // is checked, which holds whichever of the final two lands last.
  ASSERT_TRUE(WaitFor([&] { return FakeLibusb::Writes().size() >= expected_count + 3; }));
  EXPECT_EQ(FakeLibusb::Writes().back().size(), 5u);
}

TEST_F(GCAdapterTest, UnpluggingDuringAReadReleasesTheAdapterPromptly)
{
  struct Case
  {
    const char* what;
    bool hotplug;
    const char* message;
  };
  for (const Case& c :
       {Case{"hot-plug departure", true, "GC Adapter detached"},
        Case{"failing reads", false, "Read: continuously failing transfers, resetting."}})
  {
    SCOPED_TRACE(c.what);
    FakeLibusb::Reset();
    // Without hot-plug support no departure event arrives, and the driver must notice the loss
    // from its failing reads.
    FakeLibusb::SetHotplugCapability(c.hotplug);
    LogCapture log({"CI"});
    StartWithControllers();
    log.Take();
    const auto unplugged = std::chrono::steady_clock::now();
    FakeLibusb::Unplug();
    if (!WaitFor([] { return !GCAdapter::IsDetected(nullptr); }))
    {
      // The release is stuck behind a read that cannot complete: shutting down would hang too.
      std::fprintf(stderr, "the adapter was not released after the unplug (%s)\n", c.what);
      std::abort();
    }
    // Half a second of failed reads at most, and the scan's next pass.
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(3));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string text = log.Take();
    EXPECT_NE(text.find("GC Adapter detached"), std::string::npos);
    EXPECT_NE(text.find(c.message), std::string::npos);
    EXPECT_NE(text.find("GCAdapter read thread stopped"), std::string::npos);
    EXPECT_NE(text.find("GCAdapter write thread stopped"), std::string::npos);
    EXPECT_FALSE(GCAdapter::IsDetected(nullptr));
    EXPECT_FALSE(GCAdapter::IsPortConnected(0));
    // With no adapter the word is 0, not the kNoController value of an empty port on a claimed
    // one.
    EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0);

    // Found again by a later scan.
    FakeLibusb::Plug();
    // The fake keeps its report across the unplug, so plugging in is enough to bring port 0 back,
    // as a new connection that asks for the origin.
    EXPECT_TRUE(WaitFor([] { return GCAdapter::IsPortConnected(0); }));
    EXPECT_EQ(GCAdapter::GetPadStatus(0).button & kOrigin, kOrigin);
    // Ends the threads before this pass's log capture goes and before the next pass resets the
    // fake.
    GCAdapter::Shutdown();
  }
}

TEST_F(GCAdapterTest, AnAdapterThatCannotBeClaimedReportsTheErrorAndIsTriedAgain)
{
  FakeLibusb::SetClaimError(LIBUSB_ERROR_BUSY);
  FakeLibusb::SetReport(Report({PortBlock{.status = 0x10}, {}, {}, {}}));
  FakeLibusb::Plug();
  LogCapture log({"CI"});
  Start();
  const char* error = nullptr;
  // The error stays null until a claim has been tried, so "not detected" alone would pass too
  // early. The call must stand left of the null check, since it fills the pointer.
  ASSERT_TRUE(WaitFor([&] { return !GCAdapter::IsDetected(&error) && error != nullptr; }));
  EXPECT_STREQ(error, libusb_strerror(LIBUSB_ERROR_BUSY));
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0);

  FakeLibusb::SetClaimError(LIBUSB_SUCCESS);
  // Nothing is plugged in again, so detection shows that the scan retries the claim by itself.
  EXPECT_TRUE(WaitFor([] { return GCAdapter::IsDetected(nullptr); }));
  GCAdapter::Shutdown();
  EXPECT_TRUE(log.Contains("libusb_claim_interface failed: "));
}

TEST_F(GCAdapterTest, ShutdownStopsTheReadThreadWhileTheMotorsAreBeingReset)
{
  StartWithControllers();
  // Keeps the reset's write pending for 200 ms, long enough for Shutdown to be called in the
  // middle of it.
  FakeLibusb::SetWriteDelay(std::chrono::milliseconds(200));
  std::thread pause([] { GCAdapter::ResetRumble(); });
  ASSERT_TRUE(WaitFor([] { return FakeLibusb::WritesInFlight() == 1; }));
  GCAdapter::Shutdown();
  pause.join();
  // The fake counts reads; with one report a millisecond, a surviving read thread would raise the
  // number well within the 50 ms.
  const int reads = FakeLibusb::Reads();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(FakeLibusb::Reads(), reads) << "the read thread outlived the shutdown";
  EXPECT_FALSE(GCAdapter::IsDetected(nullptr));
}

TEST_F(GCAdapterTest, InitWithAnAdapterClaimedChangesNothing)
{
  StartWithControllers();
  // Uses up the origin request. Had the second Init dropped and claimed the adapter again, the
  // last status would carry the bit anew.
  GCAdapter::GetPadStatus(0);
  Start();
  EXPECT_TRUE(GCAdapter::IsDetected(nullptr));
  EXPECT_EQ(GCAdapter::GetPadStatus(0).button, 0) << "no second origin";
}
} // namespace
