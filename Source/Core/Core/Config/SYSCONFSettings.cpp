/*
 * Pairs eleven console settings with the kind of SYSCONF entry that stores each; the base loader
 * walks this one table for both reading and writing, so a row added here takes part in both.
 */
#include "Core/Config/SYSCONFSettings.h"

#include "Core/Config/MainSettings.h"

namespace Config
{
const std::array<SYSCONFSetting, 11> SYSCONF_SETTINGS{{
    {&SYSCONF_IPL_SSV, SysConf::Entry::Byte},
    {&SYSCONF_IPL_LNG, SysConf::Entry::Byte},
    {&SYSCONF_IPL_SADR, SysConf::Entry::BigArray},
    {&SYSCONF_IPL_AR, SysConf::Entry::Byte},
    {&SYSCONF_IPL_PGS, SysConf::Entry::Byte},
    {&SYSCONF_IPL_E60, SysConf::Entry::Byte},
    {&SYSCONF_IPL_SND, SysConf::Entry::Byte},
    {&SYSCONF_BT_BAR, SysConf::Entry::Byte},
    {&SYSCONF_BT_SENS, SysConf::Entry::Long},
    {&SYSCONF_BT_SPKV, SysConf::Entry::Byte},
    {&SYSCONF_BT_MOT, SysConf::Entry::Byte},
}};
} // namespace Config
