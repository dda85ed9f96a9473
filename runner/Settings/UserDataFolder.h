#pragma once

// The user-data folder that the runner and the launcher share, found by one rule.

#include <filesystem>
#include <optional>
#include <string>

namespace corvane
{
// The variables the folder is found from, read once at each program's edge.
struct UserDataEnvironment
{
  std::optional<std::string> local_app_data;
  std::optional<std::string> xdg_data_home;
  std::optional<std::string> home;
};

// LOCALAPPDATA, else XDG_DATA_HOME, else HOME/.local/share, joined with "VelmoraRecomp"; else
// the relative "VelmoraRecomp-user". A variable counts when it is set. Not created here.
std::filesystem::path FindUserDataDirectory(const UserDataEnvironment& environment);
} // namespace corvane
