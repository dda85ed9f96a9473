/*
 * Mixes voices for an emulated audio microcode that the CPU drives with 32-bit mails. One mail
 * announces that the next is a parameter block's address. A mix mail then reads the block,
 * resamples its voice through the accelerator into a buffer of 96 stereo frames, writes the
 * advanced block back and queues an answer. The buffer gathers voice after voice until a copy-out
 * mail sends it to the output address in the block read last. Position, held samples and delay
 * live in the guest's block between passes, so one accelerator can serve many voices.
 */
#include "Core/HW/DSPHLE/AESndUCode.h"

#include <algorithm>
#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DSPHLE/CARDUCode.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kMailMixAfterZeroing = 0xFACE0010;
constexpr u32 kMailMixAdding = 0xFACE0020;
constexpr u32 kMailParameterBlockNext = 0xFACE0080;
constexpr u32 kMailCopyOut = 0xFACE0100;
constexpr u32 kMailTerminate = 0xFACEDEAD;

constexpr u32 kAnswerDone = 0xDCD10004;
constexpr u32 kAnswerTerminated = 0xDCD10003;

// Format bits: 1 stereo, 2 16-bit, 4 unsigned.
constexpr u32 kFormatStereo = 1;
constexpr u32 kFormat16Bit = 2;
constexpr u32 kFormatUnsigned = 4;

// Accelerator set-ups: 16-bit PCM at unit gain (shift 11), 8-bit PCM scaled to 16 bits.
constexpr u16 kAccelFormatPCM16 = 0x000A;
constexpr s16 kAccelGainPCM16 = 0x0800;
constexpr u16 kAccelFormatPCM8 = 0x0019;
constexpr s16 kAccelGainPCM8 = 0x0100;

// After the CRC come three_format_bits, crossed_channels, terminate_works and warns_about_formats.
constexpr std::array<AESndUCode::Version, 7> kVersions = {{
    {0x002E5E41, true, false, true, false},
    {0x008366AF, false, true, false, false},
    {0x078066AB, false, false, false, false},
    {0x2E5E4100, true, false, true, false},
    {0x5AD4D933, true, false, false, true},
    {0x84C680A9, true, false, false, false},
    {0xA02A6131, true, false, false, false},
}};
constexpr AESndUCode::Version kUnlistedVersion = {0, false, false, false, false};

// Returns a reference into static tables, not a copy: m_version keeps it for the object's life,
// and IsAESndCRC tells a miss by the address of kUnlistedVersion.
const AESndUCode::Version& FindVersion(u32 crc)
{
  const auto it = std::find_if(kVersions.begin(), kVersions.end(),
                               [crc](const AESndUCode::Version& v) { return v.crc == crc; });
  return it == kVersions.end() ? kUnlistedVersion : *it;
}

// Offset and width of each field exchanged with the guest. The last ends at 0x28 + 4 = 44 bytes,
// so the padding of the 64-byte struct is neither read nor written.
constexpr std::array<RecordField, 15> kParameterBlockFields = {{
    {0x00, 4},
    {0x04, 4},
    {0x08, 4},
    {0x0C, 4},
    {0x10, 2},
    {0x12, 2},
    {0x14, 2},
    {0x16, 4},
    {0x1A, 2},
    {0x1C, 2},
    {0x1E, 2},
    {0x20, 2},
    {0x22, 2},
    {0x24, 4},
    {0x28, 4},
}};

s16 Clamp16(s32 value)
{
  return static_cast<s16>(std::clamp<s32>(value, -0x8000, 0x7FFF));
}
} // namespace

namespace
{
// The bytes from the record's first field to the end of its last.
u32 RecordExtent(std::span<const RecordField> fields)
{
  u32 extent = 0;
  for (const RecordField& field : fields)
    extent = std::max<u32>(extent, field.offset + field.width);
  return extent;
}
} // namespace

void ReadGuestRecord(Memory::MemoryManager& memory, u32 address,
                     std::span<const RecordField> fields, u8* record)
{
  // The full extent is looked up before the first field is touched, so a record that runs past the
  // end of memory is not half read.
  const u8* source = memory.GetPointerForRange(address, RecordExtent(fields));
  if (!source)
    return;
  for (const RecordField& field : fields)
  {
    if (field.width == 4)
    {
      const u32 value = Common::swap32(source + field.offset);
      // memcpy copes with fields that are not aligned to their width, such as the 4-byte one at
      // 0x16.
      std::memcpy(record + field.offset, &value, sizeof(value));
    }
    else
    {
      // A width other than 4 is handled as 2 bytes.
      const u16 value = Common::swap16(source + field.offset);
      std::memcpy(record + field.offset, &value, sizeof(value));
    }
  }
}

void WriteGuestRecord(Memory::MemoryManager& memory, u32 address,
                      std::span<const RecordField> fields, const u8* record)
{
  u8* target = memory.GetPointerForRange(address, RecordExtent(fields));
  if (!target)
    return;
  for (const RecordField& field : fields)
  {
    if (field.width == 4)
    {
      u32 value;
      std::memcpy(&value, record + field.offset, sizeof(value));
      value = Common::swap32(value);
      std::memcpy(target + field.offset, &value, sizeof(value));
    }
    else
    {
      u16 value;
      std::memcpy(&value, record + field.offset, sizeof(value));
      value = Common::swap16(value);
      std::memcpy(target + field.offset, &value, sizeof(value));
    }
  }
}

bool IsAESndCRC(u32 crc)
{
  return &FindVersion(crc) != &kUnlistedVersion;
}

// Writing back values already held looks idle, but the setters' side effect is the point: without
// it a voice would get no more samples once its buffer had played through.
void AESndAccel::OnSampleReadEndException()
{
  // Setting the history again resumes reads, so the buffer loops from its start.
  SetYn1(GetYn1());
  SetYn2(GetYn2());
  SetPredScale(GetPredScale());
}

u8 AESndAccel::ReadMemory(u32 address)
{
  return m_dsp.ReadARAM(address);
}

void AESndAccel::WriteMemory(u32 address, u8 value)
{
  m_dsp.WriteARAM(value, address);
}

AESndUCode::AESndUCode(DSPHLE& dsphle, u32 crc)
    : UCodeInterface(dsphle, crc), m_version(FindVersion(crc)),
      m_accelerator(dsphle.GetSystem().GetDSP())
{
}

void AESndUCode::Initialize()
{
  m_mail_handler.QueueMail(0xDCD10000, false);
}

void AESndUCode::Update()
{
  RaiseInterruptWhileMailWaits(m_dsphle);
}

void AESndUCode::HandleMail(u32 mail)
{
  if (m_upload_setup_in_prog)
  {
    PrepareBootUCode(mail);
    return;
  }
  // Tested before commands are decoded, so an address that happens to equal a command is still
  // stored as an address.
  if (m_next_mail_is_address)
  {
    m_next_mail_is_address = false;
    m_parameter_block_address = mail;
    INFO_LOG_FMT(DSPHLE, "AESndUCode - Parameter block is at {:08x}", mail);
    return;
  }
  // A reset destroys this object: nothing may follow.
  if (HandleUploadOrResetMail(mail, "AESndUCode"))
    return;
  HandleCommand(mail);
}

void AESndUCode::HandleCommand(u32 mail)
{
  switch (mail)
  {
  case kMailMixAfterZeroing:
    // Must come before the mix: the CPU may have changed the block, or named another voice, since
    // the last pass.
    ReadParameterBlock();
    m_mix_buffer.fill(0);
    MixVoice();
    break;
  case kMailMixAdding:
    ReadParameterBlock();
    MixVoice();
    break;
  case kMailParameterBlockNext:
    m_next_mail_is_address = true;
    break;
  case kMailCopyOut:
    // The address comes from the last block read, so a mix must precede the copy. The swap turns
    // host-order samples into the guest's big-endian ones.
    m_dsphle.GetSystem().GetMemory().CopyToEmuSwap16(
        m_parameter_block.output_address, reinterpret_cast<const u16*>(m_mix_buffer.data()),
        sizeof(m_mix_buffer));
    m_mail_handler.QueueMail(kAnswerDone, true);
    break;
  case kMailTerminate:
    INFO_LOG_FMT(DSPHLE, "AESndUCode - MAIL_TERMINATE: {:08x}", mail);
    if (!m_version.terminate_works)
    {
      WARN_LOG_FMT(DSPHLE, "AESndUCode - MAIL_TERMINATE is broken in this version of the uCode; "
                           "this will hang on real hardware or with DSP LLE");
    }
    m_mail_handler.QueueMail(kAnswerTerminated, true);
    break;
  default:
    WARN_LOG_FMT(DSPHLE, "AESndUCode - unknown command: {:08x}", mail);
    break;
  }
}

void AESndUCode::ReadParameterBlock()
{
  // An unreadable address leaves the record untouched, so without this the previous voice would be
  // mixed again. With zeros the running flag is clear, MixVoice skips the frames, and the CPU
  // still gets its answer.
  m_parameter_block = {};
  ReadGuestRecord(m_dsphle.GetSystem().GetMemory(), m_parameter_block_address,
                  kParameterBlockFields, reinterpret_cast<u8*>(&m_parameter_block));
}

void AESndUCode::WriteParameterBlock()
{
  WriteGuestRecord(m_dsphle.GetSystem().GetMemory(), m_parameter_block_address,
                   kParameterBlockFields, reinterpret_cast<const u8*>(&m_parameter_block));
}

void AESndUCode::MixVoice()
{
  AESndParameterBlock& block = m_parameter_block;
  // Where formats take three bits, 0x4 is the unsigned flag and the stop flag sits at 0x8;
  // otherwise 0x4 itself means stop.
  const u32 stop_bit = m_version.three_format_bits ? 0x8 : 0x4;
  if ((block.flags & stop_bit) == 0 && (block.flags & kFlagRunning) != 0 && block.buffer_start != 0)
    MixFrames();
  // Done for a stopped voice too, and before the answer is queued, so that the CPU finds the
  // finished block when it acts on the mail.
  block.flags |= kFlagMixed;
  WriteParameterBlock();
  m_mail_handler.QueueMail(kAnswerDone, true);
}

void AESndUCode::MixFrames()
{
  AESndParameterBlock& block = m_parameter_block;
  const u32 format = block.flags & (m_version.three_format_bits ? 7 : 3);
  if (m_version.warns_about_formats && format != 1 && format != 3 && format != 5 &&
      !m_has_shown_format_warning)
  {
    PanicAlertFmt("EDuke32 Wii aesndlib uCode does not correctly handle this sample format: {} "
                  "(flags: {:08x})",
                  format, block.flags);
    m_has_shown_format_warning = true;
  }

  const bool pcm16 = (format & kFormat16Bit) != 0;
  m_accelerator.SetSampleFormat(pcm16 ? kAccelFormatPCM16 : kAccelFormatPCM8);
  m_accelerator.SetGain(pcm16 ? kAccelGainPCM16 : kAccelGainPCM8);
  // The accelerator may still hold another voice's position, so all of it is reloaded from the
  // block here and stored back at the end.
  m_accelerator.SetStartAddress(block.buffer_start);
  m_accelerator.SetEndAddress(block.buffer_end);
  m_accelerator.SetCurrentAddress(block.current_address);
  m_accelerator.SetYn1(static_cast<s16>(block.yn1));
  m_accelerator.SetYn2(static_cast<s16>(block.yn2));
  m_accelerator.SetPredScale(block.pred_scale);

  // The frame in which the delay runs out counts as used, yet mixing starts one frame before it.
  u32 frames = kMixFrames;
  // With delay 3, frame ends at 2 and frames at 93, so frames 2 to 94 are mixed and frame 95 is
  // left alone. With delay 100, no frame is mixed and a delay of 4 remains for the next pass.
  u32 frame = 0;
  while (block.delay != 0 && frames > 0)
  {
    --frames;
    --block.delay;
    if (block.delay == 0)
      break;
    ++frame;
  }

  static constexpr std::array<s16, 16> kNoCoefficients{};
  // Flipping the top bit moves the unsigned midpoint 0x8000 to 0, which is silence in signed
  // samples.
  const u16 flip = (format & kFormatUnsigned) != 0 ? 0x8000 : 0;
  const bool stereo = (format & kFormatStereo) != 0;
  for (u32 end = frame + frames; frame < end; ++frame)
  {
    // The held pair is added before new samples are fetched, so a fetched sample is first heard
    // one frame later, or in the next pass if it came on the last frame. Channel b goes to the
    // even slots.
    m_mix_buffer[2 * frame] = Clamp16(m_mix_buffer[2 * frame] + block.held_b);
    m_mix_buffer[2 * frame + 1] = Clamp16(m_mix_buffer[2 * frame + 1] + block.held_a);

    // The whole part of the 16.16 sum is the number of source frames to advance, the fraction is
    // kept. Counter 0x8000 plus step 0x18000 gives 0x20000: two frames, and counter 0.
    const u32 sum = u32{block.counter} + block.frequency_step;
    block.counter = static_cast<u16>(sum);
    u32 new_frames = sum >> 16;
    if (new_frames == 0)
      continue;
    s16 first = 0;
    s16 second = 0;
    // Every skipped frame is still read, since reading is what advances the accelerator; only the
    // last one is kept.
    for (; new_frames > 0; --new_frames)
    {
      first = static_cast<s16>(m_accelerator.ReadSample(kNoCoefficients.data()) ^ flip);
      second = stereo ? static_cast<s16>(m_accelerator.ReadSample(kNoCoefficients.data()) ^ flip)
                      : first;
    }
    // Swapped before the volumes are applied, so each volume stays with its output side.
    if (m_version.crossed_channels)
      std::swap(first, second);
    // Volume 0x100 is unity. A sample of 20000 at volume 0x200 gives 40000 and is clamped to
    // 32767.
    block.held_a = Clamp16((s32{first} * block.volume_a) >> 8);
    block.held_b = Clamp16((s32{second} * block.volume_b) >> 8);
  }

  block.pred_scale = m_accelerator.GetPredScale();
  block.yn2 = static_cast<u16>(m_accelerator.GetYn2());
  block.yn1 = static_cast<u16>(m_accelerator.GetYn1());
  // May lie before the address loaded above if the voice looped during this pass.
  block.current_address = m_accelerator.GetCurrentAddress();
}

void AESndUCode::DoState(PointerWrap& p)
{
  // Saving and loading share these calls, so their order is the layout of the saved state. The
  // version is not stored, as the constructor derives it from the CRC.
  DoBaseState(p);
  p.Do(m_next_mail_is_address);
  p.Do(m_parameter_block_address);
  p.DoPOD(m_parameter_block);
  p.Do(m_mix_buffer);
  m_accelerator.DoState(p);
}
} // namespace DSP::HLE
