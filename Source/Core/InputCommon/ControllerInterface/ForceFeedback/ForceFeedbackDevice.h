#pragma once

#include <atomic>
#include <functional>
#include <thread>

#define DIRECTINPUT_VERSION 0x0800
#include <windows.h>

#include <dinput.h>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

namespace ciface::ForceFeedback
{
// A device whose DirectInput force-feedback effects are outputs. A thread of its own applies
// strength changes, so the thread that sets an output never waits on the driver.
class ForceFeedbackDevice : public Core::Device
{
public:
  // Creates one effect of the device's own: null when it cannot.
  using EffectFactory = std::function<IDirectInputEffect*(REFGUID, const DIEFFECT&)>;

  ~ForceFeedbackDevice() override;

  bool InitForceFeedback(IDirectInputDevice8W* device, int axis_count);
  // The same with the effects made by the factory; the auto-centre property goes to the device
  // when one is given.
  bool InitForceFeedback(const EffectFactory& create_effect, IDirectInputDevice8W* device,
                         int axis_count);
  void DeInitForceFeedback();

  bool IsUpdateThreadRunning() const { return m_run_thread.load(); }

  // One output per effect; the strength is set on any thread and applied on the update thread.
  class ForceOutput : public Core::Device::Output
  {
  public:
    ForceOutput(IDirectInputEffect* effect, ForceFeedbackDevice& parent, const char* name);
    ~ForceOutput() override;
    std::string GetName() const override { return m_name; }
    void SetState(ControlState state) override;
    // Applies the magnitude when it changed: 0 stops the effect, any other value (re)starts it.
    void UpdateEffect(int magnitude);
    // Stops, unloads and releases the effect, once.
    void ReleaseEffect();
    int GetDesiredMagnitude() const { return m_desired_magnitude.load(); }

  protected:
    // Stores the magnitude into the parameters; false when it equals the one stored before.
    virtual bool StoreMagnitude(int magnitude) = 0;
    virtual DWORD ParametersSize() const = 0;
    virtual void* Parameters() = 0;

  private:
    IDirectInputEffect* m_effect;
    ForceFeedbackDevice& m_parent;
    const char* const m_name;
    std::atomic<int> m_desired_magnitude{0};
  };

private:
  void ThreadFunc();

  std::thread m_update_thread;
  Common::Event m_update_event;
  std::atomic<bool> m_run_thread{false};
  std::vector<ForceOutput*> m_force_outputs;
};
} // namespace ciface::ForceFeedback
