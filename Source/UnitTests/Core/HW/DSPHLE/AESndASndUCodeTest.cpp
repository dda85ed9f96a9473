// The two homebrew sound microcodes driven through the DSP interface with hand-built mails, voice
// blocks in guest RAM and samples in ARAM or RAM; mixing passes checked against a Python
// reference written from the formulas, and the versions' differences row by row.

#include <array>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/AESndUCode.h"
#include "Core/HW/DSPHLE/ASndUCode.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/HW/Memmap.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/HW/DSPHLEFixture.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/PeerProcess.h"

namespace
{
using DSP::HLE::AESndUCode;
using DSP::HLE::ASndUCode;

// Two of these, 0x002E5E41 and 0x2E5E4100, do not log the broken-terminate message that
// OtherMailsPerVersion expects from the other five.
constexpr std::array<u32, 7> kAESndCRCs = {0x002E5E41, 0x008366AF, 0x078066AB, 0x2E5E4100,
                                           0x5AD4D933, 0x84C680A9, 0xA02A6131};
// 0x8D69A19B is the odd one out: its terminate mail is answered with 0xDCD10004 instead of
// 0xDCD10003.
constexpr std::array<u32, 9> kASndCRCs = {0x373A950E, 0x5DBF8BF1, 0x614DD145,
                                          0x8D69A19B, 0xA81582E2, 0xBAD876EF,
                                          0xCC2FD441, 0xDBBEEB61, 0xFA9C576F};
// The new AESnd layout has a three-bit format field (bit 2 marks unsigned samples) and stops a
// voice on flag 8. The old and crossed versions have a two-bit format and stop on flag 4, so the
// same flags word can play in one version and be skipped in another.
constexpr u32 kAESndNew = 0x84C680A9;
constexpr u32 kAESndOld = 0x078066AB;
// Same flag layout as the old version, but the two samples of a pair change places before the
// volumes are applied.
constexpr u32 kAESndCrossed = 0x008366AF;
constexpr u32 kAESndFormatWarning = 0x5AD4D933;
// The plain ASnd case: three format bits, pause on 0x200, loop on 0x100, pairs in their natural
// order.
constexpr u32 kASndNew = 0x373A950E;
constexpr u32 kASndNewSwapped = 0xA81582E2;
// Two format bits, pause on 0x20 and loop on 0x4, with the pair order swapped as in
// kASndNewSwapped.
constexpr u32 kASndOld = 0xCC2FD441;

constexpr u32 kBlock = 0x00200000;
constexpr u32 kOutput = 0x00210000;
// The reference script has this address written into its main loop as the base it subtracts from
// ASnd sample addresses, so a change here has to be made there too.
constexpr u32 kSamples = 0x00400000;
// The highest buffer end in the ASnd cases is 0x2000. The remaining 0x1000 bytes give room for
// 32-byte cache loads near an end, which in the script index the byte string directly.
constexpr u32 kSampleBytes = 0x3000;
constexpr u32 kCode = 0x00300000;

// Field offsets and widths of the guest records.
struct Field
{
  const char* name;
  u32 offset;
  // Either 4 or 2. Write and Read treat every width other than 4 as a 16-bit access.
  u32 width;
};
// The names double as dictionary keys in the reference script, so renaming one here breaks the
// lookup there. The fields are packed: step is four bytes at 0x16, not on a four-byte boundary,
// and the record ends at 0x28 + 4 = 44 bytes.
constexpr std::array<Field, 15> kAESndFields = {{{"output", 0x00, 4},
                                                 {"start", 0x04, 4},
                                                 {"end", 0x08, 4},
                                                 {"current", 0x0C, 4},
                                                 {"yn1", 0x10, 2},
                                                 {"yn2", 0x12, 2},
                                                 {"pred_scale", 0x14, 2},
                                                 {"step", 0x16, 4},
                                                 {"counter", 0x1A, 2},
                                                 {"held_a", 0x1C, 2},
                                                 {"held_b", 0x1E, 2},
                                                 {"volume_a", 0x20, 2},
                                                 {"volume_b", 0x22, 2},
                                                 {"delay", 0x24, 4},
                                                 {"flags", 0x28, 4}}};
// A 64-byte record. The reference never touches the last three words, so comparing them shows that
// a pass writes them back as they were.
constexpr std::array<Field, 19> kASndFields = {{{"output", 0x00, 4},
                                                {"delay", 0x04, 4},
                                                {"flags", 0x08, 4},
                                                {"current", 0x0C, 4},
                                                {"end", 0x10, 4},
                                                {"frequency", 0x14, 4},
                                                {"held_a", 0x18, 2},
                                                {"held_b", 0x1A, 2},
                                                {"counter", 0x1C, 4},
                                                {"volume_a", 0x20, 2},
                                                {"volume_b", 0x22, 2},
                                                {"second_start", 0x24, 4},
                                                {"second_end", 0x28, 4},
                                                {"second_volume_a", 0x2C, 2},
                                                {"second_volume_b", 0x2E, 2},
                                                {"last_start", 0x30, 4},
                                                {"pass_1", 0x34, 4},
                                                {"pass_2", 0x38, 4},
                                                {"pass_3", 0x3C, 4}}};

template <size_t N>
constexpr size_t FieldIndex(const std::array<Field, N>& fields, const char* name)
{
  // Names are compared as text through string_view; comparing the bare char pointers would only
  // compare addresses.
  for (size_t i = 0; i < N; ++i)
    if (std::string_view(fields[i].name) == name)
      return i;
  // N means not found. It is one past the last value, so callers have to pass a name that is in
  // the table.
  return N;
}

// One record's values in field order.
template <size_t N> struct Record
{
  const std::array<Field, N>* fields;
  // Held as 32 bits even for the 16-bit fields. Signed values must be cut to u16 before they are
  // stored: -7 has to go in as 0xFFF9, or the text form and the comparison with a record read back
  // would show 0xFFFFFFF9.
  std::array<u32, N> values{};

  u32& operator[](const char* name) { return values[FieldIndex(*fields, name)]; }
};
using AESndBlock = Record<15>;
using ASndVoice = Record<19>;
// Attaches the layout and zeroes every value, so a test sets just the fields it cares about.
AESndBlock NewAESndBlock()
{
  return {&kAESndFields, {}};
}
ASndVoice NewASndVoice()
{
  return {&kASndFields, {}};
}

// Drives a microcode the way a game would. A test starts one version, writes a record at kBlock,
// runs passes that mix into the microcode's own buffer, then asks for the copy to kOutput and
// reads it from there. The record has to be read back before a further pass if its intermediate
// state matters, since each pass writes it again.
class AESndASndUCodeTest : public DSPHLEFixture
{
protected:
  // Draining the start-up mail here keeps it out of the later equality checks. A failed ASSERT
  // leaves just this helper; the calling test carries on.
  void Start(u32 crc)
  {
    StartUCode(crc);
    ASSERT_EQ(Mails(), std::vector<u32>{0xDCD10000});
  }
  Memory::MemoryManager& Mem() { return m_system.GetMemory(); }
  // Empties the queue, so each call returns what arrived since the last one. Comparing the whole
  // vector therefore also catches a surplus answer.
  std::vector<u32> Mails()
  {
    std::vector<u32> mails;
    while (HLE().AccessMailHandler().HasQueuedMail())
      mails.push_back(ReadMail());
    return mails;
  }
  // Goes field by field through the big-endian guest accessors, so the record's bytes land in
  // guest order whatever the host's. Only the listed fields are written.
  template <size_t N> void Write(u32 address, const Record<N>& record)
  {
    for (size_t i = 0; i < N; ++i)
    {
      const Field& f = (*record.fields)[i];
      if (f.width == 4)
        Mem().Write_U32(record.values[i], address + f.offset);
      else
        Mem().Write_U16(static_cast<u16>(record.values[i]), address + f.offset);
    }
  }
  // The inverse of Write. Sixteen-bit fields come back zero-extended, which is why expected
  // records hold u16 values.
  template <size_t N> Record<N> Read(u32 address, const std::array<Field, N>& fields)
  {
    Record<N> record{&fields, {}};
    for (size_t i = 0; i < N; ++i)
      record.values[i] = fields[i].width == 4 ? Mem().Read_U32(address + fields[i].offset)
                                              : Mem().Read_U16(address + fields[i].offset);
    return record;
  }
  // Two words a frame: the even word is left, mixed from held_b, and the odd word is right, mixed
  // from held_a.
  std::vector<s16> ReadOutput(u32 frames)
  {
    std::vector<s16> out(2 * frames);
    for (u32 i = 0; i < 2 * frames; ++i)
      out[i] = static_cast<s16>(Mem().Read_U16(kOutput + 2 * i));
    return out;
  }
  // One AESnd pass (zeroing or adding) over the block at kBlock; its mail.
  std::vector<u32> AESndPass(bool zero)
  {
    // The first mail announces an address and the second is that address, taken as data and not as
    // a command. The third starts the pass: 0xFACE0010 clears the mix buffer first, 0xFACE0020
    // adds to what is there.
    Mail(0xFACE0080);
    Mail(kBlock);
    Mail(zero ? 0xFACE0010 : 0xFACE0020);
    return Mails();
  }
  // Has the mix buffer written to the output address given in the block, which has to be kOutput
  // for the read to see it. The buffer keeps its contents, so a later adding pass can go on from
  // them.
  std::vector<s16> AESndCopyOut()
  {
    Mail(0xFACE0100);
    EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10004});
    return ReadOutput(AESndUCode::kMixFrames);
  }
  // Same three-mail order as AESndPass with ASnd's own numbers: 0x0111 starts from silence, 0x0222
  // adds to the mix buffer, and 0x0112 starts from what is at the output address.
  std::vector<u32> ASndPass(u16 command)
  {
    Mail(0x00000123);
    Mail(kBlock);
    Mail(command);
    return Mails();
  }
  // ASnd's counterpart of AESndCopyOut, with its longer pass of 1024 frames against 96.
  std::vector<s16> ASndCopyOut()
  {
    Mail(0x00000666);
    EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10004});
    return ReadOutput(ASndUCode::kMixFrames);
  }
};

// The reference: one mixing pass of either microcode, from the formulas. Input lines are
// "aesnd|asnd <version bits> <record fields> <mix words or -> <sample bytes>"; it prints the mix
// buffer and the record after the pass.
constexpr const char* kReference = R"PY(
import sys

def s16(v):
    v &= 0xFFFF
    return v - 0x10000 if v & 0x8000 else v

def clamp(v):
    return max(-0x8000, min(0x7FFF, v))

def aesnd(bits, r, mix, aram):
    three, crossed = bits
    fmt = r['flags'] & (7 if three else 3)
    stop = 8 if three else 4
    if not (r['flags'] & stop) and (r['flags'] & 0x40000000) and r['start']:
        pcm16 = fmt & 2
        start, end = r['start'] & 0x3FFFFFFF, r['end'] & 0x3FFFFFFF
        cur = r['current'] & 0xBFFFFFFF
        yn = [s16(r['yn1']), s16(r['yn2'])]
        def read():
            nonlocal cur
            if pcm16:
                v = s16(aram[2 * cur] << 8 | aram[2 * cur + 1])
            else:
                v = s16(aram[cur] << 8)
            cur += 1
            if cur == end + 1:
                cur = start
            yn[1], yn[0] = yn[0], v
            return v
        n, h = 96, 0
        while r['delay'] and n > 0:
            n -= 1
            r['delay'] -= 1
            if r['delay'] == 0:
                break
            h += 1
        flip = 0x8000 if fmt & 4 else 0
        for f in range(h, h + n):
            mix[2 * f] = clamp(mix[2 * f] + s16(r['held_b']))
            mix[2 * f + 1] = clamp(mix[2 * f + 1] + s16(r['held_a']))
            total = r['counter'] + r['step']
            r['counter'] = total & 0xFFFF
            k = total >> 16
            if k:
                for _ in range(k):
                    first = s16(read() ^ flip)
                    second = s16(read() ^ flip) if fmt & 1 else first
                if crossed:
                    first, second = second, first
                r['held_a'] = clamp((first * r['volume_a']) >> 8) & 0xFFFF
                r['held_b'] = clamp((second * r['volume_b']) >> 8) & 0xFFFF
        r['pred_scale'] &= 0x7F
        r['yn1'], r['yn2'] = yn[0] & 0xFFFF, yn[1] & 0xFFFF
        r['current'] = cur
    r['flags'] |= 0x00100000

def asnd(bits, r, mix, ram, base):
    three, swapped = bits
    fmt = r['flags'] & (7 if three else 3)
    pause, loop = (0x200, 0x100) if three else (0x20, 0x4)
    step = r['flags'] >> 16
    cache = [0] * 32
    def load(a):
        a &= ~0x1F
        for i in range(16):
            o = a - base + 2 * i
            cache[i] = ram[o] << 8 | ram[o + 1]
    def second():
        r['volume_a'], r['volume_b'] = r['second_volume_a'], r['second_volume_b']
        r['end'] = r['second_end']
        r['current'] = r['last_start'] = r['second_start']
        if not r['flags'] & loop:
            r['second_start'] = r['second_end'] = 0
    def bswap(w):
        return (w >> 8) | ((w & 0xFF) << 8)
    if r['flags'] & pause:
        return
    if r['current'] == 0:
        second()
        if r['current'] == 0:
            return
    if r['delay']:
        r['held_a'] = r['held_b'] = 0
        r['delay'] -= min(r['delay'], 1023)
        load(r['current'])
        return
    load(r['current'])
    for k in range(1024):
        mix[2 * k] = clamp(mix[2 * k] + s16(r['held_b']))
        mix[2 * k + 1] = clamp(mix[2 * k + 1] + s16(r['held_a']))
        r['counter'] = (r['counter'] + r['frequency']) & 0xFFFFFFFF
        if r['counter'] < 48000:
            continue
        if r['frequency'] <= 48000:
            r['current'] = (r['current'] + step) & 0xFFFFFFFF
            r['counter'] -= 48000
        else:
            while r['counter'] >= 48000:
                r['current'] = (r['current'] + step) & 0xFFFFFFFF
                r['counter'] -= 48000
                if r['current'] & 0x1F == 0:
                    load(r['current'])
        if r['current'] >= r['end']:
            second()
            if r['current'] == 0:
                r['held_a'] = r['held_b'] = 0
                continue
            load(r['current'])
        if (r['current'] >> 1) & 0xF == 0:
            load(r['current'])
        a = r['current']
        w = cache[(a >> 1) & 0xF]
        nxt = cache[((a >> 1) & 0xF) + 1]
        byte = ((w << 8) if a & 1 else w) & 0xFF00
        pairs = {0: (byte, byte), 1: (w, w), 2: (w & 0xFF00, (w & 0xFF) << 8), 3: (w, nxt),
                 4: (byte ^ 0x8000, byte ^ 0x8000), 5: (bswap(w), bswap(w)),
                 6: ((w ^ 0x8080) & 0xFF00, ((w ^ 0x8080) & 0xFF) << 8),
                 7: (bswap(w), bswap(nxt))}
        p0, p1 = (s16(x) for x in pairs[fmt])
        if swapped:
            p0, p1 = p1, p0
        r['held_a'] = ((p0 * r['volume_a']) >> 8) & 0xFFFF
        r['held_b'] = ((p1 * r['volume_b']) >> 8) & 0xFFFF
    if r['current'] == 0:
        second()

for line in sys.stdin:
    kind, bits, fields, mix, data = line.split()
    bits = [b == '1' for b in bits]
    r = {}
    for item in fields.split(','):
        k, v = item.split('=')
        r[k] = int(v, 16)
    names = list(r)
    frames = 96 if kind == 'aesnd' else 1024
    mix = [0] * (2 * frames) if mix == '-' else [s16(int(x, 16)) for x in mix.split(',')]
    data = bytes.fromhex(data)
    if kind == 'aesnd':
        aesnd(bits, r, mix, data)
    else:
        asnd(bits, r, mix, data, 0x00400000)
    print(','.join('%04x' % (m & 0xFFFF) for m in mix),
          ','.join('%s=%x' % (k, r[k]) for k in names))
)PY";

// Must match the script's output form exactly, since the lines are compared as strings: lower-case
// hex without leading zeros, comma-separated, in table order. The script keeps that order because
// a Python dictionary lists its keys as they were inserted.
template <size_t N> std::string FieldsText(const Record<N>& record)
{
  std::string text;
  for (size_t i = 0; i < N; ++i)
    text += fmt::format("{}{}={:x}", i == 0 ? "" : ",", (*record.fields)[i].name, record.values[i]);
  return text;
}
// The cast to u16 gives a negative sample four digits, so -1 becomes ffff as in the script's
// masked print. There is no space in the text, because the script splits its input line at spaces
// into exactly five parts.
std::string MixText(const std::vector<s16>& mix)
{
  std::string text;
  for (size_t i = 0; i < mix.size(); ++i)
    text += fmt::format("{}{:04x}", i == 0 ? "" : ",", static_cast<u16>(mix[i]));
  return text;
}
// Two digits a byte with no separator, the form bytes.fromhex reads.
std::string BytesText(const std::vector<u8>& bytes)
{
  std::string text;
  for (u8 b : bytes)
    text += fmt::format("{:02x}", b);
  return text;
}

// Each input line through the reference, one output line each.
std::vector<std::string> RunReference(const std::vector<std::string>& lines)
{
  // One interpreter run handles all the lines of a test, so the cost of starting Python is paid
  // once. It needs python3 on the path.
  TestPeer::ScratchDir dir;
  const std::string script(kReference);
  dir.Write("reference.py", std::span(reinterpret_cast<const u8*>(script.data()), script.size()));
  std::string input;
  for (const std::string& line : lines)
    input += line + "\n";
  // The input goes through a file and a redirect, not the command line: the 0x2000 ARAM bytes of a
  // single AESnd line already take 16384 hex digits.
  dir.Write("input.txt", std::span(reinterpret_cast<const u8*>(input.data()), input.size()));
  return TestPeer::RunLines("python3 " + TestPeer::ShellQuote(dir.File("reference.py")) + " < " +
                            TestPeer::ShellQuote(dir.File("input.txt")));
}

// The first item (mix word, then record field) where a line differs from the reference's.
void ExpectSameAsReference(const std::string& got, const std::string& expected,
                           const std::string& what)
{
  if (got == expected)
    return;
  // Splitting at both commas and the space numbers mix words and record fields in one run. For
  // AESnd, items 0 to 191 are mix words and item 192 is the first field; item 5 is the right
  // sample of frame 2.
  const auto items = [](const std::string& line)
  {
    // Starts with one empty item so that back() is valid for the first character.
    std::vector<std::string> out(1);
    for (const char c : line)
    {
      if (c == ',' || c == ' ')
        out.emplace_back();
      else
        out.back() += c;
    }
    return out;
  };
  const std::vector<std::string> g = items(got);
  const std::vector<std::string> e = items(expected);
  size_t i = 0;
  // Stops at the first difference or at the end of the shorter line, so a cut-off line is reported
  // as missing instead of being read past its end.
  while (i < g.size() && i < e.size() && g[i] == e[i])
    ++i;
  ADD_FAILURE() << what << ": item " << i << " is " << (i < g.size() ? g[i] : "missing")
                << ", the reference has " << (i < e.size() ? e[i] : "nothing");
}

std::vector<u8> RandomBytes(u32 count, u32 seed)
{
  // A fixed seed gives the same bytes on each run, because the standard defines the mt19937
  // sequence; a failure can be repeated.
  std::mt19937 random(seed);
  std::vector<u8> bytes(count);
  for (u8& b : bytes)
    b = static_cast<u8>(random());
  return bytes;
}
} // namespace

TEST_F(AESndASndUCodeTest, FactoryAndUploadPickEachVersion)
{
  for (const u32 crc : kAESndCRCs)
  {
    // Opened before Start, since the choice of class is logged while the microcode is being set
    // up.
    LogCapture log({"DSPHLE"});
    Start(crc);
    EXPECT_NE(dynamic_cast<AESndUCode*>(HLE().GetUCode()), nullptr) << std::hex << crc;
    EXPECT_TRUE(log.Contains(fmt::format("CRC {:08x}: AESnd chosen (Homebrew)", crc)));
  }
  for (const u32 crc : kASndCRCs)
  {
    LogCapture log({"DSPHLE"});
    Start(crc);
    EXPECT_NE(dynamic_cast<ASndUCode*>(HLE().GetUCode()), nullptr) << std::hex << crc;
    EXPECT_TRUE(log.Contains(fmt::format("CRC {:08x}: ASnd chosen (Homebrew)", crc)));
  }

  // Update raises the interrupt while a mail waits, and only then.
  HLE().ReplaceUCode(kAESndNew);
  // Clears an interrupt left from before, so that the one checked below can only come from Update.
  // ReplaceUCode is called directly because Start would have drained the mail that has to be
  // waiting.
  TakeInterrupt();
  HLE().GetUCode()->Update();
  EXPECT_TRUE(TakeInterrupt());
  // Reading the mail empties the queue, which is the condition for the second Update to stay
  // quiet.
  EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10000});
  HLE().GetUCode()->Update();
  EXPECT_FALSE(TakeInterrupt());

  // An upload from each class to the other: the new-microcode mail, then ten boot mails.
  for (const u32 target : {kASndOld, kAESndOld})
  {
    // The loop chains the uploads: the running AESnd loads an ASnd version, and that one then
    // loads an AESnd version. Each blob is made to have the wanted CRC, by which the factory picks
    // the class.
    const std::vector<u8> blob = CodeWithCRC(target, 0x100);
    Mem().CopyToEmu(kCode, blob.data(), blob.size());
    Mail(0xCDD10001);
    // Nine of the ten boot mails. The fourth is the address of the code and the fifth its length,
    // matching the blob copied to kCode.
    for (const u32 mail : {0u, 0u, 0u, kCode, 0x100u, 0u, 0u, 0u, 0u})
      Mail(mail);
    // Nothing may switch before the tenth mail, so the count is tested from both sides.
    EXPECT_NE(CurrentCRC(), target);
    Mail(0);
    EXPECT_EQ(CurrentCRC(), target);
    EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10000});
  }
  // The reset mail goes back to the boot ROM microcode.
  Mail(0xCDD10002);
  EXPECT_EQ(CurrentCRC(), DSP::HLE::kROMUCodeCRC);
}

TEST_F(AESndASndUCodeTest, OtherMailsPerVersion)
{
  const std::string broken = "MAIL_TERMINATE is broken in this version of the uCode";
  for (const u32 crc : kAESndCRCs)
  {
    Start(crc);
    // Opened after Start so the captured text holds just the reactions to the mails below.
    LogCapture log({"DSPHLE"});
    Mail(0xFACEDEAD);
    EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10003}) << std::hex << crc;
    // Neither an unknown 0xCDD1 command nor an unknown 0xFACE command gets an answer from AESnd;
    // they are only logged. ASnd differs, as its cases below show.
    Mail(0xCDD10007);
    Mail(0xFACE0777);
    EXPECT_TRUE(Mails().empty());
    const std::string text = log.Take();
    EXPECT_NE(text.find("AESndUCode - MAIL_TERMINATE: facedead"), std::string::npos);
    // The broken-terminate message is extra text for five versions; the 0xDCD10003 answer checked
    // above comes from all seven.
    EXPECT_EQ(text.find(broken) != std::string::npos, crc != 0x2E5E4100 && crc != 0x002E5E41)
        << std::hex << crc;
    EXPECT_NE(text.find("AESndUCode - unknown 0xcdd1 command: cdd10007"), std::string::npos);
    EXPECT_NE(text.find("AESndUCode - unknown command: face0777"), std::string::npos);
  }

  for (const u32 crc : kASndCRCs)
  {
    Start(crc);
    LogCapture log({"DSPHLE"});
    // Only the low half counts.
    Mail(0xABCD0999);
    // The mail is matched on 0x0999 while the log shows the full word, hence abcd0999 in the
    // expected text.
    EXPECT_EQ(Mails(), std::vector<u32>{crc == 0x8D69A19B ? 0xDCD10004u : 0xDCD10003u})
        << std::hex << crc;
    const std::string text = log.Take();
    EXPECT_NE(text.find(crc == 0x8D69A19B
                            ? "MAIL_TERMINATE is not supported in this version: abcd0999"
                            : "ASndUCode - MAIL_TERMINATE: abcd0999"),
              std::string::npos)
        << text;
  }
  struct Case
  {
    u32 mail;
    // Empty when the mail should go unanswered.
    std::vector<u32> answer;
    const char* log;
  };
  // An unknown ordinary command is still answered with 0xDCD10004, while an unknown 0xCDD1 command
  // is not. The last row also shows that a high half of 0xCDD1 is looked at before the low half,
  // unlike the other high halves used here.
  const Case cases[] = {
      {0x12340777, {0x00000000}, "MAIL_ROM_DUMP_WORD: 12340777 - not normally used"},
      {0xFFFF0888, {0x22640000}, "MAIL_TEST: ffff0888 - not normally used"},
      {0x00000555, {0xDCD10004}, "ASndUCode - unknown command: 00000555"},
      {0xCDD10003, {}, "ASndUCode - unknown 0xcdd1 command: cdd10003"},
  };
  Start(kASndNew);
  for (const Case& c : cases)
  {
    LogCapture log({"DSPHLE"});
    Mail(c.mail);
    EXPECT_EQ(Mails(), c.answer) << c.log;
    EXPECT_TRUE(log.Contains(c.log)) << c.log;
  }
  // A mixing command with a high half.
  Mem().Memset(kBlock, 0, 64);
  // The record at kBlock is all zeros, so the voice has neither a current nor a second buffer. The
  // pass mixes nothing, yet it has to raise the interrupt and answer.
  Mail(0x00000123);
  Mail(kBlock);
  Mail(0x77770111);
  EXPECT_TRUE(TakeInterrupt());
  EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10004});
}

namespace
{
// One voice as a table row. The step is 16.16 fixed point in input frames per output frame:
// 0x17333 from counter 0x8000 sums to 0x1F333, one read with 0xF333 left, and the next frame sums
// to 0x26666, two reads.
struct AESndCase
{
  const char* name;
  u32 crc;
  u32 flags;
  u32 step;
  u32 delay;
  u32 start, end, current;
  u16 volume_a, volume_b;
  s16 held_a, held_b;
  u16 counter;
};
} // namespace

TEST_F(AESndASndUCodeTest, AESndPassesEqualTheReference)
{
  // The run bit, without which a voice is skipped. The low format bits are or-ed onto it: 1 for
  // stereo, 2 for 16-bit samples, 4 for unsigned in the versions with three format bits.
  constexpr u32 kRun = 0x40000000;
  // Sample units: 16-bit words or bytes of ARAM.
  const AESndCase cases[] = {
      {"mono16", kAESndNew, kRun | 2, 0x10000, 0, 0x100, 0x1FF, 0x100, 0x100, 0x100, 5, -7, 0},
      {"stereo16_loop", kAESndNew, kRun | 3, 0x17333, 0, 0x100, 0x140, 0x130, 0xC0, 0x1A0, 0, 0,
       0x8000},
      {"mono8_unsigned_delay", kAESndNew, kRun | 4, 0x9000, 30, 0x200, 0x900, 0x200, 0x180, 0x40,
       100, 200, 0xFFFF},
      {"stereo8_old", kAESndOld, kRun | 1, 0x24000, 1, 0x300, 0x600, 0x310, 0x100, 0x80, 0, 0, 0},
      {"crossed_loud", kAESndCrossed, kRun | 3, 0x30000, 0, 0x10, 0x33, 0x20, 0xFFFF, 0x7FFF,
       0x7000, -0x7000, 0},
      {"old_stop_bit_ignored", kAESndOld, kRun | 0x8 | 2, 0x10000, 0, 0x100, 0x1FF, 0x100, 0x100,
       0x100, 0, 0, 0},
      {"long_delay", kAESndNew, kRun | 2, 0x10000, 500, 0x100, 0x1FF, 0x100, 0x100, 0x100, 1, 1, 0},
  };
  // Covers the highest unit in the table in either width: byte 0x900 for the 8-bit rows, and word
  // 0x1FF, at byte 0x3FE, for the 16-bit ones.
  const std::vector<u8> aram = RandomBytes(0x2000, 1);
  for (u32 i = 0; i < aram.size(); ++i)
    m_system.GetDSP().WriteARAM(aram[i], i);

  // Both lists grow by two entries a case, so entry i belongs to case i / 2 and pass i % 2. The
  // final loop relies on that to name a failure.
  std::vector<std::string> lines;
  std::vector<std::string> got;
  for (const AESndCase& c : cases)
  {
    AESndBlock block = NewAESndBlock();
    block["output"] = kOutput;
    block["start"] = c.start;
    // The end is inclusive. In stereo16_loop the units 0x130 to 0x140 are 17 samples, an odd
    // number, so the ninth pair takes its first sample from 0x140 and its second from the loop
    // start at 0x100.
    block["end"] = c.end;
    block["current"] = c.current;
    // Marker values for the two-sample history. A pass that reads samples replaces them with the
    // last ones read; in long_delay nothing is read, so they must survive.
    block["yn1"] = 0x1111;
    block["yn2"] = 0x2222;
    // The top bit is set on purpose: a pass that is not skipped masks this field to 0x7F.
    block["pred_scale"] = 0xFF;
    block["step"] = c.step;
    block["counter"] = c.counter;
    block["held_a"] = static_cast<u16>(c.held_a);
    block["held_b"] = static_cast<u16>(c.held_b);
    block["volume_a"] = c.volume_a;
    block["volume_b"] = c.volume_b;
    block["delay"] = c.delay;
    block["flags"] = c.flags;
    // The two characters select the reference's variant: "10" for the new version, "00" for the
    // old and "01" for the crossed one.
    const bool three = c.crc != kAESndOld && c.crc != kAESndCrossed;
    const std::string bits = fmt::format("{}{}", three ? 1 : 0, c.crc == kAESndCrossed ? 1 : 0);
    // Two passes: the block as written back by the first feeds the second.
    lines.push_back(fmt::format("aesnd {} {} - {}", bits, FieldsText(block), BytesText(aram)));

    Start(c.crc);
    Write(kBlock, block);
    EXPECT_EQ(AESndPass(true), std::vector<u32>{0xDCD10004}) << c.name;
    const AESndBlock first = Read(kBlock, kAESndFields);
    got.push_back(MixText(AESndCopyOut()) + " " + FieldsText(first));
    // Built from the microcode's own first result, not from the reference's. A difference in pass
    // 0 therefore does not spread into pass 1, and each pass is judged by itself.
    lines.push_back(fmt::format("aesnd {} {} {} {}", bits, FieldsText(first),
                                MixText(ReadOutput(AESndUCode::kMixFrames)), BytesText(aram)));
    AESndPass(false);
    got.push_back(MixText(AESndCopyOut()) + " " + FieldsText(Read(kBlock, kAESndFields)));
  }
  const std::vector<std::string> expected = RunReference(lines);
  // Has to be an ASSERT: the loop indexes expected by got's size, and a script that stopped early
  // returns fewer lines.
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    ExpectSameAsReference(got[i], expected[i], fmt::format("{} pass {}", cases[i / 2].name, i % 2));
}

TEST_F(AESndASndUCodeTest, AESndFrameCountsAndSkippedVoices)
{
  // Mono 16-bit samples 0x100, 0x200, ...; unit volume; held samples 7 and 9 at the start.
  for (u32 i = 0; i < 200; ++i)
  {
    // ARAM samples are big-endian and the block counts in 16-bit units, so unit 0x100 is byte
    // 0x200. The high byte i + 1 and low byte 0 make sample i equal to (i + 1) << 8.
    m_system.GetDSP().WriteARAM(static_cast<u8>(i + 1), 0x200 + 2 * i);
    m_system.GetDSP().WriteARAM(0, 0x201 + 2 * i);
  }
  const auto block = [](u32 step, u32 delay, u32 flags, u32 start)
  {
    AESndBlock b = NewAESndBlock();
    b["output"] = kOutput;
    b["start"] = start;
    // Far enough beyond the at most 96 units a pass reads here that no case loops.
    b["end"] = 0x1FF;
    b["current"] = 0x100;
    b["step"] = step;
    b["held_a"] = 7;
    b["held_b"] = 9;
    b["volume_a"] = 0x100;
    b["volume_b"] = 0x100;
    b["delay"] = delay;
    b["flags"] = flags;
    return b;
  };
  struct Case
  {
    const char* name;
    u32 step;
    u32 delay;
    // The left sample of frame h, or 0 for a frame not mixed.
    s16 (*left)(u32 h);
  };
  // A frame is mixed from the held samples before new ones are read, so the first mixed frame
  // plays the initial 9 and the sample read in frame h sounds in frame h + 1. The delay loop uses
  // up a frame of the count with each tick but moves the start only while delay remains: delay 3
  // leaves 93 frames starting at 2, so frames 2 to 94 are mixed and 95 stays empty.
  const Case cases[] = {
      {"step 0x10000 reads a frame each", 0x10000, 0,
       [](u32 h) -> s16 { return h == 0 ? 9 : static_cast<s16>(h << 8); }},
      {"step 0x8000 holds each twice", 0x8000, 0,
       [](u32 h) -> s16 { return h < 2 ? 9 : static_cast<s16>(((h - 2) / 2 + 1) << 8); }},
      {"delay 1 mixes 95 frames from 0", 0x10000, 1,
       [](u32 h) -> s16 { return h == 95  ? 0
                                 : h == 0 ? 9
                                          : static_cast<s16>(h << 8); }},
      {"delay 3 mixes 93 frames from 2", 0x10000, 3,
       [](u32 h) -> s16 {
         return h < 2 || h == 95 ? 0 : h == 2 ? 9 : static_cast<s16>((h - 2) << 8);
       }},
      {"delay 96 mixes nothing", 0x10000, 96, [](u32) -> s16 { return 0; }},
  };
  for (const Case& c : cases)
  {
    Start(kAESndNew);
    Write(kBlock, block(c.step, c.delay, 0x40000002, 0x100));
    AESndPass(true);
    const std::vector<s16> out = AESndCopyOut();
    for (u32 h = 0; h < AESndUCode::kMixFrames; ++h)
    {
      ASSERT_EQ(out[2 * h], c.left(h)) << c.name << " frame " << h;
      // Left and right differ only while the initial held samples play. Later values are multiples
      // of 0x100, so 9 cannot be mistaken for one of them.
      ASSERT_EQ(out[2 * h + 1], c.left(h) == 9 ? 7 : c.left(h)) << c.name << " frame " << h;
    }
    // The delays in this table run out within one pass, so 0 is left for each.
    EXPECT_EQ(Read(kBlock, kAESndFields)["delay"], c.delay > 96 ? c.delay - 96 : 0) << c.name;
  }

  // Not mixed, yet written back with the mixed flag and answered.
  struct Skip
  {
    u32 crc;
    u32 flags;
    u32 start;
  };
  // Four ways to be skipped: no start address, the new stop flag 8, the old stop flag 4, and no
  // run bit. Flag 4 stops only the old layout; in the new one it is a format bit.
  for (const Skip& s : {Skip{kAESndNew, 0x40000002, 0}, Skip{kAESndNew, 0x40000008, 0x100},
                        Skip{kAESndOld, 0x40000004, 0x100}, Skip{kAESndNew, 0x00000002, 0x100}})
  {
    Start(s.crc);
    // The delay of 5 must come back as 5, which shows that a skipped voice does not count down.
    AESndBlock b = block(0x10000, 5, s.flags, s.start);
    Write(kBlock, b);
    // A marker in the word right after the 44-byte record, to catch a write-back that is too long.
    Mem().Write_U32(0xDEADBEEF, kBlock + 44);
    EXPECT_EQ(AESndPass(true), std::vector<u32>{0xDCD10004});
    b["flags"] |= AESndUCode::kFlagMixed;
    EXPECT_EQ(Read(kBlock, kAESndFields).values, b.values) << std::hex << s.flags;
    EXPECT_EQ(Mem().Read_U32(kBlock + 44), 0xDEADBEEFu) << "44 bytes only";
    // The held samples 7 and 9 must not sound either: the zeroing pass cleared the buffer and
    // nothing was added to it.
    EXPECT_EQ(AESndCopyOut(), std::vector<s16>(2 * AESndUCode::kMixFrames));
  }
}

TEST_F(AESndASndUCodeTest, AESndFormatWarningOnceAndMixingGoesOn)
{
  // Has to exist before the passes run so that it receives their alerts.
  AlertRecorder alerts;
  Start(kAESndFormatWarning);
  AESndBlock b = NewAESndBlock();
  b["output"] = kOutput;
  b["start"] = 0x100;
  b["end"] = 0x1FF;
  b["current"] = 0x100;
  b["step"] = 0x10000;
  b["held_b"] = 3;
  b["volume_a"] = 0x100;
  b["volume_b"] = 0x100;
  b["flags"] = 0x40000002;
  Write(kBlock, b);
  // Two passes over the same format, while the count below allows one alert.
  AESndPass(true);
  AESndPass(false);
  EXPECT_EQ(alerts.texts().size(), 1u);
  EXPECT_TRUE(alerts.Saw("EDuke32 Wii aesndlib uCode does not correctly handle this sample "
                         "format: 2 (flags: 40000002)"));
  // The first pass puts held_b, 3, into frame 0. The second adds the held sample the first one
  // left behind, so the sum stays 3 only because the samples read are zero; this test writes
  // nothing to ARAM.
  EXPECT_EQ(AESndCopyOut()[0], 3);

  alerts.clear();
  Start(kAESndFormatWarning);
  // The stereo bit turns format 2 into format 3, which this version plays without a warning.
  b["flags"] = 0x40000003;
  Write(kBlock, b);
  AESndPass(true);
  EXPECT_TRUE(alerts.texts().empty());
}

namespace
{
// One voice as a table row. Besides the first buffer it has a second one, taken when the current
// address reaches the end or is 0 at the start. Without the loop bit the second buffer is used
// once and its fields are cleared.
struct ASndCase
{
  const char* name;
  u32 crc;
  // The upper 16 bits hold the step in bytes added to the address for each input frame.
  u32 flags; // format, loop and pause bits, step
  u32 frequency;
  u32 current, end, second_start, second_end; // offsets into the samples; 0 is address 0
  u16 volume_a, volume_b;
  s16 held_a, held_b;
  u32 counter;
};
u32 SampleAddress(u32 offset)
{
  // Address 0 means no buffer to the microcode, so 0 has to stay 0 and not become kSamples. The
  // cost is that a row cannot name the very first sample byte.
  return offset == 0 ? 0 : kSamples + offset;
}
} // namespace

TEST_F(AESndASndUCodeTest, ASndPassesEqualTheReference)
{
  // The loop bit of the versions with three format bits; the old row uses 0x4 instead.
  constexpr u32 kLoop = 0x100;
  const auto step = [](u32 bytes) { return bytes << 16; };
  // The frequency is added to a counter for each output frame, and each 48000 in it moves one
  // step. At 22050 the counter reads 22050, 44100, 66150, so the third frame steps and keeps
  // 18150; 96000 steps twice a frame. In format1_mono16_end_second the first buffer lasts 240
  // frames and the second 128, so the rest of the pass is silent.
  const ASndCase cases[] = {
      {"format0_mono8", kASndNew, step(1) | 0, 22050, 0x11, 0x400, 0x40, 0x800, 0x100, 0x80, 0, 0,
       0},
      {"format1_mono16_end_second", kASndNew, step(2) | 1, 48000, 0x20, 0x200, 0x1000, 0x1100,
       0x100, 0x100, 1, 2, 0},
      {"format2_stereo8_loop", kASndNew, kLoop | step(2) | 2, 32000, 0x2, 0x100, 0x40, 0x240, 0x200,
       0x100, 0, 0, 47999},
      {"format3_stereo16_fast", kASndNew, step(4) | 3, 96000, 0x1E, 0x1000, 0x40, 0x2000, 0x100,
       0x100, 0, 0, 0},
      {"format4_unsigned8_fastest", kASndNew, kLoop | step(1) | 4, 48000 * 40 + 7, 0x3, 0x1800,
       0x100, 0x1F00, 0x100, 0x100, 0, 0, 0},
      {"format5_le16_starts_in_second", kASndNew, step(2) | 5, 44100, 0x0, 0x2000, 0x80, 0x2000,
       0xFFFF, 0x8000, 0, 0, 0},
      {"format6_unsigned_stereo8_swapped", kASndNewSwapped, kLoop | step(2) | 6, 11025, 0x7E, 0x300,
       0x80, 0x180, 0x1C0, 0x20, 0x7FFF, -0x8000, 0},
      {"format7_le_stereo16_swapped", kASndNewSwapped, step(4) | 7, 100000, 0x40, 0x800, 0x0, 0x0,
       0x100, 0xC0, 0, 0, 0},
      {"old_format3_loop_bit4", kASndOld, 0x4 | step(4) | 3, 60000, 0x10, 0x200, 0x20, 0x120, 0x100,
       0x100, 0, 0, 0},
      {"old_pause_bit", kASndOld, 0x20 | step(2) | 1, 48000, 0x10, 0x200, 0, 0, 0x100, 0x100, 4, 4,
       0},
      {"new_pause_bit", kASndNew, 0x200 | step(2) | 1, 48000, 0x10, 0x200, 0, 0, 0x100, 0x100, 4, 4,
       0},
  };
  const std::vector<u8> samples = RandomBytes(kSampleBytes, 2);
  Mem().CopyToEmu(kSamples, samples.data(), samples.size());
  std::vector<std::string> lines;
  std::vector<std::string> got;
  for (const ASndCase& c : cases)
  {
    ASndVoice v = NewASndVoice();
    v["output"] = kOutput;
    v["flags"] = c.flags;
    v["current"] = SampleAddress(c.current);
    v["end"] = SampleAddress(c.end);
    v["frequency"] = c.frequency;
    v["held_a"] = static_cast<u16>(c.held_a);
    v["held_b"] = static_cast<u16>(c.held_b);
    v["counter"] = c.counter;
    v["volume_a"] = c.volume_a;
    v["volume_b"] = c.volume_b;
    v["second_start"] = SampleAddress(c.second_start);
    v["second_end"] = SampleAddress(c.second_end);
    // Unlike the first volumes in the table, so a change of buffer shows in the sample values too.
    // The row that starts with current 0 uses these from its first sample, not its own 0xFFFF and
    // 0x8000.
    v["second_volume_a"] = 0x140;
    v["second_volume_b"] = 0x60;
    v["pass_1"] = 0x11111111;
    v["pass_2"] = 0x22222222;
    v["pass_3"] = 0x33333333;
    const bool three = c.crc != kASndOld;
    // The second character is the pair swap, set for both versions other than kASndNew: "10"
    // plain, "11" new swapped, "01" old.
    const std::string bits = fmt::format("{}{}", three ? 1 : 0, c.crc != kASndNew ? 1 : 0);
    lines.push_back(fmt::format("asnd {} {} - {}", bits, FieldsText(v), BytesText(samples)));

    Start(c.crc);
    Write(kBlock, v);
    EXPECT_EQ(ASndPass(0x0111), std::vector<u32>{0xDCD10004}) << c.name;
    // Read before the second pass, which writes the record again.
    const ASndVoice first = Read(kBlock, kASndFields);
    got.push_back(MixText(ASndCopyOut()) + " " + FieldsText(first));
    // As in the AESnd test, pass 1 of the reference starts from the microcode's own record and
    // buffer after pass 0.
    lines.push_back(fmt::format("asnd {} {} {} {}", bits, FieldsText(first),
                                MixText(ReadOutput(ASndUCode::kMixFrames)), BytesText(samples)));
    ASndPass(0x0222);
    got.push_back(MixText(ASndCopyOut()) + " " + FieldsText(Read(kBlock, kASndFields)));
  }
  const std::vector<std::string> expected = RunReference(lines);
  ASSERT_EQ(expected.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i)
    ExpectSameAsReference(got[i], expected[i], fmt::format("{} pass {}", cases[i / 2].name, i % 2));
}

TEST_F(AESndASndUCodeTest, ASndDelayCacheEndAndWrapping)
{
  // A voice at 48000 Hz and unit volume moves exactly one step per output frame, which keeps the
  // expected positions easy to count. The second buffer is left at zero.
  const auto voice = [](u32 flags, u32 current)
  {
    ASndVoice v = NewASndVoice();
    v["output"] = kOutput;
    v["flags"] = flags;
    v["current"] = current;
    v["end"] = kSamples + 0x1000;
    v["frequency"] = 48000;
    v["volume_a"] = 0x100;
    v["volume_b"] = 0x100;
    return v;
  };

  // A delayed voice mixes nothing and counts down by at most 1023 frames.
  for (const u32 delay : {5000u, 1023u, 10u})
  {
    Start(kASndNew);
    ASndVoice v = voice((2 << 16) | 1, kSamples + 0x20);
    v["delay"] = delay;
    // Non-zero held samples, to show that a delayed voice clears them without playing them.
    v["held_a"] = 0x1234;
    v["held_b"] = 0x4321;
    Write(kBlock, v);
    EXPECT_EQ(ASndPass(0x0111), std::vector<u32>{0xDCD10004});
    EXPECT_EQ(ASndCopyOut(), std::vector<s16>(2 * ASndUCode::kMixFrames)) << delay;
    // 5000 leaves 3977, while 1023 and 10 both reach 0. Even a delay of 10 silences the whole
    // pass; play starts with the next one.
    v["delay"] = delay > 1023 ? delay - 1023 : 0;
    v["held_a"] = 0;
    v["held_b"] = 0;
    // The whole record is compared, so the address and the counter must not move during the delay.
    EXPECT_EQ(Read(kBlock, kASndFields).values, v.values) << delay;
  }

  // Stereo pairs at the block's last word take word 16 of the cache, never loaded, as the
  // second sample, though the next block starts with 0x5678.
  Mem().Write_U16(0x1234, kSamples + 0x3E);
  Mem().Write_U16(0x5678, kSamples + 0x40);
  struct Pair
  {
    u32 crc;
    u32 format;
    s16 left;  // frame 1: held B
    s16 right; // held A
  };
  // The missing partner is 0, so one side of each pair is silent and the silent side shows the
  // order. Format 7 also swaps the bytes, turning 0x1234 into 0x3412; the swapped versions put the
  // value on the left.
  for (const Pair& c : {Pair{kASndNew, 3, 0, 0x1234}, Pair{kASndNew, 7, 0, 0x3412},
                        Pair{kASndNewSwapped, 3, 0x1234, 0}, Pair{kASndOld, 3, 0x1234, 0}})
  {
    Start(c.crc);
    // The address moves before a sample is fetched, so from 0x3A with a step of 4 the first fetch
    // is at 0x3E, word 15 of the 32-byte block at 0x20.
    Write(kBlock, voice((4 << 16) | c.format, kSamples + 0x3A));
    ASndPass(0x0111);
    const std::vector<s16> out = ASndCopyOut();
    // Frame 0 plays the zero held samples of the record; the pair fetched during it sounds in
    // frame 1, at words 2 and 3.
    EXPECT_EQ(out[2], c.left) << std::hex << c.crc << " format " << c.format;
    EXPECT_EQ(out[3], c.right) << std::hex << c.crc << " format " << c.format;
  }

  // Held samples wrap at 16 bits; sums into the buffer saturate. The mix buffer starts from the
  // output (0x7000 in every word).
  for (u32 i = 0; i < 0x100; i += 2)
    Mem().Write_U16(0x7FFF, kSamples + 0x100 + i);
  // Has to be done before the pass, because command 0x0112 loads the mix buffer from here and not
  // from zeros.
  for (u32 i = 0; i < 2 * ASndUCode::kMixFrames; ++i)
    Mem().Write_U16(0x7000, kOutput + 2 * i);
  Start(kASndNew);
  ASndVoice loud = voice((2 << 16) | 1, kSamples + 0x100);
  loud["volume_a"] = 0xFFFF;
  loud["volume_b"] = 0xFFFF;
  // Added to the 0x7000 already in the buffer this makes 0xE000 in frame 0, beyond 16 bits signed,
  // so the sum is held at 0x7FFF.
  loud["held_a"] = 0x7000;
  loud["held_b"] = 0x7000;
  Write(kBlock, loud);
  {
    LogCapture log({"DSPHLE"});
    ASndPass(0x0112);
    EXPECT_TRUE(log.Contains("MAIL_INPUT_SAMPLES_2: 00000112 - not normally used"));
  }
  const std::vector<s16> out = ASndCopyOut();
  EXPECT_EQ(out[0], 0x7FFF);
  EXPECT_EQ(out[1], 0x7FFF);
  // (0x7FFF * 0xFFFF) >> 8 = 0x7FFE80, kept as 0xFE80.
  EXPECT_EQ(out[2], 0x7000 - 0x180);
  // 0xFE80 is -0x180 as a signed word. Had the held sample been saturated instead, this sum would
  // have come out as 0x7FFF.
  EXPECT_EQ(out[3], 0x7000 - 0x180);

  // The end of the only buffer: the voice falls silent and stays so, its record emptied.
  Start(kASndNew);
  ASndVoice last = voice((2 << 16) | 1, kSamples + 0x100);
  // Room for eight samples, 0x100 to 0x10E. As the address moves first, frame k plays the sample
  // at 0x100 + 2k: frame 7 has the one at 0x10E, and reaching 0x110 during that frame clears the
  // held samples for frame 8.
  last["end"] = kSamples + 0x110;
  Write(kBlock, last);
  ASndPass(0x0111);
  const std::vector<s16> tail = ASndCopyOut();
  EXPECT_EQ(tail[2 * 7 + 1], 0x7FFF) << "the last sample before the end";
  EXPECT_EQ(tail[2 * 8 + 1], 0) << "held samples cleared at the end";
  const ASndVoice after = Read(kBlock, kASndFields);
  // Reaching the end copies the second buffer's fields over the first's. They are zero here, so
  // current and end become 0 and later passes find nothing to play.
  EXPECT_EQ(after.values[FieldIndex(kASndFields, "current")], 0u);
  EXPECT_EQ(after.values[FieldIndex(kASndFields, "end")], 0u);
}

TEST_F(AESndASndUCodeTest, SavestatesRoundTrip)
{
  const std::vector<u8> samples = RandomBytes(0x1000, 3);
  Mem().CopyToEmu(kSamples, samples.data(), samples.size());
  for (u32 i = 0; i < 0x1000; ++i)
    m_system.GetDSP().WriteARAM(samples[i], i);

  AESndBlock a = NewAESndBlock();
  a["output"] = kOutput;
  a["start"] = 0x100;
  a["end"] = 0x3FF;
  a["current"] = 0x180;
  // A step with a fraction leaves a non-zero counter between frames, so the pass is more than a
  // plain copy of samples.
  a["step"] = 0x13000;
  a["volume_a"] = 0x100;
  a["volume_b"] = 0xC0;
  a["flags"] = 0x40000003;
  ASndVoice s = NewASndVoice();
  s["output"] = kOutput;
  s["flags"] = (4 << 16) | 3;
  s["current"] = kSamples + 0x10;
  s["end"] = kSamples + 0xF00;
  s["frequency"] = 44100;
  s["volume_a"] = 0x100;
  s["volume_b"] = 0x90;

  for (const bool aesnd : {true, false})
  {
    Start(aesnd ? kAESndNew : kASndNew);
    // A pass writes its record back with moved addresses, so the record has to be put down afresh
    // before each one. Otherwise the two runs compared below would start from different voices.
    const auto write = [&] { aesnd ? Write(kBlock, a) : Write(kBlock, s); };
    write();
    if (aesnd)
      AESndPass(true);
    else
      ASndPass(0x0111);
    // The address mail is due: the state holds the mix buffer, the cache and that flag.
    Mail(aesnd ? 0xFACE0080 : 0x00000123);
    std::vector<u8> saved = SaveHLE();
    ASSERT_TRUE(LoadHLE(saved));
    // Saving straight after loading has to give the same bytes, which catches a field that is
    // saved but not restored.
    EXPECT_EQ(SaveHLE(), saved) << aesnd;

    const auto next_pass = [&]
    {
      write();
      // No announcing mail is sent here. The word is taken as an address only if the pending flag
      // came back with the state.
      Mail(kBlock);
      // The adding command, on purpose: its result depends on the restored mix buffer, which a
      // clearing pass would hide.
      Mail(aesnd ? 0xFACE0020 : 0x00000222);
      EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10004});
      return aesnd ? AESndCopyOut() : ASndCopyOut();
    };
    const std::vector<s16> expected = next_pass();
    // The expected run has added to the buffer and used up the pending address, so the state is
    // loaded again before the same mails are repeated.
    ASSERT_TRUE(LoadHLE(saved));
    EXPECT_EQ(next_pass(), expected) << aesnd;
  }
}

TEST_F(AESndASndUCodeTest, RandomBlocksAndMailsStayInMemory)
{
  // Wild addresses make the memory manager raise alerts, and the recorder collects them. They are
  // not counted in the random rounds, only in the two cases at the end.
  AlertRecorder alerts;
  std::mt19937 random(122);
  const u32 ram = Mem().GetRamSizeReal();
  const std::vector<u8> samples = RandomBytes(0x2000, 4);
  Mem().CopyToEmu(kSamples, samples.data(), samples.size());
  // A mix of address kinds: none, inside the samples, the last 0x80 bytes of RAM where an access
  // can run over the end, the cached mirror at 0x80000000, and any 32-bit value. A remainder of 0
  // in the third kind gives the first address after RAM.
  const auto address = [&]() -> u32
  {
    switch (random() % 5)
    {
    case 0:
      return 0u;
    case 1:
      return kSamples + random() % 0x2000;
    case 2:
      return ram - random() % 0x80;
    case 3:
      return 0x80000000 | (random() % ram);
    default:
      return static_cast<u32>(random());
    }
  };
  constexpr std::array<u32, 5> kAESndMails = {0xFACE0010, 0xFACE0020, 0xFACE0100, 0xFACEDEAD,
                                              0xFACE0001};
  // Includes 0x0123, after which the next mail is taken as a block address whatever it holds, so
  // commands are also tried as addresses.
  constexpr std::array<u16, 9> kASndCommands = {0x0111, 0x0112, 0x0222, 0x0666, 0x0777,
                                                0x0888, 0x0999, 0x0444, 0x0123};
  for (u32 round = 0; round < 300; ++round)
  {
    const bool aesnd = random() % 2 == 0;
    Start(aesnd ? kAESndCRCs[random() % kAESndCRCs.size()]
                : kASndCRCs[random() % kASndCRCs.size()]);
    // One round in four points the microcode at some other address; the fields written below go to
    // kBlock regardless.
    const u32 block = random() % 4 == 0 ? address() : kBlock;
    for (u32 i = 0; i < 64; i += 4)
      Mem().Write_U32(static_cast<u32>(random()), kBlock + i);
    // Addresses worth reaching, and a step that keeps the pass short.
    Mem().Write_U32(address(), kBlock);
    // The same two writes serve both layouts: start at 0x04 or ASnd's current at 0x0C here, then
    // AESnd's current at 0x0C or the second start at 0x24.
    Mem().Write_U32(aesnd ? random() % 0x2000 : address(), kBlock + (aesnd ? 0x04 : 0x0C));
    Mem().Write_U32(aesnd ? random() % 0x4000 : address(), kBlock + (aesnd ? 0x0C : 0x24));
    // These overwrite parts of the random fill, so they have to follow it. An AESnd step below
    // 0x40000 plus a counter of at most 0xFFFF gives no more than four reads a frame, where a full
    // random step could ask for 65536.
    if (aesnd)
      Mem().Write_U32(random() % 0x40000, kBlock + 0x16);
    else if (random() % 2 == 0)
      Mem().Write_U32(random() % 200000, kBlock + 0x14);
    Mail(aesnd ? 0xFACE0080 : (random() & 0xFFFF0000) | 0x0123);
    Mail(block);
    for (u32 m = 0; m < 4; ++m)
    {
      // Clearing the top bit of the high half keeps 0xCDD1 out of the ASnd commands, so a random
      // mail cannot start an upload or a reset.
      Mail(aesnd ? kAESndMails[random() % kAESndMails.size()]
                 : (random() & 0x7FFF0000) | kASndCommands[random() % kASndCommands.size()]);
    }
    // The number of answers is left open, since some mails get none; only the values are limited
    // to done, terminated, and the replies to the dump and test mails.
    for (const u32 mail : Mails())
    {
      EXPECT_TRUE(mail == 0xDCD10004 || mail == 0xDCD10003 || mail == 0 || mail == 0x22640000)
          << std::hex << mail;
    }
  }

  // A block past the end of RAM reads as zeros, a voice with nothing to play; the memory manager
  // reports the address once for the read and once for the write-back, not field by field, and
  // the answer still comes.
  for (const bool aesnd : {true, false})
  {
    Start(aesnd ? kAESndNew : kASndNew);
    // Drops the alerts of the random rounds and of the previous turn, so the count below covers
    // this one pass.
    alerts.clear();
    Mail(aesnd ? 0xFACE0080 : 0x00000123);
    Mail(ram + 0x1000);
    Mail(aesnd ? 0xFACE0010 : 0x00000111);
    EXPECT_EQ(Mails(), std::vector<u32>{0xDCD10004}) << aesnd;
    EXPECT_EQ(alerts.texts().size(), 2u) << aesnd;
  }
}
