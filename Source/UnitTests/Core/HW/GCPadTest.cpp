/*
 * Drives the emulated GameCube pads from a scripted keyboard device and checks what comes back
 * through Pad::GetStatus, the rumble calls, the microphone button and the saved configuration. The
 * fixture registers the device with the global controller interface and then starts the pads, so
 * their default bindings have something to resolve against. Tests set key states on the device,
 * sample a pad, and compare the result with the byte values a game would receive. Some tests also
 * remove the device, override single controls or rewrite the bindings to see which source of input
 * wins.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "Common/Formats/IniFile.h"
#include "Core/HW/GCPad.h"
#include "Core/HW/GCPadEmu.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "TestSupport/Input/TestDevice.h"

namespace
{
// A keyboard under the keyboard-and-mouse device's name, the one the pad's defaults use, with
// one motor; the four pads are loaded with no configuration file.
class GCPadTest : public InputConfigFixture
{
protected:
  void SetUp() override
  {
    // Order matters here: the controller interface must be up before it takes a device, and the
    // device is in place before the pads initialise. TearDown undoes the steps in reverse.
    InputConfigFixture::SetUp();
    g_controller_interface.Initialize(WindowSystemInfo{});
    auto keyboard = std::make_shared<TestDevice>(TestDevice::Options{
        .source = "XInput2",
        .name = "Keyboard Mouse",
        .inputs = {"X",      "Z",      "C",        "S",        "D",    "RETURN", "T",
                   "G",      "F",      "H",        "1",        "2",    "3",      "I",
                   "K",      "J",      "L",        "UP",       "DOWN", "LEFT",   "RIGHT",
                   "LSHIFT", "RSHIFT", "LCONTROL", "RCONTROL", "Q",    "W",      "M"},
        .outputs = {"Motor"},
        .combined = {{"Shift", {"LSHIFT", "RSHIFT"}}, {"Ctrl", {"LCONTROL", "RCONTROL"}}},
        .sort_priority = 2147483647,
    });
    m_keyboard = keyboard.get();
    ASSERT_TRUE(g_controller_interface.AddDevice(keyboard));
    Pad::Initialize();
  }
  void TearDown() override
  {
    Pad::Shutdown();
    g_controller_interface.Shutdown();
    InputConfigFixture::TearDown();
  }

  // Holds the keys down just long enough for one sample of the first pad. The status is copied
  // before the keys are released, so successive calls start with no key held.
  GCPadStatus Press(std::initializer_list<const char*> keys)
  {
    for (const char* key : keys)
      m_keyboard->Set(key, 1.0);
    const GCPadStatus status = Pad::GetStatus(0);
    for (const char* key : keys)
      m_keyboard->Set(key, 0.0);
    return status;
  }

  // Not an owner: the shared_ptr in SetUp is gone once SetUp returns. Don't use this after a test
  // has removed the device from the controller interface.
  TestDevice* m_keyboard = nullptr;
};
} // namespace

TEST_F(GCPadTest, DefaultKeysGiveTheSerialInterfaceBytes)
{
  struct Case
  {
    std::initializer_list<const char*> keys;
    u16 button;
    u8 stick_x, stick_y, substick_x, substick_y, analog_a, analog_b, switches;
  };
  // Sticks rest at 128. Full right gives 229, an offset of 101; up and left together give 57 and
  // 199, an offset of 71 on each axis, which is about 101 * 0.707. Buttons combine as bits, so
  // RETURN, T and H give 0x1000 | 0x0008 | 0x0002 = 0x100A.
  const Case cases[] = {
      {{}, 0, 128, 128, 128, 128, 0, 0, 0},
      {{"X"}, 0x0100, 128, 128, 128, 128, 0xFF, 0, 0},
      {{"X", "Z"}, 0x0300, 128, 128, 128, 128, 0xFF, 0xFF, 0},
      {{"RETURN", "T", "H"}, 0x100A, 128, 128, 128, 128, 0, 0, 0},
      // The gate's radius at full right; the octagon's corner up and left.
      {{"RIGHT"}, 0, 229, 128, 128, 128, 0, 0, 0},
      {{"UP", "LEFT"}, 0, 57, 199, 128, 128, 0, 0, 0},
      {{"L"}, 0, 128, 128, 220, 128, 0, 0, 0},
      // The coin switch leaves the buttons alone.
      {{"3"}, 0, 128, 128, 128, 128, 0, 0, 0x04},
      {{"Q", "W"}, 0x0060, 128, 128, 128, 128, 0, 0, 0},
  };
  for (const Case& c : cases)
  {
    // The first case has no keys, so the size is tested before begin() is dereferenced.
    SCOPED_TRACE(testing::Message() << "keys " << c.keys.size() << " first "
                                    << (c.keys.size() ? *c.keys.begin() : "none"));
    const GCPadStatus status = Press(c.keys);
    EXPECT_TRUE(status.is_connected);
    EXPECT_EQ(status.button, c.button);
    EXPECT_EQ(status.stick_x, c.stick_x);
    EXPECT_EQ(status.stick_y, c.stick_y);
    EXPECT_EQ(status.substick_x, c.substick_x);
    EXPECT_EQ(status.substick_y, c.substick_y);
    EXPECT_EQ(status.analog_a, c.analog_a);
    EXPECT_EQ(status.analog_b, c.analog_b);
    EXPECT_EQ(status.switches, c.switches);
  }
  // A digital trigger past its threshold reads full analog too.
  EXPECT_EQ(Press({"Q"}).trigger_left, 255);
}

TEST_F(GCPadTest, OnlyTheFirstPadGetsKeysAndAllFollowTheDevice)
{
  // Set directly instead of through Press, because the key has to stay down while two pads are
  // sampled.
  m_keyboard->Set("X", 1.0);
  EXPECT_EQ(Pad::GetStatus(0).button, 0x0100);
  const GCPadStatus second = Pad::GetStatus(1);
  EXPECT_TRUE(second.is_connected) << "the same default device";
  EXPECT_EQ(second.button, 0);

  // The device goes: every pad reads unplugged, and comes back with it.
  g_controller_interface.RemoveDevice([](const auto* device)
                                      { return device->GetName() == "Keyboard Mouse"; });
  EXPECT_FALSE(Pad::GetStatus(0).is_connected);
  // X was never released, so the zero comes from the missing device and not from the key.
  EXPECT_EQ(Pad::GetStatus(0).button, 0);
  EXPECT_FALSE(Pad::GetStatus(3).is_connected);
}

TEST_F(GCPadTest, OverrideWinsWhereItAnswers)
{
  auto* pad = static_cast<GCPad*>(Pad::GetConfig()->GetController(0));
  // Returning nullopt leaves a control to its binding: Z still gives 0x0200 below, while A is
  // forced to 0 although X is held.
  pad->SetOverrideCallback(
      [](std::string_view group, std::string_view control, double) -> std::optional<double>
      {
        if (group == "Buttons" && control == "A")
          return 0.0;
        if (group == "Main Stick" && control == "X")
          return -1.0;
        return std::nullopt;
      });
  const GCPadStatus status = Press({"X", "Z"});
  EXPECT_EQ(status.button, 0x0200) << "A released while its key is held";
  EXPECT_EQ(status.analog_a, 0);
  // The override of -1.0 gives 128 - 127 = 1, further out than the offset of 101 that a key
  // reaches.
  EXPECT_EQ(status.stick_x, 1);

  // An override also keeps a pad without its device plugged in.
  g_controller_interface.RemoveDevice([](const auto*) { return true; });
  // Both pads lost the same device; only the first has a callback, and only it still reads as
  // connected.
  EXPECT_TRUE(Pad::GetStatus(0).is_connected);
  EXPECT_FALSE(Pad::GetStatus(1).is_connected);
  pad->ClearOverrideCallback();
}

TEST_F(GCPadTest, RumbleAndMicrophoneFollowTheirBindings)
{
  auto* pad = static_cast<GCPad*>(Pad::GetConfig()->GetController(0));
  const auto lock = ControllerEmu::EmulatedController::GetStateLock();
  Common::IniFile::Section section;
  // Starts from the pad's current settings and replaces two entries, so the section that is loaded
  // back still carries the device and the other bindings. UpdateReferences then ties the new
  // expressions to the device's motor and key.
  pad->SaveConfig(&section);
  section.Set("Rumble/Motor", "`Motor`");
  section.Set("Microphone/Button", "`M`");
  pad->LoadConfig(section);
  pad->UpdateReferences(g_controller_interface);

  Pad::Rumble(0, 0.75);
  EXPECT_EQ(m_keyboard->GetOutputState("Motor"), 0.75);
  Pad::ResetRumble(0);
  EXPECT_EQ(m_keyboard->GetOutputState("Motor"), 0.0);

  EXPECT_FALSE(Pad::GetMicButton(0));
  m_keyboard->Set("M", 1.0);
  EXPECT_TRUE(Pad::GetMicButton(0));
  EXPECT_FALSE(Pad::GetMicButton(1)) << "unbound on the second pad";
}

TEST_F(GCPadTest, SavedDefaultsHoldTheDeviceAndTheSquareCalibration)
{
  ASSERT_TRUE(Pad::GetConfig()->SaveConfig());
  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(ConfigFolder() + "GCPadNew.ini"));
  const auto* first = ini.GetSection("GCPad1");
  ASSERT_NE(first, nullptr);
  std::string value;
  EXPECT_TRUE(first->Get("Device", &value));
  EXPECT_EQ(value, "XInput2/0/Keyboard Mouse");
  for (const char* key : {"Main Stick/Calibration", "C-Stick/Calibration"})
  {
    EXPECT_TRUE(first->Get(key, &value));
    // Eight radii, one every 45 degrees: 100 along the axes and 100 * 1.4142 = 141.42 on the
    // diagonals, which traces a square.
    EXPECT_EQ(value, "100.00 141.42 100.00 141.42 100.00 141.42 100.00 141.42") << key;
  }
  EXPECT_TRUE(first->Get("Buttons/Start", &value));
  EXPECT_EQ(value, "`RETURN`");
  const auto* second = ini.GetSection("GCPad2");
  ASSERT_NE(second, nullptr);
  // Passes both when the key is absent and when it is present but empty.
  EXPECT_FALSE(second->Get("Buttons/A", &value) && !value.empty());

  // The saved file drives the pads on the next load, not their defaults.
  ini.GetOrCreateSection("GCPad1")->Set("Buttons/A", "`C`");
  ASSERT_TRUE(ini.Save(ConfigFolder() + "GCPadNew.ini"));
  Pad::LoadConfig();
  // C now presses two buttons: A from the edited file and 0x0400 from the binding it already had.
  // X lost its only button, so it gives 0.
  EXPECT_EQ(Press({"C"}).button, 0x0100 | 0x0400);
  EXPECT_EQ(Press({"X"}).button, 0);
}
