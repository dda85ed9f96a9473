// The emulated microphones capturing a tone from a private sound server: samples through
// isochronous transfers, rates, loudness, mutes, a paused core and several microphones at once.

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/CPU.h"
#include "Core/IOS/USB/Emulated/LogitechMic.h"
#include "Core/IOS/USB/Emulated/WiiSpeak.h"
#include "MicFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/ThreadNames.h"

namespace
{
using namespace IOS::HLE::USB;
using Bytes = std::vector<u8>;

// The tone's RMS amplitude as sox reports it for the source itself (a 1 kHz sine at 16000 Hz).
double SourceRms(const std::string& effects)
{
  const std::string stat =
      TestPeer::Run("sox -q -n -t raw -r 16000 -e signed -b 16 -c 1 - synth 2 sine 1000 " +
                    effects + " | sox -t raw -r 16000 -e signed -b 16 -c 1 - -n stat 2>&1");
  // The label is 18 characters long, and stod skips the blanks after it. A missing label, as when
  // sox fails, gives 0, which a test should rule out before scaling its tolerances by it.
  const std::size_t at = stat.find("RMS     amplitude:");
  return at == std::string::npos ? 0 : std::stod(stat.substr(at + 18));
}

class MicCaptureTest : public MicFixture
{
protected:
  void SetUp() override
  {
    MicFixture::SetUp();
    // The machine is driven by the test: its CPU counts as running once it is not stepping.
    ASSERT_TRUE(m_system.GetCPU().IsStepping());
    m_system.GetCPU().SetStepping(false);
    // A skip here leaves m_source null and the test body does not run, but TearDown still does;
    // resetting an empty pointer is harmless.
    if (!TestPeer::ProgramOnPath("sox") || !TestPeer::ProgramOnPath("pacat"))
      GTEST_SKIP() << "sox and pacat are needed to play the tone";
    m_source = std::make_unique<ToneSource>(m_scratch);
    if (!m_source->Running())
      GTEST_SKIP() << "pulseaudio did not start";
  }
  void TearDown() override
  {
    m_source.reset();
    MicFixture::TearDown();
  }

  // A quarter second of samples read at the pace of 1 ms packets, as a guest reads them.
  Bytes Collect(Device& device, u8 endpoint, u32 rate, std::size_t bytes = 0)
  {
    // Samples per millisecond are rounded up, at 2 bytes each: 11025 Hz gives 12 samples or 24
    // bytes, 48000 Hz gives 96 bytes. The default amount, rate / 2 bytes, is a quarter of rate *
    // 2, so 24000 bytes at 48000 Hz.
    const u16 packet = static_cast<u16>(2 * ((rate + 999) / 1000));
    if (bytes == 0)
      bytes = rate / 2;
    Bytes samples;
    while (samples.size() < bytes)
    {
      const IsoReply reply = IsoWithData(device, endpoint, 8, packet);
      u32 total = 0;
      for (const u16 size : reply.packets)
        total += size;
      // IsoWithData has already waited for data, so an empty reply means its time ran out; leaving
      // the loop keeps a dead stream from hanging the test.
      if (total == 0)
      {
        ADD_FAILURE() << "no samples at " << rate << " Hz";
        break;
      }
      // Packets may come back short, so only the bytes they report are taken, read as one run from
      // the start of the buffer. The result can exceed the requested size by part of a reply.
      samples.insert(samples.end(), reply.data.begin(), reply.data.begin() + total);
    }
    return samples;
  }

  Reply SetRate(LogitechMic& mic, u32 rate)
  {
    // The rate goes out as three bytes, lowest first: 48000 is 0xBB80 and is sent as 80 BB 00.
    return Control(
        mic, 0x22, 0x01, 0x0100, 0x0084, 3,
        {static_cast<u8>(rate), static_cast<u8>(rate >> 8), static_cast<u8>(rate >> 16)});
  }
  u32 GetRate(LogitechMic& mic)
  {
    const Reply reply = Control(mic, 0x22, 0x81, 0x0100, 0x0084, 3);
    return reply.data[0] << 16 | reply.data[1] << 8 | reply.data[2];
  }
  bool StreamsAre(std::vector<u32> rates)
  {
    // Both lists are sorted, so the order in which the server lists its streams does not matter,
    // but duplicates do: four streams at 48000 Hz need four entries.
    std::sort(rates.begin(), rates.end());
    return WaitFor(
        [&]
        {
          std::vector<u32> now = m_source->CaptureRates();
          std::sort(now.begin(), now.end());
          return now == rates;
        });
  }
  u16 SpeakLoudness(WiiSpeak& speak)
  {
    const Reply reply = Control(speak, 0xC1, 0x02, 0, 0, 6, {0, 0x38, 0x20, 0x04, 0, 0});
    // The level is in bytes 4 and 5, high byte first: 0x31 0xD3 is 12755.
    return reply.data[4] << 8 | reply.data[5];
  }
  void SpeakRegister(WiiSpeak& speak, u8 reg, u16 value)
  {
    EXPECT_EQ(Control(speak, 0x41, 0x01, 0, 0, 6,
                      {0, reg, static_cast<u8>(value >> 8), static_cast<u8>(value), 0, 0})
                  .result,
              0);
  }

  TestPeer::ScratchDir m_scratch;
  std::unique_ptr<ToneSource> m_source;
};

TEST_F(MicCaptureTest, LogitechCapturesTheToneAtEveryListedRate)
{
  // Must exist before Attach, whose stream start is the first one counted at the end.
  LogCapture log({"IOS_USB"});
  Config::SetCurrent(Config::MAIN_LOGITECH_MIC_VOLUME_MODIFIER[0], s16{-6});
  m_source->Play("");
  const double source_rms = SourceRms("");
  ASSERT_GT(source_rms, 0.3);

  LogitechMic mic(m_system, 0);
  ASSERT_TRUE(mic.Attach());
  EXPECT_TRUE(StreamsAre({48000})) << "the stream opens at 48000 Hz";
  for (const u32 rate : {48000u, 8000u, 11025u, 22050u, 44100u})
  {
    SCOPED_TRACE(rate);
    EXPECT_EQ(SetRate(mic, rate).result, 0);
    EXPECT_TRUE(StreamsAre({rate}));
    EXPECT_EQ(GetRate(mic), rate);
    // The ring holds 32 ms, rounded down to whole samples: 1536 at 48000 Hz, 352 at 11025 Hz.
    EXPECT_EQ(mic.GetCapture()->RingCapacity(), rate * 32 / 1000);
    const SoxStat stat = StatOf(m_scratch, Collect(mic, 0x84, rate), rate, false);
    EXPECT_NEAR(stat.frequency, 1000, 100);
    // The -6 dB modifier scales the amplitude by 10^(-6/20), about 0.501, so the capture should
    // have half the source's RMS.
    EXPECT_NEAR(stat.rms, source_rms * std::pow(10.0, -6.0 / 20), source_rms * 0.15);
  }
  // Refused rates leave the stream as it was; an unlisted rate that holds blocks restarts it.
  for (const u32 rate : {0u, 999u})
    EXPECT_EQ(SetRate(mic, rate).result, kUSBStalled);
  EXPECT_TRUE(StreamsAre({44100}));
  EXPECT_EQ(GetRate(mic), 44100u);
  EXPECT_EQ(SetRate(mic, 16000).result, 0);
  EXPECT_TRUE(StreamsAre({16000}));
  EXPECT_EQ(SetRate(mic, 1000).result, 0);
  EXPECT_TRUE(StreamsAre({1000}));
  EXPECT_EQ(mic.GetCapture()->RingCapacity(), 32u);
  // Eight packets of 8 bytes are 64 bytes, or 32 samples: the whole ring at this rate.
  EXPECT_EQ(IsoWithData(mic, 0x84, 8, 8).packets, std::vector<u16>(8, 8)) << "one block";
  // One start from Attach, four from the loop, whose first rate is already the current one, and
  // one each for 16000 and 1000 Hz. The refused rates add none.
  EXPECT_EQ(log.Count("started cubeb stream"), 7u);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(MicCaptureTest, RateChangesWhileTheToneIsCaptured)
{
  m_source->Play("");
  LogitechMic mic(m_system, 3);
  ASSERT_TRUE(mic.Attach());
  ASSERT_FALSE(IsoWithData(mic, 0x84, 8, 96).packets.empty());
  // The callback keeps storing on the library's thread while the CPU thread restarts the
  // stream at another ring size and reads.
  for (int round = 0; round < 12; ++round)
  {
    const u32 rate = round % 2 == 0 ? 8000 : 48000;
    EXPECT_EQ(SetRate(mic, rate).result, 0);
    // One millisecond per packet: 16 bytes at 8000 Hz, 96 at 48000 Hz. Plain Iso is used because
    // an empty ring right after a restart is no failure here.
    for (int read = 0; read < 5; ++read)
      Iso(mic, 0x84, 8, static_cast<u16>(rate / 500));
  }
  // Round 11 is the last and odd, so the stream ends at 48000 Hz with 1536 samples.
  EXPECT_TRUE(StreamsAre({48000}));
  EXPECT_EQ(mic.GetCapture()->RingCapacity(), 1536u);
}

TEST_F(MicCaptureTest, WiiSpeakStoresItsSamplesBigEndian)
{
  m_source->Play("");
  const double source_rms = SourceRms("");
  WiiSpeak speak(m_system);
  ASSERT_TRUE(speak.Attach());
  EXPECT_TRUE(StreamsAre({16000}));
  const std::vector<std::string> names = ThreadNames();
  // Threads the sound library starts from a worker carry its name too.
  EXPECT_NE(std::find(names.begin(), names.end(), "Wii Speak Worke"), names.end())
      << "cut to 15 bytes";
  SpeakRegister(speak, 0x00, 1);
  // Muted by the user by default: nothing arrives although the guest samples.
  MicFixture::WaitFor([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(Iso(speak, 0x81, 8, 32).packets, std::vector<u16>(8, 0));

  Config::SetCurrent(Config::MAIN_WII_SPEAK_MUTED, false);
  SpeakRegister(speak, 0x02, 1);
  EXPECT_TRUE(StreamsAre({11025}));
  SpeakRegister(speak, 0x02, 3);
  EXPECT_TRUE(StreamsAre({16000}));
  // The 32 ms rule of the Logitech microphone does not apply here; it would give 512.
  EXPECT_EQ(speak.GetCapture()->RingCapacity(), 16000u);
  const Bytes samples = Collect(speak, 0x81, 16000);
  const SoxStat big = StatOf(m_scratch, samples, 16000, true);
  EXPECT_NEAR(big.frequency, 1000, 100);
  EXPECT_NEAR(big.rms, source_rms, source_rms * 0.15);
  const SoxStat little = StatOf(m_scratch, samples, 16000, false);
  EXPECT_GT(std::abs(little.frequency - 1000), 500) << "read the other way, it is noise";
}

TEST_F(MicCaptureTest, LoudnessOfSilenceFullScaleAndMinus20dB)
{
  Config::SetCurrent(Config::MAIN_WII_SPEAK_MUTED, false);
  WiiSpeak speak(m_system);
  ASSERT_TRUE(speak.Attach());
  SpeakRegister(speak, 0x00, 1);
  EXPECT_TRUE(StreamsAre({16000}));

  // The sine's sample peaks at 16000 Hz fall short of its amplitude; the normalised tone clips.
  struct Case
  {
    const char* effects;
    int level;
    int tolerance;
  };
  // 90.309 is 20·log10(32768), the range of a 16-bit sample in dB, so full scale lands on 16384
  // and one step is about 0.0055 dB. A tolerance of 60 steps is about a third of a dB.
  const Case cases[] = {
      {"gain -n 1", 16384, 2},
      // -20 dB: (20·log10(0.1) + 90.309) / (90.309 / 16384) steps.
      {"gain -n -20", 12755, 60},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.effects);
    m_source->Play(c.effects);
    EXPECT_TRUE(WaitFor([&] { return std::abs(SpeakLoudness(speak) - c.level) <= c.tolerance; }))
        << SpeakLoudness(speak);
  }
  m_source->Stop();
  EXPECT_TRUE(WaitFor([&] { return SpeakLoudness(speak) == 0; })) << "silence";

  m_source->Play("gain -n -20");
  // Sound must be measured again before muting, or the zeros below would prove nothing. The mutes
  // are then read once without polling, so they have to show in the very next reply.
  ASSERT_TRUE(WaitFor([&] { return SpeakLoudness(speak) > 12000; }));
  SpeakRegister(speak, 0x0C, 1);
  EXPECT_EQ(SpeakLoudness(speak), 0) << "guest mute";
  SpeakRegister(speak, 0x0C, 0);
  EXPECT_GT(SpeakLoudness(speak), 12000);
  Config::SetCurrent(Config::MAIN_WII_SPEAK_MUTED, true);
  EXPECT_EQ(SpeakLoudness(speak), 0) << "host mute";

  // The Logitech microphone's guest mute stops its ring too.
  LogitechMic mic(m_system, 1);
  ASSERT_TRUE(mic.Attach());
  ASSERT_FALSE(IsoWithData(mic, 0x84, 8, 96).packets.empty());
  EXPECT_EQ(Control(mic, 0x21, 0x01, 0x0100, 0x0200, 1, {1}).result, 0);
  EXPECT_EQ(mic.GetCapture()->GetLoudness(), 0);
  // Samples stored before the mute are still in the ring. The loop ends once it has run dry, and
  // the later read would find anything stored since.
  while (Iso(mic, 0x84, 1, 64).packets[0] != 0)
  {
  }
  MicFixture::WaitFor([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(Iso(mic, 0x84, 1, 64).packets[0], 0) << "nothing stored while muted";
}

TEST_F(MicCaptureTest, NothingIsStoredWhileTheCoreIsPaused)
{
  m_source->Play("");
  LogitechMic mic(m_system, 0);
  ASSERT_TRUE(mic.Attach());
  ASSERT_FALSE(IsoWithData(mic, 0x84, 8, 96).packets.empty());
  m_system.GetCPU().SetStepping(true);
  // Drains what was captured before the pause, so that the read after the wait can only see
  // samples stored while paused.
  while (Iso(mic, 0x84, 1, 64).packets[0] != 0)
  {
  }
  MicFixture::WaitFor([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(Iso(mic, 0x84, 1, 64).packets[0], 0) << "captured audio is dropped, not queued";
  m_system.GetCPU().SetStepping(false);
  EXPECT_NE(IsoWithData(mic, 0x84, 1, 64).packets[0], 0);
}

TEST_F(MicCaptureTest, FourMicrophonesEachHaveTheirStreamAndWorker)
{
  m_source->Play("");
  std::vector<std::unique_ptr<LogitechMic>> mics;
  for (u8 index = 0; index < 4; ++index)
  {
    mics.push_back(std::make_unique<LogitechMic>(m_system, index));
    ASSERT_TRUE(mics.back()->Attach());
  }
  EXPECT_TRUE(StreamsAre({48000, 48000, 48000, 48000}));
  const std::vector<std::string> names = ThreadNames();
  // Taken after StreamsAre has seen all four streams, so one listing is enough for the names
  // below.
  const std::string outputs = TestPeer::Run("pactl list source-outputs");
  for (int index = 0; index < 4; ++index)
  {
    const std::string name = "Logitech Mic " + std::to_string(index);
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name;
    const std::string stream =
        "media.name = \"Orvex Emulated Logitech USB Microphone " + std::to_string(index) + "\"";
    EXPECT_NE(outputs.find(stream), std::string::npos) << stream;
  }

  EXPECT_EQ(SetRate(*mics[1], 22050).result, 0);
  EXPECT_TRUE(StreamsAre({48000, 22050, 48000, 48000}));
  mics[2].reset();
  EXPECT_TRUE(StreamsAre({48000, 22050, 48000}));
  // Index 2 is left out because its pointer was reset above. The 46 bytes are 1 ms at 22050 Hz, 23
  // samples rounded up, and the same size serves the faster streams.
  for (const std::size_t index : {0, 1, 3})
  {
    SCOPED_TRACE(index);
    EXPECT_NE(IsoWithData(*mics[index], 0x84, 8, 46).packets[0], 0);
  }
}
} // namespace
