/*
 * Decodes audio samples from a looping buffer in audio RAM and moves raw words to and from it.
 * Both read paths fetch through GetCurrentSample and step the shared current address, which goes
 * back to the start address once the end is passed; a hook then tells the owner. Decoding also
 * uses and updates the two-sample history, so samples must be read in order. The LLE subclass
 * turns the hooks into DSP exceptions and sends memory accesses to the host.
 */
#include "Core/DSP/DSPAccelerator.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPHost.h"

namespace DSP
{
namespace
{
// Sample format fields.
constexpr u16 kSizeMask = 0x0003;
constexpr u16 kSize4Bit = 0;
constexpr u16 kSize8Bit = 1;
constexpr u16 kSize16Bit = 2;
constexpr u16 kSourceMask = 0x000C;
constexpr u16 kPCMFromInput = 0x0004;
constexpr u16 kPCMFromInputAdvancing = 0x000C;
constexpr int kDecodingShift = 2;
constexpr int kGainShift = 4;
constexpr int kUnknownBitsShift = 6;
// ADPCM output is clamped symmetrically.
constexpr s32 kADPCMLimit = 32767;

// The DSP's sums are 32 bits wide and wrap.
s32 Wrap32(s64 value)
{
  // Going through u32 keeps the low 32 bits: 0x80000000 comes back as -2147483648.
  return static_cast<s32>(static_cast<u32>(value));
}
} // namespace

// The current address counts units of the chosen size, so it is halved for nibbles and doubled for
// 16-bit words to reach a byte. Advancing it is left to the callers.
u16 Accelerator::GetCurrentSample()
{
  switch (m_sample_format & kSizeMask)
  {
  case kSize4Bit:
  {
    // The high nibble comes first: address 4 takes the top half of byte 2, address 5 the bottom
    // half.
    const u8 byte = ReadMemory(m_current_address >> 1);
    return (m_current_address & 1) != 0 ? (byte & 0xF) : (byte >> 4);
  }
  case kSize8Bit:
    return ReadMemory(m_current_address);
  case kSize16Bit:
    return static_cast<u16>((ReadMemory(m_current_address * 2) << 8) |
                            ReadMemory(m_current_address * 2 + 1));
  default:
    ERROR_LOG_FMT(DSPLLE, "GetCurrentSample() - bad format {:#x}", m_sample_format);
    return 0;
  }
}

u16 Accelerator::ReadRaw()
{
  const u16 value = GetCurrentSample();
  u32 next = m_current_address + 1;
  // The reserved size cycles inside an aligned group of four.
  if ((m_sample_format & kSizeMask) == kSizeMask)
    next = (m_current_address & ~3u) | (next & 3);
  m_current_address = next;
  // The end address is inclusive: its own word is still returned before the address wraps. Unlike
  // in ReadSample, later reads simply go on from the start.
  if (next - 1 == m_end_address)
  {
    m_current_address = m_start_address;
    OnRawReadEndException();
  }
  m_current_address &= kCurrentAddressMask;
  return value;
}

void Accelerator::WriteRaw(u16 value)
{
  if ((m_current_address & 0x80000000) == 0)
  {
    ERROR_LOG_FMT(DSPLLE, "WriteRaw() - tried to write to address {:#x} without high bit set",
                  m_current_address);
    return;
  }
  // Doubling in 32 bits drops the enable bit: word address 0x80000010 writes bytes 0x20 and 0x21,
  // high byte first.
  WriteMemory(m_current_address * 2, static_cast<u8>(value >> 8));
  WriteMemory(m_current_address * 2 + 1, static_cast<u8>(value));
  ++m_current_address;
  OnRawWriteEndException();
}

u16 Accelerator::ReadSample(const s16* coefs)
{
  // Stopped reads leave the address and history alone until SetYn2 is called.
  if (m_reads_stopped)
    return 0;
  if ((m_sample_format >> kUnknownBitsShift) != 0)
  {
    WARN_LOG_FMT(DSPLLE, "ReadSample() format {:#x} has unknown upper bits set", m_sample_format);
  }

  const u16 source = m_sample_format & kSourceMask;
  const u16 raw = source == kPCMFromInput || source == kPCMFromInputAdvancing
                      ? static_cast<u16>(m_input)
                      : GetCurrentSample();
  // A pred_scale of 0x23 picks pair 2, which is coefs[4] and coefs[5], and scale 3.
  const int pair = (m_pred_scale >> 4) & 7;
  const s32 coef1 = coefs[pair * 2];
  const s32 coef2 = coefs[pair * 2 + 1];

  u16 sample;
  // One less than step is the distance from the sample just read to the next: 1 normally, 3 when a
  // two-nibble header is skipped. With the end at 0x1F, the address goes to 0x20, then 0x22, and
  // still meets the end test below.
  u32 step = 2;
  if (((m_sample_format >> kDecodingShift) & 3) == 0)
  {
    const int scale = m_pred_scale & 0xF;
    s32 nibble = raw & 0xF;
    if ((raw & 8) != 0)
      nibble -= 16;
    // Coefficients have 11 fraction bits and 0x400 adds a half: with coef1 2048, coef2 0 and m_yn1
    // 100, the prediction is 205824 >> 11 = 100. Nibble 0xF at scale 4 adds -16, giving 84.
    const s32 value = static_cast<s32>(static_cast<u32>(nibble) << scale) +
                      (Wrap32(s64{coef1} * m_yn1 + s64{coef2} * m_yn2 + 0x400) >> 11);
    const s16 decoded = static_cast<s16>(std::clamp(value, -kADPCMLimit, kADPCMLimit));
    sample = static_cast<u16>(decoded);
    m_yn2 = m_yn1;
    m_yn1 = decoded;
    ++m_current_address;

    // Buffers ending at a frame's first two nibbles restart without the end hook.
    if ((m_end_address & 0xF) == 0 && m_current_address == m_end_address)
    {
      m_current_address = m_start_address + 1;
    }
    else if ((m_end_address & 0xF) == 1 && m_current_address == m_end_address - 1)
    {
      m_current_address = m_start_address;
    }
    else if ((m_current_address & 0xF) == 0)
    {
      // The next 8-byte frame begins with its header byte.
      m_pred_scale = ReadMemory(m_current_address >> 1);
      m_current_address += 2;
      step = 4;
    }
  }
  else
  {
    int shift = 0;
    switch ((m_sample_format >> kGainShift) & 3)
    {
    case 0:
      shift = 11;
      break;
    case 1:
      shift = 0;
      break;
    case 2:
      shift = 16;
      break;
    default:
      ERROR_LOG_FMT(DSPLLE, "ReadSample() invalid gain mode in format {:#x}", m_sample_format);
      break;
    }
    const s32 input = static_cast<s16>(raw);
    const s32 sum =
        ((m_gain * input) >> shift) + ((coef2 * m_yn2) >> shift) + ((coef1 * m_yn1) >> shift);
    // PCM keeps the low 16 bits with no clamp, so a sum of 40000 becomes -25536.
    const s16 decoded = static_cast<s16>(sum);
    sample = static_cast<u16>(decoded);
    m_yn2 = m_yn1;
    m_yn1 = decoded;
    if (source != kPCMFromInput)
      ++m_current_address;
  }

  if (m_current_address == m_end_address + step - 1)
  {
    // The address and the stop flag are set before the hook runs, so an override that calls SetYn2
    // keeps reads going.
    m_current_address = m_start_address;
    m_reads_stopped = true;
    OnSampleReadEndException();
  }
  m_current_address &= kCurrentAddressMask;
  return sample;
}

void Accelerator::DoState(PointerWrap& p)
{
  p.Do(m_start_address);
  p.Do(m_end_address);
  p.Do(m_current_address);
  p.Do(m_sample_format);
  p.Do(m_yn1);
  p.Do(m_yn2);
  p.Do(m_pred_scale);
  p.Do(m_reads_stopped);
}

void LLEAccelerator::OnRawReadEndException()
{
  m_dsp.SetException(kRawReadEndException);
}

void LLEAccelerator::OnRawWriteEndException()
{
  m_dsp.SetException(kRawWriteEndException);
}

void LLEAccelerator::OnSampleReadEndException()
{
  m_dsp.SetException(kSampleReadEndException);
}

u8 LLEAccelerator::ReadMemory(u32 address)
{
  return m_dsp.core.GetHost().ReadARAM(address);
}

void LLEAccelerator::WriteMemory(u32 address, u8 value)
{
  // The host's write takes the value first, then the address.
  m_dsp.core.GetHost().WriteARAM(value, address);
}
} // namespace DSP
