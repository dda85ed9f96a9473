#include "runner/SdlControllerDetect.h"

#include <cstdio>
#include <string>

#include <SDL.h>

#include "runner/Settings/ControllerProfile.h"

namespace corvane::runner
{
void AutoConfigureSdlController(const std::filesystem::path& user_directory)
{
  if (frontend::ControllerProfileExists(user_directory))
    return;

  // Gamepads are found without the video subsystem, whose start (looking for a Wayland display
  // first) complains about XDG_RUNTIME_DIR on machines without a desktop session.
  // A subsystem of its own: SDL_Quit would also end the input back-end's SDL.
  if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0)
  {
    std::fprintf(stderr, "controller: SDL init failed: %s\n", SDL_GetError());
    return;
  }

  const int count = SDL_NumJoysticks();
  std::fprintf(stderr, "controller: %d SDL joystick(s) detected\n", count < 0 ? 0 : count);

  std::string device;
  for (int index = 0; index < count; ++index)
  {
    if (!SDL_IsGameController(index))
      continue;
    const char* name = SDL_GameControllerNameForIndex(index);
    if (name && *name)
    {
      device = std::string("SDL/0/") + name;
      break;
    }
  }

  std::string message;
  if (!device.empty() && frontend::WriteSingleDeviceProfile(user_directory, device, &message))
    std::fprintf(stderr, "controller configuration: %s\n", message.c_str());

  SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}
} // namespace corvane::runner
