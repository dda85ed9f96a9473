#pragma once

#include <memory>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/NetPlaySettings.h"

namespace ConfigLoaders
{
// The layer that forces the host's session settings on every player; it is never saved.
std::unique_ptr<Config::ConfigLayerLoader>
MakeNetPlayConfigLoader(const NetPlay::NetSettings& settings);

// The host's pack as the active settings give it: every field that names a setting, the save,
// code and strict sync choices, and golf mode. The fields that depend on the players, the game
// or the moment of the start are left to the server.
NetPlay::NetSettings ReadNetSettingsFromConfig();
} // namespace ConfigLoaders
