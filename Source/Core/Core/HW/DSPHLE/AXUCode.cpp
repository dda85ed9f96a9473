/*
 * Runs the AX audio program on the host: mails drive a small state machine, which fetches a
 * command list from guest memory, interprets it at once and then mails back that it is done. The
 * commands share nine mixing buffers of 160 samples (5 ms); they fill them, add voices and guest
 * blocks to them, exchange them with guest memory and finally write out clamped stereo. Command
 * order in the list matters, since a later command works on what the earlier ones left in the
 * buffers. Voices are parameter blocks linked in guest memory, rendered one millisecond at a time
 * and written back. Resampling coefficients come from an optional file, and the savestate keeps
 * their checksum instead of their contents.
 */
#include "Core/HW/DSPHLE/AXUCode.h"

#include <algorithm>
#include <string>
#include <vector>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Core/Core.h"
#include "Core/HW/DSPHLE/AXVoice.h"
#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPHLE/MailHandler.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "GameQuirks/GameQuirk.h"

namespace DSP::HLE
{
namespace
{
constexpr u32 kMailInit = 0xDCD10000;
constexpr u32 kMailResume = 0xDCD10001;
constexpr u32 kMailListDone = 0xDCD10002;
constexpr int kListDoneInterruptDelay = 2500;
constexpr u16 kMailListSizePrefix = 0xBABE;
constexpr u16 kMailTaskPrefix = 0xCDD1;
constexpr u16 kTaskResume = 0x0000;
constexpr u16 kTaskNewUCode = 0x0001;
constexpr u16 kTaskReset = 0x0002;
constexpr u16 kTaskContinue = 0x0003;

// The microcode whose PB has no low-pass words and whose mixer control has its own numbering.
constexpr u32 kOldAXCRC = 0x4E8A8B21;
// The old guest block has 93 + 25 = 118 words. Its word 93 is held at index 97 and its last word,
// 117, at index 121, the end of AXPB, so one layout table serves both kinds.
constexpr u32 kOldPBHeadWords = 93;
constexpr u32 kOldPBTailStart = 97;
constexpr u32 kOldPBTailWords = 25;

// 160 samples of 4 bytes: 640 bytes per guest block, which is also the distance between
// consecutive channels.
constexpr u32 kBlockBytes = AXUCode::kSamplesPerFrame * 4;
constexpr u32 kCoefficientFileBytes = kCoefEntries * 2;
constexpr char kCoefficientFile[] = "dsp_coef.bin";
// Three words for each of the nine mixing buffers.
constexpr u32 kSetupWords = 27;

// Word indexes into the host-side AXPB, which is the newer layout. ReadPB moves an old block's
// words to these places, so this table must not be used on raw old guest data.
constexpr AXVoiceLayout kGCLayout = {
    .src_type = 4,
    .coef_select = 5,
    .running = 7,
    .is_stream = 8,
    .itd_on = 27,
    .envelope_volume = 50,
    .envelope_delta = 51,
    .envelope_signed = true,
    .looping = 55,
    .sample_format = 56,
    .loop_start = 57,
    .end = 59,
    .current = 61,
    .adpcm_coefs = 63,
    .gain = 79,
    .pred_scale = 80,
    .yn1 = 81,
    .yn2 = 82,
    .ratio = 83,
    .position = 85,
    .history = 86,
    .loop_pred_scale = 90,
    .loop_yn1 = 91,
    .loop_yn2 = 92,
    .lpf_on = 93,
    .lpf_yn = 94,
    .lpf_a0 = 95,
    .lpf_b0 = 96,
    .loop_counter = 97,
};
// The next-block and update-data addresses take two words each; kUpdatesPerMs is the first of five
// consecutive counts, words 34 to 38.
constexpr u32 kNextPB = 0;
constexpr u32 kUpdatesPerMs = 34;
constexpr u32 kUpdatesAddress = 39;
constexpr u32 kMixerControl = 6;

// In buffer order: bit 2k mixes output k.
constexpr std::array<AXOutput, AXUCode::BufferCount> kGCOutputs = {{
    {AXUCode::MainLeft, 9, 10, 41},
    {AXUCode::MainRight, 11, 12, 44},
    {AXUCode::MainSurround, 23, 24, 47},
    {AXUCode::AuxALeft, 13, 14, 42},
    {AXUCode::AuxARight, 15, 16, 45},
    {AXUCode::AuxASurround, 25, 26, 48},
    {AXUCode::AuxBLeft, 17, 18, 43},
    {AXUCode::AuxBRight, 19, 20, 46},
    {AXUCode::AuxBSurround, 21, 22, 49},
}};

// The mixing bits of each mixer-control bit.
constexpr std::array<u32, 14> kMixerControlBits = {
    0x000001, 0x000004, 0x000010, 0x00002A, 0x000040, 0x000100, 0x000280,
    0x000400, 0x000800, 0x001000, 0x004000, 0x00A000, 0x010000, 0x020000,
};

// Parameter words of each opcode.
constexpr std::array<u8, 20> kParameterWords = {2, 5, 2, 0, 4, 4, 2, 2, 10, 2,
                                                0, 0, 0, 3, 4, 0, 4, 2, 4,  12};

// The values index kParameterWords, so a new opcode needs an entry there too. Opcodes 10 to 12
// have no name here; they take no parameters and do nothing.
enum Opcode : u16
{
  CmdSetup = 0,
  CmdDownloadAndMix = 1,
  CmdPBAddress = 2,
  CmdProcess = 3,
  CmdMixAuxA = 4,
  CmdMixAuxB = 5,
  CmdUploadLRS = 6,
  CmdSetLR = 7,
  CmdUnknown8 = 8,
  CmdMixAuxBNoWrite = 9,
  CmdCommandList = 13,
  CmdOutput = 14,
  CmdEnd = 15,
  CmdMixAuxBLR = 16,
  CmdSetOppositeLR = 17,
  CmdCompressor = 18,
  CmdSendAuxAndMix = 19,
};
} // namespace

// Leaves m_accelerator null. RenderVoiceList and DoAXState dereference it, so a class built
// through this constructor must set it before either runs.
AXUCode::AXUCode(DSPHLE& dsphle, u32 crc, WithoutAccelerator) : UCodeInterface(dsphle, crc) {}

AXUCode::AXUCode(DSPHLE& dsphle, u32 crc) : AXUCode(dsphle, crc, WithoutAccelerator{})
{
  INFO_LOG_FMT(DSPHLE, "Instantiating AXUCode: crc={:08x}", crc);
  m_accelerator = std::make_unique<HLEAccelerator>(dsphle.GetSystem().GetDSP());
}

// Defined here because the header only forward-declares HLEAccelerator, and unique_ptr needs the
// complete type to delete it.
AXUCode::~AXUCode() = default;

// A failed coefficient load is not an error: Coefficients() then returns null, and that is what
// the voice routine receives.
void AXUCode::Initialize()
{
  m_mail_handler.QueueMail(kMailInit, true);
  LoadPolyphaseCoefficients(false, 0);
}

void AXUCode::Update()
{
  if (TakeResumeFlag())
    m_mail_handler.QueueMail(kMailResume, true);
}

// Tries the user's file first, then the one in the system directory, and takes the first that has
// the exact size, reads completely and, if asked, matches the checksum. A rejected user file
// therefore doesn't stop the second from being tried.
bool AXUCode::LoadPolyphaseCoefficients(bool require_same_checksum, u32 desired_checksum)
{
  // The checksum also serves as the "loaded" flag for Coefficients(). Clearing it first means a
  // failed load leaves no coefficients in use, even if some were loaded before.
  m_coeffs_checksum.reset();
  const std::string paths[] = {
      File::GetUserPath(File::D_GCUSER_IDX) + kCoefficientFile,
      File::GetSysDirectory() + "/" GC_USER_DIR "/" + kCoefficientFile,
  };
  for (const std::string& path : paths)
  {
    INFO_LOG_FMT(DSPHLE, "Checking for polyphase resampling coeffs at {}", path);
    File::IOFile file(path, "rb");
    if (!file.IsOpen() || file.GetSize() != kCoefficientFileBytes)
      continue;
    std::array<u8, kCoefficientFileBytes> bytes;
    // A file that cannot be read completely is not used.
    if (!file.ReadBytes(bytes.data(), bytes.size()))
      continue;
    const u32 checksum = Common::HashAdler32(bytes.data(), bytes.size());
    if (require_same_checksum && checksum != desired_checksum)
      continue;
    // Entries are big-endian: bytes FF 38 give 0xFF38, which is -200.
    for (u32 i = 0; i < kCoefEntries; ++i)
      m_coeffs[i] = static_cast<s16>((bytes[2 * i] << 8) | bytes[2 * i + 1]);
    INFO_LOG_FMT(DSPHLE, "Using polyphase resampling coeffs from {}", path);
    m_coeffs_checksum = checksum;
    return true;
  }
  return false;
}

// The normal cycle is size mail, address mail, then a task mail that leads back to waiting for a
// size.
void AXUCode::HandleMail(u32 mail)
{
  // Must come before the state switch: once a new microcode has been announced, the mails that
  // follow are boot parameters and could be mistaken for AX mails.
  if (m_upload_setup_in_prog)
  {
    PrepareBootUCode(mail);
    return;
  }

  switch (m_mail_state)
  {
  case MailState::WaitingForCmdListSize:
    // For example, 0xBABE0040 announces a list of 64 words. Any other prefix is logged and the
    // state stays, so a stray mail doesn't shift the sequence.
    if ((mail >> 16) == kMailListSizePrefix)
    {
      m_cmdlist_size = mail & 0xFFFF;
      m_mail_state = MailState::WaitingForCmdListAddress;
    }
    else
    {
      ERROR_LOG_FMT(DSPHLE, "Unknown mail sent to AX::HandleMail; expected command list: {:08x}",
                    mail);
    }
    break;

  // This mail is the list's address, all 32 bits of it. The list runs to its end before the done
  // mail is queued, so the results are in guest memory when the game is told.
  case MailState::WaitingForCmdListAddress:
    FetchCommandList(mail, static_cast<u16>(m_cmdlist_size));
    HandleCommandList();
    m_cmdlist_size = 0;
    m_mail_handler.QueueMail(kMailListDone, true, kListDoneInterruptDelay);
    m_mail_state = MailState::WaitingForNextTask;
    break;

  case MailState::WaitingForNextTask:
    if ((mail >> 16) != kMailTaskPrefix)
    {
      WARN_LOG_FMT(DSPHLE, "Rendering task without prefix CDD1: {:08x}", mail);
      // A wrong prefix is tolerated, because the task is chosen by the low half alone: 0x00000003
      // acts as 0xCDD10003.
      mail = (u32{kMailTaskPrefix} << 16) | (mail & 0xFFFF);
    }
    switch (mail & 0xFFFF)
    {
    case kTaskResume:
      m_mail_handler.QueueMail(kMailResume, true);
      m_mail_state = MailState::WaitingForCmdListSize;
      break;
    case kTaskNewUCode:
      m_upload_setup_in_prog = true;
      break;
    case kTaskReset:
      // Replaces this object.
      m_dsphle.ReplaceUCode(kROMUCodeCRC);
      // Returns at once, as no member may be touched after the replacement.
      return;
    case kTaskContinue:
      m_mail_state = MailState::WaitingForCmdListSize;
      break;
    default:
      WARN_LOG_FMT(DSPHLE, "Unknown task mail: {:08x}", mail);
      break;
    }
    break;
  }
}

// The size counts 16-bit words. Words past it keep their earlier contents; HandleCommandList
// doesn't look at the size and relies on opcode 15 to stop.
void AXUCode::FetchCommandList(u32 address, u16 size)
{
  if (size >= kCommandListWords)
  {
    ERROR_LOG_FMT(DSPHLE, "Command list at {:08x} is too large: size={}", address, size);
    return;
  }
  ReadWords(address, m_cmdlist.data(), size);
}

void AXUCode::ReadWords(u32 address, u16* words, u32 count) const
{
  // Clearing first makes words that can't be copied read as 0 instead of leaving stale or
  // uninitialised data in the caller's array.
  std::fill(words, words + count, u16{0});
  m_dsphle.GetSystem().GetMemory().CopyFromEmuSwap16(words, address, u64{count} * 2);
}

void AXUCode::ReadBlock(u32 address, s32* samples, u32 count) const
{
  const u8* source = m_dsphle.GetSystem().GetMemory().GetPointerForRange(address, u64{count} * 4);
  for (u32 i = 0; i < count; ++i)
  {
    // The bytes are joined as u32 so that a top byte of 0x80 or more doesn't shift into the sign
    // of an int. FF FF FF FE becomes -2.
    samples[i] =
        source == nullptr
            ? 0
            : static_cast<s32>((u32{source[4 * i]} << 24) | (u32{source[4 * i + 1]} << 16) |
                               (u32{source[4 * i + 2]} << 8) | source[4 * i + 3]);
  }
}

void AXUCode::WriteBlock(u32 address, const s32* samples, u32 count)
{
  m_dsphle.GetSystem().GetMemory().CopyToEmuSwap32(address, reinterpret_cast<const u32*>(samples),
                                                   u64{count} * 4);
}

// Interprets m_cmdlist until opcode 15 or a malformed entry. On an error it just returns; the
// effects of earlier commands stay and HandleMail still reports the list as done.
void AXUCode::HandleCommandList()
{
  // Set by opcode 2 and used by opcode 3. It survives a jump to another list; while it is 0,
  // opcode 3 renders nothing.
  u32 pb_address = 0;
  u32 pos = 0;
  // Bounds a list that reaches the same opcode 13 again and again.
  u32 restarts = 0;
  while (true)
  {
    if (pos >= kCommandListWords)
    {
      ERROR_LOG_FMT(DSPHLE, "AX command list runs past its {} words without an end",
                    kCommandListWords);
      return;
    }
    const u16 opcode = m_cmdlist[pos++];
    // Checked before the opcode indexes kParameterWords.
    if (opcode >= kParameterWords.size())
    {
      ERROR_LOG_FMT(DSPHLE, "Unknown command in AX command list: {:04x}", opcode);
      return;
    }
    const u32 count = kParameterWords[opcode];
    // Keeps all parameters inside the array before w is used. Opcode 1 at word 509 leaves pos at
    // 510, and 510 + 5 = 515 exceeds 512, so the list stops.
    if (pos + count > kCommandListWords)
    {
      ERROR_LOG_FMT(DSPHLE, "AX command list runs past its {} words without an end",
                    kCommandListWords);
      return;
    }
    const u16* w = &m_cmdlist[pos];
    pos += count;
    const auto address = [w](u32 index) { return PBWord32(w, index); };

    switch (opcode)
    {
    case CmdSetup:
      SetupProcessing(address(0));
      break;
    case CmdDownloadAndMix:
      DownloadAndMixWithVolume(address(0), w[2], w[3], w[4]);
      break;
    case CmdPBAddress:
      pb_address = address(0);
      break;
    case CmdProcess:
      RenderVoiceList(pb_address);
      break;
    case CmdMixAuxA:
      ExchangeAux(AuxALeft, address(0), address(2));
      break;
    case CmdMixAuxB:
      ExchangeAux(AuxBLeft, address(0), address(2));
      break;
    // Left, right and surround go to offsets 0, 640 and 1280.
    case CmdUploadLRS:
      for (u32 b = 0; b < 3; ++b)
        WriteBlock(address(0) + b * kBlockBytes, m_buffers[MainLeft + b].data(), kSamplesPerFrame);
      break;
    case CmdSetLR:
      ReadBlock(address(0), m_buffers[MainLeft].data(), kSamplesPerFrame);
      m_buffers[MainRight] = m_buffers[MainLeft];
      m_buffers[MainSurround].fill(0);
      break;
    case CmdUnknown8:
      ReportGameQuirk(GameQuirk::UsesUnimplementedAXCommand);
      break;
    // A write address of 0 makes ExchangeAux skip the upload.
    case CmdMixAuxBNoWrite:
      ExchangeAux(AuxBLeft, 0, address(0));
      break;
    case CmdCommandList:
      if (w[2] >= kCommandListWords)
      {
        ERROR_LOG_FMT(DSPHLE, "Command list at {:08x} is too large: size={}; list stopped",
                      address(0), w[2]);
        return;
      }
      if (++restarts > kCommandListWords)
      {
        ERROR_LOG_FMT(DSPHLE, "AX command lists chain more than {} times; list stopped",
                      kCommandListWords);
        return;
      }
      // The fetch overwrites the words w points at, so w must not be used after it; both arguments
      // are already evaluated by then. The mixing buffers carry over into the new list.
      FetchCommandList(address(0), w[2]);
      pos = 0;
      break;
    // The surround address comes first in the list, but OutputSamples takes it second.
    case CmdOutput:
      OutputSamples(address(2), address(0));
      break;
    case CmdEnd:
      return;
    case CmdMixAuxBLR:
      MixAUXBLR(address(0), address(2));
      break;
    case CmdSetOppositeLR:
      ReadBlock(address(0), m_buffers[MainRight].data(), kSamplesPerFrame);
      // Negated in 64 bits, because -(-2147483648) doesn't fit in an s32.
      for (u32 i = 0; i < kSamplesPerFrame; ++i)
        m_buffers[MainLeft][i] = Wrap32(-s64{m_buffers[MainRight][i]});
      m_buffers[MainSurround].fill(0);
      break;
    case CmdCompressor:
      ASSERT(m_crc != 0x4e8a8b21);
      ApplyCompressor(w[0], w[1], address(2), 5);
      break;
    case CmdSendAuxAndMix:
    {
      std::array<u32, 6> addresses;
      for (u32 i = 0; i < addresses.size(); ++i)
        addresses[i] = address(2 * i);
      SendAUXAndMix(addresses.data());
      break;
    }
    default:
      break;
    }
  }
}

void AXUCode::SetupProcessing(u32 address)
{
  std::array<u16, kSetupWords> words;
  ReadWords(address, words.data(), kSetupWords);
  for (u32 b = 0; b < BufferCount; ++b)
    FillBuffer(m_buffers[b].data(), kSamplesPerFrame, &words[3 * b]);
}

// Writes a linear ramp: initial 1000 with step -2 gives 1000, 998 and so on, down to 682 at sample
// 159.
void AXUCode::FillBuffer(s32* buffer, u32 length, const u16* words)
{
  // An initial value of 0 clears the buffer whatever the step.
  const s32 initial = static_cast<s32>(PBWord32(words, 0));
  const s16 step = static_cast<s16>(words[2]);
  for (u32 j = 0; j < length; ++j)
    buffer[j] = initial == 0 ? 0 : Wrap32(s64{initial} + s64{step} * j);
}

// Adds three consecutive guest channels to the main, aux A and aux B groups, with one volume per
// group. Volumes have 15 fraction bits, so 0x8000 is unity and 0x4000 turns a sample of 1000 into
// 500.
void AXUCode::DownloadAndMixWithVolume(u32 address, u16 volume_main, u16 volume_aux_a,
                                       u16 volume_aux_b)
{
  const u16 volumes[] = {volume_main, volume_aux_a, volume_aux_b};
  std::array<s32, kSamplesPerFrame> block;
  for (u32 channel = 0; channel < 3; ++channel)
  {
    ReadBlock(address + channel * kBlockBytes, block.data(), kSamplesPerFrame);
    for (u32 group = 0; group < 3; ++group)
    {
      // Relies on the Buffer order of three groups with left, right and surround: group 1, channel
      // 2 is index 5, AuxASurround.
      std::array<s32, kSamplesPerFrame>& buffer = m_buffers[group * 3 + channel];
      for (u32 i = 0; i < kSamplesPerFrame; ++i)
        buffer[i] = Wrap32(s64{buffer[i]} + ((s64{block[i]} * volumes[group]) >> 15));
    }
  }
}

// Sends three aux buffers, starting at first, to the guest and adds the block read back to the
// main buffers; the aux buffers themselves don't change. The upload comes first, so if both ranges
// overlap, the mix picks up the samples just written.
void AXUCode::ExchangeAux(Buffer first, u32 write_address, u32 read_address)
{
  if (write_address != 0)
  {
    for (u32 b = 0; b < 3; ++b)
      WriteBlock(write_address + b * kBlockBytes, m_buffers[first + b].data(), kSamplesPerFrame);
  }
  std::array<s32, kSamplesPerFrame> block;
  for (u32 b = 0; b < 3; ++b)
  {
    ReadBlock(read_address + b * kBlockBytes, block.data(), kSamplesPerFrame);
    for (u32 i = 0; i < kSamplesPerFrame; ++i)
      m_buffers[MainLeft + b][i] = Wrap32(s64{m_buffers[MainLeft + b][i]} + block[i]);
  }
}

// Surround leaves as unclamped 32-bit samples, while left and right become interleaved 16-bit
// pairs with right first. Clamping happens only here, so sums may pass the 16-bit range during
// mixing: 40000 goes out as 32767.
void AXUCode::OutputSamples(u32 left_right_address, u32 surround_address)
{
  WriteBlock(surround_address, m_buffers[MainSurround].data(), kSamplesPerFrame);
  std::array<u16, kSamplesPerFrame * 2> samples;
  for (u32 i = 0; i < kSamplesPerFrame; ++i)
  {
    samples[2 * i] = static_cast<u16>(Clamp16(m_buffers[MainRight][i]));
    samples[2 * i + 1] = static_cast<u16>(Clamp16(m_buffers[MainLeft][i]));
  }
  m_dsphle.GetSystem().GetMemory().CopyToEmuSwap16(left_right_address, samples.data(),
                                                   samples.size() * 2);
}

// Unlike ExchangeAux, this replaces the aux B left and right buffers with the downloaded samples
// before adding them to main, so later commands see the returned data there.
void AXUCode::MixAUXBLR(u32 upload_address, u32 download_address)
{
  WriteBlock(upload_address, m_buffers[AuxBLeft].data(), kSamplesPerFrame);
  WriteBlock(upload_address + kBlockBytes, m_buffers[AuxBRight].data(), kSamplesPerFrame);
  for (u32 b = 0; b < 2; ++b)
  {
    ReadBlock(download_address + b * kBlockBytes, m_buffers[AuxBLeft + b].data(), kSamplesPerFrame);
    for (u32 i = 0; i < kSamplesPerFrame; ++i)
    {
      m_buffers[MainLeft + b][i] =
          Wrap32(s64{m_buffers[MainLeft + b][i]} + m_buffers[AuxBLeft + b][i]);
    }
  }
}

// Expects six addresses: the first takes the three aux A channels in a row, the second aux B
// surround, and the other four are sources added to the buffers in targets, in that order.
void AXUCode::SendAUXAndMix(const u32* addresses)
{
  for (u32 b = 0; b < 3; ++b)
    WriteBlock(addresses[0] + b * kBlockBytes, m_buffers[AuxALeft + b].data(), kSamplesPerFrame);
  WriteBlock(addresses[1], m_buffers[AuxBSurround].data(), kSamplesPerFrame);
  const Buffer targets[] = {MainLeft, MainRight, AuxBLeft, AuxBRight};
  std::array<s32, kSamplesPerFrame> block;
  for (u32 i = 0; i < 4; ++i)
  {
    ReadBlock(addresses[2 + i], block.data(), kSamplesPerFrame);
    for (u32 j = 0; j < kSamplesPerFrame; ++j)
      m_buffers[targets[i]][j] = Wrap32(s64{m_buffers[targets[i]][j]} + block[j]);
  }
}

// Scales main left and right by a gain curve from a guest table. The caller must keep milliseconds
// at 5 or less here, as n samples are taken from 160-sample buffers.
void AXUCode::ApplyCompressor(u16 threshold, u16 release_frames, u32 table_address,
                              u32 milliseconds)
{
  const u32 n = milliseconds * kSamplesPerMillisecond;
  bool triggered = false;
  for (u32 i = 0; i < n && !triggered; ++i)
  {
    // Widened to s64 so that the absolute value of -2147483648 exists.
    triggered = std::abs(s64{m_buffers[MainLeft][i]}) > threshold ||
                std::abs(s64{m_buffers[MainRight][i]}) > threshold;
  }

  u32 frame;
  if (triggered)
  {
    // A loud frame uses the curve at the current position and then restarts the release. With
    // release_frames 3 and position 0, it uses curve 0; quiet frames after it use curves 13, 12
    // and 11, and then the samples are left alone.
    frame = m_compressor_pos;
    m_compressor_pos = release_frames;
  }
  else
  {
    if (m_compressor_pos == 0)
      return;
    --m_compressor_pos;
    frame = m_compressor_pos + 11u;
  }

  std::vector<u16> gains(n);
  // A curve holds n 16-bit gains, hence milliseconds * 64 bytes: 320 for 5 ms. A gain of 0x8000 is
  // unity.
  ReadWords(table_address + frame * milliseconds * 64, gains.data(), n);
  for (u32 i = 0; i < n; ++i)
  {
    for (Buffer b : {MainLeft, MainRight})
      m_buffers[b][i] = Wrap32((s64{m_buffers[b][i]} * gains[i]) >> 15);
  }
}

// Turns the guest's control word into mixing bits. In the newer numbering the table entries are
// simply combined: 0x0003 gives 0x5, main left and right without ramps, and bit 3 adds 0x2A, the
// ramps of the three main outputs.
AXMixControl AXUCode::TranslateMixerControl(u16 mixer_control) const
{
  if (m_crc != kOldAXCRC)
  {
    AXMixControl mix = 0;
    for (u32 bit = 0; bit < kMixerControlBits.size(); ++bit)
    {
      if ((mixer_control & (1u << bit)) != 0)
        mix |= kMixerControlBits[bit];
    }
    return mix;
  }

  const bool bit0 = (mixer_control & 1) != 0;
  const bool bit1 = (mixer_control & 2) != 0;
  const bool bit2 = (mixer_control & 4) != 0;
  AXMixControl mix;
  // Old numbering with bit 4 set: 0x5005 selects main and aux B left and right, and 0x5545 adds
  // aux A with its surround.
  if ((mixer_control & 0x10) != 0)
  {
    if ((mixer_control & 7) == 1)
      mix = 0x5545;
    else if (bit1 || bit2)
      mix = 0x0005;
    else
      mix = 0x5005;
  }
  else
  {
    // Without bit 4, the main pair is always mixed; bit 0 adds the aux A pair (0x0140) and bit 1
    // the aux B pair (0x5000).
    mix = bit0 ? 0x0145 : 0x0005;
    if (bit1)
      mix = bit0 ? 0x5145 : 0x5005;
    if (bit2)
    {
      // Adds main surround, and aux A surround if bit 0 is set; with bit 1 also aux B surround.
      mix |= bit0 ? 0x0410 : 0x0010;
      if (bit1)
        mix |= 0x010000;
    }
  }
  // Sets the odd bits, so the ramp bit of all nine outputs is on whether or not they are mixed.
  if ((mixer_control & 8) != 0)
    mix |= 0xAAAAAA;
  return mix;
}

// For the old layout, words 93 to 96 stay 0 from the fill, so the low-pass switch at word 93 reads
// as off.
void AXUCode::ReadPB(u32 address, AXPB& pb) const
{
  pb.fill(0);
  if (m_crc == kOldAXCRC)
  {
    ReadWords(address, pb.data(), kOldPBHeadWords);
    ReadWords(address + kOldPBHeadWords * 2, pb.data() + kOldPBTailStart, kOldPBTailWords);
    return;
  }
  ReadWords(address, pb.data(), kAXPBWords);
}

// Mirrors ReadPB. The old layout must be written in its two pieces, because 122 words would run
// over the 4 words that follow the 118-word guest block.
void AXUCode::WritePB(u32 address, const AXPB& pb)
{
  Memory::MemoryManager& memory = m_dsphle.GetSystem().GetMemory();
  if (m_crc == kOldAXCRC)
  {
    memory.CopyToEmuSwap16(address, pb.data(), kOldPBHeadWords * 2);
    memory.CopyToEmuSwap16(address + kOldPBHeadWords * 2, pb.data() + kOldPBTailStart,
                           kOldPBTailWords * 2);
    return;
  }
  memory.CopyToEmuSwap16(address, pb.data(), kAXPBWords * 2);
}

// For each voice it reads the block, applies the guest's timed updates, renders five slices of 32
// samples and writes the block back. An address of 0 ends the list.
void AXUCode::RenderVoiceList(u32 address)
{
  std::array<s16, kSamplesPerMillisecond> samples;
  u32 voices = 0;
  while (address != 0)
  {
    if (++voices > kMaxVoicesPerFrame)
    {
      ERROR_LOG_FMT(DSPHLE, "PB list has more than {} voices (its next pointers loop?); stopped",
                    kMaxVoicesPerFrame);
      return;
    }
    AXPB pb;
    ReadPB(address, pb);
    // Words 93-96 of the old layout read as 0 whatever the updates store.
    const bool old_layout = m_crc == kOldAXCRC;
    std::array<u16, kUpdateWords> updates;
    ReadWords(PBWord32(pb.data(), kUpdatesAddress), updates.data(), kUpdateWords);

    // Runs on across the milliseconds: counts of 2, 0, 1, 0, 0 apply pairs 0 and 1 before the
    // first slice and pair 2 before the third.
    u32 pair = 0;
    for (u32 ms = 0; ms < 5; ++ms)
    {
      const u32 count = pb[kUpdatesPerMs + ms];
      for (u32 k = 0; k < count; ++k, ++pair)
      {
        // Pairs past the 32 that were read get an index that fails the bounds check below, so a
        // large count can't read beyond updates.
        const u16 index = pair < kUpdateWords / 2 ? updates[2 * pair] : u16{0xFFFF};
        if (index >= kAXPBWords || (old_layout && index >= 93 && index <= 96))
        {
          WARN_LOG_FMT(DSPHLE, "PB update {} (word {}) dropped", pair, index);
          continue;
        }
        pb[index] = updates[2 * pair + 1];
      }

      std::array<s32*, BufferCount> buffers;
      // Points at this millisecond's slice; for ms 2 it starts at sample 64.
      for (u32 b = 0; b < BufferCount; ++b)
        buffers[b] = m_buffers[b].data() + ms * kSamplesPerMillisecond;
      // The mixer control is translated again for each slice, since an update may have changed it.
      ProcessVoiceSamples(*m_accelerator, pb.data(), kGCLayout, kGCOutputs, buffers,
                          kSamplesPerMillisecond, TranslateMixerControl(pb[kMixerControl]),
                          Coefficients(), samples.data(), false, 0);
    }
    WritePB(address, pb);
    // Taken from the host copy after the updates, so an update to words 0 or 1 changes which voice
    // comes next.
    address = PBWord32(pb.data(), kNextPB);
  }
}

// The order of the Do calls is the savestate format and must be the same for saving and loading.
bool AXUCode::DoAXState(PointerWrap& p)
{
  p.Do(m_cmdlist);
  p.Do(m_cmdlist_size);
  p.Do(m_mail_state);
  for (auto& buffer : m_buffers)
    p.Do(buffer);

  // Local copies, so that loading doesn't mark coefficients as present before the matching file
  // has been found.
  bool present = m_coeffs_checksum.has_value();
  u32 checksum = m_coeffs_checksum.value_or(0);
  p.Do(present);
  if (present)
    p.Do(checksum);
  // Reloads only when the state was made with coefficients other than those in use. A state made
  // without any leaves the current ones in place.
  if (p.IsReadMode() && present && m_coeffs_checksum != checksum &&
      !LoadPolyphaseCoefficients(true, checksum))
  {
    constexpr char message[] = "Could not find the DSP polyphase resampling coefficients used by "
                               "the savestate. Aborting load state.";
    NOTICE_LOG_FMT(DSPHLE, "{}", message);
    Core::DisplayMessage(message, 3000);
    // Measure mode keeps the remaining Do calls from storing loaded data, which is how the load is
    // abandoned.
    p.SetMeasureMode();
    return false;
  }

  p.Do(m_compressor_pos);
  m_accelerator->DoState(p);
  return true;
}

void AXUCode::DoState(PointerWrap& p)
{
  DoBaseState(p);
  // The result can be ignored here: nothing follows, and a refusal has already switched p to
  // measure mode.
  DoAXState(p);
}
} // namespace DSP::HLE
