#pragma once

// A host device with named inputs and outputs whose values the test sets and reads, standing in
// for the back-ends' devices.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "InputCommon/ControllerInterface/CoreDevice.h"

class TestDevice final : public ciface::Core::Device
{
public:
  struct Options
  {
    std::string source = "Test";
    std::string name = "Pad";
    std::vector<std::string> inputs{};
    std::vector<std::string> outputs{};
    // (low half, high half) of axes, added after the inputs with their full-surface inputs.
    std::vector<std::pair<std::string, std::string>> axes{};
    // (name, (first, second)) of inputs combined from earlier ones.
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> combined{};
    s32 sort_priority = 0;
    std::optional<s32> preferred_id{};
  };

  explicit TestDevice(Options options);

  std::string GetName() const override { return m_options.name; }
  std::string GetSource() const override { return m_options.source; }
  std::optional<s32> GetPreferredId() const override { return m_options.preferred_id; }
  s32 GetSortPriority() const override { return m_options.sort_priority; }
  ciface::Core::DeviceRemoval UpdateInput() override;

  // The named input or output must exist.
  void Set(std::string_view input, ControlState state);
  ControlState GetOutputState(std::string_view output) const;
  // The next update reports the device gone.
  void RequestRemoval() { m_remove = true; }
  int UpdateCount() const { return m_updates; }

private:
  const Options m_options;
  std::atomic<bool> m_remove{false};
  std::atomic<int> m_updates{0};
};
