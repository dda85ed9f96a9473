#include "Core/WiiRoot.h"

#include <string>

#include "Common/Assert.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Core/Config/SysConf.h"
#include "Core/IOS/FS/FileSystem.h"
#include "Core/IOS/USB/Bluetooth/BTInfoBackup.h"

namespace Core
{
namespace
{
bool s_wii_root_initialized = false;
// The temporary root of a run that wants determinism; empty while the configured root is used.
std::string s_temporary_root;
} // namespace

void InitializeWiiRoot(bool use_temporary)
{
  ASSERT(!s_wii_root_initialized);

  if (use_temporary)
  {
    const std::string temp_root = File::GetUserPath(File::D_USER_IDX) + WII_SESSION_DIR "/";
    WARN_LOG_FMT(IOS_FS, "Using temporary directory {} for minimal Wii FS", temp_root);
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, temp_root);
    s_temporary_root = temp_root;
  }
  else
  {
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, File::GetUserPath(File::D_WIIROOT_IDX));
  }
  s_wii_root_initialized = true;
}

void ShutdownWiiRoot()
{
  if (!s_wii_root_initialized)
    return;
  // Opened only for a backup: a root without SYSCONF is left without one.
  if (File::Exists(GetBTDINFBackupPath()))
  {
    SysConf sysconf{IOS::HLE::FS::MakeFileSystem(Common::GetRunWiiRoot())};
    IOS::HLE::RestoreBTInfoSection(sysconf);
  }
  // A temporary root belongs to its run alone: it is deleted and forgotten, so nothing the host
  // does afterwards (a later run, a title tool) reads or recreates it.
  if (!s_temporary_root.empty())
  {
    if (File::Exists(s_temporary_root) && !File::DeleteDirRecursively(s_temporary_root))
      WARN_LOG_FMT(IOS_FS, "Could not delete the temporary Wii root {}", s_temporary_root);
    s_temporary_root.clear();
  }
  File::ClearUserPath(File::D_SESSION_WIIROOT_IDX);
  s_wii_root_initialized = false;
}
} // namespace Core
