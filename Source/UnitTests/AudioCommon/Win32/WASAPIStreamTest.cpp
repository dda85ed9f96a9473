/*
 * Tests the WASAPI stream in two suites. The rules suite needs no endpoint: it checks period,
 * volume and format arithmetic and the backend's name. The fixture suite starts COM and a config
 * layer, looks for the null sink and skips its tests when there is none. One of these plays a tone
 * through a plain shared-mode client, proving that sound gets from the endpoint to the recorder;
 * the others start the stream itself, where exclusive mode is refused, and judge the outcome by
 * return values and captured log text.
 */
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <windows.h>

#include <audioclient.h>
#include <mmdeviceapi.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include "AudioCommon/AudioCommon.h"
#include "AudioCommon/AudioConsole.h"
#include "AudioCommon/WASAPIStream.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/Win32/UnixCommand.h"

using Microsoft::WRL::ComPtr;

namespace
{
// A console that keeps the stream and its flags, as the emulated system does.
class TestConsole final : public AudioCommon::AudioConsole
{
public:
  SoundStream* GetSoundStream() const override { return stream.get(); }
  void SetSoundStream(std::unique_ptr<SoundStream> s) override { stream = std::move(s); }
  bool IsSoundStreamRunning() const override { return running; }
  void SetSoundStreamRunning(bool r) override { running = r; }
  // The dump state stays false whatever is set, so code that asks sees no dump running.
  bool IsAudioDumpStarted() const override { return false; }
  void SetAudioDumpStarted(bool) override {}
  bool IsWii() const override { return false; }
  std::string GetGameID() const override { return "DKVN35"; }
  bool IsCoreRunning() const override { return true; }

  // Owned by the console; GetSoundStream lends out the raw pointer. Tests read both fields
  // directly to see what the audio layer left there.
  std::unique_ptr<SoundStream> stream;
  bool running = false;
};

// The null sink's description, which wine shows as the endpoint's friendly name (set by the
// suite's launcher); empty without the private server.
std::string NullSinkName()
{
  const char* name = std::getenv("VELMORA_NULL_SINK");
  return name ? name : "";
}

class WASAPIStreamTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // COM has to be up before GetDeviceByName enumerates endpoints. Afterwards m_sink is non-empty
    // only if the sink was both named by the launcher and found among the endpoints, which makes
    // it the single condition for skipping.
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::Base));
    m_sink = NullSinkName();
    if (m_sink.empty() || !WASAPIStream::GetDeviceByName(m_sink))
      m_sink.clear();
  }
  void TearDown() override
  {
    Config::RemoveLayer(Config::LayerType::Base);
    CoUninitialize();
  }

  std::string m_sink;
};

double RoughFrequency(const std::string& stat)
{
  // The label is 18 characters long, spaces included, and atof skips the blanks before the number.
  // Without the label the result is 0, which fails the caller's range check and prints the whole
  // text.
  const std::size_t at = stat.find("Rough   frequency:");
  return at == std::string::npos ? 0 : std::atof(stat.c_str() + at + 18);
}
} // namespace

TEST(WASAPIStreamRulesTest, PeriodVolumeAndFormat)
{
  // The latency is added at 5000 units a millisecond for stereo.
  EXPECT_EQ(WASAPIStream::PeriodWithLatency(30000, 20, 2), 130000);
  EXPECT_EQ(WASAPIStream::PeriodWithLatency(30000, 0, 2), 30000);

  struct Case
  {
    int volume;
    std::vector<s16> in;
    std::vector<s16> out;
  };
  // Percentages truncate toward zero: at 50, 32767 gives 16383 and -3 gives -1. Full volume must
  // leave the samples untouched, including -32768.
  const Case cases[] = {
      {50, {3, -3, 32767, -32768}, {1, -1, 16383, -16384}},
      {100, {3, -3, 32767, -32768}, {3, -3, 32767, -32768}},
      {0, {3, -3}, {0, 0}},
  };
  for (const Case& c : cases)
  {
    std::vector<s16> samples = c.in;
    WASAPIStream::ApplyVolume(samples.data(), samples.size(), c.volume);
    EXPECT_EQ(samples, c.out) << "volume " << c.volume;
  }

  TestConsole console;
  const WASAPIStream stream(console);
  const WAVEFORMATEXTENSIBLE& format = stream.GetFormat();
  EXPECT_EQ(format.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(format.Format.nChannels, 2);
  EXPECT_EQ(format.Format.nSamplesPerSec, 48000u);
  // 48000 frames a second of 2 channels * 2 bytes make 192000. The 22 in cbSize is the extensible
  // part that follows the basic format structure, and mask 3 is front left plus front right.
  EXPECT_EQ(format.Format.nAvgBytesPerSec, 192000u);
  EXPECT_EQ(format.Format.nBlockAlign, 4);
  EXPECT_EQ(format.Format.cbSize, 22);
  EXPECT_EQ(format.dwChannelMask, 3u);
}

TEST(WASAPIStreamRulesTest, IsTheLastBackendAndIsCreatedByItsName)
{
  const std::vector<std::string> backends = AudioCommon::ListBackends();
  ASSERT_FALSE(backends.empty());
  EXPECT_EQ(backends.back(), "WASAPI (Exclusive Mode)");
  TestConsole console;
  // Names are matched exactly: the same text in lower case creates nothing.
  EXPECT_NE(AudioCommon::CreateStreamByName("WASAPI (Exclusive Mode)", console), nullptr);
  EXPECT_EQ(AudioCommon::CreateStreamByName("wasapi (exclusive mode)", console), nullptr);
}

// The trial of the machine's sound path: a 440 Hz tone played in shared mode on the endpoint the
// device list names reaches the null sink, where parec records it and sox measures it.
TEST_F(WASAPIStreamTest, SharedModeToneReachesTheNullSink)
{
  if (m_sink.empty())
    GTEST_SKIP() << "no private PulseAudio null sink among wine's render endpoints";
  std::vector<std::string> names;
  WASAPIStream::ForEachNamedDevice(
      [&](ComPtr<IMMDevice>, std::string name)
      {
        names.push_back(std::move(name));
        return true;
      });
  EXPECT_NE(std::find(names.begin(), names.end(), m_sink), names.end());

  ComPtr<IMMDevice> device = WASAPIStream::GetDeviceByName(m_sink);
  ASSERT_TRUE(device);
  ComPtr<IAudioClient> client;
  ASSERT_HRESULT_SUCCEEDED(device->Activate(__uuidof(IAudioClient), CLSCTX_INPROC_SERVER, nullptr,
                                            reinterpret_cast<void**>(client.GetAddressOf())));
  TestConsole console;
  // Built just for its format and never started; playback goes through the client above.
  const WASAPIStream stream(console);
  // The duration is in units of 100 ns, so 2000000 asks for 200 ms. The conversion flags let the
  // 48 kHz stereo format in even if the endpoint mixes in another one. The period argument must be
  // 0 in shared mode.
  ASSERT_HRESULT_SUCCEEDED(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                                              AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM |
                                                  AUDCLNT_STREAMFLAGS_SRC_DEFAULT_QUALITY,
                                              2000000, 0, &stream.GetFormat().Format, nullptr));
  UINT32 frames = 0;
  ASSERT_HRESULT_SUCCEEDED(client->GetBufferSize(&frames));
  ComPtr<IAudioRenderClient> renderer;
  ASSERT_HRESULT_SUCCEEDED(client->GetService(IID_PPV_ARGS(renderer.GetAddressOf())));

  UnixScratchFolder folder;
  // parec records until it is stopped, so timeout ends it after 4 seconds. That covers the 300 ms
  // wait for it to attach and the 3 seconds of tone.
  UnixCommand recorder("timeout 4 parec -d velmora.monitor --raw --format=s16le --rate=48000 "
                       "--channels=2 --latency-msec=20 > '" +
                       folder.Unix("tone.raw") + "'");
  ASSERT_TRUE(recorder.Started());
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  ASSERT_HRESULT_SUCCEEDED(client->Start());
  std::size_t written = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
  while (std::chrono::steady_clock::now() < end)
  {
    UINT32 padding = 0;
    ASSERT_HRESULT_SUCCEEDED(client->GetCurrentPadding(&padding));
    // GetBuffer fails for more frames than are free, so the part still waiting to be played is
    // subtracted first.
    const UINT32 free = frames - padding;
    BYTE* data = nullptr;
    if (free > 0 && SUCCEEDED(renderer->GetBuffer(free, &data)))
    {
      auto* samples = reinterpret_cast<s16*>(data);
      // `written` runs on across refills, unlike `i`; restarting the phase with every buffer would
      // put clicks in the tone and upset the measured frequency.
      for (UINT32 i = 0; i < free; ++i, ++written)
      {
        const auto value =
            static_cast<s16>(12000 * std::sin(2 * std::numbers::pi * 440 * written / 48000.0));
        samples[2 * i] = value;
        samples[2 * i + 1] = value;
      }
      renderer->ReleaseBuffer(free, 0);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  client->Stop();
  // Waits for parec to finish, so that sox reads a complete recording.
  ASSERT_TRUE(recorder.Wait(10000));

  // Takes the left channel, drops the silence recorded before the tone, then measures one second
  // starting 0.2 s in, away from the onset.
  const std::string stat =
      RunUnixCommand("sox -t raw -r 48000 -e signed -b 16 -c 2 '" + folder.Unix("tone.raw") +
                     "' -n remix 1 silence 1 0.01 1% trim 0.2 1 stat");
  const double frequency = RoughFrequency(stat);
  EXPECT_NEAR(frequency, 440, 15) << stat;
}

// Wine's endpoints refuse exclusive mode: the start fails with the refusal logged, and the audio
// layer reports it and carries on with the stream in place.
TEST_F(WASAPIStreamTest, ExclusiveModeRefusalIsReportedAndTheRunGoesOn)
{
  if (m_sink.empty())
    GTEST_SKIP() << "no private PulseAudio null sink among wine's render endpoints";
  Config::SetBase(Config::MAIN_AUDIO_BACKEND, std::string("WASAPI (Exclusive Mode)"));
  Config::SetBase(Config::MAIN_WASAPI_DEVICE, m_sink);
  TestConsole console;
  LogCapture log({"Audio"});
  AudioCommon::InitSoundStream(console);
  ASSERT_NE(dynamic_cast<WASAPIStream*>(console.stream.get()), nullptr);
  // The console's flag and the stream's state part ways here: the audio layer marks the stream as
  // running even though the start failed and nothing is being rendered.
  AudioCommon::SetSoundStreamRunning(console, true);
  auto* stream = static_cast<WASAPIStream*>(console.stream.get());
  EXPECT_FALSE(stream->IsRendering());
  EXPECT_TRUE(console.running);
  // Stopping after a failed start is a success, and a second start fails the same way.
  EXPECT_TRUE(stream->SetRunning(false));
  EXPECT_FALSE(stream->SetRunning(true));
  AudioCommon::ShutdownSoundStream(console);
  EXPECT_EQ(console.stream, nullptr);

  const std::string text = log.Take();
  EXPECT_NE(text.find("Using audio endpoint '" + m_sink + "'"), std::string::npos) << text;
  EXPECT_NE(text.find("WASAPI: Failed to initialize IAudioClient: "), std::string::npos) << text;
  EXPECT_NE(text.find("(8889000e)"), std::string::npos) << text;
  EXPECT_NE(text.find("Error starting stream."), std::string::npos) << text;
}

TEST_F(WASAPIStreamTest, AnUnknownDeviceNameFallsBackToTheDefaultEndpoint)
{
  if (m_sink.empty())
    GTEST_SKIP() << "no private PulseAudio null sink among wine's render endpoints";
  Config::SetBase(Config::MAIN_WASAPI_DEVICE, std::string("No Such Endpoint"));
  TestConsole console;
  LogCapture log({"Audio"});
  WASAPIStream stream(console);
  ASSERT_TRUE(stream.Init());
  // The default endpoint refuses exclusive mode as well, so the start still fails. That the
  // fallback took place shows in the log, which reports first the missing name and then an
  // endpoint in use.
  EXPECT_FALSE(stream.SetRunning(true));
  const std::string text = log.Take();
  EXPECT_NE(text.find("Can't find device 'No Such Endpoint', falling back to default"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Using audio endpoint '"), std::string::npos) << text;
}
