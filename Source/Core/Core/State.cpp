/*
 * Saves and restores the whole machine. A request passes the netplay check and then runs as a job
 * on the CPU thread: a save serialises into a buffer there and leaves compression and file writing
 * to a worker thread, while a load does all its work in the job. DoState is the one walk that
 * measuring, writing and reading share. Before a load the current machine goes into an undo
 * buffer, which a failed load or UndoLoadState restores. Outcomes go to the screen and to the
 * registered callback.
 */
#include "Core/State.h"

#include <atomic>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/CommonFuncs.h"
#include "Common/CommonTypes.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Thread.h"
#include "Common/Thread/WorkQueueThread.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/GeckoCode.h"
#include "Core/HW/HW.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/Wiimote.h"
#include "Core/Movie.h"
#include "Core/NetPlayEntryPoints.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/StateFile.h"
#include "Core/System.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

namespace State
{
namespace
{
// A refusal in its own colour over the picture; the log keeps it for headless runs.
void ShowMessage(std::string text, u32 milliseconds, u32 argb)
{
  // The log line has to come first, since the next call moves the text away.
  NOTICE_LOG_FMT(CORE, "{} ({} ms, colour {:08X})", text, milliseconds, argb);
  OSD::AddMessage(std::move(text), milliseconds, argb);
}

// Atomic because the CPU thread and the save worker both read it.
std::atomic<OutcomeCallback> s_outcome_callback{nullptr};

void ReportSuccess(const std::string& message, int milliseconds)
{
  Core::DisplayMessage(message, milliseconds);
  // One load into a local makes the test and the call use the same pointer, even if the callback
  // is changed in between.
  if (const OutcomeCallback callback = s_outcome_callback.load())
    callback(true, message);
}

// The player sees the short text; the log and whoever asked get the detail (file and reason).
void ReportFailure(const std::string& message, int milliseconds, const std::string& detail = {})
{
  // Without a detail the short message serves for the log and the callback too.
  const std::string& full = detail.empty() ? message : detail;
  ERROR_LOG_FMT(CORE, "Savestate: {}", full);
  Core::DisplayMessage(message, milliseconds);
  if (const OutcomeCallback callback = s_outcome_callback.load())
    callback(false, full);
}

constexpr u32 kColorRed = 0xFFFF0000;
constexpr u32 kColorYellow = 0xFFFFFF30;

// The worker that compresses and writes queued saves.
Common::WorkQueueThread<CompressAndDumpStateArgs> s_save_thread;
// The machine as it was before the last load (CPU thread only).
std::vector<u8> s_undo_load_buffer;
// Bytes of the last state serialised (CPU thread only).
u32 s_last_state_size = 0;

// The machines of a netplay game run the same state in lockstep: one that loaded a state alone
// would leave its peers, and a state saved there could only ever be loaded alone. The refusal
// is shown, logged and told to whoever asked.
bool RefusedByNetplay(std::string_view action)
{
  // Returns true when the request must be dropped; by then the refusal has already been reported.
  if (!NetPlay::IsNetPlayRunning())
    return false;
  std::string text = fmt::format("{} savestates is disabled in Netplay to prevent desyncs", action);
  ShowMessage(text, 2000, kColorYellow);
  if (const OutcomeCallback callback = s_outcome_callback.load())
    callback(false, text);
  return true;
}

std::string StateFolderFile(std::string_view name)
{
  // Nothing is put between folder and name, so the user path has to end with a separator.
  return File::GetUserPath(File::D_STATESAVES_IDX) + std::string(name);
}

std::string FileNamePart(const std::string& path)
{
  // Both separators are accepted, so "a/b\c.s01" gives "c.s01"; a path without one comes back
  // whole.
  const std::size_t separator = path.find_last_of("/\\");
  return separator == std::string::npos ? path : path.substr(separator + 1);
}

void DeleteIfExists(const std::string& path)
{
  if (File::Exists(path))
    File::Delete(path);
}
} // namespace

// The order of the calls is the layout of the state. A part added, removed or moved here makes
// existing states unreadable, so STATE_VERSION has to change with it.
void DoState(Core::System& system, PointerWrap& p)
{
  const bool is_wii = system.IsWii() || system.IsMIOS();
  // Starts as the running mode: a write stores that, and a read replaces it with the mode the
  // state was made in.
  bool state_is_wii = is_wii;
  p.Do(state_is_wii);
  if (p.IsReadMode() && state_is_wii != is_wii)
  {
    ShowMessage(fmt::format("Cannot load a savestate created under {} mode in {} mode",
                            state_is_wii ? "Wii" : "GC", is_wii ? "Wii" : "GC"),
                5000, kColorRed);
    // Leaving read mode is the failure signal that LoadFromFile checks. Both refusals come before
    // the first subsystem is touched, so the machine is still as it was.
    p.SetMeasureMode();
    return;
  }

  const Memory::MemoryManager& memory = system.GetMemory();
  const u32 mem1_size = memory.GetRamSizeReal();
  const u32 mem2_size = memory.GetExRamSizeReal();
  u32 state_mem1_size = mem1_size;
  u32 state_mem2_size = mem2_size;
  p.Do(state_mem1_size);
  p.Do(state_mem2_size);
  if (p.IsReadMode() && (state_mem1_size != mem1_size || state_mem2_size != mem2_size))
  {
    ShowMessage(fmt::format("Memory size mismatch!\n"
                            "Current | MEM1 {:08X} ({:3}MB)    MEM2 {:08X} ({:3}MB)\n"
                            "State   | MEM1 {:08X} ({:3}MB)    MEM2 {:08X} ({:3}MB)",
                            mem1_size, mem1_size >> 20, mem2_size, mem2_size >> 20, state_mem1_size,
                            state_mem1_size >> 20, state_mem2_size, state_mem2_size >> 20),
                2000, kColorYellow);
    p.SetMeasureMode();
    return;
  }

  system.GetMovie().DoState(p);
  p.DoMarker("Movie");
  // Without an initialised backend its part is skipped, but the marker after it is still
  // processed.
  if (g_video_backend && g_video_backend->IsInitialized())
    g_video_backend->DoState(p);
  p.DoMarker("video_backend");

  system.GetCoreTiming().DoState(p);
  p.DoMarker("CoreTiming");

  HW::DoState(system, p);
  p.DoMarker("HW");

  system.GetPowerPC().DoState(p);
  p.DoMarker("PowerPC");
  Wiimote::DoState(system, p);
  p.DoMarker("Wiimote");
  Gecko::DoState(p);
  p.DoMarker("Gecko");
}

void Init(Core::System& system)
{
  // The worker starts with the first save.
  s_save_thread.Reset(
      "Savestate Worker",
      [&system](CompressAndDumpStateArgs args) { CompressAndDumpState(system, args); },
      Common::WorkQueueThread<CompressAndDumpStateArgs>::Start::WithFirstItem);
}

void Shutdown()
{
  // The worker is stopped first, so that queued saves are written before the rest is torn down.
  s_save_thread.Shutdown();
  s_undo_load_buffer = {};
}

void Save(Core::System& system, int slot)
{
  SaveAs(system, MakeStateFilename(slot));
}

void SaveAs(Core::System& system, const std::string& filename)
{
  if (RefusedByNetplay("Saving"))
    return;
  // The name is captured by value, so the job does not depend on the caller's string still
  // existing.
  Core::RunAsCPUThread(system, [&system, filename] { SaveToBuffer(system, filename); });
}

void Load(Core::System& system, int slot)
{
  LoadAs(system, MakeStateFilename(slot));
}

void LoadAs(Core::System& system, const std::string& filename)
{
  // Refused here, before a job is handed to the CPU thread.
  if (!CanLoad(system))
    return;
  Core::RunAsCPUThread(system, [&system, filename] { LoadFromFile(system, filename); });
}

void SetOutcomeCallback(OutcomeCallback callback)
{
  s_outcome_callback.store(callback);
}

void WaitForQueuedSaves()
{
  s_save_thread.WaitForCompletion();
}

bool CanLoad(Core::System& system)
{
  // The running test comes first, so without a running or starting core the netplay message is not
  // shown.
  return Core::IsRunningOrStarting(system) && !RefusedByNetplay("Loading");
}

// Tries to write into the buffer as it is. When the room runs out, p leaves write mode but
// position keeps advancing, so the first pass yields the size needed and a second one writes. An
// empty buffer and a state of 90 bytes: pass one measures 90, pass two fills them.
u32 SerializeToBuffer(Core::System& system, std::vector<u8>& buffer)
{
  while (true)
  {
    // A zero-sized buffer still needs a base to measure from.
    u8 empty_base = 0;
    u8* const start = buffer.empty() ? &empty_base : buffer.data();
    u8* position = start;
    PointerWrap p(&position, start + buffer.size(), PointerWrap::Mode::Write);
    DoState(system, p);
    const u32 used = static_cast<u32>(position - start);
    if (p.IsWriteMode())
    {
      // Cuts off the spare room, so that the buffer's size is the size of the state.
      buffer.resize(used);
      s_last_state_size = used;
      return used;
    }
    // There was room enough and the write still failed, so another pass would fail the same way
    // and the loop would not end.
    if (buffer.size() >= used)
      return 0;
    // A new vector instead of a resize, because the partial contents are useless and need not be
    // copied.
    buffer = std::vector<u8>(used);
  }
}

void SaveToBuffer(Core::System& system, const std::string& filename)
{
  // A tenth more than last time normally saves the measuring pass: 80,000,000 bytes last time
  // reserve 88,000,000. The product is computed in 64 bits because it can exceed 32. The first
  // save starts from 0 and measures.
  std::vector<u8> buffer(static_cast<std::size_t>(u64{s_last_state_size} * 110 / 100));
  if (SerializeToBuffer(system, buffer) == 0)
  {
    ReportFailure("Unable to save: Internal DoState Error", 4000);
    return;
  }
  Core::DisplayMessage("Saving State...", 1000);
  // The buffer moves to the worker, so the machine can run on while the worker compresses it.
  CompressAndDumpStateArgs args{std::move(buffer), filename};
  if (s_save_thread.IsRunning())
    s_save_thread.Push(std::move(args));
  else
    CompressAndDumpState(system, args);
}

// The new file is completed under a temporary name before the existing state is touched, so a
// failure to create, write or close it leaves that state in place. Only then is the old state
// moved to the backup and the new one renamed.
void CompressAndDumpState(Core::System& system, CompressAndDumpStateArgs& args)
{
  const std::string& filename = args.filename;
  // Counts up from the thread id until a name is free: for "a.s01" and id 7 it tries "a.s017.tmp",
  // then "a.s018.tmp".
  u32 counter = Common::CurrentThreadId();
  std::string temp_name = fmt::format("{}{}.tmp", filename, counter);
  while (File::Exists(temp_name))
    temp_name = fmt::format("{}{}.tmp", filename, ++counter);

  File::IOFile file(temp_name, "wb");
  if (!file.IsOpen())
  {
    ReportFailure(
        "Failed to create state file", 2000,
        fmt::format("Failed to create state file {}: {}", temp_name, Common::LastStrerrorString()));
    return;
  }
  WriteStateHeaders(args.buffer.size(), file);
  const bool compressed = CompressBufferToFile(args.buffer.data(), args.buffer.size(), file);
  file.Flush();
  // A file that was not written whole must not replace the previous state.
  if (!compressed || !file.IsGood())
  {
    // Taken before the close and the delete, which could overwrite the error code.
    const std::string reason = Common::LastStrerrorString();
    file.Close();
    File::Delete(temp_name);
    ReportFailure("Failed to write state file", 2000,
                  fmt::format("Failed to write state file {}: {}", temp_name, reason));
    return;
  }
  // Closing can still report a write error, so the file counts as complete only after this.
  if (!file.Close())
  {
    File::Delete(temp_name);
    ReportFailure("Failed to close state file", 2000,
                  fmt::format("Failed to close state file {}", temp_name));
    return;
  }

  const std::string movie_name = filename + ".dtm";
  if (File::Exists(filename))
  {
    const std::string backup = StateFolderFile("lastState.sav");
    const std::string backup_movie = backup + ".dtm";
    // There is one backup; the older pair is removed first so that the renames below find their
    // names free.
    DeleteIfExists(backup);
    DeleteIfExists(backup_movie);
    // A failed backup is only shown and the save goes on. The movie is moved only if its state
    // was, which keeps the pair together.
    if (!File::Rename(filename, backup))
      Core::DisplayMessage("Failed to move previous state to state undo backup", 1000);
    else if (File::Exists(movie_name) && !File::Rename(movie_name, backup_movie))
      Core::DisplayMessage("Failed to move previous state's dtm to state undo backup", 1000);
  }
  // The movie that belongs to the new state; a recording that starts from this very state has
  // nothing to save yet.
  Movie::MovieManager& movie = system.GetMovie();
  // A movie file left from an earlier save must go, or LoadFromFile would find it beside the new
  // state and load its input.
  if (!movie.IsMovieActive())
    DeleteIfExists(movie_name);
  else if (!movie.IsStartingRecordingFromState())
    movie.SaveRecording(movie_name);

  if (File::Rename(temp_name, filename))
    ReportSuccess(fmt::format("Saved State to {}", FileNamePart(filename)), 2000);
  else
    ReportFailure("Failed to rename state file", 2000,
                  fmt::format("Failed to rename state file to {}", filename));
}

void LoadFromFile(Core::System& system, const std::string& filename)
{
  // A queued save may be writing this very file, so the load waits until the queue is done.
  s_save_thread.WaitForCompletion();

  Movie::MovieManager& movie = system.GetMovie();
  if (!movie.IsStartingRecordingFromState())
  {
    // The snapshot is taken before the file is opened, so a load that then fails to read has
    // already replaced the previous undo state. On failure the buffer may hold partial data;
    // clearing it makes UndoLoadState refuse it.
    if (SerializeToBuffer(system, s_undo_load_buffer) == 0)
      s_undo_load_buffer.clear();
    // The undo movie is kept in step with the snapshot: with no movie active, an older file is
    // deleted so that a later undo cannot pick it up.
    if (movie.IsMovieActive())
      movie.SaveRecording(StateFolderFile("undo.dtm"));
    else
      DeleteIfExists(StateFolderFile("undo.dtm"));
  }

  std::vector<u8> buffer;
  LoadFileStateData(filename, buffer);
  // The reader's one sign of failure is an empty buffer.
  if (buffer.empty())
  {
    // The reader has told the player what was wrong with an existing file.
    const std::string detail = File::Exists(filename)
                                   ? fmt::format("The savestate {} could not be read", filename)
                                   : fmt::format("State not found: {}", filename);
    ReportFailure(detail, 2000);
    return;
  }

  bool loaded;
  {
    u8* position = buffer.data();
    PointerWrap p(&position, buffer.size(), PointerWrap::Mode::Read);
    DoState(system, p);
    // DoState has no return value; p still being in read mode means that it went through.
    loaded = p.IsReadMode();
  }
  buffer = {};

  if (loaded)
  {
    ReportSuccess(fmt::format("Loaded State from {}", FileNamePart(filename)), 2000);
    if (File::Exists(filename + ".dtm"))
      movie.LoadInput(filename + ".dtm");
    else if (!movie.IsStartingRecordingFromState() && !movie.IsStartingPlaybackFromState())
      movie.EndPlayInput(false);
    return;
  }
  ReportFailure("The savestate could not be loaded", 5000,
                fmt::format("The savestate {} could not be loaded", filename));
  // The machine may be half-loaded.
  if (CanLoad(system))
    Core::RunAsCPUThread(system, [&system] { UndoLoadState(system); });
}

// The snapshot is not used up, so the same undo can be repeated until the next load replaces it.
void UndoLoadState(Core::System& system)
{
  if (s_undo_load_buffer.empty())
  {
    PanicAlertFmt("There is nothing to undo!");
    return;
  }
  Movie::MovieManager& movie = system.GetMovie();
  const std::string undo_movie = StateFolderFile("undo.dtm");
  // With a movie active, machine and input must go back together, so nothing is restored unless
  // both are there.
  if (movie.IsMovieActive() && !File::Exists(undo_movie))
  {
    PanicAlertFmt("No undo.dtm found, aborting undo load state to prevent movie desyncs");
    return;
  }
  u8* position = s_undo_load_buffer.data();
  PointerWrap p(&position, s_undo_load_buffer.size(), PointerWrap::Mode::Read);
  DoState(system, p);
  if (movie.IsMovieActive())
    movie.LoadInput(undo_movie);
}
} // namespace State
