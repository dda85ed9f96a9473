#include "runner/Settings/UserDataFolder.h"

namespace corvane
{
namespace
{
constexpr char kFolderName[] = "VelmoraRecomp";
} // namespace

std::filesystem::path FindUserDataDirectory(const UserDataEnvironment& environment)
{
  if (environment.local_app_data)
    return std::filesystem::path(*environment.local_app_data) / kFolderName;
  if (environment.xdg_data_home)
    return std::filesystem::path(*environment.xdg_data_home) / kFolderName;
  if (environment.home)
    return std::filesystem::path(*environment.home) / ".local" / "share" / kFolderName;
  return std::filesystem::path(std::string(kFolderName) + "-user");
}
} // namespace corvane
