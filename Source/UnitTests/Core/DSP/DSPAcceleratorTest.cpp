// The sample accelerator over a small ARAM: address masks, ADPCM and PCM decoding, the end of
// the buffer with and without its hook, raw reads and writes, and the savestate.

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Core/DSP/DSPAccelerator.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
// Stands in for the hardware around the accelerator: the end hooks only count their calls, and
// memory accesses go to a plain byte vector. Addresses wrap at its 0x10000 bytes, so no address
// the accelerator produces can index outside it.
class TestAccelerator final : public DSP::Accelerator
{
public:
  std::vector<u8> memory = std::vector<u8>(0x10000);
  int raw_read_ends = 0;
  int raw_write_ends = 0;
  int sample_read_ends = 0;

protected:
  void OnRawReadEndException() override { ++raw_read_ends; }
  void OnRawWriteEndException() override { ++raw_write_ends; }
  void OnSampleReadEndException() override { ++sample_read_ends; }
  u8 ReadMemory(u32 address) override { return memory[address % memory.size()]; }
  void WriteMemory(u32 address, u8 value) override { memory[address % memory.size()] = value; }
};

// With zero coefficients the previous samples add nothing, and a decoded value depends on the
// nibble and the scale alone.
constexpr s16 kNoCoefs[16] = {};
constexpr u16 kADPCM = 0x0000;
// The low two bits select the sample size; 2 here means 16-bit units, so address 0x100 lies at
// byte 0x200.
constexpr u16 kPCM16 = 0x000A;
} // namespace

TEST(DSPAcceleratorTest, SettersMaskAsTheRegistersDo)
{
  TestAccelerator acc;
  acc.SetCurrentAddress(0xFFFFFFFF);
  acc.SetStartAddress(0xFFFFFFFF);
  acc.SetEndAddress(0xFFFFFFFF);
  acc.SetPredScale(0xFF);
  // Only bit 30 is dropped: bit 31 survives because WriteRaw checks it. Start and end addresses
  // lose both top bits.
  EXPECT_EQ(acc.GetCurrentAddress(), 0xBFFFFFFFu);
  EXPECT_EQ(acc.GetStartAddress(), 0x3FFFFFFFu);
  EXPECT_EQ(acc.GetEndAddress(), 0x3FFFFFFFu);
  EXPECT_EQ(acc.GetPredScale(), 0x7F);
}

TEST(DSPAcceleratorTest, ADPCMEndsAtFrameStartsWithoutTheHook)
{
  struct Case
  {
    u32 end;
    u32 current;
    u32 expected_current;
  };
  // An end at a frame's first nibble (0x...0) restarts at start + 1, one at its second
  // (0x...1) at start, both one read before the end; no hook, reads go on.
  const Case cases[] = {{0x1000, 0x0FFF, 0x0102}, {0x1001, 0x0FFF, 0x0101}};
  for (const Case& c : cases)
  {
    TestAccelerator acc;
    acc.SetSampleFormat(kADPCM);
    acc.SetStartAddress(0x0101);
    acc.SetEndAddress(c.end);
    // ADPCM addresses count nibbles, 16 to a frame, so 0x0FFF is the last nibble of its frame and
    // the next step enters the frame at 0x1000.
    acc.SetCurrentAddress(c.current);
    acc.ReadSample(kNoCoefs);
    // With start 0x0101, the end at 0x1000 gives 0x0102 and the end at 0x1001 gives 0x0101.
    EXPECT_EQ(acc.GetCurrentAddress(), c.expected_current) << std::hex << c.end;
    EXPECT_EQ(acc.sample_read_ends, 0);
    EXPECT_FALSE(acc.ReadsStopped());
  }
}

TEST(DSPAcceleratorTest, ADPCMLoadsEachFrameHeaderAndClampsSymmetrically)
{
  TestAccelerator acc;
  acc.memory[0x10] = 0x2B;
  acc.SetSampleFormat(kADPCM);
  acc.SetEndAddress(0x1000);
  // The last nibble of a frame. Reading it moves on to nibble 0x20, which is byte 0x10, where the
  // next header is loaded and stepped over.
  acc.SetCurrentAddress(0x1F);
  acc.ReadSample(kNoCoefs);
  EXPECT_EQ(acc.GetPredScale(), 0x2B) << "the header byte of the frame at byte 0x10";
  EXPECT_EQ(acc.GetCurrentAddress(), 0x22u) << "past the header's two nibbles";

  // Scale 12 and nibble -8 give -32768 before the clamp, which stops at -32767; a frame's
  // header stored whole is not masked.
  acc.memory[0x800] = 0x0C;
  acc.memory[0x801] = 0x88;
  acc.SetCurrentAddress(0x1002);
  acc.SetPredScale(0x0C);
  acc.SetYn1(0);
  acc.SetYn2(0);
  // The sample is the high nibble of byte 0x801, that is -8 * (1 << 12) = -32768.
  EXPECT_EQ(static_cast<s16>(acc.ReadSample(kNoCoefs)), -32767);
  const s16 coefs[16] = {0x0400, 0};
  acc.SetPredScale(0x00);
  acc.SetYn1(-32767);
  // The previous read moved the address to 0x1003, the low nibble of this same byte. Clearing it
  // leaves only the predicted part of the sample.
  acc.memory[0x801] = 0x00;
  // 0x400 * -32767 + 0x400 is 0x400 * -32766, and shifting right by 11 gives -16383. Without the
  // added 0x400 the shift would round down to -16384.
  EXPECT_EQ(static_cast<s16>(acc.ReadSample(coefs)), -16383) << "(c1 yn1 + 0x400) >> 11";
}

TEST(DSPAcceleratorTest, PCMPastTheEndStopsReadsUntilYn2IsWritten)
{
  TestAccelerator acc;
  acc.memory[0x200] = 0x12;
  acc.memory[0x201] = 0x34;
  acc.SetSampleFormat(kPCM16);
  acc.SetGain(0x0800);
  acc.SetStartAddress(0x100);
  acc.SetEndAddress(0x100);
  // Start, end and current address are equal, so the very first read reaches the end and comes
  // back to the same sample.
  acc.SetCurrentAddress(0x100);
  EXPECT_EQ(acc.ReadSample(kNoCoefs), 0x1234) << "0x1234 * 0x0800 >> 11";
  EXPECT_EQ(acc.sample_read_ends, 1);
  EXPECT_TRUE(acc.ReadsStopped());
  EXPECT_EQ(acc.GetCurrentAddress(), 0x100u);
  EXPECT_EQ(acc.ReadSample(kNoCoefs), 0);
  EXPECT_EQ(acc.GetYn1(), 0x1234) << "a stopped read changes nothing";
  // The value written does not matter here; the write itself lets reads go on.
  acc.SetYn2(0);
  EXPECT_EQ(acc.ReadSample(kNoCoefs), 0x1234);
}

TEST(DSPAcceleratorTest, PCMInputModesAndBadFormats)
{
  LogCapture log({"DSPLLE"});
  TestAccelerator acc;
  acc.SetEndAddress(0x1000);
  acc.SetInput(0x0123);
  acc.SetGain(0x0800);
  // Input with the address fixed, then input with the address advancing.
  acc.SetSampleFormat(0x0004);
  acc.SetCurrentAddress(0x10);
  EXPECT_EQ(acc.ReadSample(kNoCoefs), 0x0123);
  EXPECT_EQ(acc.GetCurrentAddress(), 0x10u);
  acc.SetYn1(0);
  acc.SetYn2(0);
  acc.SetSampleFormat(0x000C);
  EXPECT_EQ(acc.ReadSample(kNoCoefs), 0x0123);
  EXPECT_EQ(acc.GetCurrentAddress(), 0x11u);
  // Gain mode 3 decodes with shift 0; size 3 reads 0.
  acc.SetYn1(0);
  acc.SetYn2(0);
  acc.SetSampleFormat(0x003C);
  // The product is taken before the mask: 0x0123 * 0x0800 is 0x91800, which keeps 0x1800 in 16
  // bits. With the usual shift of 11 the result would have been 0x0123 again.
  EXPECT_EQ(acc.ReadSample(kNoCoefs), 0x0123 * 0x0800 & 0xFFFF);
  acc.SetSampleFormat(0x0003);
  EXPECT_EQ(acc.ReadRaw(), 0);
  acc.SetSampleFormat(0x0040 | kPCM16);
  acc.ReadSample(kNoCoefs);
  EXPECT_TRUE(log.Contains("ReadSample() invalid gain mode in format 0x3c"));
  EXPECT_TRUE(log.Contains("GetCurrentSample() - bad format 0x3"));
  EXPECT_TRUE(log.Contains("ReadSample() format 0x4a has unknown upper bits set"));
}

TEST(DSPAcceleratorTest, RawReadsAndWrites)
{
  TestAccelerator acc;
  // Size 3 cycles inside a group of four.
  acc.SetSampleFormat(0x0003);
  acc.SetEndAddress(0x1000);
  acc.SetCurrentAddress(0x13);
  acc.ReadRaw();
  // The last address of the group 0x10 to 0x13 goes back to the first one instead of on to 0x14.
  EXPECT_EQ(acc.GetCurrentAddress(), 0x10u);

  acc.SetSampleFormat(kPCM16);
  acc.SetStartAddress(0x40);
  acc.SetEndAddress(0x10);
  // Current address equals the end, so one read both returns the word at byte 0x20 and triggers
  // the wrap to start.
  acc.SetCurrentAddress(0x10);
  acc.memory[0x20] = 0xAB;
  acc.memory[0x21] = 0xCD;
  EXPECT_EQ(acc.ReadRaw(), 0xABCD);
  EXPECT_EQ(acc.GetCurrentAddress(), 0x40u) << "past the end: back to start";
  EXPECT_EQ(acc.raw_read_ends, 1);

  acc.SetCurrentAddress(0x10);
  acc.WriteRaw(0x1234);
  EXPECT_EQ(acc.memory[0x20], 0xAB) << "refused without bit 31";
  EXPECT_EQ(acc.raw_write_ends, 0);
  acc.SetCurrentAddress(0x80000010);
  acc.WriteRaw(0x1234);
  EXPECT_EQ(acc.memory[0x20], 0x12);
  EXPECT_EQ(acc.memory[0x21], 0x34);
  // The write began at the end address 0x10 and simply moved on to 0x11: unlike a read it does not
  // return to start, and bit 31 stays set.
  EXPECT_EQ(acc.GetCurrentAddress(), 0x80000011u);
  EXPECT_EQ(acc.raw_write_ends, 1) << "after every write";
}

TEST(DSPAcceleratorTest, SavestateRoundTripsWithoutGainAndInput)
{
  TestAccelerator acc;
  acc.SetStartAddress(0x100);
  acc.SetEndAddress(0x200);
  acc.SetCurrentAddress(0x80000150);
  acc.SetSampleFormat(kPCM16);
  acc.SetYn1(-5);
  acc.SetYn2(7);
  acc.SetPredScale(0x33);
  acc.SetGain(0x800);
  const std::vector<u8> saved = SaveToBuffer([&](PointerWrap& p) { acc.DoState(p); });
  // Three 32-bit values, four 16-bit values and one single byte, 21 bytes in all. A new field in
  // the state changes this size.
  EXPECT_EQ(saved.size(), 4u * 3 + 2 * 4 + 1);
  TestAccelerator other;
  // Differs from the saved object's gain, so a load that touched the gain would show.
  other.SetGain(0x111);
  std::vector<u8> copy = saved;
  ASSERT_TRUE(LoadFromBuffer(copy, [&](PointerWrap& p) { other.DoState(p); }));
  // Saving the loaded object again and comparing bytes covers each saved field without naming them
  // one by one.
  EXPECT_EQ(SaveToBuffer([&](PointerWrap& p) { other.DoState(p); }), saved);
  EXPECT_EQ(other.GetGain(), 0x111) << "gain is not part of the state";
  EXPECT_EQ(other.GetCurrentAddress(), 0x80000150u);
}

TEST(DSPAcceleratorTest, ADPCMEqualsFFmpegOnAGENHStream)
{
  constexpr u32 kFrames = 200;
  constexpr u32 kHeaderSize = 0x80;
  constexpr u32 kCoefOffset = 0x40;
  TestPeer::ScratchDir scratch;
  const std::string genh = scratch.File("stream.genh");
  const std::string raw = scratch.File("stream.raw");
  bool ok = false;
  // The stream comes from a script and is decoded by a separate program, so the expected samples
  // do not depend on the accelerator's own arithmetic.
  TestPeer::Run("python3 " +
                    TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/Core/DSP/genh_writer.py") + " " +
                    TestPeer::ShellQuote(genh) + " " + std::to_string(kFrames) + " 7",
                &ok);
  ASSERT_TRUE(ok);
  TestPeer::Run("ffmpeg -hide_banner -loglevel error -y -i " + TestPeer::ShellQuote(genh) +
                    " -f s16be -acodec pcm_s16be " + TestPeer::ShellQuote(raw),
                &ok);
  ASSERT_TRUE(ok);

  std::ifstream genh_file(genh, std::ios::binary);
  const std::vector<u8> file((std::istreambuf_iterator<char>(genh_file)), {});
  std::ifstream raw_file(raw, std::ios::binary);
  const std::vector<u8> decoded((std::istreambuf_iterator<char>(raw_file)), {});
  // A frame is 8 bytes, one header byte and 14 nibbles of samples, and decodes to 14 samples of 2
  // bytes. These sizes also guard the indexing below.
  ASSERT_EQ(file.size(), kHeaderSize + kFrames * 8);
  ASSERT_EQ(decoded.size(), kFrames * 14 * 2);

  s16 coefs[16];
  for (u32 i = 0; i < 16; ++i)
    coefs[i] = static_cast<s16>((file[kCoefOffset + 2 * i] << 8) | file[kCoefOffset + 2 * i + 1]);
  TestAccelerator acc;
  // Leaves out the file header, so that frame 0 starts at byte 0 and nibble addresses match frame
  // numbers times 16.
  std::copy(file.begin() + kHeaderSize, file.end(), acc.memory.begin());
  acc.SetSampleFormat(kADPCM);
  acc.SetStartAddress(2);
  acc.SetEndAddress(kFrames * 16 - 1);
  acc.SetCurrentAddress(2);
  // Reading starts at nibble 2, past the first header, and ReadSample loads a header only on
  // entering a frame. The first one has to be set by hand.
  acc.SetPredScale(file[kHeaderSize]);
  acc.SetYn1(0);
  acc.SetYn2(0);
  for (u32 i = 0; i < kFrames * 14; ++i)
  {
    const s16 expected = static_cast<s16>((decoded[2 * i] << 8) | decoded[2 * i + 1]);
    ASSERT_EQ(static_cast<s16>(acc.ReadSample(coefs)), expected) << "sample " << i;
  }
  EXPECT_EQ(acc.sample_read_ends, 1) << "the last read reached the end";
}
