#pragma once

#include <string>

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

namespace PPCRun
{
struct GuestImage;

// Brings the console up far enough to run guest code in the interpreter: memory, the CPU
// state, and BATs that map 0x80000000 (cached) and 0xC0000000 (uncached) onto physical 0, as
// the console's boot leaves them. MSR has IR, DR, FP and RI set.
void BootMachine(Core::System& system);
// The BATs and MSR of BootMachine alone, for a machine another fixture has started.
void SetUpBootTranslation(Core::System& system);
void ShutdownMachine(Core::System& system);

// Copies the image into guest RAM and points pc at its entry. False with a reason when a
// segment lies outside RAM.
bool LoadIntoMemory(Core::System& system, const GuestImage& image, std::string& error);

enum class StopReason
{
  Halted,          // pc reached a branch to itself
  BudgetExhausted, // the instruction budget ran out first
  Exception,       // an exception was delivered to its vector
};

struct RunResult
{
  StopReason reason = StopReason::Halted;
  u64 instructions = 0;
  u32 vector = 0; // the exception vector, for StopReason::Exception
};

// Runs instruction by instruction, delivering any exception left pending after each one, as
// single-stepping does. With trace set, each instruction is printed to standard error first.
RunResult RunUntilHalt(Core::System& system, u64 budget, bool trace = false);

// The register dump: one "name value" pair per line, values in hexadecimal.
std::string FormatRegisters(Core::System& system, const RunResult& result);
// "mem ADDRESS BYTES" lines of up to 16 bytes, the bytes in groups of four.
std::string FormatMemory(Core::System& system, u32 address, u32 length);
} // namespace PPCRun
