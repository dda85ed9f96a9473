#include "InputCommon/ControllerInterface/SDL/SDLGamepad.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <utility>

#include <SDL.h>

#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/SDL/SDLHapticEffect.h"
#include "InputCommon/ControllerInterface/SDL/SDLLibrary.h"

namespace ciface::SDL
{
namespace
{
// The standard layout's names, by SDL's button numbers.
constexpr std::array<const char*, 21> kButtonNames{
    "Button S", "Button E", "Button W",   "Button N",   "Back",     "Guide",    "Start",
    "Thumb L",  "Thumb R",  "Shoulder L", "Shoulder R", "Pad N",    "Pad S",    "Pad W",
    "Pad E",    "Misc 1",   "Paddle 1",   "Paddle 2",   "Paddle 3", "Paddle 4", "Touchpad",
};
// The face buttons also answer to their letters.
constexpr std::array<const char*, 4> kButtonLetters{"Button A", "Button B", "Button X", "Button Y"};
constexpr std::array<const char*, 6> kAxisNames{"Left X",  "Left Y",    "Right X",
                                                "Right Y", "Trigger L", "Trigger R"};
constexpr std::array<char, 4> kHatLetters{'N', 'E', 'S', 'W'};
constexpr double kNegativeRange = -32768;
constexpr double kPositiveRange = 32767;

// The battery is a level, not a percent: each level reads as a fixed percent.
double BatteryPercent(SDL_JoystickPowerLevel level)
{
  switch (level)
  {
  case SDL_JOYSTICK_POWER_EMPTY:
    return 5;
  case SDL_JOYSTICK_POWER_LOW:
    return 20;
  case SDL_JOYSTICK_POWER_MEDIUM:
    return 70;
  case SDL_JOYSTICK_POWER_FULL:
  case SDL_JOYSTICK_POWER_WIRED:
  case SDL_JOYSTICK_POWER_MAX:
    return 100;
  case SDL_JOYSTICK_POWER_UNKNOWN:
    break;
  }
  return 0;
}

std::string JoystickHatName(int hat, int direction)
{
  return "Hat " + std::to_string(hat) + " " + kHatLetters[direction];
}

class GamepadButton final : public Core::Device::Input
{
public:
  GamepadButton(SDL_GameController* gamepad, SDL_GameControllerButton button,
                SDL_GameControllerButtonBind bind)
      : m_gamepad(gamepad), m_button(button), m_bind(bind)
  {
  }
  std::string GetName() const override
  {
    return m_button < static_cast<int>(kButtonNames.size()) ? kButtonNames[m_button]
                                                            : "Button " + std::to_string(m_button);
  }
  bool IsMatchingName(std::string_view name) const override
  {
    if (name == GetName())
      return true;
    if (m_button < static_cast<int>(kButtonLetters.size()) && name == kButtonLetters[m_button])
      return true;
    if (m_bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON)
      return name == "Button " + std::to_string(m_bind.value.button);
    if (m_bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT && m_bind.value.hat.hat_mask != 0)
    {
      const int direction = 31 - __builtin_clz(static_cast<unsigned>(m_bind.value.hat.hat_mask));
      return direction < 4 && name == JoystickHatName(m_bind.value.hat.hat, direction);
    }
    return false;
  }
  ControlState GetState() const override
  {
    return Library()->GameControllerGetButton(m_gamepad, m_button) != 0;
  }

private:
  SDL_GameController* const m_gamepad;
  const SDL_GameControllerButton m_button;
  const SDL_GameControllerButtonBind m_bind;
};

class GamepadAxis final : public Core::Device::Input
{
public:
  GamepadAxis(SDL_GameController* gamepad, SDL_GameControllerAxis axis, double range)
      : m_gamepad(gamepad), m_axis(axis), m_range(range)
  {
  }
  std::string GetName() const override
  {
    if (m_axis >= static_cast<int>(kAxisNames.size()))
      return "Axis " + std::to_string(m_axis) + (m_range < 0 ? "-" : "+");
    if (m_axis >= SDL_CONTROLLER_AXIS_TRIGGERLEFT)
      return kAxisNames[m_axis];
    // SDL's up is negative: the Y halves swap their signs.
    const bool y_axis = m_axis == SDL_CONTROLLER_AXIS_LEFTY || m_axis == SDL_CONTROLLER_AXIS_RIGHTY;
    return std::string(kAxisNames[m_axis]) + ((m_range < 0) != y_axis ? "-" : "+");
  }
  ControlState GetState() const override
  {
    return Library()->GameControllerGetAxis(m_gamepad, m_axis) / m_range;
  }

private:
  SDL_GameController* const m_gamepad;
  const SDL_GameControllerAxis m_axis;
  const double m_range;
};

class JoystickButton final : public Core::Device::Input
{
public:
  JoystickButton(SDL_Joystick* joystick, int button) : m_joystick(joystick), m_button(button) {}
  std::string GetName() const override { return "Button " + std::to_string(m_button); }
  ControlState GetState() const override
  {
    return Library()->JoystickGetButton(m_joystick, m_button) != 0;
  }

private:
  SDL_Joystick* const m_joystick;
  const int m_button;
};

class JoystickAxis final : public Core::Device::Input
{
public:
  JoystickAxis(SDL_Joystick* joystick, int axis, double range, bool hidden)
      : m_joystick(joystick), m_axis(axis), m_range(range), m_hidden(hidden)
  {
  }
  std::string GetName() const override
  {
    return "Axis " + std::to_string(m_axis) + (m_range < 0 ? "-" : "+");
  }
  bool IsDetectable() const override { return !m_hidden; }
  bool IsHidden() const override { return m_hidden; }
  ControlState GetState() const override
  {
    return Library()->JoystickGetAxis(m_joystick, m_axis) / m_range;
  }

private:
  SDL_Joystick* const m_joystick;
  const int m_axis;
  const double m_range;
  const bool m_hidden;
};

class JoystickHat final : public Core::Device::Input
{
public:
  JoystickHat(SDL_Joystick* joystick, int hat, int direction)
      : m_joystick(joystick), m_hat(hat), m_direction(direction)
  {
  }
  std::string GetName() const override { return JoystickHatName(m_hat, m_direction); }
  ControlState GetState() const override
  {
    return (Library()->JoystickGetHat(m_joystick, m_hat) & (1 << m_direction)) != 0;
  }

private:
  SDL_Joystick* const m_joystick;
  const int m_hat;
  const int m_direction;
};

class ValueInput final : public Core::Device::Input
{
public:
  ValueInput(std::string name, const float* value, double sign, bool detectable)
      : m_name(std::move(name)), m_value(value), m_sign(sign), m_detectable(detectable)
  {
  }
  std::string GetName() const override { return m_name; }
  bool IsDetectable() const override { return m_detectable; }
  ControlState GetState() const override { return *m_value * m_sign; }

private:
  const std::string m_name;
  const float* const m_value;
  const double m_sign;
  const bool m_detectable;
};

class BatteryInput final : public Core::Device::Input
{
public:
  explicit BatteryInput(const double& level) : m_level(level) {}
  std::string GetName() const override { return "Battery"; }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override { return m_level; }

private:
  const double& m_level;
};

class MotionInput final : public Core::Device::Input
{
public:
  MotionInput(std::string name, SDL_GameController* gamepad, SDL_SensorType type, int axis,
              double sign)
      : m_name(std::move(name)), m_gamepad(gamepad), m_type(type), m_axis(axis), m_sign(sign)
  {
  }
  std::string GetName() const override { return m_name; }
  bool IsDetectable() const override { return false; }
  ControlState GetState() const override
  {
    std::array<float, 3> data{};
    if (Library()->GameControllerGetSensorData(m_gamepad, m_type, data.data(), 3) != 0)
      return 0;
    return data[m_axis] * m_sign;
  }

private:
  const std::string m_name;
  SDL_GameController* const m_gamepad;
  const SDL_SensorType m_type;
  const int m_axis;
  const double m_sign;
};

// 0..1 to SDL's 16-bit strength, halves away from zero.
u16 Strength(ControlState state)
{
  return static_cast<u16>(std::lround(std::clamp(state, 0.0, 1.0) * 65535));
}

class Motor final : public Core::Device::Output
{
public:
  // Both motors, or one (0 low, 1 high); trigger motors when trigger is set.
  Motor(Gamepad& gamepad, std::string name, std::optional<std::size_t> motor, bool trigger)
      : m_gamepad(gamepad), m_name(std::move(name)), m_motor(motor), m_trigger(trigger)
  {
  }
  std::string GetName() const override { return m_name; }
  void SetState(ControlState state) override
  {
    const u16 strength = Strength(state);
    if (m_trigger)
    {
      m_gamepad.SetTriggerMotor(*m_motor, strength);
      return;
    }
    if (m_motor)
    {
      m_gamepad.SetMotor(*m_motor, strength);
      return;
    }
    m_gamepad.SetMotor(0, strength);
    m_gamepad.SetMotor(1, strength);
  }

private:
  Gamepad& m_gamepad;
  const std::string m_name;
  const std::optional<std::size_t> m_motor;
  const bool m_trigger;
};

struct MotionDirection
{
  const char* name;
  int axis;
  double sign;
};
constexpr std::array<MotionDirection, 6> kAccelerometer{{{"Up", 1, 1},
                                                         {"Down", 1, -1},
                                                         {"Left", 0, -1},
                                                         {"Right", 0, 1},
                                                         {"Forward", 2, -1},
                                                         {"Backward", 2, 1}}};
constexpr std::array<MotionDirection, 6> kGyroscope{{{"Pitch Up", 0, 1},
                                                     {"Pitch Down", 0, -1},
                                                     {"Roll Left", 2, 1},
                                                     {"Roll Right", 2, -1},
                                                     {"Yaw Left", 1, 1},
                                                     {"Yaw Right", 1, -1}}};
struct Sensor
{
  SDL_SensorType type;
  const char* prefix;
};
constexpr std::array<Sensor, 6> kSensors{{{SDL_SENSOR_ACCEL, "Accel"},
                                          {SDL_SENSOR_GYRO, "Gyro"},
                                          {SDL_SENSOR_ACCEL_L, "Accel L"},
                                          {SDL_SENSOR_GYRO_L, "Gyro L"},
                                          {SDL_SENSOR_ACCEL_R, "Accel R"},
                                          {SDL_SENSOR_GYRO_R, "Gyro R"}}};

constexpr auto kRumbleWindow = std::chrono::milliseconds(20);
constexpr double kRumbleMinimumMicroseconds = 1000;
// A motor on for a third of a window runs at full strength for it.
constexpr double kRumbleGain = 3.0;
// Keeps SDL's rumble alive between windows.
constexpr Uint32 kRumbleDurationMs = 3333;
} // namespace

Gamepad::Gamepad(SDL_GameController* gamepad, SDL_Joystick* joystick)
    : m_gamepad(gamepad), m_joystick(joystick)
{
  const char* name =
      gamepad ? Library()->GameControllerName(gamepad) : Library()->JoystickName(joystick);
  m_name = name && *name ? name : "Unknown";

  std::set<int> mapped_buttons;
  std::set<int> mapped_axes;
  std::set<int> mapped_hats;
  const auto note = [&](const SDL_GameControllerButtonBind& bind)
  {
    if (bind.bindType == SDL_CONTROLLER_BINDTYPE_BUTTON)
      mapped_buttons.insert(bind.value.button);
    else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_AXIS)
      mapped_axes.insert(bind.value.axis);
    else if (bind.bindType == SDL_CONTROLLER_BINDTYPE_HAT)
      mapped_hats.insert(bind.value.hat.hat);
  };

  if (m_gamepad)
  {
    // SDL2 has no list of bindings: each standard element is asked for its own.
    for (int b = 0; b < SDL_CONTROLLER_BUTTON_MAX; ++b)
    {
      const auto button = static_cast<SDL_GameControllerButton>(b);
      const SDL_GameControllerButtonBind bind =
          Library()->GameControllerGetBindForButton(m_gamepad, button);
      if (bind.bindType == SDL_CONTROLLER_BINDTYPE_NONE)
        continue;
      note(bind);
      AddInput(new GamepadButton(m_gamepad, button, bind));
    }
    for (int a = 0; a < SDL_CONTROLLER_AXIS_MAX; ++a)
    {
      const auto axis = static_cast<SDL_GameControllerAxis>(a);
      const SDL_GameControllerButtonBind bind =
          Library()->GameControllerGetBindForAxis(m_gamepad, axis);
      if (bind.bindType == SDL_CONTROLLER_BINDTYPE_NONE)
        continue;
      note(bind);
      if (a < SDL_CONTROLLER_AXIS_TRIGGERLEFT)
        AddInput(new GamepadAxis(m_gamepad, axis, kNegativeRange));
      AddInput(new GamepadAxis(m_gamepad, axis, kPositiveRange));
    }

    if (Library()->GameControllerHasRumble(m_gamepad))
    {
      AddOutput(new Motor(*this, "Motor", std::nullopt, false));
      AddOutput(new Motor(*this, "Motor L", 0, false));
      AddOutput(new Motor(*this, "Motor R", 1, false));
    }
    if (Library()->GameControllerHasRumbleTriggers(m_gamepad))
    {
      AddOutput(new Motor(*this, "Trigger L", 0, true));
      AddOutput(new Motor(*this, "Trigger R", 1, true));
    }
    if (Library()->GameControllerGetNumTouchpads(m_gamepad) > 0)
    {
      AddInput(new ValueInput("Touchpad X-", &m_touchpad_x, -1, false));
      AddInput(new ValueInput("Touchpad X+", &m_touchpad_x, 1, false));
      AddInput(new ValueInput("Touchpad Y-", &m_touchpad_y, -1, false));
      AddInput(new ValueInput("Touchpad Y+", &m_touchpad_y, 1, false));
      AddInput(new ValueInput("Touchpad Pressure", &m_touchpad_pressure, 1, true));
    }
    AddSensorInputs();
  }

  const int buttons = Library()->JoystickNumButtons(m_joystick);
  if (buttons < 0)
    ERROR_LOG_FMT(CI, "Error in Library()->JoystickNumButtons(): {}", Library()->GetError());
  for (int i = 0; i < buttons; ++i)
  {
    if (!mapped_buttons.contains(i))
      AddInput(new JoystickButton(m_joystick, i));
  }

  const int axes = Library()->JoystickNumAxes(m_joystick);
  if (axes < 0)
    ERROR_LOG_FMT(CI, "Error in Library()->JoystickNumAxes(): {}", Library()->GetError());
  for (int i = 0; i < axes; ++i)
  {
    const bool hidden = mapped_axes.contains(i);
    AddAnalogInputs(new JoystickAxis(m_joystick, i, kNegativeRange, hidden),
                    new JoystickAxis(m_joystick, i, kPositiveRange, hidden));
  }

  const int hats = Library()->JoystickNumHats(m_joystick);
  if (hats < 0)
    ERROR_LOG_FMT(CI, "Error in Library()->JoystickNumHats(): {}", Library()->GetError());
  for (int i = 0; i < hats; ++i)
  {
    if (mapped_hats.contains(i))
      continue;
    for (int direction = 0; direction < 4; ++direction)
      AddInput(new JoystickHat(m_joystick, i, direction));
  }

  AddHapticEffects();

  m_battery = BatteryPercent(Library()->JoystickCurrentPowerLevel(m_joystick));
  AddInput(new BatteryInput(m_battery));

  m_last_accumulation = Clock::now();
  m_rumble_running = true;
  m_rumble_thread = std::thread([this] { RumbleThreadFunc(); });
}

Gamepad::~Gamepad()
{
  {
    std::lock_guard lock(m_rumble_mutex);
    m_rumble_running = false;
  }
  m_rumble_cv.notify_all();
  m_rumble_thread.join();
  for (HapticEffect* effect : m_haptic_effects)
    effect->Release();
  if (m_haptic)
  {
    Library()->HapticStopAll(m_haptic);
    Library()->HapticClose(m_haptic);
  }
  if (m_gamepad)
  {
    Library()->GameControllerRumble(m_gamepad, 0, 0, 0);
    Library()->GameControllerClose(m_gamepad);
  }
  Library()->JoystickClose(m_joystick);
}

void Gamepad::AddHapticEffects()
{
  if (Library()->JoystickIsHaptic(m_joystick) != SDL_TRUE)
    return;
  m_haptic = Library()->HapticOpenFromJoystick(m_joystick);
  if (!m_haptic)
    return;
  const auto add = [this](HapticEffect* effect)
  {
    m_haptic_effects.push_back(effect);
    AddOutput(effect);
  };
  // SDL2's feature bits differ from later SDL's: only the named constants are used.
  const unsigned int features = Library()->HapticQuery(m_haptic);
  if (features & SDL_HAPTIC_AUTOCENTER)
    Library()->HapticSetAutocenter(m_haptic, 0);
  if (features & SDL_HAPTIC_CONSTANT)
    add(new ConstantEffect(m_haptic));
  if (features & SDL_HAPTIC_RAMP)
    add(new RampEffect(m_haptic));
  for (const u16 waveform :
       {SDL_HAPTIC_SINE, SDL_HAPTIC_TRIANGLE, SDL_HAPTIC_SAWTOOTHUP, SDL_HAPTIC_SAWTOOTHDOWN})
  {
    if (features & waveform)
      add(new PeriodicEffect(m_haptic, waveform));
  }
  if (features & SDL_HAPTIC_LEFTRIGHT)
  {
    add(new LeftRightEffect(m_haptic, LeftRightEffect::Motor::Strong));
    add(new LeftRightEffect(m_haptic, LeftRightEffect::Motor::Weak));
  }
}

void Gamepad::AddSensorInputs()
{
  for (const Sensor& sensor : kSensors)
  {
    if (Library()->GameControllerSetSensorEnabled(m_gamepad, sensor.type, SDL_TRUE) != 0)
      continue;
    const bool accelerometer = sensor.type == SDL_SENSOR_ACCEL ||
                               sensor.type == SDL_SENSOR_ACCEL_L ||
                               sensor.type == SDL_SENSOR_ACCEL_R;
    for (const MotionDirection& direction : accelerometer ? kAccelerometer : kGyroscope)
    {
      AddInput(new MotionInput(std::string(sensor.prefix) + " " + direction.name, m_gamepad,
                               sensor.type, direction.axis, direction.sign));
    }
  }
}

void Gamepad::SetMotor(std::size_t motor, u16 strength)
{
  if (m_motor[motor].exchange(strength) != strength)
    AccumulateRumble();
}

void Gamepad::SetTriggerMotor(std::size_t trigger, u16 strength)
{
  if (m_trigger_motor[trigger].exchange(strength) == strength)
    return;
  std::lock_guard lock(m_rumble_mutex);
  m_trigger_rumble_changed = true;
}

void Gamepad::AccumulateRumble()
{
  std::lock_guard lock(m_rumble_mutex);
  AccumulateLocked();
  m_motor_in_force = {m_motor[0].load(), m_motor[1].load()};
}

void Gamepad::AccumulateLocked()
{
  const Clock::time_point now = Clock::now();
  if (m_last_accumulation)
  {
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::microseconds>(now - *m_last_accumulation).count();
    if (elapsed <= 0)
      return;
    for (std::size_t i = 0; i < m_accumulated.size(); ++i)
      m_accumulated[i] += static_cast<double>(m_motor_in_force[i]) * static_cast<double>(elapsed);
    m_accumulated_time += static_cast<double>(elapsed);
  }
  m_last_accumulation = now;
}

void Gamepad::RumbleThreadFunc()
{
  if (m_gamepad)
  {
    Library()->GameControllerRumble(m_gamepad, 0, 0, 0);
    Library()->GameControllerRumbleTriggers(m_gamepad, 0, 0, 0);
  }
  std::unique_lock lock(m_rumble_mutex);
  while (m_rumble_running)
  {
    m_rumble_cv.wait_until(lock, Clock::now() + kRumbleWindow);
    if (!m_rumble_running)
      break;
    AccumulateLocked();
    if (m_accumulated_time < kRumbleMinimumMicroseconds)
      continue;

    std::array<u16, 2> average{};
    for (std::size_t i = 0; i < average.size(); ++i)
    {
      const double value =
          std::clamp(m_accumulated[i] / m_accumulated_time * kRumbleGain, 0.0, 65535.0);
      average[i] = static_cast<u16>(value + 0.5);
      m_accumulated[i] = 0;
    }
    m_accumulated_time = 0;
    const std::array<u16, 2> triggers{m_trigger_motor[0].load(), m_trigger_motor[1].load()};
    const bool triggers_changed = std::exchange(m_trigger_rumble_changed, false);

    const bool motors_changed = !m_sent_any || average != m_last_sent;
    if (!motors_changed && !triggers_changed)
      continue;
    m_last_sent = average;
    m_sent_any = true;

    lock.unlock();
    if (m_gamepad && motors_changed)
      Library()->GameControllerRumble(m_gamepad, average[0], average[1], kRumbleDurationMs);
    if (m_gamepad && triggers_changed)
      Library()->GameControllerRumbleTriggers(m_gamepad, triggers[0], triggers[1],
                                              kRumbleDurationMs);
    lock.lock();
  }
}

Core::DeviceRemoval Gamepad::UpdateInput()
{
  m_battery = BatteryPercent(Library()->JoystickCurrentPowerLevel(m_joystick));
  if (m_gamepad && Library()->GameControllerGetNumTouchpads(m_gamepad) > 0 &&
      Library()->GameControllerGetNumTouchpadFingers(m_gamepad, 0) > 0)
  {
    float x = 0;
    float y = 0;
    float pressure = 0;
    if (Library()->GameControllerGetTouchpadFinger(m_gamepad, 0, 0, nullptr, &x, &y, &pressure) ==
        0)
    {
      m_touchpad_x = x * 2 - 1;
      m_touchpad_y = y * 2 - 1;
      m_touchpad_pressure = pressure;
    }
  }
  return Core::DeviceRemoval::Keep;
}
} // namespace ciface::SDL
