/*
 * Checks the microphone device twice: without a sound server, where its status, rates and
 * interrupts follow emulated ticks, and with a private server whose sine source it records. The
 * fixture's helpers wrap a select, a command byte, the data and a deselect, so each call is one
 * whole exchange. Interrupts are tested by advancing ticks, while samples arrive in real time and
 * have to be polled for.
 */
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Core/HW/EXI/EXI_Device.h"
#include "Core/HW/EXI/EXI_DeviceMic.h"
#include "Core/HW/GCMemcard/GCMemcard.h"
#include "Core/HW/SystemTimers.h"
#include "TestSupport/HW/BlockFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/PulseAudioServer.h"

namespace
{
using ExpansionInterface::CEXIMic;

// Polls in real time, since the sound server does not follow emulated ticks. The condition is
// tested before the deadline, so one that already holds returns at once.
bool WaitFor(const std::function<bool()>& condition)
{
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!condition())
  {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

class EXIMicTest : public BlockFixture
{
protected:
  static void WriteStatus(CEXIMic& mic, u16 status)
  {
    mic.SetCS(1);
    // Three bytes go out from the top of the word: the command 0x80, then the status. Status
    // 0xB800 is sent as 0x80B80000.
    mic.ImmWrite(0x80000000 | u32{status} << 8, 3);
    mic.SetCS(0);
  }
  static u16 ReadStatus(CEXIMic& mic)
  {
    mic.SetCS(1);
    mic.ImmWrite(0x40000000, 1);
    const u16 status = static_cast<u16>(mic.ImmRead(2) >> 16);
    mic.SetCS(0);
    return status;
  }
  // One guest buffer of `bytes` bytes, as the guest reads it (big-endian samples).
  static std::vector<u8> ReadBuffer(CEXIMic& mic, int bytes)
  {
    std::vector<u8> data;
    mic.SetCS(1);
    mic.ImmWrite(0x20000000, 1);
    // Reads whole words, so `bytes` has to be a multiple of 4 to get exactly that many back.
    for (int i = 0; i < bytes; i += 4)
    {
      const u32 word = mic.ImmRead(4);
      for (int shift = 24; shift >= 0; shift -= 8)
        data.push_back(static_cast<u8>(word >> shift));
    }
    mic.SetCS(0);
    return data;
  }
  // Ticks until the next buffer interrupt, found by letting time pass tick-exact around it.
  void ExpectInterruptAfter(CEXIMic& mic, s64 ticks)
  {
    // Asking for the interrupt also clears it, so the second question after the last tick must
    // answer no.
    AdvanceTicks(ticks - 1);
    EXPECT_FALSE(mic.IsInterruptSet()) << ticks - 1;
    AdvanceTicks(1);
    EXPECT_TRUE(mic.IsInterruptSet()) << ticks;
    EXPECT_FALSE(mic.IsInterruptSet()) << "once";
  }
};

TEST_F(EXIMicTest, StatusRatesAndInterruptsWithoutASoundServer)
{
  NoSoundServer no_server;
  const ExpansionInterface::CardFormatInfo format{};
  auto device = ExpansionInterface::CreateEXIDevice(
      m_system, ExpansionInterface::EXIDeviceKind::Microphone, 1, format);
  auto* mic = dynamic_cast<CEXIMic*>(device.get());
  ASSERT_NE(mic, nullptr);
  EXPECT_TRUE(mic->IsPresent());

  mic->SetCS(1);
  mic->ImmWrite(0x00000000, 1);
  EXPECT_EQ(mic->ImmRead(4), 0x000A0000u);
  EXPECT_EQ(mic->ImmRead(4), 0u) << "the fifth byte, then zeros past the identifier";
  mic->SetCS(0);

  EXPECT_FALSE(mic->IsInterruptSet());
  struct Case
  {
    u16 status;
    int buffer_bytes;
    s64 period;
  };
  // The period is the ticks per sample, rounded down, times the samples in a buffer of two-byte
  // samples. For 0x8000 that is 44081 * 16 = 705296; for 0xB800 it is 5510 * 32 = 176320.
  const Case cases[] = {
      {0x8000, 32, (486000000 / 11025) * 16},
      {0xB800, 64, (486000000 / 88200) * 32},
      // Buffer code 3 would be 256 bytes; the ring holds 128.
      {0xE000, 128, (486000000 / 11025) * 64},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.status);
    WriteStatus(*mic, c.status);
    EXPECT_EQ(ReadStatus(*mic) & 0xFE00, c.status);
    ExpectInterruptAfter(*mic, c.period);
    ExpectInterruptAfter(*mic, c.period);
    EXPECT_EQ(ReadBuffer(*mic, c.buffer_bytes), std::vector<u8>(c.buffer_bytes)) << "no samples";
    // Clearing the status does not cancel the interrupt already scheduled, so one more arrives and
    // the period after it stays quiet.
    WriteStatus(*mic, 0);
    AdvanceTicks(c.period);
    EXPECT_TRUE(mic->IsInterruptSet()) << "the one already due";
    AdvanceTicks(c.period);
    EXPECT_FALSE(mic->IsInterruptSet()) << "stopped";
  }
  // The periods in the table are worked out from this tick rate and hold for it alone.
  EXPECT_EQ(m_system.GetSystemTimers().GetTicksPerSecond(), 486000000u);
}

TEST_F(EXIMicTest, CapturesTheDefaultSourceOfAPrivateSoundServer)
{
  TestPeer::ScratchDir scratch;
  PulseAudioServer server(scratch.Path() / "pulse");
  ASSERT_TRUE(server.Running());
  bool ok = false;
  TestPeer::Run("pactl load-module module-sine-source source_name=velmora_sine frequency=1000 "
                "rate=44100 >/dev/null && pactl set-default-source velmora_sine",
                &ok);
  ASSERT_TRUE(ok) << "sine source";
  const auto recording_clients = []
  { return TestPeer::RunLines("pactl list short source-outputs").size(); };

  LogCapture capture({"EXI"});
  auto mic = std::make_unique<CEXIMic>(m_system, 0);
  WriteStatus(*mic, 0x8000);
  EXPECT_TRUE(WaitFor([&] { return recording_clients() == 1; })) << "the stream is open";
  ExpectInterruptAfter(*mic, 705296);

  // Half a second of samples, one guest buffer at a time as each fills.
  std::vector<u8> samples;
  // The limit is in bytes: 5512 samples at 11025 Hz. Buffers come whole, so the loop ends after
  // 345 of them with 11040 bytes.
  while (samples.size() < 11025)
  {
    ASSERT_TRUE(WaitFor([&] { return mic->SamplesAvailable() >= 16; }));
    const std::vector<u8> buffer = ReadBuffer(*mic, 32);
    samples.insert(samples.end(), buffer.begin(), buffer.end());
  }
  const std::string raw = scratch.Write("mic.raw", samples);
  // The samples are big-endian, hence -B, and stat reports on the error stream, hence the
  // redirect.
  const std::string stat =
      TestPeer::Run("sox -t raw -r 11025 -e signed -b 16 -B -c 1 " + raw + " -n stat 2>&1");
  const std::size_t at = stat.find("Rough   frequency:");
  ASSERT_NE(at, std::string::npos) << stat;
  // The label searched for is 18 characters long, so the number starts right behind it.
  const int frequency = std::stoi(stat.substr(at + 18));
  EXPECT_GT(frequency, 900) << stat;
  EXPECT_LT(frequency, 1100) << stat;

  // Nobody reads: the store fills up, and the overflow shows in one status read only.
  ASSERT_TRUE(WaitFor([&] { return (ReadStatus(*mic) & 0x0200) != 0; }));
  // The read that saw the overflow bit has also cleared it.
  EXPECT_EQ(ReadStatus(*mic) & 0x0200, 0);

  WriteStatus(*mic, 0);
  EXPECT_EQ(mic->SamplesAvailable(), 0);
  EXPECT_TRUE(WaitFor([&] { return recording_clients() == 0; }))
      << "clearing bit 15 closes the stream";
  WriteStatus(*mic, 0x8000);
  EXPECT_TRUE(WaitFor([&] { return recording_clients() == 1; }))
      << "and setting it opens a new one";
  mic.reset();
  EXPECT_TRUE(WaitFor([&] { return recording_clients() == 0; }));
  // One start belongs to each time bit 15 was set; a stream restarted in between would raise the
  // count.
  EXPECT_EQ(capture.Count("started cubeb stream"), 2u);
}
} // namespace
