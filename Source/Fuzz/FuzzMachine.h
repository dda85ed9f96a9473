#pragma once

// The emulated console that the machine-level targets run their inputs against, started once
// per process: the configuration layer of the run, this thread as the CPU thread, alerts off,
// the system, SConfig and the hardware blocks over a fresh SRAM image (the user's SRAM file
// stays out of the run).

namespace Core
{
class System;
}
namespace Null
{
class VideoBackend;
}

namespace Fuzz
{
enum class MachineMemory
{
  // The console's own memory sizes.
  Full,
  // MEM1 of 64 KiB with the MMU on (no fake virtual memory) and the interpreter: small states
  // and quick resets.
  Small,
};

// The first call starts the machine with `memory`; later calls return it as it is.
Core::System& StartMachine(MachineMemory memory);

// The machine with `memory` and the null video backend started over it, GPU requests served on
// the calling thread: for the targets that drive the video pipeline directly.
Null::VideoBackend& StartNullVideo(MachineMemory memory);
} // namespace Fuzz
