/*
 * Turns block accesses into register operations, with address bits 20 to 27 selecting the
 * register. Reads of known registers fill the whole 32-byte block, and most writes take their
 * value from its last bytes. Run requests, keys and data go on to the core, while the ID block,
 * control byte, interrupt flags and buffers are kept here. Writes that change the control byte or
 * the flags end in UpdateInterrupt, so the processor's interrupt line follows them.
 */
#include "Core/HW/HSP/HSP_DeviceGBPlayer.h"

#include <cstring>

#include "Common/ChunkFile.h"
#include "Common/Logging/Log.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/System.h"

namespace HSP
{
namespace
{
constexpr u32 kBlockSize = 32;
constexpr u8 kRunRequest = 0x0C;
constexpr u8 kInterruptMask = 0x10;
constexpr u16 kInterruptPending = 0x8000;
} // namespace

NullGBPlayerCore::NullGBPlayerCore(Core::System&, CHSPDevice_GBPlayer&) {}

CHSPDevice_GBPlayer::CHSPDevice_GBPlayer(Core::System& system)
    : IHSPDevice(HSPDeviceType::GBPlayer), m_system(system),
      m_core(std::make_unique<NullGBPlayerCore>(system, *this))
{
}

CHSPDevice_GBPlayer::~CHSPDevice_GBPlayer() = default;

void CHSPDevice_GBPlayer::Read(u32 address, u8* destination)
{
  const u32 reg = (address >> 20) & 0xFF;
  // A block covers eight buffer entries, so the index moves in steps of 8: offset 0x40 starts at
  // entry 16. The highest start is 0x3F8, whose eight entries end at 1023.
  const u32 index = (address >> 2) & 0x3F8;
  switch (reg)
  {
  case 0x10:
    std::memcpy(destination, m_id_block.data(), kBlockSize);
    break;
  case 0x11:
    for (u32 i = 0; i < 8; ++i)
    {
      const u16 value = m_word_buffer[(index + i) % m_word_buffer.size()];
      // Each half of the value is sent twice: 0x1234 becomes 12 12 34 34.
      destination[4 * i] = destination[4 * i + 1] = static_cast<u8>(value >> 8);
      destination[4 * i + 2] = destination[4 * i + 3] = static_cast<u8>(value);
    }
    break;
  case 0x14:
    // The two low bits are worked out from the core on each read: 2 while it runs, plus 1 while it
    // is not halted.
    if (m_core->IsRunning())
    {
      m_control |= 0x02;
      if (m_core->IsHalted())
        m_control &= ~0x01;
      else
        m_control |= 0x01;
    }
    else
    {
      m_control &= ~0x03;
    }
    std::memset(destination, m_control, kBlockSize);
    break;
  case 0x15:
    std::memset(destination, m_core->ReadByte(), kBlockSize);
    break;
  case 0x18:
    for (u32 i = 0; i < 8; ++i)
      std::memset(destination + 4 * i, m_byte_buffer[(index + i) % m_byte_buffer.size()], 4);
    break;
  case 0x19:
  {
    const u32 word = m_core->ReadWord();
    for (u32 i = 0; i < 8; ++i)
    {
      for (u32 b = 0; b < 4; ++b)
        destination[4 * i + b] = static_cast<u8>(word >> (8 * b));
    }
    break;
  }
  case 0x1D:
  {
    const u32 f = m_interrupt_flags;
    const u32 word = ((f >> 8) << 24) | ((f >> 8) << 16) | (f & 0x7FFF);
    for (u32 i = 0; i < 8; ++i)
    {
      for (u32 b = 0; b < 4; ++b)
        destination[4 * i + b] = static_cast<u8>(word >> (24 - 8 * b));
    }
    break;
  }
  default:
    WARN_LOG_FMT(HSP, "GBPlayer: Unknown read from 0x{:08x}", address);
    break;
  }
}

void CHSPDevice_GBPlayer::Write(u32 address, const u8* source)
{
  const u32 reg = (address >> 20) & 0xFF;
  switch (reg)
  {
  case 0x10:
    // Kept inverted, so a later read returns the complement of what was written.
    for (u32 i = 0; i < kBlockSize; ++i)
      m_id_block[i] = static_cast<u8>(~source[i]);
    break;
  case 0x14:
  {
    const u8 b = source[31];
    // Compares with the old control byte, so this must come before the assignment below. Going
    // from 0x00 to 0x04 resets the core, 0x04 to 0x0C does nothing, and 0x0C to 0x00 stops it.
    if ((m_control & kRunRequest) == 0 && (b & kRunRequest) != 0)
    {
      INFO_LOG_FMT(HSP, "GBPlayer: Reset");
      m_core->Reset();
    }
    else if ((m_control & kRunRequest) != 0 && (b & kRunRequest) == 0)
    {
      INFO_LOG_FMT(HSP, "GBPlayer: Stop");
      m_core->Stop();
    }
    // The low two bits report the core's state and cannot be written.
    m_control = b & 0xFC;
    UpdateInterrupt();
    break;
  }
  case 0x15:
    m_core->WriteByte(source[31]);
    break;
  case 0x19:
    m_core->WriteWord((u32{source[28]} << 24) | (u32{source[29]} << 16) | (u32{source[30]} << 8) |
                      source[31]);
    break;
  case 0x1C:
    // The two bits of byte 30 swap places on the way: 1 becomes key bit 9 and 2 becomes key bit 8.
    m_core->SetKeys(
        static_cast<u16>(((source[30] & 1) << 9) | ((source[30] & 2) << 7) | source[31]));
    break;
  case 0x1D:
    // Writing a 1 clears that flag: with flags 0x8001, writing 0x8000 leaves 0x0001 and lowers the
    // interrupt.
    m_interrupt_flags &= static_cast<u16>(~((source[30] << 8) | source[31]));
    UpdateInterrupt();
    break;
  default:
    WARN_LOG_FMT(HSP, "GBPlayer: Unknown write to 0x{:08x}", address);
    break;
  }
}

void CHSPDevice_GBPlayer::UpdateInterrupt()
{
  // A set mask bit holds the interrupt back without clearing the flag, so unmasking later raises
  // it.
  const bool set = (m_control & kInterruptMask) == 0 && (m_interrupt_flags & kInterruptPending);
  m_system.GetProcessorInterface().SetInterrupt(ProcessorInterface::INT_CAUSE_HSP, set);
}

void CHSPDevice_GBPlayer::DoState(PointerWrap& p)
{
  // States made with a working GBA core hold 1 here and cannot load into the null core.
  p.DoMarker("Have mGBA", 0);
  p.Do(m_id_block);
  p.Do(m_control);
  p.Do(m_interrupt_flags);
  p.Do(m_word_buffer);
  p.Do(m_byte_buffer);
  m_core->DoState(p);
}
} // namespace HSP
