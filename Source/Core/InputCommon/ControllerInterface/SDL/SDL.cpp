#include "InputCommon/ControllerInterface/SDL/SDL.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include <SDL.h>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/Logging/Log.h"
#include "Common/Thread/Event.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/ControllerInterface/InputBackend.h"
#include "InputCommon/ControllerInterface/SDL/SDLGamepad.h"
#include "InputCommon/ControllerInterface/SDL/SDLLibrary.h"

namespace ciface::SDL
{
namespace
{
// SDL_INIT_JOYSTICK also starts SDL's events. The subsystems are counted, so the runner's own
// SDL (its gamepad check, virtual joysticks) outlives this back-end.
constexpr Uint32 kSubsystems = SDL_INIT_JOYSTICK | SDL_INIT_HAPTIC | SDL_INIT_GAMECONTROLLER;
constexpr const char* kHintsSection = "SDL_Hints";
constexpr const char* kGameCubeHint = "SDL_JOYSTICK_HIDAPI_GAMECUBE";
// The GameCube controller adapter, which the program drives itself.
constexpr int kSIDeviceWiiUAdapter = 12;
constexpr int kMaxElements = 255;

// SDL has one event queue per process: a second hot-plug thread would take the first one's
// events, so one back-end at a time reads SDL.
std::atomic<bool> s_backend_live{false};

struct HintDefault
{
  const char* hint;
  const char* value;
};
constexpr std::array<HintDefault, 6> kHintDefaults{{
    {"SDL_JOYSTICK_ENHANCED_REPORTS", "1"},
    {"SDL_JOYSTICK_WGI", "0"},
    {"SDL_JOYSTICK_HIDAPI_PS5_PLAYER_LED", "0"},
    {"SDL_JOYSTICK_DIRECTINPUT", "1"},
    {"SDL_JOYSTICK_HIDAPI_COMBINE_JOY_CONS", "1"},
    {"SDL_JOYSTICK_HIDAPI_VERTICAL_JOY_CONS", "0"},
}};

const char* CategoryName(int category)
{
  static constexpr std::array<const char*, 10> kNames{
      "app", "error", "assert", "system", "audio", "video", "render", "input", "test", "gpu"};
  return category >= 0 && category < static_cast<int>(kNames.size()) ? kNames[category] : nullptr;
}

void ForwardLogMessage(void*, int category, SDL_LogPriority priority, const char* message)
{
  Common::Log::LogLevel level;
  switch (priority)
  {
  case SDL_LOG_PRIORITY_VERBOSE:
  case SDL_LOG_PRIORITY_DEBUG:
    return;
  case SDL_LOG_PRIORITY_INFO:
    level = Common::Log::LogLevel::LINFO;
    break;
  case SDL_LOG_PRIORITY_WARN:
    level = Common::Log::LogLevel::LWARNING;
    break;
  case SDL_LOG_PRIORITY_ERROR:
    level = Common::Log::LogLevel::LERROR;
    break;
  default:
    level = Common::Log::LogLevel::LNOTICE;
    break;
  }
  if (const char* name = CategoryName(category))
    GENERIC_LOG_FMT(Common::Log::LogType::CI, level, "{}: {}", name, message);
  else
    GENERIC_LOG_FMT(Common::Log::LogType::CI, level, "unknown({}): {}", category, message);
}

class InputBackend final : public ciface::InputBackend
{
public:
  explicit InputBackend(ControllerInterface* controller_interface);
  ~InputBackend() override;

  void PopulateDevices() override;
  void UpdateInput(std::vector<std::weak_ptr<Core::Device>>&) override
  {
    if (m_live)
      Library()->GameControllerUpdate();
  }

private:
  void HotplugThreadFunc();
  bool HandleEventAndContinue(const SDL_Event& event);
  // SDL2 names a joystick to open by its device index.
  void OpenAndAddJoystick(int device_index);
  void AddConnectedJoysticks();
  void PushEvent(Uint32 type);

  Common::Event m_init_event;
  bool m_live = false;
  Uint32 m_stop_event_type = 0;
  Uint32 m_populate_event_type = 0;
  std::thread m_hotplug_thread;
};

InputBackend::InputBackend(ControllerInterface* controller_interface)
    : ciface::InputBackend(controller_interface)
{
  // Without the library there is no SDL input; the rest of the program runs on.
  if (Library() == nullptr)
    return;
  if (s_backend_live.exchange(true))
  {
    WARN_LOG_FMT(CI, "SDL input is already read by another controller interface");
    return;
  }
  m_live = true;

  Library()->LogSetAllPriority(SDL_LOG_PRIORITY_VERBOSE);
  Library()->LogSetOutputFunction(ForwardLogMessage, nullptr);

  for (const HintDefault& hint : kHintDefaults)
  {
    const Config::Info<std::string> setting{{Config::System::Orvex, kHintsSection, hint.hint}, ""};
    if (Config::Get(setting).empty())
      Config::SetBase(setting, std::string(hint.value));
  }

  bool adapter_port = false;
  for (int port = 0; port < 4 && !adapter_port; ++port)
    adapter_port = Config::Get(Config::GetInfoForSIDevice(port)) == kSIDeviceWiiUAdapter;
  Library()->SetHint(kGameCubeHint, adapter_port ? "0" : "1");

  // Every hint of the section, user-added ones too; after the computed one, so the user's wins.
  if (const auto base = Config::GetLayer(Config::LayerType::Base))
  {
    for (const auto& [location, value] : base->GetSection(Config::System::Orvex, kHintsSection))
    {
      if (value)
        Library()->SetHint(location.key.c_str(), value->c_str());
    }
  }

  m_hotplug_thread = std::thread([this] { HotplugThreadFunc(); });
  m_init_event.Wait();
}

InputBackend::~InputBackend()
{
  if (!m_live)
    return;
  // Zero when the thread ended early, before it had event types.
  if (m_stop_event_type != 0)
    PushEvent(m_stop_event_type);
  m_hotplug_thread.join();
  s_backend_live = false;
}

void InputBackend::PushEvent(Uint32 type)
{
  SDL_Event event{};
  event.type = type;
  Library()->PushEvent(&event);
}

void InputBackend::PopulateDevices()
{
  if (m_live && m_populate_event_type != 0)
    PushEvent(m_populate_event_type);
}

void InputBackend::HotplugThreadFunc()
{
  Common::SetCurrentThreadName("SDL Hotplug Thread");
  // Not SDL_Init/SDL_Quit: SDL_Quit would end every part of SDL in the process.
  if (Library()->InitSubSystem(kSubsystems) != 0)
  {
    ERROR_LOG_FMT(CI, "SDL failed to initialize");
    m_init_event.Set();
    return;
  }
  const Uint32 first_type = Library()->RegisterEvents(2);
  // SDL2 reports failure as (Uint32)-1.
  if (first_type == static_cast<Uint32>(-1))
  {
    ERROR_LOG_FMT(CI, "SDL failed to register custom events");
    m_init_event.Set();
    Library()->QuitSubSystem(kSubsystems);
    return;
  }
  m_stop_event_type = first_type;
  m_populate_event_type = first_type + 1;

  SDL_Event event;
  while (Library()->PollEvent(&event))
  {
    if (!HandleEventAndContinue(event))
    {
      m_init_event.Set();
      Library()->QuitSubSystem(kSubsystems);
      return;
    }
  }
  m_init_event.Set();

  while (Library()->WaitEvent(&event) && HandleEventAndContinue(event))
  {
  }
  Library()->QuitSubSystem(kSubsystems);
}

bool InputBackend::HandleEventAndContinue(const SDL_Event& event)
{
  if (event.type == SDL_JOYDEVICEADDED)
  {
    // A device index here, unlike the removal's instance id.
    OpenAndAddJoystick(event.jdevice.which);
    return true;
  }
  if (event.type == SDL_JOYDEVICEREMOVED)
  {
    const SDL_JoystickID instance = event.jdevice.which;
    GetControllerInterface().RemoveDevice(
        [instance](const Core::Device* device)
        {
          if (device->GetSource() != "SDL")
            return false;
          const auto* gamepad = static_cast<const Gamepad*>(device);
          return Library()->JoystickInstanceID(gamepad->GetSDLJoystick()) == instance;
        });
    return true;
  }
  if (event.type == m_populate_event_type)
  {
    GetControllerInterface().PlatformPopulateDevices([this] { AddConnectedJoysticks(); });
    return true;
  }
  return event.type != m_stop_event_type;
}

void InputBackend::OpenAndAddJoystick(int device_index)
{
  SDL_GameController* const gamepad = Library()->IsGameController(device_index)
                                          ? Library()->GameControllerOpen(device_index)
                                          : nullptr;
  SDL_Joystick* const joystick = Library()->JoystickOpen(device_index);
  if (!joystick)
  {
    if (gamepad)
      Library()->GameControllerClose(gamepad);
    return;
  }
  if (Library()->JoystickNumButtons(joystick) > kMaxElements ||
      Library()->JoystickNumAxes(joystick) > kMaxElements ||
      Library()->JoystickNumHats(joystick) > kMaxElements ||
      Library()->JoystickNumBalls(joystick) > kMaxElements)
  {
    if (gamepad)
      Library()->GameControllerClose(gamepad);
    Library()->JoystickClose(joystick);
    return;
  }
  auto device = std::make_shared<Gamepad>(gamepad, joystick);
  if (!device->Inputs().empty() || !device->Outputs().empty())
    GetControllerInterface().AddDevice(std::move(device));
}

void InputBackend::AddConnectedJoysticks()
{
  // SDL2 has no list of joysticks: its device indices are walked instead.
  const int count = Library()->NumJoysticks();
  for (int index = 0; index < count; ++index)
    OpenAndAddJoystick(index);
}
} // namespace

std::unique_ptr<ciface::InputBackend> CreateInputBackend(ControllerInterface* controller_interface)
{
  return std::make_unique<InputBackend>(controller_interface);
}
} // namespace ciface::SDL
