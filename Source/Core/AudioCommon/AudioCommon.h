#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace AudioCommon
{
// The sound back-ends this build can open, "No Audio Output" first.
std::vector<std::string> ListSoundBackends();

// Creates the system's sound stream (the null output until host back-ends exist).
void InitSoundStream(Core::System& system);
void ShutdownSoundStream(Core::System& system);
void SetSoundStreamRunning(Core::System& system, bool running);
// Frames of big-endian 16-bit stereo samples from the audio DMA; nothing without a stream.
void SendAIBuffer(Core::System& system, const s16* samples, u32 num_frames);
} // namespace AudioCommon
