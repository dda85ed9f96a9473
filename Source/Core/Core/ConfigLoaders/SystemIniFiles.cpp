/*
 * Links config systems to the user-path index of the INI file that stores them. Session and
 * GameSettingsOnly have no entry, so code that looks up a system must be ready for a miss.
 */
#include "Core/ConfigLoaders/SystemIniFiles.h"

#include "Common/FileSystem/FileUtil.h"

namespace Config
{
const std::map<System, u32> SystemIniFiles{
    {System::Orvex, File::F_MAINCONFIG_IDX},
    {System::GCPad, File::F_GCPADCONFIG_IDX},
    {System::Wiimote, File::F_WIIPADCONFIG_IDX},
    {System::GCKeyboard, File::F_GCKEYBOARDCONFIG_IDX},
    {System::Graphics, File::F_GFXCONFIG_IDX},
    {System::Logger, File::F_LOGGERCONFIG_IDX},
    {System::DualShockUDPClient, File::F_DUALSHOCKUDPCLIENTCONFIG_IDX},
    {System::FreeLook, File::F_FREELOOKCONFIG_IDX},
    {System::Achievements, File::F_RETROACHIEVEMENTSCONFIG_IDX},
};
} // namespace Config
