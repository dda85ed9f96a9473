// The scanner over a bus whose devices the test plugs and unplugs, with a recording interface.

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/Core.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/USBScanner.h"
#include "Core/Movie.h"
#include "Core/System.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/ThreadNames.h"
#include "TestSupport/WaitFor.h"
#include "USBDevices.h"
#include "USBFixture.h"

namespace
{
using Changes = std::vector<std::string>;

// Drives the USB scanner through a test bus and checks what a recording interface is told. A test
// plugs devices and sets the passthrough list before OpenHost, because the first open already
// delivers the first pass's result. Changes arrive as "+vid:pid" or "-vid:pid" strings with "done"
// closing a batch, and they pile up in the host until ClearChanges. Expected changes are polled
// for with ChangesAre, while absence is checked after SomePasses has let the scan run on.
// Resetting m_host stops the scan and ends the life of the reference OpenHost returned.
class USBScannerTest : public USBFixture
{
protected:
  bool ChangesAre(const RecordingHost& host, const Changes& expected)
  {
    return WaitFor([&] { return host.Changes() == expected; }, std::chrono::seconds(3));
  }
  // A few scan periods.
  static void SomePasses() { std::this_thread::sleep_for(std::chrono::milliseconds(250)); }
};

TEST_F(USBScannerTest, ItsLibusbContextAndEventThreadAreMadeOnFirstUseOnly)
{
  const auto event_threads = []
  {
    const std::vector<std::string> names = ThreadNames();
    return std::count(names.begin(), names.end(), "libusb thread");
  };
  // Counted before the scanner exists, so event threads already running in the process do not
  // upset the comparisons below.
  const auto before = event_threads();
  IOS::HLE::USBScanner scanner(Core::System::GetInstance());
  // Time enough for a thread started with the scanner to have named itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(event_threads(), before);
  const LibusbUtils::Context& context = scanner.GetContext();
  EXPECT_TRUE(context.IsValid());
  EXPECT_EQ(&scanner.GetContext(), &context);
  // A new thread takes its name a little after it starts, hence the polling; exactly one more is
  // accepted, although GetContext was called twice.
  EXPECT_TRUE(WaitFor([&] { return event_threads() == before + 1; }, std::chrono::seconds(3)));
}

TEST_F(USBScannerTest, OnlyListedDevicesAppearAndEachRealChangeIsToldOnce)
{
  Plug(USBDevices::kPad);
  Plug(USBDevices::kLiar);
  // Plugged but left out of the list below, so it must show up neither in the host's changes nor
  // in the log.
  Plug(USBDevices::kOther);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308,abcd:1234"));
  LogCapture log({"IOS_USB"});
  RecordingHost& host = OpenHost();
  // The first open delivers the first pass's list, in id order.
  EXPECT_EQ(host.Changes(), (Changes{"+057e:0308", "+abcd:1234", "done"}));
  host.ClearChanges();
  SomePasses();
  EXPECT_TRUE(host.Changes().empty());

  Unplug(USBDevices::kLiarPath);
  EXPECT_TRUE(ChangesAre(host, {"-abcd:1234", "done"}));
  Plug(USBDevices::kLiar);
  // The host was not cleared after the unplug, so the removal batch still leads the expected list.
  EXPECT_TRUE(ChangesAre(host, {"-abcd:1234", "done", "+abcd:1234", "done"}));
  SomePasses();
  // ChangesAre returns at the first match and would miss a repeat; a device announced again by a
  // later pass would push the count past four.
  EXPECT_EQ(host.Changes().size(), 4u);
  EXPECT_EQ(Scanner().GetDevices().size(), 2u);

  // The scan stops before the capture ends: it rebuilds the log the scan thread writes to.
  m_host.reset();
  const std::string text = log.Take();
  EXPECT_NE(text.find("/dev/usb/test - New device: 057e:0308"), std::string::npos) << text;
  EXPECT_NE(text.find("/dev/usb/test - Removed device: abcd:1234"), std::string::npos) << text;
  EXPECT_EQ(text.find("1111:2222"), std::string::npos) << text;
}

TEST_F(USBScannerTest, OnlyAListedWakeDeviceIsOpenedAndWoken)
{
  // The class request the scanner wakes it with: setup, then 17 bytes.
  Plug(USBDevices::kWake, USBDevices::kWakeNode,
       "USBDEVFS_REAPURBNDELAY 0 2 0 0 0 25 17 0 "
       "A101F203020011000000000000000000000000000000000000\n");
  // Taken after plugging, so only opens made from here on count.
  const int opens = DeviceOpens(USBDevices::kWakeNode);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308"));
  {
    RecordingHost& host = OpenHost();
    SomePasses();
    EXPECT_TRUE(host.Changes().empty());
    // Equality, not just an empty change list: an unlisted device must not even be opened to look
    // at it.
    EXPECT_EQ(DeviceOpens(USBDevices::kWakeNode), opens);
    m_host.reset();
  }
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("1209:2882"));
  RecordingHost& host = OpenHost();
  EXPECT_EQ(host.Changes(), (Changes{"+1209:2882", "done"}));
  // Only growth is required, since the number of opens per wake is not part of the rule.
  EXPECT_GT(DeviceOpens(USBDevices::kWakeNode), opens);
}

TEST_F(USBScannerTest, AnEmptyListOrBusGivesNoHostDevice)
{
  // The order matters: the pad stays plugged once added, so the empty bus has to come first.
  for (const bool plugged : {false, true})
  {
    SCOPED_TRACE(plugged ? "devices plugged, none listed" : "empty bus");
    if (plugged)
      Plug(USBDevices::kPad);
    Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES,
                       std::string(plugged ? "" : "057e:0308"));
    RecordingHost& host = OpenHost();
    // Makes sure a pass has really finished, so that the empty results do not merely mean the scan
    // had yet to run.
    Scanner().WaitForFirstScan();
    SomePasses();
    EXPECT_TRUE(host.Changes().empty());
    EXPECT_TRUE(Scanner().GetDevices().empty());
    m_host.reset();
  }
}

TEST_F(USBScannerTest, WithDeterminismWantedNoHostDeviceAppears)
{
  Plug(USBDevices::kPad);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308"));
  Movie::MovieManager& movie = m_system.GetMovie();
  // The recording is what makes determinism wanted. It starts before OpenHost so that the first
  // pass already runs under it.
  ASSERT_TRUE(movie.BeginRecordingInput({Movie::ControllerType::Pad}, {}));
  Core::UpdateWantDeterminism(m_system);
  ASSERT_TRUE(Core::WantsDeterminism());
  RecordingHost& host = OpenHost();
  SomePasses();
  // Changes reach the interface only through its update on the CPU thread, and there are none.
  host.Update();
  EXPECT_TRUE(host.Changes().empty());
  EXPECT_TRUE(Scanner().GetDevices().empty());
  movie.EndPlayInput(false);
  // The wish is worked out again only after the recording has ended. The host stays open, so the
  // pad must be found by the scan already running.
  Core::UpdateWantDeterminism(m_system);
  // Without it the pad appears with the next pass.
  EXPECT_TRUE(ChangesAre(host, {"+057e:0308", "done"}));
}

TEST_F(USBScannerTest, TheLastInterfaceStopsTheScanAndTheNextStartsIt)
{
  Plug(USBDevices::kPad);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308"));
  // Before any interface registered, no scan runs and waiting returns at once.
  Scanner().WaitForFirstScan();
  EXPECT_TRUE(Scanner().GetDevices().empty());
  // The second round shows that a stopped scan can start again and announces the pad afresh.
  for (int round = 0; round < 2; ++round)
  {
    RecordingHost& host = OpenHost();
    EXPECT_EQ(host.Changes(), (Changes{"+057e:0308", "done"}));
    EXPECT_EQ(Scanner().GetDevices().size(), 1u);
    m_host.reset();
    // Stopped: the list is emptied.
    EXPECT_TRUE(Scanner().GetDevices().empty());
  }
}

TEST_F(USBScannerTest, TransfersToMissingOrRefusingDevicesAreAnswered)
{
  Plug(USBDevices::kPad);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308"));
  RecordingHost& host = OpenHost();
  const auto devices = host.Devices();
  ASSERT_EQ(devices.size(), 1u);
  // The local map holds the owning pointer, so this raw one stays valid to the end of the test.
  IOS::HLE::USB::Device* const pad = devices.begin()->second.get();
  EXPECT_EQ(host.GetDeviceById(pad->GetId()).get(), pad);
  EXPECT_EQ(host.GetDeviceById(1), nullptr);

  struct Case
  {
    IOS::HLE::USB::Device* device;
    s32 submitted;
    std::optional<s32> reply;
  };
  LogCapture log({"IOS_USB"});
  // A null device gives kUSBNoDevice. With a device, 0 means submitted, so no reply is due yet; a
  // positive value becomes kUSBInvalid; a negative one, here -7, is passed on unchanged.
  for (const Case& c : {Case{nullptr, 0, IOS::HLE::USB::kUSBNoDevice}, Case{pad, 0, std::nullopt},
                        Case{pad, 1, IOS::HLE::USB::kUSBInvalid}, Case{pad, -7, -7}})
  {
    const auto reply = host.SubmitTransfer(c.device, 3, [&] { return c.submitted; });
    EXPECT_EQ(reply.has_value(), c.reply.has_value()) << c.submitted;
    // A reply present on one side only has been reported just above; this guard keeps the empty
    // optional from being read.
    if (reply && c.reply)
    {
      EXPECT_EQ(reply->return_value, *c.reply) << c.submitted;
    }
  }
  // The -7 case is logged by its libusb name, with the 3 given to SubmitTransfer as the request
  // number.
  EXPECT_TRUE(
      log.Contains("[057e:0308] Failed to submit transfer (request 3): LIBUSB_ERROR_TIMEOUT"));
}

} // namespace
