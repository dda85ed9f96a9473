#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "AudioCommon/SampleRates.h"
#include "AudioCommon/SampleSink.h"
#include "AudioCommon/SurroundUpmixer.h"
#include "AudioCommon/WaveFileWriter.h"
#include "Common/CommonTypes.h"

class PointerWrap;

// Resamples the console's sample sources (audio DMA, disc streaming, Wii Remote and portal
// speakers, GBAs) to the output rate and adds them into the frames the sound stream plays.
// Producers push on the CPU thread; the stream's thread mixes. They share each source's granule
// queue without a lock: a single-producer, single-consumer ring.
class Mixer final : public AudioCommon::SampleSink
{
public:
  struct StereoFrame
  {
    float left;
    float right;
  };

  static constexpr std::size_t kGranuleFrames = 256;
  static constexpr std::size_t kQueueSlots = 256;
  static constexpr std::size_t kSpeakers = 4;
  static constexpr std::size_t kGBAs = 4;
  static constexpr std::size_t kSources = 3 + kSpeakers + kGBAs;
  static constexpr std::size_t kSurroundChannels = 6;
  // Stereo frames of the surround path's scratch buffer (32768 s16 values).
  static constexpr std::size_t kScratchFrames = 16384;

  static constexpr u32 kDmaDefaultDivisor = 3375;      // 32000 Hz
  static constexpr u32 kStreamDefaultDivisor = 2250;   // 48000 Hz
  static constexpr u32 kSpeakerDefaultDivisor = 36000; // 3000 Hz
  static constexpr u32 kPortalDivisor = 13500;         // 8000 Hz
  static constexpr u32 kGBADivisor = 256;              // 65536 Hz on the GBA clock

  using Granule = std::array<StereoFrame, kGranuleFrames>;
  using CoreRunningQuery = std::function<bool()>;

  class SourceFifo
  {
  public:
    SourceFifo(Mixer& owner, u32 rate_dividend, u32 rate_divisor);

    void PushFrame(float left, float right);
    // Adds this source, resampled, into `frames` interleaved stereo frames.
    void MixInto(s16* out, std::size_t frames);
    void DoState(PointerWrap& p);

    void SetRateDivisor(u32 divisor) { m_rate_divisor.store(divisor, std::memory_order_relaxed); }
    u32 GetRateDivisor() const { return m_rate_divisor.load(std::memory_order_relaxed); }
    void SetVolume(s32 left, s32 right);
    s32 GetVolumeLeft() const { return m_volume_left.load(std::memory_order_relaxed); }
    s32 GetVolumeRight() const { return m_volume_right.load(std::memory_order_relaxed); }
    // Queued granules (producer's view).
    std::size_t GetQueueSize() const;
    std::size_t GetQueueTarget() const { return m_queue_target; }

  private:
    void BuildGranule();
    // `silent` tracks whether `dest` holds only zeros.
    bool TakeGranule(Granule& dest, bool& silent);
    static void FillSilence(Granule& dest, bool& silent);

    Mixer& m_owner;
    u32 m_rate_dividend;
    std::atomic<u32> m_rate_divisor;
    std::array<StereoFrame, kGranuleFrames> m_input_ring{};
    std::size_t m_input_write_index = 0;
    u32 m_position = 0;
    Granule m_front_granule{};
    Granule m_back_granule{};
    bool m_front_silent = true;
    bool m_back_silent = true;
    std::size_t m_queue_target = 20;
    std::array<Granule, kQueueSlots> m_granule_queue{};
    std::atomic<std::size_t> m_queue_head{0};
    std::atomic<std::size_t> m_queue_tail{0};
    std::atomic<bool> m_looped_before{false};
    std::atomic<bool> m_looped_last{false};
    float m_fade = 1.0f;
    std::atomic<s32> m_volume_left{256};
    std::atomic<s32> m_volume_right{256};
    float m_error_left = 0.0f;
    float m_error_right = 0.0f;
  };

  explicit Mixer(u32 output_rate);
  ~Mixer();
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  void PushDmaSamples(const s16* samples, std::size_t frames) override;
  void PushStreamSamples(const s16* samples, std::size_t frames) override;
  // Mono host-order samples.
  void PushSpeakerSamples(std::size_t index, const s16* samples, std::size_t count,
                          u32 rate_divisor);
  void PushPortalSamples(const s16* samples, std::size_t count);

  void SetDmaRateDivisor(u32 divisor) override;
  void SetStreamRateDivisor(u32 divisor) override;
  void SetStreamVolume(u32 left, u32 right) override;
  void SetSpeakerVolume(std::size_t index, u32 left, u32 right);

  std::size_t MixStereo(s16* out, std::size_t frames);
  std::size_t MixSurround(float* out, std::size_t frames);
  std::size_t MixRoutedSpeaker(std::size_t index, s16* out, std::size_t frames);

  u32 GetOutputRate() const { return m_output_rate.load(std::memory_order_relaxed); }
  // 0 turns mixing off (the no-output stream): pushes then only feed the dumps.
  void SetOutputRate(u32 rate) { m_output_rate.store(rate, std::memory_order_relaxed); }

  void DoState(PointerWrap& p) override;

  void StartDtkDump(const std::string& path);
  void StartDspDump(const std::string& path);
  void StopDtkDump();
  void StopDspDump();
  bool IsDtkDumpActive() const { return m_dtk_dump_active; }
  bool IsDspDumpActive() const { return m_dsp_dump_active; }
  // DumpAudio as of the last settings change, so the audio DMA need not read it every block.
  bool IsDumpAudioSet() const { return m_dump_audio.load(std::memory_order_relaxed); }

  void RefreshConfig();
  // Whether the core runs, which decides between looping and silence on underflow; without a
  // query the core counts as not running. Set before the stream starts; its thread calls it.
  void SetCoreRunningQuery(CoreRunningQuery query) { m_core_running = std::move(query); }

  SourceFifo& GetDmaFifo() { return m_dma_fifo; }
  SourceFifo& GetStreamFifo() { return m_stream_fifo; }
  SourceFifo& GetSpeakerFifo(std::size_t index) { return m_speaker_fifos[index]; }
  SourceFifo& GetPortalFifo() { return m_portal_fifo; }
  SourceFifo& GetGBAFifo(std::size_t index) { return m_gba_fifos[index]; }

  // The window each granule is cut with: symmetric, its halves adding up to 1.
  static const std::array<float, kGranuleFrames>& GranuleWindow();

private:
  template <typename F> void ForEachSource(F&& f);
  void PushConsoleFrames(SourceFifo& fifo, WaveFileWriter& writer, bool dump_active,
                         const s16* samples, std::size_t frames);
  static void StartDump(WaveFileWriter& writer, bool& active, const char* name,
                        const std::string& path, u32 rate_divisor);
  static void StopDump(WaveFileWriter& writer, bool& active, const char* name);

  SourceFifo m_dma_fifo;
  SourceFifo m_stream_fifo;
  std::array<SourceFifo, kSpeakers> m_speaker_fifos;
  SourceFifo m_portal_fifo;
  std::array<SourceFifo, kGBAs> m_gba_fifos;
  std::atomic<u32> m_output_rate;
  SurroundUpmixer m_surround_decoder;
  WaveFileWriter m_dtk_writer;
  WaveFileWriter m_dsp_writer;
  bool m_dtk_dump_active = false;
  bool m_dsp_dump_active = false;
  std::atomic<float> m_emulation_speed{1.0f};
  std::atomic<bool> m_preserve_pitch{false};
  std::atomic<bool> m_fill_gaps{true};
  std::atomic<s32> m_buffer_ms{80};
  std::atomic<bool> m_speaker_routing{false};
  std::array<std::atomic<bool>, kSpeakers> m_speaker_routed{};
  std::atomic<bool> m_dump_audio{false};
  CoreRunningQuery m_core_running;
  u64 m_config_callback_id = 0;
  bool m_has_config_callback = false;
};
