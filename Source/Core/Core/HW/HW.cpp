#include "Core/HW/HW.h"

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/MemoryInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SystemTimers.h"
#include "Core/State.h"
#include "Core/System.h"

// The three orders are fixed: later blocks use earlier ones while they start, and the
// savestate order is the layout of the hardware section. Blocks take their place in them as
// they are built: audio, video and serial interfaces before the processor
// interface; expansion interface and high-speed port before memory; DSP and DVD interfaces
// after the memory interface; the Wii IPC and IOS kernel after the system timers.
namespace HW
{
void Init(Core::System& system)
{
  system.GetCoreTiming().Init();
  system.GetSystemTimers().PreInit();
  State::Init(system);
  system.GetProcessorInterface().Init();
  system.GetMemory().Init();
  system.GetMemoryInterface().Init();
  system.GetGPFifo().Init();
  system.GetCPU().Init(static_cast<int>(Config::Get(Config::MAIN_CPU_CORE)));
  system.GetSystemTimers().Init();
  system.GetMemory().InitMMIO(system);
}

void Shutdown(Core::System& system)
{
  system.GetSystemTimers().Shutdown();
  system.GetCPU().Shutdown();
  system.GetMemoryInterface().Shutdown();
  system.GetMemory().Shutdown();
  State::Shutdown();
  system.GetCoreTiming().Shutdown();
}

void DoState(Core::System& system, PointerWrap& p)
{
  system.GetMemory().DoState(p);
  p.DoMarker("Memory");
  system.GetMemoryInterface().DoState(p);
  p.DoMarker("MemoryInterface");
  system.GetProcessorInterface().DoState(p);
  p.DoMarker("ProcessorInterface");
  system.GetGPFifo().DoState(p);
  p.DoMarker("GPFifo");
  p.DoMarker("WIIHW");
}
} // namespace HW
