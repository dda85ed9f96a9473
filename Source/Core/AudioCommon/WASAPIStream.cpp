/*
 * Opens a Windows render endpoint in exclusive, event-driven mode and feeds it from the mixer on a
 * thread of its own. Init must come first, as SetRunning needs the enumerator it creates;
 * SetRunning then picks the endpoint, negotiates the buffer and starts SoundLoop. That thread uses
 * the renderer and the event handle without a lock: they are set before it starts and released
 * only after it is joined. m_running is the shared stop signal, cleared from outside or by the
 * thread itself when it ends.
 */
#include "AudioCommon/WASAPIStream.h"

#include <cmath>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include <propsys.h>
// The property keys and the PCM sub-format are defined here, once.
#include <initguid.h>

#include <functiondiscoverykeys_devpkey.h>
#include <ksmedia.h>

#include "AudioCommon/AudioConsole.h"
#include "Common/Assert.h"
#include "Common/CommonFuncs.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"

using Microsoft::WRL::ComPtr;

namespace
{
constexpr DWORD kWaitMs = 1000;

// The friendly name of a device, read through its property store; empty when it has none.
bool ReadFriendlyName(IMMDevice* device, std::string* name)
{
  ComPtr<IPropertyStore> store;
  if (!WASAPIStream::CheckHResult(device->OpenPropertyStore(STGM_READ, store.GetAddressOf()),
                                  "Failed to initialize IPropertyStore"))
  {
    return false;
  }
  PROPVARIANT value;
  // An initialised value lets PropVariantClear run even when GetValue fails. The clear also frees
  // the string, hence only after the conversion.
  PropVariantInit(&value);
  const HRESULT hr = store->GetValue(PKEY_Device_FriendlyName, &value);
  if (SUCCEEDED(hr) && value.vt == VT_LPWSTR && value.pwszVal)
    *name = Common::WStringToUTF8(value.pwszVal);
  else
    name->clear();
  PropVariantClear(&value);
  return true;
}
} // namespace

WASAPIStream::WASAPIStream(const AudioCommon::AudioConsole& console) : SoundStream(console)
{
  const u32 rate = kOutputRate;
  m_format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  m_format.Format.nChannels = 2;
  m_format.Format.nSamplesPerSec = rate;
  m_format.Format.nAvgBytesPerSec = rate * 4;
  m_format.Format.nBlockAlign = 4;
  m_format.Format.wBitsPerSample = 16;
  m_format.Format.cbSize = sizeof(WAVEFORMATEXTENSIBLE) - sizeof(WAVEFORMATEX);
  m_format.Samples.wValidBitsPerSample = 16;
  m_format.dwChannelMask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
  m_format.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

  // S_FALSE, for a thread already initialised, also succeeds and needs its own CoUninitialize. A
  // failure such as RPC_E_CHANGED_MODE must not be balanced, so the outcome is kept for the
  // destructor.
  m_com_initialized = SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED));
}

WASAPIStream::~WASAPIStream()
{
  m_running = false;
  if (m_thread.joinable())
    m_thread.join();
  if (m_need_data_event)
    CloseHandle(m_need_data_event);
  m_need_data_event = nullptr;
  // The interfaces go before CoUninitialize, which may unload the libraries behind them.
  m_renderer.Reset();
  m_audio_client.Reset();
  m_enumerator.Reset();
  if (m_com_initialized)
    CoUninitialize();
}

bool WASAPIStream::CheckHResult(HRESULT result, std::string_view message)
{
  if (SUCCEEDED(result))
    return true;
  const std::string text =
      result == AUDCLNT_E_DEVICE_IN_USE
          ? std::string("Audio endpoint already in use!")
          : std::string(Common::StripWhitespace(Common::GetWin32ErrorString(int(result))));
  ERROR_LOG_FMT(AUDIO, "WASAPI: {}: {} ({:08x})", message, text, static_cast<u32>(result));
  return false;
}

// One unit is 100 ns. For 2 channels 10000 / 2 = 5000, so a minimum of 30000 with a latency of 20
// gives 30000 + 100000 = 130000.
REFERENCE_TIME WASAPIStream::PeriodWithLatency(REFERENCE_TIME minimum_period, int latency_ms,
                                               u16 channels)
{
  // 10000 / channels units a millisecond, as the endpoint has always been given.
  return minimum_period + static_cast<REFERENCE_TIME>(latency_ms) * (10000 / channels);
}

// count is in samples, two per stereo frame. At volume 50 a sample of -3 becomes -1.5 and is
// stored as -1.
void WASAPIStream::ApplyVolume(s16* samples, std::size_t count, int volume)
{
  if (volume == 100)
    return;
  const float factor = volume / 100.0f;
  for (std::size_t i = 0; i < count; ++i)
    samples[i] = static_cast<s16>(samples[i] * factor);
}

bool WASAPIStream::Init()
{
  ASSERT_MSG(AUDIO, m_enumerator == nullptr, "m_enumerator == nullptr");
  m_enumerator.Reset();
  return CheckHResult(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                       IID_PPV_ARGS(m_enumerator.ReleaseAndGetAddressOf())),
                      "Failed to create MMDeviceEnumerator");
}

void WASAPIStream::ForEachNamedDevice(
    const std::function<bool(ComPtr<IMMDevice>, std::string)>& callback)
{
  // Being static, this can run on a thread where no stream has initialised COM. RPC_E_CHANGED_MODE
  // means COM is already up there in another apartment model: usable, but not to be balanced
  // below.
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (init != RPC_E_CHANGED_MODE && !CheckHResult(init, "Failed to call CoInitialize"))
    return;
  {
    // The inner scope releases enumerator and collection before CoUninitialize.
    ComPtr<IMMDeviceEnumerator> enumerator;
    ComPtr<IMMDeviceCollection> devices;
    if (CheckHResult(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(enumerator.GetAddressOf())),
                     "Failed to create MMDeviceEnumerator") &&
        CheckHResult(
            enumerator->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, devices.GetAddressOf()),
            "Failed to get available devices"))
    {
      UINT count = 0;
      devices->GetCount(&count);
      for (UINT i = 0; i < count; ++i)
      {
        ComPtr<IMMDevice> device;
        if (!CheckHResult(devices->Item(i, device.GetAddressOf()),
                          fmt::format("Failed to get device {}", i)))
        {
          continue;
        }
        std::string name;
        if (!ReadFriendlyName(device.Get(), &name))
          continue;
        if (!callback(std::move(device), std::move(name)))
          break;
      }
    }
  }
  if (SUCCEEDED(init))
    CoUninitialize();
}

ComPtr<IMMDevice> WASAPIStream::GetDeviceByName(std::string_view name)
{
  ComPtr<IMMDevice> found;
  ForEachNamedDevice(
      [&](ComPtr<IMMDevice> device, std::string device_name)
      {
        // The match is exact, and answering false ends the walk, so of two endpoints with the same
        // name the first one listed wins.
        if (device_name != name)
          return true;
        found = std::move(device);
        return false;
      });
  return found;
}

// A start keeps its client, renderer and event in locals and hands them to the members only once
// the client's Start has succeeded.
bool WASAPIStream::SetRunning(bool running)
{
  if (!running)
  {
    StopRendering();
    return true;
  }
  if (!m_enumerator)
    return false;

  // 1. The endpoint: the default one, or the one of the configured name.
  const std::string name = Config::Get(Config::MAIN_WASAPI_DEVICE);
  ComPtr<IMMDevice> device;
  // Stays S_OK when the named device was found, so the check below passes without a default
  // lookup.
  HRESULT hr = S_OK;
  if (name != Config::MAIN_WASAPI_DEVICE.GetDefaultValue())
  {
    device = GetDeviceByName(name);
    if (!device)
      ERROR_LOG_FMT(AUDIO, "Can't find device '{}', falling back to default", name);
  }
  if (!device)
    hr = m_enumerator->GetDefaultAudioEndpoint(eRender, eConsole, device.GetAddressOf());
  if (!CheckHResult(hr, "Failed to obtain default endpoint"))
    return false;

  // 2.
  std::string endpoint_name;
  if (!ReadFriendlyName(device.Get(), &endpoint_name))
    return false;
  INFO_LOG_FMT(AUDIO, "Using audio endpoint '{}'", endpoint_name);

  // 3.
  ComPtr<IAudioClient> audio_client;
  if (!CheckHResult(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                     reinterpret_cast<void**>(audio_client.GetAddressOf())),
                    "Failed to activate IAudioClient"))
  {
    return false;
  }

  // 4.
  const int latency = Config::Get(Config::MAIN_AUDIO_LATENCY);
  REFERENCE_TIME period = 0;
  hr = audio_client->GetDevicePeriod(nullptr, &period);
  period = PeriodWithLatency(period, latency, m_format.Format.nChannels);
  INFO_LOG_FMT(AUDIO, "Audio period set to {}", period);
  if (!CheckHResult(hr, "Failed to obtain device period"))
    return false;

  // 5.
  const auto initialize = [&]
  {
    return audio_client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE,
                                    AUDCLNT_STREAMFLAGS_EVENTCALLBACK |
                                        AUDCLNT_STREAMFLAGS_NOPERSIST,
                                    period, period, &m_format.Format, nullptr);
  };
  hr = initialize();

  // 6.
  if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT)
  {
    GetConsole().ShowMessage("Your current audio device doesn't support 16-bit 48000 hz PCM "
                             "audio. WASAPI exclusive mode won't work.",
                             6000, 0xFFFFFF30);
    return false;
  }

  // 7. The endpoint wants a buffer of its own alignment: a new client with that size.
  if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED)
  {
    // After this error GetBufferSize gives the next aligned size in frames. The failed client
    // cannot simply be initialised again, so it is released and another one activated.
    if (!CheckHResult(audio_client->GetBufferSize(&m_frames_in_buffer),
                      "Failed to get aligned buffer size"))
    {
      return false;
    }
    audio_client.Reset();
    if (!CheckHResult(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                       reinterpret_cast<void**>(audio_client.GetAddressOf())),
                      "Failed to reactivate IAudioClient"))
    {
      return false;
    }
    // Converts frames to 100 ns units, with 0.5 for rounding: 448 frames at 48000 Hz are 93333.3
    // units, so this term is 93333.
    period = static_cast<REFERENCE_TIME>(
                 10000000.0 * m_frames_in_buffer / m_format.Format.nSamplesPerSec + 0.5) +
             static_cast<REFERENCE_TIME>(latency) * 10000;
    hr = initialize();
  }

  // 8.-10.
  if (!CheckHResult(hr, "Failed to initialize IAudioClient"))
    return false;
  // The size actually granted. SoundLoop asks for this many frames each time, as exclusive
  // event-driven mode hands over a whole buffer per event.
  u32 frames = 0;
  if (!CheckHResult(audio_client->GetBufferSize(&frames),
                    "Failed to get buffer size from IAudioClient"))
  {
    return false;
  }
  ComPtr<IAudioRenderClient> renderer;
  if (!CheckHResult(audio_client->GetService(IID_PPV_ARGS(renderer.GetAddressOf())),
                    "Failed to get IAudioRenderClient from IAudioClient"))
  {
    return false;
  }

  // 11.-12.
  HANDLE event = CreateEventExW(nullptr, nullptr, 0, EVENT_ALL_ACCESS);
  if (!event)
  {
    CheckHResult(HRESULT_FROM_WIN32(GetLastError()), "Failed to create the buffer event");
    return false;
  }
  // An event-driven client must have its handle before Start. Created with flags of 0, the event
  // resets itself whenever it ends a wait in SoundLoop.
  audio_client->SetEventHandle(event);
  if (!CheckHResult(audio_client->Start(), "Failed to start the audio client"))
  {
    CloseHandle(event);
    return false;
  }

  // 13. A stream still rendering from an earlier start is stopped first.
  INFO_LOG_FMT(AUDIO, "WASAPI: Successfully initialized!");
  // Joins an old thread before its members are replaced; assigning to a joinable m_thread would
  // also terminate the program.
  StopRendering();
  m_frames_in_buffer = frames;
  m_audio_client = std::move(audio_client);
  m_renderer = std::move(renderer);
  m_need_data_event = event;
  // Set before the thread starts, since SoundLoop leaves its loop as soon as it reads false.
  m_running = true;
  m_thread = std::thread(&WASAPIStream::SoundLoop, this);
  return true;
}

// The join comes before the releases because SoundLoop uses the renderer and the event until it
// ends. It is needed even when the thread has already ended by itself, and a stream that never
// started passes through unharmed.
void WASAPIStream::StopRendering()
{
  m_running = false;
  if (m_thread.joinable())
    m_thread.join();
  if (m_audio_client)
    m_audio_client->Stop();
  if (m_need_data_event)
    CloseHandle(m_need_data_event);
  m_need_data_event = nullptr;
  m_renderer.Reset();
  m_audio_client.Reset();
}

void WASAPIStream::SoundLoop()
{
  Common::SetCurrentThreadName("WASAPI Handler");
  BYTE* data = nullptr;
  // The first buffer goes out silent, without waiting for a signal.
  if (SUCCEEDED(m_renderer->GetBuffer(m_frames_in_buffer, &data)))
  {
    m_renderer->ReleaseBuffer(m_frames_in_buffer, AUDCLNT_BUFFERFLAGS_SILENT);
    while (m_running)
    {
      // A time-out is served like a signal.
      WaitForSingleObject(m_need_data_event, kWaitMs);
      // A removed or invalidated endpoint ends the thread; the run goes on without sound.
      if (!CheckHResult(m_renderer->GetBuffer(m_frames_in_buffer, &data),
                        "Failed to get the render buffer"))
      {
        break;
      }
      s16* samples = reinterpret_cast<s16*>(data);
      GetMixer()->MixStereo(samples, m_frames_in_buffer);
      // Settings are read for each buffer, so a change is heard from the next one. Mixing goes on
      // while muted; the silent flag then tells the endpoint to ignore the data.
      const int volume = Config::Get(Config::MAIN_AUDIO_VOLUME);
      const bool silent = Config::Get(Config::MAIN_AUDIO_MUTED) || volume == 0;
      if (!silent)
        ApplyVolume(samples, std::size_t(m_frames_in_buffer) * 2, volume);
      m_renderer->ReleaseBuffer(m_frames_in_buffer, silent ? AUDCLNT_BUFFERFLAGS_SILENT : 0);
    }
  }
  // Lets IsRendering report false after a device error; the client and the event stay until
  // StopRendering or the destructor.
  m_running = false;
}
