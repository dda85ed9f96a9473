#include <memory>

#include <gtest/gtest.h>

#include "Core/HW/GBAPad.h"
#include "Core/HW/GCKeyboard.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/GCPadStatus.h"
#include "InputCommon/InputConfig.h"
#include "InputCommon/KeyboardStatus.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "TestSupport/Input/TestDevice.h"

namespace
{
// The keyboard-and-mouse device with the keys the keyboards' and GBA pads' defaults name.
class GCKeyboardTest : public InputConfigFixture
{
protected:
  void SetUp() override
  {
    InputConfigFixture::SetUp();
    g_controller_interface.Initialize(WindowSystemInfo{});
    auto keyboard = std::make_shared<TestDevice>(TestDevice::Options{
        .source = "XInput2",
        .name = "Keyboard Mouse",
        .inputs = {"A", "RETURN", "1", "2", "F12", "RMENU", "BACK", "X", "T"},
        .sort_priority = 2147483647,
    });
    m_keyboard = keyboard.get();
    ASSERT_TRUE(g_controller_interface.AddDevice(keyboard));
    Keyboard::Initialize();
    Pad::InitializeGBA();
  }
  void TearDown() override
  {
    Pad::ShutdownGBA();
    Keyboard::Shutdown();
    g_controller_interface.Shutdown();
    InputConfigFixture::TearDown();
  }

  TestDevice* m_keyboard = nullptr;
};
} // namespace

TEST_F(GCKeyboardTest, KeysSetTheirBitsOfTheSixWords)
{
  struct Case
  {
    const char* key;
    std::array<u16, 6> words;
  };
  const Case cases[] = {
      {"A", {0x0020, 0, 0, 0, 0, 0}},   {"RETURN", {0, 0, 0, 0, 0, 0x0010}},
      {"1", {0, 0x8000, 0, 0, 0, 0}},   {"2", {0, 0, 0x0001, 0, 0, 0}},
      {"F12", {0, 0, 0, 0, 0x0001, 0}}, {"RMENU", {0, 0, 0, 0, 0x0800, 0}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.key);
    m_keyboard->Set(c.key, 1.0);
    const KeyboardStatus status = Keyboard::GetStatus(0);
    m_keyboard->Set(c.key, 0.0);
    const std::array<u16, 6> words{status.key0x, status.key1x, status.key2x,
                                   status.key3x, status.key4x, status.key5x};
    EXPECT_EQ(words, c.words);
  }
  m_keyboard->Set("A", 1.0);
  EXPECT_EQ(Keyboard::GetStatus(1).key0x, 0) << "only the first keyboard gets the defaults";
  EXPECT_EQ(Keyboard::GetStatus(7).key0x, 0) << "no such port";

  // The keyboard answers to its keys only.
  Keyboard::GetConfig()->GetController(0)->SetOverrideCallback(
      [](std::string_view, std::string_view, double) { return std::optional<double>(0.0); });
  EXPECT_EQ(Keyboard::GetStatus(0).key0x, 0x0020);
  Keyboard::GetConfig()->GetController(0)->ClearOverrideCallback();
}

TEST_F(GCKeyboardTest, GBAPadButtonsInThePadRecord)
{
  m_keyboard->Set("BACK", 1.0);
  m_keyboard->Set("RETURN", 1.0);
  GCPadStatus status = Pad::GetGBAStatus(0);
  EXPECT_EQ(status.button, 0x1010) << "SELECT is the Z bit";
  EXPECT_EQ(status.stick_x, 0x80);
  EXPECT_TRUE(status.is_connected);

  // Without any device a GBA pad still reads connected; an override drives it.
  g_controller_interface.RemoveDevice([](const auto*) { return true; });
  auto* gba = Pad::GetGBAConfig()->GetController(1);
  gba->SetOverrideCallback(
      [](std::string_view group, std::string_view control, double) -> std::optional<double>
      {
        if (group == "Buttons" && control == "A")
          return 1.0;
        return std::nullopt;
      });
  status = Pad::GetGBAStatus(1);
  EXPECT_TRUE(status.is_connected);
  EXPECT_EQ(status.button, 0x0100);
  gba->ClearOverrideCallback();
}

TEST_F(GCKeyboardTest, KeyboardKeysAreStoredUnderKeys)
{
  ASSERT_TRUE(Keyboard::GetConfig()->SaveConfig());
  Common::IniFile ini;
  ASSERT_TRUE(ini.Load(ConfigFolder() + "GCKeyNew.ini"));
  const auto* section = ini.GetSection("GCKeyboard1");
  ASSERT_NE(section, nullptr);
  std::string value;
  for (const auto& [key, expression] : {std::pair{"Keys/HOME", "HOME"},
                                        {"Keys/ENTER", "RETURN"},
                                        {"Keys/1", "`1`"},
                                        {"Keys/\\", "BACKSLASH"},
                                        {"Keys/MENU", "MENU"}})
  {
    EXPECT_TRUE(section->Get(key, &value)) << key;
    EXPECT_EQ(value, expression) << key;
  }
  ASSERT_TRUE(Pad::GetGBAConfig()->SaveConfig());
  ASSERT_TRUE(ini.Load(ConfigFolder() + "GBA.ini"));
  ASSERT_NE(ini.GetSection("GBA1"), nullptr);
  EXPECT_TRUE(ini.GetSection("GBA1")->Get("Buttons/SELECT", &value));
  EXPECT_EQ(value, "`BACK`");
}
