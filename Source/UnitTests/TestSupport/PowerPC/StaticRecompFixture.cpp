/*
 * Starts a static core over a module record and runs it until a hook or body breaks the CPU.
 * TestModule fills the record, whose execute forwards to the test's body; Start replaces the
 * machine that SetUp booted with one on the static core, and RunCore drives its loop. The body and
 * the stop hook are static because captureless functions reach them, so both are cleared between
 * tests.
 */
#include "TestSupport/PowerPC/StaticRecompFixture.h"

#include <cstring>

#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "Core/ConfigManager.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/JitInterface.h"

TestModule::TestModule()
{
  record.abi_version = STATICRECOMP_ABI_VERSION;
  record.cpu_abi_version = STATICRECOMP_CPU_ABI_VERSION;
  record.cpu_state_size = STATICRECOMP_CPU_STATE_SIZE;
  // Seven bytes: six characters and the terminator. Start gives the running game the same id.
  std::memcpy(record.game_id, "DKVN35", 7);
  record.entry = kBegin;
  record.execute = [](CPUState* ctx, u32 pc)
  {
    ctx->pc = pc;
    if (body)
      body(*ctx);
    return true;
  };
  // The record points into this object's own arrays, so the object must stay alive and in place
  // while a core uses its source.
  record.code_ranges = code;
  record.code_range_count = 1;
  record.chunk_ranges = chunks;
  record.chunk_count = 2;
  record.chunk_hashes = hashes;
}

StaticRecompModuleSource TestModule::Source() const
{
  StaticRecompModuleSource source;
  source.kind = StaticRecompModuleSource::InProcessRecord;
  source.path = "test-module";
  source.record = &record;
  return source;
}

void StaticRecompFixture::TearDown()
{
  s_stop_hook = nullptr;
  StaticRecompCore::SetDolImage({});
  PowerPCFixture::TearDown();
  // The options outlive the core in the process-wide system; the next test starts clean.
  m_system.GetJitInterface().Shutdown();
  m_system.GetJitInterface().SetStaticRecompOptions({});
}

StaticRecompCore* StaticRecompFixture::Start(StaticRecompModuleSource source,
                                             GuestMachine::Hardware hardware)
{
  return Start(std::move(source), StaticRecompOptions{}, hardware);
}

StaticRecompCore* StaticRecompFixture::Start(StaticRecompModuleSource source,
                                             const StaticRecompOptions& options,
                                             GuestMachine::Hardware hardware)
{
  if (source.hook_handler == nullptr)
  {
    source.hook_handler = [](CPUState* ctx, u32 pc, void*) { return StopHook(*ctx, pc); };
    source.pc_filter = [](u32 pc, void*) { return pc == kStopPC; };
  }
  m_machine.reset();
  m_system.GetJitInterface().Shutdown();
  // Source and options go in before Boot, which brings up the core that works from them.
  m_system.GetJitInterface().SetStaticRecompModuleSource(source);
  m_system.GetJitInterface().SetStaticRecompOptions(options);
  SConfig::Init(m_system);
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

void StaticRecompFixture::RunCore(StaticRecompCore* core)
{
  m_system.GetCPU().SetStepping(false);
  ASSERT_EQ(m_system.GetCPU().GetState(), CPU::State::Running);
  core->Run();
}

void StaticRecompFixture::StopCPU()
{
  m_system.GetCPU().Break();
}

void StaticRecompFixture::WriteWord(u32 address, u32 word)
{
  // Guest words are big-endian in RAM. The mask turns address 0x80003F00 into RAM offset 0x3F00.
  const u32 swapped = Common::swap32(word);
  std::memcpy(m_memory.GetRAM() + (address & 0x01FFFFFF), &swapped, 4);
}

u32 StaticRecompFixture::ReadWord(u32 address) const
{
  u32 word;
  std::memcpy(&word, m_memory.GetRAM() + (address & 0x01FFFFFF), 4);
  return Common::swap32(word);
}

bool StaticRecompFixture::StopHook(CPUState& ctx, u32 pc)
{
  if (pc != kStopPC)
    return false;
  ctx.cycle_counter -= 1;
  Core::System::GetInstance().GetCPU().Break();
  // The test's hook runs last, so it sees the context with the cycle already charged.
  if (s_stop_hook)
    s_stop_hook(ctx);
  return true;
}

void StaticRecompCallbackFixture::SetUp()
{
  StaticRecompFixture::SetUp();
  m_core = Start({});
  // Start changes the BATs and MSR after boot, so the context is filled from the state only now.
  m_core->SyncContextFromState();
}
