#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"

struct WindowSystemInfo;

namespace Core
{
class System;
}
namespace Common
{
class Environment;
}

namespace UICommon
{
// The variables that locate a user's data folders, as the program's start-up read them.
struct UserFolderEnvironment
{
  std::optional<std::string> local_app_data;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
};
// LOCALAPPDATA, XDG_DATA_HOME and HOME.
UserFolderEnvironment ReadUserFolderEnvironment(const Common::Environment& environment);
// The per-user data home of this platform: XDG_DATA_HOME, else HOME + "/.local/share". A
// variable counts when it is set, or with `absolute_only` when it holds an absolute path.
std::optional<std::filesystem::path> GetDataHome(const UserFolderEnvironment& folders,
                                                 bool absolute_only);

// Chooses the user-data folder (an explicit path, else the portable or the per-user folder)
// and installs it as the root of the user paths.
void SetUserDirectory(std::string custom_path, const UserFolderEnvironment& folders);

// Brings up the configuration, the running-program settings and the log manager.
void Init(Core::System& system);
// Saves every layer and takes down what Init started.
void Shutdown();

// Starts the emulated controllers for a window (the GameCube pads; host device back-ends join
// them as they are built); the shutdown removes them.
void InitControllerServices(const WindowSystemInfo& wsi);
void ShutdownControllerServices();

// A byte count for people: "1.5 KiB".
std::string FormatSize(u64 bytes, int decimals = 2);
} // namespace UICommon
