// The Win32 back-end in the controller interface under wine: the DirectInput keyboard fed by
// xdotool through a real window, XInput's and Windows.Gaming.Input's answers without devices,
// and their hot-plug paths with scripted devices.

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Text/StringUtil.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/ControllerInterface/WGInput/WGInput.h"
#include "InputCommon/ControllerInterface/Win32/Win32.h"
#include "InputCommon/ControllerInterface/XInput/XInput.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/WaitFor.h"
#include "TestSupport/Win32/TestWindow.h"
#include "TestSupport/Win32/UnixCommand.h"

using namespace std::chrono_literals;

namespace
{
std::shared_ptr<ciface::Core::Device> Find(const std::string& qualifier)
{
  ciface::Core::DeviceQualifier q;
  q.FromString(qualifier);
  return g_controller_interface.FindDevice(q);
}

class Win32BackendTest : public ::testing::Test
{
protected:
  void Start(HWND window = nullptr)
  {
    WindowSystemInfo wsi;
    wsi.type = WindowSystemType::Windows;
    wsi.render_window = window;
    wsi.render_surface = window;
    g_controller_interface.Initialize(wsi);
  }
  void TearDown() override { g_controller_interface.Shutdown(); }
};

// Scripted XInput users: what each of the four answers.
struct ScriptedUsers
{
  std::atomic<int> connected_user{-1};
  std::atomic<int> subtype{XINPUT_DEVSUBTYPE_WHEEL};
  std::vector<XINPUT_VIBRATION> sent;
};
ScriptedUsers* s_users = nullptr;

DWORD WINAPI ScriptedCapabilities(DWORD user, DWORD, XINPUT_CAPABILITIES* capabilities)
{
  if (int(user) != s_users->connected_user)
    return ERROR_DEVICE_NOT_CONNECTED;
  *capabilities = {};
  capabilities->Type = XINPUT_DEVTYPE_GAMEPAD;
  capabilities->SubType = BYTE(s_users->subtype.load());
  return ERROR_SUCCESS;
}
DWORD WINAPI ScriptedSetState(DWORD, XINPUT_VIBRATION* vibration)
{
  s_users->sent.push_back(*vibration);
  return ERROR_SUCCESS;
}
DWORD WINAPI ScriptedBattery(DWORD, BYTE, XINPUT_BATTERY_INFORMATION* information)
{
  information->BatteryType = BATTERY_TYPE_NIMH;
  information->BatteryLevel = 2;
  return ERROR_SUCCESS;
}
DWORD WINAPI ScriptedState(DWORD, XINPUT_STATE* state)
{
  state->Gamepad.wButtons = XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_DPAD_LEFT;
  state->Gamepad.sThumbLX = -32768;
  state->Gamepad.bRightTrigger = 255;
  return ERROR_SUCCESS;
}
} // namespace

TEST_F(Win32BackendTest, XInputLoadsAndAnswersNotConnectedForEveryUser)
{
  Start();
  ASSERT_TRUE(ciface::XInput::IsLoaded()) << "wine ships the XInput libraries";
  const auto& functions = ciface::XInput::GetFunctions();
  for (DWORD user = 0; user < 4; ++user)
  {
    XINPUT_CAPABILITIES capabilities{};
    EXPECT_EQ(functions.get_capabilities(user, 0, &capabilities), DWORD(ERROR_DEVICE_NOT_CONNECTED))
        << "user " << user;
  }
  for (int user = 0; user < 4; ++user)
    EXPECT_EQ(Find("XInput/" + std::to_string(user) + "/Gamepad"), nullptr);
}

// A HID arrival re-enumerates DirectInput and XInput once the first population ran; the pad
// that XInput then reports becomes a device, and goes with the next removal.
TEST_F(Win32BackendTest, HidNotificationsRepopulateXInputAfterTheFirstPopulation)
{
  ScriptedUsers users;
  s_users = &users;
  ciface::XInput::Functions scripted;
  scripted.get_capabilities = ScriptedCapabilities;
  scripted.set_state = ScriptedSetState;
  scripted.get_battery_information = ScriptedBattery;
  scripted.get_state = ScriptedState;
  scripted.has_guide_button = false;

  // Before any population, an arrival does nothing (and touches no back-end).
  users.connected_user = 1;
  const ciface::XInput::Functions real = ciface::XInput::SetFunctionsForTesting(scripted);
  EXPECT_EQ(ciface::Win32::OnDevicesChanged(nullptr, nullptr,
                                            CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL, nullptr, 0),
            DWORD(ERROR_SUCCESS));
  ciface::XInput::SetFunctionsForTesting(real);

  users.connected_user = -1;
  {
    // Wine's configuration manager has no notifications: the failure is reported, and the
    // back-end works on.
    LogCapture log({"CI"});
    Start();
    if (!ciface::Win32::IsNotificationRegistered())
    {
      EXPECT_TRUE(log.Contains("CM_Register_Notification failed: 34"));
    }
  }
  PVOID context = ciface::Win32::GetNotificationContext();
  ASSERT_NE(context, nullptr);
  ciface::XInput::SetFunctionsForTesting(scripted);

  users.connected_user = 1;
  // A query-remove is not an arrival.
  ciface::Win32::OnDevicesChanged(nullptr, context, CM_NOTIFY_ACTION_DEVICEQUERYREMOVE, nullptr, 0);
  EXPECT_EQ(Find("XInput/1/Wheel"), nullptr);
  ciface::Win32::OnDevicesChanged(nullptr, context, CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL,
                                  nullptr, 0);
  const auto wheel = Find("XInput/1/Wheel");
  ASSERT_NE(wheel, nullptr);
  // No guide button from a library without its get-state ordinal.
  EXPECT_EQ(wheel->FindInput("Guide"), nullptr);
  ASSERT_NE(wheel->FindInput("Thumb R"), nullptr);
  EXPECT_EQ(wheel->GetSortPriority(), -2);
  wheel->UpdateInput();
  EXPECT_EQ(wheel->FindInput("Button A")->GetState(), 1.0);
  EXPECT_EQ(wheel->FindInput("Pad W")->GetState(), 1.0);
  EXPECT_EQ(wheel->FindInput("Pad E")->GetState(), 0.0);
  EXPECT_EQ(wheel->FindInput("Left X-")->GetState(), 1.0);
  EXPECT_EQ(wheel->FindInput("Trigger R")->GetState(), 1.0);
  EXPECT_NEAR(wheel->FindInput("Battery")->GetState(), 66.67, 0.01);
  wheel->FindOutput("Motor L")->SetState(1.0);
  wheel->FindOutput("Motor L")->SetState(1.0);
  ASSERT_EQ(users.sent.size(), 1u);
  EXPECT_EQ(users.sent[0].wLeftMotorSpeed, 65535);
  EXPECT_EQ(users.sent[0].wRightMotorSpeed, 0);

  users.connected_user = -1;
  ciface::Win32::OnDevicesChanged(nullptr, context, CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL,
                                  nullptr, 0);
  EXPECT_EQ(Find("XInput/1/Wheel"), nullptr);
  ciface::XInput::SetFunctionsForTesting(real);
  s_users = nullptr;
}

TEST_F(Win32BackendTest, WindowsGamingInputListsNoControllersAndTakesHotPlugEvents)
{
  LogCapture log({"CI"});
  Start();
  EXPECT_TRUE(ciface::WGInput::AreHandlersRegistered());
  // A removal of a controller that has no device, and an event of no known type, change
  // nothing; the worker reports the bad one and goes on.
  ciface::WGInput::QueueAddRemoveEvent({1, nullptr});
  ciface::WGInput::QueueAddRemoveEvent({7, nullptr});
  ciface::WGInput::WaitForAddRemoveEvents();
  g_controller_interface.Shutdown();
  const std::string text = log.Take();
  EXPECT_EQ(text.find("WGInput: PopulateDevices failed"), std::string::npos) << text;
  EXPECT_EQ(text.find("WGInput: Failed to register event handlers"), std::string::npos) << text;
  EXPECT_NE(text.find("WGInput: Invalid add/remove controller event: 7"), std::string::npos)
      << text;
}

// Keys typed with xdotool into a focused window reach the DirectInput keyboard device.
TEST_F(Win32BackendTest, XdotoolKeysReachTheDirectInputKeyboard)
{
  TestWindow window(320, 240);
  if (!window.Handle())
    GTEST_SKIP() << "wine has no display";
  HWND hwnd = reinterpret_cast<HWND>(window.Handle());
  const std::string title = "Velmora DInput " + std::to_string(GetCurrentProcessId());
  SetWindowTextW(hwnd, Common::UTF8ToWString(title).c_str());
  ShowWindow(hwnd, SW_SHOW);
  UpdateWindow(hwnd);
  if (RunUnixCommand("command -v xdotool").empty())
    GTEST_SKIP() << "xdotool is not installed";

  Start(hwnd);
  auto keyboard = Find("DInput/0/Keyboard Mouse");
  ASSERT_NE(keyboard, nullptr);
  EXPECT_EQ(keyboard->GetSortPriority(), 2147483647);
  EXPECT_EQ(g_controller_interface.GetDefaultDeviceString(), "DInput/0/Keyboard Mouse");
  ciface::Core::Device::Input* key_a = keyboard->FindInput("A");
  ciface::Core::Device::Input* shift = keyboard->FindInput("Shift");
  ASSERT_NE(key_a, nullptr);
  ASSERT_NE(shift, nullptr);

  const auto pump_until = [&](ciface::Core::Device::Input* input, double value)
  {
    return WaitFor(
        [&]
        {
          MSG message;
          while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
          {
            TranslateMessage(&message);
            DispatchMessageW(&message);
          }
          keyboard->UpdateInput();
          return input->GetState() == value;
        },
        5000ms);
  };

  // Wine's X window of that title, focused without a window manager.
  std::string id;
  for (int attempt = 0; attempt < 50 && id.empty(); ++attempt)
  {
    pump_until(key_a, 0.0);
    id = std::string(Common::StripWhitespace(
        RunUnixCommand("xdotool search --name '^" + title + "$' | head -n1")));
  }
  ASSERT_FALSE(id.empty()) << "no X window named " << title;
  RunUnixCommand("xdotool windowfocus --sync " + id);

  RunUnixCommand("xdotool keydown a");
  EXPECT_TRUE(pump_until(key_a, 1.0));
  RunUnixCommand("xdotool keydown shift");
  EXPECT_TRUE(pump_until(shift, 1.0));
  RunUnixCommand("xdotool keyup shift keyup a");
  EXPECT_TRUE(pump_until(key_a, 0.0));
  EXPECT_TRUE(pump_until(shift, 0.0));

  // A window change keeps the keyboard-and-mouse device; a full refresh makes it anew, once.
  g_controller_interface.ChangeWindow(hwnd, ciface::WindowChangeReason::Other);
  EXPECT_EQ(Find("DInput/0/Keyboard Mouse"), keyboard);
  keyboard.reset();
  g_controller_interface.RefreshDevices();
  const auto renewed = Find("DInput/0/Keyboard Mouse");
  EXPECT_NE(renewed, nullptr);
  EXPECT_EQ(Find("DInput/1/Keyboard Mouse"), nullptr);
}
