/*
 * Records controller input into one byte stream and feeds it back later, so that a run of a game
 * can be repeated. The play mode picks the direction: while recording, pad and Wiimote states are
 * written at the shared cursor m_current_byte, and while playing they are read from it until
 * CheckPlaybackEnd or a bad record calls EndPlayInput. BeginRecordingInput starts a recording,
 * Init ties a movie to a boot, and LoadInput reconciles a savestate's movie with the one in
 * memory, using the cursor that DoState carries. Worker threads hash the game file meanwhile and
 * must be joined before the manager goes away.
 */
#include "Core/Movie.h"

#include <algorithm>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <mbedtls/md5.h>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/FileSystem/NandPaths.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Timer.h"
#include "Common/Version.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/EXI/EXI_DeviceIPL.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SI/SI_Device.h"
#include "Core/HW/Wiimote.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/State.h"
#include "Core/System.h"
#include "InputCommon/GCPadStatus.h"

namespace Movie
{
namespace
{
// The settings of a recording as they were at its start; the movie's settings layer reads them.
DTMFileHeader s_recording_header;

// Added to stream positions in the messages of LoadInput, so that the bytes they report are
// offsets in the movie file and not in m_input.
constexpr std::size_t kHeaderSize = sizeof(DTMFileHeader);

bool IsGBADevice(SerialInterface::SIDeviceType type)
{
  return type == SerialInterface::SIDEVICE_GC_GBA_EMULATED;
}

// Cuts at the last slash of either kind, so "/games/disc2.iso" gives "disc2.iso". A path without a
// slash is returned whole, and one that ends in a slash gives an empty name.
std::string FileNamePart(const std::string& path)
{
  const std::size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The fields of a pad record in the order the mismatch report lists them.
std::array<int, 19> RecordFields(const PadRecord& r)
{
  const auto bit = [](u8 byte, u8 mask) { return (byte & mask) ? 1 : 0; };
  // PadLine prints these values by index, so the two orders must change together: 0 to 11 are
  // buttons as 0 or 1, 12 to 17 the analog values, 18 the connected bit.
  return {bit(r.buttons_low, 0x01),
          bit(r.buttons_low, 0x02),
          bit(r.buttons_low, 0x04),
          bit(r.buttons_low, 0x08),
          bit(r.buttons_low, 0x10),
          bit(r.buttons_low, 0x20),
          bit(r.buttons_low, 0x40),
          bit(r.buttons_low, 0x80),
          bit(r.buttons_high, 0x01),
          bit(r.buttons_high, 0x02),
          bit(r.buttons_high, 0x04),
          bit(r.buttons_high, 0x08),
          r.trigger_left,
          r.trigger_right,
          r.stick_x,
          r.stick_y,
          r.substick_x,
          r.substick_y,
          bit(r.buttons_high, PadRecord::kConnected)};
}

// The record at `frame` of a stream; a record past its end reads as zeros.
PadRecord RecordAt(std::span<const u8> stream, u64 frame)
{
  PadRecord record;
  // A local position, so reading a record for a report leaves the playback cursor where it is. The
  // records are of equal size, which is why frame 3 starts at three times that size.
  u64 position = frame * sizeof(PadRecord);
  if (const std::optional<PadRecord> read = ReadPadRecord(stream, &position))
    record = *read;
  return record;
}

std::string PadLine(const std::array<int, 19>& f)
{
  return fmt::format("Start={}, A={}, B={}, X={}, Y={}, Z={}, DUp={}, DDown={}, DLeft={}, "
                     "DRight={}, L={}, R={}, LT={}, RT={}, AnalogX={}, AnalogY={}, CX={}, CY={}, "
                     "Connected={}",
                     f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8], f[9], f[10], f[11],
                     f[12], f[13], f[14], f[15], f[16], f[17], f[18]);
}
} // namespace

MovieManager::MovieManager(Core::System& system) : m_system(system) {}

MovieManager::~MovieManager()
{
  // The workers use this object's members, and destroying a std::thread that is still joinable
  // ends the process. Setting the flag first makes HashFile give up at its next chunk, so the join
  // doesn't wait for a whole disc image.
  m_stop_checksums = true;
  JoinChecksumThreads();
}

bool MovieManager::IsUsingPad(int port) const
{
  return port >= 0 && port < kPadPorts && m_controllers[port] != ControllerType::None;
}

bool MovieManager::IsUsingGBA(int port) const
{
  return port >= 0 && port < kPadPorts && m_controllers[port] == ControllerType::GBA;
}

bool MovieManager::IsUsingBongo(int port) const
{
  // One bit per port: a mask of 5 means ports 0 and 2. The range test comes first, so the shift
  // never gets a negative or too large count.
  return port >= 0 && port < kPadPorts && (m_bongos & (1 << port)) != 0;
}

bool MovieManager::IsUsingMemcard(int slot) const
{
  // Bit 0 stands for slot A and bit 1 for slot B, as CaptureSettings sets them.
  return (slot == 0 || slot == 1) && (m_memcards & (1 << slot)) != 0;
}

bool MovieManager::IsUsingWiimote(int wiimote) const
{
  return wiimote >= 0 && wiimote < kWiimotes && m_wiimotes[wiimote];
}

bool MovieManager::IsStartingRecordingFromState() const
{
  // True only until the first AdvanceFrame, since BeginRecordingInput sets the frame counter to 0.
  return m_recording_from_save_state && GetCurrentFrame() == 0;
}

bool MovieManager::IsStartingPlaybackFromState() const
{
  return m_recording_from_save_state && GetCurrentFrame() == 1 && IsPlayingInput();
}

std::array<u8, 16> MovieManager::GetMD5() const
{
  // A checksum thread can replace the digest at any moment, so it is copied under the lock and a
  // caller can't see half of an old and half of a new one.
  const std::lock_guard lock(m_md5_lock);
  return m_md5;
}

void MovieManager::SetReadOnly(bool enabled)
{
  // The exchange returns the previous value, so setting the mode it already has shows no message.
  if (m_read_only.exchange(enabled) != enabled)
    Core::DisplayMessage(enabled ? "Read-only mode." : "Read+Write mode.", 1000);
}

void MovieManager::UpdateWantDeterminism()
{
  Core::UpdateWantDeterminism(m_system);
}

bool MovieManager::BeginRecordingInput(const ControllerTypeArray& controllers,
                                       const WiimoteEnabledArray& wiimotes)
{
  // Refused while another movie is active, and when neither a pad nor a Wiimote takes part, as
  // there would be no input to record.
  if (IsMovieActive() || (std::ranges::all_of(controllers, [](ControllerType t)
                                              { return t == ControllerType::None; }) &&
                          std::ranges::none_of(wiimotes, [](bool used) { return used; })))
  {
    return false;
  }
  Core::DisplayMessage("Starting movie recording", 2000);

  // Keeps the emulated CPU from running until the function returns, so that no input is polled
  // between the savestate, the cleared counters and the switch to recording.
  const Core::CPUThreadGuard guard(m_system);
  {
    const std::lock_guard lock(m_input_display_lock);
    m_controllers = controllers;
    m_wiimotes = wiimotes;
  }
  // Totals are cleared along with the current counts, because while recording they only follow
  // them in AdvanceFrame and InputUpdate.
  for (std::atomic<u64>* counter :
       {&m_current_frame, &m_total_frames, &m_current_lag_count, &m_total_lag_count,
        &m_current_input_count, &m_total_input_count})
  {
    counter->store(0, std::memory_order_relaxed);
  }
  m_total_tick_count = 0;
  m_tick_count_at_last_input = 0;
  m_bongos = 0;
  m_memcards = 0;
  m_rerecords = 0;

  // The start time comes from the first source that applies: the clock value shared by the netplay
  // session, then the user's custom clock, then the host's local time.
  if (NetPlay::IsNetPlayRunning())
  {
    m_net_play = true;
    m_recording_start_time = NetPlay::GetInitialRTCValue();
  }
  else if (Config::Get(Config::MAIN_ENABLE_CUSTOM_RTC))
  {
    m_recording_start_time = Config::Get(Config::MAIN_CUSTOM_RTC_VALUE);
  }
  else
  {
    m_recording_start_time = static_cast<u64>(Common::GetLocalEpochSeconds());
  }

  for (int port = 0; port < kPadPorts; ++port)
  {
    if (Config::Get(Config::GetInfoForSIDevice(port)) == SerialInterface::SIDEVICE_GC_TARUKONGA)
      m_bongos |= static_cast<u8>(1 << port);
  }

  // With a game running, the movie starts in the middle of it, so the state of this moment is
  // saved for playback to start from. Without one, Init calls CaptureSettings and starts the
  // checksum at the next boot, when the game is known.
  if (Core::IsRunning(m_system))
  {
    const std::string save_path = GetRecordingStartStatePath();
    if (File::Exists(save_path))
      File::Delete(save_path);
    State::SaveAs(m_system, save_path);
    m_recording_from_save_state = true;
    StartChecksumThread(false);
    CaptureSettings();
  }
  else
  {
    Wiimote::ResetAllWiimotes();
  }

  // Set only after the start state has been saved, so that state is taken before the recording
  // counts as active.
  m_play_mode = PlayMode::Recording;
  m_author = Config::Get(Config::MAIN_MOVIE_AUTHOR);
  {
    // The stream and its cursor are reset together under the lock; a cursor left over from an
    // earlier movie would point past the end of the emptied stream.
    const std::lock_guard lock(m_input_lock);
    m_input.clear();
    m_current_byte = 0;
  }

  // Cleared first so that no setting of an earlier recording remains. The layer is created from
  // the header, so it has to be filled before AddLayer.
  s_recording_header = {};
  s_recording_header.is_wii = m_system.IsWii();
  SaveSettingsToHeader(&s_recording_header);
  Config::AddLayer(CreateMovieConfigLoader(s_recording_header));

  if (Core::IsRunning(m_system))
    UpdateWantDeterminism();
  return true;
}

void MovieManager::Init(const BootParameters& boot)
{
  if (const auto* disc = std::get_if<BootParameters::DiscBoot>(&boot.parameters))
    m_current_file_name = disc->path;
  else
    m_current_file_name.clear();
  m_polled = false;
  m_save_config = false;

  // A movie chosen for playback is applied before the rest of the boot state is set up. ReadHeader
  // must precede the checksum thread, since it fills m_md5, which StartChecksumThread copies as
  // the expected digest.
  if (IsPlayingInput())
  {
    ReadHeader();
    StartChecksumThread(true);
    // Only the first six characters of the two IDs are compared, so anything after them doesn't
    // count as a different game. On a mismatch playback ends here, and the reset for boots without
    // a movie further down then applies as well.
    const std::string recorded = HeaderText(m_header.game_id).substr(0, 6);
    const std::string running = SConfig::GetInstance().GetGameID();
    if (recorded != running.substr(0, 6))
    {
      PanicAlertFmt("The recorded game ({0}) is not the same as the selected game ({1})", recorded,
                    running);
      EndPlayInput(false);
    }
  }
  // Tested on its own and not as an else, because the mode may have changed above. The tick mark
  // goes back to 0, so the first InputUpdate counts from tick 0 of this boot.
  if (IsRecordingInput())
  {
    CaptureSettings();
    StartChecksumThread(false);
    m_tick_count_at_last_input = 0;
  }

  m_pad_state = {};
  {
    const std::lock_guard lock(m_input_display_lock);
    for (std::string& line : m_input_display)
      line.clear();
  }

  // Asked again at this point because EndPlayInput may have just ended the movie. With one still
  // active, the cursor and counters are kept, as they belong to it.
  if (!IsMovieActive())
  {
    m_recording_from_save_state = false;
    m_rerecords = 0;
    m_current_byte = 0;
    m_current_frame = 0;
    m_current_lag_count = 0;
    m_current_input_count = 0;
  }
}

void MovieManager::Shutdown()
{
  // The order matters: raise the flag, wait for the workers, then lower it. Left raised, it would
  // make HashFile give up at once in the next session, and no checksum would be finished.
  m_stop_checksums = true;
  JoinChecksumThreads();
  m_stop_checksums = false;

  m_current_input_count = 0;
  m_total_input_count = 0;
  m_total_frames = 0;
  m_tick_count_at_last_input = 0;
  const std::lock_guard lock(m_input_lock);
  m_input.clear();
}

void MovieManager::AdvanceFrame()
{
  m_current_frame.fetch_add(1, std::memory_order_relaxed);
  // A frame in which no device was polled is a lag frame. The exchange reads and clears the mark
  // in one step, so a poll by another thread counts for this frame or the next but is not lost.
  if (!m_polled.exchange(false, std::memory_order_relaxed))
    m_current_lag_count.fetch_add(1, std::memory_order_relaxed);
  // Keeps the controller list up to date for GetInputDisplay on threads that may not query the
  // serial interface. An active movie has its own list, which must not be replaced by the devices
  // plugged in now.
  if (!IsMovieActive())
    RefreshControllers();
  // The totals are set to the current counts, not raised, so recording on from an earlier state
  // shortens the movie: after loading frame 500 of a 900 frame movie, the next frame makes the
  // total 501.
  if (IsRecordingInput())
  {
    m_total_frames.store(GetCurrentFrame(), std::memory_order_relaxed);
    m_total_lag_count.store(GetCurrentLagCount(), std::memory_order_relaxed);
  }
}

void MovieManager::InputUpdate()
{
  m_current_input_count.fetch_add(1, std::memory_order_relaxed);
  if (IsRecordingInput())
  {
    m_total_input_count.store(GetCurrentInputCount(), std::memory_order_relaxed);
    const u64 now = static_cast<u64>(m_system.GetCoreTiming().GetTicks());
    // Adds the ticks since the previous input and moves the mark. Starting from 0, inputs at ticks
    // 100, 250 and 400 add 100, 150 and 150, so the total equals the tick of the last input, 400.
    m_total_tick_count.fetch_add(now - m_tick_count_at_last_input.exchange(now));
  }
}

void MovieManager::SetDisplayLine(int index, std::string line)
{
  // The lines are read by GetInputDisplay, possibly on another thread, so a string must not be
  // replaced while it is being copied.
  const std::lock_guard lock(m_input_display_lock);
  m_input_display[index] = std::move(line);
}

void MovieManager::UpdatePadState(const GCPadStatus& pad, int port)
{
  if (port < 0 || port >= kPadPorts)
    return;
  m_pad_state = ToPadRecord(pad);
  // Disc change and reset are one-time events that travel in the next pad record. Each flag is
  // cleared once it is stored, otherwise playback would repeat the event with every record.
  if (m_disc_change)
  {
    m_pad_state.buttons_high |= PadRecord::kDiscChange;
    m_disc_change = false;
  }
  if (m_reset)
  {
    m_pad_state.buttons_high |= PadRecord::kReset;
    m_reset = false;
  }
  SetDisplayLine(port, PadDisplayText(m_pad_state, port));
}

void MovieManager::RecordInput(const GCPadStatus& pad, int port)
{
  // PlayController tests the port in the same way. The record holds no port number, so both sides
  // must skip the same ports and the pads must be polled in the recorded order, or the input of
  // one pad would reach another.
  if (!IsRecordingInput() || !IsUsingPad(port))
    return;
  UpdatePadState(pad, port);
  const std::lock_guard lock(m_input_lock);
  WritePadRecord(&m_input, &m_current_byte, m_pad_state);
}

void MovieManager::PlayController(GCPadStatus* pad, int port)
{
  if (!IsPlayingInput() || !IsUsingPad(port) || m_input.empty())
    return;
  // Moves the cursor past the record when one could be read. When the stream ends too early, the
  // pad is left untouched and the movie stops, or goes over to recording in read+write mode.
  const std::optional<PadRecord> record = ReadPadRecord(m_input, &m_current_byte);
  if (!record)
  {
    PanicAlertFmt("Premature movie end in PlayController. {0} + {1} > {2}", m_current_byte,
                  sizeof(PadRecord), m_input.size());
    EndPlayInput(!IsReadOnly());
    return;
  }
  m_pad_state = *record;
  FillPadStatus(m_pad_state, pad);

  if (m_pad_state.buttons_high & PadRecord::kDiscChange)
  {
    const Core::CPUThreadGuard guard(m_system);
    // If no next disc can be inserted automatically, emulation is halted and the user is asked for
    // the disc by the name stored in the header; going on without it would let the game run apart
    // from the movie.
    if (!m_system.GetDVDInterface().AutoChangeDisc(guard))
    {
      m_system.GetCPU().Break();
      PanicAlertFmt("Change the disc to {0}", HeaderText(m_header.disc_change_file_name));
    }
  }
  if (m_pad_state.buttons_high & PadRecord::kReset)
    m_system.GetProcessorInterface().ToggleResetButton();

  SetDisplayLine(port, PadDisplayText(m_pad_state, port));
  CheckPlaybackEnd();
}

void MovieManager::UpdateWiimoteState(int wiimote, const WiimoteEmu::InputSnapshot& state)
{
  if (wiimote < 0 || wiimote >= kWiimotes)
    return;
  // Done before the test for a recording, so that frames with a Wiimote poll are not counted as
  // lag frames, and the display works, without a movie too.
  SetPolledDevice();
  SetDisplayLine(kPadPorts + wiimote, WiimoteDisplayText(state, wiimote));
  if (!IsRecordingInput() || !IsUsingWiimote(wiimote))
    return;
  const WiimoteEmu::SerializedDesiredState serialized = WiimoteEmu::SerializeDesiredState(state);
  // Counts the input and its ticks before the record is written. It is called outside the lock,
  // which then covers only the change to the stream and its cursor.
  InputUpdate();
  const std::lock_guard lock(m_input_lock);
  WriteWiimoteRecord(&m_input, &m_current_byte, serialized);
}

bool MovieManager::PlayWiimote(int wiimote, WiimoteEmu::InputSnapshot* state)
{
  if (!IsPlayingInput() || !IsUsingWiimote(wiimote) || m_input.empty())
    return false;
  WiimoteEmu::SerializedDesiredState serialized;
  // As with pads, a record names no Wiimote, so the poll order must match the recording. After an
  // error the cursor still points at the length byte, which is why the messages can read the
  // length from m_input[m_current_byte].
  switch (ReadWiimoteRecord(m_input, &m_current_byte, &serialized))
  {
  case WiimoteRecordError::None:
    break;
  case WiimoteRecordError::NoLengthByte:
    PanicAlertFmt("Premature movie end in PlayWiimote. {0} + 1 > {1}", m_current_byte,
                  m_input.size());
    EndPlayInput(!IsReadOnly());
    return false;
  case WiimoteRecordError::InvalidLength:
    PanicAlertFmt("Invalid serialized length:{0} in PlayWiimote. byte:{1}", m_input[m_current_byte],
                  m_current_byte);
    EndPlayInput(!IsReadOnly());
    return false;
  case WiimoteRecordError::TruncatedData:
    PanicAlertFmt("Premature movie end in PlayWiimote. {0} + {1} > {2}", m_current_byte + 1,
                  m_input[m_current_byte], m_input.size());
    EndPlayInput(!IsReadOnly());
    return false;
  }
  if (!WiimoteEmu::DeserializeDesiredState(serialized, state))
  {
    const bool no_pads = std::ranges::all_of(m_controllers, [](ControllerType t)
                                             { return t == ControllerType::None; });
    // The cursor has already passed the record here, so the length is subtracted to report where
    // its data began: a cursor of 120 after 20 bytes of data gives byte 100.
    PanicAlertFmt("Aborting playback. Error in DeserializeDesiredState. byte:{0}{1}",
                  m_current_byte - serialized.length,
                  no_pads ? " Try re-creating the recording with all GameCube controllers "
                            "disabled (in Configure > GameCube > Device Settings)."
                          : "");
    EndPlayInput(!IsReadOnly());
    return false;
  }
  // Only the current count goes up. InputUpdate would do the same during playback, as it changes
  // the totals and ticks only while recording.
  m_current_input_count.fetch_add(1, std::memory_order_relaxed);
  CheckPlaybackEnd();
  return true;
}

void MovieManager::CheckPlaybackEnd()
{
  // Called after a record has been used, so the movie ends with its last record and not with a
  // failed read at the next poll: a stream of 80 bytes ends when the cursor reaches 80. The tick
  // limit is skipped for movies started from a savestate.
  const u64 ticks = static_cast<u64>(m_system.GetCoreTiming().GetTicks());
  if (m_current_byte >= m_input.size() ||
      (ticks > m_total_tick_count && !m_recording_from_save_state))
  {
    EndPlayInput(!IsReadOnly());
  }
}

void MovieManager::EndPlayInput(bool cont)
{
  // Continuing returns early on purpose: the cursor, the rerecord count and the movie's settings
  // layer stay, and new records are written from the position that playback had reached.
  if (cont)
  {
    ASSERT(IsMovieActive());
    m_play_mode = PlayMode::Recording;
    Core::DisplayMessage("Reached movie end. Resuming recording.", 2000);
    return;
  }
  if (!IsMovieActive())
    return;
  // Pauses at the end of the movie if the user wants that. A CPU that is already stepping is left
  // alone.
  if (Core::IsRunning(m_system) && !m_system.GetCPU().IsStepping() &&
      Config::Get(Config::MAIN_MOVIE_PAUSE_MOVIE))
  {
    m_system.GetCPU().Break();
  }
  m_rerecords = 0;
  m_play_mode = PlayMode::None;
  m_current_byte = 0;
  Core::DisplayMessage("Movie End.", 2000);
  m_recording_from_save_state = false;
  Config::RemoveLayer(Config::LayerType::Movie);
  // Queued for the host, so it runs outside the current call. The play mode has been set to None
  // by then, so the decision is made without the movie.
  Core::QueueHostJob([](Core::System& system) { Core::UpdateWantDeterminism(system); });
}

void MovieManager::SignalDiscChange(const std::string& path)
{
  if (!IsRecordingInput())
    return;
  const std::string name = FileNamePart(path);
  constexpr std::size_t kMaxLength = sizeof(m_header.disc_change_file_name);
  if (name.size() > kMaxLength)
  {
    PanicAlertFmt("The disc change to \"{0}\" could not be saved in the .dtm file.\n"
                  "The filename of the disc image must not be longer than 40 characters.",
                  name);
  }
  {
    // Only the file name without its folder is stored, because the folder can differ on the
    // machine that plays the movie. The flag is set after the name and marks the next recorded
    // pad.
    const std::lock_guard lock(m_input_lock);
    m_disc_change_filename = name;
  }
  m_disc_change = true;
}

void MovieManager::ApplyMoviePads()
{
  if (!Core::IsRunning(m_system))
    return;
  ControllerTypeArray current{};
  std::array<SerialInterface::SIDeviceType, kPadPorts> configured{};
  for (int port = 0; port < kPadPorts; ++port)
  {
    // The configured device is reduced to the movie's three kinds, since the movie doesn't store
    // the exact model. Kinds are compared first, and if all ports agree no device is replaced.
    configured[port] =
        static_cast<SerialInterface::SIDeviceType>(Config::Get(Config::GetInfoForSIDevice(port)));
    current[port] = IsGBADevice(configured[port]) ? ControllerType::GBA
                    : SerialInterface::SIDevice_IsGCController(configured[port])
                        ? ControllerType::Pad
                        : ControllerType::None;
  }
  if (current == m_controllers)
    return;
  SerialInterface::SerialInterfaceManager& si = m_system.GetSerialInterface();
  for (int port = 0; port < kPadPorts; ++port)
  {
    SerialInterface::SIDeviceType type = SerialInterface::SIDEVICE_NONE;
    if (m_controllers[port] == ControllerType::GBA)
      type = SerialInterface::SIDEVICE_GC_GBA_EMULATED;
    else if (m_controllers[port] == ControllerType::Pad)
      type = SerialInterface::SIDevice_IsGCController(configured[port]) ? configured[port]
             : IsUsingBongo(port) ? SerialInterface::SIDEVICE_GC_TARUKONGA
                                  : SerialInterface::SIDEVICE_GC_CONTROLLER;
    si.ChangeDevice(type, port);
  }
}

void MovieManager::ApplyMovieWiimotes(bool only_if_changed)
{
  // A source of 0 counts as no Wiimote. With only_if_changed set, matching ports leave the
  // configuration alone, so loading a state doesn't disturb Wiimotes that already fit.
  WiimoteEnabledArray current{};
  for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
    current[wiimote] = Config::Get(Config::GetInfoForWiimoteSource(wiimote)) != 0;
  if (only_if_changed && current == m_wiimotes)
    return;
  for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
    Config::SetCurrent(Config::GetInfoForWiimoteSource(wiimote), m_wiimotes[wiimote] ? 1 : 0);
}

void MovieManager::ReadHeader()
{
  {
    const std::lock_guard lock(m_input_display_lock);
    for (int port = 0; port < kPadPorts; ++port)
    {
      // A GBA port has its bit in both masks, so the GBA mask must be tested first or the port
      // would be taken for a pad. Wiimotes use the upper four bits: controllers 0x11 means pad
      // port 0 and Wiimote 0.
      m_controllers[port] = (m_header.gba_ports & (1 << port))     ? ControllerType::GBA
                            : (m_header.controllers & (1 << port)) ? ControllerType::Pad
                                                                   : ControllerType::None;
    }
    for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
      m_wiimotes[wiimote] = (m_header.controllers & (1 << (4 + wiimote))) != 0;
  }
  m_recording_start_time = m_header.recording_start_time;
  // The larger count wins, so loading an older state can't lower it: with 12 rerecords so far and
  // 9 in the header, it stays 12.
  m_rerecords = std::max<u32>(m_rerecords, m_header.rerecord_count);

  // A movie with saved settings overrides the user's through a configuration layer, which
  // EndPlayInput removes. One without them is played with the present settings, which are captured
  // instead.
  if (m_header.settings_saved)
  {
    m_save_config = true;
    Config::AddLayer(CreateMovieConfigLoader(m_header));
    m_clear_save = m_header.clear_save != 0;
    m_memcards = m_header.memory_cards;
    m_bongos = m_header.bongo_ports;
    m_net_play = m_header.netplay != 0;
    m_revision = m_header.revision;
  }
  else
  {
    CaptureSettings();
  }

  {
    const std::lock_guard lock(m_input_lock);
    m_disc_change_filename.assign(m_header.disc_change_file_name.data(),
                                  m_header.disc_change_file_name.size());
  }
  m_author.assign(m_header.author.data(), m_header.author.size());
  {
    const std::lock_guard lock(m_md5_lock);
    m_md5 = m_header.md5;
  }
  m_dsp_irom_hash = m_header.dsp_irom_hash;
  m_dsp_coef_hash = m_header.dsp_coef_hash;
}

void MovieManager::CaptureSettings()
{
  m_save_config = true;
  m_net_play = NetPlay::IsNetPlayRunning();
  const int slot_a = Config::Get(Config::MAIN_SLOT_A);
  const int slot_b = Config::Get(Config::MAIN_SLOT_B);
  constexpr int kCard = static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCard);
  constexpr int kFolder = static_cast<int>(ExpansionInterface::EXIDeviceKind::MemoryCardFolder);
  if (m_system.IsWii())
  {
    const u64 title_id = SConfig::GetInstance().GetTitleID();
    // Without a banner file in the title's data folder, the game counts as having no save.
    m_clear_save = !File::Exists(Common::GetTitleDataPath(title_id) + "/banner.bin");
  }
  else
  {
    const DiscIO::Region region = Config::ToGameCubeRegion(SConfig::GetInstance().m_region);
    const auto card_has_data = [&](int slot, int type)
    {
      if (type == kCard)
        return File::Exists(
            Config::GetMemcardPath(slot, region, Memcard::MBIT_SIZE_MEMORY_CARD_2043));
      if (type == kFolder)
      {
        const std::string folder = Config::GetGCIFolderPath(slot, region);
        return File::IsDirectory(folder) &&
               !File::ScanDirectoryTree(folder, false).children.empty();
      }
      return false;
    };
    // The movie starts from a clear save only if neither slot holds data: a card image counts as
    // soon as its file exists, a card folder only when something is in it. Other devices hold no
    // card data.
    m_clear_save = !card_has_data(0, slot_a) && !card_has_data(1, slot_b);
  }
  // Bit value 1 is slot A and 2 is slot B, so cards in both give 3. The bits are only added here,
  // so BeginRecordingInput clears the mask beforehand.
  if (slot_a == kCard || slot_a == kFolder)
    m_memcards |= 1;
  if (slot_b == kCard || slot_b == kFolder)
    m_memcards |= 2;
  m_revision = EncodeRevision(Common::GetGitRevision());
  const DSPHashes hashes = GetDSPHashes();
  m_dsp_irom_hash = hashes.irom;
  m_dsp_coef_hash = hashes.coef;
}

void MovieManager::StartChecksumThread(bool verify)
{
  // Path and digest are copied before the thread starts, so the worker is unaffected when another
  // boot changes the file name or a header replaces m_md5.
  const std::string path = m_current_file_name;
  const std::array<u8, 16> expected = GetMD5();
  const std::lock_guard lock(m_checksum_lock);
  if (verify)
    m_checksum_threads.emplace_back([this, path, expected] { VerifyGameChecksum(path, expected); });
  else
    m_checksum_threads.emplace_back([this, path] { ComputeGameChecksum(path); });
}

void MovieManager::JoinChecksumThreads()
{
  std::vector<std::thread> threads;
  {
    const std::lock_guard lock(m_checksum_lock);
    // The threads are moved out under the lock and joined after it is released, so the lock isn't
    // held while waiting for a hash to end.
    threads.swap(m_checksum_threads);
  }
  for (std::thread& thread : threads)
    thread.join();
}

std::optional<std::array<u8, 16>> MovieManager::HashFile(const std::string& path)
{
  File::IOFile file(path, "rb");
  if (!file)
  {
    ERROR_LOG_FMT(CORE, "Could not open the game file {} to hash it", path);
    return std::nullopt;
  }
  mbedtls_md5_context context;
  mbedtls_md5_init(&context);
  mbedtls_md5_starts_ret(&context);
  // The file is read in pieces of 1 MiB, so a disc image doesn't have to fit in memory: 2.5 MiB
  // take two full pieces and a half one.
  std::vector<u8> buffer(1 << 20);
  u64 left = file.GetSize();
  bool ok = true;
  while (left > 0 && ok)
  {
    // Asked before each piece, which limits the wait of JoinChecksumThreads to about one read.
    if (m_stop_checksums)
    {
      ok = false;
      break;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<u64>(left, buffer.size()));
    ok = file.ReadBytes(buffer.data(), chunk);
    if (ok)
      mbedtls_md5_update_ret(&context, buffer.data(), chunk);
    left -= chunk;
  }
  std::array<u8, 16> digest{};
  // The digest is finished and the context freed after a stop or read error too, but the result is
  // then dropped, because a hash of part of the file would match nothing.
  mbedtls_md5_finish_ret(&context, digest.data());
  mbedtls_md5_free(&context);
  if (!ok)
    return std::nullopt;
  return digest;
}

void MovieManager::ComputeGameChecksum(const std::string& path)
{
  if (path.empty())
    return;
  Core::DisplayMessage("Calculating checksum of game file...", 2000);
  const std::optional<std::array<u8, 16>> digest = HashFile(path);
  if (!digest)
    return;
  {
    // The digest is stored only when complete, and the lock is held just for the copy and not for
    // the long hashing. After a failure m_md5 keeps its former value.
    const std::lock_guard lock(m_md5_lock);
    m_md5 = *digest;
  }
  Core::DisplayMessage("Finished calculating checksum.", 2000);
}

void MovieManager::VerifyGameChecksum(const std::string& path, const std::array<u8, 16>& expected)
{
  if (path.empty() || expected == std::array<u8, 16>{})
    return;
  Core::DisplayMessage("Verifying checksum...", 2000);
  const std::optional<std::array<u8, 16>> digest = HashFile(path);
  // A file that couldn't be read to its end gives no verdict, neither a match nor a mismatch.
  if (!digest)
    return;
  if (*digest != expected)
    Core::DisplayMessage("Checksum of current game does not match the recorded game!", 3000);
  else
    Core::DisplayMessage("Checksum of current game matches the recorded game.", 2000);
}

std::vector<u8> MovieManager::CopyInput()
{
  // Returns a copy, so that a file can be written from it without holding up the recording.
  const std::lock_guard lock(m_input_lock);
  return m_input;
}

void MovieManager::LoadInput(const std::string& movie_path)
{
  DTMFile file;
  // Nothing of the current movie is replaced until the file has been read. Every read error ends
  // the movie; only the message differs.
  const DTMReadError error = ReadDTMFile(movie_path, &file);
  if (error == DTMReadError::BadSignature)
  {
    PanicAlertFmt("Savestate movie {0} is corrupted, movie recording stopping...", movie_path);
    EndPlayInput(false);
    return;
  }
  if (error != DTMReadError::None)
  {
    PanicAlertFmt("Failed to read {0}", movie_path);
    EndPlayInput(false);
    return;
  }
  // Must come before ReadHeader, which takes its values from m_header.
  m_header = file.header;

  ReadHeader();
  if (!IsReadOnly())
  {
    // Loading a state in read+write mode counts as one rerecord. The new count is written back to
    // the state's movie as well, so it survives when that state is loaded again.
    m_rerecords = m_rerecords + 1;
    m_header.rerecord_count = m_rerecords;
    // The movie keeps its stream; only the header changes, and a failed write keeps the file.
    if (!WriteDTMFile(movie_path, m_header, file.input))
      Core::DisplayMessage(fmt::format("Failed to save {}", movie_path), 2000);
  }

  ApplyMoviePads();
  if (m_system.IsWii())
    ApplyMovieWiimotes(true);

  const u64 saved_bytes = file.input.size();
  const u64 file_size = saved_bytes + kHeaderSize;
  bool after_end = false;
  // The cursor should lie within the movie stored with the state. A cursor of 800 with a stream of
  // 640 bytes means that input for the present position is missing, so the movie is ended further
  // down.
  if (m_current_byte > saved_bytes)
  {
    PanicAlertFmt("Warning: You loaded a save whose movie ends before the current frame in the "
                  "save (byte {0} < {1}) (frame {2} < {3}). You should load another save before "
                  "continuing.",
                  file_size, m_current_byte + kHeaderSize, u64{m_header.frame_count},
                  GetCurrentFrame());
    after_end = true;
  }

  // In read-only mode the movie in memory stays in charge, and the state's movie is only compared
  // with it. In read+write mode, or with nothing in memory, the state's movie replaces it.
  if (IsReadOnly() && !m_input.empty())
  {
    if (m_current_byte != 0 && !after_end)
    {
      if (m_current_byte > m_input.size())
      {
        PanicAlertFmt("Warning: You loaded a save that's after the end of the current movie. "
                      "(byte {0} > {1}) (input {2} > {3}). You should load another save before "
                      "continuing, or load this state with read-only mode off.",
                      m_current_byte + kHeaderSize, m_input.size() + kHeaderSize,
                      GetCurrentInputCount(), GetTotalInputCount());
        m_save_config = m_header.settings_saved != 0;
        EndPlayInput(false);
        return;
      }
      // Compares only the part before the cursor, since the input after it hasn't been used yet.
      // Both streams are known to reach the cursor at this point, which std::mismatch needs
      // because it gets no end for the second one.
      const auto [mine, theirs] = std::mismatch(
          m_input.begin(), m_input.begin() + static_cast<s64>(m_current_byte), file.input.begin());
      if (mine != m_input.begin() + static_cast<s64>(m_current_byte))
      {
        const u64 index = static_cast<u64>(mine - m_input.begin());
        if (IsUsingWiimote(0))
        {
          PanicAlertFmt("Warning: You loaded a save whose movie mismatches on byte {0} ({1:#x}). "
                        "You should load another save before continuing, or load this state with "
                        "read-only mode off. Otherwise you'll probably get a desync.",
                        index + kHeaderSize, index + kHeaderSize);
          const std::lock_guard lock(m_input_lock);
          // Replaces the part already played with that of the state, so the stream up to the
          // cursor is the input that led to this state. The rest of the movie stays as it was.
          std::copy_n(file.input.begin(), m_current_byte, m_input.begin());
        }
        else
        {
          // The division gives the number of the record that holds the differing byte, whichever
          // of its bytes differs. The same record is read from both streams to show the two side
          // by side.
          const u64 frame = index / sizeof(PadRecord);
          const std::array<int, 19> current = RecordFields(RecordAt(m_input, frame));
          const std::array<int, 19> saved = RecordFields(RecordAt(file.input, frame));
          PanicAlertFmt("Warning: You loaded a save whose movie mismatches on frame {0}. You "
                        "should load another save before continuing, or load this state with "
                        "read-only mode off. Otherwise you'll probably get a desync.\n\n"
                        "More information: The current movie is {1} frames long and the "
                        "savestate's movie is {2} frames long.\n\n"
                        "On frame {3}, the current movie presses:\n{4}\n\n"
                        "On frame {5}, the savestate's movie presses:\n{6}",
                        frame, GetTotalFrames(), u64{m_header.frame_count}, frame, PadLine(current),
                        frame, PadLine(saved));
        }
      }
    }
  }
  else
  {
    m_total_frames = m_header.frame_count;
    m_total_lag_count = m_header.lag_count;
    m_total_input_count = m_header.input_count;
    m_total_tick_count = m_header.tick_count;
    // The mark is set to the movie's total, so the next InputUpdate adds just the ticks since
    // then: a total of 1000 and an input at tick 1300 give 1300.
    m_tick_count_at_last_input = m_header.tick_count;
    const std::lock_guard lock(m_input_lock);
    m_input = std::move(file.input);
  }

  m_save_config = m_header.settings_saved != 0;
  // Tested before the mode, because a movie that is too short can be neither played nor continued
  // from this position.
  if (after_end)
  {
    EndPlayInput(false);
  }
  else if (IsReadOnly())
  {
    // Determinism is updated only on a real change of mode, and after m_play_mode is set, as the
    // result is to reflect the new mode.
    if (!IsPlayingInput())
    {
      m_play_mode = PlayMode::Playing;
      UpdateWantDeterminism();
      Core::DisplayMessage("Switched to playback", 2000);
    }
  }
  else if (!IsRecordingInput())
  {
    m_play_mode = PlayMode::Recording;
    UpdateWantDeterminism();
    Core::DisplayMessage("Switched to recording", 2000);
  }
}

bool MovieManager::SaveRecording(const std::string& filename)
{
  DTMFileHeader header;
  header.signature = DTMFileHeader::kSignature;
  SetHeaderText(header.game_id, SConfig::GetInstance().GetGameID());
  header.is_wii = m_system.IsWii();
  {
    const std::lock_guard lock(m_input_display_lock);
    for (int port = 0; port < kPadPorts; ++port)
    {
      // A GBA port gets its bit in both masks, which ReadHeader relies on when it tests the GBA
      // mask first. Ports 0 as pad and 1 as GBA give controllers 3 and gba_ports 2.
      if (m_controllers[port] != ControllerType::None)
        header.controllers |= static_cast<u8>(1 << port);
      if (m_controllers[port] == ControllerType::GBA)
        header.gba_ports |= static_cast<u8>(1 << port);
    }
    if (header.is_wii)
    {
      for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
      {
        if (m_wiimotes[wiimote])
          header.controllers |= static_cast<u8>(1 << (4 + wiimote));
      }
    }
  }
  header.from_savestate = m_recording_from_save_state;
  header.frame_count = GetTotalFrames();
  header.input_count = GetTotalInputCount();
  header.lag_count = GetTotalLagCount();
  header.rerecord_count = m_rerecords;
  header.recording_start_time = m_recording_start_time;
  header.settings_saved = 1;
  SaveSettingsToHeader(&header);
  header.memory_cards = m_memcards;
  header.clear_save = m_clear_save;
  header.netplay = m_net_play;
  header.bongo_ports = m_bongos;
  {
    const std::lock_guard lock(m_input_lock);
    SetHeaderText(header.disc_change_file_name, m_disc_change_filename);
  }
  SetHeaderText(header.author, m_author);
  header.md5 = GetMD5();
  header.revision = m_revision;
  header.dsp_irom_hash = m_dsp_irom_hash;
  header.dsp_coef_hash = m_dsp_coef_hash;
  header.tick_count = m_total_tick_count;

  bool success = WriteDTMFile(filename, header, CopyInput());
  // A movie that began from a savestate can't be played without that state, so success means that
  // both files were written. A failed movie file skips the second step.
  if (success && m_recording_from_save_state)
    success = SaveCompanionState(filename);
  if (success)
    Core::DisplayMessage(fmt::format("DTM {} saved", filename), 2000);
  else
    Core::DisplayMessage(fmt::format("Failed to save {}", filename), 2000);
  return success;
}

void MovieManager::DoState(PointerWrap& p)
{
  // The atomic counters pass through plain locals, since the same calls save and load. The order
  // of the Do calls is the layout of the data, so changing it would make existing states load
  // wrong values.
  u64 frame = GetCurrentFrame();
  u64 lag = GetCurrentLagCount();
  u64 inputs = GetCurrentInputCount();
  bool polled = m_polled.load();
  p.Do(frame);
  p.Do(m_current_byte);
  p.Do(lag);
  p.Do(inputs);
  p.Do(polled);
  u64 last_input = m_tick_count_at_last_input;
  p.Do(last_input);
  // Stored back only when loading, so that saving a state doesn't overwrite a counter that another
  // thread has changed in the meantime.
  if (p.IsReadMode())
  {
    m_tick_count_at_last_input = last_input;
    m_current_frame = frame;
    m_current_lag_count = lag;
    m_current_input_count = inputs;
    m_polled = polled;
  }
}

void MovieManager::RefreshControllers()
{
  // Both lists are built before the lock is taken and then replaced together, so a reader gets
  // pads and Wiimotes of the same moment and waits only for the copy.
  ControllerTypeArray controllers{};
  WiimoteEnabledArray wiimotes{};
  const SerialInterface::SerialInterfaceManager& si = m_system.GetSerialInterface();
  for (int port = 0; port < kPadPorts; ++port)
  {
    const SerialInterface::SIDeviceType type = si.GetDeviceType(port);
    controllers[port] = IsGBADevice(type)                        ? ControllerType::GBA
                        : type != SerialInterface::SIDEVICE_NONE ? ControllerType::Pad
                                                                 : ControllerType::None;
  }
  for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
    wiimotes[wiimote] = Config::Get(Config::GetInfoForWiimoteSource(wiimote)) != 0;
  const std::lock_guard lock(m_input_display_lock);
  m_controllers = controllers;
  m_wiimotes = wiimotes;
}

std::string MovieManager::GetInputDisplay()
{
  // Without a movie the display follows the devices plugged in now. The serial interface
  // swaps its devices on the CPU thread, so another thread (the video thread in dual core) takes
  // the devices of the last field.
  if (!IsMovieActive() && Core::IsCPUThread())
    RefreshControllers();

  // Taken only now because RefreshControllers takes the same lock itself.
  const std::lock_guard lock(m_input_display_lock);
  std::string display;
  for (int port = 0; port < kPadPorts; ++port)
  {
    if (m_controllers[port] != ControllerType::None)
      display += m_input_display[port] + '\n';
  }
  for (int wiimote = 0; wiimote < kWiimotes; ++wiimote)
  {
    // The Wiimote lines follow those of the pad ports in the array, as UpdateWiimoteState stores
    // them. Devices not in use are left out, so an old line of theirs doesn't appear.
    if (m_wiimotes[wiimote])
      display += m_input_display[kPadPorts + wiimote] + '\n';
  }
  return display;
}

std::string MovieManager::GetRTCDisplay() const
{
  return ClockDisplayText(ExpansionInterface::CEXIIPL::GetEmulatedTime(m_system, 0));
}

std::string MovieManager::GetRerecordsText() const
{
  if (IsMovieActive())
    return fmt::format("Rerecords: {}", m_rerecords.load());
  return "Rerecords: N/A";
}
} // namespace Movie
