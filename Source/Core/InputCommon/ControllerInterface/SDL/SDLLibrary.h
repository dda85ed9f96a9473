#pragma once

#include <SDL.h>

// SDL2's entry points, as the SDL back-end calls them. The library, with the fifty libraries
// it needs (sound servers, display protocols), is opened when the back-end first starts, not at
// every program start: a program that never reads a pad never loads it.
namespace ciface::SDL
{
struct Functions
{
  decltype(&SDL_GameControllerClose) GameControllerClose;
  decltype(&SDL_GameControllerGetAxis) GameControllerGetAxis;
  decltype(&SDL_GameControllerGetBindForAxis) GameControllerGetBindForAxis;
  decltype(&SDL_GameControllerGetBindForButton) GameControllerGetBindForButton;
  decltype(&SDL_GameControllerGetButton) GameControllerGetButton;
  decltype(&SDL_GameControllerGetNumTouchpadFingers) GameControllerGetNumTouchpadFingers;
  decltype(&SDL_GameControllerGetNumTouchpads) GameControllerGetNumTouchpads;
  decltype(&SDL_GameControllerGetSensorData) GameControllerGetSensorData;
  decltype(&SDL_GameControllerGetTouchpadFinger) GameControllerGetTouchpadFinger;
  decltype(&SDL_GameControllerHasRumble) GameControllerHasRumble;
  decltype(&SDL_GameControllerHasRumbleTriggers) GameControllerHasRumbleTriggers;
  decltype(&SDL_GameControllerName) GameControllerName;
  decltype(&SDL_GameControllerOpen) GameControllerOpen;
  decltype(&SDL_GameControllerRumble) GameControllerRumble;
  decltype(&SDL_GameControllerRumbleTriggers) GameControllerRumbleTriggers;
  decltype(&SDL_GameControllerSetSensorEnabled) GameControllerSetSensorEnabled;
  decltype(&SDL_GameControllerUpdate) GameControllerUpdate;
  decltype(&SDL_GetError) GetError;
  decltype(&SDL_HapticClose) HapticClose;
  decltype(&SDL_HapticDestroyEffect) HapticDestroyEffect;
  decltype(&SDL_HapticNewEffect) HapticNewEffect;
  decltype(&SDL_HapticOpenFromJoystick) HapticOpenFromJoystick;
  decltype(&SDL_HapticQuery) HapticQuery;
  decltype(&SDL_HapticRunEffect) HapticRunEffect;
  decltype(&SDL_HapticSetAutocenter) HapticSetAutocenter;
  decltype(&SDL_HapticStopAll) HapticStopAll;
  decltype(&SDL_HapticStopEffect) HapticStopEffect;
  decltype(&SDL_HapticUpdateEffect) HapticUpdateEffect;
  decltype(&SDL_InitSubSystem) InitSubSystem;
  decltype(&SDL_IsGameController) IsGameController;
  decltype(&SDL_JoystickClose) JoystickClose;
  decltype(&SDL_JoystickCurrentPowerLevel) JoystickCurrentPowerLevel;
  decltype(&SDL_JoystickGetAxis) JoystickGetAxis;
  decltype(&SDL_JoystickGetButton) JoystickGetButton;
  decltype(&SDL_JoystickGetHat) JoystickGetHat;
  decltype(&SDL_JoystickInstanceID) JoystickInstanceID;
  decltype(&SDL_JoystickIsHaptic) JoystickIsHaptic;
  decltype(&SDL_JoystickName) JoystickName;
  decltype(&SDL_JoystickNumAxes) JoystickNumAxes;
  decltype(&SDL_JoystickNumBalls) JoystickNumBalls;
  decltype(&SDL_JoystickNumButtons) JoystickNumButtons;
  decltype(&SDL_JoystickNumHats) JoystickNumHats;
  decltype(&SDL_JoystickOpen) JoystickOpen;
  decltype(&SDL_LogSetAllPriority) LogSetAllPriority;
  decltype(&SDL_LogSetOutputFunction) LogSetOutputFunction;
  decltype(&SDL_NumJoysticks) NumJoysticks;
  decltype(&SDL_PollEvent) PollEvent;
  decltype(&SDL_PushEvent) PushEvent;
  decltype(&SDL_QuitSubSystem) QuitSubSystem;
  decltype(&SDL_RegisterEvents) RegisterEvents;
  decltype(&SDL_SetHint) SetHint;
  decltype(&SDL_WaitEvent) WaitEvent;
};

// The entry points, opened on the first call and kept open until the process ends; null when
// the library or one of its entry points is missing.
const Functions* Library();
} // namespace ciface::SDL
