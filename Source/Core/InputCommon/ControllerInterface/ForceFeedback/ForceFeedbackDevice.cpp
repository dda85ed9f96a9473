/*
 * Creates one output per DirectInput effect the device accepts and plays them from a single update
 * thread. SetState stores the wanted magnitude and wakes that thread, which passes it to
 * UpdateEffect; the effect is started, changed or stopped there, not in the caller. The subclasses
 * differ only in the parameter structure they keep. Shutdown clears the run flag, wakes the thread
 * and joins it, and the thread releases the effects on its way out.
 */
#include "InputCommon/ControllerInterface/ForceFeedback/ForceFeedbackDevice.h"

#include <array>

#include "Common/Thread/Thread.h"

namespace ciface::ForceFeedback
{
namespace
{
// Selects both the parameter structure used to create an effect and the output class that later
// updates it; the two must agree, since DirectInput is given the structure's size and address.
enum class Kind
{
  Constant,
  Ramp,
  Periodic,
};

struct EffectRow
{
  const GUID* guid;
  const char* name;
  Kind kind;
};

// Outputs are added in this order, leaving out effects that could not be created.
const std::array<EffectRow, 7> kEffects = {{
    {&GUID_ConstantForce, "Constant", Kind::Constant},
    {&GUID_RampForce, "Ramp", Kind::Ramp},
    {&GUID_Square, "Square", Kind::Periodic},
    {&GUID_Sine, "Sine", Kind::Periodic},
    {&GUID_Triangle, "Triangle", Kind::Periodic},
    {&GUID_SawtoothUp, "Sawtooth Up", Kind::Periodic},
    {&GUID_SawtoothDown, "Sawtooth Down", Kind::Periodic},
}};

// 10000 microseconds is 10 ms per cycle, or 100 cycles per second.
constexpr DWORD kPeriodMicroseconds = 10000;
} // namespace

class ForceConstant final : public ForceFeedbackDevice::ForceOutput
{
public:
  using ForceOutput::ForceOutput;

private:
  // Returns whether the value differs from the stored one. The parameters start at zero, so a
  // first magnitude of 0 is no change and leads to no DirectInput call.
  bool StoreMagnitude(int magnitude) override
  {
    const bool changed = m_params.lMagnitude != magnitude;
    m_params.lMagnitude = magnitude;
    return changed;
  }
  DWORD ParametersSize() const override { return sizeof(m_params); }
  void* Parameters() override { return &m_params; }
  DICONSTANTFORCE m_params{};
};

class ForceRamp final : public ForceFeedbackDevice::ForceOutput
{
public:
  using ForceOutput::ForceOutput;

private:
  bool StoreMagnitude(int magnitude) override
  {
    // Start and end are set together to keep the force level, so comparing the start is enough.
    const bool changed = m_params.lStart != magnitude;
    m_params.lStart = magnitude;
    m_params.lEnd = magnitude;
    return changed;
  }
  DWORD ParametersSize() const override { return sizeof(m_params); }
  void* Parameters() override { return &m_params; }
  DIRAMPFORCE m_params{};
};

class ForcePeriodic final : public ForceFeedbackDevice::ForceOutput
{
public:
  using ForceOutput::ForceOutput;

private:
  bool StoreMagnitude(int magnitude) override
  {
    const bool changed = m_params.dwMagnitude != static_cast<DWORD>(magnitude);
    m_params.dwMagnitude = static_cast<DWORD>(magnitude);
    return changed;
  }
  DWORD ParametersSize() const override { return sizeof(m_params); }
  void* Parameters() override { return &m_params; }
  // The whole structure is sent on each update, so the period has to be set here as well as at
  // creation.
  DIPERIODIC m_params{0, 0, 0, kPeriodMicroseconds};
};

// Joins the thread while the members it uses still exist; destroying a joinable std::thread would
// terminate the program.
ForceFeedbackDevice::~ForceFeedbackDevice()
{
  DeInitForceFeedback();
}

bool ForceFeedbackDevice::InitForceFeedback(IDirectInputDevice8W* device, int axis_count)
{
  return InitForceFeedback(
      [device](REFGUID guid, const DIEFFECT& description) -> IDirectInputEffect*
      {
        // A failed creation becomes null, which the other overload takes as "skip this effect".
        IDirectInputEffect* effect = nullptr;
        if (FAILED(device->CreateEffect(guid, &description, &effect, nullptr)))
          return nullptr;
        return effect;
      },
      device, axis_count);
}

// False means only that there is no axis. With an axis the result is true even if no effect could
// be created.
bool ForceFeedbackDevice::InitForceFeedback(const EffectFactory& create_effect,
                                            IDirectInputDevice8W* device, int axis_count)
{
  if (axis_count == 0)
    return false;

  // Given as an offset, matching DIEFF_OBJECTOFFSETS below. Only the X axis is driven, whatever
  // the axis count, so cAxes is 1 and both arrays hold one element.
  DWORD axes[1] = {DIJOFS_X};
  LONG directions[1] = {-200};
  DICONSTANTFORCE constant{};
  DIRAMPFORCE ramp{};
  DIPERIODIC periodic{0, 0, 0, kPeriodMicroseconds};

  // Points at locals of this function, so the factory may use it only during its call.
  DIEFFECT description{};
  description.dwSize = sizeof(DIEFFECT);
  description.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  description.dwDuration = 10 * DI_SECONDS;
  description.dwSamplePeriod = 0;
  description.dwGain = DI_FFNOMINALMAX;
  description.dwTriggerButton = DIEB_NOTRIGGER;
  description.dwTriggerRepeatInterval = 0;
  description.cAxes = 1;
  description.rgdwAxes = axes;
  description.rglDirection = directions;
  description.lpEnvelope = nullptr;
  description.dwStartDelay = 0;

  for (const EffectRow& row : kEffects)
  {
    switch (row.kind)
    {
    case Kind::Constant:
      description.cbTypeSpecificParams = sizeof(constant);
      description.lpvTypeSpecificParams = &constant;
      break;
    case Kind::Ramp:
      description.cbTypeSpecificParams = sizeof(ramp);
      description.lpvTypeSpecificParams = &ramp;
      break;
    case Kind::Periodic:
      description.cbTypeSpecificParams = sizeof(periodic);
      description.lpvTypeSpecificParams = &periodic;
      break;
    }
    IDirectInputEffect* effect = create_effect(*row.guid, description);
    if (!effect)
      continue;
    ForceOutput* output = nullptr;
    switch (row.kind)
    {
    case Kind::Constant:
      output = new ForceConstant(effect, *this, row.name);
      break;
    case Kind::Ramp:
      output = new ForceRamp(effect, *this, row.name);
      break;
    case Kind::Periodic:
      output = new ForcePeriodic(effect, *this, row.name);
      break;
    }
    AddOutput(output);
    m_force_outputs.push_back(output);
  }

  // Without outputs no thread starts, and DeInitForceFeedback then has nothing to do.
  if (!m_force_outputs.empty())
  {
    // The device may be null when the caller supplies its own factory; only this property needs
    // it.
    if (device)
    {
      DIPROPDWORD autocenter{};
      autocenter.diph.dwSize = sizeof(DIPROPDWORD);
      autocenter.diph.dwHeaderSize = sizeof(DIPROPHEADER);
      // The property belongs to the device as a whole, for which DIPH_DEVICE requires an object of
      // 0.
      autocenter.diph.dwObj = 0;
      autocenter.diph.dwHow = DIPH_DEVICE;
      autocenter.dwData = DIPROPAUTOCENTER_OFF;
      device->SetProperty(DIPROP_AUTOCENTER, &autocenter.diph);
    }
    // Set before the thread starts, or its loop could end at once. The output list is complete by
    // now too, as the thread walks it without a lock.
    m_run_thread = true;
    m_update_thread = std::thread(&ForceFeedbackDevice::ThreadFunc, this);
  }
  return true;
}

void ForceFeedbackDevice::DeInitForceFeedback()
{
  // The exchange lets only one call go on to join; later calls, such as the destructor's, return
  // here.
  if (!m_run_thread.exchange(false))
    return;
  // Comes after the flag is cleared, so the woken thread finds it false and leaves its loop.
  m_update_event.Set();
  m_update_thread.join();
}

void ForceFeedbackDevice::ThreadFunc()
{
  Common::SetCurrentThreadName("ForceFeedback update thread");
  while (m_run_thread)
  {
    m_update_event.Wait();
    for (ForceOutput* output : m_force_outputs)
      output->UpdateEffect(output->GetDesiredMagnitude());
  }
  // Released on the thread that played them, once no further update can follow.
  for (ForceOutput* output : m_force_outputs)
    output->ReleaseEffect();
}

ForceFeedbackDevice::ForceOutput::ForceOutput(IDirectInputEffect* effect,
                                              ForceFeedbackDevice& parent, const char* name)
    : m_effect(effect), m_parent(parent), m_name(name)
{
}

ForceFeedbackDevice::ForceOutput::~ForceOutput()
{
  // The update thread released the effect unless it never ran.
  ReleaseEffect();
}

void ForceFeedbackDevice::ForceOutput::ReleaseEffect()
{
  if (!m_effect)
    return;
  m_effect->Stop();
  m_effect->Unload();
  m_effect->Release();
  // Cleared so that a second call, from the destructor, returns at once and UpdateEffect ignores
  // the output.
  m_effect = nullptr;
}

void ForceFeedbackDevice::ForceOutput::SetState(ControlState state)
{
  // DI_FFNOMINALMAX is 10000, so 0.5 becomes 5000. The fraction is dropped, and a state change too
  // small to alter the integer does not wake the thread.
  const int magnitude = static_cast<int>(state * DI_FFNOMINALMAX);
  if (m_desired_magnitude.exchange(magnitude) != magnitude)
    m_parent.m_update_event.Set();
}

void ForceFeedbackDevice::ForceOutput::UpdateEffect(int magnitude)
{
  if (!m_effect || !StoreMagnitude(magnitude))
    return;
  // The zero has already been stored, so the next nonzero magnitude counts as a change and starts
  // the effect again.
  if (magnitude == 0)
  {
    m_effect->Stop();
    return;
  }
  DIEFFECT description{};
  description.dwSize = sizeof(DIEFFECT);
  description.cbTypeSpecificParams = ParametersSize();
  description.lpvTypeSpecificParams = Parameters();
  // The flags limit the update to the type-specific parameters, which is why the other fields can
  // stay zero. DIEP_START also starts an effect that was stopped and restarts one that is playing.
  m_effect->SetParameters(&description, DIEP_TYPESPECIFICPARAMS | DIEP_START);
}
} // namespace ciface::ForceFeedback
