#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "InputCommon/ControllerInterface/CoreDevice.h"

struct _SDL_GameController;
struct _SDL_Joystick;
struct _SDL_Haptic;

namespace ciface::SDL
{
class HapticEffect;

// One SDL joystick and, when SDL has a mapping for it, its gamepad: the mapped controls under
// the standard layout's names, the raw elements the mapping leaves, rumble averaged over 20 ms
// windows by a thread of its own, motion sensors, the touchpad and the battery.
class Gamepad final : public Core::Device
{
public:
  // Owns both handles; gamepad may be null.
  Gamepad(_SDL_GameController* gamepad, _SDL_Joystick* joystick);
  ~Gamepad() override;

  std::string GetName() const override { return m_name; }
  std::string GetSource() const override { return "SDL"; }
  Core::DeviceRemoval UpdateInput() override;

  _SDL_Joystick* GetSDLJoystick() const { return m_joystick; }

  // Called by the motor outputs after a strength changed.
  void AccumulateRumble();
  void SetMotor(std::size_t motor, u16 strength);
  void SetTriggerMotor(std::size_t trigger, u16 strength);

private:
  using Clock = std::chrono::steady_clock;

  void RumbleThreadFunc();
  void AccumulateLocked();
  void AddSensorInputs();
  void AddHapticEffects();

  // Low and high frequency; left and right trigger.
  // Written by the outputs' threads, read by the rumble thread.
  std::array<std::atomic<u16>, 2> m_motor{};
  std::array<std::atomic<u16>, 2> m_trigger_motor{};
  std::mutex m_rumble_mutex;
  std::condition_variable m_rumble_cv;
  std::thread m_rumble_thread;
  bool m_rumble_running = false;
  bool m_trigger_rumble_changed = false;
  std::optional<Clock::time_point> m_last_accumulation;
  std::array<u16, 2> m_motor_in_force{};
  std::array<double, 2> m_accumulated{};
  double m_accumulated_time = 0;
  std::array<u16, 2> m_last_sent{};
  bool m_sent_any = false;

  _SDL_GameController* const m_gamepad;
  std::string m_name;
  _SDL_Joystick* const m_joystick;
  // Null when the joystick has no haptic device; its effects are released before it closes.
  _SDL_Haptic* m_haptic = nullptr;
  std::vector<HapticEffect*> m_haptic_effects;
  double m_battery = 0;
  float m_touchpad_x = 0;
  float m_touchpad_y = 0;
  float m_touchpad_pressure = 0;
};
} // namespace ciface::SDL
