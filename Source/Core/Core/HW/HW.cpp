#include "Core/HW/HW.h"

#include <array>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/CoreTiming.h"
#include "Core/Debugger/MemoryView.h"
#include "Core/HW/AudioInterface.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/HSP/HSP.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/MemoryInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoInterface.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/IOS.h"
#include "Core/State.h"
#include "Core/System.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/PixelEngine.h"

namespace HW
{
namespace
{
// One hardware block: its lifecycle verbs and where its registers sit. A null verb is one the
// block does not have here (the video blocks start and save with the video backend).
struct Block
{
  // Also the savestate marker written after the block's state.
  const char* name;
  void (*init)(Core::System& system, const Sram* override_sram);
  void (*shutdown)(Core::System& system);
  void (*do_state)(Core::System& system, PointerWrap& p);
  // Place in the savestate section, or -1 for a block that saves nothing there.
  int state_place;
  // Registers the block at `base`; `wii_window` tells the Hollywood mirror from the GameCube
  // window for the one block whose registers differ between them.
  void (*register_mmio)(Core::System& system, MMIO::Mapping& mmio, u32 base, bool wii_window);
  u32 gamecube_base;
  // 0 when the block has no Wii mirror.
  u32 wii_base;
  // Started, saved and mapped on Wii only; taken down on both consoles, as always.
  bool wii_only;
};

template <auto Get> void Save(Core::System& system, PointerWrap& p)
{
  (system.*Get)().DoState(p);
}

template <auto Get> void Map(Core::System& system, MMIO::Mapping& mmio, u32 base, bool)
{
  (system.*Get)().RegisterMMIO(mmio, base);
}

template <auto Get> void InitPlain(Core::System& system, const Sram*)
{
  (system.*Get)().Init();
}

template <auto Get> void ShutdownPlain(Core::System& system)
{
  (system.*Get)().Shutdown();
}

using S = Core::System;

// The rows are in start-up order and shutdown runs them backwards: later blocks use earlier
// ones while they start and until they stop. The savestate order is older than the start-up
// order and is the layout of the hardware section, which existing savestates fix, so each row
// names its place in it. Register maps do not overlap, so mapping follows the rows.
constexpr std::array kBlocks = {
    Block{"CommandProcessor", nullptr, nullptr, nullptr, -1, Map<&S::GetCommandProcessor>,
          0x0C000000, 0, false},
    Block{"PixelEngine", nullptr, nullptr, nullptr, -1, Map<&S::GetPixelEngine>, 0x0C001000, 0,
          false},
    Block{"AudioInterface", InitPlain<&S::GetAudioInterface>, ShutdownPlain<&S::GetAudioInterface>,
          Save<&S::GetAudioInterface>, 9, Map<&S::GetAudioInterface>, 0x0C006C00, 0x0D006C00,
          false},
    Block{"VideoInterface", InitPlain<&S::GetVideoInterface>, nullptr, Save<&S::GetVideoInterface>,
          2, Map<&S::GetVideoInterface>, 0x0C002000, 0, false},
    Block{"SerialInterface", InitPlain<&S::GetSerialInterface>,
          ShutdownPlain<&S::GetSerialInterface>, Save<&S::GetSerialInterface>, 3,
          Map<&S::GetSerialInterface>, 0x0C006400, 0x0D006400, false},
    Block{"ProcessorInterface", InitPlain<&S::GetProcessorInterface>, nullptr,
          Save<&S::GetProcessorInterface>, 4, Map<&S::GetProcessorInterface>, 0x0C003000, 0, false},
    Block{"ExpansionInterface",
          [](S& system, const Sram* override_sram)
          { system.GetExpansionInterface().Init(override_sram); },
          ShutdownPlain<&S::GetExpansionInterface>, Save<&S::GetExpansionInterface>, 8,
          Map<&S::GetExpansionInterface>, 0x0C006800, 0x0D006800, false},
    Block{"HSP", InitPlain<&S::GetHSP>, ShutdownPlain<&S::GetHSP>, Save<&S::GetHSP>, 10, nullptr, 0,
          0, false},
    Block{"Memory", InitPlain<&S::GetMemory>, ShutdownPlain<&S::GetMemory>, Save<&S::GetMemory>, 0,
          nullptr, 0, 0, false},
    Block{"MemoryInterface", InitPlain<&S::GetMemoryInterface>,
          ShutdownPlain<&S::GetMemoryInterface>, Save<&S::GetMemoryInterface>, 1,
          Map<&S::GetMemoryInterface>, 0x0C004000, 0, false},
    Block{"DSP",
          [](S& system, const Sram*) { system.GetDSP().Init(Config::Get(Config::MAIN_DSPHLE)); },
          ShutdownPlain<&S::GetDSP>, Save<&S::GetDSP>, 5, Map<&S::GetDSP>, 0x0C005000, 0, false},
    Block{"DVDInterface", InitPlain<&S::GetDVDInterface>, ShutdownPlain<&S::GetDVDInterface>,
          Save<&S::GetDVDInterface>, 6,
          [](S& system, MMIO::Mapping& mmio, u32 base, bool wii_window)
          { system.GetDVDInterface().RegisterMMIO(mmio, base, wii_window); },
          0x0C006000, 0x0D006000, false},
    Block{"GPFifo", InitPlain<&S::GetGPFifo>, nullptr, Save<&S::GetGPFifo>, 7, nullptr, 0, 0,
          false},
    Block{"CPU",
          [](S& system, const Sram*)
          { system.GetCPU().Init(static_cast<int>(Config::Get(Config::MAIN_CPU_CORE))); },
          ShutdownPlain<&S::GetCPU>, nullptr, -1, nullptr, 0, 0, false},
    Block{"SystemTimers", InitPlain<&S::GetSystemTimers>, ShutdownPlain<&S::GetSystemTimers>,
          nullptr, -1, nullptr, 0, 0, false},
    // The savestate marker of the Wii IPC names the IOS kernel, whose state follows the IPC's.
    Block{"IOS", InitPlain<&S::GetWiiIPC>, ShutdownPlain<&S::GetWiiIPC>,
          [](S& system, PointerWrap& p)
          {
            system.GetWiiIPC().DoState(p);
            if (IOS::HLE::EmulationKernel* ios = system.GetIOS())
              ios->DoState(p);
          },
          11, Map<&S::GetWiiIPC>, 0, 0x0D000000, true},
    // The kernel takes the requests the IPC block posts.
    Block{"IOSKernel", [](S& system, const Sram*) { system.StartIOS(); },
          [](S& system) { system.EndIOS(); }, nullptr, -1, nullptr, 0, 0, true},
};

constexpr int CountSaved()
{
  int count = 0;
  for (const Block& block : kBlocks)
    count += block.state_place >= 0 ? 1 : 0;
  return count;
}

// The savestate order, from the rows' places; each place is taken by exactly one row.
constexpr std::array<const Block*, CountSaved()> SavestateOrder()
{
  std::array<const Block*, CountSaved()> order{};
  for (const Block& block : kBlocks)
  {
    if (block.state_place >= 0)
      order[block.state_place] = &block;
  }
  return order;
}
constexpr auto kSavestateOrder = SavestateOrder();

constexpr bool EveryPlaceTaken()
{
  for (const Block* block : kSavestateOrder)
  {
    if (block == nullptr)
      return false;
  }
  return true;
}
static_assert(EveryPlaceTaken(), "two blocks claim one savestate place");

bool Present(const Core::System& system, const Block& block)
{
  return !block.wii_only || system.IsWii();
}
} // namespace

// The scheduler and the savestate machinery frame the blocks: they come first and leave last.
// The system timers read the clock rates before any block starts and start their events after
// every block has. The debugger's address spaces bind once the register map exists.
void Init(Core::System& system, const Sram* override_sram)
{
  system.GetCoreTiming().Init();
  system.GetSystemTimers().PreInit();
  State::Init(system);
  for (const Block& block : kBlocks)
  {
    if (block.init != nullptr && Present(system, block))
      block.init(system, override_sram);
  }
  RegisterMMIO(system);
  MemoryView::Bind(system);
}

void Shutdown(Core::System& system)
{
  MemoryView::Unbind();
  for (auto it = kBlocks.rbegin(); it != kBlocks.rend(); ++it)
  {
    if (it->shutdown != nullptr)
      it->shutdown(system);
  }
  State::Shutdown();
  system.GetCoreTiming().Shutdown();
}

void RegisterMMIO(Core::System& system)
{
  MMIO::Mapping& mmio = system.GetMemory().ResetMMIOMapping();
  for (const Block& block : kBlocks)
  {
    if (block.register_mmio == nullptr || !Present(system, block))
      continue;
    if (block.gamecube_base != 0)
      block.register_mmio(system, mmio, block.gamecube_base, false);
    if (block.wii_base != 0 && system.IsWii())
      block.register_mmio(system, mmio, block.wii_base, true);
  }
}

void DoState(Core::System& system, PointerWrap& p)
{
  for (const Block* block : kSavestateOrder)
  {
    if (!Present(system, *block))
      continue;
    block->do_state(system, p);
    p.DoMarker(block->name);
  }
  p.DoMarker("WIIHW");
}
} // namespace HW
