// The libusb adapter against a controller in umockdev's testbed, through the real libusb.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "AdapterFixture.h"
#include "Core/IOS/USB/Bluetooth/LibUSBBluetoothAdapter.h"
#include "ScriptedController.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"

namespace BTPassthroughTest
{
namespace
{
// Takes events until one arrives or the time runs out.
Bytes NextEvent(LibUSBBluetoothAdapter& adapter,
                std::chrono::milliseconds limit = std::chrono::seconds(5))
{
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
    LibUSBBluetoothAdapter adapter;
    ASSERT_TRUE(adapter.IsOpen()) << adapter.GetLastOpenError();
    EXPECT_EQ(adapter.GetVendorId(), 0x0A12);
    EXPECT_FALSE(adapter.IsWiiBTModule());
    adapter.SendCommand(reset);
    adapter.SendCommand(read_address);
    EXPECT_EQ(NextEvent(adapter), CommandComplete(0x0C03, {0x00}));
    EXPECT_EQ(NextEvent(adapter), CommandComplete(0x1009, {0x00, 1, 2, 3, 4, 5, 6}));
    adapter.ScheduleBulkTransfer(0x02, acl, std::chrono::steady_clock::now());
    EXPECT_EQ(NextACL(adapter), acl);
    EXPECT_TRUE(controller.AllReceived());
  }
  const auto received = controller.ReceivedTransfers();
  ASSERT_EQ(received.size(), 3u);
  for (const auto& transfer : received)
    EXPECT_TRUE(transfer.expected) << transfer.hex;
  // The second command waited for the first one's completion.
  EXPECT_EQ(received[1].events_before, 1);
  // Both input transfers were cancelled and taken back before the handle closed.
  EXPECT_EQ(controller.InFlight(), 0);
  EXPECT_TRUE(alerts.texts().empty());
}
} // namespace BTPassthroughTest
