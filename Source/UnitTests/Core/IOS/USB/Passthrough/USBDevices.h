#pragma once

// The devices the USB suites plug into umockdev's testbed, as udev and sysfs show them.

#include <string>

#include <fmt/format.h>

namespace USBDevices
{
constexpr const char* kPadPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-1";
constexpr const char* kPadNode = "/dev/bus/usb/001/005";
// 057E:0308 on bus 1, address 5: a control endpoint, two configurations (values 1 and 2); in the
// first, interface 0 has alternate setting 0 with an interrupt IN endpoint 0x81 (64 bytes,
// interval 10) and a bulk OUT endpoint 0x02 (64 bytes), and alternate setting 1 with endpoint
// 0x81 alone (512 bytes, interval 1); the second has one interface without endpoints.
constexpr const char* kPad = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-1\n"
                             "N: bus/usb/001/005\n"
                             "E: DEVNAME=/dev/bus/usb/001/005\n"
                             "E: DEVTYPE=usb_device\n"
                             "E: SUBSYSTEM=usb\n"
                             "E: BUSNUM=001\n"
                             "E: DEVNUM=005\n"
                             "A: busnum=1\n"
                             "A: devnum=5\n"
                             "A: idVendor=057e\n"
                             "A: idProduct=0308\n"
                             "A: speed=12\n"
                             "A: bConfigurationValue=1\n"
                             "A: bNumConfigurations=2\n"
                             "H: descriptors=120100020000004"
                             "07E0508030001010200"
                             "02"
                             "0902300001010080"
                             "32"
                             "090400000"
                             "2FF000000"
                             "0705810340000A"
                             "07050202400000"
                             "090400010"
                             "1FF000000"
                             "07058103000201"
                             "0902120001020080"
                             "32"
                             "090400000"
                             "0FF000000\n";

constexpr const char* kLiarPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
// ABCD:1234 on bus 1, address 6, whose configuration claims 64 bytes of 25 and whose interface
// claims three endpoints of one.
constexpr const char* kLiar = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-2\n"
                              "N: bus/usb/001/006\n"
                              "E: DEVNAME=/dev/bus/usb/001/006\n"
                              "E: DEVTYPE=usb_device\n"
                              "E: SUBSYSTEM=usb\n"
                              "E: BUSNUM=001\n"
                              "E: DEVNUM=006\n"
                              "A: busnum=1\n"
                              "A: devnum=6\n"
                              "A: idVendor=abcd\n"
                              "A: idProduct=1234\n"
                              "A: speed=12\n"
                              "A: bConfigurationValue=1\n"
                              "A: bNumConfigurations=1\n"
                              "H: descriptors=12010002000000"
                              "40CDAB341200010000"
                              "0001"
                              "0902400001010080"
                              "32"
                              "090400000"
                              "3FF000000"
                              "07058103080001\n";

constexpr const char* kOtherPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-3";
// 1111:2222 on bus 1, address 7, never listed.
constexpr const char* kOther = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-3\n"
                               "N: bus/usb/001/007\n"
                               "E: DEVNAME=/dev/bus/usb/001/007\n"
                               "E: DEVTYPE=usb_device\n"
                               "E: SUBSYSTEM=usb\n"
                               "E: BUSNUM=001\n"
                               "E: DEVNUM=007\n"
                               "A: busnum=1\n"
                               "A: devnum=7\n"
                               "A: idVendor=1111\n"
                               "A: idProduct=2222\n"
                               "A: speed=12\n"
                               "A: bConfigurationValue=1\n"
                               "A: bNumConfigurations=1\n"
                               "H: descriptors=12010002000000"
                               "4011112222000100000001"
                               "09021200010100803209040000"
                               "00FF000000\n";
constexpr const char* kWakePath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-4";
constexpr const char* kWakeNode = "/dev/bus/usb/001/008";
// 1209:2882 on bus 1, address 8: the device the scanner wakes with a class request.
constexpr const char* kWake = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-4\n"
                              "N: bus/usb/001/008\n"
                              "E: DEVNAME=/dev/bus/usb/001/008\n"
                              "E: DEVTYPE=usb_device\n"
                              "E: SUBSYSTEM=usb\n"
                              "E: BUSNUM=001\n"
                              "E: DEVNUM=008\n"
                              "A: busnum=1\n"
                              "A: devnum=8\n"
                              "A: idVendor=1209\n"
                              "A: idProduct=2882\n"
                              "A: speed=12\n"
                              "A: bConfigurationValue=1\n"
                              "A: bNumConfigurations=1\n"
                              "H: descriptors=12010002000000"
                              "4009128228000100000001"
                              "09021200010100803209040000"
                              "0003000000\n";
constexpr const char* kHidPath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-5";
constexpr const char* kHidNode = "/dev/bus/usb/001/009";
// 046D:C216 on bus 1, address 9, a HID device: one configuration with one interface whose
// alternate setting 0 has an interrupt IN endpoint 0x81 (8 bytes, interval 10) and alternate
// setting 1 the interrupt endpoints 0x81 and 0x02 (64 bytes, interval 1).
constexpr const char* kHid = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-5\n"
                             "N: bus/usb/001/009\n"
                             "E: DEVNAME=/dev/bus/usb/001/009\n"
                             "E: DEVTYPE=usb_device\n"
                             "E: SUBSYSTEM=usb\n"
                             "E: BUSNUM=001\n"
                             "E: DEVNUM=009\n"
                             "A: busnum=1\n"
                             "A: devnum=9\n"
                             "A: idVendor=046d\n"
                             "A: idProduct=c216\n"
                             "A: speed=12\n"
                             "A: bConfigurationValue=1\n"
                             "A: bNumConfigurations=1\n"
                             "H: descriptors=12010002000000406D0416C2000100000001"
                             "09023000010100803209040000010300000007058103080"
                             "00A0904000102030000000705810340000107050203400001\n";

// The sysfs path of port 1-n on the test bus.
inline std::string PortPath(int port)
{
  return fmt::format("/sys/devices/pci0000:00/0000:00:14.0/usb1/1-{}", port);
}

// A record for vid:pid on port 1-n (bus 1, address 10 + n) with one configuration of
// `interfaces` interfaces of `class_code`, each with `alt_settings` alternate settings of
// `endpoints` interrupt endpoints (0x81, 0x82, ...; 8 bytes, interval 10): large descriptors made
// to measure.
inline std::string MakeRecord(int port, int vid, int pid, int interfaces, int alt_settings,
                              int endpoints, int class_code)
{
  std::string body;
  for (int interface = 0; interface < interfaces; ++interface)
  {
    for (int alt = 0; alt < alt_settings; ++alt)
    {
      body +=
          fmt::format("0904{:02X}{:02X}{:02X}{:02X}000000", interface, alt, endpoints, class_code);
      for (int endpoint = 0; endpoint < endpoints; ++endpoint)
        body += fmt::format("0705{:02X}0308000A", 0x81 + endpoint);
    }
  }
  const int total = 9 + static_cast<int>(body.size()) / 2;
  const int address = 10 + port;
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
                     "H: descriptors=12010002000000{4:02X}{5:02X}{6:02X}{7:02X}{8:02X}000100000001"
                     "0902{9:02X}{10:02X}{11:02X}01008032{12}\n",
                     port, address, vid, pid, 0x40, vid & 0xFF, vid >> 8, pid & 0xFF, pid >> 8,
                     total & 0xFF, total >> 8, interfaces, body);
}
} // namespace USBDevices
