#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "DiscIO/Enums.h"

struct BootParameters;
struct WindowSystemInfo;

namespace Core
{
class System;
}

namespace BootManager
{
// Applies the per-boot configuration and starts the core. False when nothing was started.
bool BootCore(Core::System& system, std::unique_ptr<BootParameters> boot,
              const WindowSystemInfo& wsi);

// Undoes the per-boot configuration; called when the hardware shuts down.
void RestoreConfig();
} // namespace BootManager
