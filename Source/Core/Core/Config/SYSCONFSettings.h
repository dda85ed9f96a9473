#pragma once

#include <array>
#include <variant>

#include "Common/CommonTypes.h"
#include "Common/Config/ConfigInfo.h"
#include "Core/Config/SysConf.h"

namespace Config
{
// One console setting and the kind of SYSCONF entry that stores it; the entry's name is the
// setting's section, a full stop and its key.
struct SYSCONFSetting
{
  std::variant<const Info<bool>*, const Info<u32>*> config_info;
  SysConf::Entry::Type type;
};

// In the fixed order in which they are loaded, written and forced by netplay.
extern const std::array<SYSCONFSetting, 11> SYSCONF_SETTINGS;
} // namespace Config
