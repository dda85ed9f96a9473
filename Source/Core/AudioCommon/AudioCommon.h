#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

class SoundStream;

namespace AudioCommon
{
class AudioConsole;
class SampleSink;

// Creates the stream of the configured back-end, falling back to cubeb and then to no output;
// the system always has a stream afterwards.
void InitSoundStream(AudioConsole& console);
// Applies the volume, starts the stream and, with DumpAudio set, the dumps.
void ActivateSoundStream(AudioConsole& console);
void SetSoundStreamRunning(AudioConsole& console, bool running);
void ShutdownSoundStream(AudioConsole& console);
// Audio DMA frames (big-endian stereo); keeps the dumps in step with DumpAudio as the mixer
// last read it.
void PushDmaBuffer(AudioConsole& console, const s16* samples, u32 frames);
void BeginAudioDump(AudioConsole& console);
void EndAudioDump(AudioConsole& console);
// The console's sample sink, the stream's mixer; null without a stream.
SampleSink* GetSampleSink(const AudioConsole& console);

// Exact, case-sensitive back-end names; null for an unknown or unusable one.
std::unique_ptr<SoundStream> CreateStreamByName(std::string_view name, const AudioConsole& console);
// The back-ends this build can create, "No Audio Output" first.
std::vector<std::string> ListBackends();
std::string DefaultBackendName();
} // namespace AudioCommon
