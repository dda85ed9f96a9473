#pragma once

#include <memory>

#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"

namespace NetPlay
{
struct NetSettings;
}

namespace ConfigLoaders
{
// The layer that forces the host's session settings on every player; it is never saved.
std::unique_ptr<Config::ConfigLayerLoader>
MakeNetPlayConfigLoader(const NetPlay::NetSettings& settings);
} // namespace ConfigLoaders
