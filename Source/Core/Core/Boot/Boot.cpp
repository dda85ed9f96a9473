#include "Core/Boot/Boot.h"

#include <utility>

#include "Core/Config/MainSettings.h"

BootSessionData::BootSessionData(std::optional<std::string> savestate_path,
                                 DeleteSavestateAfterBoot delete_savestate)
    : m_savestate_path(std::move(savestate_path)), m_delete_savestate(delete_savestate)
{
}

BootParameters::IplBoot::IplBoot(DiscIO::Region region_)
    : path(Config::GetBootROMPath(Config::GetDirectoryForRegion(region_))), region(region_)
{
}

BootParameters::IplBoot::IplBoot(DiscIO::Region region_, DiscBoot&& disc_) : IplBoot(region_)
{
  disc = std::move(disc_);
}

BootParameters::BootParameters(Parameters&& parameters_, BootSessionData&& boot_session_data_)
    : parameters(std::move(parameters_)), boot_session_data(std::move(boot_session_data_))
{
}
