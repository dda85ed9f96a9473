// The guest program ios_usb uses the USB interfaces through the IPC registers as Wii software
// does, while the test plugs and unplugs devices on umockdev's bus where the program asks; the
// results of its cases are checked against the tables below and its buffers by the Python
// readers.

#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "Common/BigEndian.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/HLE/HLE.h"
#include "Core/IOS/USB/Common.h"
#include "Core/IOS/USB/USB_HID/HIDv4.h"
#include "Core/IOS/USB/USB_HID/HIDv5.h"
#include "DiscIO/Volume/Volume.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "DiscIO/Wii/Formats.h"
#include "DiscIO/Wii/KeyStore.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/Disc/DiscFixture.h"
#include "TestSupport/TempFolder.h"
#include "USBDevices.h"
#include "USBFixture.h"
#include "USBReaders.h"

namespace
{
using namespace IOS::HLE::USB;

constexpr const char* kPassthrough = "046d:c216,057e:0308";
// The HID device's transfers: a GET_DESCRIPTOR of 4 bytes (umockdev compares the data a control
// transfer carries as well, zeroed by the guest, and returns the script's), then an interrupt IN
// of three bytes.
constexpr const char* kControlAndInterrupt =
    "USBDEVFS_REAPURBNDELAY 0 2 0 0 0 12 4 0 800600030000040000000000\n"
    "USBDEVFS_REAPURBNDELAY 0 1 129 0 0 8 3 0 AABBCC0000000000\n";
constexpr const char* kInterrupt = "USBDEVFS_REAPURBNDELAY 0 1 129 0 0 8 3 0 AABBCC0000000000\n";

// Stands for "a descriptor", checked to be one.
constexpr s32 kFd = 0x7FFF0000;

struct Case
{
  const char* what;
  s32 result;
};

class USBGuestTest : public USBFixture
{
protected:
  u32 Result(u32 index) { return Memory().Read_U32(0x2000 + 4 * index); }

  // Loads the program for a mode (0 OH0 and HIDv4, 1 USBv5, 2 the request loop).
  void Load(u32 mode)
  {
    std::string error;
    const auto image =
        GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/ios_usb.dol", error);
    ASSERT_TRUE(image) << error;
    ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
    Memory().Write_U32(0, kGo);
    Memory().Write_U32(mode, kMode);
    Memory().Write_U32(0, kStop);
    GuestMachine::SetUpBootTranslation(m_system);
  }

  // Runs the program until it asks for host step n; false when it finished or ran out of time.
  bool RunUntilStep(u32 step)
  {
    RunWhile([&] { return Result(1) != step; });
    return Result(1) == step;
  }
  void RunWhile(const std::function<bool()>& keep_going)
  {
    GuestMachine::StepInterpreterWhile(m_system, kBudget,
                                       [&] { return Result(0) != 1 && keep_going(); });
  }
  // Does host step n and lets the program go on.
  void Step(u32 step, const std::function<void()>& action)
  {
    ASSERT_TRUE(RunUntilStep(step)) << "the program did not ask for step " << step;
    action();
    Memory().Write_U32(step, kGo);
  }
  void Finish()
  {
    RunWhile([] { return true; });
    ASSERT_EQ(Result(0), 1u) << "the program did not finish its cases";
    EXPECT_EQ(Result(2), 0u) << "replies to no posted request";
  }

  void ExpectCases(const std::vector<Case>& cases)
  {
    for (u32 c = 0; c < cases.size(); ++c)
    {
      SCOPED_TRACE(testing::Message() << "case " << c << ": " << cases[c].what);
      const s32 result = static_cast<s32>(Result(8 + 2 * c));
      if (cases[c].result == kFd)
        EXPECT_TRUE(result >= 0 && result < 24) << result;
      else
        EXPECT_EQ(result, cases[c].result);
      EXPECT_NE(Result(8 + 2 * c + 1), 0u) << "no reply";
    }
  }

  void Passthrough() { Config::SetCurrent(Config::MAIN_USBPASSTHROUGH_DEVICES, kPassthrough); }

  static constexpr u32 kGo = 0x17000;
  static constexpr u32 kMode = 0x17004;
  static constexpr u32 kStop = 0x17008;
  static constexpr u32 kTransfers = 0x1700C;
  static constexpr u32 kData = 0x18000;
  static constexpr s64 kBudget = 40'000'000'000;
};

class USBGuestIOS36Test : public USBGuestTest
{
protected:
  u64 IOSTitleId() const override { return 0x0000000100000024; }
};

TEST_F(USBGuestIOS36Test, OH0AndHIDv4)
{
  Plug(USBDevices::kHid, USBDevices::kHidNode, kControlAndInterrupt);
  Passthrough();
  Load(0);
  Step(1, [&] { Plug(USBDevices::kPad); });
  Step(2, [&] { Unplug(USBDevices::kHidPath); });
  Step(3, [&] { Plug(USBDevices::kHid, USBDevices::kHidNode, kInterrupt); });
  Step(4, [&] { Unplug(USBDevices::kHidPath); });
  Finish();

  ExpectCases({
      {"open /dev/usb/oh0", kFd},
      {"vendor-class list", 0},
      {"HID-class list", 0},
      {"2 entries in 24 bytes", kUSBInvalid},
      {"max 0 in 8 bytes", kUSBInvalid},
      {"max 255 in 8 bytes", kUSBInvalid},
      {"insertion hook for a present device", 0},
      {"insertion hook answered by the plug", 0},
      {"insertion hook cancelled", kUSBHookCancelled},
      {"cancel (ioctl 31)", 0},
      {"vendor-class list after the plug", 0},
      {"/dev/usb/oh0/57e/zz", kUSBNoDevice},
      {"/dev/usb/oh0/57e/308/x", kUSBNoDevice},
      {"/dev/usb/oh0/46d/c216", kFd},
      {"second open of the node", kUSBExists},
      {"removal hook answered by the close", kUSBNoDevice},
      {"second removal hook", kUSBExists},
      {"control IN", 4},
      {"control length and io[0] disagree", kUSBInvalid},
      {"interrupt IN", 3},
      {"interrupt length and io[0] disagree", kUSBInvalid},
      {"close the node", 0},
      {"the node again", kFd},
      {"removal hook answered by the unplug", 0},
      {"close", 0},
      {"open /dev/usb/hid", kFd},
      {"device-change buffer of 0x400 bytes", kUSBInvalid},
      {"first device change", 0},
      {"device change on the plug", 0},
      {"interrupt IN", 3},
      {"unknown IOS id", kUSBNoDevice},
      {"31-byte input", kUSBInvalid},
      {"ioctl 6", 0x40001},
      {"device change on the unplug", 0},
      {"device change ended by the shutdown", kUSBRefused},
      {"shutdown", 0},
  });

  EXPECT_EQ(RunReader(USBReaders::kDeviceList, kData, 4 + 64), "count 0\n");
  EXPECT_EQ(RunReader(USBReaders::kDeviceList, kData + 0x100, 4 + 64), "046d:c216\ncount 1\n");
  EXPECT_EQ(RunReader(USBReaders::kDeviceList, kData + 0x500, 4 + 64), "057e:0308\ncount 1\n");
  // Refused lists wrote nothing.
  for (const u32 offset : {0x200u, 0x300u, 0x400u})
    EXPECT_EQ(ReadBytes(kData + offset, 12), std::vector<u8>(12, 0xEE)) << offset;
  // The node's transfers: the script's bytes, nothing for the refused ones.
  EXPECT_EQ(ReadBytes(kData + 0x600, 4), std::vector<u8>(4, 0));
  EXPECT_EQ(ReadBytes(kData + 0x610, 8), std::vector<u8>(8, 0xEE));
  EXPECT_EQ(ReadBytes(kData + 0x620, 4), (std::vector<u8>{0xAA, 0xBB, 0xCC, 0xEE}));
  EXPECT_EQ(ReadBytes(kData + 0x630, 16), std::vector<u8>(16, 0xEE));

  // HIDv4: no HID device at first, the HID device's 88-byte entry after the plug (its second
  // alternate setting first), none after the unplug and the shutdown.
  EXPECT_EQ(Memory().Read_U32(kData + 0x700), 0xFFFFFFFFu);
  EXPECT_EQ(RunReader(USBReaders::kHidEntries, kData + 0xD00, 0x600), USBReaders::kHidDeviceEntry);
  EXPECT_EQ(ReadBytes(kData + 0x1300, 4), (std::vector<u8>{0xAA, 0xBB, 0xCC, 0xEE}));
  EXPECT_EQ(ReadBytes(kData + 0x1310, 8), std::vector<u8>(8, 0xEE));
  EXPECT_EQ(Memory().Read_U32(kData + 0x1400), 0xFFFFFFFFu);
  EXPECT_EQ(Memory().Read_U32(kData + 0x1A00), 0xFFFFFFFFu);
}

// The boot of a Wii executable starts IOS58 whatever ran before, and with it the USBv5
// interfaces the program then finds.
TEST_F(USBGuestIOS36Test, AWiiExecutableBootsIOS58)
{
  ASSERT_EQ(Kernel().GetVersion(), 36u);
  std::unique_ptr<BootParameters> boot =
      BootParameters::GenerateFromPath(VELMORA_TEST_BINARY_DIR "/guest/ios_ipc.dol");
  ASSERT_NE(boot, nullptr);
  ASSERT_TRUE(std::holds_alternative<BootParameters::ExecutableBoot>(boot->parameters));
  ASSERT_TRUE(SConfig::GetInstance().SetPathsAndGameMetadata(m_system, *boot));
  {
    Core::CPUThreadGuard guard(m_system);
    EXPECT_TRUE(CBoot::BootUp(m_system, guard, std::move(boot)));
  }
  HLE::ClearHookMap();
  SConfig::GetInstance().ResetRunningGameMetadata();
  EXPECT_EQ(Kernel().GetVersion(), 58u);
  EXPECT_NE(
      std::dynamic_pointer_cast<IOS::HLE::USB_HIDv5>(Kernel().GetDeviceByName("/dev/usb/hid")),
      nullptr);
  EXPECT_NE(Kernel().GetDeviceByName("/dev/usb/ven"), nullptr);
}

// A Wii disc boots the IOS its game partition's TMD names (IOS36, with HIDv4), or the version
// the user sets; the boot itself still fails without the system software's disc and title
// services.
TEST_F(USBGuestTest, AWiiDiscBootsItsTitlesIOSOrTheUsers)
{
  TempFolder folder;
  const std::string iso = folder / "disc.iso";
  const std::string keys = folder / "keys.txt";
  bool ok = false;
  const std::string out = DiscTest::Shell(
      "python3 " + DiscTest::Quote(VELMORA_TEST_SOURCE_DIR "/DiscIO/wii_packer.py") + " " +
          DiscTest::Quote(iso) + " " + DiscTest::Quote(keys) + " " +
          DiscTest::Quote(folder / "files") + " 2>&1",
      &ok);
  ASSERT_TRUE(ok) << out;
  IOS::ES::LoadCommonKeys(keys);
  // The game partition (at 0x400000) holds its TMD at 0x2C0, the IOS title at 0x184 in it.
  std::vector<u8> image = DiscTest::ReadFile(iso);
  Common::PutBE64(image.data() + 0x400000 + 0x2C0 + 0x184, 0x0000000100000024);
  DiscTest::WriteFile(iso, image);
  const std::unique_ptr<DiscIO::VolumeDisc> volume = DiscIO::CreateDisc(iso);
  ASSERT_NE(volume, nullptr);
  ASSERT_EQ(volume->GetTMD(volume->GetGamePartition()).GetIOSId(), 0x0000000100000024u);
  ASSERT_EQ(Kernel().GetVersion(), 58u);

  const auto boot = [&]
  {
    Core::CPUThreadGuard guard(m_system);
    return CBoot::EmulatedBS2_Wii(m_system, guard, *volume, {});
  };
  EXPECT_FALSE(boot());
  EXPECT_EQ(Kernel().GetVersion(), 36u);
  EXPECT_NE(
      std::dynamic_pointer_cast<IOS::HLE::USB_HIDv4>(Kernel().GetDeviceByName("/dev/usb/hid")),
      nullptr);
  Config::SetCurrent(Config::MAIN_OVERRIDE_BOOT_IOS, 57);
  EXPECT_FALSE(boot());
  Config::SetCurrent(Config::MAIN_OVERRIDE_BOOT_IOS, -1);
  EXPECT_EQ(Kernel().GetVersion(), 57u);
  EXPECT_NE(Kernel().GetDeviceByName("/dev/usb/ven"), nullptr);
}

TEST_F(USBGuestTest, USBv5OnIOS58)
{
  Plug(USBDevices::kPad);
  Plug(USBDevices::kHid);
  Passthrough();
  Load(1);
  Step(1, [&] { Unplug(USBDevices::kHidPath); });
  Step(2, [&] { Plug(USBDevices::kHid); });
  Finish();

  ExpectCases({
      {"open /dev/usb/hid", kFd},
      {"open /dev/usb/ven", kFd},
      {"open /dev/usb/oh0", kUSBRefused},
      {"open /dev/usb/oh0/46d/c216", IOS::HLE::IPC_ENOENT},
      {"HID device change", 1},
      {"VEN device change", 2},
      {"HID device change on the unplug", 0},
      {"HID device change on the replug", 1},
      {"device info", 0},
      {"version", 0},
      {"version with an input buffer", kUSBInvalid},
      {"VEN device change after the replug", 2},
      {"VEN device change ended by the shutdown", 0},
      {"shutdown", 0},
  });

  // Device number 33 for the first batch; the unplug's batch takes 34 and the replug's 35.
  EXPECT_EQ(RunReader(USBReaders::kV5Records, kData, 0x180), "00 31 33 046d:c216 0 2\nrecords 1\n");
  EXPECT_EQ(RunReader(USBReaders::kV5Records, kData + 0x200, 0x180),
            "e7 31 33 046d:c216 0 2\ne7 30 33 057e:0308 0 2\nrecords 2\n");
  EXPECT_EQ(RunReader(USBReaders::kV5Records, kData + 0x600, 0x180),
            "00 31 35 046d:c216 0 2\nrecords 1\n");
  EXPECT_EQ(RunReader(USBReaders::kV5Records, kData + 0xA00, 0x180),
            "e7 31 35 046d:c216 0 2\ne7 30 33 057e:0308 0 2\nrecords 2\n");
  // Device info: the id as given, then alternate setting 1's interrupt endpoints.
  EXPECT_EQ(Memory().Read_U32(kData + 0x800), 0x001F0023u);
  EXPECT_EQ(Memory().Read_U32(kData + 0x804), 1u);
  EXPECT_EQ(ReadBytes(kData + 0x800 + 80, 4), (std::vector<u8>{7, 5, 0x81, 3}));
  EXPECT_EQ(ReadBytes(kData + 0x800 + 88, 4), (std::vector<u8>{7, 5, 0x02, 3}));
  EXPECT_EQ(Memory().Read_U32(kData + 0x900), 0x50001u);
  EXPECT_EQ(Memory().Read_U32(kData + 0x920), 0xEEEEEEEEu);
}

// The program loops on device-change requests, device lists and transfers while the HID device
// comes and goes: the scan thread, the libusb thread and the CPU thread meet in the interfaces.
TEST_F(USBGuestIOS36Test, PlugAndUnplugWhileTheGuestLoops)
{
  Passthrough();
  Load(2);
  constexpr u32 kRounds = 6;
  for (u32 round = 1; round <= kRounds; ++round)
  {
    Plug(USBDevices::kHid, USBDevices::kHidNode, kInterrupt);
    RunWhile([&] { return Memory().Read_U32(kTransfers) < round; });
    ASSERT_EQ(Memory().Read_U32(kTransfers), round) << "no transfer after plug " << round;
    UnplugAndScan(USBDevices::kHidPath);
    // The guest goes on while the removal reaches the interfaces.
    GuestMachine::StepInterpreterWhile(m_system, 5'000'000, [] { return true; });
  }
  Memory().Write_U32(1, kStop);
  Finish();
  EXPECT_EQ(Memory().Read_U32(kData + 0x800), 0xAABBCCEEu);
}
} // namespace
