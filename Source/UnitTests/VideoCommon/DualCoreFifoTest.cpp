// The GPU thread of dual-core mode against the CPU thread's bursts, with the CPU throttled to
// the GPU ("SyncGPU"), and the deterministic split into a preprocess pass and a drawing pass.

#include <array>
#include <thread>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/ProcessorInterface.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace
{
constexpr u32 kFifoBase = 0x00400000;
constexpr u32 kFifoSize = 0x100000;

constexpr u32 kBursts = 1'000'000;

class DualCoreFifoTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    HardwareFixture::SetUp();
    Config::SetCurrent(Config::MAIN_CPU_THREAD, true);
    Config::SetCurrent(Config::MAIN_SYNC_GPU, true);
    m_system.Initialize();
    ASSERT_TRUE(m_system.IsDualCoreMode());
    m_console = std::make_unique<RecordingConsole>(m_system.GetVideoConsole());
    ASSERT_TRUE(m_backend.Initialize(m_system.GetVideoConsole(), {}));
    m_system.GetFifo().RegisterSyncGPUEvent();
    LinkFifo();
  }

  void TearDown() override
  {
    StopGpuThread();
    Config::SetCurrent(Config::MAIN_GPU_DETERMINISM_MODE, std::string("auto"));
    m_system.GetFifo().UpdateWantDeterminism(false);
    VideoFixture::TearDown();
  }

  void StartGpuThread()
  {
    Fifo::AsyncRequests::GetInstance().SetPassthrough(false);
    Fifo::FifoManager& fifo = m_system.GetFifo();
    fifo.Prepare();
    m_gpu_thread = std::thread([&fifo] { fifo.RunGpuLoop(); });
    fifo.EmulatorState(true);
  }

  // The preprocess pass on this thread and the drawing pass on the GPU thread.
  void StartDeterministicGpuThread()
  {
    Config::SetCurrent(Config::MAIN_GPU_DETERMINISM_MODE, std::string("fake-completion"));
    m_system.GetFifo().UpdateWantDeterminism(true);
    ASSERT_TRUE(m_system.GetFifo().UseDeterministicGPUThread());
    StartGpuThread();
  }

  void StopGpuThread()
  {
    if (!m_gpu_thread.joinable())
      return;
    m_system.GetFifo().ExitGpuLoop();
    m_gpu_thread.join();
    Fifo::AsyncRequests::GetInstance().SetPassthrough(true);
  }

  void LinkFifo()
  {
    ProcessorInterface::ProcessorInterfaceManager& pi = m_system.GetProcessorInterface();
    pi.m_fifo_cpu_base = kFifoBase;
    pi.m_fifo_cpu_end = kFifoBase + kFifoSize - 32;
    pi.m_fifo_cpu_write_pointer = kFifoBase;
    CommandProcessor::CPFifo& regs = m_system.GetCommandProcessor().GetFifo();
    regs.CPBase = kFifoBase;
    regs.CPEnd = kFifoBase + kFifoSize - 32;
    regs.CPHiWatermark = kFifoSize;
    regs.CPLoWatermark = 0;
    regs.CPWritePointer = kFifoBase;
    regs.CPReadPointer = kFifoBase;
    regs.SafeCPReadPointer = kFifoBase;
    Write<u16>(0x0C000002, 0x11);
  }

  std::thread m_gpu_thread;
};

// Eight big-endian words through the gather pipe, as guest stores would write them.
void WriteBurst(GPFifo::GPFifoManager& pipe, const std::array<u8, 32>& burst)
{
  for (u32 i = 0; i < 32; i += 4)
  {
    pipe.Write32((u32{burst[i]} << 24) | (u32{burst[i + 1]} << 16) | (u32{burst[i + 2]} << 8) |
                 burst[i + 3]);
  }
}

std::array<u8, 32> BPBurst(u8 reg, u32 value)
{
  std::array<u8, 32> burst{};
  burst[27] = 0x61;
  burst[28] = reg;
  burst[29] = static_cast<u8>(value >> 16);
  burst[30] = static_cast<u8>(value >> 8);
  burst[31] = static_cast<u8>(value);
  return burst;
}
} // namespace

TEST_F(DualCoreFifoTest, SyncedGpuThreadKeepsUpWithoutRaces)
{
  StartGpuThread();
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  CommandProcessor::CPFifo& regs = m_system.GetCommandProcessor().GetFifo();
  u32 max_distance = 0;
  for (u32 i = 0; i < kBursts; ++i)
  {
    const std::array<u8, 32> burst = BPBurst(0xF4, i & 0xFFFFFF);
    WriteBurst(pipe, burst);
    const u32 distance = regs.CPReadWriteDistance.load();
    max_distance = std::max(max_distance, distance);
    // Each burst costs the GPU 174 cycles and the CPU 400 ticks, so the CPU runs ahead and
    // waits whenever it leads by "SyncGpuMaxDistance".
    if (i % 16 == 15)
      AdvanceTicks(16 * 400);
  }
  m_system.GetFifo().FlushGpu();
  EXPECT_LE(max_distance, kFifoSize);
  EXPECT_EQ(regs.CPReadWriteDistance.load(), 0u);
  EXPECT_EQ(bpmem[0xF4], (kBursts - 1) & 0xFFFFFF);
  for (const std::string& text : m_alerts.texts())
    ADD_FAILURE() << text;
}

TEST_F(DualCoreFifoTest, DeterministicPassesStayInStepOverUnmappedLists)
{
  ASSERT_NO_FATAL_FAILURE(StartDeterministicGpuThread());
  Fifo::FifoManager& fifo = m_system.GetFifo();

  // Array 12 holds 12 words at 0x00300000.
  Memory::MemoryManager& memory = m_system.GetMemory();
  for (u32 i = 0; i < 12; ++i)
    memory.Write_U32(0xA0000000 + i, 0x00300000 + 4 * i);

  // CP array base and stride; a display list outside guest memory; two indexed loads, whose
  // data would be taken for the list's if the list left no bytes in the aux FIFO.
  std::array<u8, 32> burst{};
  const u8 commands[] = {0x08, 0xAC, 0x00, 0x30, 0x00, 0x00,                   // base
                         0x08, 0xBC, 0x00, 0x00, 0x00, 0x30,                   // stride
                         0x40, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40, // call 64 bytes
                         0x20, 0x00, 0x00, 0xB0, 0x20,                         // 12 words to 0x20
                         0x20, 0x00, 0x00, 0xB0, 0x40};                        // and to 0x40
  std::copy(std::begin(commands), std::end(commands), burst.begin());
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  WriteBurst(pipe, burst);
  AdvanceTicks(5000);
  fifo.SyncGPU();
  for (u32 i = 0; i < 12; ++i)
  {
    EXPECT_EQ(xfmem[0x20 + i], 0xA0000000 + i) << i;
    EXPECT_EQ(xfmem[0x40 + i], 0xA0000000 + i) << i;
  }
  EXPECT_EQ(m_system.GetCommandProcessor().GetFifo().CPReadWriteDistance.load(), 0u);
}

TEST_F(DualCoreFifoTest, DeterministicGpuSideDeliversItsInterruptChanges)
{
  ASSERT_NO_FATAL_FAILURE(StartDeterministicGpuThread());
  Fifo::FifoManager& fifo = m_system.GetFifo();

  // Underflow interrupts below 64 bytes: the CPU side clears the interrupt once three bursts
  // wait; the GPU side, which runs on the CPU thread here, raises it when it has drained them.
  CommandProcessor::CommandProcessorManager& cp = m_system.GetCommandProcessor();
  cp.GetFifo().CPLoWatermark = 0x40;
  Write<u16>(0x0C000002, 0x19);
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  for (int i = 0; i < 3; ++i)
    WriteBurst(pipe, BPBurst(0xF4, 1));
  EXPECT_FALSE(cp.IsInterruptSet());
  AdvanceTicks(5000);
  fifo.SyncGPU();
  EXPECT_EQ(cp.GetFifo().CPReadWriteDistance.load(), 0u);
  EXPECT_TRUE(cp.IsInterruptSet());
  EXPECT_FALSE(cp.IsInterruptWaiting());
  EXPECT_TRUE(m_system.GetProcessorInterface().GetInterruptCause() &
              ProcessorInterface::INT_CAUSE_CP);
}

TEST_F(DualCoreFifoTest, DeterministicFifoResetKeepsCommandsSplitAcrossBursts)
{
  ASSERT_NO_FATAL_FAILURE(StartDeterministicGpuThread());
  Fifo::FifoManager& fifo = m_system.GetFifo();
  GPFifo::GPFifoManager& pipe = m_system.GetGPFifo();
  WriteBurst(pipe, BPBurst(0xF4, 1));
  AdvanceTicks(5000);

  // The guest resets the FIFO and starts again; its next BP load spans two bursts. A reset
  // that ran later on the GPU thread would drop the first half from the preprocess pass.
  Write<u32>(0x0C003018, 1);
  LinkFifo();
  std::array<u8, 32> first{};
  std::array<u8, 32> second{};
  const u8 load[] = {0x61, 0xF4, 0x12, 0x34, 0x56};
  std::copy(load, load + 3, first.end() - 3);
  std::copy(load + 3, std::end(load), second.begin());
  WriteBurst(pipe, first);
  AdvanceTicks(5000);
  WriteBurst(pipe, second);
  AdvanceTicks(5000);
  fifo.SyncGPU();
  EXPECT_EQ(bpmem[0xF4], 0x123456u);

  // This thread read the bursts, so the read pointer the guest sees is past them.
  const u32 read = Read<u16>(0x0C000038) | (u32{Read<u16>(0x0C00003A)} << 16);
  EXPECT_EQ(read, kFifoBase + 64);
  for (const std::string& text : m_alerts.texts())
    ADD_FAILURE() << text;
}
