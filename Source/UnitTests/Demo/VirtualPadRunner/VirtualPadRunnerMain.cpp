// The runner program with an SDL virtual game controller plugged in first, holding SOUTH and
// the left stick fully right: a virtual joystick lives only in the process that attached it.

#include <cstdio>

#include <SDL.h>

#include "PinnedRelease.h"
#include "runner/RunnerMain.h"

int main(int argc, char** argv)
{
  if (SDL_InitSubSystem(SDL_INIT_JOYSTICK) != 0)
  {
    std::fprintf(stderr, "virtual pad: %s\n", SDL_GetError());
    return 90;
  }
  SDL_VirtualJoystickDesc desc{};
  desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
  desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
  desc.naxes = SDL_CONTROLLER_AXIS_MAX;
  desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
  desc.name = "Velmora Virtual Pad";
  const int index = SDL_JoystickAttachVirtualEx(&desc);
  SDL_Joystick* const pad = index < 0 ? nullptr : SDL_JoystickOpen(index);
  if (!pad)
  {
    std::fprintf(stderr, "virtual pad: %s\n", SDL_GetError());
    return 90;
  }
  SDL_JoystickSetVirtualButton(pad, SDL_CONTROLLER_BUTTON_A, 1);
  SDL_JoystickSetVirtualAxis(pad, SDL_CONTROLLER_AXIS_LEFTX, 32767);

  const int status = corvane::runner::RunnerProgram(argc, argv, corvane::kPinnedMainDolSha256);
  SDL_JoystickClose(pad);
  SDL_QuitSubSystem(SDL_INIT_JOYSTICK);
  return status;
}
