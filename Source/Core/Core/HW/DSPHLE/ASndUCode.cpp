/*
 * Mixes voices for an emulated audio microcode driven by mails, reading samples from main memory
 * through a cache of one 32-byte block. The CPU first mails the address of a voice record. Each
 * mix command reads that record afresh, adds the voice to the mix buffer, writes the record back
 * and queues an answer; a separate command copies the buffer out. A voice plays its current buffer
 * and then moves to the second one, and a current address of 0 means that it has nothing to play.
 * Position, counter and held samples persist in the guest's record, so voices can take turns.
 */
#include "Core/HW/DSPHLE/ASndUCode.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/AESndUCode.h"
#include "Core/HW/DSPHLE/CARDUCode.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{

// Commands, by the low half of the mail.
constexpr u16 kCommandMixAfterZeroing = 0x0111;
constexpr u16 kCommandMixOntoOutput = 0x0112;
constexpr u16 kCommandVoiceNext = 0x0123;
constexpr u16 kCommandMixAdding = 0x0222;
constexpr u16 kCommandCopyOut = 0x0666;
constexpr u16 kCommandRomDumpWord = 0x0777;
constexpr u16 kCommandTest = 0x0888;
constexpr u16 kCommandTerminate = 0x0999;

constexpr u32 kAnswerDone = 0xDCD10004;
constexpr u32 kAnswerTerminated = 0xDCD10003;
constexpr u32 kAnswerTest = 0x22640000;

// A delay counts down by at most this many frames per pass.
constexpr u32 kDelayFramesPerPass = 1023;
constexpr u32 kCacheBlockBytes = 32;

constexpr std::array<ASndUCode::Version, 9> kVersions = {{
    {0x373A950E, true, false, true},
    {0x5DBF8BF1, true, false, true},
    {0x614DD145, true, false, true},
    {0x8D69A19B, false, true, false},
    {0xA81582E2, true, true, true},
    {0xBAD876EF, true, true, true},
    {0xCC2FD441, false, true, true},
    {0xDBBEEB61, true, true, true},
    {0xFA9C576F, true, false, true},
}};
constexpr ASndUCode::Version kUnlistedVersion = {0, false, false, true};

// The result must stay a reference to the static entry: m_version is set from it, and IsASndCRC
// recognises an unknown CRC by the address of kUnlistedVersion.
const ASndUCode::Version& FindVersion(u32 crc)
{
  const auto it = std::find_if(kVersions.begin(), kVersions.end(),
                               [crc](const ASndUCode::Version& v) { return v.crc == crc; });
  return it == kVersions.end() ? kUnlistedVersion : *it;
}

// The last field ends at 0x3C + 4 = 64 bytes, which must all lie in guest memory for the record to
// be read or written.
constexpr std::array<RecordField, 19> kVoiceFields = {{
    {0x00, 4}, {0x04, 4}, {0x08, 4}, {0x0C, 4}, {0x10, 4}, {0x14, 4}, {0x18, 2},
    {0x1A, 2}, {0x1C, 4}, {0x20, 2}, {0x22, 2}, {0x24, 4}, {0x28, 4}, {0x2C, 2},
    {0x2E, 2}, {0x30, 4}, {0x34, 4}, {0x38, 4}, {0x3C, 4},
}};

s16 Clamp16(s32 value)
{
  return static_cast<s16>(std::clamp<s32>(value, -0x8000, 0x7FFF));
}

// An 8-bit stereo pair: high byte first.
std::pair<s16, s16> BytePair(u16 word)
{
  return {static_cast<s16>(word & 0xFF00), static_cast<s16>((word & 0xFF) << 8)};
}
} // namespace

bool IsASndCRC(u32 crc)
{
  return &FindVersion(crc) != &kUnlistedVersion;
}

ASndUCode::ASndUCode(DSPHLE& dsphle, u32 crc)
    : UCodeInterface(dsphle, crc), m_version(FindVersion(crc))
{
}

void ASndUCode::Initialize()
{
  m_mail_handler.QueueMail(0xDCD10000, false);
}

void ASndUCode::Update()
{
  RaiseInterruptWhileMailWaits(m_dsphle);
}

void ASndUCode::HandleMail(u32 mail)
{
  if (m_upload_setup_in_prog)
  {
    PrepareBootUCode(mail);
    return;
  }
  // The mail after kCommandVoiceNext is taken as an address whatever its value, so this test has
  // to precede command decoding.
  if (m_next_mail_is_address)
  {
    m_next_mail_is_address = false;
    m_voice_address = mail;
    INFO_LOG_FMT(DSPHLE, "ASndUCode - Voice data is at {:08x}", mail);
    return;
  }
  // A reset destroys this object: nothing may follow.
  if (HandleUploadOrResetMail(mail, "ASndUCode"))
    return;
  HandleCommand(mail);
}

void ASndUCode::HandleCommand(u32 mail)
{
  Memory::MemoryManager& memory = m_dsphle.GetSystem().GetMemory();
  // The microcode tests only the low half.
  switch (static_cast<u16>(mail))
  {
  case kCommandMixAfterZeroing:
    ReadVoice();
    m_mix_buffer.fill(0);
    MixVoice();
    break;
  case kCommandMixOntoOutput:
    WARN_LOG_FMT(DSPHLE, "ASndUCode - MAIL_INPUT_SAMPLES_2: {:08x} - not normally used", mail);
    // The record comes first because it supplies the output address from which the buffer is then
    // filled.
    ReadVoice();
    memory.CopyFromEmuSwap16(reinterpret_cast<u16*>(m_mix_buffer.data()), m_voice.output_address,
                             sizeof(m_mix_buffer));
    MixVoice();
    break;
  case kCommandVoiceNext:
    m_next_mail_is_address = true;
    break;
  case kCommandMixAdding:
    ReadVoice();
    MixVoice();
    break;
  case kCommandCopyOut:
    // Uses the output address of the voice read last, so at least one mix command has to come
    // before.
    memory.CopyToEmuSwap16(m_voice.output_address,
                           reinterpret_cast<const u16*>(m_mix_buffer.data()), sizeof(m_mix_buffer));
    m_mail_handler.QueueMail(kAnswerDone, true);
    break;
  case kCommandRomDumpWord:
    WARN_LOG_FMT(DSPHLE, "ASndUCode - MAIL_ROM_DUMP_WORD: {:08x} - not normally used", mail);
    m_mail_handler.QueueMail(0x00000000, false);
    break;
  case kCommandTest:
    WARN_LOG_FMT(DSPHLE, "ASndUCode - MAIL_TEST: {:08x} - not normally used", mail);
    m_mail_handler.QueueMail(kAnswerTest, false);
    break;
  case kCommandTerminate:
    if (m_version.terminate_works)
    {
      INFO_LOG_FMT(DSPHLE, "ASndUCode - MAIL_TERMINATE: {:08x}", mail);
      m_mail_handler.QueueMail(kAnswerTerminated, true);
    }
    else
    {
      WARN_LOG_FMT(DSPHLE, "ASndUCode - MAIL_TERMINATE is not supported in this version: {:08x}",
                   mail);
      m_mail_handler.QueueMail(kAnswerDone, true);
    }
    break;
  default:
    WARN_LOG_FMT(DSPHLE, "ASndUCode - unknown command: {:08x}", mail);
    m_mail_handler.QueueMail(kAnswerDone, true);
    break;
  }
}

void ASndUCode::ReadVoice()
{
  // If the record cannot be read, it stays all zero: not paused, but with no current or second
  // buffer. MixVoice then mixes nothing and still answers.
  m_voice = {};
  ReadGuestRecord(m_dsphle.GetSystem().GetMemory(), m_voice_address, kVoiceFields,
                  reinterpret_cast<u8*>(&m_voice));
}

void ASndUCode::WriteVoice()
{
  WriteGuestRecord(m_dsphle.GetSystem().GetMemory(), m_voice_address, kVoiceFields,
                   reinterpret_cast<const u8*>(&m_voice));
}

void ASndUCode::LoadCache(u32 address)
{
  // An unreadable block leaves the cache as it was.
  m_dsphle.GetSystem().GetMemory().CopyFromEmuSwap16(
      m_sample_cache.data(), address & ~(kCacheBlockBytes - 1), kCacheBlockBytes);
}

void ASndUCode::SwitchToSecondBuffer()
{
  // The volumes change together with the buffer, so the second buffer can play at its own level.
  m_voice.volume_a = m_voice.second_volume_a;
  m_voice.volume_b = m_voice.second_volume_b;
  m_voice.end_address = m_voice.second_end;
  m_voice.current_address = m_voice.second_start;
  m_voice.last_buffer_start = m_voice.second_start;
  // Bit 0x4 belongs to the format where that has three bits, so the loop flag then sits at 0x100.
  const u32 loop_bit = m_version.three_format_bits ? 0x100 : 0x4;
  if ((m_voice.flags & loop_bit) == 0)
  {
    // Emptying the slot makes the next switch yield address 0, which ends the voice, and shows the
    // CPU after the write-back that a new buffer can be queued. A looping voice keeps the slot and
    // plays the same buffer again.
    m_voice.second_start = 0;
    m_voice.second_end = 0;
  }
}

void ASndUCode::MixVoice()
{
  const u32 pause_bit = m_version.three_format_bits ? 0x200 : 0x20;
  if ((m_voice.flags & pause_bit) == 0)
  {
    // A voice with only its second buffer filled starts here. If that is empty too, the address
    // stays 0 and the frames are skipped.
    if (m_voice.current_address == 0)
      SwitchToSecondBuffer();
    if (m_voice.current_address != 0)
      MixFrames();
  }
  // Paused and empty voices are written back and answered as well, since the CPU gets one answer
  // per mix command.
  WriteVoice();
  m_mail_handler.QueueMail(kAnswerDone, true);
}

// Relies on the cache holding the block around the current address. It gives a pair of signed
// 16-bit samples, mono formats giving the same one twice; formats 4 to 7 occur only in versions
// with three format bits.
void ASndUCode::FetchSamples(u32 format, s16* p0, s16* p1) const
{
  const u32 address = m_voice.current_address;
  // Address bits 1 to 4 select one of 16 cached words: an address ending in 0x26 gives 0x13 & 0xF
  // = 3.
  const u32 index = (address >> 1) & 0xF;
  const u16 word = m_sample_cache[index];
  // Word 16 is never loaded: a pair at the block's last word takes 0 as its second sample.
  const u16 next = m_sample_cache[index + 1];
  // The chosen byte ends up in the high half, scaled to 16 bits. From word 0x1234, an even address
  // gives 0x1200 and an odd one 0x3400.
  const u16 byte = (address & 1) != 0 ? static_cast<u16>(word << 8) : (word & 0xFF00);
  std::pair<s16, s16> pair;
  switch (format)
  {
  case 0:
    pair = {static_cast<s16>(byte), static_cast<s16>(byte)};
    break;
  case 1:
    pair = {static_cast<s16>(word), static_cast<s16>(word)};
    break;
  case 2:
    pair = BytePair(word);
    break;
  case 3:
    pair = {static_cast<s16>(word), static_cast<s16>(next)};
    break;
  case 4:
  {
    // Unsigned to signed: a byte of 0x80, the midpoint, becomes 0.
    const s16 sample = static_cast<s16>(byte ^ 0x8000);
    pair = {sample, sample};
    break;
  }
  case 5:
  {
    // These samples are little-endian in memory, while the cache was filled as big-endian words,
    // so the bytes are swapped back.
    const s16 sample = static_cast<s16>(Common::swap16(word));
    pair = {sample, sample};
    break;
  }
  case 6:
    pair = BytePair(word ^ 0x8080);
    break;
  default:
    pair = {static_cast<s16>(Common::swap16(word)), static_cast<s16>(Common::swap16(next))};
    break;
  }
  *p0 = pair.first;
  *p1 = pair.second;
}

void ASndUCode::MixFrames()
{
  ASndVoiceRecord& voice = m_voice;
  if (voice.delay != 0)
  {
    voice.held_a = 0;
    voice.held_b = 0;
    // The minimum keeps the unsigned delay from wrapping below 0. A delay of 2500 falls to 1477,
    // 454 and 0 over three silent passes, and mixing starts in the fourth.
    voice.delay -= std::min(voice.delay, kDelayFramesPerPass);
    LoadCache(voice.current_address);
    return;
  }
  LoadCache(voice.current_address);

  // The upper half of the flags is the distance in bytes from one sample to the next.
  const u32 step = voice.flags >> 16;
  const u32 format = voice.flags & (m_version.three_format_bits ? 7 : 3);
  for (u32 k = 0; k < kMixFrames; ++k)
  {
    m_mix_buffer[2 * k] = Clamp16(m_mix_buffer[2 * k] + voice.held_b);
    m_mix_buffer[2 * k + 1] = Clamp16(m_mix_buffer[2 * k + 1] + voice.held_a);

    // Resampling by accumulation: a new sample is due once the sum reaches kOutputRate. At half
    // that frequency, each sample is held for two output frames.
    voice.counter += voice.frequency;
    if (voice.counter < kOutputRate)
      continue;
    if (voice.frequency <= kOutputRate)
    {
      voice.current_address += step;
      voice.counter -= kOutputRate;
    }
    else
    {
      // Stepping sample by sample reloads the cache at each block start passed; only the last
      // one shows, and the address modulo the block size repeats within 32 steps, so the steps
      // before the last 32 are taken at once.
      u32 steps = voice.counter / kOutputRate;
      // For example, a counter of 40 * kOutputRate + 5 means 40 steps: 8 are taken at once, 32
      // singly, and the counter ends at 5.
      if (steps > kCacheBlockBytes)
      {
        const u32 skipped = steps - kCacheBlockBytes;
        voice.current_address += skipped * step;
        voice.counter -= skipped * kOutputRate;
        steps = kCacheBlockBytes;
      }
      std::optional<u32> block_start;
      for (; steps > 0; --steps)
      {
        voice.current_address += step;
        voice.counter -= kOutputRate;
        if ((voice.current_address & (kCacheBlockBytes - 1)) == 0)
          block_start = voice.current_address;
      }
      if (block_start)
        LoadCache(*block_start);
    }

    // The end address is exclusive, and a step can overshoot it, hence the >= test.
    if (voice.current_address >= voice.end_address)
    {
      SwitchToSecondBuffer();
      // Nothing follows, so the rest of the pass adds silence. If the end address is now 0 as
      // well, a later step away from 0 meets the end test at once and comes back to 0.
      if (voice.current_address == 0)
      {
        voice.held_a = 0;
        voice.held_b = 0;
        continue;
      }
      // The new buffer may start in the middle of a block, where the test below would not load it.
      LoadCache(voice.current_address);
    }
    // On entering a block's first word its contents are fetched; the other words are then served
    // from the cache.
    if (((voice.current_address >> 1) & 0xF) == 0)
      LoadCache(voice.current_address);

    s16 p0;
    s16 p1;
    FetchSamples(format, &p0, &p1);
    // Comes before the volumes, which therefore keep their output side.
    if (m_version.swapped_channels)
      std::swap(p0, p1);
    // Kept to 16 bits: a loud product wraps.
    voice.held_a = static_cast<s16>((s32{p0} * voice.volume_a) >> 8);
    voice.held_b = static_cast<s16>((s32{p1} * voice.volume_b) >> 8);
  }
  if (voice.current_address == 0)
    SwitchToSecondBuffer();
}

void ASndUCode::DoState(PointerWrap& p)
{
  DoBaseState(p);
  p.Do(m_next_mail_is_address);
  p.Do(m_voice_address);
  p.DoPOD(m_voice);
  // Saved because an unreadable block leaves the old words in use, so they can still be heard
  // after a state is loaded.
  p.Do(m_sample_cache);
  p.Do(m_mix_buffer);
}
} // namespace DSP::HLE
