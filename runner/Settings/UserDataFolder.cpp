/*
 * Maps the environment values it is given to one path by fixed precedence, without reading the
 * environment itself.
 */
#include "runner/Settings/UserDataFolder.h"

#include "Common/FileSystem/UTF8Path.h"

namespace corvane
{
namespace
{
constexpr char kFolderName[] = "VelmoraRecomp";
} // namespace

std::filesystem::path FindUserDataDirectory(const UserDataEnvironment& environment)
{
  if (environment.local_app_data)
    return File::PathFromUTF8(*environment.local_app_data) / kFolderName;
  if (environment.xdg_data_home)
    return File::PathFromUTF8(*environment.xdg_data_home) / kFolderName;
  if (environment.home)
    return File::PathFromUTF8(*environment.home) / ".local" / "share" / kFolderName;
  // This path is relative, so where it leads depends on the working directory of the process using
  // it.
  return std::filesystem::path(std::string(kFolderName) + "-user");
}
} // namespace corvane
