// Force-feedback outputs over effects that record what the update thread sends them: no
// force-feedback joystick exists under wine.

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/ForceFeedback/ForceFeedbackDevice.h"
#include "TestSupport/WaitFor.h"

namespace
{
// Drives the outputs of a force-feedback device and compares the calls its DirectInput effects
// receive with expected lists of strings. The device is handed a factory that makes recording
// effects, and these append to one shared log, which is locked because the update thread writes it
// while the test reads it. A test sets output strengths, gives the update thread time to act, then
// takes the log, which also empties it for the next step. The log must be declared before the
// device, because effects still write to it while the device shuts down.
struct EffectLog
{
  std::mutex mutex;
  std::vector<std::string> calls;
  void Add(std::string call)
  {
    std::lock_guard lock(mutex);
    calls.push_back(std::move(call));
  }
  std::vector<std::string> Take()
  {
    std::lock_guard lock(mutex);
    // Leaves an empty list behind, so a call returns just the entries added since the one before.
    return std::exchange(calls, {});
  }
};

class RecordingEffect final : public IDirectInputEffect
{
public:
  RecordingEffect(std::string name, EffectLog& log) : m_name(std::move(name)), m_log(log) {}

  STDMETHOD_(HRESULT, QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  // No references are counted: the first Release deletes the effect, so its holder must release it
  // exactly once.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override
  {
    m_log.Add(m_name + " release");
    delete this;
    return 0;
  }
  STDMETHOD(Initialize)(HINSTANCE, DWORD, REFGUID) override { return S_OK; }
  STDMETHOD(GetEffectGuid)(LPGUID) override { return S_OK; }
  STDMETHOD(GetParameters)(LPDIEFFECT, DWORD) override { return S_OK; }
  STDMETHOD(SetParameters)(LPCDIEFFECT effect, DWORD flags) override
  {
    std::string call = m_name + " set";
    // The parameter block is told apart by its size alone: one 32-bit field for a constant force,
    // two for a ramp, four for a periodic effect.
    if (effect->cbTypeSpecificParams == sizeof(DICONSTANTFORCE))
      call +=
          " " + std::to_string(
                    static_cast<const DICONSTANTFORCE*>(effect->lpvTypeSpecificParams)->lMagnitude);
    if (effect->cbTypeSpecificParams == sizeof(DIRAMPFORCE))
    {
      const auto* ramp = static_cast<const DIRAMPFORCE*>(effect->lpvTypeSpecificParams);
      call += " " + std::to_string(ramp->lStart) + ".." + std::to_string(ramp->lEnd);
    }
    if (effect->cbTypeSpecificParams == sizeof(DIPERIODIC))
      call += " " + std::to_string(
                        static_cast<const DIPERIODIC*>(effect->lpvTypeSpecificParams)->dwMagnitude);
    // Start below logs nothing, so the start has to come with the parameters. Other flags or
    // another structure size add a suffix that makes the exact string comparison fail.
    if (effect->dwSize != sizeof(DIEFFECT) || flags != (DIEP_TYPESPECIFICPARAMS | DIEP_START))
      call += " (bad description)";
    m_log.Add(call);
    return S_OK;
  }
  STDMETHOD(Start)(DWORD, DWORD) override { return S_OK; }
  STDMETHOD(Stop)() override
  {
    m_log.Add(m_name + " stop");
    return S_OK;
  }
  STDMETHOD(GetEffectStatus)(LPDWORD) override { return S_OK; }
  STDMETHOD(Download)() override { return S_OK; }
  STDMETHOD(Unload)() override
  {
    m_log.Add(m_name + " unload");
    return S_OK;
  }
  STDMETHOD(Escape)(LPDIEFFESCAPE) override { return S_OK; }

private:
  const std::string m_name;
  EffectLog& m_log;
};

class TestDevice final : public ciface::ForceFeedback::ForceFeedbackDevice
{
public:
  std::string GetName() const override { return "Wheel"; }
  std::string GetSource() const override { return "Test"; }
};

// Makes the effects whose GUIDs are listed, each named by its table position.
ciface::ForceFeedback::ForceFeedbackDevice::EffectFactory
Effects(EffectLog& log, std::vector<const GUID*> supported)
{
  // The log is held by reference and the list by copy, so the log has to outlive the factory but
  // the caller's list need not.
  return [&log, supported](REFGUID guid, const DIEFFECT& description) -> IDirectInputEffect*
  {
    for (const GUID* g : supported)
    {
      if (*g == guid)
      {
        // The description every effect is made with.
        EXPECT_EQ(description.dwFlags, DWORD(DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS));
        // DirectInput counts in microseconds, so this is 10 seconds.
        EXPECT_EQ(description.dwDuration, 10000000u);
        EXPECT_EQ(description.dwTriggerButton, DIEB_NOTRIGGER);
        EXPECT_EQ(description.cAxes, 1u);
        EXPECT_EQ(description.rglDirection[0], -200);
        // The name follows the GUID, not the list position: whatever is neither constant nor ramp
        // is logged as sine.
        return new RecordingEffect(guid == GUID_ConstantForce ? "constant"
                                   : guid == GUID_RampForce   ? "ramp"
                                                              : "sine",
                                   log);
      }
    }
    return nullptr;
  };
}

// The update thread has applied what was set: the log stops changing.
std::vector<std::string> Settle(EffectLog& log)
{
  // A fixed wait, because some steps expect an empty log and have no entry to wait for.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return log.Take();
}
} // namespace

TEST(ForceFeedbackTest, StrengthChangesReachTheEffectsOnceAndShutdownReleasesThem)
{
  EffectLog log;
  {
    TestDevice device;
    ASSERT_TRUE(device.InitForceFeedback(
        Effects(log, {&GUID_ConstantForce, &GUID_RampForce, &GUID_Sine}), nullptr, 1));
    ASSERT_EQ(device.Outputs().size(), 3u);
    EXPECT_EQ(device.Outputs()[0]->GetName(), "Constant");
    EXPECT_EQ(device.Outputs()[1]->GetName(), "Ramp");
    EXPECT_EQ(device.Outputs()[2]->GetName(), "Sine");
    EXPECT_TRUE(device.IsUpdateThreadRunning());

    auto* constant = device.FindOutput("Constant");
    auto* ramp = device.FindOutput("Ramp");
    auto* sine = device.FindOutput("Sine");
    // Strength scales to 10000, so 0.5 gives 5000; the equal second setting must add no entry.
    constant->SetState(0.5);
    constant->SetState(0.5);
    EXPECT_EQ(Settle(log), (std::vector<std::string>{"constant set 5000"}));
    ramp->SetState(0.25);
    sine->SetState(1.0);
    EXPECT_EQ(Settle(log), (std::vector<std::string>{"ramp set 2500..2500", "sine set 10000"}));
    constant->SetState(0.0);
    EXPECT_EQ(Settle(log), (std::vector<std::string>{"constant stop"}));
    constant->SetState(0.0);
    EXPECT_EQ(Settle(log), (std::vector<std::string>{}));
    // Truncated to 0, which stops the effect.
    ramp->SetState(0.00005);
    // 0.00005 * 10000 is 0.5, which truncates to 0; the ramp was at 2500, so one stop is sent.
    EXPECT_EQ(Settle(log), (std::vector<std::string>{"ramp stop"}));
  }
  // The device was destroyed at the end of the block. Stop, unload and release come effect by
  // effect in output order, even for constant and ramp, which had already been stopped.
  EXPECT_EQ(log.Take(),
            (std::vector<std::string>{"constant stop", "constant unload", "constant release",
                                      "ramp stop", "ramp unload", "ramp release", "sine stop",
                                      "sine unload", "sine release"}));
}

TEST(ForceFeedbackTest, NoAxesOrNoCreatableEffectMeansNoOutputsAndNoThread)
{
  EffectLog log;
  TestDevice no_axes;
  // Zero axes fails outright, even though the factory could make the constant force.
  EXPECT_FALSE(no_axes.InitForceFeedback(Effects(log, {&GUID_ConstantForce}), nullptr, 0));
  EXPECT_TRUE(no_axes.Outputs().empty());

  TestDevice none_creatable;
  // Having axes is enough for success: with no effect made the call still returns true.
  EXPECT_TRUE(none_creatable.InitForceFeedback(Effects(log, {}), nullptr, 2));
  EXPECT_TRUE(none_creatable.Outputs().empty());
  EXPECT_FALSE(none_creatable.IsUpdateThreadRunning());
  EXPECT_TRUE(log.Take().empty());
}
