#include "Core/HW/DVD/AMMediaboard.h"

#include <array>
#include <string>
#include <utility>

#include "Common/CommonTypes.h"
#include "Common/MsgHandler.h"
#include "Core/ConfigManager.h"

namespace AMMediaboard
{
namespace
{
constexpr u16 Key(const char (&text)[3])
{
  return static_cast<u16>((static_cast<u8>(text[0]) << 8) | static_cast<u8>(text[1]));
}

// Second and third characters of the game ID, and the game type they stand for.
constexpr std::array<std::pair<u16, int>, 23> kGameTypes{{
    {Key("GG"), 1}, {Key("HA"), 2}, {Key("KP"), 3}, {Key("KZ"), 3}, {Key("NJ"), 4},  {Key("NL"), 4},
    {Key("EJ"), 5}, {Key("EY"), 5}, {Key("SB"), 5}, {Key("12"), 5}, {Key("EL"), 5},  {Key("HJ"), 6},
    {Key("HN"), 6}, {Key("HZ"), 6}, {Key("JA"), 6}, {Key("JJ"), 6}, {Key("LJ"), 7},  {Key("LK"), 7},
    {Key("LL"), 7}, {Key("GX"), 8}, {Key("FX"), 9}, {Key("JN"), 9}, {Key("00"), 10},
}};
} // namespace

int GetGameType()
{
  const std::string game_id = SConfig::GetInstance().GetGameID();
  const u16 key =
      game_id.size() == 6
          ? static_cast<u16>((static_cast<u8>(game_id[1]) << 8) | static_cast<u8>(game_id[2]))
          : Key("EJ");
  for (const auto& [known, type] : kGameTypes)
  {
    if (known == key)
      return type;
  }
  PanicAlertFmt("Unknown game ID:{0:08x}, using default controls.", key);
  return 5;
}

namespace
{
bool s_test_menu_available = false;
} // namespace

bool IsTestMenuAvailable()
{
  return s_test_menu_available;
}

void SetTestMenuAvailable(bool available)
{
  s_test_menu_available = available;
}
} // namespace AMMediaboard
