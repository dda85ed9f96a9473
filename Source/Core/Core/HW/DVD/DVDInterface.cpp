/*
 * Emulates the disc drive behind the guest's DI registers. A write with the start bit reaches
 * WriteControl and then ExecuteCommand, which either schedules a fixed-delay finish event or hands
 * timed pieces of a read to the DVD thread. Both routes are meant to end in CompleteCommand, which
 * moves the DMA registers on and raises the interrupt. Audio streaming runs beside this as a loop
 * that reschedules itself from its own completions. The drive phase and last error are shared by
 * all commands and decide which are refused, and disc changes go through timed events that end in
 * SetDisc.
 */
#include "Core/HW/DVD/DVDInterface.h"

#include <algorithm>
#include <array>
#include <utility>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/SampleSink.h"
#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/AudioInterface.h"
#include "Core/HW/DVD/AMMediaboard.h"
#include "Core/HW/DVD/DVDMath.h"
#include "Core/HW/DVD/DVDThread.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "Core/Movie.h"
#include "Core/System.h"
#include "DiscIO/Blob/Blob.h"
#include "DiscIO/DiscUtils.h"
#include "DiscIO/Volume/Filesystem.h"
#include "DiscIO/Volume/VolumeDisc.h"
#include "GameQuirks/GameQuirk.h"
#include "MMIO/MMIO.h"

namespace DVD
{
namespace
{
constexpr u64 kClusterSize = 0x8000;
// In a hashed partition a 0x8000-byte raw cluster carries this much data; the other 0x400 bytes
// are hashes. PlanTimedReads depends on the difference when it splits reads.
constexpr u64 kHashedClusterDataSize = 0x7C00;
constexpr u64 kReadaheadBufferSize = 0x100000;
constexpr u64 kLargeBlockSize = 0x200000;

// The two 12-byte sequences that unlock the drive's debug commands.
constexpr std::array<u32, 3> kUnlockSequence1 = {0xFF014D41, 0x54534849, 0x54410200};
constexpr std::array<u32, 3> kUnlockSequence2 = {0xFF004456, 0x442D4741, 0x4D450300};

// The event system carries one 64-bit value, so the target goes in the upper half and the kind in
// the lower. FinishExecutingCommandCallback undoes exactly this layout, so the two must change
// together.
u64 PackEvent(CompletionTarget target, InterruptKind kind)
{
  return (static_cast<u64>(target) << 32) | static_cast<u32>(kind);
}

// Cover yields 0 here because its flag lives in m_DICVR rather than m_DISR. Callers have to treat
// that kind separately before using the result.
u32 FlagOf(InterruptKind kind)
{
  switch (kind)
  {
  case InterruptKind::DeviceError:
    return DVDInterface::kDeviceErrorFlag;
  case InterruptKind::TransferComplete:
    return DVDInterface::kTransferCompleteFlag;
  case InterruptKind::Break:
    return DVDInterface::kBreakFlag;
  default:
    return 0;
  }
}

u32 MaskOf(InterruptKind kind)
{
  switch (kind)
  {
  case InterruptKind::DeviceError:
    return DVDInterface::kDeviceErrorMask;
  case InterruptKind::TransferComplete:
    return DVDInterface::kTransferCompleteMask;
  case InterruptKind::Break:
    return DVDInterface::kBreakMask;
  default:
    return 0;
  }
}

// Integer division drops any fraction of a tick: a clock of 486,000,000 ticks per second gives
// 486.
u32 TicksPerMicrosecond(const SystemTimers::SystemTimersManager& system_timers)
{
  return system_timers.GetTicksPerSecond() / 1000000;
}
} // namespace

DVDInterface::DVDInterface(Core::System& system, const Ports& ports)
    : m_system(system), m_core_timing(ports.core_timing), m_system_timers(ports.system_timers),
      m_memory(ports.memory), m_dvd_thread(ports.dvd_thread),
      m_audio_interface(ports.audio_interface), m_movie(ports.movie), m_interrupt(ports.interrupt)
{
}

DVDInterface::~DVDInterface() = default;

// The drive starts with no disc, so the cover bit is set and ResetDriveState picks the NoDisc
// phase. Events are registered before the first one is scheduled, since scheduling needs the
// registered handle.
void DVDInterface::Init()
{
  ASSERT(!IsDiscInside());

  m_dvd_thread.Start();

  m_DISR = 0;
  m_DICVR = kCoverOpen;
  m_DICMDBUF[0] = m_DICMDBUF[1] = m_DICMDBUF[2] = 0;
  m_DIMAR = 0;
  m_DILENGTH = 0;
  m_DICR = 0;
  m_DIIMMBUF = 0;
  m_DICFG = 1;

  ResetDriveState(false);
  // An insertion still pending when the last run ended has no event left to complete it.
  m_pending_insert_path.clear();

  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  m_auto_change_disc = core_timing.RegisterEvent(
      "AutoChangeDisc", CoreTiming::Bind<&DVDInterface::AutoChangeDiscCallback>(*this));
  m_eject_disc = core_timing.RegisterEvent(
      "EjectDisc", CoreTiming::Bind<&DVDInterface::EjectDiscCallback>(*this));
  m_insert_disc = core_timing.RegisterEvent(
      "InsertDisc", CoreTiming::Bind<&DVDInterface::InsertDiscCallback>(*this));
  m_finish_executing_command = core_timing.RegisterEvent(
      "FinishExecutingCommand",
      CoreTiming::Bind<&DVDInterface::FinishExecutingCommandCallback>(*this));

  // The streaming loop runs for as long as the emulation does.
  core_timing.ScheduleEvent(
      0, m_finish_executing_command,
      PackEvent(CompletionTarget::Streaming, InterruptKind::TransferComplete));

  // This must follow the register defaults above, because it replaces the open cover with a closed
  // one and adds a bit to the configuration value set there.
  if (m_system.IsTriforce())
  {
    AMMediaboard::Init(m_system);
    m_DICVR = 0;
    m_DICFG |= 8;
  }
}

void DVDInterface::Shutdown()
{
  m_dvd_thread.Shutdown();
  if (m_system.IsTriforce())
    AMMediaboard::Shutdown();
}

void DVDInterface::RegisterMMIO(MMIO::Mapping& mmio, u32 base, bool is_wii)
{
  mmio.Register<u32>(base | DI_STATUS_REGISTER, MMIO::DirectRead<u32>(&m_DISR),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           constexpr u32 kStored = kBreakRequest | kDeviceErrorMask |
                                                   kTransferCompleteMask | kBreakMask;
                           constexpr u32 kFlags =
                               kDeviceErrorFlag | kTransferCompleteFlag | kBreakFlag;
                           // The masks and the break request take the written value, while the
                           // flags are write-one-to-clear: a 1 acknowledges a pending flag and a 0
                           // leaves it as it was. A guest can therefore rewrite its masks without
                           // losing an interrupt that has not been handled yet.
                           m_DISR = (value & kStored) | (m_DISR & kFlags & ~value);
                           UpdateInterrupts();
                         }));
  mmio.Register<u32>(base | DI_COVER_REGISTER, MMIO::DirectRead<u32>(&m_DICVR),
                     MMIO::ComplexWrite<u32>(
                         [this](u32, u32 value)
                         {
                           // The open bit reflects the drive and ignores the write, the mask takes
                           // the written value, and the flag clears when a 1 is written to it.
                           m_DICVR = (m_DICVR & kCoverOpen) | (value & kCoverMask) |
                                     (m_DICVR & kCoverFlag & ~value);
                           UpdateInterrupts();
                         }));
  for (u32 i = 0; i < 3; ++i)
  {
    mmio.Register<u32>(base | (DI_COMMAND_0 + 4 * i), MMIO::DirectRead<u32>(&m_DICMDBUF[i]),
                       MMIO::DirectWrite<u32>(&m_DICMDBUF[i]));
  }
  // Clearing the low five bits keeps transfers 32-byte aligned. Outside Wii mode the high bits go
  // as well, so writing 0x81234567 stores 0x01234560.
  mmio.Register<u32>(base | DI_DMA_ADDRESS_REGISTER, MMIO::DirectRead<u32>(&m_DIMAR),
                     MMIO::DirectWrite<u32>(&m_DIMAR, is_wii ? 0xFFFFFFE0 : 0x03FFFFE0));
  mmio.Register<u32>(base | DI_DMA_LENGTH_REGISTER, MMIO::DirectRead<u32>(&m_DILENGTH),
                     MMIO::DirectWrite<u32>(&m_DILENGTH, 0xFFFFFFE0));
  mmio.Register<u32>(base | DI_DMA_CONTROL_REGISTER, MMIO::DirectRead<u32>(&m_DICR),
                     MMIO::ComplexWrite<u32>([this](u32, u32 value) { WriteControl(value); }));
  mmio.Register<u32>(base | DI_IMMEDIATE_DATA_BUFFER, MMIO::DirectRead<u32>(&m_DIIMMBUF),
                     MMIO::DirectWrite<u32>(&m_DIIMMBUF));
  mmio.Register<u32>(base | DI_CONFIG_REGISTER, MMIO::DirectRead<u32>(&m_DICFG),
                     MMIO::InvalidWrite<u32>());
}

void DVDInterface::WriteControl(u32 value)
{
  // The start bit stays set after ExecuteCommand returns while the completion is pending.
  // CompleteCommand clears it later and uses it to tell whether the guest still expects an
  // interrupt.
  m_DICR = value & 7;
  if (m_DICR & kTransferStart)
    ExecuteCommand(CompletionTarget::Guest);
}

void DVDInterface::RaiseInterrupt(InterruptKind kind)
{
  if (kind == InterruptKind::Cover)
    m_DICVR |= kCoverFlag;
  else
    m_DISR |= FlagOf(kind);
  UpdateInterrupts();
}

// This changes the register bit alone; the interrupt line follows at the next UpdateInterrupts
// call.
void DVDInterface::ClearInterrupt(InterruptKind kind)
{
  if (kind == InterruptKind::Cover)
    m_DICVR &= ~kCoverFlag;
  else
    m_DISR &= ~FlagOf(kind);
}

void DVDInterface::SetInterruptEnabled(InterruptKind kind, bool enabled)
{
  u32& reg = kind == InterruptKind::Cover ? m_DICVR : m_DISR;
  const u32 mask = kind == InterruptKind::Cover ? kCoverMask : MaskOf(kind);
  if (enabled)
    reg |= mask;
  else
    reg &= ~mask;
}

// The line is a level worked out afresh from both registers: it is high while at least one flag is
// set together with its own mask. Anything that changes a flag or a mask has to come through here
// before the guest can see the effect.
void DVDInterface::UpdateInterrupts()
{
  const bool set = ((m_DISR & kDeviceErrorMask) && (m_DISR & kDeviceErrorFlag)) ||
                   ((m_DISR & kTransferCompleteMask) && (m_DISR & kTransferCompleteFlag)) ||
                   ((m_DISR & kBreakMask) && (m_DISR & kBreakFlag)) ||
                   ((m_DICVR & kCoverMask) && (m_DICVR & kCoverFlag));
  m_interrupt.Set(set);
  // The guest should see the interrupt promptly.
  m_core_timing.ForceExceptionCheck(50);
}

bool DVDInterface::IsDiscInside() const
{
  return m_dvd_thread.DiscPresent();
}

// Returns streaming, error and read-ahead state to idle, then derives the phase from the disc now
// in the DVD thread, so a swap must be finished before the call. Without spinup a present disc
// lands in DiscChanged, which CheckDriveReady refuses.
void DVDInterface::ResetDriveState(bool spinup)
{
  m_streaming = false;
  m_stop_after_track = false;
  m_stream_position = 0;
  m_track_start = 0;
  m_track_length = 0;
  m_queued_start = 0;
  m_queued_length = 0;
  m_pending_blocks = 0;
  m_streaming_enabled = false;
  m_stream_buffer_setting = 0;
  m_drive_error = DriveError::None;
  // Equal start and end ticks mean that no read-ahead exists; PlanTimedReads tests for this before
  // it uses the offsets.
  m_readahead_start_ticks = 0;
  m_readahead_end_ticks = 0;
  m_readahead_start_offset = 0;
  m_readahead_end_offset = 0;

  if (!IsDiscInside())
    m_drive_phase = DrivePhase::NoDisc;
  else
    m_drive_phase = spinup ? DrivePhase::DiscIdNotRead : DrivePhase::DiscChanged;
}

// On refusal the reason is left in m_drive_error for a later 0xE0 command to report, so callers
// need to set only the interrupt kind. The ReadyNoReads and Ready phases pass.
bool DVDInterface::CheckDriveReady()
{
  if (!IsDiscInside())
  {
    ERROR_LOG_FMT(DVD, "No disc inside.");
    m_drive_error = DriveError::NoDisc;
    return false;
  }
  switch (m_drive_phase)
  {
  case DrivePhase::DiscChanged:
    ERROR_LOG_FMT(DVD, "Disc changed (motor stopped).");
    m_drive_error = DriveError::DiscChanged;
    return false;
  case DrivePhase::MotorStopped:
    ERROR_LOG_FMT(DVD, "Motor stopped.");
    m_drive_error = DriveError::MotorStopped;
    return false;
  case DrivePhase::DiscIdNotRead:
    // On this system commands are accepted without a preceding disc ID read.
    if (m_system.IsTriforce())
      return true;
    ERROR_LOG_FMT(DVD, "Disc id not read.");
    m_drive_error = DriveError::DiscIdNotRead;
    return false;
  default:
    return true;
  }
}

// Commands without timed disc data finish 300 microseconds later; at 486 ticks per microsecond
// that is 145,800 ticks. The delay lets the guest's register write return before the completion
// arrives.
void DVDInterface::ScheduleFinish(CompletionTarget target, InterruptKind kind)
{
  m_core_timing.ScheduleEvent(s64{TicksPerMicrosecond(m_system_timers)} * 300,
                              m_finish_executing_command, PackEvent(target, kind));
}

// The offset counts 32-bit words, so it is widened before the multiplication by 4 to reach past 4
// GiB. The same length is passed for disc and buffer, so the clamp in QueueDiscRead has no effect
// here.
void DVDInterface::ReadForIOS(u32 offset_in_words, u32 length, u32 output_address,
                              const DiscIO::Partition& partition, CompletionTarget target)
{
  // The first data read moves the drive to Ready, after which command 0xE4 can no longer change
  // the streaming configuration.
  if (m_drive_phase == DrivePhase::ReadyNoReads)
    m_drive_phase = DrivePhase::Ready;
  InterruptKind kind;
  if (!QueueDiscRead(u64{offset_in_words} * 4, output_address, length, length, partition, target,
                     &kind))
  {
    ScheduleFinish(target, InterruptKind::DeviceError);
  }
}

void DVDInterface::FailOutOfBoundsRead(CompletionTarget target)
{
  INFO_LOG_FMT(DVD, "Forcing an out-of-bounds disc read.");
  if (m_drive_phase == DrivePhase::ReadyNoReads)
    m_drive_phase = DrivePhase::Ready;
  m_drive_error = DriveError::OutOfRange;
  ScheduleFinish(target, InterruptKind::DeviceError);
}

// On success the queued pieces carry the completion, so the caller must not schedule another one.
// On false nothing was queued, and the caller has to finish the command with the kind stored here.
bool DVDInterface::QueueDiscRead(u64 dvd_offset, u32 output_address, u32 dvd_length,
                                 u32 output_length, const DiscIO::Partition& partition,
                                 CompletionTarget target, InterruptKind* kind)
{
  if (!CheckDriveReady())
  {
    *kind = InterruptKind::DeviceError;
    return false;
  }

  *kind = InterruptKind::TransferComplete;
  // Clamping comes before the bounds check, so a request is judged by the bytes it will really
  // transfer and not by the length the guest asked for.
  if (output_length < dvd_length)
  {
    WARN_LOG_FMT(DVD, "Detected an attempt to read more data from the DVD than what fits "
                      "inside the out buffer. Clamping.");
    dvd_length = output_length;
  }

  // m_disc_end is exclusive: a read that ends exactly there is accepted. The sum is formed in 64
  // bits and cannot wrap for 32-bit word offsets.
  if (dvd_offset + dvd_length > m_disc_end)
  {
    m_drive_error = DriveError::OutOfRange;
    *kind = InterruptKind::DeviceError;
    return false;
  }

  PlanTimedReads(dvd_offset, dvd_length, partition, output_address, target);
  return true;
}

// Decodes the three command words and acts on them. A case that hands a read to the DVD thread
// returns early; the others break out of the switch and share the single ScheduleFinish at the
// end, so a new case must do one or the other and not both.
void DVDInterface::ExecuteCommand(CompletionTarget target)
{
  if (m_system.IsTriforce())
  {
    // The media board sees every command first; it hands back only the disc reads it does not
    // serve, with the command byte where the drive expects it.
    std::array<u32, 3> words{m_DICMDBUF[0], m_DICMDBUF[1], m_DICMDBUF[2]};
    const bool for_drive = AMMediaboard::ExecuteCommand(words, m_DIIMMBUF, m_DIMAR, m_DILENGTH);
    std::copy(words.begin(), words.end(), m_DICMDBUF);
    if (!for_drive)
    {
      // A command served by the media board completes inside the register write, without an event.
      // The start bit, DMA address and length are therefore brought to their finished state here,
      // as CompleteCommand would do it.
      m_DICR &= ~kTransferStart;
      m_DIMAR += m_DILENGTH;
      m_DILENGTH = 0;
      m_DISR |= FlagOf(InterruptKind::TransferComplete);
      m_drive_error = DriveError::None;
      UpdateInterrupts();
      return;
    }
    // The board leaves the command in the low byte while the decoder below reads the top one. A
    // value of 0xA8 becomes 0xA8000000, whose low byte of 0 selects the plain data read.
    m_DICMDBUF[0] <<= 24;
  }

  const u32 command_0 = m_DICMDBUF[0];
  const u32 command_1 = m_DICMDBUF[1];
  const u32 command_2 = m_DICMDBUF[2];
  // For example, 0xE1010000 splits into opcode 0xE1 and subcommand 1, which stops the audio
  // stream.
  const u8 opcode = static_cast<u8>(command_0 >> 24);
  const u8 subcommand = static_cast<u8>(command_0 >> 16);

  // Each new command clears the last error except the error request itself, which would otherwise
  // wipe the value it is about to report.
  if (opcode != 0xE0)
    m_drive_error = DriveError::None;

  InterruptKind kind = InterruptKind::TransferComplete;
  // Records the reason for 0xE0 to return and turns the shared completion into a device error.
  const auto fail = [&](DriveError error)
  {
    m_drive_error = error;
    kind = InterruptKind::DeviceError;
  };
  Memory::MemoryManager& memory = m_memory;

  switch (opcode)
  {
  case 0x12:
    INFO_LOG_FMT(DVD, "DVDLowInquiry (Buffer {:#010x}, {:#x})", m_DIMAR, m_DILENGTH);
    // The reply is in guest memory at once, well before the completion interrupt that tells the
    // guest to look at it.
    memory.Write_U32(0x00000002, m_DIMAR);
    memory.Write_U32(0x20060526, m_DIMAR + 4);
    memory.Write_U32(0x41000000, m_DIMAR + 8);
    break;

  case 0x55:
    INFO_LOG_FMT(DVD, "SetExtension");
    fail(DriveError::InvalidCommand);
    break;

  case 0xA4:
    INFO_LOG_FMT(DVD, "DVDLowReportKey");
    fail(DriveError::InvalidCommand);
    break;

  case 0xA8:
    // Reads keep their subcommand in the lowest byte, unlike the audio commands, which use bits 16
    // to 23.
    switch (command_0 & 0xFF)
    {
    case 0x00:
      INFO_LOG_FMT(DVD,
                   "Read: DVDOffset={:08x}, DMABuffer = {:08x}, SrcLength = {:08x}, DMALength = "
                   "{:08x}",
                   u64{command_1} * 4, m_DIMAR, command_2, m_DILENGTH);
      if (m_drive_phase == DrivePhase::ReadyNoReads)
        m_drive_phase = DrivePhase::Ready;
      if (QueueDiscRead(u64{command_1} * 4, m_DIMAR, command_2, m_DILENGTH, DiscIO::PARTITION_NONE,
                        target, &kind))
      {
        return;
      }
      break;

    case 0x40:
    {
      INFO_LOG_FMT(DVD, "Read DiscID: buffer {:08x}", m_DIMAR);
      // The phase has to advance before the readiness check, because DiscIdNotRead would refuse
      // the very command that leaves that phase. A first ID read leads to ReadyNoReads, where
      // streaming can still be configured, and a second one leads to Ready.
      if (m_drive_phase == DrivePhase::DiscIdNotRead)
        m_drive_phase = DrivePhase::ReadyNoReads;
      else if (m_drive_phase == DrivePhase::ReadyNoReads)
        m_drive_phase = DrivePhase::Ready;
      if (!CheckDriveReady())
      {
        kind = InterruptKind::DeviceError;
        break;
      }
      u32 length = 32;
      if (m_DILENGTH < length)
      {
        WARN_LOG_FMT(DVD, "Detected an attempt to read more data from the DVD than what fits "
                          "inside the out buffer. Clamping.");
        length = m_DILENGTH;
      }
      if (length > m_disc_end)
      {
        fail(DriveError::OutOfRange);
        break;
      }
      PlanTimedReads(0, length, DiscIO::PARTITION_NONE, m_DIMAR, target);
      return;
    }

    default:
      ERROR_LOG_FMT(DVD, "Unknown read subcommand: {:08x}", command_0);
      break;
    }
    break;

  // The modelled head position does not move, so a seek neither speeds up nor slows down the read
  // that follows.
  case 0xAB:
    INFO_LOG_FMT(DVD, "Seek: offset={:09x} (ignoring)", u64{command_1} * 4);
    break;

  case 0xAD:
    switch (subcommand)
    {
    case 0:
      ERROR_LOG_FMT(DVD, "DVDLowReadDvdPhysical");
      break;
    case 1:
      ERROR_LOG_FMT(DVD, "DVDLowReadDvdCopyright");
      break;
    case 2:
      ERROR_LOG_FMT(DVD, "DVDLowReadDvdDiscKey");
      break;
    default:
      ERROR_LOG_FMT(DVD, "Unknown 0xAD subcommand in {:08x}", command_0);
      break;
    }
    fail(DriveError::InvalidCommand);
    break;

  case 0xD0:
    ERROR_LOG_FMT(DVD, "DVDLowReadDvd");
    fail(DriveError::InvalidCommand);
    break;
  case 0xD1:
    ERROR_LOG_FMT(DVD, "DVDLowReadDvdConfig");
    fail(DriveError::InvalidCommand);
    break;
  case 0xD2:
    ERROR_LOG_FMT(DVD, "DVDLowStopLaser");
    ReportGameQuirk(GameQuirk::UsesDVDLowStopLaser);
    fail(DriveError::InvalidCommand);
    break;
  case 0xD9:
    ERROR_LOG_FMT(DVD, "DVDLowOffset");
    ReportGameQuirk(GameQuirk::UsesDVDLowOffset);
    fail(DriveError::InvalidCommand);
    break;

  case 0xDA:
  {
    WARN_LOG_FMT(DVD, "DVDLowReadDiskBca: the disc has no burst cutting area; sending zeros");
    ReportGameQuirk(GameQuirk::UsesDVDLowReadDiskBca);
    static constexpr std::array<u8, 64> kBurstCuttingArea{};
    memory.CopyToEmu(m_DIMAR, kBurstCuttingArea.data(), kBurstCuttingArea.size());
    break;
  }

  case 0xDB:
    ERROR_LOG_FMT(DVD, "DVDLowRequestDiscStatus");
    ReportGameQuirk(GameQuirk::UsesDVDLowRequestDiscStatus);
    fail(DriveError::InvalidCommand);
    break;
  case 0xDC:
    ERROR_LOG_FMT(DVD, "DVDLowRequestRetryNumber");
    ReportGameQuirk(GameQuirk::UsesDVDLowRequestRetryNumber);
    fail(DriveError::InvalidCommand);
    break;
  case 0xDD:
    ERROR_LOG_FMT(DVD, "DVDLowSetMaximumRotation");
    fail(DriveError::InvalidCommand);
    break;
  case 0xDF:
    ERROR_LOG_FMT(DVD, "DVDLowSerMeasControl");
    ReportGameQuirk(GameQuirk::UsesDVDLowSerMeasControl);
    fail(DriveError::InvalidCommand);
    break;

  case 0xE0:
  {
    // Phase values 0 and 1 both report 0 and higher ones report one less, so a phase value of 3
    // puts 2 in the top byte, giving 0x02000000 before the error code is merged in.
    const u32 phase = static_cast<u32>(m_drive_phase);
    const u32 status = ((phase == 0 ? 0 : phase - 1) << 24) | static_cast<u32>(m_drive_error);
    INFO_LOG_FMT(DVD, "Requesting error... ({:#010x})", status);
    m_DIIMMBUF = status;
    // Reporting consumes the error: a second request in a row returns the phase with no error.
    m_drive_error = DriveError::None;
    break;
  }

  case 0xE1:
    if (!CheckDriveReady())
    {
      ERROR_LOG_FMT(DVD, "Cannot play audio (command {:08x})", command_0);
      kind = InterruptKind::DeviceError;
      break;
    }
    // Streaming has to be switched on by command 0xE4 before this one, and 0xE4 is itself refused
    // once the drive is Ready.
    if (!m_streaming_enabled)
    {
      ERROR_LOG_FMT(DVD,
                    "Attempted to change playing audio while audio is disabled!  ({:08x} {:08x} "
                    "{:08x})",
                    command_0, command_1, command_2);
      fail(DriveError::StreamingDisabled);
      break;
    }
    if (m_drive_phase == DrivePhase::ReadyNoReads)
      m_drive_phase = DrivePhase::Ready;
    switch (subcommand)
    {
    case 0:
    {
      const u64 offset = u64{command_1} * 4;
      INFO_LOG_FMT(DVD, "(Audio) Start stream: offset: {:08x} length: {:08x}", offset, command_2);
      // A start with offset and length both 0 is the request to end after the current track. While
      // it is pending, further starts are ignored, so the queued track cannot change underneath
      // it.
      if (offset == 0 && command_2 == 0)
      {
        m_stop_after_track = true;
      }
      else if (!m_stop_after_track)
      {
        // The request is stored as the next track in every case and also becomes the current one
        // when nothing plays. A lone start is thus its own successor, and the track loops until
        // another is queued or a stop is requested.
        m_queued_start = offset;
        m_queued_length = command_2;
        if (!m_streaming)
        {
          m_track_start = offset;
          m_track_length = command_2;
          m_stream_position = offset;
          m_adpcm_decoder.Reset();
          m_streaming = true;
        }
      }
      break;
    }
    case 1:
      INFO_LOG_FMT(DVD, "(Audio) Stop stream");
      // Playback ends without waiting for the track. The streaming loop itself keeps running and
      // issues no further reads.
      m_streaming = false;
      break;
    default:
      ERROR_LOG_FMT(DVD, "Invalid audio command!  ({:08x} {:08x} {:08x})", command_0, command_1,
                    command_2);
      fail(DriveError::InvalidAudioCommand);
      break;
    }
    break;

  case 0xE2:
    if (!CheckDriveReady())
    {
      ERROR_LOG_FMT(DVD, "Attempted to request audio status in an invalid state!");
      kind = InterruptKind::DeviceError;
      break;
    }
    if (!m_streaming_enabled)
    {
      ERROR_LOG_FMT(DVD, "Attempted to request audio status while audio is disabled!");
      fail(DriveError::StreamingDisabled);
      break;
    }
    switch (subcommand)
    {
    case 0:
      m_DIIMMBUF = m_streaming ? 1 : 0;
      INFO_LOG_FMT(DVD,
                   "(Audio): Stream Status: Request Audio status AudioPos:{:08x}/{:08x} "
                   "CurrentStart:{:08x} CurrentLength:{:08x}",
                   m_stream_position, m_track_start + m_track_length, m_track_start,
                   m_track_length);
      break;
    case 1:
      // The position is given in 32-bit words, rounded down to 0x2000 words or 32 KiB. Byte
      // position 0x19000 is word 0x6400 and reads back as 0x6000.
      m_DIIMMBUF = static_cast<u32>(m_stream_position >> 2) & ~0x1FFFu;
      INFO_LOG_FMT(DVD, "(Audio): Stream Status: Request Audio status AudioPos:{:08x}",
                   m_stream_position);
      break;
    case 2:
      m_DIIMMBUF = static_cast<u32>(m_track_start >> 2);
      INFO_LOG_FMT(DVD, "(Audio): Stream Status: Request Audio status CurrentStart:{:08x}",
                   m_track_start);
      break;
    case 3:
      m_DIIMMBUF = m_track_length;
      INFO_LOG_FMT(DVD, "(Audio): Stream Status: Request Audio status CurrentLength:{:08x}",
                   m_track_length);
      break;
    default:
      ERROR_LOG_FMT(DVD, "Invalid audio status command!  ({:08x} {:08x} {:08x})", command_0,
                    command_1, command_2);
      fail(DriveError::InvalidAudioCommand);
      break;
    }
    break;

  case 0xE3:
    StopMotor(target);
    break;

  case 0xE4:
    if (!CheckDriveReady())
    {
      ERROR_LOG_FMT(DVD, "Attempted to change DTK configuration in an invalid state!");
      kind = InterruptKind::DeviceError;
      break;
    }
    // Streaming can be configured in the gap between reading the disc ID and the first data or
    // audio command; a Ready drive rejects it.
    if (m_drive_phase == DrivePhase::Ready)
    {
      ERROR_LOG_FMT(DVD, "Attempted to change DTK configuration after a read has been made!");
      fail(DriveError::StreamConfigLocked);
      break;
    }
    // Bit 16 switches streaming on and the low four bits carry the buffer setting, so 0xE401000A
    // enables it with setting 10.
    ConfigureStreaming((command_0 >> 16) & 1, static_cast<u8>(command_0 & 0xF));
    break;

  case 0xEE:
    INFO_LOG_FMT(DVD, "SetStatus");
    fail(DriveError::InvalidCommand);
    break;

  case 0xFE:
    ERROR_LOG_FMT(DVD, "Unsupported DVD Drive debug command {:#010x}", command_0);
    fail(DriveError::InvalidCommand);
    break;

  case 0xFF:
  {
    // The outcome is logged and changes no drive state; a failed comparison still completes
    // normally.
    const std::array<u32, 3> words = {command_0, command_1, command_2};
    if (words == kUnlockSequence1)
      INFO_LOG_FMT(DVD, "Unlock test 1 passed");
    else if (words == kUnlockSequence2)
      INFO_LOG_FMT(DVD, "Unlock test 2 passed");
    else
      INFO_LOG_FMT(DVD, "Unlock test failed");
    break;
  }

  default:
    ERROR_LOG_FMT(DVD, "Unknown command {:#010x} (Buffer {:#010x}, {:#x})", command_0, m_DIMAR,
                  m_DILENGTH);
    PanicAlertFmt("Unknown DVD command {0:08x} - fatal error", command_0);
    fail(DriveError::InvalidCommand);
    break;
  }

  ScheduleFinish(target, kind);
}

// Called in the middle of a command, whose own completion ExecuteCommand schedules afterwards.
// Bits 17 and 20 select eject and kill: 0xE3020000 ejects, while 0xE3120000 sets both, which
// suppresses the eject.
void DVDInterface::StopMotor(CompletionTarget)
{
  const u32 command_0 = m_DICMDBUF[0];
  const bool eject = (command_0 & (1u << 17)) != 0;
  const bool kill = (command_0 & (1u << 20)) != 0;
  INFO_LOG_FMT(DVD, "DVDLowStopMotor{}{}", eject ? " eject" : "", kill ? " kill!" : "");

  // The NoDisc and DiscChanged phases are kept, so that later commands still report those
  // conditions and not merely a stopped motor.
  if (m_drive_phase == DrivePhase::Ready || m_drive_phase == DrivePhase::ReadyNoReads ||
      m_drive_phase == DrivePhase::DiscIdNotRead)
  {
    m_drive_phase = DrivePhase::MotorStopped;
  }

  // Input movies are not played back by this build, so nothing else can own the disc change.
  if (Config::Get(Config::MAIN_AUTO_DISC_CHANGE) && !m_auto_disc_change_paths.empty() &&
      m_dvd_thread.IsRunningGameDisc())
  {
    // A plain eject changes the disc at once, while a mere motor stop or a kill waits half a
    // second. Either way the event replaces the manual eject below, as RequestDiscChange does its
    // own.
    const u64 delay = eject && !kill ? 0 : m_system_timers.GetTicksPerSecond() / 2;
    m_core_timing.ScheduleEvent(static_cast<s64>(delay), m_auto_change_disc);
    Core::DisplayMessage("Changing discs automatically...", 5000);
  }
  else if (eject && !kill)
  {
    const Core::CPUThreadGuard guard(m_system);
    ScheduleEject(guard, EjectOrigin::Guest);
  }
}

// The single end point for finish events and for reads. Register updates come first, so the guest
// finds the final address and length when the interrupt arrives.
void DVDInterface::CompleteCommand(CompletionTarget target, InterruptKind kind, s64 cycles_late,
                                   std::span<const u8> data)
{
  u32 transfer_size = 0;
  switch (target)
  {
  case CompletionTarget::None:
    // An intermediate piece advances the registers by its own size, and the last piece takes
    // whatever length remains. A 0x10000-byte read in two pieces leaves 0x8000 after the first and
    // 0 after the second. Streaming data bypasses the DMA registers and counts as 0.
    transfer_size = static_cast<u32>(data.size());
    break;
  case CompletionTarget::Guest:
  case CompletionTarget::IOS:
    transfer_size = m_DILENGTH;
    break;
  default:
    break;
  }

  if (kind == InterruptKind::TransferComplete)
  {
    m_DIMAR += transfer_size;
    m_DILENGTH -= transfer_size;
  }

  switch (target)
  {
  case CompletionTarget::Guest:
    // If the guest cleared the start bit in the meantime, the completion raises no interrupt.
    if (m_DICR & kTransferStart)
    {
      m_DICR &= ~kTransferStart;
      if (kind == InterruptKind::Cover)
        m_DICVR |= kCoverFlag;
      else
        m_DISR |= FlagOf(kind);
      UpdateInterrupts();
    }
    break;
  case CompletionTarget::IOS:
    // The Wii system software's DI device takes these; this build has no IOS kernel.
    WARN_LOG_FMT(DVD, "A command for the IOS DI device completed, but no IOS kernel runs");
    break;
  case CompletionTarget::Streaming:
    DTKStreamingCallback(kind, data, cycles_late);
    break;
  default:
    break;
  }
}

void DVDInterface::FinishExecutingCommandCallback(u64 userdata, s64 cycles_late)
{
  const auto target = static_cast<CompletionTarget>(userdata >> 32);
  const auto kind = static_cast<InterruptKind>(static_cast<u32>(userdata));
  CompleteCommand(target, kind, cycles_late);
}

// Splits a read at cluster borders and gives each piece a completion time from a model of the
// drive: a buffer of up to 1 MiB filled by read-ahead, and a head at a raw disc offset. Buffered
// pieces cost bus time, the cluster under the head costs a raw read, and others cost a seek first.
// Finally it plans the read-ahead that the next call will find.
void DVDInterface::PlanTimedReads(u64 dvd_offset, u32 length, const DiscIO::Partition& partition,
                                  u32 output_address, CompletionTarget target)
{
  DVDThread& dvd_thread = m_dvd_thread;
  const s64 now = m_core_timing.GetTicks();
  const u32 ticks_per_second = m_system_timers.GetTicksPerSecond();
  const double tps = static_cast<double>(ticks_per_second);
  const bool wii_disc = dvd_thread.GetDiscType() == DiscIO::Platform::WiiDisc;
  // The timing works on raw disc offsets rounded down to a cluster, so raw offset 0x12345 belongs
  // to cluster 0x10000.
  const u64 first_cluster =
      dvd_thread.PartitionOffsetToRawOffset(dvd_offset, partition) & ~(kClusterSize - 1);

  u64 buffer_start = 0;
  u64 buffer_end = 0;
  u64 head = 0;
  if (Config::Get(Config::MAIN_FAST_DISC_SPEED))
  {
    // With fast disc speed the window covers every offset, so each piece costs just the fixed
    // overhead and the bus transfer.
    buffer_end = ~u64{0};
  }
  else if (m_readahead_start_ticks != m_readahead_end_ticks)
  {
    // The window ends where the planned read-ahead ends and reaches back 1 MiB, clamped at 0 so
    // the unsigned subtraction cannot wrap. An end of 0x180000 gives a start of 0x80000.
    buffer_start = m_readahead_end_offset > kReadaheadBufferSize
                       ? m_readahead_end_offset - kReadaheadBufferSize
                       : 0;
    if (now >= m_readahead_end_ticks)
    {
      head = m_readahead_end_offset;
    }
    else if (now <= m_readahead_start_ticks)
    {
      // The read-ahead has not begun yet (the previous read is still in flight).
      head = m_readahead_start_offset & ~(kClusterSize - 1);
    }
    else
    {
      const u64 elapsed = static_cast<u64>(now - m_readahead_start_ticks);
      const u64 duration = static_cast<u64>(m_readahead_end_ticks - m_readahead_start_ticks);
      // Progress is interpolated linearly and rounded down to whole clusters. Halfway from
      // 0x100000 to 0x1F8000 the exact point is 0x17C000, so the head counts as being at 0x178000.
      // The duration cannot be 0, since this branch requires the present to lie strictly between
      // start and end.
      head = (m_readahead_start_offset +
              elapsed * (m_readahead_end_offset - m_readahead_start_offset) / duration) &
             ~(kClusterSize - 1);
    }
    buffer_end = head;
    // A read from before the window discards the buffer, but the head keeps its position so that
    // the seek back is charged at its real distance.
    if (first_cluster < buffer_start)
      buffer_start = buffer_end = 0;
  }

  // The fixed cost of a read command: 600 microseconds.
  s64 ticks = s64{ticks_per_second / 1000000} * 600;

  // Pieces are cut in partition data offsets while the cluster counter steps through raw ones.
  // With hashes, 0x7C00 bytes of data therefore correspond to one raw step of 0x8000.
  const u64 limit = partition != DiscIO::PARTITION_NONE && dvd_thread.HasWiiHashes(partition)
                        ? kHashedClusterDataSize
                        : kClusterSize;
  bool seek = false;

  u64 offset = dvd_offset;
  u32 address = output_address;
  u64 cluster = first_cluster;
  u64 last_cluster = first_cluster;
  u32 remaining = length;
  while (remaining > 0)
  {
    // The first piece stops at the next border: offset 0x7000 with length 0x2000 gives 0x1000 and
    // 0x1000 bytes unhashed, or 0xC00 and 0x1400 bytes with hashes.
    const u32 piece = static_cast<u32>(std::min<u64>(remaining, limit - offset % limit));

    if (cluster >= buffer_start && cluster < buffer_end)
    {
      // Already buffered: only the bus transfer at 32 MiB/s.
      ticks += static_cast<s64>((u64{piece} * ticks_per_second) >> 25);
    }
    else if (cluster == head)
    {
      // A whole cluster is charged even when the piece needs less of it, as the drive reads in
      // these units.
      ticks += static_cast<s64>(RawReadSeconds(cluster, kClusterSize, wii_disc) * tps);
      head = cluster + kClusterSize;
    }
    else
    {
      seek = true;
      // The seek is added first because the rotational wait depends on the moment the head
      // arrives, which is why absolute time is passed below. The head then sits right behind this
      // cluster, so the rest of the request continues as sequential reading.
      const s64 after_seek = static_cast<s64>(SeekSeconds(head, cluster) * tps) + ticks;
      ticks = static_cast<s64>(
          RotationalLatencySeconds(cluster, static_cast<double>(now + after_seek) / tps, wii_disc) *
              tps +
          static_cast<double>(after_seek));
      head = cluster + kClusterSize;
    }

    // The ticks accumulate over the loop, so later pieces finish later. Just the final piece
    // carries the real target, which keeps the guest from being interrupted before all its data
    // has arrived.
    dvd_thread.QueueReadToGuest(address, offset, piece, partition,
                                remaining == piece ? target : CompletionTarget::None, ticks);

    last_cluster = cluster;
    address += piece;
    offset += piece;
    cluster += kClusterSize;
    remaining -= piece;
  }

  const u64 next = last_cluster + kClusterSize;
  // A read that ends within the first two clusters of the window leaves the current read-ahead
  // running. With a window from 0x80000, a last cluster of 0x88000 keeps the plan and one of
  // 0x90000 replaces it.
  if (next - buffer_start <= 0x10000 && buffer_start < buffer_end)
    return;

  m_readahead_start_offset = std::max(buffer_end, next);
  // 0xF8000 is 1 MiB less one cluster, so the next window begins one cluster before the last one
  // read. After a seek the end is at least 1 MiB past the first cluster, which makes a difference
  // when the request touched a single cluster.
  m_readahead_end_offset = last_cluster + 0xF8000;
  if (seek)
    m_readahead_end_offset = std::max(m_readahead_end_offset, first_cluster + kReadaheadBufferSize);
  // Read-ahead begins once the last piece has been delivered; a request arriving earlier finds the
  // head at the start offset.
  m_readahead_start_ticks = now + ticks;
  m_readahead_end_ticks =
      m_readahead_start_ticks +
      static_cast<s64>(RawReadSeconds(m_readahead_start_offset,
                                      m_readahead_end_offset - m_readahead_start_offset, wii_disc) *
                       tps);
}

bool DVDInterface::HasNonstandardFileSystem(const DiscIO::VolumeDisc& disc) const
{
  if (disc.GetVolumeType() == DiscIO::Platform::WiiDisc)
    return disc.GetGamePartition() == DiscIO::PARTITION_NONE;
  return disc.GetGameID() == "DTLX01" || !disc.GetFileSystem(DiscIO::PARTITION_NONE);
}

// Inserts, swaps or, with a null disc, removes the medium. The order matters: the size is read
// while this function still owns the disc, the cover change is judged against the old register
// value, and the drive state is reset after the swap because the new phase depends on whether a
// disc is present.
void DVDInterface::SetDisc(std::unique_ptr<DiscIO::VolumeDisc> disc,
                           std::optional<std::vector<std::string>> auto_disc_change_paths)
{
  if (disc)
  {
    u64 size = disc->GetDataSize();
    const DiscIO::DataSizeType size_type = disc->GetDataSizeType();
    if (size_type == DiscIO::DataSizeType::Accurate && size == kGameCubeDiscSize)
    {
      m_disc_end = kGameCubeDiscSize;
    }
    else
    {
      // When the image cannot state its exact size, the highest offset its contents refer to
      // serves as the lower bound. It is then rounded up to a standard disc size, so reads up to
      // the physical end are still accepted.
      if (size_type != DiscIO::DataSizeType::Accurate)
        size = DiscIO::GetHighestReferencedOffset(*disc);
      const bool gamecube_size = disc->GetVolumeType() == DiscIO::Platform::GameCubeDisc ||
                                 HasNonstandardFileSystem(*disc);
      if (gamecube_size && size <= kGameCubeDiscSize)
        m_disc_end = kGameCubeDiscSize;
      else
        m_disc_end = size <= kSingleLayerMaxDataSize ? kSingleLayerDiscSize : kDualLayerDiscSize;
    }
    if (size_type != DiscIO::DataSizeType::Accurate)
      WARN_LOG_FMT(DVD, "Unknown disc size, guessing {0} bytes", m_disc_end);

    const DiscIO::BlobReader& reader = disc->GetBlobReader();
    // Written on every insertion, true or false, so that a setting left by the previous disc does
    // not carry over.
    Config::SetCurrent(Config::SESSION_SHOULD_FAKE_ERROR_001,
                       m_system.IsWii() && reader.GetBlobType() == DiscIO::BlobType::Directory);

    if (!reader.HasFastRandomAccessInBlock() && reader.GetBlockSize() > kLargeBlockSize)
    {
      // The on-screen display shows these once it exists; until then they go to the log.
      Core::DisplayMessage("You are running a disc image with a very large block size.", 60000);
      Core::DisplayMessage("This will likely lead to performance problems.", 60000);
      Core::DisplayMessage("You can use Orvex's convert feature to reduce the block size.", 60000);
    }
  }

  // An absent list leaves the present one untouched, which is how the eject and insert callbacks
  // preserve it across a disc change.
  if (auto_disc_change_paths)
  {
    ASSERT_MSG(DIO, auto_disc_change_paths->size() != 1,
               "Cannot automatically change between one disc");
    m_auto_disc_change_paths = std::move(*auto_disc_change_paths);
    m_auto_disc_change_index = 0;
  }

  // Noted now because the pointer is moved away on the next line.
  const bool has_disc = disc != nullptr;
  m_dvd_thread.SwapDisc(std::move(disc));

  const bool was_open = (m_DICVR & kCoverOpen) != 0;
  if (has_disc)
    m_DICVR &= ~kCoverOpen;
  else
    m_DICVR |= kCoverOpen;
  // Equal values mean the cover changed state: it was open and a disc went in, or it was closed
  // and the disc came out. Replacing one disc directly by another raises nothing.
  if (was_open == has_disc)
    RaiseInterrupt(InterruptKind::Cover);

  ResetDriveState(false);
}

// Ejects at once and inserts one second later, so the guest sees an open cover in between. The
// pending path doubles as the busy marker: a second request is turned down until
// InsertDiscCallback has cleared it.
void DVDInterface::RequestDiscChange(const Core::CPUThreadGuard&, const std::string& path)
{
  if (!m_pending_insert_path.empty())
  {
    PanicAlertFmt("A disc is already about to be inserted.");
    return;
  }

  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  core_timing.ScheduleEvent(0, m_eject_disc, 0, CoreTiming::FromThread::ANY);
  m_pending_insert_path = path;
  core_timing.ScheduleEvent(m_system_timers.GetTicksPerSecond(), m_insert_disc, 0,
                            CoreTiming::FromThread::ANY);
  m_movie.SignalDiscChange(path);

  const auto entry =
      std::find(m_auto_disc_change_paths.begin(), m_auto_disc_change_paths.end(), path);
  // Choosing a listed disc moves the automatic sequence to it, at the first match if the path
  // occurs twice. An unlisted disc empties the list and so ends automatic changing.
  if (entry != m_auto_disc_change_paths.end())
    m_auto_disc_change_index = static_cast<u64>(entry - m_auto_disc_change_paths.begin());
  else
    m_auto_disc_change_paths.clear();
}

void DVDInterface::ScheduleEject(const Core::CPUThreadGuard&, EjectOrigin)
{
  m_core_timing.ScheduleEvent(0, m_eject_disc, 0, CoreTiming::FromThread::ANY);
}

bool DVDInterface::AutoChangeDisc(const Core::CPUThreadGuard& guard)
{
  if (m_auto_disc_change_paths.empty())
    return false;
  // The index wraps, so three discs run 0, 1, 2 and back to 0. The empty check above also keeps
  // the modulus from being 0.
  m_auto_disc_change_index = (m_auto_disc_change_index + 1) % m_auto_disc_change_paths.size();
  RequestDiscChange(guard, m_auto_disc_change_paths[m_auto_disc_change_index]);
  return true;
}

bool DVDInterface::UpdateRunningGameMetadata(std::optional<u64> title_id)
{
  if (!IsDiscInside())
    return false;
  // The partition the IOS DI device has open; without that device, none.
  return m_dvd_thread.UpdateRunningGameMetadata(DiscIO::PARTITION_NONE, title_id);
}

void DVDInterface::EjectDiscCallback(u64, s64)
{
  SetDisc(nullptr, {});
}

void DVDInterface::InsertDiscCallback(u64, s64)
{
  // If no disc can be made from the path, the drive stays as the eject left it.
  std::unique_ptr<DiscIO::VolumeDisc> disc = DiscIO::CreateDisc(m_pending_insert_path);
  if (disc)
    SetDisc(std::move(disc), {});
  else
    PanicAlertFmt("The disc that was about to be inserted couldn't be found.");
  // Cleared on failure too, as a leftover path would block all later requests.
  m_pending_insert_path.clear();
}

void DVDInterface::AutoChangeDiscCallback(u64, s64)
{
  const Core::CPUThreadGuard guard(m_system);
  AutoChangeDisc(guard);
}

void DVDInterface::ConfigureStreaming(bool enable, u8 buffer_setting)
{
  m_streaming_enabled = enable;
  m_stream_buffer_setting = buffer_setting;
  if (enable)
    INFO_LOG_FMT(DVD, "DTK enabled: buffer size {}", buffer_setting);
  else
    INFO_LOG_FMT(DVD, "DTK disabled");
}

// One round of the endless audio loop: decode and output the blocks the previous round asked for,
// choose the next ones, and arrange the next call. m_pending_blocks links the rounds, telling the
// next call how many blocks to decode and setting the delay until then.
void DVDInterface::DTKStreamingCallback(InterruptKind kind, std::span<const u8> data,
                                        s64 cycles_late)
{
  AudioInterface::AudioInterfaceManager& ai = m_audio_interface;
  // Both counts last equally long, since 6 blocks at 48 kHz take the same time as 4 at 32 kHz.
  const u32 blocks_per_period = ai.IsAIS48kHz() ? 6 : 4;

  u64 read_offset = 0;
  u32 read_length = 0;
  if (kind == InterruptKind::TransferComplete)
  {
    std::array<s16, MAX_POSSIBLE_BLOCKS * DiscAudioDecoder::kFramesPerBlock * 2> samples{};
    ASSERT(m_pending_blocks <= MAX_POSSIBLE_BLOCKS);
    const u32 blocks = std::min(m_pending_blocks, MAX_POSSIBLE_BLOCKS);
    DecodeStreamBlocks(m_adpcm_decoder, samples, blocks, data);
    if (AudioCommon::SampleSink* sink = AudioCommon::GetSampleSink(m_system))
    {
      sink->PushStreamSamples(samples.data(),
                              blocks * static_cast<u32>(DiscAudioDecoder::kFramesPerBlock));
    }

    if (m_streaming && ai.IsPlaying())
    {
      // Taken before the loop advances the position, since the read must start at the first block
      // of this round.
      read_offset = m_stream_position;
      m_pending_blocks = 0;
      while (m_pending_blocks < blocks_per_period)
      {
        if (m_stream_position >= m_track_start + m_track_length)
        {
          // At the end of a track the queued one takes over, even when a stop is pending, so the
          // position registers already show it. With a stop, blocks gathered before the break are
          // still read and the period shrinks to match them.
          m_stream_position = m_queued_start;
          m_track_start = m_queued_start;
          m_track_length = m_queued_length;
          if (m_stop_after_track)
          {
            m_streaming = false;
            m_stop_after_track = false;
            break;
          }
          // The decoder carries history from block to block, which must not leak from one track
          // into the next.
          m_adpcm_decoder.Reset();
        }
        m_stream_position += DiscAudioDecoder::kBlockSize;
        read_length += DiscAudioDecoder::kBlockSize;
        ++m_pending_blocks;
      }
    }
    else
    {
      // An idle round reads nothing but still lasts a full period, which keeps the loop at its
      // usual pace.
      m_pending_blocks = blocks_per_period;
    }
  }
  else
  {
    m_pending_blocks = blocks_per_period;
  }

  // The playing time of the pending blocks at the streaming sample rate.
  const u64 ticks_per_second = m_system_timers.GetTicksPerSecond();
  // The divisor relates 108,000,000 to the sample rate: 2250 means 48,000 frames per second. The
  // factors are multiplied in 64 bits before the one division, which keeps rounding small.
  const u64 divisor = ai.GetAISSampleRateDivisor();
  const s64 period = static_cast<s64>(u64{m_pending_blocks} * ticks_per_second * divisor *
                                      DiscAudioDecoder::kFramesPerBlock / 108000000);
  const s64 ticks = SystemTimers::NextPeriodicDelay(period, cycles_late);

  // Each round must arrange exactly one successor, either a read that completes into this function
  // or a bare event. Init starts the loop just once, so with neither the audio would stay silent.
  if (read_length > 0)
  {
    m_dvd_thread.QueueRead(read_offset, read_length, DiscIO::PARTITION_NONE,
                           CompletionTarget::Streaming, ticks);
  }
  else
  {
    m_core_timing.ScheduleEvent(
        ticks, m_finish_executing_command,
        PackEvent(CompletionTarget::Streaming, InterruptKind::TransferComplete));
  }
}

// The same sequence serves saving and loading, so the order of the fields is the format: adding,
// removing or moving one changes the layout of every state. The media board's part is present only
// on a Triforce system.
void DVDInterface::DoState(PointerWrap& p)
{
  p.Do(m_DISR);
  p.Do(m_DICVR);
  p.DoArray(m_DICMDBUF);
  p.Do(m_DIMAR);
  p.Do(m_DILENGTH);
  p.Do(m_DICR);
  p.Do(m_DIIMMBUF);
  p.Do(m_DICFG);

  p.Do(m_streaming);
  p.Do(m_stop_after_track);
  p.Do(m_stream_position);
  p.Do(m_track_start);
  p.Do(m_track_length);
  p.Do(m_queued_start);
  p.Do(m_queued_length);
  p.Do(m_pending_blocks);
  p.Do(m_streaming_enabled);
  p.Do(m_stream_buffer_setting);

  p.Do(m_drive_phase);
  p.Do(m_drive_error);

  p.Do(m_readahead_start_ticks);
  p.Do(m_readahead_end_ticks);
  p.Do(m_readahead_start_offset);
  p.Do(m_readahead_end_offset);

  p.Do(m_pending_insert_path);

  m_dvd_thread.DoState(p);
  m_adpcm_decoder.DoState(p);

  if (m_system.IsTriforce())
  {
    AMMediaboard::DoState(p);
    p.DoMarker("AMMediaboard");
  }
}
} // namespace DVD
