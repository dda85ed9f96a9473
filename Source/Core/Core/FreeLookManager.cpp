/*
 * Defines the free-look controls as one emulated controller with a configuration set of its own.
 * The constructor gives each control group to the base class's list and keeps plain pointers to
 * them, through which LoadDefaults later assigns key expressions by position. Initialize creates
 * the controller before loading the configuration, so that there is something to load into.
 */
#include "Core/FreeLookManager.h"

#include <initializer_list>
#include <memory>
#include <utility>

#include "Core/ConfigManager.h"
#include "Core/HotkeyManager.h"
#include "InputCommon/EmulatedControllers/Buttons.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"
#include "InputCommon/InputConfig.h"
#include "VideoCommon/Presentation/FreeLookCamera.h"

namespace FreeLook
{
InputConfig g_freelook_config("FreeLookController", "FreeLook", "FreeLookController",
                              "FreeLookController");

void Initialize()
{
  // Keeps a repeated Initialize from adding a second controller.
  if (g_freelook_config.ControllersNeedToBeCreated())
    g_freelook_config.CreateController<FreeLookController>(0);
  g_freelook_config.RegisterHotplugCallback();
  g_freelook_camera.RefreshConfig();
  LoadInputConfig();
}

void LoadInputConfig()
{
  SConfig::GetInstance().LoadInputConfig(g_freelook_config);
}

void Shutdown()
{
  g_freelook_config.Shutdown();
}
} // namespace FreeLook

namespace
{
template <typename Group>
Group* AddGroup(ControllerEmu::EmulatedController& controller, std::unique_ptr<Group> group)
{
  // Taken before the move empties the unique_ptr. The controller owns the group from then on, so
  // the pointer lives as long as the controller does.
  Group* const raw = group.get();
  controller.groups.emplace_back(std::move(group));
  return raw;
}

ControllerEmu::Buttons* AddButtons(ControllerEmu::EmulatedController& controller, const char* name,
                                   std::initializer_list<const char*> buttons)
{
  auto* group = AddGroup(controller, std::make_unique<ControllerEmu::Buttons>(name));
  // The order of the names fixes each input's index, which LoadDefaults relies on.
  for (const char* button : buttons)
    group->AddInput(ControllerEmu::Translate, button);
  return group;
}

std::string ShiftChord(const char* key)
{
  return HotkeyManager::MakeCombinationExpression({"Shift", key});
}
} // namespace

// The groups join the list in the order the members are declared in the class, whatever the order
// written here.
FreeLookController::FreeLookController(unsigned int index)
    : m_move_buttons(
          AddButtons(*this, "Move", {"Up", "Down", "Left", "Right", "Forward", "Backward"})),
      m_speed_buttons(AddButtons(*this, "Speed", {"Decrease", "Increase", "Reset"})),
      m_other_buttons(AddButtons(*this, "Other", {"Reset View"})),
      m_fov_buttons(AddButtons(*this, "Field of View",
                               {"Increase X", "Decrease X", "Increase Y", "Decrease Y"})),
      m_rotation_gyro(AddGroup(*this, std::make_unique<ControllerEmu::IMUGyroscope>(
                                          "Incremental Rotation", "Incremental Rotation"))),
      m_index(index)
{
}

std::string FreeLookController::GetName() const
{
  // Counted from one: index 0 is "FreeLook1".
  return "FreeLook" + std::to_string(m_index + 1);
}

InputConfig* FreeLookController::GetConfig() const
{
  return &FreeLook::g_freelook_config;
}

void FreeLookController::LoadDefaults()
{
  const auto lock = GetStateLock();
  // The base class goes first so that the expressions below replace its defaults.
  EmulatedController::LoadDefaults();

  // Matches texts to inputs by position, so each list must follow its group's order and be no
  // longer: the third move text, Shift and A, lands on "Left". Both field of view axes share the
  // wheel, so they change together.
  const auto set = [](ControllerEmu::ControlGroup* group, std::initializer_list<std::string> texts)
  {
    std::size_t index = 0;
    for (const std::string& text : texts)
      group->SetControlExpression(index++, text);
  };
  set(m_move_buttons, {ShiftChord("E"), ShiftChord("Q"), ShiftChord("A"), ShiftChord("D"),
                       ShiftChord("W"), ShiftChord("S")});
  set(m_speed_buttons, {ShiftChord("`1`"), ShiftChord("`2`"), ShiftChord("F")});
  set(m_other_buttons, {ShiftChord("R")});
  set(m_fov_buttons, {ShiftChord("`Axis Z+`"), ShiftChord("`Axis Z-`"), ShiftChord("`Axis Z+`"),
                      ShiftChord("`Axis Z-`")});
  set(m_rotation_gyro,
      {"if(`Click 1`,`RelativeMouse Y-` * 0.10, 0)", "if(`Click 1`,`RelativeMouse Y+` * 0.10, 0)",
       "if(`Click 2`,`RelativeMouse X-` * 0.10, 0)", "if(`Click 2`,`RelativeMouse X+` * 0.10, 0)",
       "if(`Click 1`,`RelativeMouse X-` * 0.10, 0)", "if(`Click 1`,`RelativeMouse X+` * 0.10, 0)"});
}
