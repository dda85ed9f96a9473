#include "InputCommon/EmulatedControllers/ModifySettingsButton.h"

#include <cmath>
#include <utility>

#include "Common/Logging/Log.h"

namespace ControllerEmu
{
void ModifySettingsButton::AddInput(std::string button_name, bool toggle)
{
  ControlGroup::AddInput(Translate, std::move(button_name));
  threshold_exceeded.push_back(false);
  associated_settings.push_back(false);
  associated_settings_toggle.push_back(toggle);
}

void ModifySettingsButton::GetState()
{
  for (std::size_t i = 0; i < controls.size(); ++i)
  {
    const bool pressed = std::round(controls[i]->control_ref->State()) > 0;
    if (!associated_settings_toggle[i])
    {
      associated_settings[i] = pressed;
      continue;
    }
    if (pressed && !threshold_exceeded[i])
    {
      // Once per press: held down, the setting flips only once.
      associated_settings[i] = !associated_settings[i];
      // Shown on screen once the display takes messages from here; written to the log now.
      NOTICE_LOG_FMT(CI, "{}: {}", controls[i]->ui_name, associated_settings[i] ? "on" : "off");
      threshold_exceeded[i] = true;
    }
    else if (!pressed)
    {
      threshold_exceeded[i] = false;
    }
  }
}
} // namespace ControllerEmu
