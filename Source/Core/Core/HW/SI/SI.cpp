/*
 * Emulates the serial ports: their guest registers, the device on each channel, buffer transfers
 * and input polling. A start bit written to the control register leads to RunSIBuffer, which
 * passes the shared buffer to the selected device and then completes, fails or schedules another
 * attempt. UpdateDevices is the polling path: it applies requested device changes, then collects
 * each device's input into its channel. Finished transfers and polls both end in UpdateInterrupts,
 * which reduces the status and control flags to one interrupt line. Init registers the events
 * these paths schedule, so it has to run first.
 */
#include "Core/HW/SI/SI.h"

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI_DeviceGBA.h"
#include "Core/HW/SystemTimers.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/System.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "MMIO/MMIO.h"

namespace SerialInterface
{
namespace
{
constexpr u32 SI_CHANNEL_0_OUT = 0x00;
constexpr u32 SI_CHANNEL_0_IN_HI = 0x04;
constexpr u32 SI_CHANNEL_0_IN_LO = 0x08;
// Distance between the register groups of two channels: channel 2 starts at 0x18, so its high
// input word is at 0x1C.
constexpr u32 SI_CHANNEL_STRIDE = 0x0C;
constexpr u32 SI_POLL = 0x30;
constexpr u32 SI_COM_CSR = 0x34;
constexpr u32 SI_STATUS_REG = 0x38;
constexpr u32 SI_EXI_CLOCK_COUNT = 0x3C;
constexpr u32 SI_IO_BUFFER = 0x80;

// Input-high bits.
constexpr u32 kErrStat = 1u << 31;
constexpr u32 kErrLatch = 1u << 30;

// Communication control fields the guest writes: channel, input and output lengths and the
// two interrupt masks.
constexpr u32 kComCSRWritable = 0x00000006 | 0x00007F00 | 0x007F0000 | (1u << 27) | (1u << 30);
// Status: the write-one-to-clear error bits of each channel.
constexpr u32 kStatusErrorBits = 0x0F0F0F0F;
constexpr u32 kStatusWR = 1u << 31;

// Channel 0 owns the top byte of the status register and channel 3 the lowest, so kRdst for
// channel 1 is 0x20 << 16 = 0x00200000.
u32 ChannelShift(int channel)
{
  return 24 - 8 * channel;
}
// Bits within one channel's status byte, to be moved into place with ChannelShift.
constexpr u32 kRdst = 0x20;
constexpr u32 kNoRep = 0x08;

int ChannelOf(u32 com_csr)
{
  return static_cast<int>((com_csr >> 1) & 3);
}
// Yields 0 to 127; RunSIBuffer takes 0 to mean 128.
u32 InLength(u32 com_csr)
{
  return (com_csr >> 8) & 0x7F;
}
u32 OutLength(u32 com_csr)
{
  return (com_csr >> 16) & 0x7F;
}
} // namespace

SerialInterfaceManager::SerialInterfaceManager(Core::System& system,
                                               CoreTiming::CoreTimingManager& core_timing,
                                               SystemTimers::SystemTimersManager& system_timers,
                                               ProcessorInterface::InterruptLine interrupt)
    : m_system(system), m_core_timing(core_timing), m_system_timers(system_timers),
      m_interrupt(interrupt)
{
}

SerialInterfaceManager::~SerialInterfaceManager() = default;

void SerialInterfaceManager::Init()
{
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  m_event_type_change_device = core_timing.RegisterEvent(
      "ChangeSIDevice", CoreTiming::Bind<&SerialInterfaceManager::ChangeDeviceCallback>(*this));
  m_event_type_tranfer_pending = core_timing.RegisterEvent(
      "SITransferPending", CoreTiming::Bind<&SerialInterfaceManager::RunSIBufferCallback>(*this));
  for (int i = 0; i < kMaxSIChannels; ++i)
  {
    m_event_type_channel[i] = core_timing.RegisterEvent(
        fmt::format("SIEventChannel{}", i), CoreTiming::Bind(
                                                [this, i](u64 userdata, s64 late)
                                                {
                                                  // The device is looked up when the event fires, so
                                                  // an event that outlives the device that scheduled
                                                  // it reaches the port's present device, or nothing.
                                                  ISIDevice* device = GetDevice(i);
                                                  if (device)
                                                    device->HandleChannelEvent(userdata, late);
                                                }));
  }

  for (int i = 0; i < kMaxSIChannels; ++i)
  {
    Channel& channel = m_channel[i];
    channel.out = channel.in_hi = channel.in_lo = 0;
    channel.has_recent_device_change = false;
    // A netplay game chose every port's device from its pad map before the console started
    // (a port of another player holds a controller here too), so all machines poll the same
    // ports; otherwise the settings choose.
    if (!NetPlay::IsNetPlayRunning())
    {
      m_desired_device_types[i] =
          static_cast<SIDeviceType>(Config::Get(Config::GetInfoForSIDevice(i)));
    }
    // Attached directly, without the removal and waiting time of ChangeDeviceDeterministic.
    AddDevice(m_desired_device_types[i], i);
  }

  m_poll = 0x01EC0000; // 492 lines between polls
  m_com_csr = 0;
  m_status = 0;
  m_exi_clock_count = 0;
  m_si_buffer.fill(0);
}

void SerialInterfaceManager::Shutdown()
{
  for (Channel& channel : m_channel)
    channel.device.reset();
  StopGBAConnectionWaiter();
}

void SerialInterfaceManager::DoState(PointerWrap& p)
{
  for (int i = 0; i < kMaxSIChannels; ++i)
  {
    Channel& channel = m_channel[i];
    p.Do(channel.in_hi);
    p.Do(channel.in_lo);
    p.Do(channel.out);
    p.Do(channel.has_recent_device_change);

    u32 type = static_cast<u32>(GetDeviceType(i));
    p.Do(type);
    // On loading, the device is replaced before its own state is read, because the data that
    // follows was written by a device of the saved type. The desired types are not saved, so a
    // later UpdateDevices may swap the device again.
    if (p.IsReadMode() && static_cast<SIDeviceType>(type) != GetDeviceType(i))
    {
      const SIDeviceType device = static_cast<SIDeviceType>(type);
      AddDevice(CreateSIDevice(m_system, device, i));
    }
    if (channel.device)
      channel.device->DoState(p);
  }
  p.Do(m_poll);
  p.Do(m_com_csr);
  p.Do(m_status);
  p.Do(m_exi_clock_count);
  p.Do(m_si_buffer);
}

void SerialInterfaceManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  for (u32 offset = 0; offset < 0x80; offset += 4)
  {
    // The buffer holds bytes in guest order, whatever the access width: writing 0x11223344 at
    // offset 0 stores 11 22 33 44, and a 16-bit read at offset 2 then gives 0x3344.
    mmio.Register<u32>(base | (SI_IO_BUFFER + offset),
                       MMIO::ComplexRead<u32>(
                           [this, offset](u32)
                           {
                             const auto& buffer = m_si_buffer;
                             return (u32{buffer[offset]} << 24) | (u32{buffer[offset + 1]} << 16) |
                                    (u32{buffer[offset + 2]} << 8) | buffer[offset + 3];
                           }),
                       MMIO::ComplexWrite<u32>(
                           [this, offset](u32, u32 value)
                           {
                             auto& buffer = m_si_buffer;
                             for (u32 i = 0; i < 4; ++i)
                               buffer[offset + i] = static_cast<u8>(value >> (24 - 8 * i));
                           }));
  }
  for (u32 offset = 0; offset < 0x80; offset += 2)
  {
    mmio.Register<u16>(base | (SI_IO_BUFFER + offset),
                       MMIO::ComplexRead<u16>(
                           [this, offset](u32)
                           {
                             const auto& buffer = m_si_buffer;
                             return static_cast<u16>((buffer[offset] << 8) | buffer[offset + 1]);
                           }),
                       MMIO::ComplexWrite<u16>(
                           [this, offset](u32, u16 value)
                           {
                             auto& buffer = m_si_buffer;
                             buffer[offset] = static_cast<u8>(value >> 8);
                             buffer[offset + 1] = static_cast<u8>(value);
                           }));
  }

  for (int i = 0; i < kMaxSIChannels; ++i)
  {
    // Added rather than OR-ed, since the offsets share bits: for channel 1, 0x0C + 0x04 is 0x10,
    // but 0x0C | 0x04 would stay 0x0C.
    const u32 channel_base = base + SI_CHANNEL_STRIDE * i;
    Channel& channel = m_channel[i];
    mmio.Register<u32>(channel_base + SI_CHANNEL_0_OUT, MMIO::DirectRead<u32>(&channel.out),
                       MMIO::DirectWrite<u32>(&channel.out));
    for (const u32 offset : {SI_CHANNEL_0_IN_HI, SI_CHANNEL_0_IN_LO})
    {
      u32* reg = offset == SI_CHANNEL_0_IN_HI ? &channel.in_hi : &channel.in_lo;
      mmio.Register<u32>(channel_base + offset,
                         MMIO::ComplexRead<u32>(
                             [this, i, reg](u32)
                             {
                               // Reading either input word acknowledges the poll: it drops this
                               // channel's data-ready bit and may lower the interrupt line.
                               m_status &= ~(kRdst << ChannelShift(i));
                               UpdateInterrupts();
                               return *reg;
                             }),
                         MMIO::DirectWrite<u32>(reg));
    }
  }

  mmio.Register<u32>(base | SI_POLL, MMIO::DirectRead<u32>(&m_poll),
                     MMIO::DirectWrite<u32>(&m_poll));
  mmio.Register<u32>(base | SI_COM_CSR, MMIO::DirectRead<u32>(&m_com_csr),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteComCSR(value); }));
  mmio.Register<u32>(base | SI_STATUS_REG, MMIO::DirectRead<u32>(&m_status),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteStatus(value); }));
  mmio.Register<u32>(base | SI_EXI_CLOCK_COUNT, MMIO::DirectRead<u32>(&m_exi_clock_count),
                     MMIO::DirectWrite<u32>(&m_exi_clock_count));
}

void SerialInterfaceManager::WriteComCSR(u32 value)
{
  // Bits outside the mask keep their present value here; the flags and the start bit are handled
  // one by one below.
  m_com_csr = (m_com_csr & ~kComCSRWritable) | (value & kComCSRWritable);
  // Writing a one clears the flag, but UpdateInterrupts derives it again from the status register,
  // so it comes back while a channel has unread data.
  if ((value & kRdstInt) != 0)
    m_com_csr &= ~kRdstInt;
  if ((value & kTcInt) != 0)
    m_com_csr &= ~kTcInt;

  if ((value & kTStart) != 0)
  {
    // A transfer is still waiting for its next attempt. That event is dropped first, or the old
    // and the new one would both be pending.
    if ((m_com_csr & kTStart) != 0)
      m_core_timing.RemoveEvent(m_event_type_tranfer_pending);
    m_com_csr |= kTStart;
    RunSIBuffer(0, 0);
  }
  // If the start bit is still set, the device has not answered and the line is left alone until
  // the transfer ends. Otherwise this carries new masks and cleared flags to the line.
  if ((m_com_csr & kTStart) == 0)
    UpdateInterrupts();
}

void SerialInterfaceManager::WriteStatus(u32 value)
{
  // Only the low four bits of each channel's byte can be cleared this way. Data-ready, 0x20, lies
  // outside them and goes when the input is read.
  m_status &= ~(value & kStatusErrorBits);
  if ((value & kStatusWR) != 0)
  {
    for (int i = 0; i < kMaxSIChannels; ++i)
    {
      if (m_channel[i].device)
      {
        // Each device gets its output word and its own bit of m_poll: bit 7 for channel 0, down to
        // bit 4 for channel 3.
        m_channel[i].device->SendCommand(m_channel[i].out,
                                         static_cast<u8>((m_poll >> (7 - i)) & 1));
      }
    }
    // Clears bit 31 and the 0x10 bit of each channel's byte, together 0x90101010.
    m_status &= 0x6FEFEFEF;
  }
}

// The bit stays until the guest writes a one to it; a later successful transfer does not clear it.
// For channel 0 it is 0x08000000.
void SerialInterfaceManager::SetNoResponse(int channel)
{
  m_status |= kNoRep << ChannelShift(channel);
}

// Makes one attempt at the current transfer. The device returns a positive length when done, a
// negative one on failure and 0 when not ready, which schedules another attempt. An empty port
// counts as a failure.
void SerialInterfaceManager::RunSIBuffer(u64 userdata, s64 cycles_late)
{
  if ((m_com_csr & kTStart) == 0)
    return;

  const int channel = ChannelOf(m_com_csr);
  // A length field of 0 means 128: the unsigned 0 - 1 wraps to 0xFFFFFFFF, its remainder by 128 is
  // 127, and adding 1 gives 128. A field of 3 stays 3.
  const int request_length = static_cast<int>((OutLength(m_com_csr) - 1) % 128 + 1);
  ISIDevice* device = m_channel[channel].device.get();
  const int actual = device ? device->RunBuffer(m_si_buffer.data(), request_length) : -1;

  if (actual > 0)
  {
    const int expected = static_cast<int>((InLength(m_com_csr) - 1) % 128 + 1);
    // A wrong length is only logged; the transfer still completes as a success.
    if (actual != expected)
    {
      WARN_LOG_FMT(SI, "RunSIBuffer: expected_response_length({}) != actual_response_length({})",
                   expected, actual);
    }
    m_com_csr &= ~(kTStart | kComErr);
    m_com_csr |= kTcInt;
    UpdateInterrupts();
  }
  else if (actual < 0)
  {
    m_com_csr &= ~kTStart;
    m_com_csr |= kComErr;
    SetNoResponse(channel);
    // Completion is flagged on failure too, so a guest waiting for the interrupt is woken and can
    // find kComErr.
    m_com_csr |= kTcInt;
    UpdateInterrupts();
  }
  else
  {
    // The device cannot be null here, as an empty port gives -1. Lateness is taken off the delay
    // so that attempts do not drift: 1000 cycles, run 40 late, become 960.
    m_core_timing.ScheduleEvent(device->TransferDelay() - cycles_late, m_event_type_tranfer_pending,
                                userdata);
  }
}

void SerialInterfaceManager::RunSIBufferCallback(u64 userdata, s64 cycles_late)
{
  RunSIBuffer(userdata, cycles_late);
}

void SerialInterfaceManager::UpdateInterrupts()
{
  // 0x20202020 is the data-ready bit of all four channels, so this flag stays up until the last of
  // them has been read.
  if ((m_status & 0x20202020) != 0)
    m_com_csr |= kRdstInt;
  else
    m_com_csr &= ~kRdstInt;

  // Each flag counts only together with its own mask. A masked flag stays set, so unmasking it
  // later raises the line.
  const bool generate = ((m_com_csr & kRdstInt) != 0 && (m_com_csr & kRdstIntMask) != 0) ||
                        ((m_com_csr & kTcInt) != 0 && (m_com_csr & kTcIntMask) != 0);
  m_interrupt.Set(generate);
}

void SerialInterfaceManager::AddDevice(std::unique_ptr<ISIDevice> device)
{
  const int channel = device->GetDeviceNumber();
  // Assigning destroys the device that was on the port.
  m_channel[channel].device = std::move(device);
}

void SerialInterfaceManager::AddDevice(SIDeviceType device, int channel)
{
  AddDevice(CreateSIDevice(m_system, device, channel));
}

// Only records the request, atomically. The next UpdateDevices that finds the port free to change
// acts on it.
void SerialInterfaceManager::ChangeDevice(SIDeviceType device, int channel)
{
  m_desired_device_types[channel].store(device);
}

// Swapping one device for another takes two calls: the first empties the port and starts the
// waiting time, during which further calls return early, and the next call after it attaches the
// new device. Attaching to an empty port starts no waiting time.
void SerialInterfaceManager::ChangeDeviceDeterministic(SIDeviceType device, int channel)
{
  Channel& port = m_channel[channel];
  if (port.has_recent_device_change)
    return;

  port.out = port.in_hi = port.in_lo = 0;
  // Removal first; the new device arrives one emulated second later.
  if (GetDeviceType(channel) != SIDEVICE_NONE)
    device = SIDEVICE_NONE;
  AddDevice(device, channel);
  if (device == SIDEVICE_NONE)
  {
    port.has_recent_device_change = true;
    m_core_timing.ScheduleEvent(m_system_timers.GetTicksPerSecond(), m_event_type_change_device,
                                static_cast<u64>(channel));
  }
}

void SerialInterfaceManager::ChangeDeviceCallback(u64 userdata, s64)
{
  // Only lifts the block on changes; the new device is attached by the next UpdateDevices.
  // userdata is the channel number.
  m_channel[userdata & 3].has_recent_device_change = false;
}

// An empty port and a channel out of range both read as SIDEVICE_NONE.
SIDeviceType SerialInterfaceManager::GetDeviceType(int channel) const
{
  if (channel < 0 || channel >= kMaxSIChannels || !m_channel[channel].device)
    return SIDEVICE_NONE;
  return m_channel[channel].device->GetDeviceType();
}

ISIDevice* SerialInterfaceManager::GetDevice(int channel) const
{
  if (channel < 0 || channel >= kMaxSIChannels)
    return nullptr;
  return m_channel[channel].device.get();
}

// Takes effect at once, and a null device empties the port. The desired type is left as it was, so
// UpdateDevices replaces a device whose type differs from it.
void SerialInterfaceManager::SetDevice(int channel, std::unique_ptr<ISIDevice> device)
{
  ASSERT_MSG(SI, channel >= 0 && channel < kMaxSIChannels, "SI channel {} out of range", channel);
  if (channel < 0 || channel >= kMaxSIChannels)
    return;
  m_channel[channel].device = std::move(device);
}

void SerialInterfaceManager::UpdateDevices()
{
  // The host's devices as they are now, read as the serial interface's channel.
  if (g_controller_interface.IsInit())
  {
    ControllerInterface::SetCurrentInputChannel(ciface::InputChannel::SerialInterface);
    g_controller_interface.UpdateInput();
  }

  for (int i = 0; i < kMaxSIChannels; ++i)
  {
    // Loaded once, so the comparison and the change use the same value even if ChangeDevice stores
    // another meanwhile.
    const SIDeviceType desired = m_desired_device_types[i].load();
    if (GetDeviceType(i) != desired && !m_channel[i].has_recent_device_change)
      ChangeDeviceDeterministic(desired, i);
  }

  // Netplay sends the local pads of one poll in one packet.
  NetPlay::SetSIPollBatching(true);
  for (int i = 0; i < kMaxSIChannels; ++i)
  {
    Channel& channel = m_channel[i];
    if (!channel.device)
      continue;
    switch (channel.device->GetData(channel.in_hi, channel.in_lo))
    {
    case PollResult::NothingNew:
      // No data-ready bit is set in this case, so the guest sees the error bits in the input word
      // without a new interrupt cause.
      channel.in_hi |= kErrStat | kErrLatch;
      break;
    case PollResult::NewData:
      // Stays set until the guest reads one of the channel's input words.
      m_status |= kRdst << ChannelShift(i);
      break;
    case PollResult::NoResponse:
      SetNoResponse(i);
      channel.in_hi |= kErrStat | kErrLatch;
      break;
    }
  }
  NetPlay::SetSIPollBatching(false);
  // Runs once after all ports, so the line is set from the complete result of the poll.
  UpdateInterrupts();
}
} // namespace SerialInterface
