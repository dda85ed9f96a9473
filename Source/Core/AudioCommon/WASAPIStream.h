#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <wrl/client.h>

#include "AudioCommon/SoundStream.h"
#include "Common/CommonTypes.h"

// "WASAPI (Exclusive Mode)": a Windows render endpoint opened in exclusive mode with 16-bit
// stereo PCM at the mixer's rate. The "WASAPI Handler" thread fills each device buffer from the
// mixer when the endpoint asks for one, applying the volume settings itself.
class WASAPIStream final : public SoundStream
{
public:
  explicit WASAPIStream(const AudioCommon::AudioConsole& console);
  ~WASAPIStream() override;

  bool Init() override;
  void SetVolume(int) override {}
  bool SetRunning(bool running) override;

  // The active render endpoint with that friendly name, null when none has it.
  static Microsoft::WRL::ComPtr<IMMDevice> GetDeviceByName(std::string_view name);
  // Calls the callback with each active render endpoint and its UTF-8 friendly name until it
  // answers false.
  static void ForEachNamedDevice(
      const std::function<bool(Microsoft::WRL::ComPtr<IMMDevice>, std::string)>& callback);
  // True for a success code; logs a failure with the message and the code's text.
  static bool CheckHResult(HRESULT result, std::string_view message);

  // The buffer period: the device's minimum period plus the latency setting.
  static REFERENCE_TIME PeriodWithLatency(REFERENCE_TIME minimum_period, int latency_ms,
                                          u16 channels);
  // Scales the samples by volume / 100, truncating toward zero; 100 leaves them alone.
  static void ApplyVolume(s16* samples, std::size_t count, int volume);

  const WAVEFORMATEXTENSIBLE& GetFormat() const { return m_format; }
  bool IsRendering() const { return m_running.load(); }

private:
  void SoundLoop();
  void StopRendering();

  u32 m_frames_in_buffer = 0;
  std::atomic<bool> m_running{false};
  std::thread m_thread;
  bool m_com_initialized = false;
  Microsoft::WRL::ComPtr<IMMDeviceEnumerator> m_enumerator;
  Microsoft::WRL::ComPtr<IAudioClient> m_audio_client;
  Microsoft::WRL::ComPtr<IAudioRenderClient> m_renderer;
  HANDLE m_need_data_event = nullptr;
  WAVEFORMATEXTENSIBLE m_format{};
};
