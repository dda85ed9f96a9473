#pragma once

// The emulated Bluetooth host writes its own device list into SYSCONF's "BT.DINF" entry for a
// run; the user's list waits in a backup (GetBTDINFBackupPath) and goes back when the game ends.

class SysConf;

namespace IOS::HLE
{
// Writes the entry's bytes to the backup, unless a backup is there already: that one still holds
// the user's list, from a run that did not end cleanly.
void BackUpBTInfoSection(const SysConf& sysconf);
// Puts the backup back into the entry and deletes it (RestoreBTDINFBackup).
void RestoreBTInfoSection(SysConf& sysconf);
} // namespace IOS::HLE
