/*
 * Builds a device from lists of names and lets a test play the hardware: Set changes what an input
 * reports, and GetOutputState returns what was last sent to an output. Both search by name and
 * throw when nothing matches.
 */
#include "TestSupport/Input/TestDevice.h"

#include <stdexcept>
#include <utility>

namespace
{
class TestInput final : public ciface::Core::Device::Input
{
public:
  explicit TestInput(std::string name) : m_name(std::move(name)) {}
  std::string GetName() const override { return m_name; }
  ControlState GetState() const override { return m_state; }
  void Set(ControlState state) { m_state = state; }

private:
  const std::string m_name;
  // Atomic, so one thread can set the value while another polls it.
  std::atomic<ControlState> m_state{0.0};
};

class TestOutput final : public ciface::Core::Device::Output
{
public:
  explicit TestOutput(std::string name) : m_name(std::move(name)) {}
  std::string GetName() const override { return m_name; }
  void SetState(ControlState state) override { m_state = state; }
  ControlState State() const { return m_state; }

private:
  const std::string m_name;
  std::atomic<ControlState> m_state{0.0};
};
} // namespace

TestDevice::TestDevice(Options options) : m_options(std::move(options))
{
  // The device takes ownership of the objects passed to AddInput, AddAnalogInputs and AddOutput.
  // Combined inputs come after the inputs and axes because they refer to them by name.
  for (const std::string& input : m_options.inputs)
    AddInput(new TestInput(input));
  for (const auto& [low, high] : m_options.axes)
    AddAnalogInputs(new TestInput(low), new TestInput(high));
  for (const auto& [name, pair] : m_options.combined)
    AddCombinedInput(name, pair);
  for (const std::string& output : m_options.outputs)
    AddOutput(new TestOutput(output));
}

ciface::Core::DeviceRemoval TestDevice::UpdateInput()
{
  ++m_updates;
  // The removal flag is not reset, so after a request each further update reports removal too.
  return m_remove ? ciface::Core::DeviceRemoval::Remove : ciface::Core::DeviceRemoval::Keep;
}

void TestDevice::Set(std::string_view input, ControlState state)
{
  for (Input* candidate : Inputs())
  {
    if (candidate->GetName() == input)
    {
      // The cast holds only for inputs created here, so pass names from the inputs or axes lists,
      // not those of combined or full-surface inputs.
      static_cast<TestInput*>(candidate)->Set(state);
      return;
    }
  }
  throw std::invalid_argument("no such test input");
}

ControlState TestDevice::GetOutputState(std::string_view output) const
{
  for (Output* candidate : Outputs())
  {
    if (candidate->GetName() == output)
      return static_cast<TestOutput*>(candidate)->State();
  }
  throw std::invalid_argument("no such test output");
}
