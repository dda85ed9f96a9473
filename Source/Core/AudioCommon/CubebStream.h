#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "AudioCommon/CubebUtils.h"
#include "AudioCommon/SoundStream.h"

struct cubeb;
struct cubeb_stream;

// The default stream: the mixer's output through one cubeb stream on the default device, and
// on a Wii with speaker routing one more per routed Wii Remote. Every cubeb call runs on the
// "Cubeb Worker" thread; cubeb calls the data callbacks on its own threads.
class CubebStream final : public SoundStream
{
public:
  explicit CubebStream(const AudioCommon::AudioConsole& console);
  ~CubebStream() override;

  bool Init() override;
  void SetVolume(int volume) override;
  bool SetRunning(bool running) override;

  // Whether the main stream plays 5.1 floats (false: 16-bit stereo).
  bool IsSurround() const { return !m_stereo; }
  bool HasSpeakerStream(std::size_t index) const { return m_speaker_streams[index] != nullptr; }

private:
  struct SpeakerRoute
  {
    CubebStream* owner;
    std::size_t index;
  };

  bool InitStreamOnWorker();
  static long DataCallback(cubeb_stream* stream, void* user_data, const void* input, void* output,
                           long frames);
  static long RoutedDataCallback(cubeb_stream* stream, void* user_data, const void* input,
                                 void* output, long frames);

  bool m_stereo = true;
  std::shared_ptr<cubeb> m_context;
  cubeb_stream* m_main_stream = nullptr;
  std::array<SpeakerRoute, Mixer::kSpeakers> m_routes{};
  std::array<cubeb_stream*, Mixer::kSpeakers> m_speaker_streams{};
  CubebUtils::CoInitSyncWorker m_worker{"Cubeb Worker"};
};
