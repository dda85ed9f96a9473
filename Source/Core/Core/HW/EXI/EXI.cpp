#include "Core/HW/EXI/EXI.h"

#include <ctime>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Timer.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/CoreTiming.h"
#include "Core/HW/EXI/EXI_Channel.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/EXI/EXI_DeviceMemoryCard.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"

namespace ExpansionInterface
{
namespace
{
constexpr u32 kChannelStride = 0x14;
// Seconds from 1970-01-01 to 2000-01-01.
constexpr s64 kCardEpoch = 946684800;
} // namespace

SlotLocation SlotToEXIChannelDevice(Slot slot)
{
  switch (slot)
  {
  case Slot::A:
    return {0, 0};
  case Slot::B:
    return {1, 0};
  case Slot::SP1:
    return {0, 2};
  case Slot::SP2:
    return {2, 0};
  }
  PanicAlertFmt("Unhandled slot {}", static_cast<int>(slot));
  return {0, 0};
}

ExpansionInterfaceManager::ExpansionInterfaceManager(
    Core::System& system, CoreTiming::CoreTimingManager& core_timing,
    SystemTimers::SystemTimersManager& system_timers, Sram& sram,
    ProcessorInterface::InterruptLine interrupt)
    : m_system(system), m_core_timing(core_timing), m_system_timers(system_timers), m_sram(sram),
      m_interrupt(interrupt)
{
}

ExpansionInterfaceManager::~ExpansionInterfaceManager()
{
  for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it)
    it->reset();
}

void ExpansionInterfaceManager::Init(const Sram* override_sram)
{
  Sram& sram = m_sram;
  if (override_sram)
  {
    sram = *override_sram;
    m_is_sram_overridden = true;
  }
  else
  {
    sram = SRAM::MakeDefault();
    SRAM::LoadFromFile(sram, SConfig::GetInstance().m_sram_path);
    m_is_sram_overridden = false;
  }

  const int size_setting = Config::Get(Config::MAIN_MEMORY_CARD_SIZE);
  const u16 size_mbits =
      size_setting >= 0 && size_setting <= 4 ? static_cast<u16>(4 << size_setting) : 128;
  const bool shift_jis =
      Config::ToGameCubeRegion(SConfig::GetInstance().m_region) == DiscIO::Region::NTSC_J;
  const s64 now = Common::GetLocalEpochSeconds();
  for (u32 i = 0; i < kMaxEXIChannels; ++i)
  {
    CardFormatInfo header_data;
    FillCardFormatInfo(&header_data, sram.settings_ex.flash_id[0], size_mbits, shift_jis,
                       sram.settings.rtc_bias, sram.settings.language,
                       static_cast<u64>(now + i - kCardEpoch));
    m_channels[i] = std::make_unique<CEXIChannel>(m_system, *this, i, header_data);
  }

  CEXIMemoryCard::RegisterCardEvents(m_core_timing, *this);
  AddMemoryCard(Slot::A);
  AddMemoryCard(Slot::B);

  m_channels[0]->AddDevice(EXIDeviceKind::MaskROM, 1);
  m_channels[0]->AddDevice(m_system.IsTriforce()
                               ? EXIDeviceKind::Baseboard
                               : static_cast<EXIDeviceKind>(Config::Get(Config::MAIN_SERIAL_PORT1)),
                           2);
  m_channels[2]->AddDevice(static_cast<EXIDeviceKind>(Config::Get(Config::MAIN_SERIAL_PORT2)), 0);

  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  m_event_type_change_device = core_timing.RegisterEvent(
      "ChangeEXIDevice", CoreTiming::Bind<&ExpansionInterfaceManager::ChangeDeviceCallback>(*this));
  m_event_type_update_interrupts = core_timing.RegisterEvent(
      "EXIUpdateInterrupts",
      CoreTiming::Bind<&ExpansionInterfaceManager::UpdateInterruptsCallback>(*this));
}

void ExpansionInterfaceManager::AddMemoryCard(Slot slot)
{
  // Input movies choose the card of a slot once they exist; until then the setting does.
  EXIDeviceKind type = static_cast<EXIDeviceKind>(
      Config::Get(slot == Slot::A ? Config::MAIN_SLOT_A : Config::MAIN_SLOT_B));
  // A console started by a tool has no user folder: a card would land in the working folder.
  const int index = slot == Slot::A ? 0 : 1;
  const bool is_card = type == EXIDeviceKind::MemoryCard || type == EXIDeviceKind::MemoryCardFolder;
  const std::string& configured =
      Config::Get(type == EXIDeviceKind::MemoryCard ? Config::GetInfoForMemcardPath(index)
                                                    : Config::GetInfoForGCIPath(index));
  if (is_card && File::GetUserPath(File::D_GCUSER_IDX).empty() && configured.empty())
  {
    INFO_LOG_FMT(EXI, "No user folder: memory card slot {} stays empty",
                 slot == Slot::A ? 'A' : 'B');
    type = EXIDeviceKind::None;
  }
  const SlotLocation location = SlotToEXIChannelDevice(slot);
  m_channels[location.channel]->AddDevice(type, static_cast<int>(location.device));
}

void ExpansionInterfaceManager::Shutdown()
{
  for (auto it = m_channels.rbegin(); it != m_channels.rend(); ++it)
    it->reset();
  CEXIMemoryCard::ReleaseCardEvents();
  // Without an SRAM file (a console started by a tool) there is nothing to write back.
  const std::string& path = SConfig::GetInstance().m_sram_path;
  // The GameCube folder exists only once something has written into it; with no memory card in
  // either slot the SRAM is the first.
  if (!m_is_sram_overridden && !path.empty())
  {
    File::CreateFullPath(path);
    SRAM::SaveToFile(m_sram, path);
  }
}

void ExpansionInterfaceManager::DoState(PointerWrap& p)
{
  for (std::unique_ptr<CEXIChannel>& channel : m_channels)
    channel->DoState(p);
}

void ExpansionInterfaceManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  // A console started without the expansion interface has no channels to register.
  for (u32 i = 0; i < kMaxEXIChannels; ++i)
  {
    if (m_channels[i])
      m_channels[i]->RegisterMMIO(mmio, base + kChannelStride * i);
  }
}

void ExpansionInterfaceManager::ChangeDeviceCallback(u64 userdata, s64)
{
  const u8 channel = static_cast<u8>(userdata >> 32);
  const u8 type = static_cast<u8>(userdata >> 16);
  const u8 num = static_cast<u8>(userdata);
  CEXIChannel* exi_channel = GetChannel(channel);
  if (exi_channel)
    exi_channel->AddDevice(static_cast<EXIDeviceKind>(type), num);
}

void ExpansionInterfaceManager::ChangeDevice(u8 channel, u8 device_num, EXIDeviceKind device_type,
                                             CoreTiming::FromThread from_thread)
{
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  const auto userdata = [&](EXIDeviceKind type)
  { return (u64{channel} << 32) | (u64{static_cast<u8>(type)} << 16) | device_num; };
  core_timing.ScheduleEvent(0, m_event_type_change_device, userdata(EXIDeviceKind::None),
                            from_thread);
  core_timing.ScheduleEvent(m_system_timers.GetTicksPerSecond(), m_event_type_change_device,
                            userdata(device_type), from_thread);
}

CEXIChannel* ExpansionInterfaceManager::GetChannel(u32 index)
{
  ASSERT_MSG(EXI, index < kMaxEXIChannels, "EXI channel {} out of range", index);
  if (index >= kMaxEXIChannels)
    return nullptr;
  return m_channels[index].get();
}

IEXIDevice* ExpansionInterfaceManager::GetDevice(Slot slot)
{
  const SlotLocation location = SlotToEXIChannelDevice(slot);
  CEXIChannel* channel = GetChannel(location.channel);
  return channel ? channel->GetDevice(1u << location.device) : nullptr;
}

void ExpansionInterfaceManager::UpdateInterrupts()
{
  // Channel 2's interrupt line is wired to the device on channel 0's third chip select.
  IEXIDevice* device = m_channels[0]->GetDevice(4);
  m_channels[2]->SetEXIINT(device && device->IsInterruptSet());

  bool causes_interrupt = false;
  for (std::unique_ptr<CEXIChannel>& channel : m_channels)
    causes_interrupt |= channel->IsCausingInterrupt();
  m_interrupt.Set(causes_interrupt);
}

void ExpansionInterfaceManager::UpdateInterruptsCallback(u64, s64)
{
  UpdateInterrupts();
}

void ExpansionInterfaceManager::ScheduleUpdateInterrupts(CoreTiming::FromThread from,
                                                         int cycles_late)
{
  m_core_timing.ScheduleEvent(cycles_late, m_event_type_update_interrupts, 0, from);
}
} // namespace ExpansionInterface
