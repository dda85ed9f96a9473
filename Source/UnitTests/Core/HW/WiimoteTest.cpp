/*
 * Drives the remotes in their Bluetooth slots with a scripted pad, config settings and scripted
 * console reports, and checks which remote each connection ends up holding. The fixture first
 * registers the pad, then builds a kernel and takes the Bluetooth adapter from it. A test writes
 * its config file or sets its sources first and calls Wiimote::Initialize after that. From then
 * on, a change to a source setting is enough to attach or detach a remote. Attaching is not
 * linking: an attached remote is linked only after Accept.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/Extension.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "Core/HW/WiimoteReal/ScriptedRemote.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/System.h"
#include "Core/WiiUtils.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/EmulatedControllers/Attachments.h"
#include "InputCommon/InputConfig.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "TestSupport/Input/TestDevice.h"
#include "TestSupport/SavestateBuffer.h"
#include "TestSupport/WaitFor.h"

namespace
{
using Wiimote::WiimoteSource;

class WiimoteTest : public InputConfigFixture
{
protected:
  void SetUp() override
  {
    InputConfigFixture::SetUp();
    g_controller_interface.Initialize(WindowSystemInfo{});
    auto pad = std::make_shared<TestDevice>(
        TestDevice::Options{.inputs = {"A", "Up", "C"}, .outputs = {"Motor"}});
    // The tests use this raw pointer after the local shared_ptr is gone, so the controller
    // interface has to keep the device alive until TearDown.
    m_pad = pad.get();
    ASSERT_TRUE(g_controller_interface.AddDevice(pad));
    // The kernel makes the adapter among its devices, on the user folder's NAND.
    m_kernel = std::make_unique<IOS::HLE::EmulationKernel>(m_system);
    m_bluetooth = std::dynamic_pointer_cast<IOS::HLE::BluetoothEmuDevice>(
        m_kernel->GetDeviceByName(IOS::HLE::BluetoothEmuDevice::kDeviceName));
    // A fatal failure in SetUp makes gtest skip the test body, so the tests use m_bluetooth
    // without checking it. TearDown still runs.
    ASSERT_NE(m_bluetooth, nullptr);
  }
  void TearDown() override
  {
    // The remotes are shut down while the adapter and the kernel still exist, because the
    // adapter's connections point at them.
    Wiimote::Shutdown();
    WiimoteReal::Shutdown();
    // The fixture shares ownership of the adapter. Its reference has to go as well as the kernel's
    // before the check below can find no adapter.
    m_bluetooth.reset();
    m_kernel.reset();
    EXPECT_EQ(WiiUtils::GetBluetoothEmuDevice(), nullptr) << "the kernel's adapter is gone";
    g_controller_interface.Shutdown();
    InputConfigFixture::TearDown();
  }

  // Writes the base layer of the config. After Wiimote::Initialize the new source takes effect
  // through this call alone, which is how the tests switch a slot at run time.
  static void SetSource(int slot, WiimoteSource source)
  {
    Config::SetBase(Config::GetInfoForWiimoteSource(slot), static_cast<int>(source));
  }
  // The cast is unchecked and the result is dereferenced, so call this only while the controllers
  // exist, between Wiimote::Initialize and Wiimote::Shutdown.
  static WiimoteEmu::Wiimote& Remote(unsigned int slot)
  {
    return *static_cast<WiimoteEmu::Wiimote*>(Wiimote::GetConfig()->GetController(slot));
  }
  // Null means that no remote is attached to the slot. The slot must be one the adapter has: for
  // index 5 AccessWiimoteByIndex itself returns null.
  WiimoteCommon::RemoteHidInterface* Connected(unsigned int slot) const
  {
    return m_bluetooth->AccessWiimoteByIndex(slot)->GetSource();
  }

  // The console accepts the slot's connection request, which links the remote.
  bool Accept(unsigned int slot) const
  {
    return m_bluetooth->AccessWiimoteByIndex(slot)->OnConnectionAccepted();
  }

  TestDevice* m_pad = nullptr;
  Core::System& m_system = Core::System::GetInstance();
  std::unique_ptr<IOS::HLE::EmulationKernel> m_kernel;
  std::shared_ptr<IOS::HLE::BluetoothEmuDevice> m_bluetooth;
};
} // namespace

TEST_F(WiimoteTest, SlotsGroupsAndTheExtensionFromTheFile)
{
  // Written before Initialize, which reads it. Slots 3 and 4 and the balance board have no section
  // and still get a controller.
  WriteFile(ConfigFolder() + "WiimoteNew.ini", "[Wiimote1]\n"
                                               "Device = Test/0/Pad\n"
                                               "Buttons/A = `A`\n"
                                               "D-Pad/Up = `Up`\n"
                                               "Extension = Nunchuk\n"
                                               "Nunchuk/Buttons/C = `C`\n"
                                               "[Wiimote2]\n"
                                               "Extension = Classic\n");
  EXPECT_FALSE(Wiimote::IsInitialized());
  Wiimote::Initialize(m_system, Wiimote::InitializeMode::DO_NOT_WAIT_FOR_WIIMOTES);
  ASSERT_TRUE(Wiimote::IsInitialized());
  const std::vector<std::string> names{"Wiimote1", "Wiimote2", "Wiimote3", "Wiimote4",
                                       "BalanceBoard"};
  for (unsigned int slot = 0; slot < names.size(); ++slot)
    EXPECT_EQ(Remote(slot).GetName(), names[slot]);

  auto* extension = static_cast<ControllerEmu::Attachments*>(
      Wiimote::GetWiimoteGroup(0, WiimoteEmu::WiimoteGroup::Attachments));
  ASSERT_NE(extension, nullptr);
  EXPECT_EQ(extension->name, "Extension");
  // The selection is an index into the attachment list: Nunchuk is 1 here and Classic is 2 below.
  // The same index 1 fetches the Nunchuk object further down.
  EXPECT_EQ(extension->GetSelectedAttachment(), 1u);
  auto* classic = static_cast<ControllerEmu::Attachments*>(
      Wiimote::GetWiimoteGroup(1, WiimoteEmu::WiimoteGroup::Attachments));
  EXPECT_EQ(classic->GetSelectedAttachment(), 2u);

  const struct
  {
    WiimoteEmu::WiimoteGroup kind;
    const char* name;
  } kinds[] = {{WiimoteEmu::WiimoteGroup::Buttons, "Buttons"},
               {WiimoteEmu::WiimoteGroup::Point, "IR"},
               {WiimoteEmu::WiimoteGroup::Rumble, "Rumble"},
               {WiimoteEmu::WiimoteGroup::IMUPoint, "IMUIR"},
               {WiimoteEmu::WiimoteGroup::IRPassthrough, "IRPassthrough"}};
  for (const auto& k : kinds)
    EXPECT_EQ(Wiimote::GetWiimoteGroup(0, k.kind)->name, k.name);
  // Checked before the bad lookup, so that the one alert counted afterwards can only come from
  // that lookup.
  EXPECT_TRUE(s_alerts.empty());
  EXPECT_EQ(Wiimote::GetWiimoteGroup(0, static_cast<WiimoteEmu::WiimoteGroup>(14)), nullptr);
  EXPECT_EQ(s_alerts.size(), 1u) << "an unknown kind is a programming error";

  m_pad->Set("A", 1.0);
  m_pad->Set("Up", 1.0);
  // Two bits are set, one for each of the two pressed inputs. C is pressed only afterwards and
  // shows up in the Nunchuk's own buttons.
  EXPECT_EQ(Remote(0).GetPressedButtons(), 0x0808);
  m_pad->Set("C", 1.0);
  const auto& nunchuk = static_cast<const WiimoteEmu::Nunchuk&>(*extension->GetAttachmentList()[1]);
  EXPECT_EQ(nunchuk.GetButtons(), 0x02);

  // Saving writes the choice and the accessory's keys back under its name.
  Common::IniFile::Section section("Wiimote1");
  // Saves into a section in memory, so the file written above plays no part in what is read back.
  Remote(0).SaveConfig(&section);
  std::string text;
  EXPECT_TRUE(section.Get("Extension", &text));
  EXPECT_EQ(text, "Nunchuk");
  EXPECT_TRUE(section.Get("Nunchuk/Buttons/C", &text));
  EXPECT_EQ(text, "`C`");
}

TEST_F(WiimoteTest, SourcesAttachToTheBluetoothConnections)
{
  // Slot index 1 is not set, and its connection is expected to stay empty below.
  SetSource(0, WiimoteSource::Emulated);
  SetSource(2, WiimoteSource::Emulated);
  Wiimote::Initialize(m_system, Wiimote::InitializeMode::DO_NOT_WAIT_FOR_WIIMOTES);
  WiiUtils::SetBluetoothEmuDevice(m_system, m_bluetooth);
  EXPECT_EQ(Wiimote::GetSource(0), WiimoteSource::Emulated);
  EXPECT_EQ(Connected(0), &Remote(0));
  EXPECT_FALSE(Remote(0).IsLinked()) << "linked once the console accepts the connection";
  ASSERT_TRUE(Accept(0));
  EXPECT_TRUE(Remote(0).IsLinked());
  EXPECT_EQ(Connected(1), nullptr);
  EXPECT_EQ(Connected(2), &Remote(2));
  EXPECT_EQ(m_bluetooth->AccessWiimoteByIndex(5), nullptr);

  // Real without a remote: the connection is cut, and the emulated one switched off.
  SetSource(2, WiimoteSource::Real);
  EXPECT_EQ(Wiimote::GetSource(2), WiimoteSource::Real);
  EXPECT_EQ(Connected(2), nullptr);
  EXPECT_FALSE(Remote(2).IsLinked());

  // A remote found later goes to the real slot with the pulse and the slot's LED.
  auto found = std::make_unique<ScriptedRemote>();
  // Ownership moves to the pool on the next line. The raw pointer stays behind to identify the
  // remote and to read what was written to it.
  ScriptedRemote* const remote = found.get();
  WiimoteReal::AddRemoteToPool(std::move(found));
  WiimoteReal::RunDevicePopulation();
  // The pool is empty because slot index 2, the one set to Real, took the remote.
  EXPECT_EQ(WiimoteReal::PoolSize(), 0u);
  EXPECT_EQ(Connected(2), remote);
  const auto written = [&](const std::vector<u8>& report)
  {
    // The list is copied once, so the result of find and end() belong to the same vector.
    const auto writes = remote->Writes();
    return std::ranges::find(writes, report) != writes.end();
  };
  EXPECT_TRUE(WaitFor(
      [&] {
        // Bit 0 of the second byte is the rumble flag, so the first report starts the pulse. The
        // LED bits start at 0x10 for slot index 0, which gives 0x10 << 2 = 0x40 for index 2.
        return written({0x12, 0x01, 0x30}) && written({0x11, 0x40});
      },
      std::chrono::seconds(10)));
  // Linked once the console accepts the connection: the remote is set to core buttons again.
  ASSERT_TRUE(Accept(2));
  EXPECT_TRUE(WaitFor(
      [&]
      {
        const auto writes = remote->Writes();
        // One report like this may already have been sent before the connection was accepted, so
        // only a second one shows that linking set the mode again.
        return std::ranges::count(writes, std::vector<u8>{0x12, 0x00, 0x30}) >= 2;
      },
      std::chrono::seconds(10)));

  // The same value again changes nothing.
  SetSource(2, WiimoteSource::Real);
  EXPECT_EQ(Connected(2), remote);

  // Leaving real: the remote goes back to the pool, the slot gets the emulated remote.
  SetSource(2, WiimoteSource::Emulated);
  EXPECT_EQ(Connected(2), &Remote(2));
  EXPECT_EQ(WiimoteReal::PoolSize(), 1u);

  // Shutdown leaves no connection pointing at a remote that is gone.
  Wiimote::Shutdown();
  EXPECT_EQ(Connected(0), nullptr);
  EXPECT_EQ(Connected(2), nullptr);
}

TEST_F(WiimoteTest, SavestatesKeepTheSavedSourceAndTheRemotesState)
{
  SetSource(0, WiimoteSource::None);
  SetSource(1, WiimoteSource::Emulated);
  // Binding the motor to the pad's output lets the test see rumble from outside the remote.
  WriteFile(ConfigFolder() + "WiimoteNew.ini", "[Wiimote2]\n"
                                               "Device = Test/0/Pad\n"
                                               "Rumble/Motor = `Motor`\n");
  Wiimote::Initialize(m_system, Wiimote::InitializeMode::DO_NOT_WAIT_FOR_WIIMOTES);
  WiiUtils::SetBluetoothEmuDevice(m_system, m_bluetooth);
  ASSERT_EQ(Connected(1), &Remote(1));
  ASSERT_TRUE(Accept(1));

  // LEDs 2 and the reporting mode 0x37, with the rumble bit set in the last report.
  const u8 leds[] = {0x11, 0x20};
  const u8 mode[] = {0x12, 0x01, 0x37};
  // The order matters: the LED report has its rumble bit clear, so sending it last would stop the
  // motor again.
  Remote(1).OutputData(leds, sizeof(leds));
  Remote(1).OutputData(mode, sizeof(mode));
  EXPECT_TRUE(Remote(1).IsRumbling());
  EXPECT_EQ(m_pad->GetOutputState("Motor"), 1.0);

  std::vector<u8> state = SaveToBuffer([this](PointerWrap& p) { Wiimote::DoState(m_system, p); });
  // The state starts with one source byte for each of the five slots. The size is asserted first
  // because the next lines index into it.
  ASSERT_GE(state.size(), 5u);
  EXPECT_EQ(state[0], 0) << "slot 1's source byte";
  EXPECT_EQ(state[1], 1) << "slot 2's source byte";

  // Makes the setting differ from the saved source byte, 1 against None, so that the load shows
  // which of the two wins.
  SetSource(1, WiimoteSource::None);
  EXPECT_EQ(Connected(1), nullptr);
  EXPECT_FALSE(Remote(1).IsRumbling()) << "cut off, the remote is switched off";

  ASSERT_TRUE(LoadFromBuffer(state, [this](PointerWrap& p) { Wiimote::DoState(m_system, p); }));
  EXPECT_EQ(Wiimote::GetSource(1), WiimoteSource::None) << "the setting is not changed";
  EXPECT_EQ(Connected(1), nullptr) << "re-attached with the slot's current source";
  EXPECT_EQ(Remote(1).GetLEDs(), 0x20);
  EXPECT_EQ(Remote(1).GetReportingMode(), 0x37);
  EXPECT_EQ(m_pad->GetOutputState("Motor"), 0.0)
      << "rumble is no part of the state: the game's next report sets it";

  // A cut state ends the reading instead of reading past its end.
  state.resize(3);
  EXPECT_FALSE(LoadFromBuffer(state, [this](PointerWrap& p) { Wiimote::DoState(m_system, p); }));

  // Without its controllers an emulated slot saves as empty, and the state still reads back.
  SetSource(1, WiimoteSource::Emulated);
  // Shutdown removes the controllers but leaves the setting at Emulated, as the next line
  // confirms.
  Wiimote::Shutdown();
  ASSERT_EQ(Wiimote::GetSource(1), WiimoteSource::Emulated);
  std::vector<u8> bare = SaveToBuffer([this](PointerWrap& p) { Wiimote::DoState(m_system, p); });
  // Just the five source bytes are left, and slot index 1 is stored as 0 although its setting is
  // Emulated.
  EXPECT_EQ(bare, std::vector<u8>(5, 0));
  EXPECT_TRUE(LoadFromBuffer(bare, [this](PointerWrap& p) { Wiimote::DoState(m_system, p); }));
}
