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
// Set by the system software when it opens the adapter (which connects every slot to its
// source), cleared when it closes it.
void SetBluetoothEmuDevice(Core::System& system,
                           std::shared_ptr<IOS::HLE::BluetoothEmuDevice> device);
} // namespace WiiUtils
