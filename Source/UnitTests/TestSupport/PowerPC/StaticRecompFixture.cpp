#include "TestSupport/PowerPC/StaticRecompFixture.h"

#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

#include "Common/Swap.h"
#include "Core/ConfigManager.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/JitInterface.h"

ScopedEnv::ScopedEnv(const char* name, const char* value) : m_name(name)
{
  if (const char* old = std::getenv(name))
    m_old = old;
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
  if (m_old)
    setenv(m_name, m_old->c_str(), 1);
  else
    unsetenv(m_name);
}

TestModule::TestModule()
{
  record.abi_version = 3;
  record.cpu_abi_version = 4;
  record.cpu_state_size = 3536;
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
}

StaticRecompCore* StaticRecompFixture::Start(StaticRecompModuleSource source,
                                             GuestMachine::Hardware hardware)
{
  if (source.hook_handler == nullptr)
  {
    source.hook_handler = [](CPUState* ctx, u32 pc, void*) { return StopHook(*ctx, pc); };
    source.pc_filter = [](u32 pc, void*) { return pc == kStopPC; };
  }
  m_machine.reset();
  m_system.GetJitInterface().Shutdown();
  m_system.GetJitInterface().SetStaticRecompModuleSource(source);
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
  if (s_stop_hook)
    s_stop_hook(ctx);
  return true;
}
