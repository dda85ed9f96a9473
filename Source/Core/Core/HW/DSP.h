#pragma once

#include <memory>

#include "Common/CommonTypes.h"
#include "Core/HW/ProcessorInterface.h"

class PointerWrap;

namespace Core
{
class System;
}
namespace CoreTiming
{
class CoreTimingManager;
struct EventType;
} // namespace CoreTiming
namespace HSP
{
class HSPManager;
}
namespace Memory
{
class MemoryManager;
}
namespace MMIO
{
class Mapping;
}

namespace DSP
{
class DSPEmulator;

enum DSPInterruptType : u16
{
  INT_DSP = 0x80,
  INT_ARAM = 0x20,
  INT_AID = 0x08,
};

// The interface between the CPU and the audio DSP: mailboxes, the control register, the
// auxiliary RAM with its DMA engine, and the audio DMA to the mixer.
class DSPManager
{
public:
  static constexpr u32 kGameCubeARAMSize = 0x1000000;

  // Control register bits.
  static constexpr u16 kDSPReset = 0x0001;
  static constexpr u16 kAIDInt = 0x0008;
  static constexpr u16 kAIDIntMask = 0x0010;
  static constexpr u16 kARInt = 0x0020;
  static constexpr u16 kARIntMask = 0x0040;
  static constexpr u16 kDSPInt = 0x0080;
  static constexpr u16 kDSPIntMask = 0x0100;
  static constexpr u16 kDMAState = 0x0200;
  // Bits the DSP emulator owns.
  static constexpr u16 kEmulatorBits = 0x0C07;

  // `system` tells the console kind, makes the DSP emulator and takes the audio DMA.
  DSPManager(Core::System& system, CoreTiming::CoreTimingManager& core_timing,
             Memory::MemoryManager& memory, HSP::HSPManager& hsp,
             ProcessorInterface::InterruptLine interrupt);
  DSPManager(const DSPManager&) = delete;
  DSPManager& operator=(const DSPManager&) = delete;
  ~DSPManager();

  void Init(bool hle);
  void Reinit(bool hle);
  void Shutdown();
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);
  void DoState(PointerWrap& p);

  DSPEmulator* GetDSPEmulator() const { return m_dsp_emulator.get(); }

  // Any thread: raises one of the three interrupt bits that many cycles from now.
  void ScheduleDSPInterrupt(DSPInterruptType type, int cycles_into_future);

  u8 ReadARAM(u32 address) const;
  void WriteARAM(u8 value, u32 address);
  u8* GetARAMPtr() const { return m_aram.ptr; }
  u32 GetARAMSize() const { return m_aram.size; }

  void UpdateAudioDMA();
  void UpdateDSPSlice(int cycles);

  u16 GetControlRegister() const { return m_dsp_control; }

private:
  struct ARAMInfo
  {
    bool wii_mode = false;
    u32 size = 0;
    u32 mask = 0;
    u8* ptr = nullptr;
  };

  struct AudioDMA
  {
    u32 current_source_address = 0;
    u16 remaining_blocks_count = 0;
    u16 padding0 = 0;
    u32 source_address = 0;
    u16 control = 0;
    u16 padding1 = 0;
  };
  static_assert(sizeof(AudioDMA) == 16);

  struct ARAM_DMA
  {
    u32 mm_addr = 0;
    u32 aram_addr = 0;
    u32 count = 0;
  };
  static_assert(sizeof(ARAM_DMA) == 12);

  void Reset(bool hle);
  void UpdateInterrupts();
  void WriteControl(u16 value);
  void WriteAudioDMAControl(u16 value);
  void DoARAMDMA();
  void CatchUpLLE();

  void GenerateDSPInterruptCallback(u64 userdata, s64 cycles_late);
  void CompleteARAMCallback(u64 userdata, s64 cycles_late);

  ARAMInfo m_aram;
  AudioDMA m_audio_dma;
  ARAM_DMA m_aram_dma;
  u16 m_dsp_control = 0;
  u16 m_aram_info = 0;
  u16 m_aram_mode = 0;
  u16 m_aram_refresh = 0;
  int m_dsp_slice = 0;
  std::unique_ptr<DSPEmulator> m_dsp_emulator;
  bool m_is_lle = false;
  CoreTiming::EventType* m_event_type_generate_dsp_interrupt = nullptr;
  CoreTiming::EventType* m_event_type_complete_aram = nullptr;
  Core::System& m_system;
  CoreTiming::CoreTimingManager& m_core_timing;
  Memory::MemoryManager& m_memory;
  HSP::HSPManager& m_hsp;
  ProcessorInterface::InterruptLine m_interrupt;
};
} // namespace DSP
