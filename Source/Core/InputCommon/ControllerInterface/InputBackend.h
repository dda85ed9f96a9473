#pragma once

#include <memory>
#include <vector>

class ControllerInterface;

namespace ciface
{
namespace Core
{
class Device;
}

// One source of host devices. Back-ends hand devices to the controller interface and ask for
// removals only through it.
class InputBackend
{
public:
  explicit InputBackend(ControllerInterface* controller_interface);
  virtual ~InputBackend();

  virtual void PopulateDevices() = 0;
  // Once per input update, before the devices update; may name devices to remove.
  virtual void UpdateInput(std::vector<std::weak_ptr<Core::Device>>& devices_to_remove);
  virtual void HandleWindowChange();

  ControllerInterface& GetControllerInterface() const { return *m_controller_interface; }

private:
  ControllerInterface* const m_controller_interface;
};
} // namespace ciface
