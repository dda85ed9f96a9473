/*
 * Implements the controls a host device is built from, the text form that names a device, and
 * lookups in the device list. A device owns its controls through raw pointers; combined and
 * full-surface inputs only point at sibling inputs and compute their value from them on each read.
 * DeviceQualifier converts between text and a source, id and name, and DeviceContainer compares it
 * with the listed devices under the device mutex.
 */
#include "InputCommon/ControllerInterface/CoreDevice.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include <fmt/format.h>

namespace ciface::Core
{
bool Device::Input::IsChild(const Input*) const
{
  return false;
}

Device::CombinedInput::CombinedInput(std::string name, const Input* first, const Input* second)
    : m_name(std::move(name)), m_first(first), m_second(second)
{
}

// Takes the larger state, so 0.3 and 0.8 give 0.8. Either input may be null, when a lookup by name
// found nothing, and then counts as 0 or is left out.
ControlState Device::CombinedInput::GetState() const
{
  const ControlState a = m_first ? m_first->GetState() : 0.0;
  if (!m_second)
    return a;
  return std::max(m_second->GetState(), a);
}

bool Device::CombinedInput::IsChild(const Input* other) const
{
  return other == m_first || other == m_second;
}

Device::FullSurfaceInput::FullSurfaceInput(const Input* low, const Input* high)
    : m_low(low), m_high(high)
{
}

std::string Device::FullSurfaceInput::GetName() const
{
  return "Full " + m_high->GetName();
}

// With halves named "X-" and "X+", both "Full X+" and the older "X-+" match, so older
// configurations still bind.
bool Device::FullSurfaceInput::IsMatchingName(std::string_view name) const
{
  if (name == GetName())
    return true;
  // The older name of the same control: the low half's name and the high half's last character.
  const std::string high = m_high->GetName();
  if (high.empty())
    return false;
  return name == m_low->GetName() + high.back();
}

bool Device::FullSurfaceInput::IsHidden() const
{
  return m_low->IsHidden() && m_high->IsHidden();
}

bool Device::FullSurfaceInput::IsDetectable() const
{
  return m_low->IsDetectable() && m_high->IsDetectable();
}

// Negative half values count as 0. The high half at 0.5 with the low at 0 gives (0.5 + 1 - 0) *
// 0.5 = 0.75; the low half at 1 gives 0.
ControlState Device::FullSurfaceInput::GetState() const
{
  return (std::max(m_high->GetState(), 0.0) + 1 - std::max(m_low->GetState(), 0.0)) * 0.5;
}

Device::~Device()
{
  for (Input* input : m_inputs)
    delete input;
  for (Output* output : m_outputs)
    delete output;
}

std::string Device::GetQualifiedName() const
{
  return fmt::format("{}/{}/{}", GetSource(), GetId(), GetName());
}

namespace
{
// The first match in order of addition wins, and null means there is none.
template <typename T> T* FindByName(const std::vector<T*>& controls, std::string_view name)
{
  const auto it =
      std::find_if(controls.begin(), controls.end(), [&](T* c) { return c->IsMatchingName(name); });
  return it == controls.end() ? nullptr : *it;
}
} // namespace

Device::Input* Device::FindInput(std::string_view name) const
{
  return FindByName(m_inputs, name);
}

Device::Output* Device::FindOutput(std::string_view name) const
{
  return FindByName(m_outputs, name);
}

void Device::AddInput(Input* input)
{
  m_inputs.push_back(input);
}

void Device::AddOutput(Output* output)
{
  m_outputs.push_back(output);
}

// The two full-surface inputs run in opposite directions, so an axis can be bound either way:
// where one reads 0.75 the other reads 0.25.
void Device::AddAnalogInputs(Input* low, Input* high)
{
  AddInput(low);
  AddInput(high);
  AddInput(new FullSurfaceInput(low, high));
  AddInput(new FullSurfaceInput(high, low));
}

// Both parts must have been added before this call. A name not found is stored as null and is not
// looked up again.
void Device::AddCombinedInput(std::string name, const std::pair<std::string, std::string>& inputs)
{
  const Input* first = FindInput(inputs.first);
  const Input* second = FindInput(inputs.second);
  AddInput(new CombinedInput(std::move(name), first, second));
}

// "src/2/Pad/A" gives source "src", id 2 and name "Pad/A", because only the first two slashes
// separate. In "src//Pad" the id text is empty and cid keeps its default of -1.
void DeviceQualifier::FromString(const std::string& str)
{
  *this = {};

  std::istringstream stream(str);
  std::getline(stream, source, '/');

  std::string id_text;
  std::getline(stream, id_text, '/');
  if (!id_text.empty())
  {
    // Stream extraction: leading blanks skipped, a text that is no number reads as 0.
    std::istringstream id_stream(id_text);
    id_stream >> cid;
  }

  std::getline(stream, name);
}

void DeviceQualifier::FromDevice(const Device* device)
{
  source = device->GetSource();
  cid = device->GetId();
  name = device->GetName();
}

std::string DeviceQualifier::ToString() const
{
  // A blank qualifier becomes an empty string instead of "//".
  if (source.empty() && cid < 0 && name.empty())
    return {};
  if (cid >= 0)
    return fmt::format("{}/{}/{}", source, cid, name);
  return fmt::format("{}//{}", source, name);
}

// The id must match exactly, so a qualifier without one (-1) does not find a device numbered from
// 0 up.
bool DeviceQualifier::operator==(const Device* device) const
{
  return cid == device->GetId() && name == device->GetName() && source == device->GetSource();
}

std::shared_ptr<Device> DeviceContainer::FindDevice(const DeviceQualifier& qualifier) const
{
  std::lock_guard lock(m_devices_mutex);
  for (const auto& device : m_devices)
  {
    if (qualifier == device.get())
      return device;
  }
  return nullptr;
}

bool DeviceContainer::HasConnectedDevice(const DeviceQualifier& qualifier) const
{
  // The returned reference keeps the device alive for IsValid, which runs after the list's lock is
  // released.
  const auto device = FindDevice(qualifier);
  return device && device->IsValid();
}

std::string DeviceContainer::GetDefaultDeviceString() const
{
  std::lock_guard lock(m_devices_mutex);
  // The list is sorted highest first, so a negative priority at the front means that no device
  // qualifies as the default.
  if (m_devices.empty() || m_devices.front()->GetSortPriority() < 0)
    return {};
  DeviceQualifier qualifier;
  qualifier.FromDevice(m_devices.front().get());
  return qualifier.ToString();
}

bool DeviceContainer::HasDefaultDevice() const
{
  std::lock_guard lock(m_devices_mutex);
  return !m_devices.empty() && m_devices.front()->GetSortPriority() >= 0;
}
} // namespace ciface::Core
