/*
 * Decides by system first: settings outside the three controller systems pass at once, and within
 * them only an exact match with a listed source location does.
 */
#include "Core/ConfigLoaders/IsSettingSaveable.h"

#include <algorithm>
#include <array>

#include "Core/Config/MainSettings.h"

namespace Config
{
bool IsSettingSaveable(const Location& location)
{
  if (location.system != System::GCPad && location.system != System::Wiimote &&
      location.system != System::GCKeyboard)
  {
    return true;
  }
  // Local static, so the setting objects are read at first use, not during program start.
  static const std::array<Location, 5> saveable{
      WIIMOTE_1_SOURCE.GetLocation(),
      WIIMOTE_2_SOURCE.GetLocation(),
      WIIMOTE_3_SOURCE.GetLocation(),
      WIIMOTE_4_SOURCE.GetLocation(),
      WIIMOTE_BALANCE_BOARD_SOURCE.GetLocation(),
  };
  return std::find(saveable.begin(), saveable.end(), location) != saveable.end();
}
} // namespace Config
