#pragma once

#include <memory>

namespace Core
{
class System;
}
namespace IOS::HLE
{
class BluetoothEmuDevice;
}

namespace WiiUtils
{
// The emulated Bluetooth adapter of the running Wii system software; empty when none runs (a
// GameCube title) or when Bluetooth passthrough is on.
std::shared_ptr<IOS::HLE::BluetoothEmuDevice> GetBluetoothEmuDevice();
// Set by the IOS kernel when it makes the adapter among its devices (which connects every slot
// to its source).
void SetBluetoothEmuDevice(Core::System& system,
                           std::shared_ptr<IOS::HLE::BluetoothEmuDevice> device);
// Cleared by the kernel as it goes, when the adapter is still the one set.
void ReleaseBluetoothEmuDevice(Core::System& system, const IOS::HLE::BluetoothEmuDevice* device);
} // namespace WiiUtils
