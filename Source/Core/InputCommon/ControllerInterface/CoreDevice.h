#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

// The value of every input, output, control reference and input-driven setting.
using ControlState = double;

namespace ciface::Core
{
enum class DeviceRemoval
{
  Remove = 0,
  Keep = 1,
};

// A host device: a source (its back-end), a name, an id among devices of the same source and
// name, and two fixed lists of controls, set up before the device is handed over.
class Device
{
public:
  class Input;
  class Output;

  class Control
  {
  public:
    virtual ~Control() = default;
    virtual std::string GetName() const = 0;
    virtual Input* ToInput() { return nullptr; }
    virtual Output* ToOutput() { return nullptr; }
    virtual bool IsMatchingName(std::string_view name) const { return name == GetName(); }
    // A hidden control still binds by name; it is only left out of lists.
    virtual bool IsHidden() const { return false; }
  };

  class Input : public Control
  {
  public:
    Input* ToInput() override { return this; }
    // False for controls that input detection must not pick, such as combined inputs.
    virtual bool IsDetectable() const { return true; }
    virtual ControlState GetState() const = 0;
    // True when `other` is one of the inputs this one combines.
    virtual bool IsChild(const Input* other) const;
  };

  class Output : public Control
  {
  public:
    Output* ToOutput() override { return this; }
    virtual void SetState(ControlState state) = 0;
  };

  // Pressed when either of two others is (one Shift over the left and right keys).
  class CombinedInput final : public Input
  {
  public:
    CombinedInput(std::string name, const Input* first, const Input* second);
    std::string GetName() const override { return m_name; }
    bool IsDetectable() const override { return false; }
    ControlState GetState() const override;
    bool IsChild(const Input* other) const override;

  private:
    const std::string m_name;
    const Input* const m_first;
    const Input* const m_second;
  };

  // Both halves of one axis as one value: 0.5 at rest, 0 and 1 at the ends.
  class FullSurfaceInput final : public Input
  {
  public:
    FullSurfaceInput(const Input* low, const Input* high);
    std::string GetName() const override;
    bool IsMatchingName(std::string_view name) const override;
    bool IsHidden() const override;
    bool IsDetectable() const override;
    ControlState GetState() const override;

  private:
    const Input* const m_low;
    const Input* const m_high;
  };

  Device() = default;
  virtual ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  virtual std::string GetName() const = 0;
  virtual std::string GetSource() const = 0;
  // Refreshes the input values; Remove once the device is gone.
  virtual DeviceRemoval UpdateInput() { return DeviceRemoval::Keep; }
  virtual bool IsValid() const { return true; }
  // Not tied to one physical device; survives window changes.
  virtual bool IsVirtualDevice() const { return false; }
  virtual std::optional<s32> GetPreferredId() const { return std::nullopt; }
  // Higher comes first in the device list; a negative one is never the default device.
  virtual s32 GetSortPriority() const { return 0; }

  s32 GetId() const { return m_id; }
  void SetId(s32 id) { m_id = id; }
  std::string GetQualifiedName() const;

  const std::vector<Input*>& Inputs() const { return m_inputs; }
  const std::vector<Output*>& Outputs() const { return m_outputs; }
  Input* FindInput(std::string_view name) const;
  Output* FindOutput(std::string_view name) const;

protected:
  // The device owns what it is given.
  void AddInput(Input* input);
  void AddOutput(Output* output);
  void AddAnalogInputs(Input* low, Input* high);
  void AddCombinedInput(std::string name, const std::pair<std::string, std::string>& inputs);

private:
  s32 m_id = 0;
  std::vector<Input*> m_inputs;
  std::vector<Output*> m_outputs;
};

// Names a host device in configuration text: "source/id/name", or "source//name" without an id.
struct DeviceQualifier
{
  void FromString(const std::string& str);
  void FromDevice(const Device* device);
  std::string ToString() const;

  bool operator==(const DeviceQualifier&) const = default;
  bool operator==(const Device* device) const;

  std::string source;
  s32 cid = -1;
  std::string name;
};

// The device list, kept sorted by sort priority (highest first), and its lock.
class DeviceContainer
{
public:
  std::shared_ptr<Device> FindDevice(const DeviceQualifier& qualifier) const;
  bool HasConnectedDevice(const DeviceQualifier& qualifier) const;
  std::string GetDefaultDeviceString() const;
  bool HasDefaultDevice() const;
  // For callers that hold the list still while they resolve several references.
  std::recursive_mutex& GetDevicesMutex() const { return m_devices_mutex; }

protected:
  mutable std::recursive_mutex m_devices_mutex;
  std::vector<std::shared_ptr<Device>> m_devices;
};
} // namespace ciface::Core
