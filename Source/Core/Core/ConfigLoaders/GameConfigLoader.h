#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"

namespace ConfigLoaders
{
// The game INI file names of a game, in reading order. Characters that cannot stand in a host
// file name are escaped, so an ID read from a disc or a log never leaves the settings folder.
std::vector<std::string> GameIniFileNames(const std::string& id, std::optional<u16> revision);

// (INI section, INI key) of a setting in a game INI file.
std::pair<std::string, std::string> ConfigLocationToIniLocation(const Config::Location& location);
// The setting of a game INI key; an empty location when the name cannot be mapped.
Config::Location IniLocationToConfigLocation(const std::string& section, const std::string& key);

// Layers of the shipped (never saved) and the user's own game INI files.
std::unique_ptr<Config::ConfigLayerLoader> MakeDefaultGameConfigLoader(const std::string& id,
                                                                       u16 revision);
std::unique_ptr<Config::ConfigLayerLoader> MakeLocalGameConfigLoader(const std::string& id,
                                                                     u16 revision);
} // namespace ConfigLoaders
