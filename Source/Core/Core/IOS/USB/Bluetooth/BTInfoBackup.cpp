#include "Core/IOS/USB/Bluetooth/BTInfoBackup.h"

#include <string>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Core/Config/SysConf.h"

namespace IOS::HLE
{
void BackUpBTInfoSection(const SysConf& sysconf)
{
  const std::string path = GetBTDINFBackupPath();
  const SysConf::Entry* entry = sysconf.GetEntry("BT.DINF");
  if (File::Exists(path) || !entry)
    return;
  File::IOFile backup(path, "wb");
  const bool written = backup.WriteBytes(entry->bytes.data(), entry->bytes.size()) &&
                       backup.Flush() && backup.Close();
  if (!written)
  {
    ERROR_LOG_FMT(IOS_WIIMOTE, "Failed to back up BT.DINF section");
    // A part-written backup would be taken for the user's list and never replaced.
    backup.Close();
    File::Delete(path, true);
  }
}

void RestoreBTInfoSection(SysConf& sysconf)
{
  RestoreBTDINFBackup(sysconf);
}
} // namespace IOS::HLE
