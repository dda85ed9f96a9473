/*
 * Shared vocabulary of the drive emulation, included by the disc thread as well as by the
 * interface itself. A read leaves here with a CompletionTarget, travels through DVDThread as part
 * of its request, and comes back through CompleteCommand with an InterruptKind that tells success
 * from failure. A failed read also stores its cause through SetDriveError just before that call.
 * The registers, drive phase, streaming position and readahead window are members of one
 * DVDInterface object.
 */
#pragma once

// The disc drive block: its ten registers, the drive behind them and the command engine that
// turns the command buffers into a timed DMA, an immediate reply or an error. Reads are timed
// by the drive model, served by the DVD thread and completed through CoreTiming events.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "Core/HW/DVD/DiscAudioDecoder.h"
#include "Core/HW/ProcessorInterface.h"
#include "DiscIO/Volume/Volume.h"

class PointerWrap;

namespace Core
{
class CPUThreadGuard;
class System;
} // namespace Core
namespace AudioInterface
{
class AudioInterfaceManager;
}
namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming
namespace DiscIO
{
class VolumeDisc;
}
namespace Memory
{
class MemoryManager;
}
namespace MMIO
{
class Mapping;
}
namespace Movie
{
class MovieManager;
}
namespace SystemTimers
{
class SystemTimersManager;
}

namespace DVD
{
// A forward declaration is needed here because DVDThread.h includes this header for DVDInterface
// and the enums; including it back would be circular.
class DVDThread;
// Says who gets the result of a command. The value is stored inside DVDThread::ReadRequest, which
// goes into savestates byte for byte, so renumbering an entry or changing the u32 base changes the
// meaning or layout of saved reads.
enum class CompletionTarget : u32
{
  // Non-final pieces of a split read.
  None = 0,
  Guest = 1,
  IOS = 2,
  Streaming = 3,
};

// CompleteRead in DVDThread.cpp picks DeviceError when the disc returned fewer bytes than
// requested and TransferComplete otherwise.
enum class InterruptKind : u32
{
  DeviceError = 0,
  TransferComplete = 1,
  Break = 2,
  Cover = 3,
};

// The numbers are explicit and leave 4 out, so a new entry must not rely on counting up from the
// one before it.
enum class DrivePhase : u8
{
  Ready = 0,
  ReadyNoReads = 1,
  NoDisc = 2,
  DiscChanged = 3,
  MotorStopped = 5,
  DiscIdNotRead = 6,
};

// Each nonzero code packs three bytes in the manner of SCSI sense data: key, additional code and
// qualifier. UnrecoverableRead, 0x031100, is key 3, code 0x11, qualifier 0. The top byte of the
// u32 stays zero throughout.
enum class DriveError : u32
{
  None = 0,
  NoDisc = 0x023A00,
  DiscChanged = 0x062800,
  MotorStopped = 0x020400,
  DiscIdNotRead = 0x020401,
  InvalidCommand = 0x052000,
  StreamingDisabled = 0x052001,
  OutOfRange = 0x052100,
  InvalidAudioCommand = 0x052401,
  StreamConfigLocked = 0x052402,
  UnrecoverableRead = 0x031100,
};

enum class EjectOrigin : u32
{
  Host = 0,
  Guest = 1,
};

// Copying is disabled: DVDThread keeps a reference to this one object and completes its reads on
// it, so a copy would never hear of them.
class DVDInterface
{
public:
  // Register offsets from the block's base.
  static constexpr u32 DI_STATUS_REGISTER = 0x00;
  static constexpr u32 DI_COVER_REGISTER = 0x04;
  static constexpr u32 DI_COMMAND_0 = 0x08;
  static constexpr u32 DI_COMMAND_1 = 0x0C;
  static constexpr u32 DI_COMMAND_2 = 0x10;
  static constexpr u32 DI_DMA_ADDRESS_REGISTER = 0x14;
  static constexpr u32 DI_DMA_LENGTH_REGISTER = 0x18;
  static constexpr u32 DI_DMA_CONTROL_REGISTER = 0x1C;
  static constexpr u32 DI_IMMEDIATE_DATA_BUFFER = 0x20;
  static constexpr u32 DI_CONFIG_REGISTER = 0x24;

  // DISR bits.
  static constexpr u32 kBreakRequest = 1u << 0;
  // From here the DISR bits form pairs, each mask one position below its flag: 1 and 2, 3 and 4, 5
  // and 6. The three masks together are 0x2A, and shifted left by one they give the three flags,
  // 0x54.
  static constexpr u32 kDeviceErrorMask = 1u << 1;
  static constexpr u32 kDeviceErrorFlag = 1u << 2;
  static constexpr u32 kTransferCompleteMask = 1u << 3;
  static constexpr u32 kTransferCompleteFlag = 1u << 4;
  static constexpr u32 kBreakMask = 1u << 5;
  static constexpr u32 kBreakFlag = 1u << 6;
  // DICVR bits.
  static constexpr u32 kCoverOpen = 1u << 0;
  // The cover bits keep the same pairing, with the mask at bit 1 and its flag at bit 2; bit 0 is a
  // state and has no mask.
  static constexpr u32 kCoverMask = 1u << 1;
  static constexpr u32 kCoverFlag = 1u << 2;
  // DICR bit.
  static constexpr u32 kTransferStart = 1u << 0;

  static constexpr u32 MAX_POSSIBLE_BLOCKS = 6;
  static constexpr u64 kGameCubeDiscSize = 0x57058000;
  // Above 4294967296, so it needs 64 bits. DVDMath.cpp has its own kLayerSize with the same value;
  // changing only one would make the size and the radius model disagree.
  static constexpr u64 kSingleLayerDiscSize = 4699979776;
  // Less than two full single layers (9399959552 bytes), so offsets on such a disc stay below the
  // point where the radius model wraps around.
  static constexpr u64 kDualLayerDiscSize = 8511160320;
  // Exceeds kSingleLayerDiscSize by 7340032 bytes, exactly 7 MiB, so the two limits are not
  // interchangeable.
  static constexpr u64 kSingleLayerMaxDataSize = 4707319808;

  // What the drive reaches: the scheduler, the disc thread (which holds this interface in turn:
  // both exist once the console is composed), guest memory, the audio interface's streaming
  // rate and the movie's disc changes. `system` tells the console kind, starts the media board
  // and guards the CPU thread for disc changes.
  struct Ports
  {
    CoreTiming::CoreTimingManager& core_timing;
    SystemTimers::SystemTimersManager& system_timers;
    Memory::MemoryManager& memory;
    DVDThread& dvd_thread;
    AudioInterface::AudioInterfaceManager& audio_interface;
    Movie::MovieManager& movie;
    ProcessorInterface::InterruptLine interrupt;
  };

  // The class keeps references to the parts named in ports, so those must outlive it. Because the
  // interface and the disc thread refer to each other, one of them is handed a reference to an
  // object not yet constructed; neither constructor may call through it.
  DVDInterface(Core::System& system, const Ports& ports);
  DVDInterface(const DVDInterface&) = delete;
  DVDInterface& operator=(const DVDInterface&) = delete;
  ~DVDInterface();

  void Init();
  void Shutdown();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base, bool is_wii);

  // Disc insertion and change.
  void SetDisc(std::unique_ptr<DiscIO::VolumeDisc> disc,
               std::optional<std::vector<std::string>> auto_disc_change_paths = {});
  bool IsDiscInside() const;
  void RequestDiscChange(const Core::CPUThreadGuard& guard, const std::string& path);
  void ScheduleEject(const Core::CPUThreadGuard& guard, EjectOrigin origin);
  bool AutoChangeDisc(const Core::CPUThreadGuard& guard);
  bool UpdateRunningGameMetadata(std::optional<u64> title_id = {});
  u64 GetDiscEnd() const { return m_disc_end; }

  // The command engine.
  void ExecuteCommand(CompletionTarget target);
  // Counting the offset in words lets a u32 reach past 4 GiB, which a byte offset could not do
  // although a single-layer disc is larger than that.
  void ReadForIOS(u32 offset_in_words, u32 length, u32 output_address,
                  const DiscIO::Partition& partition, CompletionTarget target);
  void FailOutOfBoundsRead(CompletionTarget target);
  bool QueueDiscRead(u64 dvd_offset, u32 output_address, u32 dvd_length, u32 output_length,
                     const DiscIO::Partition& partition, CompletionTarget target,
                     InterruptKind* kind);
  // For disc reads, data views a buffer local to DVDThread::CompleteRead and is gone once this
  // call returns, so anything needed later must be copied. It is empty when the read failed and
  // came with a nonzero length.
  void CompleteCommand(CompletionTarget target, InterruptKind kind, s64 cycles_late,
                       std::span<const u8> data = {});

  void RaiseInterrupt(InterruptKind kind);
  void ClearInterrupt(InterruptKind kind);
  void SetInterruptEnabled(InterruptKind kind, bool enabled);
  void UpdateInterrupts();

  void ResetDriveState(bool spinup);
  // Only stores the code and raises nothing. The disc thread calls it before CompleteCommand, so
  // the cause is already in place when the error is reported.
  void SetDriveError(DriveError error) { m_drive_error = error; }
  // A bare assignment: the error code, the registers and pending events stay as they are.
  void ForceDrivePhase(DrivePhase phase) { m_drive_phase = phase; }
  bool CheckDriveReady();
  DrivePhase GetDrivePhase() const { return m_drive_phase; }
  DriveError GetDriveError() const { return m_drive_error; }

  // Disc streaming audio.
  void ConfigureStreaming(bool enable, u8 buffer_setting);
  void DTKStreamingCallback(InterruptKind kind, std::span<const u8> data, s64 cycles_late);
  bool IsStreaming() const { return m_streaming; }
  u64 GetStreamPosition() const { return m_stream_position; }

  // The drive timing model.
  void PlanTimedReads(u64 dvd_offset, u32 length, const DiscIO::Partition& partition,
                      u32 output_address, CompletionTarget target);

  u32 GetStatusRegister() const { return m_DISR; }
  u32 GetCoverRegister() const { return m_DICVR; }
  u32 GetDMAAddress() const { return m_DIMAR; }
  u32 GetDMALength() const { return m_DILENGTH; }
  u32 GetImmediateBuffer() const { return m_DIIMMBUF; }

private:
  void WriteControl(u32 value);
  void ExecuteDriveCommand(CompletionTarget target);
  void StopMotor(CompletionTarget target);
  void ScheduleFinish(CompletionTarget target, InterruptKind kind);
  bool HasNonstandardFileSystem(const DiscIO::VolumeDisc& disc) const;

  void FinishExecutingCommandCallback(u64 userdata, s64 cycles_late);
  void AutoChangeDiscCallback(u64 userdata, s64 cycles_late);
  void EjectDiscCallback(u64 userdata, s64 cycles_late);
  void InsertDiscCallback(u64 userdata, s64 cycles_late);

  u32 m_DISR = 0;
  u32 m_DICVR = 0;
  u32 m_DICMDBUF[3]{};
  u32 m_DIMAR = 0;
  u32 m_DILENGTH = 0;
  u32 m_DICR = 0;
  u32 m_DIIMMBUF = 0;
  u32 m_DICFG = 0;

  // Carries prediction history from one block to the next, so blocks must be decoded in stream
  // order, and a jump to unrelated audio needs a Reset.
  DiscAudioDecoder m_adpcm_decoder;

  bool m_streaming = false;
  bool m_stop_after_track = false;
  u64 m_stream_position = 0;
  u64 m_track_start = 0;
  u32 m_track_length = 0;
  u64 m_queued_start = 0;
  u32 m_queued_length = 0;
  u32 m_pending_blocks = 0;
  bool m_streaming_enabled = false;
  u8 m_stream_buffer_setting = 0;

  DrivePhase m_drive_phase = DrivePhase::NoDisc;
  DriveError m_drive_error = DriveError::None;

  u64 m_disc_end = 0;

  // A range of ticks paired with a range of disc offsets. Equal start and end, as in the initial
  // zeros, describe an empty window.
  s64 m_readahead_start_ticks = 0;
  s64 m_readahead_end_ticks = 0;
  u64 m_readahead_start_offset = 0;
  u64 m_readahead_end_offset = 0;

  std::string m_pending_insert_path;
  std::vector<std::string> m_auto_disc_change_paths;
  u64 m_auto_disc_change_index = 0;

  // These four stay null until the events are registered with CoreTiming, so nothing can be
  // scheduled through them before that.
  CoreTiming::EventType* m_finish_executing_command = nullptr;
  CoreTiming::EventType* m_auto_change_disc = nullptr;
  CoreTiming::EventType* m_eject_disc = nullptr;
  CoreTiming::EventType* m_insert_disc = nullptr;

  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  SystemTimers::SystemTimersManager& m_system_timers;
  Memory::MemoryManager& m_memory;
  DVDThread& m_dvd_thread;
  AudioInterface::AudioInterfaceManager& m_audio_interface;
  Movie::MovieManager& m_movie;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace DVD
