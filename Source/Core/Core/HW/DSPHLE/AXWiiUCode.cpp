/*
 * Runs the command list of one 3 ms frame: each opcode is translated to a common command, its
 * parameters are cut from the list, and the matching method works on the shared mixing buffers.
 * Voices are copied from guest memory into one host PB layout, rendered, and copied back, so the
 * rendering code does not depend on the version's own layout. Mixing commands add to what the
 * buffers already hold, so the result depends on the order of the list: setup fills them, voices
 * and aux returns accumulate, and the output commands send them to guest memory. The last volume
 * of the main output and of each aux bus is kept between frames, so that the next ramp starts
 * where the previous one ended.
 */
#include "Core/HW/DSPHLE/AXWiiUCode.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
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
constexpr u32 kMailOutputDone = 0xDCD10004;
// Buffers 0-11 are the main, aux A, aux B and aux C channels at 96 samples each; 12-19 are the
// eight remote channels at 18 samples each.
constexpr u32 kWiiBuffers = 20;
constexpr u32 kRemoteBufferStart = 12;
constexpr u32 kSetupWords = kWiiBuffers * 3;
// 96 samples of 4 bytes: 384 bytes. Consecutive channels in guest memory are this far apart.
constexpr u32 kBlockBytes = AXWiiUCode::kSamplesPerWiiFrame * 4;
// Volumes are applied as (sample * volume) >> 15, so 0x8000 leaves a sample unchanged.
constexpr u16 kUnityVolume = 0x8000;

// These versions use numbering A, have PB updates and take no volume in their output commands.
constexpr u32 kCRCsWithSixteenOpcodes[] = {0xFA450138, 0x7699AF32};
constexpr u32 kCRCsWithFilters[] = {0x347112BA, 0x4CC52064};
// Uses numbering B, yet its output commands carry no volume word.
constexpr u32 kCRCOutputWithoutVolume = 0xD9C4BF34;

// Indices are words of the host PB, not of the guest's. The low-pass words 99-101 must stay
// adjacent, as LowPass gets a pointer to the first and reads all three. A loop_counter of 0 means
// there is none.
constexpr AXVoiceLayout kWiiLayout = {
    .src_type = 4,
    .coef_select = 5,
    .running = 8,
    .is_stream = 9,
    .itd_on = 34,
    .envelope_volume = 58,
    .envelope_delta = 59,
    .envelope_signed = false,
    .looping = 60,
    .sample_format = 61,
    .loop_start = 62,
    .end = 64,
    .current = 66,
    .adpcm_coefs = 68,
    .gain = 84,
    .pred_scale = 85,
    .yn1 = 86,
    .yn2 = 87,
    .ratio = 88,
    .position = 90,
    .history = 91,
    .loop_pred_scale = 95,
    .loop_yn1 = 96,
    .loop_yn2 = 97,
    .lpf_on = 98,
    .lpf_yn = 99,
    .lpf_a0 = 100,
    .lpf_b0 = 101,
    .loop_counter = 0,
};
constexpr u32 kNextPB = 0;
constexpr u32 kMixerControl = 6;
// Three counts, one per millisecond, in words 53-55, followed by the table's address in words
// 56-57. Versions without updates leave all five at zero in the host PB.
constexpr u32 kUpdatesPerMs = 53;
constexpr u32 kUpdatesAddress = 56;
// Ten words, 102-111, ending just before kRemoteOn.
constexpr u8 kBiquad = 102;
constexpr u32 kRemoteOn = 112;
constexpr u32 kRemoteMixerControl = 113;
// Eight pairs of volume and delta, words 114-129; channel 3 uses words 120 and 121.
constexpr u32 kRemoteVolumes = 114;
constexpr u32 kRemoteLastMain = 130;
constexpr u32 kRemoteLastAux = 134;
constexpr u32 kRemotePosition = 138;
constexpr u32 kRemoteHistory = 139;
// The type word. A biquad record starts here, while the low-pass words start one further on.
constexpr u32 kRemoteFilter = 143;
constexpr u16 kRemoteFilterBiquad = 2;
// Voice samples to remote samples: 32 kHz to 6 kHz.
constexpr u32 kRemoteRatio = 0x00055555;

// The position in this table selects the mixing bits: entry k is controlled by bits 2k and 2k + 1,
// so entry 3 answers to 0x40 and 0x80. Reordering entries would break TranslateMixerControl.
constexpr std::array<AXOutput, 12> kWiiOutputs = {{
    {0, 10, 11, 41},
    {1, 12, 13, 45},
    {2, 26, 27, 49},
    {3, 14, 15, 42},
    {4, 16, 17, 46},
    {5, 28, 29, 50},
    {6, 18, 19, 43},
    {7, 20, 21, 47},
    {8, 30, 31, 51},
    {9, 22, 23, 44},
    {10, 24, 25, 48},
    {11, 32, 33, 52},
}};

// Mixer-control bits 16-30 and their mixing bits.
constexpr std::array<u32, 15> kHighMixerControlBits = {
    0x000040, 0x000100, 0x0003C0, 0x000400, 0x000C00, 0x001000, 0x004000, 0x00F000,
    0x010000, 0x030000, 0x040000, 0x100000, 0x3C0000, 0x400000, 0xC00000,
};

// PB pieces (guest byte, host word, words) by version.
constexpr std::array<AXWiiUCode::PBPiece, 2> kPiecesWithFilters = {{{0, 0, 53}, {106, 58, 97}}};
// Guest byte 106 is word 53, which lands at host word 58 because the five update words do not
// exist in the guest. Host words 106-111 are not loaded either and stay zero.
constexpr std::array<AXWiiUCode::PBPiece, 3> kPiecesWithoutFilters = {
    {{0, 0, 53}, {106, 58, 48}, {212, 112, 43}}};
// The first 106 words map one to one, updates included. Guest word 106 (byte 212) goes to host
// word 112, past the rest of the biquad record, which this layout lacks.
constexpr std::array<AXWiiUCode::PBPiece, 2> kPiecesWithUpdates = {{{0, 0, 106}, {212, 112, 43}}};

// The operations of both numberings.
enum class Command
{
  Setup,
  AddToLR,
  SubToLR,
  AddSubToLR,
  PBAddress,
  Process,
  ProcessAt,
  // The three MixAux values must stay consecutive and in this order, because the bus number is
  // computed by subtracting MixAuxA.
  MixAuxA,
  MixAuxB,
  MixAuxC,
  UploadAuxMixA,
  UploadAuxMixB,
  Compressor,
  Output,
  OutputAuxC,
  WMOutput,
  End,
};

// Sets the PB address and processes in two separate opcodes, so everything from MixAuxA on is one
// higher than in numbering B: MixAuxA is 6 here and 5 there.
constexpr std::array<Command, 16> kNumberingA = {
    Command::Setup,     Command::AddToLR,       Command::SubToLR,       Command::AddSubToLR,
    Command::PBAddress, Command::Process,       Command::MixAuxA,       Command::MixAuxB,
    Command::MixAuxC,   Command::UploadAuxMixA, Command::UploadAuxMixB, Command::Compressor,
    Command::Output,    Command::OutputAuxC,    Command::WMOutput,      Command::End,
};
constexpr std::array<Command, 15> kNumberingB = {
    Command::Setup,         Command::AddToLR,       Command::SubToLR,    Command::AddSubToLR,
    Command::ProcessAt,     Command::MixAuxA,       Command::MixAuxB,    Command::MixAuxC,
    Command::UploadAuxMixA, Command::UploadAuxMixB, Command::Compressor, Command::Output,
    Command::OutputAuxC,    Command::WMOutput,      Command::End,
};

// Must agree with what HandleCommandList reads for each command. The list position advances by
// this count, so a wrong one would make parameters run as opcodes.
u32 ParameterWords(Command command, bool output_volume)
{
  switch (command)
  {
  case Command::Setup:
  case Command::AddToLR:
  case Command::SubToLR:
  case Command::AddSubToLR:
  case Command::PBAddress:
  case Command::ProcessAt:
    return 2;
  // A volume word and two addresses of two words each.
  case Command::MixAuxA:
  case Command::MixAuxB:
  case Command::MixAuxC:
    return 5;
  // A volume word and six addresses: 1 + 6 * 2.
  case Command::UploadAuxMixA:
  case Command::UploadAuxMixB:
    return 13;
  case Command::Compressor:
    return 4;
  // Two addresses, after a volume word in the versions that have one.
  case Command::Output:
  case Command::OutputAuxC:
    return output_volume ? 5 : 4;
  case Command::WMOutput:
    return 8;
  case Command::Process:
  case Command::End:
    return 0;
  }
  return 0;
}

template <size_t N> bool Listed(const u32 (&list)[N], u32 crc)
{
  return std::find(std::begin(list), std::end(list), crc) != std::end(list);
}
} // namespace

AXWiiUCode::AXWiiUCode(DSPHLE& dsphle, u32 crc) : AXUCode(dsphle, crc, WithoutAccelerator{})
{
  INFO_LOG_FMT(DSPHLE, "Instantiating AXWiiUCode: crc={:08x}", crc);
  m_accelerator = std::make_unique<HLEAccelerator>(dsphle.GetSystem().GetDSP());
  // With a CRC in neither list both flags stay false: numbering B, a PB without updates, and no
  // biquad or remote filters.
  m_old_axwii = Listed(kCRCsWithSixteenOpcodes, crc);
  m_new_filter = Listed(kCRCsWithFilters, crc);
}

// The same pieces serve for loading and for writing back, so the two always match. The spans point
// at constants and stay valid.
std::span<const AXWiiUCode::PBPiece> AXWiiUCode::PBPieces() const
{
  if (m_new_filter)
    return kPiecesWithFilters;
  if (m_old_axwii)
    return kPiecesWithUpdates;
  // Also the layout of the versions and the fallback whose own layout is not known.
  return kPiecesWithoutFilters;
}

// Turns the guest's control word into two bits per output, enable and ramp. For example 0x00010009
// gives 0x01 for bit 0, 0x10 for bit 3 and 0x40 for bit 16, together 0x51. Bits 5-15 and 31 have
// no effect.
AXMixControl AXWiiUCode::TranslateMixerControl(u32 mixer_control) const
{
  AXMixControl mix = 0;
  // Bit 2 turns on both main left and right with ramps, which makes bits 0 and 1 irrelevant.
  if ((mixer_control & 4) != 0)
  {
    mix |= 0x00000F;
  }
  else
  {
    if ((mixer_control & 1) != 0)
      mix |= 0x000001;
    if ((mixer_control & 2) != 0)
      mix |= 0x000004;
  }
  if ((mixer_control & 8) != 0)
    mix |= 0x000010;
  if ((mixer_control & 0x10) != 0)
    mix |= 0x000030;
  // One control bit can switch several outputs: bit 18 adds 0x3C0, which is outputs 3 and 4, both
  // ramping.
  for (u32 bit = 0; bit < kHighMixerControlBits.size(); ++bit)
  {
    if ((mixer_control & (1u << (16 + bit))) != 0)
      mix |= kHighMixerControlBits[bit];
  }
  return mix;
}

// The first value is already one step away from the old volume: from 0 to 96 the ramp is 1, 2, ...
// 96. Storing next itself, not the float sum, keeps rounding errors from carrying into the
// following frame.
std::array<u16, AXWiiUCode::kSamplesPerWiiFrame> AXWiiUCode::GenerateVolumeRamp(u16* last, u16 next)
{
  std::array<u16, kSamplesPerWiiFrame> ramp;
  float x = *last;
  const float step = (static_cast<float>(next) - static_cast<float>(*last)) / 96.0f;
  for (u16& value : ramp)
  {
    x += step;
    value = static_cast<u16>(static_cast<s32>(x));
  }
  *last = next;
  return ramp;
}

void AXWiiUCode::HandleCommandList()
{
  // Stays 0 until a PBAddress command, and a Process before that renders nothing. It does not
  // carry over to the next list.
  u32 pb_address = 0;
  u32 pos = 0;
  const bool output_volume = !m_old_axwii && m_crc != kCRCOutputWithoutVolume;
  while (true)
  {
    if (pos >= kCommandListWords)
    {
      ERROR_LOG_FMT(DSPHLE, "AX command list runs past its {} words without an end",
                    kCommandListWords);
      return;
    }
    const u16 opcode = m_cmdlist[pos++];
    const size_t known = m_old_axwii ? kNumberingA.size() : kNumberingB.size();
    // An opcode past the numbering skips its own word.
    if (opcode >= known)
      continue;
    const Command command = m_old_axwii ? kNumberingA[opcode] : kNumberingB[opcode];
    const u32 count = ParameterWords(command, output_volume);
    // Checked before the parameters are touched, so a command cut off by the end of the list is
    // not run at all.
    if (pos + count > kCommandListWords)
    {
      ERROR_LOG_FMT(DSPHLE, "AX command list runs past its {} words without an end",
                    kCommandListWords);
      return;
    }
    const u16* w = &m_cmdlist[pos];
    pos += count;
    // The index counts words, not addresses; each address takes two, high half first.
    const auto address = [w](u32 index) { return PBWord32(w, index); };

    switch (command)
    {
    case Command::Setup:
      SetupProcessing(address(0));
      break;
    case Command::AddToLR:
      AddToLR(address(0), false);
      break;
    case Command::SubToLR:
      AddToLR(address(0), true);
      break;
    case Command::AddSubToLR:
      AddSubToLR(address(0));
      break;
    case Command::PBAddress:
      pb_address = address(0);
      break;
    case Command::Process:
      RenderVoiceList(pb_address);
      break;
    case Command::ProcessAt:
      RenderVoiceList(address(0));
      break;
    case Command::MixAuxA:
    case Command::MixAuxB:
    case Command::MixAuxC:
      MixAUXSamples(static_cast<u32>(command) - static_cast<u32>(Command::MixAuxA), address(1),
                    address(3), w[0]);
      break;
    case Command::UploadAuxMixA:
    case Command::UploadAuxMixB:
    {
      std::array<u32, 6> addresses;
      // Word 0 is the volume, so the addresses sit at words 1, 3, 5, 7, 9 and 11.
      for (u32 i = 0; i < addresses.size(); ++i)
        addresses[i] = address(1 + 2 * i);
      UploadAUXMixLRSC(command == Command::UploadAuxMixA ? 0 : 1, addresses.data(), w[0]);
      break;
    }
    case Command::Compressor:
      ApplyCompressor(w[0], w[1], address(2), 3);
      break;
    case Command::Output:
    case Command::OutputAuxC:
    {
      // Skips the volume word if there is one. The surround address comes first in the list, the
      // left/right address second, the reverse of the argument order.
      const u32 first = output_volume ? 1 : 0;
      OutputSamples(address(first + 2), address(first), output_volume ? w[0] : kUnityVolume,
                    command == Command::OutputAuxC);
      break;
    }
    case Command::WMOutput:
    {
      std::array<u32, 4> addresses;
      for (u32 i = 0; i < addresses.size(); ++i)
        addresses[i] = address(2 * i);
      OutputWMSamples(addresses.data());
      break;
    }
    case Command::End:
      return;
    }
  }
}

// Reads three words per buffer, 60 in all, and hands each triple to FillBuffer. The buffer order
// is the same as in RenderVoiceList.
void AXWiiUCode::SetupProcessing(u32 address)
{
  std::array<u16, kSetupWords> words;
  ReadWords(address, words.data(), kSetupWords);
  for (u32 b = 0; b < kWiiBuffers; ++b)
  {
    s32* buffer;
    u32 length = kSamplesPerWiiFrame;
    if (b < BufferCount)
    {
      buffer = m_buffers[b].data();
    }
    else if (b < kRemoteBufferStart)
    {
      buffer = m_samples_auxC[b - BufferCount].data();
    }
    else
    {
      buffer = m_samples_wm[b - kRemoteBufferStart].data();
      // A remote buffer holds 18 samples, so filling 96 would run past it.
      length = kRemoteSamplesPerFrame;
    }
    FillBuffer(buffer, length, &words[3 * b]);
  }
}

void AXWiiUCode::AddToLR(u32 address, bool negate)
{
  std::array<s32, kSamplesPerWiiFrame> block;
  ReadBlock(address, block.data(), kSamplesPerWiiFrame);
  for (u32 i = 0; i < kSamplesPerWiiFrame; ++i)
  {
    // Negated in 64 bits, because the lowest s32 value has no positive counterpart in 32 bits.
    const s64 value = negate ? -s64{block[i]} : s64{block[i]};
    m_buffers[MainLeft][i] = Wrap32(m_buffers[MainLeft][i] + value);
    m_buffers[MainRight][i] = Wrap32(m_buffers[MainRight][i] + value);
  }
}

// The guest holds two blocks in a row: the first 96 samples are added to the left, the next 96 are
// subtracted from the right.
void AXWiiUCode::AddSubToLR(u32 address)
{
  std::array<s32, kSamplesPerWiiFrame * 2> block;
  ReadBlock(address, block.data(), kSamplesPerWiiFrame * 2);
  for (u32 i = 0; i < kSamplesPerWiiFrame; ++i)
  {
    m_buffers[MainLeft][i] = Wrap32(s64{m_buffers[MainLeft][i]} + block[i]);
    m_buffers[MainRight][i] = Wrap32(s64{m_buffers[MainRight][i]} - block[kSamplesPerWiiFrame + i]);
  }
}

void AXWiiUCode::MixAUXSamples(u32 bus, u32 write_address, u32 read_address, u16 volume)
{
  // Each bus has its own last volume. UploadAUXMixLRSC uses the same entry for aux A and B, so
  // either command continues the other's ramp.
  const std::array<u16, kSamplesPerWiiFrame> ramp =
      GenerateVolumeRamp(&m_last_aux_volumes[bus], volume);
  s32* const bus_buffers[] = {
      bus < 2 ? m_buffers[AuxALeft + 3 * bus].data() : m_samples_auxC[0].data(),
      bus < 2 ? m_buffers[AuxARight + 3 * bus].data() : m_samples_auxC[1].data(),
      bus < 2 ? m_buffers[AuxASurround + 3 * bus].data() : m_samples_auxC[2].data(),
  };
  // The bus is uploaded before the read and is not changed here; what gets mixed is the block at
  // read_address. A write address of 0 skips the upload.
  if (write_address != 0)
  {
    for (u32 b = 0; b < 3; ++b)
      WriteBlock(write_address + b * kBlockBytes, bus_buffers[b], kSamplesPerWiiFrame);
  }
  std::array<s32, kSamplesPerWiiFrame * 3> block;
  ReadBlock(read_address, block.data(), kSamplesPerWiiFrame * 3);
  for (u32 b = 0; b < 3; ++b)
  {
    for (u32 i = 0; i < kSamplesPerWiiFrame; ++i)
    {
      // Relies on left, right and surround being consecutive both in the buffers and in the guest
      // block.
      s32& sample = m_buffers[MainLeft + b][i];
      sample = Wrap32(s64{sample} + ((s64{block[b * kSamplesPerWiiFrame + i]} * ramp[i]) >> 15));
    }
  }
}

// Takes six addresses: the first for the bus's three channels, the second for one aux C channel,
// the other four for blocks to mix into left, right, surround and the first aux C buffer.
void AXWiiUCode::UploadAUXMixLRSC(u32 bus, const u32* addresses, u16 volume)
{
  s32* const bus_left = m_buffers[AuxALeft + 3 * bus].data();
  // This upload has to come first, because the loop below reuses the bus's left buffer to hold the
  // blocks it reads.
  for (u32 b = 0; b < 3; ++b)
  {
    WriteBlock(addresses[0] + b * kBlockBytes, m_buffers[AuxALeft + 3 * bus + b].data(),
               kSamplesPerWiiFrame);
  }
  // Bus A sends the second aux C buffer and bus B the third; the first is a mixing target below.
  WriteBlock(addresses[1], m_samples_auxC[bus == 0 ? 1 : 2].data(), kSamplesPerWiiFrame);
  const std::array<u16, kSamplesPerWiiFrame> ramp =
      GenerateVolumeRamp(&m_last_aux_volumes[bus], volume);

  Memory::MemoryManager& memory = m_dsphle.GetSystem().GetMemory();
  s32* const targets[] = {m_buffers[MainLeft].data(), m_buffers[MainRight].data(),
                          m_buffers[MainSurround].data(), m_samples_auxC[0].data()};
  for (u32 i = 0; i < 4; ++i)
  {
    // With a null pointer the read is skipped, and bus_left is mixed with whatever it held before.
    if (memory.GetPointerForRange(addresses[2 + i], kBlockBytes) != nullptr)
      ReadBlock(addresses[2 + i], bus_left, kSamplesPerWiiFrame);
    for (u32 j = 0; j < kSamplesPerWiiFrame; ++j)
      targets[i][j] = Wrap32(s64{targets[i][j]} + ((s64{bus_left[j]} * ramp[j]) >> 15));
  }
}

void AXWiiUCode::OutputSamples(u32 left_right_address, u32 surround_address, u16 volume,
                               bool upload_aux_c)
{
  const std::array<u16, kSamplesPerWiiFrame> ramp = GenerateVolumeRamp(&m_last_main_volume, volume);
  // Surround goes out as full 32-bit samples without the volume, which applies to left and right
  // alone.
  WriteBlock(surround_address, m_buffers[MainSurround].data(), kSamplesPerWiiFrame);
  if (upload_aux_c)
    WriteBlock(surround_address + kBlockBytes, m_samples_auxC[0].data(), kSamplesPerWiiFrame);

  std::array<u16, kSamplesPerWiiFrame * 2> samples;
  for (u32 i = 0; i < kSamplesPerWiiFrame; ++i)
  {
    // The scaled and clamped value replaces the mix in the buffer, so later commands in the list
    // see 16-bit range samples with the volume applied.
    for (Buffer b : {MainLeft, MainRight})
      m_buffers[b][i] = Clamp16((s64{m_buffers[b][i]} * ramp[i]) >> 15);
    // The interleaved output puts right before left.
    samples[2 * i] = static_cast<u16>(m_buffers[MainRight][i]);
    samples[2 * i + 1] = static_cast<u16>(m_buffers[MainLeft][i]);
  }
  m_dsphle.GetSystem().GetMemory().CopyToEmuSwap16(left_right_address, samples.data(),
                                                   samples.size() * 2);
  // Queued last, when the frame's samples are already in guest memory.
  m_mail_handler.QueueMail(kMailOutputDone, true);
}

// Sends 18 samples per remote with no volume of their own. The odd-numbered channels are mixed but
// not sent.
void AXWiiUCode::OutputWMSamples(const u32* addresses)
{
  Memory::MemoryManager& memory = m_dsphle.GetSystem().GetMemory();
  for (u32 remote = 0; remote < 4; ++remote)
  {
    // Each remote's main channel.
    const std::array<s32, kRemoteSamplesPerFrame>& buffer = m_samples_wm[2 * remote];
    std::array<u16, kRemoteSamplesPerFrame> samples;
    for (u32 i = 0; i < kRemoteSamplesPerFrame; ++i)
      samples[i] = static_cast<u16>(Clamp16(buffer[i]));
    memory.CopyToEmuSwap16(addresses[remote], samples.data(), samples.size() * 2);
  }
}

void AXWiiUCode::ProcessVoice(AXPBWii& pb, std::span<s32* const> buffers, u32 count,
                              AXMixControl mix, s16* samples)
{
  // The samples come back after the envelope and filters but before the per-output volumes, so the
  // remote mix below does not depend on the main volumes.
  if (!ProcessVoiceSamples(*m_accelerator, pb.data(), kWiiLayout, kWiiOutputs,
                           buffers.first(kWiiOutputs.size()), count, mix, Coefficients(), samples,
                           m_new_filter, kBiquad))
  {
    return;
  }
  if (pb[kRemoteOn] == 0)
    return;

  // The main buffers are already mixed, so this filter changes what the remotes get and nothing
  // else. A type of 2 selects the biquad; other nonzero types select the low-pass.
  if (m_new_filter && pb[kRemoteFilter] == kRemoteFilterBiquad)
  {
    ReportGameQuirk(GameQuirk::UsesAXWiimoteBiquad);
    Biquad(&pb[kRemoteFilter], samples, count);
  }
  else if (m_new_filter && pb[kRemoteFilter] != 0)
  {
    ReportGameQuirk(GameQuirk::UsesAXWiimoteLowpass);
    LowPass(&pb[kRemoteFilter + 1], samples, count);
  }

  // 96 samples become 18, and a 1 ms run of 32 becomes 6.
  const u32 remote_count = count * kRemoteSamplesPerMillisecond / kSamplesPerMillisecond;
  std::array<s16, kRemoteSamplesPerFrame> remote;
  std::array<s16, 4> history;
  for (u32 i = 0; i < 4; ++i)
    history[i] = static_cast<s16>(pb[kRemoteHistory + i]);
  // Passed without an offset, so the remotes use the first table whatever the voice selects; null
  // means linear conversion.
  const s16* coefs = Coefficients();
  // The converter may ask for one sample past the run; it gets the run's last.
  pb[kRemotePosition] = static_cast<u16>(
      ConvertRate([samples, count](u32 index) { return samples[std::min(index, count - 1)]; },
                  remote.data(), remote_count, history.data(), pb[kRemotePosition], kRemoteRatio,
                  static_cast<u16>(SRCType::Polyphase), coefs));
  for (u32 i = 0; i < 4; ++i)
    pb[kRemoteHistory + i] = static_cast<u16>(history[i]);

  const u16 remote_mix = pb[kRemoteMixerControl];
  for (u32 c = 0; c < kRemoteChannels; ++c)
  {
    // Either bit turns the channel on, unlike for the main outputs: a pair of 2 both mixes and
    // ramps.
    if (((remote_mix >> (2 * c)) & 3) == 0)
      continue;
    const bool ramp = ((remote_mix >> (2 * c + 1)) & 1) != 0;
    u16 volume = pb[kRemoteVolumes + 2 * c];
    const u16 delta = pb[kRemoteVolumes + 2 * c + 1];
    s32* buffer = buffers[kRemoteBufferStart + c];
    s16 last = 0;
    for (u32 i = 0; i < remote_count; ++i)
    {
      last = Clamp16((s64{volume} * remote[i]) >> 15);
      buffer[i] = Wrap32(s64{buffer[i]} + last);
      if (ramp)
        volume = static_cast<u16>(volume + delta);
    }
    pb[kRemoteVolumes + 2 * c] = volume;
    // Even channels store in the main words and odd ones in the aux words: channel 4 uses word
    // 132, channel 5 word 136.
    pb[((c & 1) == 0 ? kRemoteLastMain : kRemoteLastAux) + c / 2] = static_cast<u16>(last);
  }
}

// Follows the linked list of PBs until a next address of 0. Each PB is loaded, rendered into the
// shared buffers and written back before the next is read.
void AXWiiUCode::RenderVoiceList(u32 address)
{
  Memory::MemoryManager& memory = m_dsphle.GetSystem().GetMemory();
  const std::span<const PBPiece> pieces = PBPieces();
  std::array<s16, kSamplesPerWiiFrame> samples;
  u32 voices = 0;
  while (address != 0)
  {
    // Without this limit a list that links back to itself would never end.
    if (++voices > kMaxVoicesPerFrame)
    {
      ERROR_LOG_FMT(DSPHLE, "PB list has more than {} voices (its next pointers loop?); stopped",
                    kMaxVoicesPerFrame);
      return;
    }
    AXPBWii pb{};
    for (const PBPiece& piece : pieces)
      ReadWords(address + piece.guest_byte, pb.data() + piece.host_word, piece.words);
    // Taken once, before any updates, so an update to the mixer control words does not change this
    // frame's mix.
    const AXMixControl mix = TranslateMixerControl(PBWord32(pb.data(), kMixerControl));

    // Rebuilt for each voice, because the millisecond path below moves these pointers forward.
    std::array<s32*, kWiiBuffers> buffers;
    for (u32 b = 0; b < BufferCount; ++b)
      buffers[b] = m_buffers[b].data();
    for (u32 b = 0; b < 3; ++b)
      buffers[BufferCount + b] = m_samples_auxC[b].data();
    for (u32 c = 0; c < kRemoteChannels; ++c)
      buffers[kRemoteBufferStart + c] = m_samples_wm[c].data();

    if (m_old_axwii &&
        (pb[kUpdatesPerMs] != 0 || pb[kUpdatesPerMs + 1] != 0 || pb[kUpdatesPerMs + 2] != 0))
    {
      std::array<u16, kUpdateWords> updates;
      ReadWords(PBWord32(pb.data(), kUpdatesAddress), updates.data(), kUpdateWords);
      // Runs on across the three milliseconds. With counts 2, 0, 1, pairs 0 and 1 apply before the
      // first millisecond and pair 2 before the third.
      u32 pair = 0;
      for (u32 ms = 0; ms < 3; ++ms)
      {
        // The count is read again on each pass, so an update that writes to this word changes how
        // many follow.
        for (u32 k = 0; k < pb[kUpdatesPerMs + ms]; ++k, ++pair)
        {
          // A pair past the table gets an index of 0xFFFF, so nothing is read beyond the array.
          const u16 index = pair < kUpdateWords / 2 ? updates[2 * pair] : u16{0xFFFF};
          if (index >= kAXPBWiiWords)
          {
            WARN_LOG_FMT(DSPHLE, "PB update {} (word {}) dropped", pair, index);
            continue;
          }
          pb[index] = updates[2 * pair + 1];
        }
        // Runs after this millisecond's updates, so a voice they start or stop changes on a
        // 32-sample boundary.
        ProcessVoice(pb, buffers, kSamplesPerMillisecond, mix, samples.data());
        for (u32 b = 0; b < kRemoteBufferStart; ++b)
          buffers[b] += kSamplesPerMillisecond;
        // Remote buffers advance by 6 samples, not 32, as they run at the lower rate.
        for (u32 c = 0; c < kRemoteChannels; ++c)
          buffers[kRemoteBufferStart + c] += kRemoteSamplesPerMillisecond;
      }
    }
    else
    {
      ProcessVoice(pb, buffers, kSamplesPerWiiFrame, mix, samples.data());
    }

    // Host words outside the pieces are not written, so guest memory the version does not use for
    // its PB is left alone.
    for (const PBPiece& piece : pieces)
    {
      memory.CopyToEmuSwap16(address + piece.guest_byte, pb.data() + piece.host_word,
                             piece.words * 2);
    }
    // Read after rendering, so an update that changes the link words also redirects the walk.
    address = PBWord32(pb.data(), kNextPB);
  }
}

// The order of these calls is the save format; changing it would load old states into the wrong
// fields. The version flags are not stored here, as the constructor derives them from the CRC.
void AXWiiUCode::DoState(PointerWrap& p)
{
  DoBaseState(p);
  if (!DoAXState(p))
    return;
  for (auto& buffer : m_samples_auxC)
    p.Do(buffer);
  // The even channels, which go to the remotes, come first as a group, then the odd ones.
  for (u32 c = 0; c < kRemoteChannels; c += 2)
    p.Do(m_samples_wm[c]);
  for (u32 c = 1; c < kRemoteChannels; c += 2)
    p.Do(m_samples_wm[c]);
  p.Do(m_last_main_volume);
  p.Do(m_last_aux_volumes);
}
} // namespace DSP::HLE
