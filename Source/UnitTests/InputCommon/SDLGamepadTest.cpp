/*
 * Drives the SDL back-end of the controller interface with a virtual pad and checks inputs,
 * rumble, hot-plug, hints and the emulated pad bound to it. Tests set buttons and axes through the
 * fixture's joystick handle and read them back through the device found under kQualifier; rumble
 * comes the other way, through a callback that fills m_rumbles under a mutex. Devices come and go
 * on another thread, so tests poll with WaitFor instead of checking once.
 */
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <SDL.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GCPad.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/GCPadStatus.h"
#include "TestSupport/Input/InputConfigFixture.h"
#include "TestSupport/LogCapture.h"

namespace
{
constexpr const char* kPadName = "Velmora Virtual Pad";
// Source, index and name. The last part has to match kPadName, or Device never finds the pad.
constexpr const char* kQualifier = "SDL/0/Velmora Virtual Pad";

// Waits for a condition the hot-plug or rumble thread brings about.
bool WaitFor(const std::function<bool()>& condition)
{
  // The steady clock does not follow changes of the system time. The full 30 seconds pass only
  // when the condition stays false.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// SDL's virtual game controller, the peer of the SDL back-end: it lives only in this process.
class SDLGamepadTest : public InputConfigFixture
{
protected:
  void SetUp() override
  {
    InputConfigFixture::SetUp();
    // Ours, so SDL stays up while the back-end starts and stops its own share.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER), 0) << SDL_GetError();
  }
  void TearDown() override
  {
    // The back-end stops first, while the pad and SDL are still there for it to let go of. The pad
    // goes next, since its rumble callback points at this fixture, and the fixture's own share of
    // SDL last.
    g_controller_interface.Shutdown();
    Detach();
    SDL_QuitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER);
    InputConfigFixture::TearDown();
  }

  void Attach()
  {
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
    // With SDL's own counts, the SDL_CONTROLLER constants serve directly as button and axis
    // numbers in the tests.
    desc.naxes = SDL_CONTROLLER_AXIS_MAX;
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.name = kPadName;
    desc.userdata = this;
    // SDL takes a plain function pointer, so the lambda captures nothing and gets the fixture
    // through userdata. It may run on another thread than the test, hence the lock; returning 0
    // reports success to SDL.
    desc.Rumble = [](void* self, Uint16 low, Uint16 high)
    {
      auto* test = static_cast<SDLGamepadTest*>(self);
      std::lock_guard lock(test->m_rumble_mutex);
      test->m_rumbles.emplace_back(low, high);
      return 0;
    };
    m_index = SDL_JoystickAttachVirtualEx(&desc);
    ASSERT_GE(m_index, 0) << SDL_GetError();
    m_handle = SDL_JoystickOpen(m_index);
    ASSERT_NE(m_handle, nullptr) << SDL_GetError();
  }
  void Detach()
  {
    // TearDown calls this again after tests that have already detached; the null handle makes that
    // call do nothing.
    if (!m_handle)
      return;
    // The instance ID has to be read before the handle is closed. It stays with the joystick,
    // whereas device indexes shift as others come and go, so the index is looked up again instead
    // of taken from m_index.
    const SDL_JoystickID id = SDL_JoystickInstanceID(m_handle);
    SDL_JoystickClose(m_handle);
    m_handle = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i)
    {
      if (SDL_JoystickGetDeviceInstanceID(i) == id)
        SDL_JoystickDetachVirtual(i);
    }
  }

  static std::shared_ptr<ciface::Core::Device> Device()
  {
    ciface::Core::DeviceQualifier q;
    q.FromString(kQualifier);
    return g_controller_interface.FindDevice(q);
  }
  static ControlState Read(const char* name)
  {
    const auto device = Device();
    const auto* input = device ? device->FindInput(name) : nullptr;
    // No test expects -100, so a missing device or input fails the check instead of passing as a
    // released control at 0.
    return input ? input->GetState() : -100;
  }
  // Searches the whole history, so a pair that was replaced between two polls still counts, and so
  // does one from an earlier step.
  bool SawRumble(Uint16 low, Uint16 high)
  {
    std::lock_guard lock(m_rumble_mutex);
    for (const auto& [l, h] : m_rumbles)
    {
      if (l == low && h == high)
        return true;
    }
    return false;
  }

  int m_index = -1;
  SDL_Joystick* m_handle = nullptr;
  std::mutex m_rumble_mutex;
  std::vector<std::pair<Uint16, Uint16>> m_rumbles;
};
} // namespace

TEST_F(SDLGamepadTest, APadAttachedBeforeStartReadsAndRumbles)
{
  Attach();
  SDL_JoystickSetVirtualButton(m_handle, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(m_handle, SDL_CONTROLLER_AXIS_LEFTY, -32768);
  g_controller_interface.Initialize(WindowSystemInfo{});
  ASSERT_TRUE(WaitFor([] { return Device() != nullptr; }));

  g_controller_interface.UpdateInput();
  EXPECT_EQ(Read("Button S"), 1.0);
  EXPECT_EQ(Read("Button E"), 0.0);
  const auto device = Device();
  EXPECT_EQ(device->FindInput("Button A"), device->FindInput("Button S")) << "the letter name";
  EXPECT_EQ(Read("Left Y+"), 1.0) << "SDL's up";
  // The opposite direction reads the negated value. The tolerance covers the difference between
  // 32767 and 32768 steps on the two sides of zero.
  EXPECT_NEAR(Read("Left Y-"), -1.0, 1e-4);
  EXPECT_EQ(Read("Trigger L"), 0.0);
  EXPECT_NE(device->FindInput("Battery"), nullptr);
  EXPECT_EQ(device->FindOutput("Constant"), nullptr) << "a virtual pad has no haptic device";

  // A tenth for whole windows: three times its strength; a third or more: full.
  auto* motor = device->FindOutput("Motor");
  ASSERT_NE(motor, nullptr);
  // 19662 is 3 × 6554, a tenth of 65535 rounded up. For 0.34, three times the strength is 1.02,
  // which is held at full, 65535.
  motor->SetState(0.1);
  EXPECT_TRUE(WaitFor([&] { return SawRumble(19662, 19662); }));
  motor->SetState(0.34);
  EXPECT_TRUE(WaitFor([&] { return SawRumble(65535, 65535); }));
  motor->SetState(0.0);
  EXPECT_TRUE(WaitFor([&] { return SawRumble(0, 0); }));
}

TEST_F(SDLGamepadTest, APadPluggedInLaterAndRemoved)
{
  LogCapture log({"CI"});
  g_controller_interface.Initialize(WindowSystemInfo{});
  EXPECT_EQ(Device(), nullptr);
  Attach();
  ASSERT_TRUE(WaitFor([] { return Device() != nullptr; }));
  Detach();
  EXPECT_TRUE(WaitFor([] { return Device() == nullptr; }));
  // Shutting down before the count includes whatever that logs: the removal has to be reported
  // once for the detach and not again here.
  g_controller_interface.Shutdown();
  EXPECT_EQ(log.Count("Removed device: SDL/0/Velmora Virtual Pad"), 1u);
}

TEST_F(SDLGamepadTest, HintsFromTheSettingsAndTheAdapterPort)
{
  Config::SetBase(
      Config::Info<std::string>{{Config::System::Orvex, "SDL_Hints", "SDL_JOYSTICK_WGI"}, ""},
      std::string("1"));
  Config::SetBase(
      Config::Info<std::string>{{Config::System::Orvex, "SDL_Hints", "SDL_VELMORA_USER_HINT"}, ""},
      std::string("chosen"));
  g_controller_interface.Initialize(WindowSystemInfo{});
  EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_WGI"), "1") << "the user's value stays";
  EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_ENHANCED_REPORTS"), "1");
  EXPECT_STREQ(SDL_GetHint("SDL_VELMORA_USER_HINT"), "chosen");
  EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_GAMECUBE"), "1");
  // Read from the config and not from SDL: after the start the setting holds a value that this
  // test did not store.
  EXPECT_EQ(Config::Get(Config::Info<std::string>{
                {Config::System::Orvex, "SDL_Hints", "SDL_JOYSTICK_DIRECTINPUT"}, ""}),
            "1");
  g_controller_interface.Shutdown();

  // The adapter on port 4 keeps SDL off it.
  Config::SetBase(Config::GetInfoForSIDevice(3), 12);
  g_controller_interface.Initialize(WindowSystemInfo{});
  EXPECT_STREQ(SDL_GetHint("SDL_JOYSTICK_HIDAPI_GAMECUBE"), "0");
}

// The pad as the runner's generated profile binds it.
TEST_F(SDLGamepadTest, TheGeneratedProfileDrivesTheEmulatedPad)
{
  // The profile has to be on disk before Pad::Initialize. It binds one button, one stick direction
  // and both motors, and the checks below follow each of them between SDL and the emulated pad.
  WriteFile(ConfigFolder() + "GCPadNew.ini",
            std::string("[GCPad1]\nDevice = ") + kQualifier +
                "\nButtons/A = `Button A`\nMain Stick/Right = `Left X+`\n"
                "Main Stick/Calibration = 100.00\nRumble/Motor = `Motor L` | `Motor R`\n");
  Attach();
  SDL_JoystickSetVirtualButton(m_handle, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(m_handle, SDL_CONTROLLER_AXIS_LEFTX, 32767);
  g_controller_interface.Initialize(WindowSystemInfo{});
  Pad::Initialize();
  // The pad is bound again once the population pass that added the device has ended, a moment
  // after the device shows.
  ASSERT_TRUE(WaitFor(
      []
      {
        // No other thread in this test updates the input, so the condition does it before each
        // look at the status.
        g_controller_interface.UpdateInput();
        return Pad::GetStatus(0).is_connected;
      }));
  GCPadStatus status = Pad::GetStatus(0);
  EXPECT_TRUE(status.is_connected);
  // Compared as a whole, so no bit besides the bound button's may be set.
  EXPECT_EQ(status.button, 0x0100);
  EXPECT_EQ(status.analog_a, 0xFF);
  EXPECT_GT(status.stick_x, 200);

  Pad::Rumble(0, 1.0);
  EXPECT_TRUE(WaitFor([&] { return SawRumble(65535, 65535); })) << "both motors";
  Pad::ResetRumble(0);

  Detach();
  // There is no UpdateInput here: the removal has to show in the status without one.
  EXPECT_TRUE(WaitFor([] { return !Pad::GetStatus(0).is_connected; }));
  Pad::Shutdown();
}

// Hot-plug on the SDL thread while the CPU thread polls and another thread rebinds. Both pause a
// moment between passes, as the emulated console's polls and a user's rebinding do: threads that
// take the controller state lock back to back can starve the hot-plug thread's update for longer
// than any wait here.
TEST_F(SDLGamepadTest, HotplugWhilePadsAreReadAndRebound)
{
  g_controller_interface.Initialize(WindowSystemInfo{});
  Pad::Initialize();
  // Both loops end only through this flag. The destructor of a jthread requests a stop through its
  // own token, which neither loop looks at.
  std::atomic<bool> stop{false};
  std::jthread cpu(
      [&]
      {
        ControllerInterface::SetCurrentInputChannel(ciface::InputChannel::SerialInterface);
        while (!stop)
        {
          g_controller_interface.UpdateInput();
          Pad::GetStatus(0);
          Pad::Rumble(0, 0.5);
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
      });
  std::jthread rebind(
      [&]
      {
        while (!stop)
        {
          Pad::LoadConfig();
          std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
      });
  // A failure ends the loop, so waits of up to 30 seconds do not pile up. An ASSERT inside Attach
  // returns only from Attach, which is why HasFailure is asked here.
  for (int round = 0; round < 5 && !HasFailure(); ++round)
  {
    Attach();
    EXPECT_TRUE(WaitFor([] { return Device() != nullptr; })) << "round " << round;
    Detach();
    EXPECT_TRUE(WaitFor([] { return Device() == nullptr; })) << "round " << round;
  }
  // Both threads call into Pad, so they are joined before Pad::Shutdown; their destructors would
  // run only after it.
  stop = true;
  cpu.join();
  rebind.join();
  Pad::Shutdown();
}
