#include "Core/HW/Wiimote.h"

#include <array>
#include <atomic>
#include <optional>

#include "AudioCommon/SoundStream.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/HW/WiimoteEmu/WiimoteEmu.h"
#include "Core/HW/WiimoteReal/WiimoteReal.h"
#include "Core/IOS/USB/Bluetooth/BTEmu.h"
#include "Core/Movie.h"
#include "Core/System.h"
#include "Core/WiiUtils.h"
#include "InputCommon/InputConfig.h"

namespace Wiimote
{
InputConfig g_wiimote_config("WiimoteNew", "Wii Remote", "Wiimote", "Wiimote");

namespace
{
std::array<std::atomic<s32>, kSlotCount> s_wiimote_sources{};
std::optional<u64> s_config_callback_id;

WiimoteEmu::Wiimote* GetEmulated(unsigned int slot)
{
  return static_cast<WiimoteEmu::Wiimote*>(g_wiimote_config.GetController(slot));
}
} // namespace

InputConfig* GetConfig()
{
  return &g_wiimote_config;
}

void Initialize(Core::System& system, InitializeMode mode)
{
  if (g_wiimote_config.ControllersNeedToBeCreated())
  {
    for (unsigned int slot = 0; slot < kSlotCount; ++slot)
      g_wiimote_config.CreateController<WiimoteEmu::Wiimote>(slot);
  }
  g_wiimote_config.RegisterHotplugCallback();
  LoadConfig();

  if (!s_config_callback_id)
    s_config_callback_id = Config::AddConfigChangedCallback([&system] { RefreshConfig(system); });
  RefreshConfig(system);

  WiimoteReal::Initialize(system, static_cast<int>(mode));
  // Movies record no Wii Remote settings yet, so there is nothing for one to re-apply.
}

void Shutdown()
{
  g_wiimote_config.UnregisterHotplugCallback();
  // The Bluetooth connections must not keep talking to remotes that go away.
  if (const auto bluetooth = WiiUtils::GetBluetoothEmuDevice())
  {
    for (unsigned int slot = 0; slot < kSlotCount; ++slot)
    {
      if (IOS::HLE::WiimoteDevice* device = bluetooth->AccessWiimoteByIndex(slot))
        device->SetSource(nullptr);
    }
  }
  g_wiimote_config.ClearControllers();
  WiimoteReal::Stop();
  WiimoteReal::Shutdown();
  if (s_config_callback_id)
  {
    Config::RemoveConfigChangedCallback(*s_config_callback_id);
    s_config_callback_id.reset();
  }
}

void LoadConfig()
{
  SConfig::GetInstance().LoadInputConfig(g_wiimote_config);
}

bool IsInitialized()
{
  return !g_wiimote_config.ControllersNeedToBeCreated();
}

WiimoteSource GetSource(unsigned int slot)
{
  if (slot >= kSlotCount)
    return WiimoteSource::None;
  return static_cast<WiimoteSource>(s_wiimote_sources[slot].load());
}

WiimoteCommon::RemoteHidInterface* GetHIDWiimoteSource(unsigned int slot)
{
  switch (GetSource(slot))
  {
  case WiimoteSource::Emulated:
    return GetEmulated(slot);
  case WiimoteSource::Real:
  {
    // A slot's real remote changes only while the emulated CPU is held, so the CPU thread reads
    // it without the slots' lock (taking it there could stall a change waiting for the CPU).
    WiimoteReal::Wiimote* const remote = WiimoteReal::GetSlotRemote(slot);
    return remote && remote->IsDeviceOpen() ? remote : nullptr;
  }
  case WiimoteSource::None:
    break;
  }
  return nullptr;
}

void ApplySourceToBluetoothDevice(Core::System& system, unsigned int slot)
{
  const auto bluetooth = WiiUtils::GetBluetoothEmuDevice();
  if (!bluetooth)
    return;
  WiimoteCommon::RemoteHidInterface* const source = GetHIDWiimoteSource(slot);
  // The emulated remote's speaker plays through the console it is attached to, and stays silent
  // while it is not.
  if (WiimoteEmu::Wiimote* const remote = GetEmulated(slot))
  {
    if (source == remote)
    {
      remote->SetMixerSource(
          [&system]() -> Mixer*
          {
            SoundStream* const stream = system.GetSoundStream();
            return stream ? stream->GetMixer() : nullptr;
          });
    }
    else
    {
      remote->SetMixerSource({});
    }
  }
  if (IOS::HLE::WiimoteDevice* device = bluetooth->AccessWiimoteByIndex(slot))
    device->SetSource(source);
}

void UpdateInput(Core::System& system, unsigned int slot, u8 sensor_bar_state)
{
  WiimoteCommon::RemoteHidInterface* const source = GetHIDWiimoteSource(slot);
  if (!source)
    return;
  WiimoteEmu::InputSnapshot snapshot{};
  source->PrepareUpdate(snapshot, sensor_bar_state);
  if (slot < kBalanceBoardSlot)
  {
    Movie::MovieManager& movie = system.GetMovie();
    movie.PlayWiimote(static_cast<int>(slot), &snapshot);
    movie.UpdateWiimoteState(static_cast<int>(slot), snapshot);
  }
  source->Update(snapshot);
}

void RefreshConfig(Core::System& system)
{
  for (unsigned int slot = 0; slot < kSlotCount; ++slot)
  {
    const s32 source = Config::Get(Config::GetInfoForWiimoteSource(static_cast<int>(slot)));
    if (s_wiimote_sources[slot].exchange(source) == source)
      continue;
    WiimoteReal::HandleWiimoteSourceChange(slot);
    // The emulation pauses while its Bluetooth device changes partner; without one (a GameCube
    // title) there is nothing to pause for.
    if (!WiiUtils::GetBluetoothEmuDevice())
      continue;
    const Core::CPUThreadGuard guard(system);
    ApplySourceToBluetoothDevice(system, slot);
  }
}

ControllerEmu::ControlGroup* GetWiimoteGroup(unsigned int slot, WiimoteEmu::WiimoteGroup group)
{
  const WiimoteEmu::Wiimote* const remote = GetEmulated(slot);
  return remote ? remote->GetWiimoteGroup(group) : nullptr;
}

void ResetAllWiimotes()
{
  for (unsigned int slot = 0; slot < kSlotCount; ++slot)
  {
    if (WiimoteEmu::Wiimote* remote = GetEmulated(slot))
      remote->Reset();
  }
}

void Pause()
{
  WiimoteReal::Pause();
}

void Resume()
{
  WiimoteReal::Resume();
}

void DoState(Core::System& system, PointerWrap& p)
{
  for (unsigned int slot = 0; slot < kSlotCount; ++slot)
  {
    const s32 current = s_wiimote_sources[slot].load();
    WiimoteEmu::Wiimote* const remote = GetEmulated(slot);
    u8 saved = static_cast<u8>(current);
    // Without its controllers (no front end started) an emulated slot has no state to write.
    if (!p.IsReadMode() && saved == static_cast<u8>(WiimoteSource::Emulated) && !remote)
      saved = static_cast<u8>(WiimoteSource::None);
    p.Do(saved);
    if (saved == static_cast<u8>(WiimoteSource::Emulated))
    {
      // A state with a remote that this start does not have cannot be read into one: it ends
      // the reading instead of skipping bytes.
      if (remote)
        remote->DoState(p);
      else
        p.SetMeasureMode();
    }
    if (p.IsReadMode() &&
        (current == static_cast<s32>(WiimoteSource::Real) || saved != static_cast<u8>(current)))
    {
      ApplySourceToBluetoothDevice(system, slot);
    }
  }
}
} // namespace Wiimote
