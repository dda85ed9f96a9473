// A host device passed through, against the real libusb on a bus umockdev emulates: descriptors
// from sysfs, transfers replayed from usbdevfs scripts in umockdev's text format.

#include <future>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libusb.h>

#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/LibusbDevice.h"
#include "Core/IOS/USB/USBV5.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"
#include "USBDevices.h"
#include "USBFixture.h"

namespace
{
using namespace IOS::HLE::USB;

constexpr u32 kBlock = 0x00012000;
constexpr u32 kCommand = 0x00013000;
constexpr u32 kData = 0x00014000;
constexpr u32 kDescriptors = 0x00015000;

// Transfers of the pad in the order the transfer test makes them. The control request's setup
// and (for umockdev, which compares the buffer of every transfer on endpoint 0) its zeroed data
// must match; the interrupt IN returns its bytes; the bulk OUT must carry 01 02 03 04; the
// second interrupt IN stalls.
constexpr const char* kPadScript =
    "USBDEVFS_REAPURBNDELAY 0 2 0 0 0 12 4 0 800600030000040000000000\n"
    "USBDEVFS_REAPURBNDELAY 0 1 129 0 0 8 3 0 AABBCC0000000000\n"
    "USBDEVFS_REAPURBNDELAY 0 3 2 0 0 4 4 0 01020304\n"
    "USBDEVFS_REAPURBNDELAY 0 1 129 -32 0 8 0 0 0000000000000000\n";

// Holds libusb's event lock on a thread of its own, so that the event thread cannot reap: a
// transfer submitted meanwhile stays in flight until the lock is released.
class EventLockHolder
{
public:
  explicit EventLockHolder(libusb_context* context)
      : m_thread(
            [this, context]
            {
              libusb_lock_events(context);
              m_locked.set_value();
              m_release.get_future().wait();
              std::this_thread::sleep_for(std::chrono::milliseconds(200));
              libusb_unlock_events(context);
            })
  {
    m_locked_future.wait();
  }
  ~EventLockHolder()
  {
    ReleaseSoon();
    m_thread.join();
  }
  // Releases the lock 200 ms from now, without waiting.
  void ReleaseSoon()
  {
    if (!m_released)
      m_release.set_value();
    m_released = true;
  }

private:
  std::promise<void> m_locked;
  std::future<void> m_locked_future = m_locked.get_future();
  std::promise<void> m_release;
  bool m_released = false;
  std::thread m_thread;
};

class LibusbDeviceTest : public USBFixture
{
protected:
  // The pad plugged, passed through and opened by a registered interface.
  std::shared_ptr<Device> PassThroughPad(const std::string& script = kPadScript)
  {
    Plug(USBDevices::kPad, USBDevices::kPadNode, script);
    Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308"));
    RecordingHost& host = OpenHost();
    const auto devices = host.Devices();
    EXPECT_EQ(devices.size(), 1u);
    return devices.empty() ? nullptr : devices.begin()->second;
  }

  // A USBv5 request for endpoint (or a control request) with a data vector of size bytes.
  IOS::HLE::IOCtlVRequest V5Request(u8 endpoint, u32 size)
  {
    for (u32 i = 0; i < 0x20; i += 4)
      Memory().Write_U32(0, kCommand + i);
    Memory().Write_U8(endpoint, kCommand + 14);
    Memory().Write_U8(endpoint, kCommand + 18);
    return WriteIoctlV(kBlock, {{kCommand, 0x20}}, {{kData, size}});
  }

  template <typename Message>
  std::optional<IOS::HLE::IPCReply> Submit(Device& device, const IOS::HLE::IOCtlVRequest& request)
  {
    return m_host->SubmitTransfer(&device, request.request,
                                  std::make_unique<Message>(Kernel(), request));
  }
};

TEST_F(LibusbDeviceTest, DescriptorsAreTheDevicesInTheGuestsByteOrder)
{
  const std::shared_ptr<Device> pad = PassThroughPad();
  ASSERT_NE(pad, nullptr);
  EXPECT_EQ(pad->GetId(), 0x057E'0308'01'05u);
  EXPECT_TRUE(pad->HasClass(0xFF));
  EXPECT_FALSE(pad->HasClass(0x03));

  // Every record as the guest receives it, one after the other, read back by a reader that
  // knows only the USB layouts and the guest's byte order.
  u32 at = kDescriptors;
  const auto put = [&](auto record)
  {
    record.Swap();
    Memory().CopyToEmu(at, &record, sizeof(record));
    at += sizeof(record);
  };
  put(pad->GetDeviceDescriptor());
  const auto configs = pad->GetConfigurations();
  ASSERT_EQ(configs.size(), 2u);
  for (const auto& config : configs)
    put(config);
  const auto interfaces = pad->GetInterfaces(0);
  ASSERT_EQ(interfaces.size(), 2u);
  for (const auto& interface : interfaces)
    put(interface);
  for (u8 alt = 0; alt < 2; ++alt)
  {
    for (const auto& endpoint : pad->GetEndpoints(0, 0, alt))
      put(endpoint);
  }

  const TestPeer::ScratchDir scratch;
  const std::vector<u8> bytes = ReadBytes(kDescriptors, at - kDescriptors);
  const std::string image = scratch.Write("descriptors.bin", bytes);
  const std::string reader = scratch.File("reader.py");
  {
    FILE* file = std::fopen(reader.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(R"(import struct, sys
data = open(sys.argv[1], 'rb').read()
layouts = [('device', '>BBHBBBBHHHBBBB', 18)] + [('config', '>BBHBBBBBx', 10)] * 2 + \
    [('interface', '>BBBBBBBBB', 9)] * 2 + [('endpoint', '>BBBBHBx', 8)] * 3
at = 0
for name, layout, size in layouts:
    print(name, ' '.join('%x' % v for v in struct.unpack_from(layout, data, at)))
    at += size
assert at == len(data), (at, len(data))
)",
               file);
    std::fclose(file);
  }
  const TestPeer::PeerResult result = TestPeer::RunProgram({"/usr/bin/python3", reader, image});
  ASSERT_EQ(result.status, 0) << result.out;
  EXPECT_EQ(result.out, "device 12 1 200 0 0 0 40 57e 308 100 1 2 0 2\n"
                        "config 9 2 30 1 1 0 80 32\n"
                        "config 9 2 12 1 2 0 80 32\n"
                        "interface 9 4 0 0 2 ff 0 0 0\n"
                        "interface 9 4 0 1 1 ff 0 0 0\n"
                        "endpoint 7 5 81 3 40 a\n"
                        "endpoint 7 5 2 2 40 0\n"
                        "endpoint 7 5 81 3 200 1\n");
}

TEST_F(LibusbDeviceTest, QuestionsBeyondTheDescriptorsGetNothing)
{
  const std::shared_ptr<Device> pad = PassThroughPad();
  ASSERT_NE(pad, nullptr);
  LogCapture log({"IOS_USB"});
  EXPECT_EQ(pad->GetNumberOfAltSettings(0), 2);
  EXPECT_EQ(pad->GetNumberOfAltSettings(1), 0);
  EXPECT_TRUE(pad->GetInterfaces(2).empty());
  EXPECT_TRUE(pad->GetEndpoints(0, 1, 0).empty());
  EXPECT_TRUE(pad->GetEndpoints(0, 0, 2).empty());
  EXPECT_TRUE(pad->GetEndpoints(7, 0, 0).empty());
  const std::string text = log.Take();
  EXPECT_NE(text.find("No interface 1 in configuration 0"), std::string::npos) << text;
  EXPECT_NE(text.find("Invalid config descriptor 2 for 057e:0308"), std::string::npos) << text;
  EXPECT_NE(text.find("No alternate setting 2 of interface 0"), std::string::npos) << text;
  EXPECT_TRUE(m_alerts.Saw("interface_number < m_config_descriptors[config]->bNumInterfaces"));
  EXPECT_TRUE(m_alerts.Saw("alt_setting < interface.num_altsetting"));
}

TEST_F(LibusbDeviceTest, TransfersAreAnsweredFromTheLibusbThread)
{
  const std::shared_ptr<Device> pad = PassThroughPad();
  ASSERT_NE(pad, nullptr);

  // Before the device is attached nothing reaches libusb.
  {
    const auto request = V5Request(0x81, 8);
    const auto reply = Submit<V5IntrMessage>(*pad, request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->return_value, LIBUSB_ERROR_NOT_FOUND);
  }
  ASSERT_TRUE(pad->Attach());

  // GET_DESCRIPTOR (string, language list) of 4 bytes.
  {
    const auto request = V5Request(0, 4);
    WriteBytes(kCommand + 8, {0x80, 0x06, 0x03, 0x00, 0x00, 0x00});
    Memory().Write_U32(0, kData);
    EXPECT_FALSE(Submit<V5CtrlMessage>(*pad, request).has_value());
    EXPECT_EQ(NextReply(kBlock), 4);
  }
  // The interrupt IN's bytes arrive in the guest's buffer.
  {
    const auto request = V5Request(0x81, 8);
    Memory().Write_U64(0, kData);
    EXPECT_FALSE(Submit<V5IntrMessage>(*pad, request).has_value());
    EXPECT_EQ(NextReply(kBlock), 3);
    EXPECT_EQ(ReadBytes(kData, 4), (std::vector<u8>{0xAA, 0xBB, 0xCC, 0x00}));
  }
  // The bulk OUT carries the guest's bytes, which the script expects.
  {
    const auto request = V5Request(0x02, 4);
    WriteBytes(kData, {1, 2, 3, 4});
    EXPECT_FALSE(Submit<V5BulkMessage>(*pad, request).has_value());
    EXPECT_EQ(NextReply(kBlock), 4);
  }
  // A stall.
  {
    LogCapture log({"IOS_USB"});
    const auto request = V5Request(0x81, 8);
    EXPECT_FALSE(Submit<V5IntrMessage>(*pad, request).has_value());
    EXPECT_EQ(NextReply(kBlock), kUSBStalled);
    EXPECT_TRUE(log.Contains("[057e:0308 0] Interrupt transfer (endpoint 0x81) failed: "
                             "LIBUSB_TRANSFER_STALL"));
  }
  // Endpoints the device lacks are refused before libusb sees them.
  for (const u8 endpoint : {0x82, 0x01, 0x83})
  {
    LogCapture log({"IOS_USB"});
    const auto request = V5Request(endpoint, 8);
    const auto reply = Submit<V5BulkMessage>(*pad, request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->return_value, kUSBInvalid);
    EXPECT_TRUE(log.Contains("which the device does not have"));
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(LibusbDeviceTest, MalformedMessagesAreRefusedBeforeAnyCopy)
{
  const std::shared_ptr<Device> pad = PassThroughPad();
  ASSERT_NE(pad, nullptr);
  ASSERT_TRUE(pad->Attach());
  LogCapture log({"IOS_USB"});
  // A data vector at address 0.
  {
    const auto request = WriteIoctlV(kBlock, {{kCommand, 0x20}}, {{0, 8}});
    Memory().Write_U8(0x81, kCommand + 14);
    const auto reply = Submit<V5IntrMessage>(*pad, request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->return_value, kUSBInvalid);
  }
  // Packet sizes 0x10 and 0x20 for 0x40 bytes.
  {
    Memory().Write_U8(2, kCommand + 16);
    Memory().Write_U8(0x81, kCommand + 17);
    Memory().Write_U16(0x10, kData);
    Memory().Write_U16(0x20, kData + 2);
    const auto request =
        WriteIoctlV(kBlock, {{kCommand, 0x20}, {kData, 4}}, {{kData + 0x100, 0x40}});
    const auto reply = Submit<V5IsoMessage>(*pad, request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->return_value, kUSBInvalid);
  }
  const std::string text = log.Take();
  EXPECT_NE(text.find("Refusing transfer request 0: invalid data address 0"), std::string::npos)
      << text;
  EXPECT_NE(text.find("wrong buffer size (0x40 != 0x30)"), std::string::npos) << text;
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(LibusbDeviceTest, ADeviceThatLiesGivesWhatIsThere)
{
  Plug(USBDevices::kLiar);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("abcd:1234"));
  const auto devices = OpenHost().Devices();
  ASSERT_EQ(devices.size(), 1u);
  const Device& liar = *devices.begin()->second;
  EXPECT_EQ(liar.GetVid(), 0xABCD);
  // Whatever libusb made of the configuration, nothing is read past the data.
  for (const auto& interface : liar.GetInterfaces(0))
  {
    EXPECT_LE(liar.GetEndpoints(0, interface.bInterfaceNumber, interface.bAlternateSetting).size(),
              1u);
  }
}

TEST_F(LibusbDeviceTest, ATransferInFlightIsAnsweredBeforeItsDeviceGoes)
{
  struct Case
  {
    const char* what;
    bool unplug;
  };
  for (const Case& c : {Case{"destroyed", false}, Case{"unplugged, then destroyed", true}})
  {
    SCOPED_TRACE(c.what);
    std::shared_ptr<Device> pad = PassThroughPad();
    ASSERT_NE(pad, nullptr);
    ASSERT_TRUE(pad->Attach());
    // The transfer stays in flight while its device goes.
    EventLockHolder events(Scanner().GetContext().GetLibusbContext());
    const auto request = V5Request(0x81, 8);
    EXPECT_FALSE(Submit<V5IntrMessage>(*pad, request).has_value());
    if (c.unplug)
      Unplug(USBDevices::kPadPath);
    events.ReleaseSoon();
    // The scanner's and the interface's references go, then the test's, whose destruction
    // waits for the completion.
    m_host.reset();
    pad.reset();
    const std::optional<s32> reply = NextReply(kBlock);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(*reply == 3 || *reply == kUSBNoDevice || *reply == -5) << *reply;
    if (!c.unplug)
      Unplug(USBDevices::kPadPath);
  }
}

TEST_F(LibusbDeviceTest, CancelAnswersThePendingTransfer)
{
  const std::shared_ptr<Device> pad = PassThroughPad();
  ASSERT_NE(pad, nullptr);
  ASSERT_TRUE(pad->Attach());
  EXPECT_EQ(pad->CancelTransfer(0x81), kUSBNoDevice);
  {
    EventLockHolder events(Scanner().GetContext().GetLibusbContext());
    const auto request = V5Request(0x81, 8);
    EXPECT_FALSE(Submit<V5IntrMessage>(*pad, request).has_value());
    EXPECT_EQ(pad->CancelTransfer(0x81), 0);
  }
  const std::optional<s32> reply = NextReply(kBlock);
  ASSERT_TRUE(reply.has_value());
  // Cancelled, or completed when the cancel came too late.
  EXPECT_TRUE(*reply == -5 || *reply == 3) << *reply;
}
} // namespace
