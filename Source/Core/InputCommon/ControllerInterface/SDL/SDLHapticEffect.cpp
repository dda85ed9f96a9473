/*
 * Turns an output level into an SDL force-feedback effect that is created, updated or destroyed as
 * the level changes. SetState scales the level and passes it to the subclass's UpdateParameters,
 * which fills its own member of the m_effect union and sets the type to 0 for no force.
 * UpdateEffect then brings SDL in line with that description. The haptic handle must stay open
 * until Release has run.
 */
#include "InputCommon/ControllerInterface/SDL/SDLHapticEffect.h"

#include "InputCommon/ControllerInterface/SDL/SDLLibrary.h"

namespace ciface::SDL
{
namespace
{
constexpr u32 kEffectLengthMs = 10000;
constexpr u16 kPeriodMs = 10;
} // namespace

HapticEffect::HapticEffect(SDL_Haptic* haptic) : m_haptic(haptic) {}

HapticEffect::~HapticEffect()
{
  Release();
}

// Leaves the old level in the description, but the type of 0 makes a later SetState with that same
// nonzero level count as a change. A second call finds m_id at -1 and does nothing, so the
// destructor may follow an earlier Release.
void HapticEffect::Release()
{
  m_effect.type = 0;
  UpdateEffect();
}

void HapticEffect::SetDirection(SDL_HapticDirection* direction)
{
  direction->type = SDL_HAPTIC_CARTESIAN;
  direction->dir[0] = -1;
  direction->dir[1] = 0;
  direction->dir[2] = 0;
}

void HapticEffect::SetState(ControlState state)
{
  // Truncates toward zero: 0.5 gives 16383 and -1 gives -32767. Changes too small to alter the
  // integer send nothing to SDL.
  const s16 level = static_cast<s16>(state * 32767);
  if (UpdateParameters(level))
    UpdateEffect();
}

void HapticEffect::UpdateEffect()
{
  if (m_effect.type != 0)
  {
    if (m_id >= 0)
    {
      // SDL cannot change the type of an existing effect. Each object uses a single type besides
      // 0, so an update only alters parameters.
      Library()->HapticUpdateEffect(m_haptic, m_id, &m_effect);
    }
    else
    {
      m_id = Library()->HapticNewEffect(m_haptic, &m_effect);
      // A failed creation leaves the id at -1: the next change tries again.
      if (m_id >= 0)
        Library()->HapticRunEffect(m_haptic, m_id, 1);
    }
  }
  else if (m_id >= 0)
  {
    Library()->HapticStopEffect(m_haptic, m_id);
    Library()->HapticDestroyEffect(m_haptic, m_id);
    m_id = -1;
  }
}

ConstantEffect::ConstantEffect(SDL_Haptic* haptic) : HapticEffect(haptic)
{
  SetDirection(&m_effect.constant.direction);
  m_effect.constant.length = kEffectLengthMs;
}

bool ConstantEffect::UpdateParameters(s16 level)
{
  const u16 type = level != 0 ? SDL_HAPTIC_CONSTANT : 0;
  // Compared before the assignments below overwrite the old values. A first level of 0 matches the
  // zeroed description and causes no SDL call.
  const bool changed = m_effect.constant.level != level || m_effect.type != type;
  m_effect.constant.level = level;
  m_effect.type = type;
  return changed;
}

RampEffect::RampEffect(SDL_Haptic* haptic) : HapticEffect(haptic)
{
  SetDirection(&m_effect.ramp.direction);
  m_effect.ramp.length = kEffectLengthMs;
}

bool RampEffect::UpdateParameters(s16 level)
{
  const u16 type = level != 0 ? SDL_HAPTIC_RAMP : 0;
  const bool changed = m_effect.ramp.start != level || m_effect.type != type;
  m_effect.ramp.start = level;
  m_effect.ramp.end = level;
  m_effect.type = type;
  return changed;
}

PeriodicEffect::PeriodicEffect(SDL_Haptic* haptic, u16 waveform)
    : HapticEffect(haptic), m_waveform(waveform)
{
  SetDirection(&m_effect.periodic.direction);
  m_effect.periodic.length = kEffectLengthMs;
  m_effect.periodic.period = kPeriodMs;
  m_effect.periodic.offset = 0;
  m_effect.periodic.phase = 0;
}

std::string PeriodicEffect::GetName() const
{
  switch (m_waveform)
  {
  case SDL_HAPTIC_SINE:
    return "Sine";
  case SDL_HAPTIC_TRIANGLE:
    return "Triangle";
  case SDL_HAPTIC_SAWTOOTHUP:
    return "Sawtooth Up";
  case SDL_HAPTIC_SAWTOOTHDOWN:
    return "Sawtooth Down";
  default:
    return "Unknown";
  }
}

bool PeriodicEffect::UpdateParameters(s16 level)
{
  const u16 type = level != 0 ? m_waveform : 0;
  const bool changed = m_effect.periodic.magnitude != level || m_effect.type != type;
  m_effect.periodic.magnitude = level;
  m_effect.type = type;
  return changed;
}

LeftRightEffect::LeftRightEffect(SDL_Haptic* haptic, Motor motor)
    : HapticEffect(haptic), m_motor(motor)
{
  m_effect.leftright.length = kEffectLengthMs;
}

bool LeftRightEffect::UpdateParameters(s16 level)
{
  // The magnitudes are unsigned; a negative level is no force.
  const u16 magnitude = level > 0 ? static_cast<u16>(level) : 0;
  const u16 type = magnitude != 0 ? SDL_HAPTIC_LEFTRIGHT : 0;
  // Only this motor's field is written; the other stays 0, as each object has its own m_effect.
  u16& field = m_motor == Motor::Strong ? m_effect.leftright.large_magnitude
                                        : m_effect.leftright.small_magnitude;
  const bool changed = field != magnitude || m_effect.type != type;
  field = magnitude;
  m_effect.type = type;
  return changed;
}
} // namespace ciface::SDL
