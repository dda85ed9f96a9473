#pragma once

// One way of starting a console to run guest code, shared by ppc-run and the tests: the
// console kind, the MMU and data-cache settings, the CPU core, and how much hardware comes up.

#include <functional>
#include <memory>
#include <string>

#include "Common/CommonTypes.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompModuleSource.h"

namespace Config
{
class Layer;
}

namespace Core
{
class System;
}

namespace CoreTiming
{
struct EventType;
}

namespace GuestMachine
{
struct GuestImage;

enum class Console
{
  GameCube,
  Wii,
};

enum class Hardware
{
  // Scheduler, guest memory with the MMIO table, the gather pipe and the CPU.
  CPUAndMemory,
  // Everything HW::Init starts, with the CPU thread manager.
  Full,
};

struct MachineOptions
{
  Console console = Console::GameCube;
  bool mmu = false;
  bool dcache = false;
  PowerPC::CPUCore core = PowerPC::CPUCore::Interpreter;
  Hardware hardware = Hardware::CPUAndMemory;
  // BATs mapping 0x80000000 (cached) and 0xC0000000 (uncached) onto physical 0, HID0 with
  // both caches on and MSR with IR, DR, FP and RI, as the console's boot leaves them. Off, the
  // CPU keeps its reset registers.
  bool boot_translation = true;
  // The running game's ID for the settings (Full hardware only); empty leaves the default.
  std::string game_id = {};
  // The null video backend on the caller's thread, draining the GPU FIFO as a single-core
  // run does (Full hardware only).
  bool video = false;
  // An arcade system: the DVD interface hands its commands to the media board and the EXI
  // baseboard sits on channel 0 (Full hardware only).
  bool triforce = false;
};

// A started console; shut down again when destroyed. The caller's thread must be declared as
// the CPU thread. The settings go into the current-run layer, which is added for the
// machine's lifetime when none is installed.
class Machine
{
public:
  Machine(Core::System& system, const MachineOptions& options);
  ~Machine();
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  Core::System& GetSystem() const { return m_system; }
  const MachineOptions& GetOptions() const { return m_options; }
  CoreTiming::EventType* GetWatchEvent() const { return m_watch_event; }

private:
  void StartVideo();

  Core::System& m_system;
  MachineOptions m_options;
  std::shared_ptr<Config::Layer> m_own_layer;
  bool m_video_started = false;
  // The machine installed the guest-memory fault handler, as the CPU thread does.
  bool m_own_fault_handler = false;
  CoreTiming::EventType* m_watch_event = nullptr;
};

// The BATs and MSR of MachineOptions::boot_translation (HID0 left alone), for a machine started
// without them.
void SetUpBootTranslation(Core::System& system);

// Copies the image into guest RAM and points pc at its entry. False with a reason when a
// segment lies outside RAM.
bool LoadIntoMemory(Core::System& system, const GuestImage& image, std::string& error);

enum class StopReason
{
  Halted,          // pc reached a branch to itself
  BudgetExhausted, // the step budget ran out first
  Exception,       // an exception was delivered to its vector
};

struct RunResult
{
  StopReason reason = StopReason::Halted;
  // Guest instructions run: one per step for the interpreter, the instructions of each block
  // entered for a block-based core.
  u64 instructions = 0;
  u32 vector = 0; // the exception vector, for StopReason::Exception
};

// Single-steps the active CPU core (which delivers the exceptions left pending) until pc
// reaches a branch to itself, an exception vector, or the budget of steps (an instruction or a
// block each). With trace set,
// each step's first instruction is printed to standard error first.
RunResult RunUntilHalt(Core::System& system, u64 budget, bool trace = false);

// RunUntilHalt's stops and budget on the core's own loop: the scheduler advanced once per slice,
// the core run a block at a time (the interpreter's blocks cut short where the budget ends), and
// the halt, exception and budget checks made once per block, with no fetch unless a block came
// back to its own last instruction: the interpreter or the cached interpreter. The instructions
// of a block core's blocks are not counted (`instructions` stays 0).
RunResult RunSlicesUntilHalt(Core::System& system, u64 budget);

// Steps the interpreter, advancing the scheduler whenever a slice runs out, while keep_going()
// holds and fewer than `ticks` scheduler ticks have passed.
void StepInterpreterWhile(Core::System& system, s64 ticks, const std::function<bool()>& keep_going);

// Runs the active CPU core at full speed with the scheduler's events and the guest's own
// exception handlers, until pc rests on a branch to itself or the emulated time reaches the
// budget of ticks (StopReason::BudgetExhausted). Instructions are not counted.
RunResult RunFree(Machine& machine, u64 tick_budget);

// A static-core module source for the library at path whose hook stops the CPU where
// RunCoreUntilHalt stops: at a branch to itself or an exception vector. The caller's machine
// must be started after JitInterface::SetStaticRecompModuleSource got it.
StaticRecompModuleSource HaltingModuleSource(const std::string& path);
// The same where the program is known to halt at halt_pc only: the hook filter is one
// comparison, as a real hook table's is, for measuring the core.
StaticRecompModuleSource HaltAtModuleSource(const std::string& path, u32 halt_pc);

// Runs the active CPU core's own loop (on a Full machine, whose CPU can run) until the halting
// hook stops it or `cycles` emulated cycles have passed. Instruction counts are not known to a
// core that runs native code: `instructions` stays 0.
RunResult RunCoreUntilHalt(Core::System& system, u64 cycles);

// RunCoreUntilHalt for the JIT: its dispatcher loop with linked blocks, the scheduler advanced
// once per slice, leaving where a block would be compiled at a branch to itself or an exception
// vector (where pc first arrives, so no check is made in the running code), or when `cycles`
// emulated cycles have passed. The JIT's blocks may leave early, so `instructions` stays 0.
RunResult RunJitUntilHalt(Core::System& system, u64 cycles);

// The register dump: one "name value" pair per line, values in hexadecimal.
std::string FormatRegisters(Core::System& system, const RunResult& result);
// "mem ADDRESS BYTES" lines of up to 16 bytes, the bytes in groups of four.
std::string FormatMemory(Core::System& system, u32 address, u32 length);
} // namespace GuestMachine
