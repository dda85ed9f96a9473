#pragma once

#include <array>

#include "Common/CommonTypes.h"

namespace Config
{
// Layer kinds; a larger value ranks higher. Kind 1 has no loader and is never installed, but
// keeps its place in the search order.
enum class LayerType : u32
{
  Base = 0,
  DefaultGame = 2,
  LocalGame = 3,
  Movie = 4,
  NetPlay = 5,
  CurrentRun = 6,
  // Not a layer: "the active value" in calls that take a layer kind.
  Active = 7,
};

// The settings file a setting belongs to.
enum class System : u32
{
  Orvex = 0,
  SYSCONF = 1,
  GCPad = 2,
  Wiimote = 3,
  GCKeyboard = 4,
  Graphics = 5,
  Logger = 6,
  DualShockUDPClient = 7,
  FreeLook = 8,
  Session = 9,
  GameSettingsOnly = 10,
  Achievements = 11,
};

// Every layered read searches the kinds in this order.
constexpr std::array<LayerType, 7> SEARCH_ORDER{
    LayerType::CurrentRun,  LayerType::NetPlay,        LayerType::Movie, LayerType::LocalGame,
    LayerType::DefaultGame, static_cast<LayerType>(1), LayerType::Base,
};
} // namespace Config
