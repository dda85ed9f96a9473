/*
 * Connects the guest's DSP registers to a DSP emulator and carries out the two kinds of DMA around
 * it. Mailbox accesses go straight to the emulator, while the control register is shared: some
 * bits are the emulator's, the rest are interrupt flags, masks and the DMA-busy bit kept in
 * m_dsp_control. Audio DMA feeds the sample sink one block per UpdateAudioDMA call. ARAM DMA
 * copies its data at once, but reports completion later through a timed event. Every path that
 * changes a flag or mask ends in UpdateInterrupts, which works out the interrupt line afresh.
 */
#include "Core/HW/DSP.h"

#include <cstring>

#include "AudioCommon/AudioCommon.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Host/MemoryUtil.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Swap.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/HW/HSP/HSP.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"

namespace DSP
{
namespace
{
constexpr u32 DSP_MAIL_TO_DSP_HI = 0x00;
constexpr u32 DSP_MAIL_TO_DSP_LO = 0x02;
constexpr u32 DSP_MAIL_FROM_DSP_HI = 0x04;
constexpr u32 DSP_MAIL_FROM_DSP_LO = 0x06;
constexpr u32 DSP_CONTROL = 0x0A;
constexpr u32 AR_INFO = 0x12;
constexpr u32 AR_MODE = 0x16;
constexpr u32 AR_REFRESH = 0x1A;
constexpr u32 AR_DMA_MMADDR_H = 0x20;
constexpr u32 AR_DMA_MMADDR_L = 0x22;
constexpr u32 AR_DMA_ARADDR_H = 0x24;
constexpr u32 AR_DMA_ARADDR_L = 0x26;
constexpr u32 AR_DMA_CNT_H = 0x28;
constexpr u32 AR_DMA_CNT_L = 0x2A;
constexpr u32 AUDIO_DMA_START_HI = 0x30;
constexpr u32 AUDIO_DMA_START_LO = 0x32;
constexpr u32 AUDIO_DMA_CONTROL_LEN = 0x36;
constexpr u32 AUDIO_DMA_BLOCKS_LEFT = 0x3A;

// 26 bits, so ARAM DMA addresses wrap at 64 MiB.
constexpr u32 kDMAAddressMask = 0x3FFFFFF;
constexpr u32 kARAMToMainMemory = 0x80000000;
constexpr u32 kTicksPerARAMBlock = 246;
constexpr u32 kAudioDMABlockSize = 32;
// A stereo frame is two 16-bit samples, so a block holds 8 frames.
constexpr u32 kAudioDMAFrames = kAudioDMABlockSize / 4;
constexpr u16 kAudioDMAEnable = 0x8000;
// Cycles an LLE DSP is allowed to run ahead of a mailbox read.
constexpr int kLLECatchUp = 72;
// With this ARAM configuration, writes below 4 MiB also land in the upper 4 MiB.
constexpr u32 kMirroredARAMInfo = 4;
constexpr u32 kMirroredARAMSize = 0x400000;
} // namespace

DSPManager::DSPManager(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
                       Memory::MemoryManager& memory, HSP::HSPManager& hsp,
                       ProcessorInterface::InterruptLine interrupt)
    : m_system(system), m_core_timing(core_timing), m_memory(memory), m_hsp(hsp),
      m_interrupt(interrupt)
{
}

DSPManager::~DSPManager() = default;

// The events are registered here and not in Reset, so that Reinit can replace the emulator and the
// ARAM without registering them twice.
void DSPManager::Init(bool hle)
{
  Reset(hle);
  CoreTiming::CoreTimingManager& core_timing = m_core_timing;
  m_event_type_generate_dsp_interrupt = core_timing.RegisterEvent(
      "DSPint", CoreTiming::Bind<&DSPManager::GenerateDSPInterruptCallback>(*this));
  m_event_type_complete_aram = core_timing.RegisterEvent(
      "ARAMint", CoreTiming::Bind<&DSPManager::CompleteARAMCallback>(*this));
}

void DSPManager::Reinit(bool hle)
{
  // Shutdown has to come first: it goes by the old wii_mode to decide whether the old ARAM is
  // freed, and Reset overwrites both the mode and the pointer.
  Shutdown();
  Reset(hle);
}

void DSPManager::Reset(bool hle)
{
  m_dsp_emulator = CreateDSPEmulator(m_system, hle);
  m_is_lle = m_dsp_emulator->IsLLE();
  // An emulator that cannot start (no usable DSP ROM) is dropped, which stops the boot.
  if (!m_dsp_emulator->Initialize(m_system.IsWii(), Config::Get(Config::MAIN_DSP_THREAD)))
  {
    ERROR_LOG_FMT(DSP, "The {} DSP could not be initialised",
                  m_is_lle ? "low-level" : "high-level");
    m_dsp_emulator.reset();
  }

  Memory::MemoryManager& memory = m_memory;
  if (m_system.IsWii())
  {
    // On the Wii, ARAM is a view of EXRAM, which the memory manager owns. The GameCube's block is
    // allocated below and belongs to this class. Its mask is the size minus one, which only works
    // while that size is a power of two.
    m_aram.wii_mode = true;
    m_aram.size = memory.GetExRamSizeReal();
    m_aram.mask = memory.GetExRamMask();
    m_aram.ptr = memory.GetEXRAM();
  }
  else
  {
    m_aram.wii_mode = false;
    m_aram.size = kGameCubeARAMSize;
    m_aram.mask = kGameCubeARAMSize - 1;
    m_aram.ptr = static_cast<u8*>(Common::AllocateMemoryPages(m_aram.size));
  }

  m_audio_dma = {};
  m_aram_dma = {};
  m_dsp_control = 0x0004;
  m_aram_info = 0;
  m_aram_mode = 0x0001;
  m_aram_refresh = 0x009C;
  m_dsp_slice = 0;
}

void DSPManager::Shutdown()
{
  // Only the GameCube's block is ours to free. Clearing the pointer makes a second call do
  // nothing.
  if (!m_aram.wii_mode && m_aram.ptr)
    Common::FreeMemoryPages(m_aram.ptr, m_aram.size);
  m_aram.ptr = nullptr;
  if (m_dsp_emulator)
  {
    m_dsp_emulator->Shutdown();
    m_dsp_emulator.reset();
  }
}

void DSPManager::DoState(PointerWrap& p)
{
  // EXRAM is not part of this state; on the Wii only the registers and the emulator are handled
  // here. The two DMA structures go through as raw bytes, so changing their layout changes the
  // saved format.
  if (!m_aram.wii_mode)
    p.DoArray(m_aram.ptr, m_aram.size);
  p.Do(m_dsp_control);
  p.DoPOD(m_audio_dma);
  p.DoPOD(m_aram_dma);
  p.Do(m_aram_info);
  p.Do(m_aram_mode);
  p.Do(m_aram_refresh);
  p.Do(m_dsp_slice);
  if (m_dsp_emulator)
    m_dsp_emulator->DoState(p);
}

// Lets a guest that polls a mailbox see the low-level DSP make progress before the next
// UpdateDSPSlice. The cycles are borrowed from the current slice, so the total stays the same: a
// slice of 200 allows two catch-ups and ends at 56, too little for a third.
void DSPManager::CatchUpLLE()
{
  if (m_is_lle && m_dsp_slice > kLLECatchUp)
  {
    m_dsp_emulator->Update(kLLECatchUp);
    m_dsp_slice -= kLLECatchUp;
  }
}

void DSPManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{
  // Bits outside the mask are dropped on a write. For the low address halves, 0xFFE0 keeps the
  // addresses multiples of 32, which the DMA loops count on.
  const auto masked = [&](u32 offset, u16* field, u16 mask)
  {
    mmio.Register<u16>(base | offset, MMIO::DirectRead<u16>(field),
                       MMIO::DirectWrite<u16>(field, mask));
  };

  mmio.Register<u16>(base | DSP_MAIL_TO_DSP_HI,
                     MMIO::ComplexRead<u16>(
                         [this](u32)
                         {
                           CatchUpLLE();
                           return m_dsp_emulator->ReadMailboxHigh(true);
                         }),
                     MMIO::ComplexWrite<u16>([this](u32, u16 value)
                                             { m_dsp_emulator->WriteMailboxHigh(true, value); }));
  mmio.Register<u16>(
      base | DSP_MAIL_TO_DSP_LO,
      MMIO::ComplexRead<u16>([this](u32) { return m_dsp_emulator->ReadMailboxLow(true); }),
      MMIO::ComplexWrite<u16>([this](u32, u16 value)
                              { m_dsp_emulator->WriteMailboxLow(true, value); }));
  mmio.Register<u16>(base | DSP_MAIL_FROM_DSP_HI,
                     MMIO::ComplexRead<u16>(
                         [this](u32)
                         {
                           CatchUpLLE();
                           return m_dsp_emulator->ReadMailboxHigh(false);
                         }),
                     MMIO::InvalidWrite<u16>());
  mmio.Register<u16>(
      base | DSP_MAIL_FROM_DSP_LO,
      MMIO::ComplexRead<u16>([this](u32) { return m_dsp_emulator->ReadMailboxLow(false); }),
      MMIO::InvalidWrite<u16>());
  mmio.Register<u16>(base | DSP_CONTROL,
                     MMIO::ComplexRead<u16>(
                         [this](u32)
                         {
                           // The emulator's bits are read live, since the DSP may have changed
                           // them after the guest's last write.
                           return static_cast<u16>(
                               (m_dsp_control & ~kEmulatorBits) |
                               (m_dsp_emulator->ReadControlRegister() & kEmulatorBits));
                         }),
                     MMIO::ComplexWrite<u16>([this](u32, u16 value) { WriteControl(value); }));

  masked(AR_INFO, &m_aram_info, 0x007F);
  mmio.Register<u16>(base | AR_MODE, MMIO::DirectRead<u16>(&m_aram_mode),
                     MMIO::InvalidWrite<u16>());
  masked(AR_REFRESH, &m_aram_refresh, 0x07FF);
  masked(AR_DMA_MMADDR_H, MMIO::HighPart(&m_aram_dma.mm_addr), 0x03FF);
  masked(AR_DMA_MMADDR_L, MMIO::LowPart(&m_aram_dma.mm_addr), 0xFFE0);
  masked(AR_DMA_ARADDR_H, MMIO::HighPart(&m_aram_dma.aram_addr), 0x03FF);
  masked(AR_DMA_ARADDR_L, MMIO::LowPart(&m_aram_dma.aram_addr), 0xFFE0);
  masked(AR_DMA_CNT_H, MMIO::HighPart(&m_aram_dma.count), 0x83FF);
  // Writing the low half of the count starts the transfer, so the addresses and the high half,
  // which carries the direction in its top bit, must be written before it.
  mmio.Register<u16>(base | AR_DMA_CNT_L, MMIO::DirectRead<u16>(MMIO::LowPart(&m_aram_dma.count)),
                     MMIO::ComplexWrite<u16>(
                         [this](u32, u16 value)
                         {
                           *MMIO::LowPart(&m_aram_dma.count) = value & 0xFFE0;
                           DoARAMDMA();
                         }));

  // The high half keeps 13 bits on the Wii and 10 on the GameCube, giving 29-bit and 26-bit
  // addresses.
  mmio.Register<u16>(base | AUDIO_DMA_START_HI,
                     MMIO::DirectRead<u16>(MMIO::HighPart(&m_audio_dma.source_address)),
                     MMIO::ComplexWrite<u16>(
                         [this](u32, u16 value) {
                           *MMIO::HighPart(&m_audio_dma.source_address) =
                               value & (m_system.IsWii() ? 0x1FFF : 0x03FF);
                         }));
  masked(AUDIO_DMA_START_LO, MMIO::LowPart(&m_audio_dma.source_address), 0xFFE0);
  mmio.Register<u16>(
      base | AUDIO_DMA_CONTROL_LEN, MMIO::DirectRead<u16>(&m_audio_dma.control),
      MMIO::ComplexWrite<u16>([this](u32, u16 value) { WriteAudioDMAControl(value); }));
  mmio.Register<u16>(base | AUDIO_DMA_BLOCKS_LEFT,
                     MMIO::ComplexRead<u16>(
                         [this](u32)
                         {
                           // The register counts the blocks after the current one: a 3-block
                           // transfer reads 2, 1, 0.
                           const u16 remaining = m_audio_dma.remaining_blocks_count;
                           return static_cast<u16>(remaining > 0 ? remaining - 1 : 0);
                         }),
                     MMIO::InvalidWrite<u16>());

  mmio.AdaptBlock(MMIO::Mapping::BlockAdapter::SplitWords, base, 0x1000);
}

void DSPManager::WriteControl(u16 value)
{
  // The emulator sees the write first, because its reply supplies the bits it owns in the merged
  // value.
  const u16 emulator_bits = m_dsp_emulator->WriteControlRegister(value);
  const u16 merged = static_cast<u16>((value & ~kEmulatorBits) | (emulator_bits & kEmulatorBits));

  // A DSP reset also stops audio DMA, so UpdateAudioDMA goes over to silence.
  if ((value & kDSPReset) != 0)
    m_audio_dma.control = 0;

  // Bits 0-2, 4, 6, 8, 10 and 11 are set as written; the three interrupt bits are cleared by
  // writing 1; the DMA-busy bit is the DMA engine's.
  constexpr u16 kCopied = 0x0007 | kAIDIntMask | kARIntMask | kDSPIntMask | 0x0C00;
  constexpr u16 kWriteOneToClear = kAIDInt | kARInt | kDSPInt;
  // With flags 0x0028 pending and no emulator bits set, writing 0x0008 clears bit 3 and leaves bit
  // 5, giving 0x0020. A guest can thus acknowledge one interrupt without losing another.
  u16 control = static_cast<u16>((m_dsp_control & ~kCopied) | (merged & kCopied));
  control &= static_cast<u16>(~(merged & kWriteOneToClear));
  // The top four bits are taken over as written so that the check below can see them.
  control = static_cast<u16>((control & 0x0FFF) | (value & 0xF000));
  m_dsp_control = control;

  if ((m_dsp_control & 0xF000) != 0)
  {
    PanicAlertFmt("DSPInterface (w) DSP state (CC00500A) gets a value with junk in the padding "
                  "{:08x}",
                  value);
  }
  UpdateInterrupts();
}

void DSPManager::WriteAudioDMAControl(u16 value)
{
  // The address and length are latched only when the enable bit goes from 0 to 1. A write during
  // playback just changes what UpdateAudioDMA loads when the current buffer ends.
  const bool already_enabled = (m_audio_dma.control & kAudioDMAEnable) != 0;
  m_audio_dma.control = value;
  if (!already_enabled && (value & kAudioDMAEnable) != 0)
  {
    m_audio_dma.current_source_address = m_audio_dma.source_address;
    m_audio_dma.remaining_blocks_count = value & 0x7FFF;
    INFO_LOG_FMT(AI, "Audio DMA configured: {} blocks from {:#010x}",
                 m_audio_dma.remaining_blocks_count, m_audio_dma.source_address);
    // The start of a buffer raises the interrupt too: its address is already latched, so the guest
    // can set up the next one while this one plays.
    m_core_timing.ScheduleEvent(200, m_event_type_generate_dsp_interrupt, INT_AID);
  }
}

void DSPManager::UpdateInterrupts()
{
  // Each mask bit sits just above its flag, so the shift lines them up: 0x0018 gives 0x000C &
  // 0x0018 = 0x0008 and raises the line, while 0x0008 alone gives 0.
  const bool set = ((m_dsp_control >> 1) & m_dsp_control & (kAIDInt | kARInt | kDSPInt)) != 0;
  m_interrupt.Set(set);
}

void DSPManager::GenerateDSPInterruptCallback(u64 userdata, s64)
{
  // The userdata is the flag bit itself; the mask keeps it from touching other control bits.
  m_dsp_control |= static_cast<u16>(userdata & (kAIDInt | kARInt | kDSPInt));
  UpdateInterrupts();
}

void DSPManager::ScheduleDSPInterrupt(DSPInterruptType type, int cycles_into_future)
{
  // FromThread::ANY allows calls from a DSP thread as well; the flag itself is set later, when the
  // event runs.
  m_core_timing.ScheduleEvent(cycles_into_future, m_event_type_generate_dsp_interrupt, type,
                              CoreTiming::FromThread::ANY);
}

void DSPManager::CompleteARAMCallback(u64, s64)
{
  // The busy bit falls in the same step in which the flag rises, so the guest never sees a
  // finished transfer still marked busy.
  m_dsp_control = static_cast<u16>((m_dsp_control & ~kDMAState) | kARInt);
  UpdateInterrupts();
}

void DSPManager::UpdateDSPSlice(int cycles)
{
  if (m_is_lle)
  {
    // The low-level DSP runs the slice granted last time, less what CatchUpLLE has used, and the
    // new cycles become the next slice. The remainder modulo 6 is carried over: a slice of 100
    // leaves 4 to add.
    m_dsp_emulator->Update(m_dsp_slice);
    m_dsp_slice = m_dsp_slice % 6 + cycles;
  }
  else
  {
    m_dsp_emulator->Update(cycles);
  }
}

void DSPManager::UpdateAudioDMA()
{
  static constexpr std::array<s16, kAudioDMAFrames * 2> kSilence{};
  // Silence of the same length is pushed while DMA is off, so the sink gets 8 frames per call
  // either way.
  if ((m_audio_dma.control & kAudioDMAEnable) == 0)
  {
    AudioCommon::PushDmaBuffer(m_system, kSilence.data(), kAudioDMAFrames);
    return;
  }

  Memory::MemoryManager& memory = m_memory;
  const u8* samples =
      memory.GetPointerForRange(m_audio_dma.current_source_address, kAudioDMABlockSize);
  AudioCommon::PushDmaBuffer(m_system, reinterpret_cast<const s16*>(samples), kAudioDMAFrames);

  // For a 3-block buffer at S, successive calls push S, S + 32 and S + 64; the third brings the
  // count to 0 and goes on to the reload. A length of 0 skips this step and reloads after every
  // block.
  if (m_audio_dma.remaining_blocks_count != 0)
  {
    m_audio_dma.current_source_address += kAudioDMABlockSize;
    --m_audio_dma.remaining_blocks_count;
    if (m_audio_dma.remaining_blocks_count != 0)
      return;
  }
  // The guest is expected to have the next buffer ready: the DMA repeats until it is stopped.
  m_audio_dma.current_source_address = m_audio_dma.source_address;
  // The registers are read again here, so an address or length written during playback takes
  // effect now.
  m_audio_dma.remaining_blocks_count = m_audio_dma.control & 0x7FFF;
  m_dsp_control |= kAIDInt;
  UpdateInterrupts();
}

void DSPManager::DoARAMDMA()
{
  // The top bit of the count is the direction. 0x1000 bytes are 128 blocks and take 128 * 246 =
  // 31488 cycles to complete; a count of 0 copies nothing but still raises the interrupt.
  const u32 byte_count = m_aram_dma.count & 0x7FFFFFFF;
  m_dsp_control |= kDMAState;
  m_core_timing.ScheduleEvent((byte_count / 32) * kTicksPerARAMBlock, m_event_type_complete_aram);

  // A transfer leaves both addresses advanced, so one started without rewriting them continues
  // where the last ended. The masks bring back an address that ran past 64 MiB.
  m_aram_dma.mm_addr &= kDMAAddressMask;
  m_aram_dma.aram_addr &= kDMAAddressMask;
  Memory::MemoryManager& memory = m_memory;
  u8* const ram = memory.GetRAM();
  const u32 ram_size = memory.GetRamSizeReal();
  const bool to_main_memory = (m_aram_dma.count & kARAMToMainMemory) != 0;

  // Only the start address chooses between ARAM and the HSP device. A transfer that begins inside
  // ARAM and runs off its end wraps round through the mask.
  if (m_aram_dma.aram_addr < m_aram.size)
  {
    // Blocks whose main-memory side lies past RAM are dropped rather than copied.
    bool clipped = false;
    // The count is a multiple of 32 by the register masks, so steps of 8 reach exactly 0; any
    // other remainder would wrap below it and keep the loop going.
    for (u32 left = byte_count; left != 0; left -= 8)
    {
      const u32 mm = m_aram_dma.mm_addr;
      const u32 aram = m_aram_dma.aram_addr & m_aram.mask;
      if (ram == nullptr || mm + 8 > ram_size)
      {
        clipped = true;
      }
      else if (to_main_memory)
      {
        std::memcpy(ram + mm, m_aram.ptr + aram, 8);
      }
      else
      {
        std::memcpy(m_aram.ptr + aram, ram + mm, 8);
        // A write to 0x1000 also lands at 0x401000. Reads need no such case, as both copies are
        // kept.
        if ((m_aram_info & 0xF) == kMirroredARAMInfo && m_aram_dma.aram_addr < kMirroredARAMSize)
          std::memcpy(m_aram.ptr + ((m_aram_dma.aram_addr + kMirroredARAMSize) & m_aram.mask),
                      ram + mm, 8);
      }
      m_aram_dma.mm_addr += 8;
      m_aram_dma.aram_addr += 8;
    }
    if (clipped)
    {
      WARN_LOG_FMT(DSP,
                   "ARAM DMA of {:#x} bytes runs past main memory; the rest was "
                   "dropped",
                   byte_count);
    }
  }
  else if (!m_aram.wii_mode)
  {
    // The whole main-memory range is looked up once. If there is no pointer for it, nothing is
    // moved, yet the completion event is already scheduled and the guest still gets its interrupt.
    u8* host = memory.GetPointerForRange(m_aram_dma.mm_addr, byte_count);
    if (host != nullptr)
    {
      HSP::HSPManager& hsp = m_hsp;
      for (u32 done = 0; done < byte_count; done += 32)
      {
        if (to_main_memory)
          hsp.Read(m_aram_dma.aram_addr, host + done);
        else
          hsp.Write(m_aram_dma.aram_addr, host + done);
        m_aram_dma.mm_addr += 32;
        m_aram_dma.aram_addr += 32;
      }
    }
  }
  // The count reads as 0 after the copy, with the direction bit kept for the next transfer.
  m_aram_dma.count &= kARAMToMainMemory;
}

u8 DSPManager::ReadARAM(u32 address) const
{
  // On the Wii, an address with bit 28 clear means main memory, and one past the real RAM size
  // reads as 0. Addresses with the bit set fall through to EXRAM.
  if (m_aram.wii_mode && (address & 0x10000000) == 0)
  {
    const Memory::MemoryManager& memory = m_memory;
    const u32 offset = address & memory.GetRamMask();
    return offset < memory.GetRamSizeReal() ? memory.GetRAM()[offset] : 0;
  }
  return m_aram.ptr[address & m_aram.mask];
}

void DSPManager::WriteARAM(u8 value, u32 address)
{
  // The mask brings any address into the block, so no range check is needed. Bit 28 plays no part
  // here, unlike in ReadARAM.
  m_aram.ptr[address & m_aram.mask] = value;
}
} // namespace DSP
