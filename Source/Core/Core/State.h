#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace State
{
// One queued save: the serialised machine and the file it goes to.
struct CompressAndDumpStateArgs
{
  std::vector<u8> buffer;
  std::string filename;
};

// Starts and stops the "Savestate Worker" thread; Shutdown finishes its queue first.
void Init(Core::System& system);
void Shutdown();

// Requests from any thread; the outcome is reported by messages and alerts. While a netplay
// game runs, saves and loads are refused (with a message) and nothing is queued.
void Save(Core::System& system, int slot);
void SaveAs(Core::System& system, const std::string& filename);
void Load(Core::System& system, int slot);
void LoadAs(Core::System& system, const std::string& filename);
bool CanLoad(Core::System& system);

// Told of each finished save or load request, on the thread that finished it (the CPU thread
// or the save worker): whether it succeeded, and what the player was shown. A failure is also
// written to the log. Set it while no request is in flight.
using OutcomeCallback = void (*)(bool success, const std::string& message);
void SetOutcomeCallback(OutcomeCallback callback);
// Returns once every save queued so far has been written (or has failed).
void WaitForQueuedSaves();

// The jobs behind the requests, on the CPU thread.
void SaveToBuffer(Core::System& system, const std::string& filename);
// Serialises the machine into buffer (resized to the bytes used); 0 on failure.
u32 SerializeToBuffer(Core::System& system, std::vector<u8>& buffer);
void LoadFromFile(Core::System& system, const std::string& filename);
void UndoLoadState(Core::System& system);

// The save worker's job: writes the file under a temporary name, then moves it into place.
void CompressAndDumpState(Core::System& system, CompressAndDumpStateArgs& args);

// Walks the whole machine in its fixed savestate order.
void DoState(Core::System& system, PointerWrap& p);
} // namespace State
