/*
 * Parses the configured address and, when that fails, generates one and stores it before returning
 * it.
 */
#include "Core/IOS/Network/MACUtils.h"

#include <optional>
#include <string>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"

namespace IOS::Net
{
namespace
{
constexpr const char* kDeterministicMAC = "12:34:56:78:9a:bc";

void SaveMACAddress(const Common::MACAddress& mac)
{
  // A game's settings layer that holds the value keeps it: the address then lives for this run.
  Config::SetBaseOrCurrent(Config::MAIN_GENERAL_WIRELESS_MAC, Common::MacAddressToString(mac));
  Config::Save();
}
} // namespace

Common::MACAddress GetMACAddress()
{
  std::string text = Config::Get(Config::MAIN_GENERAL_WIRELESS_MAC);
  // The replacement comes before parsing, and the fixed text is well formed, so a deterministic
  // run never reaches the branch that generates and saves.
  if (Core::WantsDeterminism())
    text = kDeterministicMAC;

  std::optional<Common::MACAddress> mac = Common::StringToMacAddress(text);
  if (!mac)
  {
    mac = Common::GenerateMacAddress(Common::MACConsumer::IOS);
    SaveMACAddress(*mac);
    // Only text that was present but malformed is logged as an error; an empty setting gets its
    // new address without one.
    if (!text.empty())
    {
      ERROR_LOG_FMT(IOS_NET,
                    "The MAC provided ({}) is invalid. We have generated another one for you.",
                    text);
    }
  }
  INFO_LOG_FMT(IOS_NET, "Using MAC address: {}", Common::MacAddressToString(*mac));
  return *mac;
}
} // namespace IOS::Net
