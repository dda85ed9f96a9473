// The guest's USB interfaces (OH0 with its device nodes, HIDv4, the USBv5 HID and VEN
// interfaces) through guest requests, with host devices on umockdev's bus passed through.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/IOS/USB/Common.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/WaitFor.h"
#include "USBDevices.h"
#include "USBFixture.h"
#include "USBReaders.h"

namespace
{
using namespace IOS::HLE::USB;

constexpr const char* kPassthrough = "046d:c216,057e:0308";

constexpr u32 kBlock = 0x00012000;
constexpr u32 kHookBlock = 0x00012100;
constexpr u32 kChangeBlock = 0x00012200;
constexpr u32 kPath = 0x00013000;
constexpr u32 kIn = 0x00013100;
constexpr u32 kIn2 = 0x00013200;
constexpr u32 kIn3 = 0x00013300;
constexpr u32 kOut = 0x00014000;
constexpr u32 kOut2 = 0x00015000;

class USBInterfacesTest : public USBFixture
{
protected:
  std::optional<IOS::HLE::IPCReply> Handle(u32 block) { return Kernel().HandleIPCCommand(block); }
  s32 Answer(u32 block)
  {
    const auto reply = Handle(block);
    return reply ? reply->return_value : 1;
  }

  s32 Open(const std::string& path, u32 block = kBlock)
  {
    Memory().Memset(block, 0, 0x40);
    Memory().Memset(kPath, 0, 0x40);
    Memory().CopyToEmu(kPath, path.data(), path.size());
    Memory().Write_U32(IOS::HLE::IPC_CMD_OPEN, block);
    Memory().Write_U32(kPath, block + 0xC);
    return Answer(block);
  }
  s32 Close(s32 fd, u32 block = kBlock)
  {
    Memory().Memset(block, 0, 0x40);
    Memory().Write_U32(IOS::HLE::IPC_CMD_CLOSE, block);
    Memory().Write_U32(static_cast<u32>(fd), block + 8);
    return Answer(block);
  }
  void Ioctl(u32 block, s32 fd, u32 request, u32 in, u32 in_size, u32 out, u32 out_size)
  {
    Memory().Memset(block, 0, 0x40);
    Memory().Write_U32(IOS::HLE::IPC_CMD_IOCTL, block);
    Memory().Write_U32(static_cast<u32>(fd), block + 8);
    Memory().Write_U32(request, block + 0xC);
    Memory().Write_U32(in, block + 0x10);
    Memory().Write_U32(in_size, block + 0x14);
    Memory().Write_U32(out, block + 0x18);
    Memory().Write_U32(out_size, block + 0x1C);
  }
  void Ioctlv(u32 block, s32 fd, u32 request, const std::vector<std::pair<u32, u32>>& in,
              const std::vector<std::pair<u32, u32>>& io)
  {
    WriteIoctlV(block, in, io);
    Memory().Write_U32(static_cast<u32>(fd), block + 8);
    Memory().Write_U32(request, block + 0xC);
  }
  // A request of a wrong shape: an ioctl (in and out buffer sizes, 0 for none) or an ioctlv
  // (the sizes of its in and io vectors).
  struct Shape
  {
    const char* what;
    bool vectors;
    u32 request;
    std::vector<u32> in;
    std::vector<u32> io;
  };
  // Each shape is answered -4 at once, and nothing is written into its buffers (inputs zeroed,
  // outputs filled with 0xEE beforehand).
  void ExpectRefusedShapes(s32 fd, const std::vector<Shape>& shapes)
  {
    for (const Shape& shape : shapes)
    {
      SCOPED_TRACE(shape.what);
      Memory().Memset(kShapeIn, 0, 0x1000);
      Memory().Memset(kShapeOut, 0xEE, 0x1000);
      std::vector<std::pair<u32, u32>> in;
      std::vector<std::pair<u32, u32>> io;
      for (u32 i = 0; i < shape.in.size(); ++i)
        in.emplace_back(shape.in[i] != 0 ? kShapeIn + 0x100 * i : 0, shape.in[i]);
      for (u32 i = 0; i < shape.io.size(); ++i)
        io.emplace_back(shape.io[i] != 0 ? kShapeOut + 0x100 * i : 0, shape.io[i]);
      if (shape.vectors)
      {
        Ioctlv(kBlock, fd, shape.request, in, io);
      }
      else
      {
        const auto [in_address, in_size] = in.empty() ? std::pair<u32, u32>{} : in[0];
        const auto [out_address, out_size] = io.empty() ? std::pair<u32, u32>{} : io[0];
        Ioctl(kBlock, fd, shape.request, in_address, in_size, out_address, out_size);
      }
      EXPECT_EQ(Answer(kBlock), kUSBInvalid);
      EXPECT_EQ(ReadBytes(kShapeOut, 0x1000), std::vector<u8>(0x1000, 0xEE));
    }
  }

  static constexpr u32 kShapeIn = 0x00016000;
  static constexpr u32 kShapeOut = 0x00017000;

  // Saves the kernel's state and loads it back at once.
  void SaveAndLoad()
  {
    std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { Kernel().DoState(p); });
    ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { Kernel().DoState(p); }));
  }
  void Passthrough() { Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, kPassthrough); }
};

class OH0Test : public USBInterfacesTest
{
protected:
  u64 IOSTitleId() const override { return 0x0000000100000024; }

  // The device list for a class, with max entries and an io[1] of size bytes; the count byte
  // at kOut and the entries after it, as the reader sees them.
  s32 DeviceList(s32 fd, u8 max, u8 device_class, u32 size)
  {
    Memory().Write_U8(max, kIn);
    Memory().Write_U8(device_class, kIn2);
    Memory().Memset(kOut, 0xEE, 0x800);
    Ioctlv(kBlock, fd, 12, {{kIn, 1}, {kIn2, 1}}, {{kOut, 1}, {kOut + 4, size}});
    return Answer(kBlock);
  }
  void InsertionHook(u32 block, s32 fd, u16 vid, u16 pid)
  {
    Memory().Write_U16(vid, kIn);
    Memory().Write_U16(pid, kIn2);
    Ioctlv(block, fd, 27, {{kIn, 2}, {kIn2, 2}}, {});
  }
  // The HID device plugged, its node open with a removal hook waiting at kHookBlock, and an
  // insertion hook for the pad waiting at kInsertBlock; the node's descriptor (negative when
  // something failed).
  s32 WaitingHooks()
  {
    // A device node opens its device through usbdevfs, which a script answers.
    Plug(USBDevices::kHid, USBDevices::kHidNode,
         "USBDEVFS_REAPURBNDELAY 0 1 129 0 0 8 3 0 AABBCC0000000000\n");
    Passthrough();
    const s32 fd = Open("/dev/usb/oh0");
    const s32 node = Open("/dev/usb/oh0/46d/c216");
    if (fd < 0 || node < 0)
      return -1;
    Ioctl(kHookBlock, node, 26, 0, 0, 0, 0);
    EXPECT_FALSE(Handle(kHookBlock).has_value());
    InsertionHook(kInsertBlock, fd, 0x057E, 0x0308);
    EXPECT_FALSE(Handle(kInsertBlock).has_value());
    return node;
  }

  static constexpr u32 kInsertBlock = 0x00012300;
};

TEST_F(OH0Test, DeviceListByClass)
{
  Plug(USBDevices::kPad);
  Plug(USBDevices::kHid);
  Passthrough();
  const s32 fd = Open("/dev/usb/oh0");
  ASSERT_GE(fd, 0);
  struct Case
  {
    u8 max;
    u8 device_class;
    u32 size;
    s32 result;
    const char* listed;
  };
  for (const Case& c : std::initializer_list<Case>{
           {8, 0xFF, 64, 0, "057e:0308\ncount 1\n"},
           {8, 0x03, 64, 0, "046d:c216\ncount 1\n"},
           {8, 0x07, 64, 0, "count 0\n"},
           {1, 0x00, 8, 0, "046d:c216\ncount 1\n"},
           // io[1] must hold exactly max entries.
           {2, 0xFF, 24, kUSBInvalid, nullptr},
           {0, 0xFF, 8, kUSBInvalid, nullptr},
           {255, 0xFF, 8, kUSBInvalid, nullptr},
           {0, 0xFF, 0, 0, "count 0\n"},
       })
  {
    SCOPED_TRACE(testing::Message() << "max " << +c.max << " class " << +c.device_class);
    ASSERT_EQ(DeviceList(fd, c.max, c.device_class, c.size), c.result);
    if (c.listed != nullptr)
      EXPECT_EQ(RunReader(USBReaders::kDeviceList, kOut, 4 + c.size), c.listed);
    else
      EXPECT_EQ(Memory().Read_U8(kOut), 0xEE) << "nothing is written for a refused request";
  }
  // Every class byte is answered, none writes past max entries.
  for (u32 device_class = 0; device_class < 256; ++device_class)
  {
    ASSERT_EQ(DeviceList(fd, 1, static_cast<u8>(device_class), 8), 0);
    EXPECT_LE(Memory().Read_U8(kOut), 1);
    EXPECT_EQ(Memory().Read_U8(kOut + 12), 0xEE);
  }
}

TEST_F(OH0Test, InsertionHooks)
{
  Passthrough();
  const s32 fd = Open("/dev/usb/oh0");
  ASSERT_GE(fd, 0);
  // A hook for a device that is not there waits for its plug.
  InsertionHook(kHookBlock, fd, 0x046D, 0xC216);
  EXPECT_FALSE(Handle(kHookBlock).has_value());
  Plug(USBDevices::kHid);
  EXPECT_EQ(NextReply(kHookBlock), 0);
  // Present: answered at once.
  InsertionHook(kHookBlock, fd, 0x046D, 0xC216);
  EXPECT_EQ(Answer(kHookBlock), 0);
  // Cancelled by ioctl 31 with -7022; a vendor/product pair that matches nothing waits.
  InsertionHook(kHookBlock, fd, 0x1234, 0x5678);
  EXPECT_FALSE(Handle(kHookBlock).has_value());
  Memory().Write_U16(0x1234, kIn3);
  Memory().Write_U16(0x5678, kIn3 + 2);
  Ioctl(kBlock, fd, 31, kIn3, 4, 0, 0);
  EXPECT_EQ(Answer(kBlock), 0);
  EXPECT_EQ(NextReply(kHookBlock), kUSBHookCancelled);
  // Ioctlv 30 with flag 1 waits even for a present device, and writes its key.
  Memory().Write_U16(0x046D, kIn);
  Memory().Write_U16(0xC216, kIn2);
  Memory().Write_U8(1, kIn3);
  Ioctlv(kHookBlock, fd, 30, {{kIn, 2}, {kIn2, 2}, {kIn3, 1}}, {{kOut, 4}});
  EXPECT_FALSE(Handle(kHookBlock).has_value());
  EXPECT_EQ(Memory().Read_U32(kOut), 0x046DC216u);
  UnplugAndScan(USBDevices::kHidPath);
  Plug(USBDevices::kHid);
  EXPECT_EQ(NextReply(kHookBlock), 0);
  // Wrong shapes answer -4.
  Ioctlv(kBlock, fd, 27, {{kIn, 2}}, {});
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  Ioctl(kBlock, fd, 15, 0, 0, kOut, 8);
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  Ioctl(kBlock, fd, 15, 0, 0, kOut, 4);
  EXPECT_EQ(Answer(kBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut), 0x02000302u);
}

TEST_F(OH0Test, DeviceNodes)
{
  Plug(USBDevices::kHid, USBDevices::kHidNode,
       "USBDEVFS_REAPURBNDELAY 0 1 129 0 0 8 3 0 AABBCC0000000000\n");
  Passthrough();
  ASSERT_GE(Open("/dev/usb/oh0"), 0);
  for (const char* path : {"/dev/usb/oh0/46d", "/dev/usb/oh0/57e/zz", "/dev/usb/oh0/46d/c216/x",
                           "/dev/usb/oh0/1234/5678", "/dev/usb/oh0/46d/1c216"})
  {
    EXPECT_EQ(Open(path), kUSBNoDevice) << path;
  }
  const s32 node = Open("/dev/usb/oh0/46d/c216");
  ASSERT_GE(node, 0);
  EXPECT_EQ(Open("/dev/usb/oh0/46d/c216"), kUSBExists);

  // A removal hook; a second one answers -2; closing the node answers the first -6.
  Ioctl(kHookBlock, node, 26, 0, 0, 0, 0);
  EXPECT_FALSE(Handle(kHookBlock).has_value());
  Ioctl(kBlock, node, 26, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), kUSBExists);

  // Interrupt IN: the length must equal io[0]'s size; the data is the script's.
  Memory().Write_U8(0x81, kIn);
  Memory().Write_U16(8, kIn2);
  Memory().Write_U64(0, kOut);
  Ioctlv(kBlock, node, 2, {{kIn, 1}, {kIn2, 2}}, {{kOut, 16}});
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  Ioctlv(kBlock, node, 2, {{kIn, 1}, {kIn2, 2}}, {{kOut, 8}});
  EXPECT_FALSE(Handle(kBlock).has_value());
  EXPECT_EQ(NextReply(kBlock), 3);
  EXPECT_EQ(ReadBytes(kOut, 4), (std::vector<u8>{0xAA, 0xBB, 0xCC, 0x00}));

  // Isochronous: the packet count and sizes must fit io[0] and io[1].
  Memory().Write_U16(8, kIn2);
  Memory().Write_U8(4, kIn3);
  for (u32 i = 0; i < 4; ++i)
    Memory().Write_U16(0x100, kOut2 + 2 * i);
  Ioctlv(kBlock, node, 9, {{kIn, 1}, {kIn2, 2}, {kIn3, 1}}, {{kOut2, 6}, {kOut, 0x400}});
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  Ioctlv(kBlock, node, 9, {{kIn, 1}, {kIn2, 2}, {kIn3, 1}}, {{kOut2, 8}, {kOut, 0x3FF}});
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);

  EXPECT_EQ(Close(node), 0);
  EXPECT_EQ(NextReply(kHookBlock), kUSBNoDevice);

  // Reopened, its removal hook is answered 0 by the unplug.
  const s32 again = Open("/dev/usb/oh0/46d/c216");
  ASSERT_GE(again, 0);
  Ioctl(kHookBlock, again, 26, 0, 0, 0, 0);
  EXPECT_FALSE(Handle(kHookBlock).has_value());
  Unplug(USBDevices::kHidPath);
  EXPECT_EQ(NextReply(kHookBlock), 0);
  Ioctl(kBlock, again, 26, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), kUSBNoDevice);
}

TEST_F(OH0Test, HooksAndNodesSurviveASavestate)
{
  const s32 node = WaitingHooks();
  ASSERT_GE(node, 0);

  SaveAndLoad();
  // The node was made again from its name, and still names its device.
  Ioctl(kBlock, node, 5, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), 0);
  Ioctl(kBlock, node, 26, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), kUSBExists);

  Plug(USBDevices::kPad);
  EXPECT_EQ(NextReply(kInsertBlock), 0);
  EXPECT_EQ(NextReply(kInsertBlock, std::chrono::milliseconds(300)), std::nullopt);
  UnplugAndScan(USBDevices::kHidPath);
  EXPECT_EQ(NextReply(kHookBlock), 0);
}

// A state saved with hooks and a device-change request waiting, loaded into an IOS booted anew:
// the node is made again from its name, the interfaces join the scanner, the hooks are answered
// once by the changes they wait for.
TEST_F(OH0Test, PendingRequestsSurviveALoadIntoANewIOS)
{
  const s32 node = WaitingHooks();
  ASSERT_GE(node, 0);
  const s32 hid = Open("/dev/usb/hid");
  ASSERT_GE(hid, 0);
  Ioctl(kChangeBlock, hid, 0, 0, 0, kOut2, 0x600);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut2), 88u);
  Memory().Write_U32(0, kOut2);
  Ioctl(kChangeBlock, hid, 0, 0, 0, kOut2, 0x600);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());

  std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { Kernel().DoState(p); });
  ASSERT_TRUE(Kernel().BootIOS(IOSTitleId()));
  ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { Kernel().DoState(p); }));
  // The load announces the present devices again, which answers the device-change request
  // with the list.
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut2), 88u);

  Ioctl(kBlock, node, 26, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), kUSBExists) << "the node names its device and keeps its hook";
  Plug(USBDevices::kPad);
  EXPECT_EQ(NextReply(kInsertBlock), 0);
  EXPECT_EQ(NextReplyAddress(std::chrono::milliseconds(300)), std::nullopt);
  // The interfaces joining the scanner announced the devices once more while nothing waited:
  // the next request is answered at once.
  Ioctl(kChangeBlock, hid, 0, 0, 0, kOut2, 0x600);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  Ioctl(kChangeBlock, hid, 0, 0, 0, kOut2, 0x600);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReplyAddress(std::chrono::milliseconds(300)), std::nullopt);
  // The HID device's unplug answers the removal hook and the device-change request, once each.
  Unplug(USBDevices::kHidPath);
  std::vector<u32> answered;
  while (const std::optional<u32> address = NextReplyAddress(std::chrono::milliseconds(1000)))
    answered.push_back(*address);
  std::sort(answered.begin(), answered.end());
  EXPECT_EQ(answered, (std::vector<u32>{kHookBlock, kChangeBlock}));
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(kHookBlock + 4)), 0);
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(kChangeBlock + 4)), 0);
  EXPECT_EQ(Memory().Read_U32(kOut2), 0xFFFFFFFFu);
}

// Booting another IOS version replaces the USB interfaces with that version's, and closes what
// the old one had open.
TEST_F(USBInterfacesTest, BootingAnotherIOSChangesTheInterfaces)
{
  const s32 ven = Open("/dev/usb/ven");
  ASSERT_GE(ven, 0);
  EXPECT_EQ(Open("/dev/usb/oh0"), kUSBRefused);
  ASSERT_TRUE(Kernel().BootIOS(0x0000000100000024));
  EXPECT_EQ(Kernel().GetVersion(), 36u);
  Ioctl(kBlock, ven, 0, 0, 0, kOut, 32);
  EXPECT_EQ(Answer(kBlock), IOS::HLE::IPC_EINVAL) << "the old descriptor is gone";
  EXPECT_EQ(Open("/dev/usb/ven"), IOS::HLE::IPC_ENOENT);
  const s32 hid = Open("/dev/usb/hid");
  ASSERT_GE(hid, 0);
  Ioctl(kBlock, hid, 6, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), 0x40001) << "HIDv4";
  EXPECT_GE(Open("/dev/usb/oh0"), 0);
  ASSERT_TRUE(Kernel().BootIOS(IOS::HLE::kDefaultIOSTitleId));
  EXPECT_GE(Open("/dev/usb/ven"), 0);
  EXPECT_EQ(Open("/dev/usb/oh0"), kUSBRefused);
}

// One table per interface of requests whose vector counts or buffer sizes are wrong.
TEST_F(OH0Test, WrongRequestShapesAreRefused)
{
  const s32 node = WaitingHooks();
  ASSERT_GE(node, 0);
  const s32 root = Open("/dev/usb/oh0");
  ASSERT_GE(root, 0);
  ExpectRefusedShapes(root, {
                                {"15 without an output", false, 15, {}, {}},
                                {"15 with 8 bytes", false, 15, {}, {8}},
                                {"31 with 2 bytes", false, 31, {2}, {}},
                                {"31 with 8 bytes", false, 31, {8}, {}},
                                {"unknown ioctl", false, 99, {}, {}},
                                {"12 with 1 in", true, 12, {1}, {1, 8}},
                                {"12 with 1 io", true, 12, {1, 1}, {1}},
                                {"12 with io[1] of 9 for 0", true, 12, {1, 1}, {1, 9}},
                                {"20 with 2 in", true, 20, {4, 4}, {4}},
                                {"25 with an io", true, 25, {4, 4}, {4}},
                                {"27 with 1 in", true, 27, {2}, {}},
                                {"27 with an io", true, 27, {2, 2}, {4}},
                                {"28 without vectors", true, 28, {}, {}},
                                {"30 without io", true, 30, {2, 2, 1}, {}},
                                {"30 with 2 in", true, 30, {2, 2}, {4}},
                                {"unknown ioctlv", true, 99, {}, {}},
                            });
  ExpectRefusedShapes(node, {
                                {"unknown node ioctl", false, 99, {}, {}},
                                {"control with 5 in", true, 0, {1, 1, 2, 2, 2}, {8}},
                                {"control of 0 bytes into 8", true, 0, {1, 1, 2, 2, 2, 1}, {8}},
                                {"bulk with 3 in", true, 1, {1, 2, 2}, {8}},
                                {"bulk of 0 bytes into 8", true, 1, {1, 2}, {8}},
                                {"long bulk of 0 bytes into 8", true, 10, {1, 4}, {8}},
                                {"interrupt with 2 io", true, 2, {1, 2}, {8, 8}},
                                {"interrupt of 0 bytes into 8", true, 2, {1, 2}, {8}},
                                {"isochronous with 1 io", true, 9, {1, 2, 1}, {8}},
                                {"unknown node ioctlv", true, 7, {}, {}},
                            });
  const s32 hid = Open("/dev/usb/hid");
  ASSERT_GE(hid, 0);
  ExpectRefusedShapes(hid, {
                               {"device change into 0x5FF bytes", false, 0, {}, {0x5FF}},
                               {"device change into 0x601 bytes", false, 0, {}, {0x601}},
                               {"control with 31 bytes", false, 2, {31}, {}},
                               {"interrupt with 33 bytes", false, 3, {33}, {}},
                               {"interrupt without input", false, 4, {}, {}},
                               {"string with 16 bytes", false, 5, {16}, {}},
                               {"cancel with 4 bytes", false, 8, {4}, {}},
                           });
}

class HIDv4Test : public USBInterfacesTest
{
protected:
  u64 IOSTitleId() const override { return 0x0000000100000024; }
  void GetDeviceChange(s32 fd, u32 size = 0x600)
  {
    Memory().Memset(kOut, 0xEE, 0x600);
    Ioctl(kChangeBlock, fd, 0, 0, 0, kOut, size);
  }
};

TEST_F(HIDv4Test, DeviceChangesCarryTheEntriesOfHidDevices)
{
  Plug(USBDevices::kPad);
  Passthrough();
  const s32 fd = Open("/dev/usb/hid");
  ASSERT_GE(fd, 0);
  GetDeviceChange(fd, 0x400);
  EXPECT_EQ(Answer(kChangeBlock), kUSBInvalid);
  // The first request is answered at once: the vendor-class pad is not listed.
  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut), 0xFFFFFFFFu);

  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Plug(USBDevices::kHid, USBDevices::kHidNode,
       "USBDEVFS_REAPURBNDELAY 0 1 129 0 0 8 3 0 AABBCC0000000000\n");
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  EXPECT_EQ(RunReader(USBReaders::kHidEntries, kOut, 0x600), USBReaders::kHidDeviceEntry);

  // Interrupt IN on IOS id 0 returns the script's bytes; unknown ids answer -6.
  Memory().Memset(kIn, 0, 32);
  Memory().Write_U32(0, kIn + 16);
  Memory().Write_U32(0x81, kIn + 20);
  Memory().Write_U32(8, kIn + 24);
  Memory().Write_U32(kOut2, kIn + 28);
  Ioctl(kBlock, fd, 3, kIn, 32, 0, 0);
  EXPECT_FALSE(Handle(kBlock).has_value());
  EXPECT_EQ(NextReply(kBlock), 3);
  EXPECT_EQ(ReadBytes(kOut2, 3), (std::vector<u8>{0xAA, 0xBB, 0xCC}));
  Memory().Write_U32(5, kIn + 16);
  Ioctl(kBlock, fd, 3, kIn, 32, 0, 0);
  EXPECT_EQ(Answer(kBlock), kUSBNoDevice);
  Ioctl(kBlock, fd, 3, kIn, 31, 0, 0);
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);

  // Unplugged: answered once more, with the empty list.
  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Unplug(USBDevices::kHidPath);
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut), 0xFFFFFFFFu);

  // Shutdown answers the pending request -1; the next one is answered at once.
  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Ioctl(kBlock, fd, 7, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), 0);
  EXPECT_EQ(NextReply(kChangeBlock), kUSBRefused);
  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  Ioctl(kBlock, fd, 6, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), 0x40001);

  // A waiting request survives a savestate and is answered by the next change.
  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  SaveAndLoad();
  Plug(USBDevices::kHid);
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut), 88u);
}

// A HID device whose entry (8 + 20 + 12 + 30 × (12 + 6 × 8) = 1840 bytes) cannot fit the
// 0x600-byte list is left out with the warning, and the list still ends inside the buffer.
TEST_F(HIDv4Test, ADeviceTooLargeForTheListIsLeftOut)
{
  const std::string large = USBDevices::MakeRecord(7, 0x1209, 0x0002, 1, 30, 6, 3);
  Plug(large.c_str());
  Plug(USBDevices::kHid);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("1209:0002,046d:c216"));
  LogCapture log({"IOS_USB"});
  const s32 fd = Open("/dev/usb/hid");
  ASSERT_GE(fd, 0);
  Memory().Memset(kOut, 0xEE, 0x700);
  GetDeviceChange(fd);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  // The devices in id order: whichever comes first, only the HID test device is listed.
  const std::string listed = RunReader(USBReaders::kHidEntries, kOut, 0x600);
  EXPECT_NE(listed.find("device 12 1 200 0 0 0 40 46d c216"), std::string::npos) << listed;
  EXPECT_EQ(listed.find("1209"), std::string::npos) << listed;
  EXPECT_TRUE(log.Contains("Too many devices connected, skipping")) << log.Take();
  EXPECT_EQ(ReadBytes(kOut + 0x600, 16), std::vector<u8>(16, 0xEE)) << "written past the list";
}

class USBV5Test : public USBInterfacesTest
{
protected:
  void GetDeviceChange(s32 fd)
  {
    Memory().Memset(kOut, 0, 0x180);
    Ioctl(kChangeBlock, fd, 1, 0, 0, kOut, 0x180);
  }
};

TEST_F(USBV5Test, EntriesWithDeviceNumbers)
{
  Plug(USBDevices::kPad);
  Plug(USBDevices::kHid);
  Passthrough();
  const s32 hid = Open("/dev/usb/hid");
  const s32 ven = Open("/dev/usb/ven");
  ASSERT_GE(hid, 0);
  ASSERT_GE(ven, 0);
  EXPECT_EQ(Open("/dev/usb/oh0"), kUSBRefused);
  EXPECT_EQ(Open("/dev/usb/oh0/46d/c216"), IOS::HLE::IPC_ENOENT);

  GetDeviceChange(hid);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 1);
  EXPECT_EQ(ReadBytes(kOut, 12),
            (std::vector<u8>{0x00, 31, 0x00, 33, 0x04, 0x6D, 0xC2, 0x16, 0x00, 33, 0x00, 2}));
  GetDeviceChange(ven);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 2);
  EXPECT_EQ(ReadBytes(kOut, 4), (std::vector<u8>{0xE7, 31, 0x00, 33}));
  EXPECT_EQ(ReadBytes(kOut + 12, 8), (std::vector<u8>{0xE7, 30, 0x00, 33, 0x05, 0x7E, 0x03, 0x08}));

  // A waiting request is answered by the unplug; each batch of changes takes the next number, so
  // the replug after the unplug brings 35.
  GetDeviceChange(hid);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Unplug(USBDevices::kHidPath);
  EXPECT_EQ(NextReply(kChangeBlock), 0);
  GetDeviceChange(hid);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Plug(USBDevices::kHid);
  EXPECT_EQ(NextReply(kChangeBlock), 1);
  EXPECT_EQ(ReadBytes(kOut, 4), (std::vector<u8>{0x00, 31, 0x00, 35}));

  // Device info of the HID entry: alternate setting 1's interrupt endpoints.
  Memory().Memset(kIn, 0, 32);
  Memory().CopyToEmu(kIn, ReadBytes(kOut, 4).data(), 4);
  Memory().Write_U8(1, kIn + 8);
  Ioctl(kBlock, hid, 3, kIn, 32, kOut2, 96);
  EXPECT_EQ(Answer(kBlock), 0);
  EXPECT_EQ(ReadBytes(kOut2 + 80, 4), (std::vector<u8>{7, 5, 0x81, 3}));
  EXPECT_EQ(ReadBytes(kOut2 + 88, 4), (std::vector<u8>{7, 5, 0x02, 3}));
  Memory().Write_U8(2, kIn + 8);
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  // A stale device number and wrong sizes answer -4.
  Memory().Write_U8(0, kIn + 8);
  Ioctl(kBlock, hid, 3, kIn, 32, kOut2, 95);
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  Memory().Write_U16(33, kIn + 2);
  Ioctl(kBlock, hid, 3, kIn, 32, kOut2, 96);
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  // Version; shutdown answers the waiting request 0.
  Ioctl(kBlock, ven, 0, 0, 0, kOut2, 32);
  EXPECT_EQ(Answer(kBlock), 0);
  EXPECT_EQ(Memory().Read_U32(kOut2), 0x50001u);
  Ioctl(kBlock, ven, 0, kIn, 4, kOut2, 32);
  EXPECT_EQ(Answer(kBlock), kUSBInvalid);
  // The HID device's unplug and replug changed VEN's table while nothing waited.
  GetDeviceChange(ven);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 2);
  GetDeviceChange(ven);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Ioctl(kBlock, ven, 2, 0, 0, 0, 0);
  EXPECT_EQ(Answer(kBlock), 0);
  EXPECT_EQ(NextReply(kChangeBlock), 0);
}
TEST_F(USBV5Test, WrongRequestShapesAreRefused)
{
  Plug(USBDevices::kHid);
  Passthrough();
  const std::vector<Shape> both = {
      {"version into 31 bytes", false, 0, {}, {31}},
      {"version with an input", false, 0, {32}, {32}},
      {"device change into 0x17F bytes", false, 1, {}, {0x17F}},
      {"shutdown with an output", false, 2, {}, {4}},
      {"device info with 31 bytes", false, 3, {31}, {96}},
      {"suspend with no input", false, 16, {}, {}},
      {"cancel with 8 bytes", false, 17, {8}, {}},
      {"control with 3 vectors", true, 18, {32}, {8, 8}},
      {"interrupt with 1 vector", true, 19, {32}, {}},
      {"unknown ioctlv", true, 99, {32}, {8}},
  };
  const s32 hid = Open("/dev/usb/hid");
  ASSERT_GE(hid, 0);
  ExpectRefusedShapes(hid, both);
  // HIDv5 has no isochronous transfers.
  ExpectRefusedShapes(hid, {{"isochronous", true, 20, {32, 8}, {8, 8}}});
  const s32 ven = Open("/dev/usb/ven");
  ASSERT_GE(ven, 0);
  ExpectRefusedShapes(ven, both);
  ExpectRefusedShapes(ven, {
                               {"alternate setting with 33 bytes", false, 7, {33}, {}},
                               {"isochronous with 2 vectors", true, 20, {32}, {8}},
                               {"bulk with 3 vectors", true, 21, {32}, {8, 8}},
                           });
}

// 31 interfaces of one device and two of another: the table's 32 entries hold the first 32, and
// the last interface is not listed.
TEST_F(USBV5Test, AFullTableLeavesTheLastInterfaceOut)
{
  const std::string many = USBDevices::MakeRecord(7, 0x1209, 0x0003, 31, 1, 0, 0xFF);
  const std::string two = USBDevices::MakeRecord(8, 0x1209, 0x0004, 2, 1, 0, 0xFF);
  Plug(many.c_str());
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("1209:0003,1209:0004"));
  const s32 ven = Open("/dev/usb/ven");
  ASSERT_GE(ven, 0);
  GetDeviceChange(ven);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 31);
  GetDeviceChange(ven);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  Plug(two.c_str());
  EXPECT_EQ(NextReply(kChangeBlock), 32);
  // Entry 0 holds the second device's interface 0.
  EXPECT_EQ(ReadBytes(kOut + 12 * 31, 12),
            (std::vector<u8>{0xE7, 0, 0x00, 34, 0x12, 0x09, 0x00, 0x04, 0x00, 34, 0, 1}));
}

TEST_F(USBV5Test, ADeviceWithoutConfigurationsIsLeftOut)
{
  // 1209:0001 on bus 1, address 10, which reports no configuration at all.
  constexpr const char* kBare = "P: /devices/pci0000:00/0000:00:14.0/usb1/1-6\n"
                                "N: bus/usb/001/010\n"
                                "E: DEVNAME=/dev/bus/usb/001/010\n"
                                "E: DEVTYPE=usb_device\n"
                                "E: SUBSYSTEM=usb\n"
                                "E: BUSNUM=001\n"
                                "E: DEVNUM=010\n"
                                "A: busnum=1\n"
                                "A: devnum=10\n"
                                "A: idVendor=1209\n"
                                "A: idProduct=0001\n"
                                "A: speed=12\n"
                                "A: bConfigurationValue=0\n"
                                "A: bNumConfigurations=0\n"
                                "H: descriptors=120100020000004009120100000100000000\n";
  Plug(USBDevices::kPad);
  Plug(kBare);
  Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, std::string("057e:0308,1209:0001"));
  LogCapture log({"IOS_USB"});
  const s32 ven = Open("/dev/usb/ven");
  ASSERT_GE(ven, 0);
  GetDeviceChange(ven);
  EXPECT_FALSE(Handle(kChangeBlock).has_value());
  EXPECT_EQ(NextReply(kChangeBlock), 1);
  EXPECT_EQ(ReadBytes(kOut + 4, 4), (std::vector<u8>{0x05, 0x7E, 0x03, 0x08}));
  EXPECT_TRUE(log.Contains("Not listing 1209:0001: it has no configuration")) << log.Take();
}
} // namespace
