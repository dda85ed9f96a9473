/*
 * Holds the shared pointer to the emulated Bluetooth adapter behind a mutex. Setting an adapter,
 * or releasing the one still set, also reapplies the source of every Wiimote slot, so the slots
 * follow its arrival and removal.
 */
#include "Core/WiiUtils.h"

#include <mutex>
#include <utility>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/Wiimote.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"

namespace WiiUtils
{
namespace
{
std::mutex s_mutex;
std::shared_ptr<IOS::HLE::BluetoothEmuDevice> s_bluetooth;
} // namespace

std::shared_ptr<IOS::HLE::BluetoothEmuDevice> GetBluetoothEmuDevice()
{
  if (Config::Get(Config::MAIN_BLUETOOTH_PASSTHROUGH_ENABLED))
    return nullptr;
  std::lock_guard lock(s_mutex);
  return s_bluetooth;
}

void SetBluetoothEmuDevice(Core::System& system,
                           std::shared_ptr<IOS::HLE::BluetoothEmuDevice> device)
{
  {
    // The lock ends before the slot loop, so code reached from there can call
    // GetBluetoothEmuDevice without blocking on this mutex.
    std::lock_guard lock(s_mutex);
    s_bluetooth = std::move(device);
  }
  // A new adapter connects every slot to its current source.
  for (unsigned int slot = 0; slot < Wiimote::kSlotCount; ++slot)
    Wiimote::ApplySourceToBluetoothDevice(system, slot);
}

void ReleaseBluetoothEmuDevice(Core::System& system, const IOS::HLE::BluetoothEmuDevice* device)
{
  {
    std::lock_guard lock(s_mutex);
    // A late release of an older adapter must not clear a newer one.
    if (s_bluetooth.get() != device)
      return;
  }
  SetBluetoothEmuDevice(system, nullptr);
}
} // namespace WiiUtils
