/*
 * Drives emulated controllers through the input overrides and reads the result from the
 * controllers themselves. Both tests keep the same order: point the user folder at a temporary
 * one, start SConfig and the controllers, install the override on a port, set values by control
 * index, poll, then remove the override and shut down. Indices below kFirstWiimoteControl belong
 * to the pad; the remote and its Nunchuk use higher ones.
 */
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/ConfigManager.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "Core/System.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/GCPadStatus.h"
#include "InputCommon/InputConfig.h"
#include "TestSupport/TempFolder.h"
#include "runner/Automation/InputOverride.h"

namespace
{
using namespace corvane;

// The overrides reach the serial interface through the emulated pad.
TEST(InputOverridePadTest, OverridesDriveTheEmulatedPad)
{
  // The pads load their configuration from a user folder of their own.
  const TempFolder folder;
  File::SetUserPath(File::D_USER_IDX, (folder.Path() / "user/").string());
  SConfig::Init(Core::System::GetInstance());
  Pad::Initialize();
  constexpr int port = 3;
  InstallPadInputOverride(port);
  // Zeroing the pad's controls gives the first poll a known neutral state, with the stick at its
  // centre.
  for (size_t index = 0; index < kFirstWiimoteControl; ++index)
    SetInputOverrideValue(port, index, 0.0);

  GCPadStatus status = Pad::GetStatus(port);
  EXPECT_EQ(status.button, 0);
  EXPECT_EQ(status.stick_x, GCPadStatus::kMainStickCenter);

  SetInputOverrideValue(port, 0, 1.0);   // A
  SetInputOverrideValue(port, 6, 1.0);   // D-pad up
  SetInputOverrideValue(port, 14, 1.0);  // main stick right
  SetInputOverrideValue(port, 15, -1.0); // main stick down
  SetInputOverrideValue(port, 12, 0.5);  // L analog
  // GetStatus returns a snapshot, so the pad is polled again after the values change. Full right
  // and full down land at 0xFF and 0x01, 127 either side of 0x80; half of the trigger's 255 is
  // 127.5, read back as 128.
  status = Pad::GetStatus(port);
  EXPECT_EQ(status.button, 0x0100 | 0x0008);
  EXPECT_EQ(status.stick_x, 0xFF);
  EXPECT_EQ(status.stick_y, 0x01);
  EXPECT_EQ(status.trigger_left, 128);
  EXPECT_EQ(status.analog_a, 0xFF);
  // Other ports are untouched.
  EXPECT_EQ(Pad::GetStatus(2).button, 0);

  RemovePadInputOverride(port);
  EXPECT_EQ(Pad::GetStatus(port).button, 0);
  Pad::Shutdown();
  SConfig::Shutdown();
}

// The remote's ids, and the Nunchuk's through the remote's extension.
TEST(InputOverridePadTest, OverridesDriveTheRemoteAndItsNunchuk)
{
  const TempFolder folder;
  File::SetUserPath(File::D_USER_IDX, (folder.Path() / "user/").string());
  SConfig::Init(Core::System::GetInstance());
  Wiimote::Initialize(Core::System::GetInstance(),
                      Wiimote::InitializeMode::DO_NOT_WAIT_FOR_WIIMOTES);
  constexpr int port = 1;
  InstallWiimoteInputOverride(port);
  auto& remote = *static_cast<WiimoteEmu::Wiimote*>(Wiimote::GetConfig()->GetController(port));
  const auto* extension = static_cast<const ControllerEmu::Attachments*>(
      remote.GetWiimoteGroup(WiimoteEmu::WiimoteGroup::Attachments));
  // The Nunchuk is taken from index 1 of the attachment list by an unchecked cast, so this line
  // depends on that list's order.
  const auto& nunchuk = static_cast<const WiimoteEmu::Nunchuk&>(*extension->GetAttachmentList()[1]);

  SetInputOverrideValue(port, 18, 1.0); // A
  SetInputOverrideValue(port, 25, 1.0); // D-pad up
  SetInputOverrideValue(port, 31, 1.0); // Nunchuk C
  EXPECT_EQ(remote.GetPressedButtons(), 0x0808);
  EXPECT_EQ(nunchuk.GetButtons(), 0x02);

  RemoveWiimoteInputOverride(port);
  EXPECT_EQ(remote.GetPressedButtons(), 0);
  EXPECT_EQ(nunchuk.GetButtons(), 0);
  Wiimote::Shutdown();
  SConfig::Shutdown();
}
} // namespace
