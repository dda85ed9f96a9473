#pragma once

// A Wii-mode console for the USB suites: guest requests written into RAM, the kernel's replies
// taken through the IPC registers, and a USB bus in umockdev's testbed (the suite runs under
// umockdev-wrapper) that the test fills with devices.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <libusb.h>
#include <umockdev.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Host.h"
#include "Core/IOS/USB/USBScanner.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/WaitFor.h"

// An interface that records what the scanner tells it: "+vvvv:pppp" and "-vvvv:pppp" per
// change, and one "done" per batch.
class RecordingHost final : public IOS::HLE::USBHostDevice
{
public:
  using USBHostDevice::GetDeviceById;
  using USBHostDevice::SubmitTransfer;
  using USBHostDevice::UpdateDevices;
  using USBHostDevice::USBHostDevice;
  ~RecordingHost() override { UnregisterFromScanner(); }

  std::vector<std::string> Changes() const
  {
    std::lock_guard lock(m_log_mutex);
    return m_changes;
  }
  void ClearChanges()
  {
    std::lock_guard lock(m_log_mutex);
    m_changes.clear();
  }
  std::map<u64, std::shared_ptr<IOS::HLE::USB::Device>> Devices() const
  {
    std::lock_guard lock(m_devices_mutex);
    return m_devices;
  }

private:
  void OnDeviceChange(DeviceChange change, std::shared_ptr<IOS::HLE::USB::Device> device) override
  {
    std::lock_guard lock(m_log_mutex);
    m_changes.push_back(fmt::format("{}{:04x}:{:04x}", change == DeviceChange::Inserted ? '+' : '-',
                                    device->GetVid(), device->GetPid()));
  }
  void OnDeviceChangesDone() override
  {
    std::lock_guard lock(m_log_mutex);
    m_changes.push_back("done");
  }

  mutable std::mutex m_log_mutex;
  std::vector<std::string> m_changes;
};

// The process's one testbed, made before the system object (and so before the scanner's libusb
// context, which looks for devices only in the testbed that exists when it starts).
UMockdevTestbed* SharedTestbed();
// How often a device node with a usbdevfs script has been opened in this process.
int DeviceOpens(const std::string& devnode);

class USBFixture : public HardwareFixture
{
protected:
  void SetUp() override
  {
    const char* const preload = std::getenv("LD_PRELOAD");
    ASSERT_TRUE(preload != nullptr && std::strstr(preload, "libumockdev-preload") != nullptr)
        << "run this suite under umockdev-wrapper";
    HardwareFixture::SetUp();
    m_system.SetIOSTitleId(IOSTitleId());
    StartMachine({.console = GuestMachine::Console::Wii,
                  .hardware = GuestMachine::Hardware::Full,
                  .boot_translation = false});
    ASSERT_NE(m_system.GetIOS(), nullptr);
    m_testbed = SharedTestbed();
    // Replies raise the IPC interrupt.
    Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn);
  }

  void TearDown() override
  {
    m_host.reset();
    HardwareFixture::TearDown();
    m_system.SetIOSTitleId(IOS::HLE::kDefaultIOSTitleId);
    for (const auto& [sys_path, node] : m_nodes)
    {
      if (Listed(sys_path))
        Unplug(sys_path.c_str());
    }
  }

  // The IOS the machine runs, whose version decides the USB interfaces it has.
  virtual u64 IOSTitleId() const { return IOS::HLE::kDefaultIOSTitleId; }

  IOS::HLE::EmulationKernel& Kernel() { return *m_system.GetIOS(); }
  Memory::MemoryManager& Memory() { return m_system.GetMemory(); }
  IOS::HLE::USBScanner& Scanner() { return m_system.GetUSBScanner(); }

  // Plugs a device described in umockdev's record format; ioctl, when given, is the usbdevfs
  // script its transfers replay.
  void Plug(const char* record, const std::string& devnode = {}, const std::string& ioctl = {})
  {
    GError* error = nullptr;
    const std::string text = record;
    ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, record, &error))
        << (error ? error->message : "");
    if (!ioctl.empty())
      LoadScript(devnode, ioctl);
    // libusb learns of the device from its arrival, as from a real plug.
    const std::string sys_path = "/sys" + text.substr(3, text.find('\n') - 3);
    const std::size_t node = text.find("N: bus/usb/") + 11;
    m_nodes[sys_path] = {static_cast<u8>(std::stoi(text.substr(node, 3))),
                         static_cast<u8>(std::stoi(text.substr(node + 4, 3)))};
    umockdev_testbed_uevent(m_testbed, sys_path.c_str(), "add");
    ASSERT_TRUE(WaitFor([&] { return Listed(sys_path); }, std::chrono::seconds(5)));
  }

  // The usbdevfs script the device node's transfers replay, attached before the device is
  // announced so that every open of the node reaches it.
  void LoadScript(const std::string& devnode, const std::string& ioctl)
  {
    GError* error = nullptr;
    // Suites run side by side: each test program writes its own scripts.
    const std::string path = m_scratch.File("usb-" + std::to_string(++m_scripts) + ".ioctl");
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(("@DEV " + devnode + " (usbdevfs)\n" + ioctl).c_str(), file);
    std::fclose(file);
    ASSERT_TRUE(umockdev_testbed_load_ioctl(m_testbed, devnode.c_str(), path.c_str(), &error))
        << (error ? error->message : "");
  }

  void Unplug(const char* sys_path)
  {
    umockdev_testbed_uevent(m_testbed, sys_path, "remove");
    umockdev_testbed_remove_device(m_testbed, sys_path);
    EXPECT_TRUE(WaitFor([&] { return !Listed(sys_path); }, std::chrono::seconds(5)));
  }

  // Unplugs and waits until the scanner has seen it, so that a replug is a change of its own.
  void UnplugAndScan(const char* sys_path)
  {
    const std::size_t before = Scanner().GetDevices().size();
    Unplug(sys_path);
    EXPECT_TRUE(
        WaitFor([&] { return Scanner().GetDevices().size() < before; }, std::chrono::seconds(5)));
  }
  // Whether libusb lists the device at that sysfs path (its bus and address are the last two
  // numbers of its record's device node).
  bool Listed(const std::string& sys_path)
  {
    const auto it = m_nodes.find(sys_path);
    if (it == m_nodes.end())
      return false;
    bool found = false;
    Scanner().GetContext().GetDeviceList(
        [&](libusb_device* device)
        {
          found |= libusb_get_bus_number(device) == it->second.first &&
                   libusb_get_device_address(device) == it->second.second;
          return !found;
        });
    return found;
  }

  // Registers a recording interface by opening it, as the guest's first open does.
  RecordingHost& OpenHost()
  {
    m_host = std::make_shared<RecordingHost>(Kernel(), "/dev/usb/test");
    const u32 block = kOpenBlock;
    Memory().Write_U32(IOS::HLE::IPC_CMD_OPEN, block);
    m_host->Open(IOS::HLE::OpenRequest(Memory(), block));
    return *m_host;
  }

  // A request block for an ioctlv with the given vectors (address, size), the table after it.
  IOS::HLE::IOCtlVRequest WriteIoctlV(u32 block, const std::vector<std::pair<u32, u32>>& in,
                                      const std::vector<std::pair<u32, u32>>& io)
  {
    const u32 table = block + 0x40;
    for (u32 offset = 0; offset < IOS::HLE::kRequestBlockSize; offset += 4)
      Memory().Write_U32(0, block + offset);
    Memory().Write_U32(IOS::HLE::IPC_CMD_IOCTLV, block);
    Memory().Write_U32(static_cast<u32>(in.size()), block + 0x10);
    Memory().Write_U32(static_cast<u32>(io.size()), block + 0x14);
    Memory().Write_U32(table, block + 0x18);
    u32 at = table;
    for (const auto* list : {&in, &io})
    {
      for (const auto& [address, size] : *list)
      {
        Memory().Write_U32(address, at);
        Memory().Write_U32(size, at + 4);
        at += 8;
      }
    }
    return IOS::HLE::IOCtlVRequest(Memory(), block);
  }

  void WriteBytes(u32 address, std::initializer_list<u8> bytes)
  {
    for (const u8 byte : bytes)
      Memory().Write_U8(byte, address++);
  }

  std::vector<u8> ReadBytes(u32 address, u32 size)
  {
    std::vector<u8> bytes(size);
    Memory().CopyFromEmu(bytes.data(), address, size);
    return bytes;
  }

  // Runs a Python reader (USBReaders.h) over bytes of guest memory and returns what it prints.
  std::string RunReader(const char* program, u32 address, u32 size)
  {
    const std::string image = m_scratch.Write("entries.bin", ReadBytes(address, size));
    const std::string reader = m_scratch.File("reader.py");
    FILE* file = std::fopen(reader.c_str(), "w");
    EXPECT_NE(file, nullptr);
    std::fputs(program, file);
    std::fclose(file);
    const TestPeer::PeerResult result = TestPeer::RunProgram({"/usr/bin/python3", reader, image});
    EXPECT_EQ(result.status, 0) << result.out;
    return result.out;
  }

  // The next reply the kernel raises within the real time given: the result written into the
  // block, or nothing.
  std::optional<s32> NextReply(u32 block, std::chrono::milliseconds wait = std::chrono::seconds(5))
  {
    const std::optional<u32> address = NextReplyAddress(wait);
    if (!address)
      return std::nullopt;
    EXPECT_EQ(*address, block);
    return static_cast<s32>(Memory().Read_U32(*address + 4));
  }

  // The address of the next reply the kernel raises within the real time given.
  std::optional<u32> NextReplyAddress(std::chrono::milliseconds wait = std::chrono::seconds(5))
  {
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline)
    {
      AdvanceTicks(1000);
      const u32 control = Read<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL);
      if ((IPC().GetPPCInterruptFlags() & IOS::WiiIPC::kIPCInterrupt) && (control & 4))
      {
        const u32 address = Read<u32>(kIPCBase + IOS::WiiIPC::IPC_ARMMSG);
        Write<u32>(kIPCBase + IOS::WiiIPC::IPC_PPCCTRL, kInterruptsOn | 4);
        Write<u32>(kIPCBase + IOS::WiiIPC::PPC_IRQFLAG, IOS::WiiIPC::kIPCInterrupt);
        return address;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::nullopt;
  }

  IOS::WiiIPC& IPC() { return m_system.GetWiiIPC(); }

  static constexpr u32 kIPCBase = 0x0D000000;
  static constexpr u32 kInterruptsOn = 0x30;
  static constexpr u32 kOpenBlock = 0x00011000;

  UMockdevTestbed* m_testbed = nullptr;
  std::shared_ptr<RecordingHost> m_host;
  TestPeer::ScratchDir m_scratch;
  int m_scripts = 0;
  std::map<std::string, std::pair<u8, u8>> m_nodes;
};
