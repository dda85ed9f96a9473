// The libusb adapter against a controller in umockdev's testbed, through the real libusb.

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "AdapterFixture.h"
#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"
#include "ScriptedController.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/ThreadNames.h"
#include "TestSupport/WaitFor.h"

namespace BTPassthroughTest
{
namespace
{
// Runs the libusb Bluetooth adapter through its public calls against controllers that replay a
// script on a mocked USB device. A test builds the script, plugs the device, attaches a
// ScriptedController and only then constructs the adapter, which looks for its device while being
// constructed. Commands and bulk data go out through the adapter and scripted answers come back by
// polling, so the helpers turn an empty result into a bounded wait. Afterwards the controller's
// record of transfers, the captured log and the recorded alerts show what really happened,
// including how many events preceded a command.
std::size_t Occurrences(const std::string& text, const std::string& part)
{
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++count;
  return count;
}

// Takes events until one arrives or the time runs out.
Bytes NextEvent(LibUSBBluetoothAdapter& adapter,
                std::chrono::milliseconds limit = std::chrono::seconds(5))
{
  // ReceiveHCIEvent returns an empty packet when it has nothing to hand over, so emptiness is the
  // signal to poll again. On a timeout the caller gets an empty packet too, which then fails its
  // comparison or size check.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline)
  {
    Bytes event = adapter.ReceiveHCIEvent();
    if (!event.empty())
      return event;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}
// Unlike NextEvent, this also calls UpdateCommandFlow after each empty poll, so the command queue
// is still serviced while only bulk data is awaited. It gives up after five seconds with an empty
// packet.
Bytes NextACL(LibUSBBluetoothAdapter& adapter)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline)
  {
    Bytes packet = adapter.ReceiveACLData();
    if (!packet.empty())
      return packet;
    adapter.UpdateCommandFlow();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}
} // namespace

class LibUSBBluetoothAdapterTest : public AdapterFixture
{
};

TEST_F(LibUSBBluetoothAdapterTest, CommandsEventsAndACLDataTravelBothWays)
{
  // An HCI command starts with its opcode, low byte first, then its parameter length: 03 0C 00 is
  // opcode 0x0C03 without parameters. The ACL packet has a two-byte handle field, then the length
  // 04 00, which must match the four payload bytes.
  const Bytes reset{0x03, 0x0C, 0x00};
  const Bytes read_address{0x09, 0x10, 0x00};
  const Bytes acl{0x01, 0x20, 0x04, 0x00, 0xAA, 0xBB, 0xCC, 0xDD};
  const std::string script = CommandLine(reset) + EventLine(CommandComplete(0x0C03, {0x00})) +
                             CommandLine(read_address) +
                             EventLine(CommandComplete(0x1009, {0x00, 1, 2, 3, 4, 5, 6})) +
                             ACLOutLine(acl) + ACLInLine(acl);
  PlugController(1, 0x0A12, 0x0001, "");
  ScriptedController controller(m_testbed, ControllerNode(1), script);
  AlertRecorder alerts;
  {
    // The inner scope destroys the adapter before the checks below, so InFlight is read after the
    // destructor has run.
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen()) << adapter.GetLastOpenError();
    EXPECT_EQ(adapter.GetVendorId(), 0x0A12);
    EXPECT_FALSE(adapter.IsWiiBTModule());
    adapter.SendCommand(reset);
    adapter.SendCommand(read_address);
    EXPECT_EQ(NextEvent(adapter), CommandComplete(0x0C03, {0x00}));
    EXPECT_EQ(NextEvent(adapter), CommandComplete(0x1009, {0x00, 1, 2, 3, 4, 5, 6}));
    // Endpoint 0x02 has bit 7 clear, which in USB marks the direction from host to device. The
    // script sends the same packet back only as its last step.
    adapter.ScheduleBulkTransfer(0x02, acl, std::chrono::steady_clock::now());
    EXPECT_EQ(NextACL(adapter), acl);
    EXPECT_TRUE(controller.AllReceived());
  }
  const auto received = controller.ReceivedTransfers();
  // Two commands and one ACL packet. This has to be an ASSERT because received[1] is indexed
  // below.
  ASSERT_EQ(received.size(), 3u);
  for (const auto& transfer : received)
    EXPECT_TRUE(transfer.expected) << transfer.hex;
  // The second command waited for the first one's completion.
  EXPECT_EQ(received[1].events_before, 1);
  // Both input transfers were cancelled and taken back before the handle closed.
  EXPECT_EQ(controller.InFlight(), 0);
  EXPECT_TRUE(alerts.texts().empty());
}

TEST_F(LibUSBBluetoothAdapterTest, CommandCreditsLimitTheCommandsInFlight)
{
  const Bytes a{0x03, 0x0C, 0x00};
  const Bytes b{0x01, 0x10, 0x00};
  const Bytes c{0x09, 0x10, 0x00};
  const Bytes d{0x05, 0x10, 0x00};
  // While the first command is out, a Command Status grants three credits. Each command sent
  // takes one and a command starts only while fewer are outstanding than credits are left, so
  // the second goes out, and the third only once nothing is outstanding.
  const std::string script = CommandLine(a) + EventLine({0x0F, 0x04, 0x00, 0x03, 0x00, 0x00}) +
                             CommandLine(b) + EventLine(CommandComplete(0x0C03, {0x00})) +
                             EventLine(CommandComplete(0x1001, {0x00})) + CommandLine(c) +
                             EventLine(CommandComplete(0x1009, {0x00})) + CommandLine(d) +
                             EventLine(CommandComplete(0x1005, {0x00}));
  PlugController(1, 0x0A12, 0x0001, "");
  ScriptedController controller(m_testbed, ControllerNode(1), script);
  LibUSBBluetoothAdapter adapter;
  ASSERT_TRUE(adapter.IsOpen()) << adapter.GetLastOpenError();
  for (const Bytes* command : {&a, &b, &c, &d})
    adapter.SendCommand(*command);
  // No event has been taken yet, so only the first command is out and the other three wait in the
  // queue.
  EXPECT_EQ(adapter.GetPendingCommandCount(), 1u);
  EXPECT_EQ(adapter.GetWaitingCommandCount(), 3u);
  std::vector<u8> acknowledged;
  for (int i = 0; i < 5; ++i)
  {
    const Bytes event = NextEvent(adapter);
    ASSERT_GE(event.size(), 5u);
    // In a Command Complete, byte 3 is the low byte of the opcode: 0x0C03 is recorded as 0x03 and
    // 0x1001 as 0x01. A Command Status (0x0F) keeps its status, credits and opcode in other
    // places, so it is recorded as 0.
    acknowledged.push_back(event[0] == 0x0F ? 0 : event[3]);
    adapter.UpdateCommandFlow();
    if (i == 0)
    {
      // Three credits were granted and b took one, leaving 2. With a and b outstanding, 2 < 2 is
      // false, so c and d stay queued.
      EXPECT_EQ(adapter.GetCommandCredits(), 2);
      EXPECT_EQ(adapter.GetPendingCommandCount(), 2u);
      EXPECT_EQ(adapter.GetWaitingCommandCount(), 2u);
    }
  }
  EXPECT_EQ(acknowledged, (std::vector<u8>{0x00, 0x03, 0x01, 0x09, 0x05}));
  EXPECT_EQ(adapter.GetPendingCommandCount(), 0u);

  const auto received = controller.ReceivedTransfers();
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].events_before, 0);
  EXPECT_EQ(received[1].events_before, 1);
  // The third command follows the Command Status and the completions of a and b, hence three
  // events. The fourth also needs the completion of c, hence four.
  EXPECT_EQ(received[2].events_before, 3);
  EXPECT_EQ(received[3].events_before, 4);
  for (const auto& transfer : received)
    EXPECT_TRUE(transfer.expected) << transfer.hex;
}

TEST_F(LibUSBBluetoothAdapterTest, AnUnansweredCommandTimesOutAndFreesItsCredit)
{
  const Bytes a{0x03, 0x0C, 0x00};
  const Bytes b{0x01, 0x10, 0x00};
  PlugController(1, 0x0A12, 0x0001, "");
  // The script holds no event lines, so only the timeout can release the second command.
  ScriptedController controller(m_testbed, ControllerNode(1), CommandLine(a) + CommandLine(b));
  LogCapture log({"IOS_WIIMOTE"});
  LibUSBBluetoothAdapter adapter;
  ASSERT_TRUE(adapter.IsOpen());
  adapter.SendCommand(a);
  adapter.SendCommand(b);
  // Nothing answers the first: after a second the second one goes out.
  EXPECT_TRUE(WaitFor(
      [&]
      {
        // The predicate has to drive the command flow itself, since no event will arrive and
        // nothing else in this loop calls the adapter.
        adapter.UpdateCommandFlow();
        return controller.AllReceived();
      },
      std::chrono::seconds(5)));
  // The text names the opcode of a. The second command is unanswered as well, but its opcode is
  // 0x1001, so it cannot add to this count.
  EXPECT_EQ(log.Count("HCI command 0x0c03 timed out."), 1u);
}

TEST_F(LibUSBBluetoothAdapterTest, AcknowledgementsWithoutAPendingCommand)
{
  // The third event declares two parameter bytes and so ends in the middle of the opcode that a
  // Command Complete must carry. The last has an event code that is no acknowledgement, and no
  // parameters.
  const std::string script = EventLine({0x0F, 0x04, 0x00, 0x05, 0x00, 0x00}) +
                             EventLine(CommandComplete(0x0C03, {0x00}, 3)) +
                             EventLine({0x0E, 0x02, 0x01, 0x03}) + EventLine({0xAA, 0x00});
  PlugController(1, 0x0A12, 0x0001, "");
  ScriptedController controller(m_testbed, ControllerNode(1), script);
  LogCapture log({"IOS_WIIMOTE"});
  LibUSBBluetoothAdapter adapter;
  ASSERT_TRUE(adapter.IsOpen());
  // A Command Status with opcode 0 only hands out credits (without a warning); a completion
  // nobody waits for is warned about; one too short for its fields is passed on.
  EXPECT_EQ(NextEvent(adapter).size(), 6u);
  // Two header bytes, the credit count, two opcode bytes and one status byte make six.
  EXPECT_EQ(NextEvent(adapter).size(), 6u);
  EXPECT_EQ(NextEvent(adapter), (Bytes{0x0E, 0x02, 0x01, 0x03}));
  EXPECT_EQ(NextEvent(adapter), (Bytes{0xAA, 0x00}));
  const std::string text = log.Take();
  EXPECT_EQ(Occurrences(text, "Unexpected opcode acknowledgement: 0x0c03"), 1u) << text;
  // Counting the message without its opcode proves that the Command Status raised no such warning
  // either.
  EXPECT_EQ(Occurrences(text, "Unexpected opcode acknowledgement"), 1u);
  EXPECT_EQ(Occurrences(text, "Undersized HCI event"), 1u);
}

TEST_F(LibUSBBluetoothAdapterTest, AFullEventQueueDropsWithOneWarning)
{
  std::string script;
  // The queue keeps 100 events. Of the numbers 0 to 104 the first 100 stay, and 100 to 104 are
  // dropped as they arrive.
  for (int i = 0; i < 105; ++i)
    script += EventLine({0xFE, 0x01, static_cast<u8>(i)});
  // An event longer than the adapter's buffer fails its transfer; the next one still comes.
  script += EventLine({0xFE, 0x01, 0xEE}, -EOVERFLOW);
  PlugController(1, 0x0A12, 0x0001, "");
  ScriptedController controller(m_testbed, ControllerNode(1), script);
  LogCapture log({"IOS_WIIMOTE"});
  LibUSBBluetoothAdapter adapter;
  ASSERT_TRUE(adapter.IsOpen());
  // 105 events plus the overflowing one make 106. Nothing is taken from the adapter until all are
  // answered, otherwise the queue would not fill up.
  ASSERT_TRUE(WaitFor([&] { return controller.EventsAnswered() == 106; }, std::chrono::seconds(5)));
  // An event the controller has answered may not have reached the adapter's queue yet, so the
  // pause gives the last ones time to be handled.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::vector<Bytes> events;
  // This drains without waiting and ends at the first empty result, so the events must already be
  // queued.
  for (Bytes event = adapter.ReceiveHCIEvent(); !event.empty(); event = adapter.ReceiveHCIEvent())
    events.push_back(event);
  ASSERT_EQ(events.size(), 100u);
  EXPECT_EQ(events.front()[2], 0);
  EXPECT_EQ(events.back()[2], 99);
  const std::string text = log.Take();
  EXPECT_EQ(Occurrences(text, "HCI queue is too long. Packets will be dropped."), 1u);
  EXPECT_EQ(Occurrences(text, "libusb transfer failed"), 1u) << text;
}

TEST_F(LibUSBBluetoothAdapterTest, ConfiguredIdsPickOnlyThatDevice)
{
  // A standard controller first, and a device of another class that the settings name.
  PlugController(1, 0x0A12, 0x0001, "");
  PlugController(2, 0x1234, 0x5678, "", 0xFF);
  ScriptedController standard(m_testbed, ControllerNode(1), "");
  ScriptedController named(m_testbed, ControllerNode(2), "");
  {
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen());
    EXPECT_EQ(adapter.GetVendorId(), 0x0A12);
  }
  EXPECT_EQ(standard.Opens(), 1);
  EXPECT_EQ(named.Opens(), 0);

  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_VID, 0x1234);
  Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_PID, 0x5678);
  {
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen());
    EXPECT_EQ(adapter.GetVendorId(), 0x1234);
    EXPECT_EQ(adapter.GetProductId(), 0x5678);
  }
  // The count for the standard controller is still 1 from the first adapter, so the second adapter
  // never opened it.
  EXPECT_EQ(standard.Opens(), 1);
  EXPECT_EQ(named.Opens(), 1);
}

TEST_F(LibUSBBluetoothAdapterTest, NoUsableAdapterRaisesTheCriticalAlert)
{
  AlertRecorder alerts;
  // Only a device of another class: nothing is tried.
  PlugController(2, 0x1234, 0x5678, "", 0xFF);
  ScriptedController other(m_testbed, ControllerNode(2), "");
  {
    LibUSBBluetoothAdapter adapter;
    EXPECT_FALSE(adapter.IsOpen()) << fmt::format("{:04x}", adapter.GetVendorId());
  }
  EXPECT_EQ(other.Opens(), 0);
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_EQ(alerts.texts()[0], "Could not find any usable Bluetooth USB adapter for Bluetooth "
                               "Passthrough.\n\nThe emulated console will now stop.");

  // A controller held by another program: its failure is named.
  alerts.clear();
  PlugController(1, 0x0A12, 0x0001, "");
  // The device on port 2 stays plugged, so this adapter finds both but tries the controller that
  // is held.
  ScriptedController busy(m_testbed, ControllerNode(1), "", true);
  {
    LibUSBBluetoothAdapter adapter;
    EXPECT_FALSE(adapter.IsOpen());
    EXPECT_TRUE(
        adapter.GetLastOpenError().starts_with("Failed to claim interface for BT passthrough: "))
        << adapter.GetLastOpenError();
  }
  ASSERT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("The following error occurred when Orvex tried to use an "
                         "adapter:\nFailed to claim interface for BT passthrough: "));
  EXPECT_TRUE(alerts.Saw("\n\nThe emulated console will now stop."));
}

TEST_F(LibUSBBluetoothAdapterTest, TheOutputWorkerRunsOnlyWhileTheAdapterIsOpen)
{
  PlugController(1, 0x0A12, 0x0001, "");
  ScriptedController controller(m_testbed, ControllerNode(1), "");
  const auto count = []
  {
    const auto names = ThreadNames();
    // Linux keeps at most 15 characters of a thread name, so the name is compared in its cut form.
    return std::count(names.begin(), names.end(), "Bluetooth Outpu");
  };
  {
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen());
    // The worker names itself once it runs.
    EXPECT_TRUE(WaitFor([&] { return count() == 1; }, std::chrono::seconds(5)));
  }
  // There is no wait here: the worker must already have ended when the adapter's destructor
  // returns.
  EXPECT_EQ(count(), 0);
  EXPECT_EQ(controller.InFlight(), 0);
}
} // namespace BTPassthroughTest
