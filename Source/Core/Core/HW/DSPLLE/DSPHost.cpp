#include "Core/DSP/DSPHost.h"

#include "Common/Config/Config.h"
#include "Common/Hash.h"
#include "Common/Logging/Log.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/DSP/DSPCodeUtil.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPSymbols.h"
#include "Core/HW/DSP.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/System.h"

namespace DSP::Host
{
namespace
{
constexpr u16 kIRAMStart = 0x0000;
constexpr u16 kIRAMEnd = 0x0FFF;
constexpr u16 kIROMStart = 0x8000;
constexpr u16 kIROMEnd = 0x8FFF;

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

u8 ReadARAM(u32 address)
{
  const DSPManager& dsp = Core::System::GetInstance().GetDSP();
  // A core run without the console's hardware has no audio RAM.
  return dsp.GetARAMPtr() != nullptr ? dsp.ReadARAM(address) : 0;
}

void WriteARAM(u8 value, u32 address)
{
  DSPManager& dsp = Core::System::GetInstance().GetDSP();
  if (dsp.GetARAMPtr() != nullptr)
    dsp.WriteARAM(value, address);
}

u8* GetGuestMemory(u32 guest_address, u64 length)
{
  return Core::System::GetInstance().GetMemory().GetPointerForRange(guest_address, length);
}

void RaiseInterrupt()
{
  Core::System::GetInstance().GetDSP().ScheduleDSPInterrupt(INT_DSP, 0);
}

u64 GetFakeTimeBase()
{
  return Core::System::GetInstance().GetSystemTimers().GetFakeTimeBase();
}

void ForceExceptionCheck(s64 cycles)
{
  Core::System::GetInstance().GetCoreTiming().ForceExceptionCheck(cycles);
}

bool IsOnThread()
{
  return Config::Get(Config::MAIN_DSP_THREAD);
}

void OnCodeLoaded(DSPCore& core, u32 guest_address, std::size_t length)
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

void OnCodeLoaded(DSPCore& core, const u8* code, std::size_t length)
{
  DSPState& state = core.GetDSPState();
  state.iram_crc = Common::HashRotateXor(code, length);
  if (Config::Get(Config::MAIN_DUMP_UCODE))
    DumpMicrocode(code, length, state.iram_crc);
  NOTICE_LOG_FMT(DSPLLE, "g_dsp.iram_crc: {:08x}", state.iram_crc);
  Reanalyze(core);
}
} // namespace DSP::Host
