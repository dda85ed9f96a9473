#pragma once

#include <string>

#include "Common/CommonTypes.h"

struct WindowSystemInfo;

namespace UICommon
{
// Chooses the user-data folder (an explicit path, else the portable or the per-user folder)
// and installs it as the root of the user paths.
void SetUserDirectory(std::string custom_path);

// Brings up the configuration, the running-program settings and the log manager.
void Init();
// Saves every layer and takes down what Init started.
void Shutdown();

// Starts the emulated controllers for a window (the GameCube pads; host device back-ends join
// them as they are built); the shutdown removes them.
void InitControllerServices(const WindowSystemInfo& wsi);
void ShutdownControllerServices();

// A byte count for people: "1.5 KiB".
std::string FormatSize(u64 bytes, int decimals = 2);
} // namespace UICommon
