#include "Core/State.h"

#include <string_view>

#include <fmt/format.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Common/Logging/Log.h"
#include "Core/CoreTiming.h"
#include "Core/HW/HW.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"

namespace State
{
namespace
{
// Until the on-screen display exists, messages meant for the player go to the log.
void ShowMessage(std::string_view text, u32 milliseconds, u32 argb)
{
  NOTICE_LOG_FMT(CORE, "{} ({} ms, colour {:08X})", text, milliseconds, argb);
}

constexpr u32 kColorRed = 0xFFFF0000;
constexpr u32 kColorYellow = 0xFFFFFF30;
} // namespace

void DoState(Core::System& system, PointerWrap& p)
{
  const bool is_wii = system.IsWii() || system.IsMIOS();
  bool state_is_wii = is_wii;
  p.Do(state_is_wii);
  if (p.IsReadMode() && state_is_wii != is_wii)
  {
    ShowMessage(fmt::format("Cannot load a savestate created under {} mode in {} mode",
                            state_is_wii ? "Wii" : "GC", is_wii ? "Wii" : "GC"),
                5000, kColorRed);
    p.SetMeasureMode();
    return;
  }

  const Memory::MemoryManager& memory = system.GetMemory();
  const u32 mem1_size = memory.GetRamSizeReal();
  const u32 mem2_size = memory.GetExRamSizeReal();
  u32 state_mem1_size = mem1_size;
  u32 state_mem2_size = mem2_size;
  p.Do(state_mem1_size);
  p.Do(state_mem2_size);
  if (p.IsReadMode() && (state_mem1_size != mem1_size || state_mem2_size != mem2_size))
  {
    ShowMessage(fmt::format("Memory size mismatch!\n"
                            "Current | MEM1 {:08X} ({:3}MB)    MEM2 {:08X} ({:3}MB)\n"
                            "State   | MEM1 {:08X} ({:3}MB)    MEM2 {:08X} ({:3}MB)",
                            mem1_size, mem1_size >> 20, mem2_size, mem2_size >> 20, state_mem1_size,
                            state_mem1_size >> 20, state_mem2_size, state_mem2_size >> 20),
                2000, kColorYellow);
    p.SetMeasureMode();
    return;
  }

  // Sections of components that are not part of the machine yet keep only their marker.
  p.DoMarker("Movie");
  p.DoMarker("video_backend");

  system.GetCoreTiming().DoState(p);
  p.DoMarker("CoreTiming");

  HW::DoState(system, p);
  p.DoMarker("HW");

  p.DoMarker("PowerPC");
  p.DoMarker("Wiimote");
  p.DoMarker("Gecko");
}
} // namespace State
