/*
 * Keeps the shared list of host input devices in step with the back-ends that supply them.
 * Initialize creates the back-ends and runs a full refresh; devices enter the list through
 * AddDevice, which numbers and sorts them, and leave through RemoveDevice or ClearDevices. A
 * counter of population passes in progress holds back the callbacks for single additions, so a
 * pass ends in one run of them. UpdateInput polls back-ends and devices under the device mutex and
 * removes the ones that asked to go after releasing it.
 */
#include "InputCommon/ControllerInterface/ControllerInterface.h"

#include <algorithm>
#include <utility>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "InputCommon/ControllerInterface/DualShockUDPClient/DualShockUDPClient.h"
#include "InputCommon/ControllerInterface/InputBackend.h"
#include "InputCommon/ControllerInterface/PlatformBackend.h"
#include "InputCommon/ControllerInterface/SDL/SDL.h"
#include "InputCommon/ControllerInterface/SteamDeck/SteamDeck.h"

ControllerInterface g_controller_interface;

namespace
{
// One value per thread, so two threads can read input as different channels at the same time. A
// thread that never sets it reads as Host.
thread_local ciface::InputChannel tls_input_channel = ciface::InputChannel::Host;
// True only while this thread is in the locked part of UpdateInput. AddDevice and RemoveDevice
// assert on it because they take the population mutex, which must not be taken after the device
// mutex.
thread_local bool tls_is_updating_devices = false;
} // namespace

ControllerInterface::ControllerInterface() = default;

ControllerInterface::~ControllerInterface()
{
  Shutdown();
}

void ControllerInterface::Initialize(const WindowSystemInfo& wsi)
{
  if (m_is_init)
    return;

  std::lock_guard population_lock(m_devices_population_mutex);
  m_wsi = wsi;
  // Starts at 1 so that the refresh below, which counts 1 to 2 and back to 1, does not run the
  // callbacks itself.
  m_populating_devices_counter = 1;

  // In creation order: the window system's keyboard and mouse, then SDL, the DSU client and the
  // Steam Deck.
  if (std::unique_ptr<ciface::InputBackend> platform = ciface::CreatePlatformInputBackend(this))
    m_input_backends.emplace_back(std::move(platform));
  m_input_backends.emplace_back(ciface::SDL::CreateInputBackend(this));
  m_input_backends.emplace_back(ciface::DualShockUDPClient::CreateInputBackend(this));
  m_input_backends.emplace_back(ciface::SteamDeck::CreateInputBackend(this));

  // Must be set before the refresh: RefreshDevices and AddDevice both return early without it.
  m_is_init = true;
  RefreshDevices(ciface::RefreshReason::Full);

  bool devices_empty;
  {
    std::lock_guard lock(m_devices_mutex);
    devices_empty = m_devices.empty();
  }
  // The decrement has to stay the left operand. With the test for an empty list first, the counter
  // would remain at 1 after a start without devices, and later additions would not be announced.
  if (--m_populating_devices_counter == 0 && !devices_empty)
    InvokeDevicesChangedCallbacks();
}

void ControllerInterface::Shutdown()
{
  if (!m_is_init)
    return;

  // Cleared first, so that new calls to AddDevice, RefreshDevices and the like return early during
  // the teardown.
  m_is_init = false;
  // No change from now on runs the callbacks.
  m_populating_devices_counter = 1;

  // The emulated controllers drop their device references before the back-ends go.
  ClearDevices();
  m_input_backends.clear();
  // What a back-end added while it was going away.
  ClearDevices();
}

// Sets the outputs to zero, so that nothing such as rumble is left running, then empties the list
// and notifies. Erasing drops only the list's own reference; a device lives on until its other
// holders let go, which the callbacks give them the chance to do. An empty list notifies nobody.
// The population counter is not consulted here, so listeners are told even in the middle of a
// refresh.
void ControllerInterface::ClearDevices()
{
  std::lock_guard population_lock(m_devices_population_mutex);
  {
    std::lock_guard lock(m_devices_mutex);
    if (m_devices.empty())
      return;
    for (const auto& device : m_devices)
    {
      for (ciface::Core::Device::Output* output : device->Outputs())
        output->SetState(0.0);
    }
    m_devices.clear();
  }
  InvokeDevicesChangedCallbacks();
}

// The new handle is stored before the refresh, so a back-end that asks for the window information
// during it gets the new one. Exit empties the list but keeps the back-ends, so a later refresh
// can fill it again.
void ControllerInterface::ChangeWindow(void* hwnd, ciface::WindowChangeReason reason)
{
  if (!m_is_init)
    return;
  {
    std::lock_guard population_lock(m_devices_population_mutex);
    m_wsi.render_window = hwnd;
  }
  if (reason == ciface::WindowChangeReason::Exit)
    ClearDevices();
  else
    RefreshDevices(ciface::RefreshReason::WindowChangeOnly);
}

void ControllerInterface::RefreshDevices(ciface::RefreshReason reason)
{
  if (!m_is_init)
    return;

  std::lock_guard population_lock(m_devices_population_mutex);
  // Passes nest: only the one that brings the counter back to 0 runs the callbacks. The population
  // mutex is recursive, so the steps below can lock it again on this thread.
  ++m_populating_devices_counter;
  if (reason == ciface::RefreshReason::WindowChangeOnly)
  {
    for (const auto& backend : m_input_backends)
      backend->HandleWindowChange();
  }
  else
  {
    ClearDevices();
    for (const auto& backend : m_input_backends)
      backend->PopulateDevices();
    // Real Wii Remotes are re-added by their scanner once it exists.
  }
  if (--m_populating_devices_counter == 0)
    InvokeDevicesChangedCallbacks();
}

void ControllerInterface::PlatformPopulateDevices(std::function<void()> callback)
{
  if (!m_is_init)
    return;

  std::lock_guard population_lock(m_devices_population_mutex);
  ++m_populating_devices_counter;
  callback();
  if (--m_populating_devices_counter == 0)
    InvokeDevicesChangedCallbacks();
}

// Gives the device its id, inserts it in priority order and, outside a population pass, notifies
// at once. False means the interface is not initialized and the device was not taken.
bool ControllerInterface::AddDevice(std::shared_ptr<ciface::Core::Device> device)
{
  if (!m_is_init)
    return false;

  ASSERT_MSG_WHERE(CI, !tls_is_updating_devices,
                   "Devices shouldn't be added within input update calls, there is a risk of "
                   "deadlock if another thread was already here");

  std::lock_guard population_lock(m_devices_population_mutex);
  {
    std::lock_guard lock(m_devices_mutex);

    // Ids are unique per source and name only; devices that differ in either may share a number.
    const auto id_in_use = [&](s32 id)
    {
      return std::any_of(m_devices.begin(), m_devices.end(),
                         [&](const auto& d)
                         {
                           return d->GetSource() == device->GetSource() &&
                                  d->GetName() == device->GetName() && d->GetId() == id;
                         });
    };
    const std::optional<s32> preferred_id = device->GetPreferredId();
    if (preferred_id && !id_in_use(*preferred_id))
    {
      device->SetId(*preferred_id);
    }
    else
    {
      // The lowest free id, also used when the preferred one is taken. With 0 and 2 in use by
      // devices of the same source and name, the new one gets 1.
      s32 id = 0;
      while (id_in_use(id))
        ++id;
      device->SetId(id);
    }

    // Logged after SetId, as the qualified name contains the id, and before the move below, which
    // leaves the pointer null.
    NOTICE_LOG_FMT(CI, "Added device: {}", device->GetQualifiedName());
    m_devices.emplace_back(std::move(device));
    // Stable: devices of equal priority keep their order of arrival.
    std::stable_sort(m_devices.begin(), m_devices.end(),
                     [](const auto& a, const auto& b)
                     { return a->GetSortPriority() > b->GetSortPriority(); });
  }
  if (m_populating_devices_counter == 0)
    InvokeDevicesChangedCallbacks();
  return true;
}

// The predicate runs with both mutexes held. Listeners are told only if something was removed;
// force_devices_release tells them even during a population pass, so that they can drop their
// references without waiting for its end.
void ControllerInterface::RemoveDevice(std::function<bool(const ciface::Core::Device*)> callback,
                                       bool force_devices_release)
{
  if (!m_is_init)
    return;

  ASSERT_MSG_WHERE(CI, !tls_is_updating_devices,
                   "Devices shouldn't be removed within input update calls, there is a risk of "
                   "deadlock if another thread was already here");

  std::lock_guard population_lock(m_devices_population_mutex);
  bool any_removed;
  {
    std::lock_guard lock(m_devices_mutex);
    const auto removed =
        std::remove_if(m_devices.begin(), m_devices.end(),
                       [&](const auto& dev)
                       {
                         if (!callback(dev.get()))
                           return false;
                         NOTICE_LOG_FMT(CI, "Removed device: {}", dev->GetQualifiedName());
                         return true;
                       });
    any_removed = removed != m_devices.end();
    m_devices.erase(removed, m_devices.end());
  }
  if (any_removed && (m_populating_devices_counter == 0 || force_devices_release))
    InvokeDevicesChangedCallbacks();
}

void ControllerInterface::UpdateInput()
{
  if (!m_is_init)
  {
    ASSERT(m_is_init);
    return;
  }

  // Grows only when a device asks to go, so a steady update allocates nothing.
  std::vector<std::weak_ptr<ciface::Core::Device>> devices_to_remove;
  {
    // Held for the whole update, so the list cannot change under the loops. Removals are only
    // collected here: erasing now would invalidate the iteration, and RemoveDevice would take the
    // two mutexes in the wrong order.
    std::lock_guard lock(m_devices_mutex);
    tls_is_updating_devices = true;
    for (const auto& backend : m_input_backends)
      backend->UpdateInput(devices_to_remove);
    for (const auto& device : m_devices)
    {
      if (device->UpdateInput() == ciface::Core::DeviceRemoval::Remove)
        devices_to_remove.push_back(device);
    }
    tls_is_updating_devices = false;
  }

  if (devices_to_remove.empty())
    return;
  RemoveDevice(
      [&](const ciface::Core::Device* device)
      {
        return std::any_of(devices_to_remove.begin(), devices_to_remove.end(),
                           [device](const std::weak_ptr<ciface::Core::Device>& entry)
                           {
                             // The weak reference is locked rather than compared by a raw address,
                             // so an entry whose device has since been destroyed cannot match a
                             // new device allocated at the same place.
                             const auto living = entry.lock();
                             return living && living.get() == device;
                           });
      });
}

Common::EventHook
ControllerInterface::RegisterDevicesChangedCallback(std::function<void()> callback)
{
  return m_devices_changed_event.Register(std::move(callback));
}

void ControllerInterface::InvokeDevicesChangedCallbacks()
{
  m_devices_changed_event.Trigger();
}

void ControllerInterface::SetCurrentInputChannel(ciface::InputChannel channel)
{
  tls_input_channel = channel;
}

ciface::InputChannel ControllerInterface::GetCurrentInputChannel()
{
  return tls_input_channel;
}

WindowSystemInfo ControllerInterface::GetWindowSystemInfo() const
{
  std::lock_guard population_lock(m_devices_population_mutex);
  return m_wsi;
}

ControllerInterface::InputScale ControllerInterface::GetWindowInputScale() const
{
  // Read once, so the test and the result use the same value even if another thread stores a new
  // one. For a positive adjustment neither factor falls below 1: 2.0 gives x 1 and y 2, 0.5 gives
  // x 2 and y 1.
  const float adjustment = m_aspect_ratio_adjustment.load();
  if (adjustment > 1)
    return {1.0f, adjustment};
  return {1 / adjustment, 1.0f};
}

std::size_t ControllerInterface::GetBackendCount() const
{
  std::lock_guard population_lock(m_devices_population_mutex);
  return m_input_backends.size();
}
