#pragma once

// A console running the static core (CPU core 6) over an in-process module record whose
// "native code" is a function of the test, with guest code in RAM for the interpreter, the
// kernel BATs and translation on.

#include <cstring>
#include <functional>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "Core/ConfigManager.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/PowerPCFixture.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompCore.h"
#include "Core/PowerPC/StaticRecomp/StaticRecompOptions.h"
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

  TestModule()
  {
    record.abi_version = STATICRECOMP_ABI_VERSION;
    record.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
    record.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE;
    std::memcpy(record.game_id, "DKVN35", 7);
    record.entry = kBegin;
    record.execute = [](CPUState* ctx, u32 pc)
    {
      ctx->pc = pc;
      if (body)
        body(*ctx);
      return true;
    };
    record.code_ranges = code;
    record.code_range_count = 1;
    record.chunk_ranges = chunks;
    record.chunk_count = 2;
    record.chunk_hashes = hashes;
  }
  ~TestModule() { body = nullptr; }

  StaticRecompModuleSource Source() const
  {
    StaticRecompModuleSource source;
    source.kind = StaticRecompModuleSource::InProcessRecord;
    source.path = "test-module";
    source.record = &record;
    return source;
  }
};

class StaticRecompFixture : public PowerPCFixture
{
protected:
  // Guest code stops Run by reaching this hooked address.
  static constexpr u32 kStopPC = 0x80003F00;

  void TearDown() override
  {
    s_stop_hook = nullptr;
    StaticRecompCore::SetDolImage({});
    PowerPCFixture::TearDown();
    // The options outlive the core in the process-wide system; the next test starts clean.
    m_system.GetJitInterface().Shutdown();
    m_system.GetJitInterface().SetStaticRecompOptions({});
  }

  // A console whose CPU core is a static core over the source; the stop hook is added when the
  // source has no hook handler of its own. Running the core's loop needs the full hardware
  // with the CPU thread manager; the guard's own questions need only CPU and memory.
  StaticRecompCore* Start(StaticRecompModuleSource source,
                          GuestMachine::Hardware hardware = GuestMachine::Hardware::Full)
  {
    return Start(std::move(source), StaticRecompOptions{}, hardware);
  }
  // With the options a program's start-up would have read.
  StaticRecompCore* Start(StaticRecompModuleSource source, const StaticRecompOptions& options,
                          GuestMachine::Hardware hardware = GuestMachine::Hardware::Full)
  {
    if (source.hook_handler == nullptr)
    {
      source.hook_handler = [](CPUState* ctx, u32 pc, void*) { return StopHook(*ctx, pc); };
      source.pc_filter = [](u32 pc, void*) { return pc == kStopPC; };
    }
    m_machine.reset();
    m_system.GetJitInterface().Shutdown();
    m_system.GetJitInterface().SetStaticRecompModuleSource(source);
    m_system.GetJitInterface().SetStaticRecompOptions(options);
    SConfig::Init();
    SConfig::GetInstance().SetRunningGameMetadata("DKVN35");
    Boot({.hardware = hardware, .core = PowerPC::CPUCore::StaticRecomp});
    MapKernelBATs();
    m_ppc.msr = MSR::FP | MSR::IR | MSR::DR | MSR::RI;
    m_power_pc.MSRUpdated();
    auto* core = static_cast<StaticRecompCore*>(m_system.GetJitInterface().GetJit());
    // What Run does first.
    core->RefreshMemoryBases();
    core->BuildChunkIndex(core->GetContext().ram_size, core->GetContext().exram_size);
    return core;
  }

  // Runs the core until the stop hook or a body breaks the CPU.
  void RunCore(StaticRecompCore* core)
  {
    m_system.GetCPU().SetStepping(false);
    ASSERT_EQ(m_system.GetCPU().GetState(), CPU::State::Running);
    core->Run();
  }

  void StopCPU() { m_system.GetCPU().Break(); }

  void WriteWord(u32 address, u32 word)
  {
    const u32 swapped = Common::swap32(word);
    std::memcpy(m_memory.GetRAM() + (address & 0x01FFFFFF), &swapped, 4);
  }
  u32 ReadWord(u32 address) const
  {
    u32 word;
    std::memcpy(&word, m_memory.GetRAM() + (address & 0x01FFFFFF), 4);
    return Common::swap32(word);
  }

  static bool StopHook(CPUState& ctx, u32 pc)
  {
    if (pc != kStopPC)
      return false;
    ctx.cycle_counter -= 1;
    Core::System::GetInstance().GetCPU().Break();
    if (s_stop_hook)
      s_stop_hook(ctx);
    return true;
  }

  static inline std::function<void(CPUState&)> s_stop_hook;
};

// A started static core whose context holds the state, for calling its callbacks directly.
class StaticRecompCallbackFixture : public StaticRecompFixture
{
protected:
  void SetUp() override
  {
    StaticRecompFixture::SetUp();
    m_core = Start({});
    m_core->SyncContextFromState();
  }

  CPUState& Ctx() { return m_core->GetContext(); }

  StaticRecompCore* m_core = nullptr;
};
