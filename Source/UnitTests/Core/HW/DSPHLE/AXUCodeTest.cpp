// The AX and AXWii microcodes driven by hand-built mails, command lists and parameter blocks in
// guest RAM, their output checked against the formulas and against a Python reference.

#include <array>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/AXUCode.h"
#include "Core/HW/DSPHLE/AXVoice.h"
#include "Core/HW/DSPHLE/AXWiiUCode.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/HW/DSPHLEFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
// The addresses lie 0x1000 or 0x10000 bytes apart so that the areas never overlap: a list is at
// most 511 words here (1022 bytes), the longest setup 60 words, and the gain table reaches 14
// frames of 320 bytes, 4480 in all.
constexpr u32 kAXCRC = 0x3DAF59B9;
constexpr u32 kListAddress = 0x00200000;
constexpr u32 kSetupAddress = 0x00201000;
constexpr u32 kPBAddress = 0x00202000;
constexpr u32 kSurroundAddress = 0x00210000;
constexpr u32 kOutputAddress = 0x00220000;
constexpr u32 kTableAddress = 0x00230000;
constexpr u32 kUploadAddress = 0x00240000;

using DSP::HLE::AXUCode;

u16 Hi(u32 value)
{
  return static_cast<u16>(value >> 16);
}
u16 Lo(u32 value)
{
  return static_cast<u16>(value);
}

class AXUCodeTest : public DSPHLEFixture
{
protected:
  // Takes both the greeting mail and its interrupt, so that a later TakeInterrupt or ReadMail in a
  // test sees only what its own list caused. A failed ASSERT returns from this helper alone; the
  // calling test goes on.
  void StartAX(u32 crc)
  {
    Run();
    HLE().ReplaceUCode(crc);
    ASSERT_EQ(ReadMail(), 0xDCD10000u);
    ASSERT_TRUE(TakeInterrupt());
  }
  // The cast is unchecked and holds only while the current microcode is AX or AXWii. Fetch the
  // reference again after each ReplaceUCode, as the object behind it changes.
  AXUCode& AX() { return *static_cast<AXUCode*>(HLE().GetUCode()); }
  void WriteWords(u32 address, const std::vector<u16>& words)
  {
    for (size_t i = 0; i < words.size(); ++i)
      m_system.GetMemory().Write_U16(words[i], static_cast<u32>(address + 2 * i));
  }
  // Sends a command list; the mails that answer it up to 0xDCD10002, then the continue task.
  std::vector<u32> RunList(const std::vector<u16>& words)
  {
    WriteWords(kListAddress, words);
    // The low half of the mail is the list's length in words, so five words send 0xBABE0005.
    Mail(0xBABE0000 | static_cast<u32>(words.size()));
    Mail(kListAddress);
    std::vector<u32> mails;
    // A GameCube list gives one mail and a Wii list with an output command two. The limit of four
    // keeps a list that never reports its end from hanging the test; callers then see another
    // value in back().
    for (int i = 0; i < 4; ++i)
    {
      mails.push_back(ReadMail());
      if (mails.back() == 0xDCD10002)
        break;
    }
    // Without this task the microcode would still wait for one, and the next RunList's first mail
    // would be taken as that task.
    Mail(0xCDD10003);
    return mails;
  }
  u16 Word(u32 address) { return m_system.GetMemory().Read_U16(address); }
  s32 Sample(u32 address) { return static_cast<s32>(m_system.GetMemory().Read_U32(address)); }
  // Setup words of one buffer: a constant initial value and a step.
  static void SetupBuffer(std::vector<u16>& words, u32 buffer, s32 initial, s16 step)
  {
    // Each buffer owns three words: high half, low half, step. The vector must reach index 3 *
    // buffer + 2. For -40000 the words are 0xFFFF and 0x63C0.
    words[3 * buffer] = Hi(static_cast<u32>(initial));
    words[3 * buffer + 1] = Lo(static_cast<u32>(initial));
    words[3 * buffer + 2] = static_cast<u16>(step);
  }
};
} // namespace

TEST_F(AXUCodeTest, EmptyListIsAnsweredWithAnInterrupt2500CyclesLater)
{
  StartAX(kAXCRC);
  // Opcode 2 gives a PB address of zero, so opcode 3 finds no voice, and 15 ends the list. The
  // mails are sent by hand because the time before the answer is what is measured.
  WriteWords(kListAddress, {2, 0, 0, 3, 15});
  Mail(0xBABE0005);
  Mail(kListAddress);
  // The two steps bracket the delay: nothing after 2490 cycles, the interrupt by 2510.
  AdvanceTicks(2490);
  EXPECT_EQ(Control() & DSP::DSPManager::kDSPInt, 0);
  AdvanceTicks(20);
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_EQ(ReadMail(), 0xDCD10002u);

  // Now a task is expected; one without its prefix is taken as a resume.
  LogCapture log({"DSPHLE"});
  Mail(0x12340000);
  EXPECT_EQ(ReadMail(), 0xDCD10001u);
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_TRUE(log.Contains("Rendering task without prefix CDD1: 12340000"));
}

TEST_F(AXUCodeTest, OutputClampsAndWritesRightBeforeLeft)
{
  StartAX(kAXCRC);
  // 27 words are the nine GameCube buffers at three words each; those not set start at zero with
  // no step.
  std::vector<u16> setup(27);
  SetupBuffer(setup, AXUCode::MainLeft, 40000, 0);
  SetupBuffer(setup, AXUCode::MainRight, -40000, 0);
  SetupBuffer(setup, AXUCode::MainSurround, 7, -3);
  WriteWords(kSetupAddress, setup);
  // Opcode 0 loads the buffers from the setup words, and 14 takes the surround address and then
  // the output address.
  RunList({0, Hi(kSetupAddress), Lo(kSetupAddress), 14, Hi(kSurroundAddress), Lo(kSurroundAddress),
           Hi(kOutputAddress), Lo(kOutputAddress), 15});
  EXPECT_EQ(Word(kOutputAddress), 0x8000) << "right first, clamped to -32768";
  EXPECT_EQ(Word(kOutputAddress + 2), 0x7FFF) << "then left, clamped to 32767";
  // A stereo pair takes four bytes and a GameCube frame has 160 pairs, so this is the right sample
  // of the last one.
  EXPECT_EQ(Word(kOutputAddress + 4 * 159), 0x8000);
  EXPECT_EQ(Sample(kSurroundAddress), 7);
  // Surround goes out as unclamped 32-bit samples, hence four bytes each: 7 + 10 * -3 = -23.
  EXPECT_EQ(Sample(kSurroundAddress + 4 * 10), 7 - 30) << "initial + step x j";
}

TEST_F(AXUCodeTest, ListsStopAtTheirBufferEndAndAtOversizedOrUnknownCommands)
{
  StartAX(kAXCRC);
  LogCapture log({"DSPHLE"});
  // 511 no-operations, then a setup whose parameters would lie past the 512 words.
  std::vector<u16> nops(511, 10);
  // Each malformed list must still be answered with the normal end mail, or a guest waiting for it
  // would hang. The logs are gathered across all four and checked together below.
  EXPECT_EQ(RunList(nops).back(), 0xDCD10002u);
  // An opcode 13 naming a list of 512 words, and one that chains to itself.
  EXPECT_EQ(RunList({13, Hi(kListAddress), Lo(kListAddress), 512}).back(), 0xDCD10002u);
  // These four words are the whole list, so it names itself again and again; only the limit on
  // chained lists ends it.
  EXPECT_EQ(RunList({13, Hi(kListAddress), Lo(kListAddress), 4}).back(), 0xDCD10002u);
  // Opcode 20 is the 0014 in the log, which prints in hexadecimal.
  EXPECT_EQ(RunList({20, 15}).back(), 0xDCD10002u);
  const std::string text = log.Take();
  EXPECT_NE(text.find("AX command list runs past its 512 words without an end"), std::string::npos);
  EXPECT_NE(text.find("Command list at 00200000 is too large: size=512"), std::string::npos);
  EXPECT_NE(text.find("AX command lists chain more than 512 times"), std::string::npos);
  EXPECT_NE(text.find("Unknown command in AX command list: 0014"), std::string::npos);
}

TEST_F(AXUCodeTest, CompressorTakesItsGainFrameFromThePosition)
{
  StartAX(kAXCRC);
  Memory::MemoryManager& memory = m_system.GetMemory();
  // Frame 0: unity gain; frame 13: half; frame 12: a quarter (5 ms of 32 gains each).
  for (u32 i = 0; i < 160; ++i)
  {
    // A gain frame is 160 words, or 320 bytes, which gives the 13 * 320 and 12 * 320 offsets.
    // 0x8000 is 1.0, so 0x4000 and 0x2000 are 0.5 and 0.25.
    memory.Write_U16(0x8000, kTableAddress + 2 * i);
    memory.Write_U16(0x4000, kTableAddress + 13 * 320 + 2 * i);
    memory.Write_U16(0x2000, kTableAddress + 12 * 320 + 2 * i);
  }
  // Runs one frame with a constant level in main left, applies the compressor and uploads the
  // result. The 3 after the threshold is the position a trigger sets. Each gain frame is constant,
  // so sample 100 stands for them all.
  const auto frame = [&](s32 level, u16 threshold)
  {
    std::vector<u16> setup(27);
    SetupBuffer(setup, AXUCode::MainLeft, level, 0);
    WriteWords(kSetupAddress, setup);
    RunList({0, Hi(kSetupAddress), Lo(kSetupAddress), 18, threshold, 3, Hi(kTableAddress),
             Lo(kTableAddress), 6, Hi(kUploadAddress), Lo(kUploadAddress), 15});
    return Sample(kUploadAddress + 4 * 100);
  };
  // The position lives in the microcode between lists, so these four calls depend on their order.
  // The trigger leaves position 3; the quiet frames then step down through 13 and 12, giving 1000
  // * 0.5 = 500 and 1000 * 0.25 = 250.
  EXPECT_EQ(frame(1000, 0x7FFF), 1000) << "quiet at position 0: untouched";
  EXPECT_EQ(frame(1000, 10), 1000) << "triggered: frame 0, position 3";
  EXPECT_EQ(frame(1000, 0x7FFF), 500) << "position 3: frame 13, then position 2";
  EXPECT_EQ(frame(1000, 0x7FFF), 250) << "frame 12";
}

TEST_F(AXUCodeTest, MixerControlTranslations)
{
  StartAX(kAXCRC);
  EXPECT_EQ(AX().TranslateMixerControl(0x0009), 0x00002Bu) << "main left, ramps on L, R, S";
  EXPECT_EQ(AX().TranslateMixerControl(0x3FFF), 0x03FFFFu);
  // The same control bits mean different things to this CRC, so the translation depends on the
  // microcode that is current.
  HLE().ReplaceUCode(0x4E8A8B21);
  EXPECT_EQ(AX().TranslateMixerControl(0x0011), 0x5545u);
  // The expected value is the OR of three parts, 0x015555 in total.
  EXPECT_EQ(AX().TranslateMixerControl(0x0007), 0x5145u | 0x0410u | 0x010000u);
  EXPECT_EQ(AX().TranslateMixerControl(0x0008), 0x0005u | 0xAAAAAAu);
  HLE().ReplaceUCode(0x347112BA);
  // The Wii control is 32 bits wide, and the last case sets only bits above the lower 16.
  const auto& wii = static_cast<DSP::HLE::AXWiiUCode&>(AX());
  EXPECT_EQ(wii.TranslateMixerControl(0x00000007), 0x00000Fu) << "bit 2 replaces bits 0 and 1";
  EXPECT_EQ(wii.TranslateMixerControl(0x7FFF0000), 0xFFFFC0u);
}

TEST(ConvertRateTest, LinearPolyphaseAndNone)
{
  u32 next = 0;
  const auto source = [&next](u32 index)
  {
    // Checks that samples are fetched once each and in order. Every call to ConvertRate counts
    // from index 0, so next has to be reset before it.
    EXPECT_EQ(index, next++);
    return static_cast<s16>(10 + index);
  };
  s16 out[8];
  s16 history[4] = {1, 2, 3, 4};
  // Unity ratio: one fetch per output, the oldest sample out: three samples of delay.
  EXPECT_EQ(DSP::HLE::ConvertRate(source, out, 5, history, 0, 0x10000, 1, nullptr), 0u);
  EXPECT_EQ(std::vector<s16>(out, out + 5), (std::vector<s16>{2, 3, 4, 10, 11}));
  EXPECT_EQ(std::vector<s16>(history, history + 4), (std::vector<s16>{11, 12, 13, 14}));

  // Half ratio: a fetch every second output, the midpoint of the two oldest in between.
  s16 half[4] = {100, 200, 300, 400};
  next = 0;
  // The step is added before each output. 0x8000 fetches nothing and gives (100 + 200) / 2 = 150;
  // the carry then shifts in one sample and gives 200; the next half step gives (200 + 300) / 2 =
  // 250 and leaves 0x8000.
  EXPECT_EQ(DSP::HLE::ConvertRate(source, out, 3, half, 0, 0x8000, 1, nullptr), 0x8000u);
  EXPECT_EQ(std::vector<s16>(out, out + 3), (std::vector<s16>{150, 200, 250}));

  // No conversion: the raw samples, the last four as history, the fraction unchanged.
  next = 0;
  EXPECT_EQ(DSP::HLE::ConvertRate(source, out, 6, history, 0x1234, 0x10000, 2, nullptr), 0x1234u);
  EXPECT_EQ(out[5], 15);
  EXPECT_EQ(std::vector<s16>(history, history + 4), (std::vector<s16>{12, 13, 14, 15}));

  // Polyphase: taps run oldest to newest; here only the newest counts, at half gain.
  std::vector<s16> coefs(512);
  // Filling all 128 phases of four taps makes the result independent of which phase the fraction
  // selects.
  for (u32 phase = 0; phase < 128; ++phase)
    coefs[4 * phase + 3] = 0x4000;
  s16 poly[4] = {0, 0, 0, 1000};
  next = 0;
  // Half a step from fraction 0 does not carry, so no sample is fetched and 1000 stays the newest:
  // 1000 * 0x4000 / 0x8000 = 500.
  DSP::HLE::ConvertRate(source, out, 1, poly, 0, 0x8000, 0, coefs.data());
  EXPECT_EQ(out[0], 500);
}

TEST_F(AXUCodeTest, EnvelopeOf0x8000InvertsTheVoice)
{
  StartAX(kAXCRC);
  // PCM16 addresses count samples, so the voice's address 0x1000 is byte 0x2000 of ARAM. The bytes
  // are written high first.
  u8* aram = m_system.GetDSP().GetARAMPtr();
  for (u32 i = 0; i < 200; ++i)
  {
    aram[0x2000 + 2 * i] = 0x10;
    aram[0x2000 + 2 * i + 1] = 0x00;
  }
  std::vector<u16> pb(122);
  pb[4] = 2;      // no rate conversion
  pb[6] = 0x0001; // main left
  pb[7] = 1;
  pb[9] = 0x8000;  // unity
  // The envelope is signed while the mixing volume in word 9 is not: the same 0x8000 is -1.0 here
  // and +1.0 there, so 0x1000 comes out as -0x1000.
  pb[50] = 0x8000; // -1.0
  pb[56] = 0x000A; // PCM16
  pb[57] = 0;
  pb[58] = 0x1000;
  pb[59] = 0;
  // The end lies well past the 160 samples that one frame consumes, so the voice neither loops nor
  // stops during the test.
  pb[60] = 0x1000 + 1000;
  pb[61] = 0;
  pb[62] = 0x1000;
  pb[79] = 0x0800;
  WriteWords(kPBAddress, pb);
  std::vector<u16> setup(27);
  WriteWords(kSetupAddress, setup);
  RunList({0, Hi(kSetupAddress), Lo(kSetupAddress), 2, Hi(kPBAddress), Lo(kPBAddress), 3, 6,
           Hi(kUploadAddress), Lo(kUploadAddress), 15});
  EXPECT_EQ(Sample(kUploadAddress), -0x1000);
  EXPECT_EQ(Sample(kUploadAddress + 4 * 159), -0x1000);
  // Words 61 and 62 are the high and low half of the current address. Without rate conversion each
  // output takes one sample, so it moves by exactly 160.
  EXPECT_EQ(Word(kPBAddress + 2 * 61) * 0x10000u + Word(kPBAddress + 2 * 62), 0x1000u + 160)
      << "the current address is written back";
}

TEST_F(AXUCodeTest, CoefficientFilesOfOtherSizesAreIgnored)
{
  TestPeer::ScratchDir scratch;
  const std::string gc_folder = scratch.File("GC/");
  std::filesystem::create_directories(gc_folder);
  // The user folder is shared by the whole process, so the old path is kept and put back at the
  // end.
  const std::string saved_gc = File::GetUserPath(File::D_GCUSER_IDX);
  File::SetUserPath(File::D_GCUSER_IDX, gc_folder);
  // Started only after the folder is redirected, and while it is still empty, so no coefficients
  // from the real user folder can be picked up.
  StartAX(kAXCRC);

  std::vector<u8> bytes(4097);
  for (size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<u8>(i * 31 + 7);
  const std::string path = gc_folder + "dsp_coef.bin";
  // One byte short and one byte long. The accepted 4096 bytes are four tables of 128 phases, with
  // four 16-bit taps each.
  for (const size_t size : {size_t{4095}, size_t{4097}})
  {
    scratch.Write("GC/dsp_coef.bin", std::span<const u8>(bytes.data(), size));
    EXPECT_FALSE(AX().LoadPolyphaseCoefficients(false, 0)) << size;
    EXPECT_FALSE(AX().GetCoefficientChecksum().has_value());
  }
  scratch.Write("GC/dsp_coef.bin", std::span<const u8>(bytes.data(), 4096));
  ASSERT_TRUE(AX().LoadPolyphaseCoefficients(false, 0));
  bool ok = false;
  // Python's zlib computes the Adler-32 independently, so the microcode's checksum is not compared
  // with itself.
  const std::string adler = TestPeer::Run(
      "python3 -c 'import sys, zlib; print(zlib.adler32(open(sys.argv[1], \"rb\").read()))' " +
          TestPeer::ShellQuote(path),
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(*AX().GetCoefficientChecksum(), static_cast<u32>(std::stoul(adler)));
  EXPECT_FALSE(AX().LoadPolyphaseCoefficients(true, 0x12345678)) << "another checksum required";

  // With coefficients loaded, a table select past the four tables converts linearly.
  ASSERT_TRUE(AX().LoadPolyphaseCoefficients(false, 0));
  u8* aram = m_system.GetDSP().GetARAMPtr();
  for (u32 i = 0; i < 400; ++i)
  {
    // A rising ramp makes the output depend on the interpolation; a constant signal would hide
    // part of the difference between the methods.
    aram[0x2000 + 2 * i] = static_cast<u8>((i * 100) >> 8);
    aram[0x2000 + 2 * i + 1] = static_cast<u8>(i * 100);
  }
  WriteWords(kSetupAddress, std::vector<u16>(27));
  // Renders one frame with the given conversion type and coefficient table and returns its 160
  // stereo pairs. The PB is built anew each time because the microcode writes the voice's progress
  // back into it, and the results are only comparable from the same start.
  const auto render = [&](u16 type, u16 table)
  {
    std::vector<u16> pb(122);
    pb[4] = type;
    pb[5] = table;
    pb[6] = 0x0001;
    pb[7] = 1;
    pb[9] = 0x8000;
    pb[50] = 0x7FFF;
    pb[56] = 0x000A;
    pb[58] = 0x1000;
    pb[60] = 0x1000 + 399;
    pb[62] = 0x1000;
    pb[79] = 0x0800;
    pb[83] = 0;
    // The ratio is 0x00008000, half a sample per output, so a frame uses about 80 of the 400
    // samples.
    pb[84] = 0x8000;
    WriteWords(kPBAddress, pb);
    RunList({0, Hi(kSetupAddress), Lo(kSetupAddress), 2, Hi(kPBAddress), Lo(kPBAddress), 3, 14,
             Hi(kSurroundAddress), Lo(kSurroundAddress), Hi(kOutputAddress), Lo(kOutputAddress),
             15});
    std::vector<u16> words(320);
    for (u32 i = 0; i < words.size(); ++i)
      words[i] = Word(kOutputAddress + 2 * i);
    return words;
  };
  const std::vector<u16> linear = render(1, 0);
  EXPECT_EQ(render(0, 4), linear);
  EXPECT_NE(render(0, 0), linear) << "table 0 is a polyphase table";

  // A state that needs the file refuses to load once it is gone.
  ASSERT_TRUE(AX().LoadPolyphaseCoefficients(false, 0));
  std::vector<u8> state = SaveHLE();
  std::filesystem::remove(path);
  // The microcode is replaced after the file is removed, so the new one cannot load it again and
  // the state's need for it goes unmet.
  HLE().ReplaceUCode(kAXCRC);
  LogCapture log({"DSPHLE"});
  EXPECT_FALSE(LoadHLE(state));
  EXPECT_TRUE(log.Contains("Could not find the DSP polyphase resampling coefficients used by the "
                           "savestate. Aborting load state."));
  File::SetUserPath(File::D_GCUSER_IDX, saved_gc);
}

TEST_F(AXUCodeTest, WiiNumberingsAndRamps)
{
  // Numbering A: opcode 16 is past the list and skips only its own word.
  StartAX(0xFA450138);
  std::vector<u16> setup(60);
  SetupBuffer(setup, AXUCode::MainLeft, 1000, 0);
  WriteWords(kSetupAddress, setup);
  std::vector<u32> mails =
      RunList({16, 0, Hi(kSetupAddress), Lo(kSetupAddress), 12, Hi(kSurroundAddress),
               Lo(kSurroundAddress), Hi(kOutputAddress), Lo(kOutputAddress), 15});
  EXPECT_EQ(mails, (std::vector<u32>{0xDCD10004, 0xDCD10002})) << "the output's sync mail first";
  EXPECT_EQ(Word(kOutputAddress + 2), 1000) << "left at unity";

  // Numbering B: 0xD9C4BF34's output has no volume word (5 words), 0xADBC06BD's has (6).
  for (const u32 crc : {0xD9C4BF34u, 0xADBC06BDu})
  {
    HLE().ReplaceUCode(crc);
    ASSERT_EQ(ReadMail(), 0xDCD10000u);
    // Here the output is opcode 11 and the end 14, against 12 and 15 in numbering A. A volume word
    // too many or too few would shift the addresses behind it.
    std::vector<u16> list = {0, Hi(kSetupAddress), Lo(kSetupAddress), 11};
    if (crc == 0xADBC06BD)
      list.push_back(0x4000);
    for (const u16 word : {Hi(kSurroundAddress), Lo(kSurroundAddress), Hi(kOutputAddress),
                           Lo(kOutputAddress), u16{14}})
      list.push_back(word);
    mails = RunList(list);
    EXPECT_EQ(mails, (std::vector<u32>{0xDCD10004, 0xDCD10002})) << std::hex << crc;
  }
  // 0x8000 to 0x4000 over 96 samples in steps of -170.6667, truncated.
  const std::array<u16, 96> expected_ramp = []
  {
    std::array<u16, 96> ramp;
    float x = 32768.0f;
    const float step = -16384.0f / 96.0f;
    for (u16& value : ramp)
    {
      // The step comes before the store, so the first entry is already one step down (32597) and
      // the last is the target itself.
      x += step;
      value = static_cast<u16>(static_cast<s32>(x));
    }
    return ramp;
  }();
  EXPECT_EQ(expected_ramp[0], 32597);
  EXPECT_EQ(expected_ramp[95], 16384);
  // The output area still holds the frame of 0xADBC06BD, which must therefore run last in the loop
  // above. For the first pair, 1000 * 32597 >> 15 = 994.
  for (const u32 i : {0u, 1u, 50u, 95u})
    EXPECT_EQ(Word(kOutputAddress + 4 * i + 2), (1000 * expected_ramp[i]) >> 15) << i;

  u16 last = 0x8000;
  // The ramp starts from the volume passed in and leaves the target there, so that the next frame
  // continues without a jump.
  EXPECT_EQ(DSP::HLE::AXWiiUCode::GenerateVolumeRamp(&last, 0x4000), expected_ramp);
  EXPECT_EQ(last, 0x4000);
}

TEST_F(AXUCodeTest, WiiPBLayoutLeavesTheGapBytesUntouched)
{
  StartAX(0xADBC06BD);
  Memory::MemoryManager& memory = m_system.GetMemory();
  // The pattern shows any byte the microcode writes where it should not. With no next PB and the
  // voice not running, the filler in the other fields is never rendered.
  for (u32 i = 0; i < 300; ++i)
    memory.Write_U8(0xA5, kPBAddress + i);
  memory.Write_U32(0, kPBAddress);      // no next PB
  memory.Write_U16(0, kPBAddress + 16); // not running
  std::vector<u16> setup(60);
  WriteWords(kSetupAddress, setup);
  RunList({0, Hi(kSetupAddress), Lo(kSetupAddress), 4, Hi(kPBAddress), Lo(kPBAddress), 14});
  // Bytes 202 to 211 are not part of the layout and must survive the PB being written back.
  for (u32 i = 202; i < 212; ++i)
    EXPECT_EQ(memory.Read_U8(kPBAddress + i), 0xA5) << i;
  EXPECT_EQ(memory.Read_U8(kPBAddress + 298), 0xA5) << "past the layout";
}

TEST_F(AXUCodeTest, LoopingPBListEndsWithALog)
{
  StartAX(kAXCRC);
  std::vector<u16> pb(122);
  // The next-PB address points at the PB itself, so only the voice limit ends the walk; the list
  // must still be answered normally.
  pb[0] = Hi(kPBAddress);
  pb[1] = Lo(kPBAddress);
  WriteWords(kPBAddress, pb);
  LogCapture log({"DSPHLE"});
  EXPECT_EQ(RunList({2, Hi(kPBAddress), Lo(kPBAddress), 3, 15}).back(), 0xDCD10002u);
  EXPECT_TRUE(log.Contains("PB list has more than 1024 voices"));
}

TEST_F(AXUCodeTest, UpdatesPastThePBOrPastThirtyTwoPairsAreDropped)
{
  StartAX(kAXCRC);
  std::vector<u16> pb(122);
  // Word 34 is the count for the first millisecond, and words 39 and 40 hold the address of the
  // updates, each an index followed by a value.
  pb[34] = 40; // forty updates in the first millisecond
  pb[39] = Hi(kTableAddress);
  pb[40] = Lo(kTableAddress);
  WriteWords(kPBAddress, pb);
  std::vector<u16> updates(80);
  for (u32 k = 0; k < 40; ++k)
  {
    // Pair 0 aims at index 122, one past the PB. Pairs 1 to 19 write words 101 to 119, pair 20
    // word 100 and pairs 21 to 31 words 101 to 111. Pairs 32 to 39 would write 112 to 119 again
    // but are past the limit.
    updates[2 * k] = static_cast<u16>(k == 0 ? 122 : 100 + k % 20);
    updates[2 * k + 1] = static_cast<u16>(0x1000 + k);
  }
  WriteWords(kTableAddress, updates);
  // A word just past the PB would have been overwritten by an update to index 122.
  m_system.GetMemory().Write_U16(0xBEEF, kPBAddress + 244);
  RunList({2, Hi(kPBAddress), Lo(kPBAddress), 3, 15});
  EXPECT_EQ(Word(kPBAddress + 244), 0xBEEF);
  EXPECT_EQ(Word(kPBAddress + 2 * 101), 0x1000 + 21) << "the last update of word 101 in reach";
  // Word 119 is named by pairs 19 and 39. Only the first is within the 32, so its value stays.
  EXPECT_EQ(Word(kPBAddress + 2 * 119), 0x1000 + 19);
}

namespace
{
// One run of the reference test: the mode picks the PB layout and the script's behaviour and also
// names the test, and frames is how many lists run in succession.
struct VoiceCase
{
  const char* mode;
  u32 crc;
  u32 frames;
};
} // namespace

class AXVoiceReferenceTest : public AXUCodeTest, public testing::WithParamInterface<VoiceCase>
{
};

TEST_P(AXVoiceReferenceTest, PCM16VoiceFromARAMEqualsThePythonReference)
{
  const VoiceCase& param = GetParam();
  const bool wii = std::string(param.mode) == "wii";
  StartAX(param.crc);

  // At 0.75 samples per output a GameCube frame consumes 120 of these, so the voice loops within
  // the second frame and the loop is covered too.
  constexpr u32 kVoiceSamples = 150;
  constexpr u32 kVoiceAddress = 0x1000;
  std::vector<u8> samples(kVoiceSamples * 2);
  // A fixed seed gives the same samples on every run. The unsigned arithmetic wraps by definition,
  // and the values lie between -16384 and 16383.
  u32 seed = 12345;
  for (u32 i = 0; i < kVoiceSamples; ++i)
  {
    seed = seed * 1103515245 + 12345;
    const u16 value = static_cast<u16>(static_cast<s32>((seed >> 16) & 0x7FFF) - 16384);
    samples[2 * i] = static_cast<u8>(value >> 8);
    samples[2 * i + 1] = static_cast<u8>(value);
  }
  std::memcpy(m_system.GetDSP().GetARAMPtr() + 2 * kVoiceAddress, samples.data(), samples.size());
  TestPeer::ScratchDir scratch;
  const std::string samples_file = scratch.Write("samples.bin", samples);

  constexpr u32 kRatio = 0xC000;
  // As signed 16-bit numbers the deltas 0xFFFD and 0xFFFE are -3 and -2, so envelope and right
  // volume fall while the left volume rises.
  constexpr u16 kEnvelope = 0x6000, kEnvelopeDelta = 0xFFFD, kA0 = 0x5000, kB0 = 0x2000;
  constexpr u16 kVolumeL = 0x7000, kDeltaL = 5, kVolumeR = 0x4000, kDeltaR = 0xFFFE;
  constexpr u16 kOutputVolume = 0x6000;
  // The end address is that of the last sample, not one past it.
  const u32 end = kVoiceAddress + kVoiceSamples - 1;

  // The voice's fields: their words in the GameCube and the Wii PB, and their values.
  struct Field
  {
    u32 gc;
    u32 wii;
    u32 value;
    bool wide;
  };
  // The mixer control is one word on the GameCube but two on the Wii, which is why the fields
  // after it move up by one there.
  const Field fields[] = {
      {4, 4, 1, false},                  // linear rate conversion
      {6, 6, wii ? 0x4u : 0x000Bu, wii}, // main left and right, ramped
      {7, 8, 1, false},                  // running
      {9, 10, kVolumeL, false},
      {10, 11, kDeltaL, false},
      {11, 12, kVolumeR, false},
      {12, 13, kDeltaR, false},
      {50, 58, kEnvelope, false},
      {51, 59, kEnvelopeDelta, false},
      {55, 60, 1, false},      // looping
      {56, 61, 0x000A, false}, // PCM16
      {57, 62, kVoiceAddress, true},
      {59, 64, end, true},
      {61, 66, kVoiceAddress, true},
      {79, 84, 0x0800, false},
      {83, 88, kRatio, true},
      {93, 98, 1, false},
      {95, 100, kA0, false},
      {96, 101, kB0, false},
  };
  std::vector<u16> pb(wii ? 155 : 122);
  for (const Field& field : fields)
  {
    const u32 index = wii ? field.wii : field.gc;
    if (field.wide)
    {
      pb[index] = Hi(field.value);
      pb[index + 1] = Lo(field.value);
    }
    else
    {
      pb[index] = static_cast<u16>(field.value);
    }
  }
  if (wii)
  {
    // The guest layout of 0x347112BA: words 53-57 are not in guest memory.
    std::vector<u16> guest(pb.begin(), pb.begin() + 53);
    // Dropping five words puts word 58, the envelope, at guest word 53 and leaves 150 of the 155.
    guest.insert(guest.end(), pb.begin() + 58, pb.end());
    WriteWords(kPBAddress, guest);
  }
  else
  {
    WriteWords(kPBAddress, pb);
  }
  WriteWords(kSetupAddress, std::vector<u16>(60));

  std::string command =
      "python3 " +
      TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/Core/HW/DSPHLE/ax_voice_reference.py") + " " +
      param.mode + " " + TestPeer::ShellQuote(samples_file);
  // The script reads these by position, so the order must match it. The output volume is passed in
  // both modes, though only the Wii list below carries it.
  for (const u32 value :
       {param.frames, kRatio, u32{kEnvelope}, u32{kEnvelopeDelta}, u32{kA0}, u32{kB0},
        u32{kVolumeL}, u32{kDeltaL}, u32{kVolumeR}, u32{kDeltaR}, u32{kOutputVolume}})
  {
    command += " " + std::to_string(value);
  }
  const std::vector<std::string> expected = TestPeer::RunLines(command);
  ASSERT_EQ(expected.size(), param.frames) << command;

  const std::vector<u16> list = wii ? std::vector<u16>{0,
                                                       Hi(kSetupAddress),
                                                       Lo(kSetupAddress),
                                                       4,
                                                       Hi(kPBAddress),
                                                       Lo(kPBAddress),
                                                       11,
                                                       kOutputVolume,
                                                       Hi(kSurroundAddress),
                                                       Lo(kSurroundAddress),
                                                       Hi(kOutputAddress),
                                                       Lo(kOutputAddress),
                                                       14}
                                    : std::vector<u16>{0,
                                                       Hi(kSetupAddress),
                                                       Lo(kSetupAddress),
                                                       2,
                                                       Hi(kPBAddress),
                                                       Lo(kPBAddress),
                                                       3,
                                                       14,
                                                       Hi(kSurroundAddress),
                                                       Lo(kSurroundAddress),
                                                       Hi(kOutputAddress),
                                                       Lo(kOutputAddress),
                                                       15};
  // 96 stereo pairs on the Wii, 160 on the GameCube.
  const u32 words = wii ? 192 : 320;
  // The PB is not rewritten between frames: address, fraction, history, envelope and volumes carry
  // over through what the microcode writes back, so a mistake there shows in the following frame.
  for (u32 frame = 0; frame < param.frames; ++frame)
  {
    RunList(list);
    std::string got;
    for (u32 i = 0; i < words; ++i)
      got += fmt::format("{}{:04x}", i == 0 ? "" : " ", Word(kOutputAddress + 2 * i));
    EXPECT_EQ(got, expected[frame]) << "frame " << frame;
  }
}

// The last argument turns the mode into the test's suffix, which has to be unique and
// alphanumeric.
INSTANTIATE_TEST_SUITE_P(GameCubeAndWii, AXVoiceReferenceTest,
                         testing::Values(VoiceCase{"gc", kAXCRC, 4},
                                         VoiceCase{"wii", 0x347112BA, 6}),
                         [](const testing::TestParamInfo<VoiceCase>& info)
                         { return std::string(info.param.mode); });
