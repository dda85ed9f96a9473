/*
 * Opens the SDL2 shared library at run time and fills a table of function pointers through which
 * the back-end calls it. The work happens once, inside the initializer of a static local; later
 * calls to Library only return the outcome, the table or null. Loading is all or nothing, so a
 * caller that gets a table need not test its single pointers.
 */
#include "InputCommon/ControllerInterface/SDL/SDLLibrary.h"

#include <array>

#include "Common/Host/DynamicLibrary.h"
#include "Common/Logging/Log.h"

namespace ciface::SDL
{
// Concurrent first calls are harmless: C++ runs a static local's initializer once and makes other
// threads wait for it. A failure is remembered too, so a library installed while the program runs
// is not picked up until the next start. Code that uses the result without a null test, such as
// HapticEffect, must run after a successful load.
const Functions* Library()
{
  // Static because callers keep using the returned pointer, and declared ahead of the initializer
  // below, which writes into it.
  static Functions functions{};
  // Never closed: SDL's threads and atexit handlers may outlive every static destructor.
  static Common::DynamicLibrary& library = *new Common::DynamicLibrary();
  static const bool loaded = []
  {
    using L = Common::DynamicLibrary;
    // Each entry pairs an exported name with the pointer that receives its address. A new function
    // needs a member in Functions, a line here and a count one higher; more lines than the count
    // do not compile.
    const std::array<L::EntryPoint, 52> entry_points = {{
        L::Entry("SDL_GameControllerClose", functions.GameControllerClose),
        L::Entry("SDL_GameControllerGetAxis", functions.GameControllerGetAxis),
        L::Entry("SDL_GameControllerGetBindForAxis", functions.GameControllerGetBindForAxis),
        L::Entry("SDL_GameControllerGetBindForButton", functions.GameControllerGetBindForButton),
        L::Entry("SDL_GameControllerGetButton", functions.GameControllerGetButton),
        L::Entry("SDL_GameControllerGetNumTouchpadFingers",
                 functions.GameControllerGetNumTouchpadFingers),
        L::Entry("SDL_GameControllerGetNumTouchpads", functions.GameControllerGetNumTouchpads),
        L::Entry("SDL_GameControllerGetSensorData", functions.GameControllerGetSensorData),
        L::Entry("SDL_GameControllerGetTouchpadFinger", functions.GameControllerGetTouchpadFinger),
        L::Entry("SDL_GameControllerHasRumble", functions.GameControllerHasRumble),
        L::Entry("SDL_GameControllerHasRumbleTriggers", functions.GameControllerHasRumbleTriggers),
        L::Entry("SDL_GameControllerName", functions.GameControllerName),
        L::Entry("SDL_GameControllerOpen", functions.GameControllerOpen),
        L::Entry("SDL_GameControllerRumble", functions.GameControllerRumble),
        L::Entry("SDL_GameControllerRumbleTriggers", functions.GameControllerRumbleTriggers),
        L::Entry("SDL_GameControllerSetSensorEnabled", functions.GameControllerSetSensorEnabled),
        L::Entry("SDL_GameControllerUpdate", functions.GameControllerUpdate),
        L::Entry("SDL_GetError", functions.GetError),
        L::Entry("SDL_HapticClose", functions.HapticClose),
        L::Entry("SDL_HapticDestroyEffect", functions.HapticDestroyEffect),
        L::Entry("SDL_HapticNewEffect", functions.HapticNewEffect),
        L::Entry("SDL_HapticOpenFromJoystick", functions.HapticOpenFromJoystick),
        L::Entry("SDL_HapticQuery", functions.HapticQuery),
        L::Entry("SDL_HapticRunEffect", functions.HapticRunEffect),
        L::Entry("SDL_HapticSetAutocenter", functions.HapticSetAutocenter),
        L::Entry("SDL_HapticStopAll", functions.HapticStopAll),
        L::Entry("SDL_HapticStopEffect", functions.HapticStopEffect),
        L::Entry("SDL_HapticUpdateEffect", functions.HapticUpdateEffect),
        L::Entry("SDL_InitSubSystem", functions.InitSubSystem),
        L::Entry("SDL_IsGameController", functions.IsGameController),
        L::Entry("SDL_JoystickClose", functions.JoystickClose),
        L::Entry("SDL_JoystickCurrentPowerLevel", functions.JoystickCurrentPowerLevel),
        L::Entry("SDL_JoystickGetAxis", functions.JoystickGetAxis),
        L::Entry("SDL_JoystickGetButton", functions.JoystickGetButton),
        L::Entry("SDL_JoystickGetHat", functions.JoystickGetHat),
        L::Entry("SDL_JoystickInstanceID", functions.JoystickInstanceID),
        L::Entry("SDL_JoystickIsHaptic", functions.JoystickIsHaptic),
        L::Entry("SDL_JoystickName", functions.JoystickName),
        L::Entry("SDL_JoystickNumAxes", functions.JoystickNumAxes),
        L::Entry("SDL_JoystickNumBalls", functions.JoystickNumBalls),
        L::Entry("SDL_JoystickNumButtons", functions.JoystickNumButtons),
        L::Entry("SDL_JoystickNumHats", functions.JoystickNumHats),
        L::Entry("SDL_JoystickOpen", functions.JoystickOpen),
        L::Entry("SDL_LogSetAllPriority", functions.LogSetAllPriority),
        L::Entry("SDL_LogSetOutputFunction", functions.LogSetOutputFunction),
        L::Entry("SDL_NumJoysticks", functions.NumJoysticks),
        L::Entry("SDL_PollEvent", functions.PollEvent),
        L::Entry("SDL_PushEvent", functions.PushEvent),
        L::Entry("SDL_QuitSubSystem", functions.QuitSubSystem),
        L::Entry("SDL_RegisterEvents", functions.RegisterEvents),
        L::Entry("SDL_SetHint", functions.SetHint),
        L::Entry("SDL_WaitEvent", functions.WaitEvent),
    }};
    // The name carries SDL2's ABI version, so it matches the runtime library and does not need the
    // development package's unversioned link.
    if (library.Open("libSDL2-2.0.so.0") && library.LoadEntryPoints(entry_points))
      return true;
    // Reached when the library did not open and also when it opened but lacked an entry point.
    library.Close();
    ERROR_LOG_FMT(CI, "Failed to load the SDL library");
    return false;
  }();
  // After a failure the table may be partly filled, so it is withheld as a whole.
  return loaded ? &functions : nullptr;
}
} // namespace ciface::SDL
