#pragma once

#include <memory>
#include <string>

#include "Common/Config/ConfigInfo.h"

class ControllerInterface;

namespace ciface
{
class InputBackend;
}

// Controllers that DSU servers report over UDP, as devices of source "DSUClient": one per
// connected slot of each server listed in the settings.
namespace ciface::DualShockUDPClient
{
namespace Settings
{
extern const Config::Info<bool> SERVER_ENABLED;
// "description:address:port;" per server.
extern const Config::Info<std::string> SERVER_ENTRIES;
// The older single-server form, moved into the list at start.
extern const Config::Info<std::string> SERVER_ADDRESS;
extern const Config::Info<int> SERVER_PORT;
} // namespace Settings

std::unique_ptr<InputBackend> CreateInputBackend(ControllerInterface* controller_interface);
} // namespace ciface::DualShockUDPClient
