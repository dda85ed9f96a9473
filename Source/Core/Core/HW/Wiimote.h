#pragma once

#include "Common/CommonTypes.h"

class InputConfig;
namespace Core
{
class System;
}
class PointerWrap;

namespace WiimoteCommon
{
class RemoteHidInterface;
}

namespace WiimoteEmu
{
enum class WiimoteGroup;
}

namespace ControllerEmu
{
class ControlGroup;
}

// The Wii Remote slots: four remotes and the balance board (slot 4), each emulated, real or
// empty, and the source that the console's Bluetooth connection of each slot talks to.
namespace Wiimote
{
enum class WiimoteSource : s32
{
  None = 0,
  Emulated = 1,
  Real = 2,
};

enum class InitializeMode
{
  // Waits for the real remotes of the real slots.
  DO_WAIT_FOR_WIIMOTES = 0,
  DO_NOT_WAIT_FOR_WIIMOTES = 1,
};

constexpr unsigned int kSlotCount = 5;
constexpr unsigned int kBalanceBoardSlot = 4;

extern InputConfig g_wiimote_config;
InputConfig* GetConfig();

// The slots follow their "Source" settings on that system from here on.
void Initialize(Core::System& system, InitializeMode mode);
void Shutdown();
void LoadConfig();
bool IsInitialized();

WiimoteSource GetSource(unsigned int slot);
// The emulated remote, the slot's connected real remote, or null.
WiimoteCommon::RemoteHidInterface* GetHIDWiimoteSource(unsigned int slot);
// Gives the running system's Bluetooth connection of the slot its current source.
void ApplySourceToBluetoothDevice(Core::System& system, unsigned int slot);
// One input period of the slot's source: it prepares its input, which a playing movie replaces
// and a recording one keeps (remotes 0 to 3), then sends the reports of that input.
void UpdateInput(Core::System& system, unsigned int slot, u8 sensor_bar_state);
// Reads every slot's "Source" setting and re-attaches the slots that changed.
void RefreshConfig(Core::System& system);

ControllerEmu::ControlGroup* GetWiimoteGroup(unsigned int slot, WiimoteEmu::WiimoteGroup group);

void ResetAllWiimotes();
void Pause();
void Resume();
void DoState(Core::System& system, PointerWrap& p);
} // namespace Wiimote
