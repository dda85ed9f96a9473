// The emulated toy portal through transfer messages as the guest's HID interface hands them over:
// its commands, answer and status timing, figure reads and writes, speaker audio and the scanner.

#include <array>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AudioCommon/Mixer.h"
#include "AudioCommon/SoundStream.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Core/HW/Memmap.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/Request.h"
#include "Core/IOS/USB/Emulated/Skylander.h"
#include "Core/IOS/USB/Host.h"
#include "Core/IOS/USB/USBScanner.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "ToyFixture.h"

using IOS::HLE::USB::SkylanderFigure;
using IOS::HLE::USB::SkylanderPortal;
using IOS::HLE::USB::SkylanderUSB;

namespace
{
constexpr u8 kOut = 0x21;
constexpr u8 kSetReport = 0x09;

std::vector<u8> Bytes(std::initializer_list<int> values, std::size_t size)
{
  std::vector<u8> bytes(size, 0);
  std::size_t i = 0;
  for (int v : values)
    bytes[i++] = static_cast<u8>(v);
  return bytes;
}
} // namespace

class SkylanderTest : public ToyFixture
{
protected:
  void SetUp() override
  {
    ToyFixture::SetUp();
    // The portal lives with the system: every test starts from empty slots.
    for (u8 slot = 0; slot < SkylanderPortal::kSlotCount; ++slot)
      Portal().PlaceFigure(slot, nullptr);
    Drain();
  }

  SkylanderPortal& Portal() { return m_system.GetSkylanderPortal(); }

  // Status polls until every slot's queued changes are reported.
  void Drain()
  {
    for (int i = 0; i < 3; ++i)
      Interrupt(m_device, 0x81, 32);
  }

  Reply Command(const std::vector<u8>& data)
  {
    return Control(m_device, kOut, kSetReport, static_cast<u16>(data.size()), data);
  }

  SkylanderUSB m_device;
};

TEST_F(SkylanderTest, CommandsTheirLengthsAnswersAndTiming)
{
  struct Case
  {
    std::vector<u8> command;
    int submitted;
    s32 completion;
    // The answer the next interrupt IN returns after 22 ms; empty when none is queued.
    std::vector<u8> answer;
  };
  const std::vector<Case> cases{
      {{'A', 0x01}, 0, 10, Bytes({'A', 0x01, 0xFF, 0x77}, 32)},
      {{'A'}, -4, 0, {}},
      {{'C', 1, 2, 3}, 0, 12, {}},
      {{'J', 2, 4, 5, 6, 0, 0}, 0, 15, Bytes({'J'}, 32)},
      {{'L', 2, 9, 9, 9}, 0, 13, {}},
      {{'M', 0x07}, 0, 10, Bytes({'M', 0x07, 0x00, 0x19}, 32)},
      {{'Q', 0x03, 0x05}, 0, 11, Bytes({'Q', 0x01, 0x05}, 32)},
      // The slot number keeps only its low four bits; a block past the image answers zeros.
      {{'Q', 0xF3, 0x40}, 0, 11, std::vector<u8>(32, 0)},
      {{'Q', 0x03}, -4, 0, {}},
      {{'R', 0x00}, 0, 10, Bytes({'R', 0x02, 0x1B}, 32)},
      {{'S'}, 0, 9, {}},
      {{'S', 0}, -4, 0, {}},
      {{'V', 0, 0, 0}, 0, 12, {}},
      {Bytes({'W', 0x02, 0x41}, 19), 0, 27, std::vector<u8>(32, 0)},
      {Bytes({'W', 0x02, 0x07}, 19), 0, 27, Bytes({'W', 0x01, 0x07}, 32)},
      {Bytes({'W', 0x02, 0x07}, 18), -4, 0, {}},
      {{'Z'}, -4, 0, {}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(std::string(1, static_cast<char>(c.command[0])) + " length " +
                 std::to_string(c.command.size()));
    const Reply reply = Command(c.command);
    EXPECT_EQ(reply.submitted, c.submitted);
    if (c.submitted != 0)
    {
      EXPECT_FALSE(reply.result);
      continue;
    }
    EXPECT_EQ(reply.result, c.completion);
    EXPECT_EQ(reply.delay_us, 100u);
    // The command comes back echoed ('R' as 'R', 0).
    std::vector<u8> echo = c.command;
    if (echo[0] == 'R')
      echo = {'R', 0x00};
    EXPECT_EQ(reply.data, echo);

    const Reply in = Interrupt(m_device, 0x81, 32);
    EXPECT_EQ(in.result, 32);
    if (c.answer.empty())
    {
      EXPECT_EQ(in.delay_us, 2000u);
      EXPECT_EQ(in.data[0], 'S');
    }
    else
    {
      EXPECT_EQ(in.delay_us, 22000u);
      EXPECT_EQ(in.data, c.answer);
    }
  }

  // Lights: 'C' sets A and B, 'L' with side 2 sets none, 'J' with side 2 sets B only.
  Command({'C', 1, 2, 3});
  Command({'L', 2, 9, 9, 9});
  Command({'L', 3, 7, 7, 7});
  auto lights = Portal().GetLights();
  EXPECT_EQ(lights.a, (IOS::HLE::USB::SkylanderLight{1, 2, 3}));
  EXPECT_EQ(lights.b, (IOS::HLE::USB::SkylanderLight{1, 2, 3}));
  EXPECT_EQ(lights.c, (IOS::HLE::USB::SkylanderLight{7, 7, 7}));
  Command({'J', 2, 4, 5, 6, 0, 0});
  lights = Portal().GetLights();
  EXPECT_EQ(lights.a, (IOS::HLE::USB::SkylanderLight{1, 2, 3}));
  EXPECT_EQ(lights.b, (IOS::HLE::USB::SkylanderLight{4, 5, 6}));
}

TEST_F(SkylanderTest, RefusedRequestsAndBadBuffers)
{
  LogCapture log({"IOS_USB"});
  // Another request type: refused without a line.
  EXPECT_EQ(Control(m_device, 0xA1, kSetReport, 1, {'S'}).submitted, -4);
  EXPECT_EQ(Control(m_device, kOut, 0x0A, 4).result, 8);
  EXPECT_EQ(Control(m_device, kOut, 0x0B, 0).result, 8);
  EXPECT_EQ(Control(m_device, kOut, 0x01, 0).submitted, -4);
  EXPECT_EQ(Control(m_device, kOut, kSetReport, 0).submitted, -4);
  EXPECT_EQ(Interrupt(m_device, 0x81, 0).submitted, -4);
  // A buffer past the end of guest memory.
  auto message = std::make_unique<IOS::HLE::USB::IntrMessage>(
      Kernel(), IOS::HLE::Request(Memory(), BlockOf(0)), 0x01FFFFF0);
  message->length = 32;
  EXPECT_EQ(m_device.SubmitTransfer(std::move(message)), -4);
  EXPECT_EQ(Command({'Z'}).submitted, -4);
  const std::string text = log.Take();
  EXPECT_NE(text.find("Unhandled Request 1"), std::string::npos);
  EXPECT_NE(text.find("Unhandled Skylander Portal Query: Z"), std::string::npos);
  EXPECT_NE(text.find("Skylander command invalid"), std::string::npos);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(SkylanderTest, StatusWordCounterAndActivation)
{
  const Reply first = Interrupt(m_device, 0x81, 32);
  EXPECT_EQ(first.delay_us, 2000u);
  EXPECT_EQ(std::vector<u8>(first.data.begin(), first.data.begin() + 5),
            (std::vector<u8>{'S', 0, 0, 0, 0}));
  EXPECT_EQ(first.data[6], 1);
  EXPECT_EQ(std::vector<u8>(first.data.begin() + 7, first.data.end()), std::vector<u8>(25, 0));
  EXPECT_EQ(Interrupt(m_device, 0x81, 32).data[5], static_cast<u8>(first.data[5] + 1));
  // A transfer shorter than 32 bytes takes that much of the answer.
  EXPECT_EQ(Interrupt(m_device, 0x81, 4).data, (std::vector<u8>{'S', 0, 0, 0}));

  // A figure on slots 0 and 15 is reported added (3) then present (1), slot 15 in bits 30-31.
  std::array<u8, SkylanderFigure::kImageSize> image{};
  Portal().PlaceFigure(0, std::make_unique<SkylanderFigure>("", image));
  Portal().PlaceFigure(15, std::make_unique<SkylanderFigure>("", image));
  auto word = [this]
  {
    const Reply r = Interrupt(m_device, 0x81, 32);
    return u32{r.data[1]} | u32{r.data[2]} << 8 | u32{r.data[3]} << 16 | u32{r.data[4]} << 24;
  };
  EXPECT_EQ(word(), 0xC0000003u);
  EXPECT_EQ(word(), 0x40000001u);
  EXPECT_EQ(word(), 0x40000001u);
  // Activating a deactivated portal reports its figures again.
  Portal().SetActivated(false);
  EXPECT_EQ(Interrupt(m_device, 0x81, 32).data[6], 0);
  Command({'A', 1});
  Interrupt(m_device, 0x81, 32);
  EXPECT_EQ(word(), 0xC0000003u);
  EXPECT_EQ(word(), 0x40000001u);
}

TEST_F(SkylanderTest, FigureReadsWritesAndAFailedSave)
{
  TestPeer::ScratchDir scratch;
  std::array<u8, SkylanderFigure::kImageSize> image{};
  for (std::size_t i = 0; i < image.size(); ++i)
    image[i] = static_cast<u8>(i * 7);
  const std::string path = scratch.Write("figure.sky", image);
  Portal().PlaceFigure(3, std::make_unique<SkylanderFigure>(path, image));
  Drain();

  Command({'Q', 0x03, 0x05});
  std::vector<u8> expected = Bytes({'Q', 0x13, 0x05}, 32);
  std::copy(image.begin() + 80, image.begin() + 96, expected.begin() + 3);
  EXPECT_EQ(Interrupt(m_device, 0x81, 32).data, expected);

  std::vector<u8> write = Bytes({'W', 0x03, 0x3F}, 19);
  for (int i = 0; i < 16; ++i)
    write[3 + i] = static_cast<u8>(0xA0 + i);
  Command(write);
  EXPECT_EQ(Interrupt(m_device, 0x81, 32).data, Bytes({'W', 0x13, 0x3F}, 32));
  std::string saved;
  ASSERT_TRUE(File::ReadFileToString(path, saved));
  ASSERT_EQ(saved.size(), 1024u);
  EXPECT_EQ(static_cast<u8>(saved[1008]), 0xA0);
  EXPECT_EQ(static_cast<u8>(saved[1023]), 0xAF);
  EXPECT_EQ(static_cast<u8>(saved[0]), image[0]);

  // A folder where the figure's file was cannot take the image: the write answers failure,
  // the image keeps the change, and the next write saves both once the file can be written.
  const std::string gone = scratch.File("gone/figure.sky");
  Portal().PlaceFigure(4, std::make_unique<SkylanderFigure>(gone, image));
  Drain();
  {
    LogCapture log({"IOS_USB"});
    write[1] = 0x04;
    write[2] = 0x01;
    Command(write);
    EXPECT_EQ(Interrupt(m_device, 0x81, 32).data, Bytes({'W', 0x01, 0x01}, 32));
    EXPECT_TRUE(log.Contains("write of slot 4 block 1 failed"));
  }
  Command({'Q', 0x04, 0x01});
  EXPECT_EQ(Interrupt(m_device, 0x81, 32).data[3], 0xA0);
  ASSERT_TRUE(File::CreateDir(scratch.File("gone")));
  write[2] = 0x02;
  Command(write);
  EXPECT_EQ(Interrupt(m_device, 0x81, 32).data, Bytes({'W', 0x14, 0x02}, 32));
  ASSERT_TRUE(File::ReadFileToString(gone, saved));
  EXPECT_EQ(static_cast<u8>(saved[16]), 0xA0);
  EXPECT_EQ(static_cast<u8>(saved[32]), 0xA0);
  // No temporary file is left beside the figures.
  EXPECT_EQ(File::ScanDirectoryTree(scratch.File("gone"), false).children.size(), 1u);
}

TEST_F(SkylanderTest, SpeakerSamplesReachThePortalInput)
{
  m_system.SetSoundStream(std::make_unique<SoundStream>(m_system));
  Mixer& mixer = *m_system.GetSoundStream()->GetMixer();
  SoundStream reference_stream(m_system);
  Mixer& reference = *reference_stream.GetMixer();

  std::vector<s16> samples;
  for (int block = 0; block < 200; ++block)
  {
    std::vector<u8> out(64);
    for (int i = 0; i < 32; ++i)
    {
      const s16 sample = static_cast<s16>((block * 32 + i) * 97 - 12000);
      samples.push_back(sample);
      out[i * 2] = static_cast<u8>(sample);
      out[i * 2 + 1] = static_cast<u8>(static_cast<u16>(sample) >> 8);
    }
    const Reply reply = Interrupt(m_device, 0x02, 64, out);
    ASSERT_EQ(reply.result, 64);
    ASSERT_EQ(reply.delay_us, 0u);
  }
  reference.PushPortalSamples(samples.data(), samples.size());
  ASSERT_GT(mixer.GetPortalFifo().GetQueueSize(), 0u);
  EXPECT_EQ(mixer.GetPortalFifo().GetQueueSize(), reference.GetPortalFifo().GetQueueSize());

  std::vector<s16> mixed(2 * 4096, 0);
  std::vector<s16> expected(2 * 4096, 0);
  mixer.GetPortalFifo().MixInto(mixed.data(), 4096);
  reference.GetPortalFifo().MixInto(expected.data(), 4096);
  EXPECT_EQ(mixed, expected);
  EXPECT_NE(mixed, std::vector<s16>(mixed.size(), 0));

  // 32 bytes are a status poll, not audio.
  const Reply poll = Interrupt(m_device, 0x81, 32);
  EXPECT_EQ(poll.data[0], 'S');
  EXPECT_EQ(poll.delay_us, 2000u);
  m_system.SetSoundStream(nullptr);
}
