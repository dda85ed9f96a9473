// The kernel in the savestate, and where it exists at all.

#include <vector>

#include <gtest/gtest.h>

#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "KernelFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
using namespace IOS::HLE;

// Each block takes 0x40 bytes, since WriteOpen puts the path in its second half, so the three
// addresses must not come closer than that. The late request sits in MEM2, the other two in MEM1.
constexpr u32 kOpen = 0x10000;
constexpr u32 kLate = 0x10000040;
constexpr u32 kCopy = 0x10080;

class KernelStateTest : public KernelFixture
{
protected:
  void DoMachineState(PointerWrap& p)
  {
    // Saving and loading both go through here, so each section is read back in the order it was
    // written.
    m_system.GetCoreTiming().DoState(p);
    HW::DoState(m_system, p);
  }

  // An ioctl copying 4 bytes on fd 0.
  s32 CopyOnFd0()
  {
    // The result is 4, the bytes copied from 0x2000 to 0x2100, as long as descriptor 0 is open.
    // The first open on a new kernel returns that descriptor.
    WriteRequest(kCopy, IPC_CMD_IOCTL, 0, {EchoDevice::kCopy, 0x2000, 4, 0x2100, 4});
    return Call(kCopy);
  }
};
} // namespace

TEST_F(KernelStateTest, AStateKeepsTheDescriptorAndAnswersThePendingReplyOnce)
{
  WriteOpen(kOpen, "/dev/test/echo");
  ASSERT_EQ(Call(kOpen), 0);
  WriteRequest(kLate, IPC_CMD_IOCTL, 0, {EchoDevice::kLater, 0, 0, 0, 0});
  Post(kLate);
  // Post takes just the acknowledgement, so the reply is still owed. Waiting here makes sure the
  // device has answered before the state is saved.
  m_echo->late_answered.Wait();
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { DoMachineState(p); });

  // The new echo device starts closed, so finding it open after the load can come only from the
  // state.
  StartWii();
  ASSERT_FALSE(m_echo->IsOpened());
  ASSERT_TRUE(LoadFromBuffer(saved, [this](PointerWrap& p) { DoMachineState(p); }));
  EXPECT_TRUE(m_echo->IsOpened());

  EXPECT_EQ(NextReply(2 * EchoDevice::kLateDelay), kLate);
  EXPECT_EQ(static_cast<s32>(Memory().Read_U32(kLate + 4)), EchoDevice::kLateResult);
  EXPECT_EQ(NextReply(2 * EchoDevice::kLateDelay), 0u) << "the late reply came twice";
  EXPECT_EQ(CopyOnFd0(), 4) << "the descriptor did not survive";
}

TEST_F(KernelStateTest, AStateWithoutTheKernelSectionLoadsAnEmptyTable)
{
  WriteOpen(kOpen, "/dev/test/echo");
  ASSERT_EQ(Call(kOpen), 0);
  // The IPC block's section as a state saved without the kernel has it.
  std::vector<u8> saved = SaveToBuffer(
      [this](PointerWrap& p)
      {
        IPC().DoState(p);
        p.DoMarker("IOS");
      });
  ASSERT_TRUE(LoadFromBuffer(saved,
                             [this](PointerWrap& p)
                             {
                               IPC().DoState(p);
                               // The load asks for the kernel at a point where the buffer holds
                               // nothing but the closing marker, and it must still succeed.
                               Kernel().DoState(p);
                               p.DoMarker("IOS");
                             }));
  // The device was open until the load, so finding it closed shows that the load emptied the table
  // instead of leaving it as it was.
  EXPECT_FALSE(m_echo->IsOpened());
  EXPECT_EQ(CopyOnFd0(), IPC_EINVAL);
}

TEST_F(KernelStateTest, AStateOpeningADeviceThisRunLacksIsRefused)
{
  WriteOpen(kOpen, "/dev/test/echo");
  ASSERT_EQ(Call(kOpen), 0);
  std::vector<u8> saved = SaveToBuffer([this](PointerWrap& p) { Kernel().DoState(p); });
  m_echo.reset();
  // StartWii would register a new echo device, so the machine is started directly. The state's
  // open descriptor then has no device to belong to.
  StartMachine({.console = GuestMachine::Console::Wii,
                .hardware = GuestMachine::Hardware::Full,
                .boot_translation = false});
  EXPECT_FALSE(LoadFromBuffer(saved, [this](PointerWrap& p) { Kernel().DoState(p); }));
}

TEST_F(KernelStateTest, OnlyAWiiRunHasAKernel)
{
  m_echo.reset();
  StartMachine({.hardware = GuestMachine::Hardware::Full, .boot_translation = false});
  EXPECT_EQ(m_system.GetIOS(), nullptr);
  StartWii();
  EXPECT_NE(m_system.GetIOS(), nullptr);
  HW::Shutdown(m_system);
  EXPECT_EQ(m_system.GetIOS(), nullptr);
  HW::Init(m_system);
}

TEST_F(KernelStateTest, TimersUpdateOpenDevicesAndDeterminismReachesEveryDevice)
{
  // The system timers' periodic IPC event updates the devices, but only those open.
  AdvanceTicks(50'000'000);
  EXPECT_EQ(m_echo->updates, 0);
  WriteOpen(kOpen, "/dev/test/echo");
  ASSERT_EQ(Call(kOpen), 0);
  AdvanceTicks(50'000'000);
  EXPECT_GT(m_echo->updates, 0);

  Kernel().UpdateWantDeterminism(true);
  EXPECT_EQ(m_echo->wants_determinism, true);
}

TEST_F(KernelStateTest, FeaturesFollowTheVersion)
{
  struct Case
  {
    u32 version;
    bool new_usb, hidv4, keyboard;
  };
  // The rows sit on both sides of each change: the keyboard arrives at 30, and 57 to 59 trade
  // HIDv4 and the keyboard for NewUSB.
  const Case cases[] = {
      {28, false, true, false}, {29, false, true, false}, {30, false, true, true},
      {56, false, true, true},  {57, true, false, false}, {58, true, false, false},
      {59, true, false, false}, {60, false, true, true},  {80, false, true, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(HasFeature(c.version, Feature::NewUSB), c.new_usb);
    EXPECT_EQ(HasFeature(c.version, Feature::HIDv4), c.hidv4);
    EXPECT_EQ(HasFeature(c.version, Feature::USBKeyboard), c.keyboard);
  }
  EXPECT_EQ(Kernel().GetVersion(), 58u);
}
