#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

class SoundStream;

namespace Core
{
class System;
}

namespace AudioCommon
{
// Creates the stream of the configured back-end, falling back to cubeb and then to no output;
// the system always has a stream afterwards.
void InitSoundStream(Core::System& system);
// Applies the volume, starts the stream and, with DumpAudio set, the dumps.
void ActivateSoundStream(Core::System& system);
void SetSoundStreamRunning(Core::System& system, bool running);
void ShutdownSoundStream(Core::System& system);
// Audio DMA frames (big-endian stereo); keeps the dumps in step with DumpAudio.
void PushDmaBuffer(Core::System& system, const s16* samples, u32 frames);
void BeginAudioDump(Core::System& system);
void EndAudioDump(Core::System& system);

// Exact, case-sensitive back-end names; null for an unknown or unusable one.
std::unique_ptr<SoundStream> CreateStreamByName(std::string_view name);
// The back-ends this build can create, "No Audio Output" first.
std::vector<std::string> ListBackends();
std::string DefaultBackendName();
} // namespace AudioCommon
