/*
 * Connects the DSP core to the console around it: audio RAM, guest memory, the DSP interrupt, the
 * time base and the exception check. These calls test the manager pointer they need and, without
 * one, do nothing or answer 0 or null. When new microcode arrives, its bytes are hashed, dumped if
 * the setting asks for it, and the core's symbols, recompiled code and analysis are rebuilt.
 */
#include "Core/DSP/DSPHost.h"

#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Common/Math/Hash.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/DSP/DSPCodeUtil.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPSymbols.h"
#include "Core/HW/DSP.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"

namespace DSP
{
namespace
{
constexpr u16 kIRAMStart = 0x0000;
constexpr u16 kIRAMEnd = 0x0FFF;
constexpr u16 kIROMStart = 0x8000;
constexpr u16 kIROMEnd = 0x8FFF;

// What was derived from the old instruction memory is stale once new code is loaded, so symbols,
// recompiled code and analysis are replaced together; leaving one out would pair new code with old
// results.
void Reanalyze(DSPCore& core)
{
  DSPState& state = core.GetDSPState();
  Symbols::Clear();
  Symbols::DisassembleRange(state, kIRAMStart, kIRAMEnd);
  Symbols::DisassembleRange(state, kIROMStart, kIROMEnd);
  core.InvalidateJITCode();
  core.GetAnalyzer().Analyze(state);
}
} // namespace

Host::Host(DSPManager& dsp, Memory::MemoryManager& memory,
           SystemTimers::SystemTimersManager& timers, CoreTiming::CoreTimingManager& core_timing)
    : m_dsp(&dsp), m_memory(&memory), m_timers(&timers), m_core_timing(&core_timing)
{
}

u8 Host::ReadARAM(u32 address) const
{
  // A console that has not set up its hardware has no audio RAM either.
  return m_dsp != nullptr && m_dsp->GetARAMPtr() != nullptr ? m_dsp->ReadARAM(address) : 0;
}

void Host::WriteARAM(u8 value, u32 address) const
{
  if (m_dsp != nullptr && m_dsp->GetARAMPtr() != nullptr)
    m_dsp->WriteARAM(value, address);
}

u8* Host::GetGuestMemory(u32 guest_address, u64 length) const
{
  return m_memory != nullptr ? m_memory->GetPointerForRange(guest_address, length) : nullptr;
}

void Host::RaiseInterrupt() const
{
  if (m_dsp != nullptr)
    m_dsp->ScheduleDSPInterrupt(INT_DSP, 0);
}

u64 Host::GetFakeTimeBase() const
{
  return m_timers != nullptr ? m_timers->GetFakeTimeBase() : 0;
}

void Host::ForceExceptionCheck(s64 cycles) const
{
  if (m_core_timing != nullptr)
    m_core_timing->ForceExceptionCheck(cycles);
}

bool Host::IsOnThread() const
{
  return Config::Get(Config::MAIN_DSP_THREAD);
}

// Without guest memory behind the address there is nothing to hash: the CRC becomes 0, but the
// analysis still runs on what instruction memory holds.
void Host::OnCodeLoaded(DSPCore& core, u32 guest_address, std::size_t length) const
{
  const u8* code = GetGuestMemory(guest_address, length);
  if (code != nullptr)
  {
    OnCodeLoaded(core, code, length);
    return;
  }
  core.GetDSPState().iram_crc = 0;
  NOTICE_LOG_FMT(DSPLLE, "g_dsp.iram_crc: {:08x} (no guest code at {:#010x}, {:#x} bytes)", 0,
                 guest_address, length);
  Reanalyze(core);
}

void Host::OnCodeLoaded(DSPCore& core, const u8* code, std::size_t length) const
{
  DSPState& state = core.GetDSPState();
  // Stored before the dump, which is given this hash along with the bytes.
  state.iram_crc = Common::HashRotateXor(code, length);
  if (Config::Get(Config::MAIN_DUMP_UCODE))
    DumpMicrocode(code, length, state.iram_crc);
  NOTICE_LOG_FMT(DSPLLE, "g_dsp.iram_crc: {:08x}", state.iram_crc);
  Reanalyze(core);
}
} // namespace DSP
