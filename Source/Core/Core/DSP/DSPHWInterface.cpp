/*
 * Carries out the DSP's reads and writes of its hardware registers and the DMA they start. The low
 * byte of the address picks the register: accelerator and mailbox registers are passed on to those
 * units, a write to kDIRQ can interrupt the CPU, and the rest live in ifx_regs. DMA takes its
 * addresses and direction from ifx_regs, so these must be written before the length in kDSBL,
 * which starts the copy at once. DSP memory holds host-order words and guest memory big-endian
 * ones, so each copy swaps bytes.
 */
#include <algorithm>
#include <cstring>

#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Core/DSP/DSPAccelerator.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPHost.h"
#include "Core/DSP/DSPTables.h"

namespace DSP
{
namespace
{
constexpr u8 kFirstLabelledRegister = 0xA0;
// The coefficients lie in ifx_regs from this index on; the accelerator is handed a pointer to them
// for each sample read.
constexpr u8 kCoefficients = 0xA0;
constexpr u8 kDSCR = 0xC9;
constexpr u8 kDSBL = 0xCB;
constexpr u8 kDSPA = 0xCD;
constexpr u8 kDSMAH = 0xCE;
constexpr u8 kDSMAL = 0xCF;
constexpr u8 kFormat = 0xD1;
constexpr u8 kACDRAW = 0xD3;
constexpr u8 kACSAH = 0xD4;
constexpr u8 kACSAL = 0xD5;
constexpr u8 kACEAH = 0xD6;
constexpr u8 kACEAL = 0xD7;
constexpr u8 kACCAH = 0xD8;
constexpr u8 kACCAL = 0xD9;
constexpr u8 kPredScale = 0xDA;
constexpr u8 kYN1 = 0xDB;
constexpr u8 kYN2 = 0xDC;
constexpr u8 kACDSAMP = 0xDD;
constexpr u8 kGain = 0xDE;
constexpr u8 kACIN = 0xDF;
constexpr u8 kAMDM = 0xEF;
constexpr u8 kDIRQ = 0xFB;
constexpr u8 kDMBH = 0xFC;
constexpr u8 kDMBL = 0xFD;
constexpr u8 kCMBH = 0xFE;
constexpr u8 kCMBL = 0xFF;

// Set in kDSCR while a copy runs.
constexpr u16 kDMABusy = 0x0004;
// In bytes, like kDSBL itself; a length of exactly 0x4000 is still accepted.
constexpr u16 kMaxDMALength = 0x4000;

// The low two bits of kDSCR: bit 0 set means out of the DSP, bit 1 set means instruction memory.
enum DMADirection : u16
{
  GuestToDRAM = 0,
  DRAMToGuest = 1,
  GuestToIRAM = 2,
  IRAMToGuest = 3,
};

bool IsNamedRegister(u8 r)
{
  return r >= kFirstLabelledRegister && GetHardwareRegisterDescription(0xFF00 | r) != nullptr;
}

// Replaces one half and keeps the other: 0x12345678 with 0xABCD gives 0xABCD5678. The guest can
// therefore write the two halves of an accelerator address in either order.
u32 WithHigh(u32 address, u16 value)
{
  return (u32{value} << 16) | (address & 0xFFFF);
}

u32 WithLow(u32 address, u16 value)
{
  return (address & 0xFFFF0000) | value;
}
} // namespace

// The length is in bytes and an odd last byte is dropped: 5 bytes copy two words. If the host
// refuses the range, nothing is written.
void CopyToGuestSwapped(const Host& host, const u16* words, u32 guest_address, u32 length)
{
  if (length < 2)
    return;
  u8* guest = host.GetGuestMemory(guest_address, length);
  if (guest == nullptr)
    return;
  for (u32 i = 0; i < length / 2; ++i)
  {
    // memcpy is used because the guest pointer need not be aligned for a u16.
    const u16 word = Common::swap16(words[i]);
    std::memcpy(guest + 2 * i, &word, sizeof(word));
  }
}

// When the host refuses the range, the DSP words keep their old contents.
void CopyFromGuestSwapped(const Host& host, u16* words, u32 guest_address, u32 length)
{
  if (length < 2)
    return;
  const u8* guest = host.GetGuestMemory(guest_address, length);
  if (guest == nullptr)
    return;
  for (u32 i = 0; i < length / 2; ++i)
    words[i] = Common::swap16(guest + 2 * i);
}

u16 DSPState::ReadHWRegister(u16 address)
{
  const u16 value = ReadHWRegisterRaw(address);
  core.LogRegisterRead(address, value);
  return value;
}

u16 DSPState::ReadHWRegisterRaw(u16 address)
{
  // The high byte of the address is ignored, so 0xFFC9 and 0x00C9 reach the same register.
  const u8 r = static_cast<u8>(address);
  switch (r)
  {
  case kFormat:
    return accelerator->GetSampleFormat();
  case kACDRAW:
    return accelerator->ReadRaw();
  case kACSAH:
    return static_cast<u16>(accelerator->GetStartAddress() >> 16);
  case kACSAL:
    return static_cast<u16>(accelerator->GetStartAddress());
  case kACEAH:
    return static_cast<u16>(accelerator->GetEndAddress() >> 16);
  case kACEAL:
    return static_cast<u16>(accelerator->GetEndAddress());
  case kACCAH:
    return static_cast<u16>(accelerator->GetCurrentAddress() >> 16);
  case kACCAL:
    return static_cast<u16>(accelerator->GetCurrentAddress());
  case kPredScale:
    return accelerator->GetPredScale();
  case kYN1:
    return static_cast<u16>(accelerator->GetYn1());
  case kYN2:
    return static_cast<u16>(accelerator->GetYn2());
  case kACDSAMP:
    return accelerator->ReadSample(reinterpret_cast<const s16*>(&ifx_regs[kCoefficients]));
  case kGain:
    return static_cast<u16>(accelerator->GetGain());
  case kACIN:
    return static_cast<u16>(accelerator->GetInput());
  case kDMBH:
    return ReadMailboxHigh(kDSPMailbox);
  case kDMBL:
    return ReadMailboxLow(kDSPMailbox);
  case kCMBH:
    return ReadMailboxHigh(kCPUMailbox);
  case kCMBL:
    return ReadMailboxLow(kCPUMailbox);
  default:
    // The log entry is the only effect of an unnamed register; the stored value is returned all
    // the same.
    if (r != kDSCR && !IsNamedRegister(r))
      ERROR_LOG_FMT(DSPLLE, "{:04x} MR {:04x} ({:04x})", pc, address, ifx_regs[r]);
    return ifx_regs[r];
  }
}

void DSPState::WriteHWRegister(u16 address, u16 value)
{
  core.LogRegisterWrite(address, value);
  const u8 r = static_cast<u8>(address);
  Accelerator& acc = *accelerator;
  switch (r)
  {
  // These only prepare a DMA; nothing is copied until kDSBL is written.
  case kDSCR:
  case kDSPA:
  case kDSMAH:
  case kDSMAL:
    ifx_regs[r] = value;
    return;
  case kDSBL:
    // DoDMA reads the length back from ifx_regs, so it has to be stored first. The copy completes
    // inside this write: afterwards the busy bit is clear and the length is 0, also when a nonzero
    // kAMDM made the copy be skipped.
    ifx_regs[kDSBL] = value;
    ifx_regs[kDSCR] |= kDMABusy;
    if (ifx_regs[kAMDM] != 0)
      NOTICE_LOG_FMT(DSPLLE, "Masked DMA skipped");
    else
      DoDMA();
    ifx_regs[kDSCR] &= ~kDMABusy;
    ifx_regs[kDSBL] = 0;
    return;
  case kFormat:
    acc.SetSampleFormat(value);
    return;
  case kACDRAW:
    acc.WriteRaw(value);
    return;
  case kACSAH:
    acc.SetStartAddress(WithHigh(acc.GetStartAddress(), value));
    return;
  case kACSAL:
    acc.SetStartAddress(WithLow(acc.GetStartAddress(), value));
    return;
  case kACEAH:
    acc.SetEndAddress(WithHigh(acc.GetEndAddress(), value));
    return;
  case kACEAL:
    acc.SetEndAddress(WithLow(acc.GetEndAddress(), value));
    return;
  case kACCAH:
    acc.SetCurrentAddress(WithHigh(acc.GetCurrentAddress(), value));
    return;
  case kACCAL:
    acc.SetCurrentAddress(WithLow(acc.GetCurrentAddress(), value));
    return;
  case kPredScale:
    acc.SetPredScale(value);
    return;
  case kYN1:
    acc.SetYn1(static_cast<s16>(value));
    return;
  case kYN2:
    acc.SetYn2(static_cast<s16>(value));
    return;
  case kGain:
    acc.SetGain(static_cast<s16>(value));
    return;
  case kACIN:
    acc.SetInput(static_cast<s16>(value));
    return;
  case kDIRQ:
    // Bit 0 raises the interrupt whatever the other bits hold, a write of 0 does nothing, and the
    // value is not stored.
    if ((value & 1) != 0)
      core.GetHost().RaiseInterrupt();
    else if (value != 0)
      WARN_LOG_FMT(DSPLLE, "Unknown Interrupt Request pc={:#06x} ({:#06x})", pc, value);
    return;
  case kDMBH:
    WriteMailboxHigh(kDSPMailbox, value);
    return;
  case kDMBL:
    WriteMailboxLow(kDSPMailbox, value);
    return;
  case kCMBH:
    WriteMailboxHigh(kCPUMailbox, value);
    return;
  case kCMBL:
    WriteMailboxLow(kCPUMailbox, value);
    return;
  default:
    if (!IsNamedRegister(r))
      ERROR_LOG_FMT(DSPLLE, "{:04x} MW {:04x} ({:04x})", pc, address, value);
    ifx_regs[r] = value;
    return;
  }
}

void DSPState::DoDMA()
{
  // For example, 0x0123 in kDSMAH and 0x4560 in kDSMAL give 0x01234560.
  const u32 guest_address = (u32{ifx_regs[kDSMAH]} << 16) | ifx_regs[kDSMAL];
  // Read while the transfer is marked busy, so the value that reaches the log has kDMABusy set;
  // the direction bits are not affected.
  const u16 control = ifx_regs[kDSCR];
  // kDSPA counts words, while the length and the limits below count bytes: word 0x0800 is byte
  // 0x1000.
  const u16 dsp_address = static_cast<u16>(ifx_regs[kDSPA] * 2);
  u16 length = ifx_regs[kDSBL];
  if (length > kMaxDMALength)
  {
    // Refused: a guest must not be able to end the program, least of all with success.
    ERROR_LOG_FMT(DSPLLE,
                  "DMA ERROR: PC: {:04x}, Control: {:04x}, Address: {:08x}, DSP Address: {:04x}, "
                  "Size: {:04x}",
                  pc, control, guest_address, dsp_address, length);
    return;
  }

  const DMADirection direction = static_cast<DMADirection>(control & 3);
  if (direction == IRAMToGuest)
  {
    ERROR_LOG_FMT(DSPLLE, "*** idma_out IRAM_DSP ({:#06x}) -> RAM ({:#010x}) : size ({:#010x})",
                  ifx_regs[kDSPA], guest_address, length);
    return;
  }

  // The transfer stays inside the 8 KiB memory: what would pass its end is cut off.
  const std::size_t memory_bytes = direction == GuestToIRAM ? kIRAMBytes : kDRAMBytes;
  // With 0x2000 bytes of memory, 0x200 bytes at 0x1F00 would end at 0x2100, so 0x100 are copied. A
  // start at or past the end leaves 0.
  if (dsp_address + std::size_t{length} > memory_bytes)
  {
    const u16 cut = static_cast<u16>(dsp_address < memory_bytes ? memory_bytes - dsp_address : 0);
    WARN_LOG_FMT(DSPLLE, "DMA of {:#x} bytes at DSP byte address {:#06x} is cut to {:#x}", length,
                 dsp_address, cut);
    length = cut;
  }

  PageMemory& memory = direction == GuestToIRAM ? *iram : *dram;
  // The clamp keeps the pointer no further than one past the end when the start lies outside; the
  // length is 0 then. Halving turns the byte offset into a word index.
  u16* words = memory.Words() + std::min<std::size_t>(dsp_address, memory_bytes) / 2;
  switch (direction)
  {
  case GuestToDRAM:
    CopyFromGuestSwapped(core.GetHost(), words, guest_address, length);
    break;
  case DRAMToGuest:
    CopyToGuestSwapped(core.GetHost(), words, guest_address, length);
    break;
  case GuestToIRAM:
    // IRAM is writable only for the duration of the copy and is protected again before the host is
    // told of the new code.
    iram->Protect(false);
    CopyFromGuestSwapped(core.GetHost(), words, guest_address, length);
    iram->Protect(true);
    // Has to come before the notice below, since the host's handling of the load updates iram_crc.
    core.GetHost().OnCodeLoaded(core, guest_address, length);
    NOTICE_LOG_FMT(DSPLLE, "*** Copy new UCode from {:#010x} to {:#06x} (crc: {:#08x})",
                   guest_address, dsp_address, iram_crc);
    break;
  // Already refused above; the case only completes the switch.
  case IRAMToGuest:
    break;
  }
  // Logged after the copy, so words shows the DSP side as the transfer left it. A transfer cut to
  // 0 bytes is logged as well.
  core.LogDMA(control, guest_address, dsp_address, length, reinterpret_cast<const u8*>(words));
}

// The accelerator keeps its own state, which is not touched here.
void DSPState::ResetHardwareRegisters()
{
  ifx_regs.fill(0);
  mbox[kCPUMailbox].store(0);
  mbox[kDSPMailbox].store(0);
}
} // namespace DSP
