#pragma once

#include <string>

#include <SDL_haptic.h>

#include "Common/CommonTypes.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

namespace ciface::SDL
{
// A force-feedback effect of a joystick's haptic device as an output: the effect exists in SDL
// only while its level is not 0.
class HapticEffect : public Core::Device::Output
{
public:
  explicit HapticEffect(SDL_Haptic* haptic);
  ~HapticEffect() override;
  HapticEffect(const HapticEffect&) = delete;
  HapticEffect& operator=(const HapticEffect&) = delete;

  void SetState(ControlState state) override;
  // Stops and destroys the SDL effect, if any; the owner calls it before closing the handle.
  void Release();

  // The description as it stands; the type is 0 while the level is 0.
  const SDL_HapticEffect& GetEffect() const { return m_effect; }
  int GetEffectId() const { return m_id; }

protected:
  // Sets the description for a level; whether anything changed.
  virtual bool UpdateParameters(s16 level) = 0;
  // Cartesian direction x = -1 and the 10 s length of the directional kinds.
  static void SetDirection(SDL_HapticDirection* direction);

  SDL_HapticEffect m_effect{};

private:
  void UpdateEffect();

  SDL_Haptic* const m_haptic;
  int m_id = -1;
};

class ConstantEffect final : public HapticEffect
{
public:
  explicit ConstantEffect(SDL_Haptic* haptic);
  std::string GetName() const override { return "Constant"; }

private:
  bool UpdateParameters(s16 level) override;
};

class RampEffect final : public HapticEffect
{
public:
  explicit RampEffect(SDL_Haptic* haptic);
  std::string GetName() const override { return "Ramp"; }

private:
  bool UpdateParameters(s16 level) override;
};

// SDL_HAPTIC_SINE, SDL_HAPTIC_TRIANGLE, SDL_HAPTIC_SAWTOOTHUP or SDL_HAPTIC_SAWTOOTHDOWN.
class PeriodicEffect final : public HapticEffect
{
public:
  PeriodicEffect(SDL_Haptic* haptic, u16 waveform);
  std::string GetName() const override;

private:
  bool UpdateParameters(s16 level) override;

  const u16 m_waveform;
};

// "Strong" drives the large motor, "Weak" the small one.
class LeftRightEffect final : public HapticEffect
{
public:
  enum class Motor
  {
    Strong,
    Weak,
  };

  LeftRightEffect(SDL_Haptic* haptic, Motor motor);
  std::string GetName() const override { return m_motor == Motor::Strong ? "Strong" : "Weak"; }

private:
  bool UpdateParameters(s16 level) override;

  const Motor m_motor;
};

} // namespace ciface::SDL
