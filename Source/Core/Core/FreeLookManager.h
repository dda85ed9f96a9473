#pragma once

#include <string>

#include "InputCommon/EmulatedControllers/EmulatedController.h"

class InputConfig;

namespace ControllerEmu
{
class Buttons;
class IMUGyroscope;
} // namespace ControllerEmu

// The controls meant to steer the free-look camera: moves, speed, reset, field of view and
// rotation. They are configured and saved like every controller's; the camera reads none.
class FreeLookController final : public ControllerEmu::EmulatedController
{
public:
  explicit FreeLookController(unsigned int index);

  std::string GetName() const override;
  InputConfig* GetConfig() const override;
  void LoadDefaults() override;

private:
  // In the order of the group list.
  ControllerEmu::Buttons* m_move_buttons;
  ControllerEmu::Buttons* m_speed_buttons;
  ControllerEmu::Buttons* m_other_buttons;
  ControllerEmu::Buttons* m_fov_buttons;
  ControllerEmu::IMUGyroscope* m_rotation_gyro;
  const unsigned int m_index;
};

namespace FreeLook
{
extern InputConfig g_freelook_config;

// Creates the one controller when the set has none, refreshes the camera's settings and loads
// the set's configuration.
void Initialize();
// Loads the configuration again, for the game that boots.
void LoadInputConfig();
void Shutdown();
} // namespace FreeLook
