// The Zelda microcode family driven through the DSP interface with hand-built mails, voice
// blocks, tables and sample data; rendered frames checked against a Python reference written
// from the formulas, and AFC frames against ffmpeg's decoder.

#include <array>
#include <cstring>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/GBAUCode.h"
#include "Core/HW/DSPHLE/ZeldaRenderer.h"
#include "Core/HW/DSPHLE/ZeldaSampleSources.h"
#include "Core/HW/DSPHLE/ZeldaUCode.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/HW/DSPHLEFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using DSP::HLE::ZeldaBuffer;
using DSP::HLE::ZeldaRenderer;
using DSP::HLE::ZeldaUCode;
using DSP::HLE::ZeldaVoiceBlock;
namespace V = DSP::HLE::ZeldaVoice;

// Each CRC picks the microcode version a test starts. By the rows of the flags suite further down,
// 0x86840740 has flags 0, 0x2FCDF1EC has 0x0002, 0x267FD05A has 0x00C0 and 0x6BA3B3EA has 0x008C.
constexpr u32 kDefaultCRC = 0x86840740;
constexpr u32 kLouderCRC = 0x2FCDF1EC;
constexpr u32 kSyncPerFrameCRC = 0x267FD05A;
constexpr u32 kLightCRC = 0x6BA3B3EA;

constexpr u32 kVoiceBase = 0x00200000;
constexpr u32 kTables = 0x00300000;
constexpr u32 kAfcTable = 0x00301000;
constexpr u32 kReverbBase = 0x00302000;
// The low half of this address must stay 0: the Python reference test writes the slot addresses of
// its reverb units as kReverbSlots >> 16 followed by a literal 0 or 0x1000.
constexpr u32 kReverbSlots = 0x00310000;
// A frame is 80 samples of 2 bytes, so frame n of an output starts at its base + 160 * n. The
// 0x10000 bytes between left and right leave room for 409 frames; the longest run here takes 24.
constexpr u32 kLeft = 0x00320000;
constexpr u32 kRight = 0x00330000;
constexpr u32 kGbaRequest = 0x00340000;
constexpr u32 kGbaResult = 0x00340100;

// The standard AFC coefficient pairs.
constexpr std::array<s16, 32> kAfcCoefficients = {
    0,       0,       0x0800,  0,       0,       0x0800, 0x0400,  0x0400, 0x1000,  -0x0800, 0x0E00,
    -0x0600, 0x0C00,  -0x0400, 0x1200,  -0x0A00, 0x1068, -0x08C8, 0x12C0, -0x08FC, 0x1400,  -0x0C00,
    0x0800,  -0x0800, 0x0400,  -0x0400, -0x0400, 0x0400, -0x0400, 0,      -0x0800, 0};

// Appends to out instead of replacing it, so a caller can join the left and right halves of a
// frame in one string.
u32 Hex(const std::vector<u16>& words, std::string* out)
{
  // The separator is left out before the first word of this call, whatever out already holds. A
  // caller that joins two runs has to add the space between them itself.
  for (size_t i = 0; i < words.size(); ++i)
    *out += fmt::format("{}{:04x}", i == 0 ? "" : " ", words[i]);
  return static_cast<u32>(words.size());
}

// The voice is silent until SetChannel gives it a destination and a volume, since the other words
// stay 0. The constant goes in as the 16 bits of a signed sample.
ZeldaVoiceBlock HoldConstantVoice(s16 sample)
{
  ZeldaVoiceBlock block{};
  block[V::kActive] = 1;
  block[V::kHoldConstant] = 1;
  block[V::kConstantSample] = static_cast<u16>(sample);
  return block;
}

// A channel takes four words from kChannels on: destination, target volume, current volume and one
// left untouched here. Channel 4 thus starts at kChannels + 16. Destination 0x0D00 ends up in the
// left output and 0x0D60 in the right one; 0x1234 names no mixing buffer.
void SetChannel(ZeldaVoiceBlock& block, u32 channel, u16 dest, s16 target, s16 current)
{
  block[V::kChannels + 4 * channel] = dest;
  block[V::kChannels + 4 * channel + 1] = static_cast<u16>(target);
  block[V::kChannels + 4 * channel + 2] = static_cast<u16>(current);
}

// The small layout of a normal block (its state and read-only runs).
std::array<u16, 0x80> PackSmall(const ZeldaVoiceBlock& block)
{
  // The four runs fill 0x18 + 0x18 + 0x10 + 0x40 = 0x80 words without a gap. Words 0x18 to 0x2F,
  // 0x48 to 0x57 and 0x68 to 0x7F of the normal block are dropped, so a value set there does not
  // reach a version with small blocks. The read-only run moves from word 0x80 to word 0x40.
  std::array<u16, 0x80> small{};
  std::copy_n(block.begin(), 0x18, small.begin());
  std::copy_n(block.begin() + 0x30, 0x18, small.begin() + 0x18);
  std::copy_n(block.begin() + 0x58, 0x10, small.begin() + 0x30);
  std::copy_n(block.begin() + 0x80, 0x40, small.begin() + 0x40);
  return small;
}

// Helpers that speak either mail protocol, chosen at each call from the flags of the running
// microcode. A session runs Start, Mails to drop the greeting, LoadTables, WriteBlock and then
// Render. Start has to come first, since the other steps look at the flags.
class ZeldaUCodeTest : public DSPHLEFixture
{
protected:
  void Start(u32 crc) { StartUCode(crc); }
  // The cast is unchecked, so this may be called only while a Zelda microcode is running. After a
  // reboot mail the current object is the boot ROM's, and only CurrentCRC can be asked.
  ZeldaUCode& Zelda() { return *static_cast<ZeldaUCode*>(HLE().GetUCode()); }
  bool Light() { return (Zelda().GetFlags() & DSP::HLE::kZeldaLightProtocol) != 0; }
  Memory::MemoryManager& Mem() { return m_system.GetMemory(); }

  // Empties the queue. Tests also call it just to drop earlier replies, so that the next
  // comparison sees only what came after.
  std::vector<u32> Mails()
  {
    std::vector<u32> mails;
    while (HLE().AccessMailHandler().HasQueuedMail())
      mails.push_back(ReadMail());
    return mails;
  }
  // One command: in the default protocol behind its mail count.
  void Command(const std::vector<u32>& words)
  {
    // The count tells the default protocol how many words follow: LoadTables sends 5 and then its
    // five words. The light protocol takes the command word straight away.
    if (!Light())
      Mail(static_cast<u32>(words.size()));
    for (u32 word : words)
      Mail(word);
  }
  // The reply expected for a finished command. Command 01 gives 0xDCD10004, 0xF3558100 in the
  // default protocol and the single mail 0x80000064 (2 * 1 + 0x62) in the light one.
  std::vector<u32> Ack(u32 command)
  {
    if (Light())
      return {0x80000000 | (2 * command + 0x62)};
    return {0xDCD10004, 0xF3550000 | ((0x80 | command) << 8)};
  }
  // Goes through Write_U16 word by word, so the memory manager decides the byte order and
  // ReadWords gets the same values back.
  void WriteWords(u32 address, const u16* words, size_t count)
  {
    for (size_t i = 0; i < count; ++i)
      Mem().Write_U16(words[i], static_cast<u32>(address + 2 * i));
  }
  // The elements must be 16 bits wide and contiguous: size() is used as the number of words, so a
  // container of bytes would be read past its end. Signed tables are stored by their bit pattern.
  template <typename C> void WriteWords(u32 address, const C& words)
  {
    WriteWords(address, reinterpret_cast<const u16*>(words.data()), words.size());
  }
  std::vector<u16> ReadWords(u32 address, u32 count)
  {
    std::vector<u16> words(count);
    for (u32 i = 0; i < count; ++i)
      words[i] = Mem().Read_U16(address + 2 * i);
    return words;
  }
  bool Small() { return (Zelda().GetFlags() & DSP::HLE::kZeldaSmallVoiceBlock) != 0; }
  // Voice 1 lies at 0x00200100 with small blocks and at 0x00200180 with normal ones. A block
  // written with the wrong stride would be read as part of another voice.
  u32 BlockAddress(u32 voice) { return kVoiceBase + voice * (Small() ? 0x100 : 0x180); }
  void WriteBlock(u32 voice, const ZeldaVoiceBlock& block)
  {
    if (Small())
      WriteWords(BlockAddress(voice), PackSmall(block));
    else
      WriteWords(BlockAddress(voice), block);
  }
  // The low half of command 01 is the number of voices, and four addresses follow. kTables is the
  // start of one run: the resampling taps, the patterns at + 0x200 and the sine table at + 0x400.
  // A reverb base of 0 is passed by tests without reverb units.
  void LoadTables(u16 voices, u32 reverb_base = 0)
  {
    Command({0x81000000u | voices, kVoiceBase, kTables, kAfcTable, reverb_base});
  }
  // Command 02 for some frames, then the sync mails of each frame with voice-enable word 0.
  // Without a tail given, the two extra words go along for versions that read them.
  std::vector<u32> Render(u32 frames, u16 volume, u16 enable,
                          std::optional<std::vector<u32>> tail = std::nullopt)
  {
    // One frame at volume 0x1000 makes 0x82011000. The frame count has eight bits; 256 or more
    // would spill into the command number.
    std::vector<u32> words = {0x82000000u | (frames << 16) | volume, kLeft, kRight};
    // A version that reads two more words would otherwise take them from whatever comes next. A
    // given tail, even an empty one, switches this off, which is how the flags test controls
    // exactly what is sent.
    if (!tail && (Zelda().GetFlags() & DSP::HLE::kZeldaRenderCommandExtraParams) != 0)
      tail = std::vector<u32>{0, 0};
    if (tail)
      words.insert(words.end(), tail->begin(), tail->end());
    Command(words);
    std::vector<u32> mails = Mails();
    for (u32 frame = 0; frame < frames; ++frame)
    {
      if (Light())
      {
        // In the light protocol one zero mail per frame is enough, and enable is not used: no
        // voice mask is sent.
        Mail(0);
        continue;
      }
      Mail(0);
      if ((Zelda().GetFlags() & DSP::HLE::kZeldaSyncPerFrame) != 0)
      {
        // Here a frame takes three mails: the zero announcement, a mail with enable word 0 in its
        // upper half and word 1 in its lower half, and a last one that lets the rendering go on.
        Mail(u32{enable} << 16);
        Mail(0);
      }
      else
      {
        // The upper half of this mail is the index of the enable word, 0 here, and the lower half
        // its 16 voices from the top bit down: 0x8000 is voice 0, 0x4000 is voice 1.
        Mail(enable);
      }
    }
    const std::vector<u32> more = Mails();
    mails.insert(mails.end(), more.begin(), more.end());
    // In the default protocol commands wait in the ring until this end-of-rendering mail. It is
    // sent after the replies were collected, so that the next Command runs at once and the
    // returned list holds only the replies to the rendering.
    if (!Light())
      Mail(0xCDD10003);
    return mails;
  }
};

// The transcript of one session, its expectations taken from the bits of the version's row.
struct FlagsRow
{
  u32 crc;
  u32 flags;
};
// googletest finds this by argument lookup and prints the row in failure messages in place of its
// raw bytes.
void PrintTo(const FlagsRow& row, std::ostream* os)
{
  *os << fmt::format("crc {:08x} flags {:04x}", row.crc, row.flags);
}
class ZeldaFlagsTest : public ZeldaUCodeTest, public testing::WithParamInterface<FlagsRow>
{
};
} // namespace

TEST_P(ZeldaFlagsTest, SessionFollowsTheVersionsBits)
{
  using namespace DSP::HLE;
  const FlagsRow row = GetParam();
  // Must exist before Start, so that an alert raised at any later point of the session is
  // recorded.
  AlertRecorder alerts;
  Start(row.crc);
  // Has to stop the test on failure, because Zelda() below casts without a check.
  ASSERT_NE(dynamic_cast<ZeldaUCode*>(HLE().GetUCode()), nullptr);
  ASSERT_EQ(Zelda().GetFlags(), row.flags);
  const bool light = (row.flags & kZeldaLightProtocol) != 0;
  const std::vector<u32> greeting =
      light ? std::vector<u32>{0x88881111} : std::vector<u32>{0xDCD10000, 0xF3551111};
  EXPECT_EQ(Mails(), greeting);

  LoadTables(2);
  EXPECT_EQ(Mails(), Ack(1));

  // Command 0D with one word after it.
  {
    LogCapture log({"DSPHLE"});
    // 0x1234 has bit 31 clear. A default-protocol version that treats 0D as a NOP does not read
    // it, and it is skipped as a non-command word when the next command is looked for. Light
    // versions get the bare command, having no count that would cover a second word.
    Command(light ? std::vector<u32>{0x8D000000} : std::vector<u32>{0x8D000000, 0x1234});
    EXPECT_EQ(Mails(), Ack(0x0D));
    const std::string text = log.Take();
    const char* line = (row.flags & kZeldaCommand0DIsNop) != 0
                           ? "Received a 0D command which is NOP'd on this UCode."
                           : "CMD0D: 00001234";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }

  // Command 0C: the GBA key, two logged words, or nothing.
  {
    // The request holds a challenge of 0 and, 16 bytes on, the address for the answer. The answer
    // is cleared first, so that a version without the GBA command must leave 0 there.
    Mem().Write_U32(0, kGbaRequest);
    Mem().Write_U32(kGbaResult, kGbaRequest + 16);
    Mem().Write_U32(0, kGbaResult);
    LogCapture log({"DSPHLE"});
    std::vector<u32> words = {0x8C000000, kGbaRequest, 2};
    // Light versions must get exactly the words they read: one more would arrive as a mail in the
    // waiting state, where a word with bit 31 clear raises an alert. The default protocol can send
    // the full set, as the surplus words have bit 31 clear and are skipped.
    if (light)
      words.resize(1 + ((row.flags & kZeldaGbaCryptoCommand) != 0     ? 1
                        : (row.flags & kZeldaCommand0CTwoParams) != 0 ? 2
                                                                      : 0));
    Command(words);
    EXPECT_EQ(Mails(), Ack(0x0C));
    const std::string text = log.Take();
    EXPECT_EQ(Mem().Read_U32(kGbaResult),
              (row.flags & kZeldaGbaCryptoCommand) != 0 ? DSP::HLE::kGbaBootKey1 : 0u);
    // Both bits are tested together because the GBA command wins if a version has it. For such
    // versions the expected line is empty, which find locates in any text, so the key in memory is
    // their real check.
    const u32 kind = row.flags & (kZeldaGbaCryptoCommand | kZeldaCommand0CTwoParams);
    const char* line = kind == kZeldaCommand0CTwoParams ? "params: 00340000 00000002"
                       : kind == 0                      ? "Received a NOP 0C command. Flags="
                                                        : "";
    EXPECT_NE(text.find(line), std::string::npos) << text;
  }

  // One frame of voice 1: a constant through channel 0 (left) and channel 4 (right).
  ZeldaVoiceBlock voice = HoldConstantVoice(0x4000);
  voice[V::kRestart] = 1;
  SetChannel(voice, 0, 0x0D00, 0x4000, 0x4000);
  SetChannel(voice, 4, 0x0D60, 0x2000, 0x2000);
  WriteBlock(1, voice);
  // Taken before rendering: these 0x40 words, the second part of either layout, must be the same
  // afterwards.
  const std::vector<u16> read_only_half =
      ReadWords(BlockAddress(1) + (Small() ? 0x80 : 0x100), 0x40);
  // Enable word 0x4000 selects voice 1 and leaves voice 0 out. The tail words have bit 31 set, so
  // a version that does not read them as parameters keeps them in the ring as two 00 commands.
  const std::vector<u32> mails = Render(
      1, 0x1000, 0x4000, light ? std::vector<u32>{} : std::vector<u32>{0x80000000, 0x80000000});
  if (light)
    EXPECT_EQ(mails, std::vector<u32>{0x80000062});
  else
    EXPECT_EQ(mails, (std::vector<u32>{0xDCD10004, 0xF355FF00, 0xDCD10005}));
  // The volume runs in 16.16 fixed point from current over 80 samples. With equal target and
  // current the normal delta is 0 and each left sample is 0x4000 * 0x4000 >> 16 = 0x1000. Where
  // the target word itself is the delta, the volume climbs from 0x4000 to 0x7F33 at sample 79. An
  // output volume of 0x1000 leaves samples unchanged, so it does not appear.
  const auto expected = [&](s16 target, s16 current)
  {
    const s32 delta = (row.flags & kZeldaVolumeStepGiven) != 0 ? target : target - current;
    const s32 step = delta * 0x10000 / 80;
    std::vector<u16> out(80);
    for (s32 i = 0; i < 80; ++i)
      out[i] = static_cast<u16>((0x4000 * ((current * 0x10000 + i * step) >> 16)) >> 16);
    return out;
  };
  EXPECT_EQ(ReadWords(kLeft, 80), expected(0x4000, 0x4000));
  // Channel 4 exists only in versions with more than four channels and a normal block; for the
  // others the right output must be silent.
  const bool channel4 = (row.flags & (kZeldaFourMixingChannels | kZeldaSmallVoiceBlock)) == 0;
  EXPECT_EQ(ReadWords(kRight, 80), channel4 ? expected(0x2000, 0x2000) : std::vector<u16>(80));
  EXPECT_EQ(ReadWords(BlockAddress(1) + (Small() ? 0x80 : 0x100), 0x40), read_only_half)
      << "only the state half is written back";
  EXPECT_EQ(Mem().Read_U16(BlockAddress(1) + 2 * V::kRestart), 1) << "hold_constant keeps it";

  // Command 0E; the two extra words of command 02 were NOP commands for versions that do not
  // read them.
  alerts.clear();
  Command(light ? std::vector<u32>{0x8E000000} : std::vector<u32>{0x8E000000, 0x00100000});
  const bool extra = (row.flags & kZeldaRenderCommandExtraParams) != 0;
  // Versions that did not read the two tail words answer for one of those NOPs here and have not
  // come to 0E yet. That is also why the alert below is expected only if 0E really ran, and then
  // only for versions without sample memory in main memory.
  EXPECT_EQ(Mails(), light || extra ? Ack(0x0E) : Ack(0x00));
  EXPECT_EQ(alerts.Saw("Setting base ARAM addr on non Wii DAC."),
            (row.flags & kZeldaMainMemoryAram) == 0 && (light || extra));
}

// The flags are repeated by hand, so each row checks the version table as well as the behaviour.
// The CRC in hex makes a unique name of letters and digits, which googletest demands.
INSTANTIATE_TEST_SUITE_P(AllFourteen, ZeldaFlagsTest,
                         testing::Values(FlagsRow{0x24B22038, 0x02BC}, FlagsRow{0x6BA3B3EA, 0x008C},
                                         FlagsRow{0xDF059F68, 0x0184}, FlagsRow{0x4BE6A5CB, 0x0184},
                                         FlagsRow{0x42F64AC4, 0x0284}, FlagsRow{0x267FD05A, 0x00C0},
                                         FlagsRow{0x56D36052, 0x00C0}, FlagsRow{0x86840740, 0x0000},
                                         FlagsRow{0x2FCDF1EC, 0x0002}, FlagsRow{0x6CA33A6D, 0x0402},
                                         FlagsRow{0x6C3F6F94, 0x0403}, FlagsRow{0xD643001F, 0x0403},
                                         FlagsRow{0xB7EB9A9C, 0x0403},
                                         FlagsRow{0xEAEB38CC, 0x0403}),
                         [](const testing::TestParamInfo<FlagsRow>& info)
                         { return fmt::format("{:08X}", info.param.crc); });

// The steps share one session and build on each other, so the mail that halts the microcode comes
// last: nothing after it is answered.
TEST_F(ZeldaUCodeTest, DefaultProtocolEndMailsAndHalting)
{
  Start(kDefaultCRC);
  Mails();
  LogCapture log({"DSPHLE"});
  // A continue without its prefix, then a command behind words with bit 31 clear.
  Mail(0x92340003);
  // The count is 3; the first two words are passed over and the NOP behind them is answered. That
  // answer also shows that the end mail without its usual prefix did not block the commands.
  Command({0x00001111, 0x00002222, 0x80000000});
  EXPECT_EQ(Mails(), Ack(0));
  // Only bit-31-clear words: given up when the ring is empty, and the next command still runs.
  Command({0x00005555});
  Command({0x8F000000});
  EXPECT_EQ(Mails(), Ack(0x0F));
  // A sync announcement with no rendering halts; later mails only warn.
  Mail(0x00000000);
  Mail(0x80000000);
  EXPECT_TRUE(Mails().empty());
  EXPECT_EQ(Zelda().GetMailState(), ZeldaUCode::MailState::Halted);
  const std::string text = log.Take();
  for (const char* line :
       {"Received rendering end mail without prefix CDD1: 92340003", "Received a NOP command: 0",
        "pending commands have no command word left", "Received a NOP command: 15",
        "Sync mail (00000000) received when rendering was not active. Halting.",
        "Received mail 80000000 while we're halted."})
  {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  }
}

TEST_F(ZeldaUCodeTest, HaltingCommandsAndEndActions)
{
  // The mails go out raw, without Command, so the count of 1 stands in the list where a command
  // follows. The 0xCDD1 mails need none.
  struct Case
  {
    std::vector<u32> mails;
    const char* log;
  };
  const Case cases[] = {
      {{0x00000001, 0x84000000}, "Received a crashy command: 4"},
      {{0x00000001, 0x89000000}, "Received a crashy command: 9"},
      {{0x00000001, 0x90000000}, "Received a non-existing command (16), halting."},
      {{0xCDD10000}, "UCode asked to halt. Stopping any processing."},
      {{0xCDD10007}, "Unknown end rendering action. Halting."},
  };
  for (const Case& c : cases)
  {
    // Each case needs a new microcode, because a halted one stays halted and only logs later
    // mails.
    Start(kDefaultCRC);
    Mails();
    LogCapture log({"DSPHLE"});
    for (u32 mail : c.mails)
      Mail(mail);
    EXPECT_TRUE(Mails().empty()) << c.log;
    EXPECT_EQ(Zelda().GetMailState(), ZeldaUCode::MailState::Halted) << c.log;
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
  }
  // The reboot hands the DSP back to the boot ROM microcode.
  Start(kDefaultCRC);
  Mail(0xCDD10002);
  // Asks for the CRC instead of calling Zelda(), since the running microcode is no longer a Zelda
  // one.
  EXPECT_EQ(CurrentCRC(), DSP::HLE::kROMUCodeCRC);
}

TEST_F(ZeldaUCodeTest, SyncMailsGateTheVoicesOfAFrame)
{
  // Voices 0 and 17: the second needs the sync mail of enable word 1.
  for (const u32 crc : {kDefaultCRC, kSyncPerFrameCRC})
  {
    Start(crc);
    Mails();
    // 18 is the smallest count that includes voice 17.
    LoadTables(18);
    Mails();
    ZeldaVoiceBlock voice = HoldConstantVoice(0x4000);
    SetChannel(voice, 0, 0x0D00, 0x4000, 0x4000);
    WriteBlock(0, voice);
    // Voice 0 plays left and voice 17 right at the same level, so a voice left out shows as a
    // wrong value on its own side.
    SetChannel(voice, 0, 0x0D60, 0x4000, 0x4000);
    WriteBlock(17, voice);
    // The fill covers both frames (2 * 160 bytes) of each output, so a frame that is not written
    // cannot pass for a rendered one.
    Mem().Memset(kLeft, 0xEE, 160 * 2);
    Mem().Memset(kRight, 0xEE, 160 * 2);
    Command({0x82020000 | 0x1000, kLeft, kRight});
    EXPECT_TRUE(Mails().empty()) << "limit 0: nothing rendered yet";
    Mail(0);
    if (crc == kSyncPerFrameCRC)
    {
      // Both enable words travel in one mail: 0x8000 in the upper half is voice 0, 0x4000 in the
      // lower half is voice 16 + 1 = 17. The frame is mixed only once the following mail has come.
      Mail(0x80004000);
      EXPECT_TRUE(Mails().empty()) << "the first half enables no voice";
      Mail(0);
      Mail(0);
      Mail(0x80004000);
      Mail(0);
    }
    else
    {
      // Word index 0 with voice 0 enabled opens the voices up to 15. The frame stays open until
      // index 1 arrives in 0x00014000, which enables voice 17; each of the two mails needs its own
      // zero announcement.
      Mail(0x00008000);
      EXPECT_TRUE(Mails().empty()) << "voice 17 lies past the limit of 16";
      Mail(0);
      Mail(0x00014000);
      Mail(0);
      Mail(0x00008000);
      Mail(0);
      Mail(0x00014000);
    }
    // A finished frame is announced by its number, 0xF355FF00 and then 0xF355FF01, and the whole
    // command by 0xDCD10005.
    EXPECT_EQ(Mails(),
              (std::vector<u32>{0xDCD10004, 0xF355FF00, 0xDCD10004, 0xF355FF01, 0xDCD10005}))
        << std::hex << crc;
    for (u32 frame = 0; frame < 2; ++frame)
    {
      EXPECT_EQ(Mem().Read_U16(kLeft + 160 * frame), 0x1000) << frame;
      EXPECT_EQ(Mem().Read_U16(kRight + 160 * frame), 0x1000) << frame;
    }
    // Commands wait for the end-of-rendering mail.
    Command({0x80000000});
    EXPECT_TRUE(Mails().empty());
    Mail(0xCDD10003);
    EXPECT_EQ(Mails(), Ack(0));
  }
}

TEST_F(ZeldaUCodeTest, LightProtocolRendersEveryVoiceButThoseBeyond4095)
{
  AlertRecorder alerts;
  Start(kLightCRC);
  EXPECT_EQ(Mails(), std::vector<u32>{0x88881111});
  // The count goes far beyond the 4096 voices that have an enable bit. The two blocks below sit on
  // either side of that limit, the last mixed voice on the left and the first ignored one on the
  // right.
  LoadTables(0xFFFF);
  EXPECT_EQ(Mails(), std::vector<u32>{0x80000064});
  ZeldaVoiceBlock voice = HoldConstantVoice(0x4000);
  SetChannel(voice, 0, 0x0D00, 0x4000, 0x4000);
  WriteBlock(4095, voice);
  SetChannel(voice, 0, 0x0D60, 0x4000, 0x4000);
  WriteBlock(4096, voice);
  Command({0x82010000 | 0x1000, kLeft, kRight});
  EXPECT_EQ(Mails(), std::vector<u32>{0x80000062});
  // One zero mail renders the frame. The light protocol reports it by an interrupt, not by a mail,
  // and returns to the waiting state with no end-of-rendering mail.
  Mail(0);
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_EQ(Mem().Read_U16(kLeft), 0x1000) << "voice 4095";
  EXPECT_EQ(Mem().Read_U16(kRight), 0) << "voice 4096 has no enable bit";
  EXPECT_EQ(Zelda().GetMailState(), ZeldaUCode::MailState::Waiting);
  Mail(0x8E000000);
  EXPECT_EQ(Mails(), std::vector<u32>{0x8000007E});
  Mail(0x00000000);
  EXPECT_TRUE(alerts.Saw("Mail received in waiting state has MSB=0: 00000000"));
  EXPECT_TRUE(Mails().empty());
}

TEST_F(ZeldaUCodeTest, SavestatesRoundTripMidFrame)
{
  Start(kDefaultCRC);
  Mails();
  LoadTables(1);
  Mails();
  ZeldaVoiceBlock voice = HoldConstantVoice(0x2000);
  // The ramp from 0x1000 to 0x7000 makes the two frames differ, so a restored state that went on
  // from the wrong frame would give other samples.
  SetChannel(voice, 0, 0x0D00, 0x7000, 0x1000);
  WriteBlock(0, voice);
  Command({0x82020000 | 0x1000, kLeft, kRight});
  Mail(0);
  Mail(0x00008000);
  Mails();
  // Voice blocks live in main memory, which SaveHLE does not cover. The block as frame 0 left it
  // is kept, so that the second frame can start from the same words twice.
  const std::vector<u16> block = ReadWords(kVoiceBase, 0xC0);
  // Waiting for the second frame's sync, with a command in the ring.
  Command({0x80000000});
  std::vector<u8> saved = SaveHLE();
  ASSERT_TRUE(LoadHLE(saved));
  // Saving again straight after loading must give the same bytes, so a field that is saved but not
  // restored shows up here.
  EXPECT_EQ(SaveHLE(), saved);
  // Puts the block back, sends the two sync mails of frame 1 and returns its left samples, 160
  // bytes after those of frame 0.
  const auto second_frame = [&]
  {
    WriteWords(kVoiceBase, block);
    Mail(0);
    Mail(0x00008000);
    return ReadWords(kLeft + 160, 80);
  };
  const std::vector<u16> expected = second_frame();
  EXPECT_EQ(Mails(), (std::vector<u32>{0xDCD10004, 0xF355FF01, 0xDCD10005}));
  // Takes the microcode back to before the second frame, which has just been rendered, so the same
  // mails must give the same samples and replies.
  ASSERT_TRUE(LoadHLE(saved));
  EXPECT_EQ(second_frame(), expected);
  EXPECT_EQ(Mails(), (std::vector<u32>{0xDCD10004, 0xF355FF01, 0xDCD10005}));

  // Ring indices past the ring in a damaged state stay inside it.
  std::vector<u8> own = SaveToBuffer([this](PointerWrap& p) { Zelda().DoState(p); });
  // 785 bytes of state come before the two ring indices, which the memset turns into 0x7F7F7F7F
  // each. The offset follows the order of DoState: a field added or resized ahead of them moves
  // it.
  const size_t read_index = 4 * 4 + 512 + 1 + 256;
  std::memset(own.data() + read_index, 0x7F, 8);
  ASSERT_TRUE(LoadFromBuffer(own, [this](PointerWrap& p) { Zelda().DoState(p); }));
  // The saved state still waits for the end of rendering; without this mail the command below
  // would stay in the ring and there would be no reply to look for.
  Mail(0xCDD10003);
  Command({0x80000000});
  EXPECT_FALSE(Mails().empty());
}

namespace
{
// The renderer on its own, on the started machine's memory and ARAM.
class ZeldaRendererTest : public ZeldaUCodeTest
{
protected:
  void SetUp() override
  {
    ZeldaUCodeTest::SetUp();
    m_renderer.SetVoiceBlockBase(kVoiceBase);
    m_renderer.SetOutputVolume(0x1000);
  }
  // One frame of the voices written at the voice base; the left and right output words.
  std::pair<std::vector<u16>, std::vector<u16>> Frame(u32 voices)
  {
    // Set again for each frame, because the renderer moves on by 80 samples after one. Each call
    // therefore overwrites the same 160 bytes per side.
    m_renderer.SetOutputAddresses(kLeft, kRight);
    m_renderer.BeginFrame();
    // Voices are mixed between BeginFrame and EndFrame, and the outputs are read only after
    // EndFrame has written them.
    for (u32 voice = 0; voice < voices; ++voice)
      m_renderer.MixVoice(static_cast<u16>(voice));
    m_renderer.EndFrame();
    return {ReadWords(kLeft, 80), ReadWords(kRight, 80)};
  }
  void Put(u32 voice, const ZeldaVoiceBlock& block)
  {
    WriteWords(kVoiceBase + voice * 0x180, block);
  }
  // Reads the block back from main memory, so it shows what the renderer stored and not the copy a
  // test still holds.
  u16 Word(u32 voice, u32 word) { return Mem().Read_U16(kVoiceBase + voice * 0x180 + 2 * word); }
  // Raw bytes: multi-byte samples have to be put there high byte first, as RandomPcm16 does.
  u8* Aram() { return m_system.GetDSP().GetARAMPtr(); }

  ZeldaRenderer m_renderer{m_system};
};

// base is a byte address, while end counts samples. The ratio is the step per output in units of
// 1/0x1000: 0x1000 takes one sample per output, 0x4000 takes four. The voice does not loop and is
// silent until a channel or the surround words are set.
ZeldaVoiceBlock Pcm16Voice(u32 base, u32 end, u16 ratio)
{
  ZeldaVoiceBlock block{};
  block[V::kActive] = 1;
  block[V::kRestart] = 1;
  block[V::kStepRatio] = ratio;
  block[V::kSource] = 0x10;
  V::SetWide(block, V::kBase, base);
  V::SetWide(block, V::kEnd, end);
  return block;
}
} // namespace

TEST_F(ZeldaRendererTest, RestartIsClearedUnlessTheInputIsHeld)
{
  ZeldaVoiceBlock held = HoldConstantVoice(0x1234);
  held[V::kRestart] = 1;
  held[V::kSource] = 0x7F;
  ZeldaVoiceBlock square{};
  square[V::kActive] = 1;
  square[V::kRestart] = 1;
  square[V::kStepRatio] = 0x2000;
  SetChannel(square, 0, 0x0D60, 0x7FFF, 0x7FFF);
  Put(0, held);
  Put(1, square);
  const auto [left, right] = Frame(2);
  EXPECT_EQ(Word(0, V::kRestart), 1);
  EXPECT_EQ(Word(1, V::kRestart), 0);
  // Square wave: p = 0 and a step of 0x2000 per sample: 8 samples high, 8 low, from 0x4000.
  EXPECT_EQ(right[0], (0x4000 * 0x7FFF) >> 16);
  // The shift rounds down, so the two halves of the wave are not mirror images: 0x1FFF above and
  // -0x2000, stored as 0xE000, below.
  EXPECT_EQ(right[8], static_cast<u16>((-0x4000 * 0x7FFF) >> 16));
  // 80 * 0x2000 >> 1 is 0x50000, whose low 16 bits are 0: a frame holds exactly five periods of 16
  // samples, so the stored phase is back where it began.
  EXPECT_EQ(Word(1, V::kPositionFraction), static_cast<u16>((80 * 0x2000) >> 1));
}

TEST_F(ZeldaRendererTest, FadeHalvesTheVolumeAndFinishesTheVoice)
{
  ZeldaVoiceBlock voice = HoldConstantVoice(0x7FFF);
  // With an end requested the target of 0x7FFF is ignored. Channel 0 halves 8, 4, 2, 1, 0 over
  // four frames, and the voice counts as finished only when the slowest channel has reached 0.
  voice[V::kEndRequested] = 1;
  SetChannel(voice, 0, 0x0D00, 0x7FFF, 8);
  SetChannel(voice, 1, 0x0D60, 0x7FFF, 1);
  Put(0, voice);
  const u16 currents[] = {4, 2, 1, 0};
  for (u32 frame = 0; frame < 4; ++frame)
  {
    Frame(1);
    // kChannels + 2 and kChannels + 6 are the current volumes of channels 0 and 1.
    EXPECT_EQ(Word(0, V::kChannels + 2), currents[frame]) << frame;
    EXPECT_EQ(Word(0, V::kChannels + 6), 0) << "1 halves to 0 at once";
    EXPECT_EQ(Word(0, V::kFinished), frame == 3 ? 1 : 0) << frame;
  }
  const auto [left, right] = Frame(1);
  EXPECT_EQ(left, std::vector<u16>(80)) << "a finished voice is skipped";
}

TEST_F(ZeldaRendererTest, MixingSumsWrapAndSilentChannelsAddNothing)
{
  ZeldaVoiceBlock voice = HoldConstantVoice(0x7FFF);
  SetChannel(voice, 0, 0x0D00, 0x7FFF, 0x7FFF);
  SetChannel(voice, 1, 0x0D60, 0, 0);
  // This channel is loud but its destination matches no buffer, while channel 1 names the right
  // buffer at volume 0. Neither may leave anything in the right output.
  SetChannel(voice, 2, 0x1234, 0x7FFF, 0x7FFF);
  for (u32 v = 0; v < 3; ++v)
    Put(v, voice);
  const auto [left, right] = Frame(3);
  // One voice adds 0x3FFF, three make 0xBFFD. That is past the largest signed sample, so a sum
  // that saturated at 0x7FFF would fail here.
  EXPECT_EQ(left[0], static_cast<u16>(3 * ((0x7FFF * 0x7FFF) >> 16)));
  EXPECT_EQ(right, std::vector<u16>(80));
}

TEST_F(ZeldaRendererTest, ReverbIndicesWrapAndAnEmptyCircleIsOff)
{
  // Unit 0 over two frames of slots; unit 1 with a length of 0.
  std::array<u16, 32> units{};
  // A unit takes 16 words. Here word 1 is the length of its circle in frames, words 2 and 3 the
  // slot address, and words 4 and 5 a destination and its volume. Unit 0 sends nothing on, so the
  // left output can only come from unit 1.
  units[0] = 1;
  units[1] = 2;
  units[2] = kReverbSlots >> 16;
  units[3] = kReverbSlots & 0xFFFF;
  units[8] = 0x7FFF;
  units[16] = 1;
  units[16 + 1] = 0;
  units[16 + 2] = (kReverbSlots + 0x1000) >> 16;
  units[16 + 3] = (kReverbSlots + 0x1000) & 0xFFFF;
  units[16 + 4] = 0x0D00;
  units[16 + 5] = 0x7FFF;
  WriteWords(kReverbBase, units);
  m_renderer.SetReverbBlockBase(kReverbBase);
  ZeldaVoiceBlock voice = HoldConstantVoice(0x100);
  // 0x0DC0 and 0x0E20 are the input buffers of units 0 and 1, so both units are fed the same
  // signal.
  SetChannel(voice, 0, 0x0DC0, 0x7FFF, 0x7FFF);
  SetChannel(voice, 1, 0x0E20, 0x7FFF, 0x7FFF);
  Put(0, voice);
  // Recognizable old contents: if unit 1 ran despite its length of 0, they would be overwritten or
  // heard on the left at volume 0x7FFF.
  Mem().Memset(kReverbSlots + 0x1000, 0x11, 160);
  const s16 mixed = (0x100 * 0x7FFF) >> 16;
  for (u32 frame = 0; frame < 3; ++frame)
  {
    Frame(1);
    // Frames 0, 1 and 2 land in slots 0, 1 and 0 again, at 0x100 * 0x7FFF >> 16 = 0x7F each.
    EXPECT_EQ(Mem().Read_U16(kReverbSlots + 160 * (frame % 2)), mixed) << frame;
  }
  EXPECT_EQ(Mem().Read_U16(kReverbSlots + 0x1000), 0x1111) << "unit 1 is off";
  EXPECT_EQ(ReadWords(kLeft, 80), std::vector<u16>(80));
}

TEST_F(ZeldaRendererTest, PcmLoopsWhoseStartIsTheirEndFinish)
{
  for (u32 i = 0; i < 20; ++i)
    Aram()[0x100 + i] = static_cast<u8>(i + 1);
  ZeldaVoiceBlock voice = Pcm16Voice(0x100, 10, 0x1000);
  voice[V::kLoop] = 1;
  // Loop start and end are both 10, so going back yields no samples. The renderer has to finish
  // the voice instead of looping for the rest of the 80 outputs.
  V::SetWide(voice, V::kLoopStart, 10);
  SetChannel(voice, 0, 0x0D00, 0x7FFF, 0x7FFF);
  Put(0, voice);
  Frame(1);
  EXPECT_EQ(Word(0, V::kFinished), 1);
  // PCM8 without a loop zero-fills and finishes too.
  voice[V::kSource] = 0x08;
  voice[V::kLoop] = 0;
  // Writes the whole block anew, which also clears the finished mark that the first part stored in
  // memory.
  Put(0, voice);
  Frame(1);
  EXPECT_EQ(Word(0, V::kFinished), 1);
}

TEST_F(ZeldaRendererTest, MainMemoryPcm16PadsWithItsLastSampleAndFinishes)
{
  // Step 0x4000: no interpolation, output i is raw sample 4 (i + 1), history first.
  constexpr u32 kSamples = 0x00380000;
  for (u32 i = 0; i < 100; ++i)
    Mem().Write_U16(static_cast<u16>(100 * i + 7), kSamples + 2 * i);
  ZeldaVoiceBlock voice = Pcm16Voice(kSamples, 0, 0x4000);
  voice[V::kSource] = 0x21;
  // This source ends by the remaining count; the end passed to Pcm16Voice is 0. The 80 outputs ask
  // for 320 samples and only 100 are there.
  V::SetWide(voice, V::kRemaining, 100);
  SetChannel(voice, 0, 0x0D00, 0x7FFF, 0x7FFF);
  Put(0, voice);
  m_renderer.SetOutputVolume(0x1000);
  const auto [left, right] = Frame(1);
  for (u32 i = 0; i < 80; ++i)
  {
    // Output 24 is sample 96 and output 25 would be sample 100, so from there on sample 99, with
    // the value 9907, repeats.
    const s32 sample = 100 * std::min<s32>(4 * i, 99) + 7;
    EXPECT_EQ(left[i], static_cast<u16>((sample * 0x7FFF) >> 16)) << i;
  }
  EXPECT_EQ(Word(0, V::kFinished), 1);
  // The position stops at the 100 samples really read, without the padding, and the last sample is
  // kept in the block as the constant.
  EXPECT_EQ(Word(0, V::kStartPosition), 100);
  EXPECT_EQ(Word(0, V::kConstantSample), 100 * 99 + 7);
}

TEST_F(ZeldaRendererTest, AfcTwoBitFramesEqualThePythonReference)
{
  std::mt19937 random(50);
  // Every header scale, 0xF0 among them, and several coefficient pairs.
  std::vector<u8> frames;
  for (u32 f = 0; f < 16; ++f)
  {
    // The upper four bits of a header are the scale and the lower four pick the coefficient pair;
    // f runs through the 16 scales. Four data bytes follow, four 2-bit samples in each.
    frames.push_back(static_cast<u8>((f << 4) | (random() % 16)));
    for (u32 i = 0; i < 4; ++i)
      frames.push_back(static_cast<u8>(random()));
  }
  frames[0] = 0xF0;
  std::memcpy(Aram() + 0x4000, frames.data(), frames.size());
  std::copy(kAfcCoefficients.begin(), kAfcCoefficients.end(), m_renderer.AfcCoefficients().begin());
  ZeldaVoiceBlock block{};
  block[V::kSource] = 0x05;
  V::SetWide(block, V::kAddress, 0x4000);
  // The two samples before the first frame, which the prediction starts from. The same values go
  // to the script on its command line and must be changed in both places.
  block[V::kAfcNewer] = 0x1234;
  block[V::kAfcOlder] = 0xFEDC;
  std::array<s16, 16 * 16> out{};
  DSP::HLE::DecodeAfcFrames(m_renderer, block, out.data(), 16);
  // Decoding moves the block's address past the 16 frames of 5 bytes, so that the next call goes
  // on from there.
  EXPECT_EQ(V::Wide(block, V::kAddress), 0x4000u + 16 * 5);

  std::string coefficients, data, got;
  for (s16 c : kAfcCoefficients)
    coefficients += fmt::format("{}{}", coefficients.empty() ? "" : ",", c);
  for (u8 b : frames)
    data += fmt::format("{:02x}", b);
  Hex(std::vector<u16>(out.begin(), out.end()), &got);
  const std::vector<std::string> expected = TestPeer::RunLines(
      "python3 " +
      TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/Core/HW/DSPHLE/zelda_voice_reference.py") +
      " afc 2 0x1234 0xFEDC " + coefficients + " " + data);
  // The script prints one line. If it fails to run, the count is wrong and the test stops before
  // it uses expected[0].
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(got, expected[0]);
}

TEST_F(ZeldaRendererTest, AfcFourBitFramesEqualFfmpeg)
{
  if (!TestPeer::ProgramOnPath("ffmpeg"))
    GTEST_SKIP() << "ffmpeg is not installed";
  // ffmpeg's files are stereo, one frame per channel in turn; each channel is one voice here.
  // Its decoder takes scale 15 as +32768, so the frames use scales 0 to 14.
  std::mt19937 random(14);
  constexpr u32 kFrames = 64;
  std::array<std::vector<u8>, 2> channels;
  std::vector<u8> file(32);
  for (u32 f = 0; f < kFrames; ++f)
  {
    std::vector<u8>& frame = channels[f % 2];
    // Remembers where this frame begins in its channel, so that exactly the same nine bytes are
    // appended to the file for ffmpeg.
    const size_t at = frame.size();
    frame.push_back(static_cast<u8>(((f % 15) << 4) | (random() % 16)));
    for (u32 i = 0; i < 8; ++i)
      frame.push_back(static_cast<u8>(random()));
    file.insert(file.end(), frame.begin() + at, frame.end());
  }
  // The big-endian header: data size, samples per channel, rate, bits, frame samples.
  const auto be = [&](u32 at, u32 value, u32 bytes)
  {
    for (u32 i = 0; i < bytes; ++i)
      file[at + i] = static_cast<u8>(value >> (8 * (bytes - 1 - i)));
  };
  be(0, 9 * kFrames, 4);
  be(4, 16 * kFrames / 2, 4);
  be(8, 32000, 2);
  be(10, 4, 2);
  be(12, 16, 2);
  TestPeer::ScratchDir scratch;
  const std::string input = scratch.Write("voice.afc", file);
  const std::string output = scratch.File("voice.raw");
  const TestPeer::PeerResult result = TestPeer::RunProgram(
      {"ffmpeg", "-v", "error", "-f", "afc", "-i", input, "-f", "s16be", "-ac", "2", output});
  ASSERT_EQ(result.status, 0) << result.out;
  std::string decoded;
  ASSERT_TRUE(File::ReadFileToString(output, decoded));
  // 64 frames of 16 samples at 2 bytes each are 2048 bytes. The check guards the indexing of
  // decoded below.
  ASSERT_EQ(decoded.size(), 2u * 16 * kFrames);

  std::copy(kAfcCoefficients.begin(), kAfcCoefficients.end(), m_renderer.AfcCoefficients().begin());
  for (u32 c = 0; c < 2; ++c)
  {
    const u32 address = 0x8000 + 0x1000 * c;
    std::memcpy(Aram() + address, channels[c].data(), channels[c].size());
    ZeldaVoiceBlock block{};
    block[V::kSource] = 0x09;
    V::SetWide(block, V::kAddress, address);
    std::vector<s16> ours(16 * kFrames / 2);
    DSP::HLE::DecodeAfcFrames(m_renderer, block, ours.data(), kFrames / 2);
    std::vector<s16> theirs(ours.size());
    for (size_t i = 0; i < theirs.size(); ++i)
    {
      // The output interleaves the channels: 4 bytes per pair of samples, with channel 1 two bytes
      // after channel 0.
      const size_t at = 4 * i + 2 * c;
      // The bytes go through u8 first because char may be signed; a low byte of 0x80 or more would
      // otherwise set the upper bits as well.
      theirs[i] =
          static_cast<s16>((static_cast<u8>(decoded[at]) << 8) | static_cast<u8>(decoded[at + 1]));
    }
    EXPECT_EQ(ours, theirs) << "channel " << c;
  }
}

TEST_F(ZeldaRendererTest, AfcScale15IsMinus32768)
{
  // Header 0xF0: delta -32768, no prediction; nibble 1 gives -32768 x 2048 >> 11.
  const u8 frame[9] = {0xF0, 0x1F, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(Aram() + 0x100, frame, sizeof(frame));
  ZeldaVoiceBlock block{};
  block[V::kSource] = 0x09;
  V::SetWide(block, V::kAddress, 0x100);
  std::array<s16, 16> out{};
  DSP::HLE::DecodeAfcFrames(m_renderer, block, out.data(), 1);
  EXPECT_EQ(out[0], -0x8000);
  // The second nibble of 0x1F is -1 and gives +32768, one more than a sample can hold, so it is
  // clamped to 0x7FFF.
  EXPECT_EQ(out[1], 0x7FFF) << "nibble -1";
}

namespace
{
// An AFC voice over the frames at address (5 or 9 bytes each, by source), ending after end
// samples and looping back to loop_start unless loop_start is null.
ZeldaVoiceBlock AfcVoice(u16 source, u32 address, u32 end, std::optional<u32> loop_start, u16 ratio)
{
  ZeldaVoiceBlock block{};
  block[V::kActive] = 1;
  block[V::kRestart] = 1;
  block[V::kStepRatio] = ratio;
  block[V::kSource] = source;
  block[V::kLoop] = loop_start.has_value();
  V::SetWide(block, V::kLoopStart, loop_start.value_or(0));
  V::SetWide(block, V::kEnd, end);
  V::SetWide(block, V::kBase, address);
  // The two previous samples the decoder starts from when it jumps back to the loop start. They
  // differ from 0, so a loop that kept the running values instead would give other samples.
  block[V::kAfcLoopNewer] = 0x0123;
  block[V::kAfcLoopOlder] = 0xFEDC;
  // The volumes rise on the left and fall on the right, so the ramps take part in each comparison.
  SetChannel(block, 0, 0x0D00, 0x5000, 0x4000);
  SetChannel(block, 1, 0x0D60, 0x2000, 0x3000);
  return block;
}

// A 4-bit voice of a second of samples, looping from the start.
ZeldaVoiceBlock Looping(u32 address, u16 ratio = 0x1000)
{
  // At the highest ratio used here, 0x4800, 24 frames take 24 * 80 * 4.5 = 8640 samples, so these
  // voices do not reach their end in the group cases.
  return AfcVoice(0x09, address, 32000, 0, ratio);
}

struct GroupCase
{
  const char* name;
  std::vector<ZeldaVoiceBlock> voices;
};
void PrintTo(const GroupCase& c, std::ostream* os)
{
  *os << c.name;
}

// Addresses from 0x10000 to 0x6FFFF hold the random bytes that SetUp writes. The voice at
// 0x00FFFFF0 has one whole frame of 9 bytes inside ARAM; its second runs from 0x00FFFFF9 to
// 0x01000001, across the end.
const std::vector<GroupCase> kGroupCases = {
    {"FourLoopingVoices", {Looping(0x10000), Looping(0x20000), Looping(0x30000), Looping(0x40000)}},
    {"ThreeVoices", {Looping(0x10000), Looping(0x20000), Looping(0x30000)}},
    // Different numbers of frames in each lane, and the nearest samples at 0x4000 and above.
    {"RatiosEndingAtDifferentFrames",
     {Looping(0x10000, 0x0800), Looping(0x20000), Looping(0x30000, 0x2345),
      Looping(0x40000, 0x4800), Looping(0x50000, 0x3FFF)}},
    // One ends mid-frame, one loops from within its last frame, one from the middle.
    {"VoicesStoppingWhilePartnersRunOn",
     {AfcVoice(0x09, 0x10000, 150, std::nullopt, 0x1000), Looping(0x20000),
      AfcVoice(0x09, 0x30000, 203, 197, 0x1800), AfcVoice(0x09, 0x40000, 333, 77, 0x0C00)}},
    {"TwoAndFourBitSideBySide",
     {AfcVoice(0x05, 0x10000, 32000, 0, 0x1000), Looping(0x20000),
      AfcVoice(0x05, 0x30000, 300, 40, 0x1400), Looping(0x40000, 0x0E00)}},
    // Frames past the end of ARAM decode as silence beside frames inside it.
    {"FramesOutsideSampleMemory", {Looping(0x10000), Looping(0x00FFFFF0), Looping(0x30000)}},
    // A PCM voice, a held one and an idle one among AFC voices.
    {"OtherSourcesAmongThem",
     {Looping(0x10000), Pcm16Voice(0x20000, 4000, 0x1000), Looping(0x30000),
      HoldConstantVoice(0x1234), ZeldaVoiceBlock{}, Looping(0x40000)}},
};

// Runs the same voices twice, once through MixVoice and once through MixVoices, and compares the
// stored blocks and the outputs word for word. Its Render hides the one of the base fixture, which
// works by mails.
class ZeldaVoiceGroupTest : public ZeldaRendererTest, public testing::WithParamInterface<GroupCase>
{
protected:
  void SetUp() override
  {
    ZeldaRendererTest::SetUp();
    std::mt19937 random(7);
    for (u32 i = 0; i < 0x60000; ++i)
      Aram()[0x10000 + i] = static_cast<u8>(random());
    // The subtraction is unsigned and wraps, and the cast brings it back: the taps lie between
    // -0x1000 and 0x2FFF.
    for (s16& tap : m_taps)
      tap = static_cast<s16>(random() % 0x4000 - 0x1000);
  }

  // Frames of the voices mixed in groups or one by one: each frame's blocks, then the output.
  std::vector<u16> Render(const std::vector<ZeldaVoiceBlock>& voices, bool grouped, u32 frames)
  {
    // A new renderer for each run, so that nothing carries over from the other mode.
    ZeldaRenderer renderer(m_system);
    renderer.SetVoiceBlockBase(kVoiceBase);
    renderer.SetOutputVolume(0x1000);
    // Set only once, so the frames follow each other in memory and can be read as one run of 80 *
    // frames words at the end.
    renderer.SetOutputAddresses(kLeft, kRight);
    renderer.ResamplingCoefficients() = m_taps;
    std::copy(kAfcCoefficients.begin(), kAfcCoefficients.end(), renderer.AfcCoefficients().begin());
    // The blocks must be written again for each run, since the previous one advanced them in
    // memory.
    for (u32 v = 0; v < voices.size(); ++v)
      Put(v, voices[v]);
    std::vector<u16> words;
    for (u32 frame = 0; frame < frames; ++frame)
    {
      renderer.BeginFrame();
      for (u16 first = 0; first < voices.size(); first += DSP::HLE::kZeldaVoiceGroup)
      {
        std::vector<u16> group;
        // Groups are formed in the same way in both modes, with the last one possibly shorter, so
        // the only difference is which mixing method is called.
        for (u16 v = first; v < voices.size() && group.size() < DSP::HLE::kZeldaVoiceGroup; ++v)
          group.push_back(v);
        if (grouped)
        {
          renderer.MixVoices(group);
        }
        else
        {
          for (u16 v : group)
            renderer.MixVoice(v);
        }
      }
      renderer.EndFrame();
      for (u32 v = 0; v < voices.size(); ++v)
      {
        // Only the first 0x80 words, the part that the renderer writes back. Taking them after
        // each frame catches a wrong state even if the samples of that frame agree.
        const std::vector<u16> block = ReadWords(kVoiceBase + v * 0x180, 0x80);
        words.insert(words.end(), block.begin(), block.end());
      }
    }
    for (const u32 output : {kLeft, kRight})
    {
      const std::vector<u16> samples = ReadWords(output, 80 * frames);
      words.insert(words.end(), samples.begin(), samples.end());
    }
    return words;
  }

  void ExpectGroupsEqualOneByOne(const std::vector<ZeldaVoiceBlock>& voices, u32 frames)
  {
    const std::vector<u16> one_by_one = Render(voices, false, frames);
    const std::vector<u16> grouped = Render(voices, true, frames);
    ASSERT_EQ(grouped.size(), one_by_one.size());
    // The blocks come first, 0x80 words each, so for those i / 0x80 is frame * voices + voice. The
    // outputs follow, left before right.
    for (size_t i = 0; i < grouped.size(); ++i)
      ASSERT_EQ(grouped[i], one_by_one[i]) << "word " << i;
  }

  // 64 phases of four taps.
  std::array<s16, 0x100> m_taps;
};
} // namespace

// Voices mixed in groups give the samples and blocks of the same voices mixed one by one.
TEST_P(ZeldaVoiceGroupTest, EqualVoicesMixedOneByOne)
{
  ExpectGroupsEqualOneByOne(GetParam().voices, 24);
}

// Groups of AFC voices in random states, some of their frames near or past the end of ARAM.
TEST_F(ZeldaVoiceGroupTest, RandomVoicesEqualVoicesMixedOneByOne)
{
  std::mt19937 random(4);
  // 0x00FFFFF7 leaves room for exactly one 9-byte frame before the end of ARAM, and 0x01000000 is
  // already past it.
  const u32 addresses[] = {0x10000, 0x38000, 0x00FFFF00, 0x00FFFFF7, 0x01000000};
  for (u32 iteration = 0; iteration < 40; ++iteration)
  {
    std::vector<ZeldaVoiceBlock> voices(1 + random() % 6);
    for (ZeldaVoiceBlock& block : voices)
    {
      // A quarter of the voices have fewer than 64 samples, so they can run out or loop several
      // times within one frame. The loop start may equal the end.
      const u32 end = random() % 4 == 0 ? random() % 64 : random() % 4000;
      const std::optional<u32> loop =
          random() % 3 == 0 ? std::nullopt : std::optional<u32>(random() % (end + 1));
      block = AfcVoice(random() % 2 == 0 ? 0x05 : 0x09, addresses[random() % std::size(addresses)],
                       end, loop, static_cast<u16>(random()));
      // Half the voices do not restart, and so go on from the random address, history and decoded
      // frame set below as if they had been playing.
      block[V::kRestart] = random() % 2;
      // Up to 19, although an AFC frame has only 16 samples, so counts beyond the buffer are
      // covered too.
      block[V::kAfcBuffered] = static_cast<u16>(random() % 20);
      block[V::kPositionFraction] = static_cast<u16>(random() % 0x1000);
      V::SetWide(block, V::kAddress, 0x10000 + random() % 0x50000);
      V::SetWide(block, V::kRemaining, random() % 3000);
      for (u32 w = V::kHistory; w < V::kHistory + 4; ++w)
        block[w] = static_cast<u16>(random());
      for (u32 w = V::kAfcFrame; w <= V::kAfcNewer; ++w)
        block[w] = static_cast<u16>(random());
    }
    SCOPED_TRACE(iteration);
    // A mismatch ends only the helper, so the remaining iterations still run; the trace puts the
    // iteration number into the message.
    ExpectGroupsEqualOneByOne(voices, 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Voices, ZeldaVoiceGroupTest, testing::ValuesIn(kGroupCases),
                         [](const testing::TestParamInfo<GroupCase>& info)
                         { return std::string(info.param.name); });

namespace
{
// One voice rendered for some frames through the microcode, beside the Python reference.
struct ReferenceCase
{
  const char* name;
  u32 crc;
  u32 frames;
  u16 volume;
  bool reverb;
  void (*build)(ZeldaVoiceBlock& block, std::vector<u8>& samples, std::mt19937& random);
  // Taps -32768 for the first two of each phase, whose products sum to 2^31.
  bool extreme_taps = false;
};

constexpr u32 kSampleAddress = 0x2000;

void RandomPcm16(std::vector<u8>& samples, std::mt19937& random, u32 count)
{
  for (u32 i = 0; i < count; ++i)
  {
    // The cast to s32 comes before the subtraction, because the generator's numbers are unsigned.
    // The samples lie between -0x4000 and 0x3FFF and are stored high byte first.
    const u16 value = static_cast<u16>(static_cast<s32>(random() % 0x8000) - 0x4000);
    samples.push_back(static_cast<u8>(value >> 8));
    samples.push_back(static_cast<u8>(value));
  }
}

// size counts the header byte, so 9 gives a 4-bit frame and 5 a 2-bit one. Scales stop at 11.
void RandomAfc(std::vector<u8>& samples, std::mt19937& random, u32 frames, u32 size)
{
  for (u32 f = 0; f < frames; ++f)
  {
    samples.push_back(static_cast<u8>(((random() % 12) << 4) | (random() % 16)));
    for (u32 i = 1; i < size; ++i)
      samples.push_back(static_cast<u8>(random()));
  }
}

// A looping PCM16 voice with both filters, ramped into four channels.
void Pcm16Ramp(ZeldaVoiceBlock& b, std::vector<u8>& samples, std::mt19937& random)
{
  // 0.75 samples per output are 60 per frame, so the voice passes its end at 150 in the third of
  // its four frames and goes on from sample 40.
  b = Pcm16Voice(kSampleAddress, 150, 0x0C00);
  b[V::kLoop] = 1;
  V::SetWide(b, V::kLoopStart, 40);
  b[V::kOneTapGain] = 0x30;
  b[V::kFilterFlags] = 0x20;
  b[V::kFourTapCoefficients] = 0x3000;
  b[V::kFourTapCoefficients + 1] = 0x1000;
  b[V::kFourTapCoefficients + 2] = 0x2000;
  b[V::kFourTapCoefficients + 3] = static_cast<u16>(-0x1000);
  SetChannel(b, 0, 0x0D00, 0x7000, 0x1000);
  SetChannel(b, 1, 0x0D60, 0x1000, 0x6000);
  SetChannel(b, 2, 0x0F40, 0x4000, 0x4000);
  SetChannel(b, 3, 0x1234, 0x4000, 0x4000);
  RandomPcm16(samples, random, 150);
}

// A surround voice that runs out in frame 3, with two reverb units feeding the outputs.
void SurroundReverb(ZeldaVoiceBlock& b, std::vector<u8>& samples, std::mt19937& random)
{
  b = Pcm16Voice(kSampleAddress, 300, 0x5000);
  b[V::kUseSurround] = 1;
  b[V::kSurroundPosition] = 0x2A15;
  // No channel is set: the volumes come from the surround words, ramping from 0x2000 to 0x6000.
  b[V::kSurroundReverb] = 0x3000;
  b[V::kSurroundCurrent] = 0x2000;
  b[V::kSurroundTarget] = 0x6000;
  RandomPcm16(samples, random, 300);
}

ZeldaVoiceBlock LoopingAfc4Voice(u32 end, u16 ratio)
{
  // Only the source and the loop differ from a PCM16 voice. The loop start stays 0 unless the
  // caller sets it.
  ZeldaVoiceBlock b = Pcm16Voice(kSampleAddress, end, ratio);
  b[V::kSource] = 0x09;
  b[V::kLoop] = 1;
  return b;
}

// AFC voices whose loops restart inside a frame; the 4-bit one loops from 3 samples before its
// end, past which the sample memory holds more frames.
void Afc4LoopNearEnd(ZeldaVoiceBlock& b, std::vector<u8>& samples, std::mt19937& random)
{
  b = LoopingAfc4Voice(200, 0x1000);
  // Samples 197 to 199 lie in the same frame as the end, 192 to 207, so the loop of three restarts
  // about 27 times per 80 outputs. The 20 frames written hold 320 samples, so reading on past 200
  // would find other data and not silence.
  V::SetWide(b, V::kLoopStart, 197);
  b[V::kAfcLoopNewer] = 0x0123;
  b[V::kAfcLoopOlder] = 0xFF00;
  SetChannel(b, 0, 0x0D00, 0x6000, 0x6000);
  SetChannel(b, 5, 0x0D60, 0x2000, 0x7FFF);
  RandomAfc(samples, random, 20, 9);
}

// A 4-bit AFC voice at a ratio that moves the interpolator's groups of eight across every
// alignment with the decoder's frames.
void Afc4Interpolated(ZeldaVoiceBlock& b, std::vector<u8>& samples, std::mt19937& random)
{
  // About 0.70 samples per output make some 674 samples in twelve frames, so the end at 1600 is
  // not reached and the case tests interpolation alone.
  b = LoopingAfc4Voice(1600, 0x0B3D);
  SetChannel(b, 0, 0x0D00, 0x7FFF, 0x7FFF);
  SetChannel(b, 1, 0x0D60, 0x3000, 0x3000);
  RandomAfc(samples, random, 100, 9);
}

// Samples of -32768 in runs, so that taps -32768 meet them in pairs, beside random ones; a
// ratio whose phases change from output to output.
void Pcm16ExtremeTaps(ZeldaVoiceBlock& b, std::vector<u8>& samples, std::mt19937& random)
{
  b = Pcm16Voice(kSampleAddress, 400, 0x0E37);
  SetChannel(b, 0, 0x0D00, 0x7FFF, 0x7FFF);
  SetChannel(b, 1, 0x0D60, 0x4000, 0x4000);
  for (u32 i = 0; i < 400; ++i)
  {
    // Three samples of -32768, then three random ones. With two taps of -32768 the products add up
    // to 2 * 2^30 = 2^31, one more than a signed 32-bit sum can hold.
    const u16 value = (i / 3) % 2 == 0 ? 0x8000 : static_cast<u16>(random());
    samples.push_back(static_cast<u8>(value >> 8));
    samples.push_back(static_cast<u8>(value));
  }
}

void Afc2Loop(ZeldaVoiceBlock& b, std::vector<u8>& samples, std::mt19937& random)
{
  b = Pcm16Voice(kSampleAddress, 100, 0x1800);
  b[V::kSource] = 0x05;
  b[V::kLoop] = 1;
  // 1.5 samples per output make 120 per frame, so the voice loops already in the first one. Sample
  // 21 is the sixth of its AFC frame, so decoding has to begin before the loop start.
  V::SetWide(b, V::kLoopStart, 21);
  b[V::kAfcLoopNewer] = 0x0400;
  SetChannel(b, 0, 0x0D00, 0x7FFF, 0x4000);
  SetChannel(b, 1, 0x0D60, 0x4000, 0x7FFF);
  RandomAfc(samples, random, 8, 5);
}

void PrintTo(const ReferenceCase& c, std::ostream* os)
{
  *os << c.name;
}

class ZeldaReferenceTest : public ZeldaUCodeTest, public testing::WithParamInterface<ReferenceCase>
{
};

// Signed values appear as their unsigned 16-bit pattern, so -1 becomes 65535. The prefix for an
// empty key is four characters long, which the reverb arrays below cut off with substr(4).
std::string Json(const char* key, const std::vector<u16>& words)
{
  std::string text = fmt::format("\"{}\": [", key);
  for (size_t i = 0; i < words.size(); ++i)
    text += fmt::format("{}{}", i == 0 ? "" : ",", words[i]);
  return text + "]";
}
} // namespace

TEST_P(ZeldaReferenceTest, FramesEqualThePythonReference)
{
  const ReferenceCase& param = GetParam();
  // The seed depends on the case, so changing its frame count or version also changes the tables
  // and samples.
  std::mt19937 random(param.frames * 977 + param.crc);
  Start(param.crc);
  Mails();

  std::vector<u16> resampling(0x100), patterns(0x100), sine(0x80),
      afc(kAfcCoefficients.begin(), kAfcCoefficients.end());
  for (u16& c : resampling)
    c = static_cast<u16>(static_cast<s32>(random() % 0x6000) - 0x3000);
  // Overwrites taps that were already drawn, so the later random numbers are the same with and
  // without this step.
  for (u32 phase = 0; param.extreme_taps && phase < 0x40; ++phase)
    resampling[4 * phase] = resampling[4 * phase + 1] = 0x8000;
  for (u16& s : sine)
    s = static_cast<u16>(random() % 0x8000);
  WriteWords(kTables, resampling);
  WriteWords(kTables + 0x200, patterns);
  WriteWords(kTables + 0x400, sine);
  WriteWords(kAfcTable, afc);
  // Four units of 16 words. Units 0 and 1 stay 0; units 2 and 3 start at words 32 and 48, with
  // eight filter coefficients each from their word 8 on.
  std::vector<u16> reverb(64);
  if (param.reverb)
  {
    // Unit 2: filters before and after its sends, two frames; unit 3: after, three frames.
    const u16 unit2[] = {3, 2, kReverbSlots >> 16, 0, 0x0D00, 0x4000, 0x0D60, 0x2000};
    const u16 unit3[] = {2, 3, kReverbSlots >> 16, 0x1000, 0x0D60, 0x6000, 0, 0};
    std::copy(std::begin(unit2), std::end(unit2), reverb.begin() + 32);
    std::copy(std::begin(unit3), std::end(unit3), reverb.begin() + 48);
    for (u32 k = 0; k < 8; ++k)
    {
      reverb[32 + 8 + k] = static_cast<u16>(static_cast<s32>(random() % 0x3000) - 0x1000);
      reverb[48 + 8 + k] = static_cast<u16>(static_cast<s32>(random() % 0x3000) - 0x1000);
    }
  }
  WriteWords(kReverbBase, reverb);
  // The tables and reverb units are in main memory before command 01 hands over their addresses.
  LoadTables(1, kReverbBase);
  ASSERT_EQ(Mails(), Ack(1));

  ZeldaVoiceBlock block{};
  std::vector<u8> samples;
  param.build(block, samples, random);
  std::memcpy(m_system.GetDSP().GetARAMPtr() + kSampleAddress, samples.data(), samples.size());
  WriteBlock(0, block);
  // Enables voice 0 only. The rendering updates the block in main memory, while the local copy
  // keeps its first state, which is what the script needs as its start.
  Render(param.frames, param.volume, 0x8000);

  std::string sample_hex;
  for (u8 byte : samples)
    sample_hex += fmt::format("{:02x}", byte);
  // The flags go along so that the script can follow the same version differences. The keys have
  // to match those that the script reads.
  const std::string json =
      fmt::format("{{\"flags\": {}, \"frames\": {}, \"volume\": {}, \"sample_memory_address\": {}, "
                  "\"sample_memory\": \"{}\", {}, {}, {}, {}, \"reverb\": [{}, {}, {}, {}]}}",
                  Zelda().GetFlags(), param.frames, param.volume, kSampleAddress, sample_hex,
                  Json("block", std::vector<u16>(block.begin(), block.end())),
                  Json("resampling", resampling), Json("sine", sine), Json("afc", afc),
                  Json("", std::vector<u16>(reverb.begin(), reverb.begin() + 16)).substr(4),
                  Json("", std::vector<u16>(reverb.begin() + 16, reverb.begin() + 32)).substr(4),
                  Json("", std::vector<u16>(reverb.begin() + 32, reverb.begin() + 48)).substr(4),
                  Json("", std::vector<u16>(reverb.begin() + 48, reverb.end())).substr(4));
  TestPeer::ScratchDir scratch;
  const std::string case_file =
      scratch.Write("case.json", std::span(reinterpret_cast<const u8*>(json.data()), json.size()));
  const std::string command =
      "python3 " +
      TestPeer::ShellQuote(VELMORA_TEST_SOURCE_DIR "/Core/HW/DSPHLE/zelda_voice_reference.py") +
      " render " + TestPeer::ShellQuote(case_file);
  const std::vector<std::string> expected = TestPeer::RunLines(command);
  // One line per frame is expected; a script that failed stops the test here, with the command in
  // the message.
  ASSERT_EQ(expected.size(), param.frames) << command;
  for (u32 frame = 0; frame < param.frames; ++frame)
  {
    std::string got;
    // The line of a frame is its 80 left words and then its 80 right words, separated by single
    // spaces, so the space between the halves is added by hand.
    Hex(ReadWords(kLeft + 160 * frame, 80), &got);
    got += " ";
    Hex(ReadWords(kRight + 160 * frame, 80), &got);
    EXPECT_EQ(got, expected[frame]) << "frame " << frame;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Voices, ZeldaReferenceTest,
    testing::Values(
        ReferenceCase{"Pcm16Ramp", kDefaultCRC, 4, 0x1800, false, Pcm16Ramp},
        ReferenceCase{"SurroundReverb", kLouderCRC, 5, 0x1000, true, SurroundReverb},
        ReferenceCase{"Afc4LoopNearEnd", kDefaultCRC, 6, 0x1000, false, Afc4LoopNearEnd},
        ReferenceCase{"Afc2Loop", kDefaultCRC, 5, 0x1000, false, Afc2Loop},
        ReferenceCase{"Afc4Interpolated", kDefaultCRC, 12, 0x1000, false, Afc4Interpolated},
        ReferenceCase{"Pcm16ExtremeTaps", kDefaultCRC, 4, 0x1000, false, Pcm16ExtremeTaps, true}),
    [](const testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// No samples are compared: the test is that random state, addresses and mails get through without
// a crash. The seeds are fixed, so a failure can be repeated.
TEST_F(ZeldaRendererTest, RandomBlocksAndMailsStayInsideMemory)
{
  AlertRecorder alerts;
  std::mt19937 random(4095);
  const u16 sources[] = {0x00, 0x01, 0x03, 0x04, 0x05, 0x07, 0x08,
                         0x09, 0x0A, 0x0B, 0x0C, 0x10, 0x21};
  // The edges: the start of memory, 16 bytes before the end of ARAM and of main memory, close to
  // the signed 32-bit limit, and an address where adding 0x100 wraps to 0.
  const u32 addresses[] = {0, 0x00FFFFF0, 0x017FFFF0, 0x7FFFFFF0, 0xFFFFFF00};
  m_renderer.SetReverbBlockBase(kReverbBase);
  for (u32 iteration = 0; iteration < 300; ++iteration)
  {
    ZeldaVoiceBlock block;
    for (u16& word : block)
      word = static_cast<u16>(random());
    // Set after the random fill, because an inactive voice would be skipped. Finished and held
    // voices are kept to one in eight for the same reason.
    block[V::kActive] = 1;
    block[V::kFinished] = random() % 8 == 0;
    block[V::kHoldConstant] = random() % 8 == 0;
    block[V::kSource] =
        random() % 16 == 0 ? static_cast<u16>(random()) : sources[random() % std::size(sources)];
    if (random() % 2 == 0)
      V::SetWide(block, V::kBase, addresses[random() % std::size(addresses)]);
    // Nearly 16 samples per output, the largest step a block can ask for.
    if (random() % 4 == 0)
      block[V::kStepRatio] = 0xFFFF;
    // Half the channels name a mixing buffer, so that the volume ramps run at every step.
    for (u32 channel = 0; channel < 6; ++channel)
    {
      if (random() % 2 == 0)
        block[V::kChannels + 4 * channel] = random() % 2 == 0 ? 0x0D00 : 0x0B00;
    }
    Put(0, block);
    std::array<u16, 64> units;
    for (u16& word : units)
      word = static_cast<u16>(random());
    WriteWords(kReverbBase, units);
    // Set in each iteration, so an edge address lasts for one frame only. The block written by Put
    // is then not the one that is read.
    m_renderer.SetVoiceBlockBase(random() % 8 == 0 ? addresses[random() % std::size(addresses)]
                                                   : kVoiceBase);
    // The low eleven bits cover the highest flag in the version rows, 0x0400, in combinations that
    // no row has.
    m_renderer.SetFlags(random() & 0x7FF);
    Frame(1);
  }

  // Mails: mostly command words and their parameters, some end and sync mails.
  for (const u32 crc : {kDefaultCRC, kLightCRC, kSyncPerFrameCRC})
  {
    Start(crc);
    for (u32 i = 0; i < 400; ++i)
    {
      // An end mail with action 2 reboots to the boot ROM microcode, so the Zelda one is started
      // again for the mails that remain.
      if (CurrentCRC() != crc)
        Start(crc);
      Mails();
      u32 mail = static_cast<u32>(random());
      switch (random() % 5)
      {
      case 0:
        // Commands 00 to 0x11, including numbers that do not exist. The mask clears the command
        // byte and the second lowest byte but keeps a random frame count for command 02.
        mail = 0x80000000 | ((random() % 0x12) << 24) | (mail & 0xFF00FF);
        break;
      case 1:
        mail &= 0xF;
        break;
      case 2:
        mail = 0xCDD10000 | (random() % 5 == 1 ? 0 : random() % 5);
        break;
      case 3:
        mail = addresses[random() % std::size(addresses)];
        break;
      default:
        break;
      }
      // Keep the voice counts of command 01 small: every voice reads its block.
      if ((mail >> 24) == 0x81)
        mail &= 0xFFFF003F;
      Mail(mail);
      Mails();
    }
  }
}
