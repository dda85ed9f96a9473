#pragma once

#include <string_view>

#include "Common/CommonTypes.h"

namespace sf
{
class Packet;
}

namespace NetPlay
{
struct NetSettings;

// The bytes "CVS6" that close every pack.
constexpr u32 kSettingsPackEndTag = 0x43565336;
// What the client reports when it refuses a pack.
constexpr std::string_view kIncompatibleSettingsText = "The host sent incompatible game settings.";

// The settings of `StartGame` from the server, after its id: the game stamp, every setting in
// wire order, the SRAM image and the end tag.
void WriteSettingsPack(sf::Packet& packet, u32 game_stamp, const NetSettings& settings);
// False for a pack that ended early or has another end tag; the fields read by then stay in
// `settings`. Without save sync, saves are neither writable nor all synchronised.
bool ReadSettingsPack(sf::Packet& packet, u32& game_stamp, NetSettings& settings);
} // namespace NetPlay
