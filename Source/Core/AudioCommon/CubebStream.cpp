/*
 * Plays the mixer's output through cubeb: one stream for the main mix and, where routing is on,
 * one more per Wii Remote speaker. Stream set-up, start, stop, volume and teardown run as tasks on
 * m_worker while the caller waits. cubeb then pulls the sound through the data callbacks, which
 * let the mixer write straight into cubeb's buffer. m_stereo ties the two sides together: it picks
 * the sample format at set-up and the matching mixer call later.
 */
#include "AudioCommon/CubebStream.h"

#include <algorithm>

#include <cubeb/cubeb.h>
#include <fmt/format.h>

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"

namespace
{
// Below this cubeb's reported minimum is raised, so that the stream does not starve.
constexpr uint32_t kMinimumLatencyFrames = 512;

// stream_init rejects a null state callback, so state changes are accepted here and ignored.
void StateCallback(cubeb_stream*, void*, cubeb_state) {}
} // namespace

CubebStream::CubebStream(const AudioCommon::AudioConsole& console) : SoundStream(console) {}

CubebStream::~CubebStream()
{
  m_worker.Execute(
      [this]
      {
        if (m_main_stream)
        {
          CubebUtils::Library()->stream_stop(m_main_stream);
          CubebUtils::Library()->stream_destroy(m_main_stream);
          m_main_stream = nullptr;
        }
        for (cubeb_stream*& stream : m_speaker_streams)
        {
          if (stream)
          {
            CubebUtils::Library()->stream_stop(stream);
            CubebUtils::Library()->stream_destroy(stream);
            stream = nullptr;
          }
        }
      });
  // Comes after the streams, because cubeb requires them to be destroyed before their context.
  m_context.reset();
}

bool CubebStream::Init()
{
  bool result = false;
  // Execute waits for the task, so the task may write to a local by reference.
  if (!m_worker.Execute([this, &result] { result = InitStreamOnWorker(); }))
    return false;
  return result;
}

bool CubebStream::InitStreamOnWorker()
{
  m_context = CubebUtils::GetContext();
  if (!m_context)
    return false;

  // Set before the stream exists, because DataCallback reads it.
  m_stereo = !Config::ShouldUseDPL2Decoder();
  cubeb_stream_params params{};
  params.rate = GetMixer()->GetOutputRate();
  params.prefs = CUBEB_STREAM_PREF_NONE;
  if (m_stereo)
  {
    params.format = CUBEB_SAMPLE_S16LE;
    params.channels = 2;
    params.layout = CUBEB_LAYOUT_STEREO;
  }
  else
  {
    params.format = CUBEB_SAMPLE_FLOAT32LE;
    params.channels = 6;
    params.layout = CUBEB_LAYOUT_3F2_LFE;
  }

  uint32_t min_latency = 0;
  if (CubebUtils::Library()->get_min_latency(m_context.get(), &params, &min_latency) != CUBEB_OK)
  {
    ERROR_LOG_FMT(AUDIO, "Error getting minimum latency");
    // A failed query is not fatal: 0 makes the request below 512 frames. A reported 256 is raised
    // to 512 too, while 1024 is kept.
    min_latency = 0;
  }
  INFO_LOG_FMT(AUDIO, "Minimum latency: {} frames", min_latency);

  if (CubebUtils::Library()->stream_init(m_context.get(), &m_main_stream, "Orvex Audio Output",
                                         nullptr, nullptr, nullptr, &params,
                                         std::max(min_latency, kMinimumLatencyFrames),
                                         &DataCallback, &StateCallback, this) != CUBEB_OK)
  {
    m_main_stream = nullptr;
    return false;
  }

  if (!GetConsole().IsWii() || !Config::Get(Config::MAIN_WIIMOTE_AUDIO_ROUTING_ENABLED))
  {
    return true;
  }

  cubeb_stream_params routed{};
  routed.format = CUBEB_SAMPLE_S16LE;
  routed.rate = GetMixer()->GetOutputRate();
  routed.channels = 2;
  routed.layout = CUBEB_LAYOUT_STEREO;
  routed.prefs = CUBEB_STREAM_PREF_NONE;
  for (std::size_t i = 0; i < Mixer::kSpeakers; ++i)
  {
    if (!Config::Get(Config::MAIN_WIIMOTE_AUDIO_OUTPUT_ENABLED[i]))
      continue;
    const std::string id = Config::Get(Config::MAIN_WIIMOTE_AUDIO_OUTPUT_DEVICE[i]);
    // A null device means the system default to cubeb, so an ID that is no longer found falls back
    // to it as well.
    const cubeb_devid device = id.empty() ? nullptr : CubebUtils::GetOutputDeviceById(id);
    uint32_t latency = 0;
    CubebUtils::Library()->get_min_latency(m_context.get(), &routed, &latency);
    // cubeb keeps this entry's address as user data, so the entry is filled first and must stay in
    // place as long as the stream lives.
    m_routes[i] = {this, i};
    const std::string name = fmt::format("Orvex Wiimote {} Audio", i + 1);
    if (CubebUtils::Library()->stream_init(
            m_context.get(), &m_speaker_streams[i], name.c_str(), nullptr, nullptr, device, &routed,
            std::max(latency, kMinimumLatencyFrames), &RoutedDataCallback, &StateCallback,
            &m_routes[i]) != CUBEB_OK)
    {
      ERROR_LOG_FMT(AUDIO, "Failed to create Cubeb stream for Wiimote {} audio routing", i + 1);
      // A failed speaker stream does not fail Init; SetRunning and the destructor skip its null
      // slot.
      m_speaker_streams[i] = nullptr;
    }
  }
  return true;
}

bool CubebStream::SetRunning(bool running)
{
  bool result = false;
  const bool ran = m_worker.Execute(
      [this, running, &result]
      {
        const auto apply = [running](cubeb_stream* stream)
        {
          return (running ? CubebUtils::Library()->stream_start(stream)
                          : CubebUtils::Library()->stream_stop(stream)) == CUBEB_OK;
        };
        // The main stream alone decides the result; failures of the speaker streams are not
        // reported.
        result = m_main_stream != nullptr && apply(m_main_stream);
        for (cubeb_stream* stream : m_speaker_streams)
        {
          if (stream)
            apply(stream);
        }
      });
  return ran && result;
}

void CubebStream::SetVolume(int volume)
{
  m_worker.Execute(
      [this, volume]
      {
        // cubeb takes a gain from 0.0 to 1.0, so 50 becomes 0.5. The speaker streams are left as
        // they are.
        if (m_main_stream)
          CubebUtils::Library()->stream_set_volume(m_main_stream,
                                                   static_cast<float>(volume) / 100.0f);
      });
}

long CubebStream::DataCallback(cubeb_stream*, void* user_data, const void*, void* output,
                               long frames)
{
  auto* self = static_cast<CubebStream*>(user_data);
  const auto count = static_cast<std::size_t>(frames);
  if (self->m_stereo)
    self->GetMixer()->MixStereo(static_cast<s16*>(output), count);
  else
    self->GetMixer()->MixSurround(static_cast<float*>(output), count);
  // Fewer frames than asked would make cubeb drain and end the stream. The full count is returned
  // even when MixSurround gives up, since it has cleared the buffer by then and silence plays.
  return frames;
}

long CubebStream::RoutedDataCallback(cubeb_stream*, void* user_data, const void*, void* output,
                                     long frames)
{
  const auto* route = static_cast<const SpeakerRoute*>(user_data);
  route->owner->GetMixer()->MixRoutedSpeaker(route->index, static_cast<s16*>(output),
                                             static_cast<std::size_t>(frames));
  return frames;
}
