#pragma once

// A USB Bluetooth controller in umockdev's testbed (the suite runs under umockdev-wrapper) whose
// transfers replay a usbdevfs script: the script lists the commands the controller must receive
// as control transfers, the events it answers with on endpoint 0x81 and the ACL data on 0x02
// and 0x82.

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "../Passthrough/USBFixture.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/PeerProcess.h"

namespace BTPassthroughTest
{
using Bytes = std::vector<u8>;

// A controller record on port 1-n (bus 1, address 40 + n): vid:pid, the device class triple,
// one interface with the interrupt IN endpoint 0x81, the bulk OUT 0x02 and the bulk IN 0x82.
inline std::string ControllerRecord(int port, u16 vid, u16 pid, u8 device_class = 0xE0,
                                    u8 subclass = 0x01, u8 protocol = 0x01)
{
  const int address = 40 + port;
  return fmt::format("P: /devices/pci0000:00/0000:00:14.0/usb1/1-{0}\n"
                     "N: bus/usb/001/{1:03}\n"
                     "E: DEVNAME=/dev/bus/usb/001/{1:03}\n"
                     "E: DEVTYPE=usb_device\n"
                     "E: SUBSYSTEM=usb\n"
                     "E: BUSNUM=001\n"
                     "E: DEVNUM={1:03}\n"
                     "A: busnum=1\n"
                     "A: devnum={1}\n"
                     "A: idVendor={2:04x}\n"
                     "A: idProduct={3:04x}\n"
                     "A: speed=12\n"
                     "A: bConfigurationValue=1\n"
                     "A: bNumConfigurations=1\n"
                     "H: descriptors=12010002{4:02X}{5:02X}{6:02X}40{7:02X}{8:02X}{9:02X}{10:02X}"
                     "9101000000"
                     "01"
                     "090227000101008032"
                     "090400000"
                     "3E0010100"
                     "07058103100001"
                     "07050202400000"
                     "07058202400000\n",
                     port, address, vid, pid, device_class, subclass, protocol, vid & 0xFF,
                     vid >> 8, pid & 0xFF, pid >> 8);
}

inline std::string ControllerPath(int port)
{
  return fmt::format("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-{}", port);
}
inline std::string ControllerNode(int port)
{
  return fmt::format("/dev/bus/usb/001/{:03}", 40 + port);
}

inline std::string HexOf(const Bytes& bytes)
{
  std::string text;
  for (const u8 byte : bytes)
    text += fmt::format("{:02X}", byte);
  return text;
}

// Script lines. An input transfer of the adapter's 1024-byte buffer returning `data`.
inline std::string EventLine(const Bytes& data, int status = 0)
{
  Bytes buffer = data;
  buffer.resize(1024);
  return fmt::format("USBDEVFS_REAPURBNDELAY 0 1 129 {} 0 1024 {} 0 {}\n", status, data.size(),
                     HexOf(buffer));
}
inline std::string ACLInLine(const Bytes& data)
{
  Bytes buffer = data;
  buffer.resize(1024);
  return fmt::format("USBDEVFS_REAPURBNDELAY 0 3 130 0 0 1024 {} 0 {}\n", data.size(),
                     HexOf(buffer));
}
// An HCI command the controller must receive: the class request's setup packet and the bytes.
inline std::string CommandLine(const Bytes& command)
{
  const std::size_t n = command.size();
  return fmt::format("USBDEVFS_REAPURBNDELAY 0 2 0 0 0 {} {} 0 200000000000{:02X}{:02X}{}\n", n + 8,
                     n, n & 0xFF, n >> 8, HexOf(command));
}
inline std::string ACLOutLine(const Bytes& data)
{
  return fmt::format("USBDEVFS_REAPURBNDELAY 0 3 2 0 0 {} {} 0 {}\n", data.size(), data.size(),
                     HexOf(data));
}

// Command Complete for opcode with the return parameters, one command credit.
inline Bytes CommandComplete(u16 opcode, const Bytes& parameters, u8 credits = 1)
{
  Bytes event{0x0E, static_cast<u8>(3 + parameters.size()), credits, static_cast<u8>(opcode),
              static_cast<u8>(opcode >> 8)};
  for (const u8 byte : parameters)
    event.push_back(byte);
  return event;
}

// A user folder of the test's own (settings, firmware folder).
class AdapterFixture : public USBFixture
{
protected:
  void SetUp() override
  {
    USBFixture::SetUp();
    m_saved_user_folder = File::GetUserPath(File::D_USER_IDX);
    File::SetUserPath(File::D_USER_IDX, m_scratch.File("user") + "/");
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_VID, -1);
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_PID, -1);
  }
  void TearDown() override
  {
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_VID, -1);
    Config::SetCurrent(Config::MAIN_BLUETOOTH_PASSTHROUGH_PID, -1);
    File::SetUserPath(File::D_USER_IDX, m_saved_user_folder);
    USBFixture::TearDown();
  }

  // Plugs a controller on that port whose transfers replay `script`.
  void PlugController(int port, u16 vid, u16 pid, const std::string& script, u8 device_class = 0xE0)
  {
    const std::string record = ControllerRecord(port, vid, pid, device_class);
    Plug(record.c_str(), ControllerNode(port), script);
  }

  std::string m_saved_user_folder;
};
} // namespace BTPassthroughTest
