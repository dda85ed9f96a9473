/*
 * Tests the CPU manager's state changes and its locking between threads. The fixture injects a
 * core that merely counts in a guest register, runs the manager on a thread of its own and lets
 * the test thread act as an outsider that steps, pauses, breaks and stops it. Whether the counter
 * moves shows whether the core is running. One test runs the real interpreter on a guest program
 * instead. Whoever touches guest state from outside has to hold the CPU through PauseAndLock and
 * hand it back with RestoreStateAndUnlock.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCCache.h"
#include "Core/PowerPC/PowerPC.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/HardwareFixture.h"

namespace
{
// A core that counts in r3 for as long as the CPU manager lets it run.
class CountingCore final : public CPUCoreBase
{
public:
  CountingCore(CPU::CPUManager& cpu, PowerPC::PowerPCState& ppc) : m_cpu(cpu), m_ppc(ppc) {}
  void Init() override {}
  void Shutdown() override {}
  void ClearCache() override {}
  void Run() override
  {
    // The state is polled on each pass, so a change away from Running is what makes this return
    // control to the manager.
    while (m_cpu.GetState() == CPU::State::Running)
      m_ppc.gpr[3]++;
  }
  // Counts in r4, so that a single step cannot be mistaken for progress of the running core in r3.
  void SingleStep() override { m_ppc.gpr[4]++; }
  const char* GetName() const override { return "Counting"; }

private:
  CPU::CPUManager& m_cpu;
  PowerPC::PowerPCState& m_ppc;
};

class CPUTest : public HardwareFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    // The test thread plays an outside thread; the CPU thread is started below.
    Core::UndeclareAsCPUThread();
    // The core has to be in place before the thread below enters Run.
    m_system.GetPowerPC().InjectCore(&m_core);
    m_thread = std::thread(
        [this]
        {
          Core::DeclareAsCPUThread();
          m_cpu.Run();
          Core::UndeclareAsCPUThread();
        });
  }

  void TearDown() override
  {
    // Stop must come before the join: it makes Run return, and without it the join would wait
    // forever.
    m_cpu.Stop();
    m_thread.join();
    // Takes back the role given up in SetUp, before the base fixture tears the machine down.
    Core::DeclareAsCPUThread();
    HardwareFixture::TearDown();
  }

  // Waits (bounded) until the counting core has made progress.
  bool CoreAdvances()
  {
    // Expects a CPU that was set running. On a stepping one the count stays put and the loop gives
    // up after 2000 sleeps of 1 ms, about two seconds.
    const u32 before = ReadCounterPaused();
    for (int i = 0; i < 2000; ++i)
    {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (ReadCounterPaused() != before)
        return true;
    }
    return false;
  }

  u32 ReadCounterPaused()
  {
    // The CPU thread writes r3 without synchronisation, so it is read only while the core is held.
    // Passing was_running back leaves a stepping CPU stepping.
    const bool was_running = m_cpu.PauseAndLock();
    const u32 value = m_ppc.gpr[3];
    m_cpu.RestoreStateAndUnlock(was_running);
    return value;
  }

  CPU::CPUManager& m_cpu = m_system.GetCPU();
  // Declared after m_cpu, because members are initialised in order of declaration and the core
  // takes that reference.
  CountingCore m_core{m_cpu, m_ppc};
  std::thread m_thread;
};
} // namespace

TEST_F(CPUTest, InitLeavesTheCPUStepping)
{
  EXPECT_EQ(m_cpu.GetState(), CPU::State::Stepping);
  m_cpu.SetStepping(false);
  EXPECT_TRUE(CoreAdvances());
  m_cpu.SetStepping(true);
  const u32 stopped = m_ppc.gpr[3];
  // Gives a core that had not really stopped time to move the counter.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(m_ppc.gpr[3], stopped) << "SetStepping(true) returns once the core has stopped";
}

TEST_F(CPUTest, PauseAndLockRestoresOrKeepsTheState)
{
  struct Case
  {
    const char* name;
    bool unpause;
    bool break_while_paused;
    bool stop_while_paused;
    CPU::State after;
  };
  for (const Case& c : {Case{"resume", true, false, false, CPU::State::Running},
                        Case{"stay paused", false, false, false, CPU::State::Stepping},
                        Case{"break while paused", true, true, false, CPU::State::Stepping}})
  {
    SCOPED_TRACE(c.name);
    // Each case starts from a running CPU, since the previous one may have left it stepping.
    m_cpu.SetStepping(false);
    EXPECT_TRUE(m_cpu.PauseAndLock());
    EXPECT_EQ(m_cpu.GetState(), CPU::State::Stepping);
    EXPECT_TRUE(Core::IsCPUThread()) << "the pauser acts as the CPU thread";
    if (c.break_while_paused)
      m_cpu.Break();
    // Passes the case's own choice rather than the result of PauseAndLock. "stay paused" therefore
    // leaves a CPU that was running in Stepping, and in the last case the break outweighs a
    // request to resume.
    m_cpu.RestoreStateAndUnlock(c.unpause);
    EXPECT_FALSE(Core::IsCPUThread());
    EXPECT_EQ(m_cpu.GetState(), c.after);
  }
  // The last case ended in Stepping, so there is no running state to report.
  EXPECT_FALSE(m_cpu.PauseAndLock()) << "was stepping";
  m_cpu.RestoreStateAndUnlock(false);
}

TEST_F(CPUTest, StopDuringPauseWins)
{
  m_cpu.SetStepping(false);
  ASSERT_TRUE(m_cpu.PauseAndLock());
  m_cpu.Stop();
  // Asks for a resume on purpose: it must not bring a stopped CPU back to Running.
  m_cpu.RestoreStateAndUnlock(true);
  EXPECT_EQ(m_cpu.GetState(), CPU::State::PowerDown);
  m_thread.join();
  // TearDown joins m_thread unconditionally, and joining a thread that is not joinable throws, so
  // an empty thread takes its place.
  m_thread = std::thread([] {});
}

TEST_F(CPUTest, JobsRunOnTheCPUThreadInOrder)
{
  // Shared with the jobs, so that a job left queued by a failure never dangles.
  struct Record
  {
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> done{0};
  };
  const auto record = std::make_shared<Record>();
  // The CPU is still in its initial Stepping state, so the jobs are queued while no core is
  // running.
  for (int i = 0; i < 3; ++i)
  {
    m_cpu.AddCPUThreadJob(
        [record, i]
        {
          std::lock_guard lock(record->mutex);
          // A job that runs on the wrong thread records -1, so the single comparison at the end
          // checks both thread and order.
          record->order.push_back(Core::IsCPUThread() ? i : -1);
          record->done++;
        });
  }
  // Any wake-up of the stepping CPU thread runs the queue; the state stays Stepping.
  m_cpu.PauseAndLock();
  m_cpu.RestoreStateAndUnlock(false);
  // done is atomic so that this wait can poll it without taking the mutex.
  for (int i = 0; i < 2000 && record->done < 3; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(m_cpu.GetState(), CPU::State::Stepping);
  std::lock_guard lock(record->mutex);
  EXPECT_EQ(record->order, (std::vector<int>{0, 1, 2}));
}

// Pausers, a stepping toggler and the running core contend for the guest state; the
// counter must never move while a pauser holds the CPU.
TEST_F(CPUTest, ConcurrentPausesNeverSeeTheCoreRunning)
{
  constexpr int kIterations = 500;
  std::atomic<int> moved_while_paused{0};
  const auto pauser = [&]
  {
    for (int i = 0; i < kIterations; ++i)
    {
      const bool was_running = m_cpu.PauseAndLock();
      const u32 before = m_ppc.gpr[3];
      // Invites the other threads to run between the two reads, which is when a core that was not
      // held would be caught moving.
      std::this_thread::yield();
      if (m_ppc.gpr[3] != before)
        moved_while_paused++;
      // A plain increment shared by both pausers. The total of 2 * 500 = 1000 comes out only if no
      // two pauses overlap, as an overlap could lose an update.
      m_ppc.gpr[5]++;
      m_cpu.RestoreStateAndUnlock(was_running);
    }
  };
  m_cpu.SetStepping(false);
  std::thread a(pauser);
  std::thread b(pauser);
  std::thread toggler(
      [&]
      {
        // Competes with the pausers for the same state changes, so pauses begin both while the CPU
        // runs and while it steps.
        for (int i = 0; i < kIterations; ++i)
        {
          m_cpu.SetStepping(true);
          m_cpu.Break();
          m_cpu.SetStepping(false);
        }
      });
  a.join();
  b.join();
  toggler.join();
  m_cpu.Stop();
  EXPECT_EQ(moved_while_paused, 0);
  EXPECT_EQ(m_ppc.gpr[5], 2u * kIterations);
  EXPECT_EQ(m_cpu.GetState(), CPU::State::PowerDown);
}

// The CPU thread runs the interpreter on a guest program that counts decrementer interrupts;
// another thread reads the count while the CPU is parked, then stops it.
using CPUInterpreterTest = HardwareFixture;

TEST_F(CPUInterpreterTest, CPUThreadRunsTheInterpreterUntilStopped)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/decrementer.dol", error);
  // Loading finishes before the thread exists. An ASSERT returns from the test at once, and
  // destroying a joinable std::thread ends the process.
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  CPU::CPUManager& cpu = m_system.GetCPU();
  Core::UndeclareAsCPUThread();
  std::thread cpu_thread(
      [&cpu]
      {
        Core::DeclareAsCPUThread();
        cpu.Run();
        Core::UndeclareAsCPUThread();
      });
  cpu.SetStepping(false);

  u32 interrupts = 0;
  for (int i = 0; i < 5000 && interrupts < 5; ++i)
  {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const bool was_running = cpu.PauseAndLock();
    // The guest program keeps its count at physical 0x2000.
    interrupts = m_system.GetMemory().Read_U32(0x2000);
    cpu.RestoreStateAndUnlock(was_running);
  }
  cpu.Stop();
  cpu_thread.join();
  Core::DeclareAsCPUThread();
  // At least 5 rather than exactly 5, because the guest runs on between two reads and may take
  // several interrupts.
  EXPECT_GE(interrupts, 5u);
  EXPECT_EQ(cpu.GetState(), CPU::State::PowerDown);
}

TEST_F(CPUTest, CacheInvalidationFromAnotherThreadWaitsForTheCPUThread)
{
  constexpr u32 kAddress = 0x3100;
  PowerPC::InstructionCache& cache = m_ppc.instruction_cache;
  // Lines are 32 bytes and there are 128 sets: 0x3100 >> 5 = 0x188, and 0x188 & 0x7F = 8.
  const u32 set = (kAddress >> 5) & 0x7F;
  // Serves as a visible mark that an invalidation of this set would clear. It is written while the
  // CPU is still stepping.
  cache.modified[set] = 0xFF;
  m_cpu.SetStepping(false);
  // Makes sure the core is really running, since the deferral below is about a CPU thread that is
  // busy.
  ASSERT_TRUE(CoreAdvances());

  m_system.GetPowerPC().ScheduleCacheLineInvalidation(kAddress);
  EXPECT_EQ(cache.modified[set], 0xFF) << "the running CPU thread owns the cache";

  m_cpu.Stop();
  m_thread.join();
  m_thread = std::thread([] {});
  Core::DeclareAsCPUThread();
  // With the CPU thread gone, the test thread takes its role and processes the pending events, the
  // invalidation among them.
  m_system.GetCoreTiming().Advance();
  EXPECT_EQ(cache.modified[set], 0) << "the deferred invalidation runs on the CPU thread";
}
