#pragma once

// A console running the static core (CPU core 6) over an in-process module record whose
// "native code" is a function of the test, with guest code in RAM for the interpreter, the
// kernel BATs and translation on.

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Common/Swap.h"
#include "Core/ConfigManager.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
#include "TestSupport/PowerPC/PowerPCFixture.h"
#include "module/StaticRecompContract.h"

// One code range [0x80003100, 0x80005100) in two chunks; hashes 0, so the first verification
// adopts what RAM holds. execute runs the test's body.
struct TestModule
{
  static constexpr u32 kBegin = 0x80003100;
  static constexpr u32 kSplit = 0x80004100;
  static constexpr u32 kEnd = 0x80005100;

  static inline std::function<void(CPUState&)> body;

  StaticRecompRange code[1] = {{kBegin, kEnd}};
  StaticRecompRange chunks[2] = {{kBegin, kSplit}, {kSplit, kEnd}};
  u64 hashes[2] = {0, 0};
  StaticRecompModuleDescriptor record{};

  TestModule();
  ~TestModule() { body = nullptr; }

  StaticRecompModuleSource Source() const;
};

class StaticRecompFixture : public PowerPCFixture
{
protected:
  // Guest code stops Run by reaching this hooked address.
  static constexpr u32 kStopPC = 0x80003F00;

  void TearDown() override;

  // A console whose CPU core is a static core over the source; the stop hook is added when the
  // source has no hook handler of its own. Running the core's loop needs the full hardware
  // with the CPU thread manager; the guard's own questions need only CPU and memory.
  StaticRecompCore* Start(StaticRecompModuleSource source,
                          GuestMachine::Hardware hardware = GuestMachine::Hardware::Full);
  // With the options a program's start-up would have read.
  StaticRecompCore* Start(StaticRecompModuleSource source, const StaticRecompOptions& options,
                          GuestMachine::Hardware hardware = GuestMachine::Hardware::Full);

  // Runs the core until the stop hook or a body breaks the CPU.
  void RunCore(StaticRecompCore* core);

  void StopCPU();

  void WriteWord(u32 address, u32 word);
  u32 ReadWord(u32 address) const;

  static bool StopHook(CPUState& ctx, u32 pc);

  static inline std::function<void(CPUState&)> s_stop_hook;
};

// A started static core whose context holds the state, for calling its callbacks directly.
class StaticRecompCallbackFixture : public StaticRecompFixture
{
protected:
  void SetUp() override;

  CPUState& Ctx() { return m_core->GetContext(); }

  StaticRecompCore* m_core = nullptr;
};
