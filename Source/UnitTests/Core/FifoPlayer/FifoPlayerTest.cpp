// The FIFO player replaying small logs through the single-core GPU of a started machine with
// the null backend. What the GPU decoded is read back from its registers, from XF memory that
// indexed loads filled from guest RAM, and from the recorder, which keeps every command the GPU
// consumed.

#include <algorithm>
#include <bit>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/HW/CPU.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoInterface.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/PowerPC.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VxfWriter.h"

namespace
{
constexpr u32 kArray = 0x00200000;
constexpr u32 kValue = 0x11223344;
constexpr u8 kImageTexel = 0x5A;
constexpr u32 kImageBP28 = 0x000077;

// GX commands as a guest writes them.
class Commands
{
public:
  Commands& U8(u32 value)
  {
    bytes.push_back(static_cast<u8>(value));
    return *this;
  }
  Commands& U16(u32 value) { return U8(value >> 8).U8(value); }
  Commands& U32(u32 value) { return U16(value >> 16).U16(value); }
  Commands& BP(u32 reg, u32 value) { return U8(0x61).U32((reg << 24) | value); }
  // XF memory at the address from array 12's element 0 (one word).
  Commands& IndexedLoad(u32 xf_address) { return U8(0x20).U16(0).U16(xf_address); }
  // One point of VAT 0 (a direct float position).
  Commands& Point(float x) { return U8(0xB8).U16(1).U32(std::bit_cast<u32>(x)).U32(0).U32(0); }
  // The copy registers and the copy itself, which ends a frame.
  Commands& Copy() { return BP(BPMEM_EFB_TL, 0).BP(BPMEM_TRIGGER_EFB_COPY, 0); }

  std::vector<u8> bytes;
};

FifoFrameInfo Frame(const Commands& commands)
{
  FifoFrameInfo frame;
  frame.fifo_data = commands.bytes;
  return frame;
}

std::vector<u8> PointBytes(float x)
{
  return Commands().Point(x).bytes;
}

bool Contains(std::span<const u8> haystack, const std::vector<u8>& needle)
{
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

class FifoPlayerTest : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    StartMachine(
        {.hardware = GuestMachine::Hardware::Full, .boot_translation = false, .video = true});
    Config::SetCurrent(Config::MAIN_FIFOPLAYER_LOOP_REPLAY, false);
    m_system.GetMemory().Write_U32(0, kArray);
  }

  void TearDown() override
  {
    if (FifoRecorder::IsRecording())
      m_system.GetFifoRecorder().StopRecording();
    Player().SetFrameWrittenCallback({});
    Player().Close();
    ConsoleFixture::TearDown();
  }

  FifoPlayer& Player() { return m_system.GetFifoPlayer(); }

  // A log of the frames, with a point format in VAT 0, array 12 at kArray and a known BP word
  // and texel in its images.
  static std::unique_ptr<FifoDataFile> MakeLog(const std::vector<FifoFrameInfo>& frames)
  {
    auto log = std::make_unique<FifoDataFile>();
    log->SetRamSizes(FifoFileStruct::DEFAULT_MEM1_SIZE, FifoFileStruct::DEFAULT_MEM2_SIZE);
    u32* cp = log->GetCPMem();
    cp[0x50] = 0x200; // position direct
    cp[0x70] = 0x9;   // three float position components
    cp[0xAC] = kArray;
    cp[0xBC] = 4;
    log->GetBPMem()[0x28] = kImageBP28;
    log->GetTexMem()[0] = kImageTexel;
    for (FifoFrameInfo frame : frames)
    {
      frame.fifo_start = 0x00100000;
      frame.fifo_end = 0x0010FFE0;
      log->AddFrame(frame);
    }
    return log;
  }

  bool Open(const std::vector<FifoFrameInfo>& frames)
  {
    const std::string path = m_folder / "log.vxf";
    std::string error;
    EXPECT_TRUE(VxfWriter::Save(*MakeLog(frames), path, error)) << error;
    return Player().Open(path);
  }

  // Plays with the player's core in the CPU's place; the frames step one by one.
  void StartCore()
  {
    m_core = Player().GetCPUCore();
    ASSERT_NE(m_core, nullptr);
    m_system.GetPowerPC().InjectCore(m_core.get());
  }

  void StopCore()
  {
    m_system.GetPowerPC().InjectCore(nullptr);
    m_system.GetCPU().SetStepping(true);
    m_core.reset();
  }

  // Records what the GPU consumes from the first frame the player writes.
  void RecordFrames()
  {
    Player().SetFrameWrittenCallback(
        [this]
        {
          if (!FifoRecorder::IsRecording())
            m_system.GetFifoRecorder().StartRecording();
        });
  }

  TempFolder m_folder;
  AlertRecorder m_alerts;
  std::unique_ptr<CPUCoreBase> m_core;
};

// Five objects, each after a command, then the copy.
FifoFrameInfo FiveObjects()
{
  Commands commands;
  for (u32 i = 0; i < 5; ++i)
    commands.BP(0x29, i).Point(static_cast<float>(i + 1));
  commands.Copy();
  return Frame(commands);
}

TEST_F(FifoPlayerTest, TheAnalyzerSplitsAFrameIntoCommandsObjectsAndTheCopy)
{
  ASSERT_TRUE(Open({FiveObjects()}));
  ASSERT_EQ(Player().GetAnalyzedFrames().size(), 1u);
  const AnalyzedFrame& frame = Player().GetAnalyzedFrames()[0];
  EXPECT_EQ(frame.part_type_counts[static_cast<u32>(FramePartKind::Commands)], 5u);
  EXPECT_EQ(frame.part_type_counts[static_cast<u32>(FramePartKind::Primitives)], 5u);
  EXPECT_EQ(frame.part_type_counts[static_cast<u32>(FramePartKind::EfbCopy)], 1u);
  ASSERT_EQ(frame.parts.size(), 11u);
  // Each object: one point of 15 bytes after a 5-byte BP load; the copy takes the rest.
  EXPECT_EQ(frame.parts[1].kind, FramePartKind::Primitives);
  EXPECT_EQ(frame.parts[1].start, 5u);
  EXPECT_EQ(frame.parts[1].end, 20u);
  EXPECT_EQ(frame.parts[1].cpmem.vtx_desc.low.hex, 0x200u);
  EXPECT_EQ(frame.parts[10].kind, FramePartKind::EfbCopy);
  EXPECT_EQ(frame.parts[10].start, 100u);
  EXPECT_EQ(frame.parts[10].end, 110u);
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(FifoPlayerTest, AnObjectRangePlaysOnlyThoseObjectsAndEverythingElse)
{
  ASSERT_TRUE(Open({FiveObjects()}));
  Player().SetObjectRangeStart(2);
  Player().SetObjectRangeEnd(3);
  RecordFrames();
  StartCore();
  EXPECT_EQ(Player().StepFrame(), CPU::State::Running);
  StopCore();
  Player().SetObjectRangeStart(0);
  Player().SetObjectRangeEnd(10000);

  const std::span<const u8> consumed = m_system.GetFifoRecorder().GetCurrentFrameData();
  for (u32 i = 0; i < 5; ++i)
  {
    EXPECT_EQ(Contains(consumed, PointBytes(static_cast<float>(i + 1))), i == 2 || i == 3) << i;
    EXPECT_TRUE(Contains(consumed, Commands().BP(0x29, i).bytes)) << i;
  }
  EXPECT_TRUE(Contains(consumed, Commands().Copy().bytes));
}

TEST_F(FifoPlayerTest, OneFrameWithoutTheLoopPlaysOnceThenPowersDownAndAsksTheHostToStop)
{
  ASSERT_TRUE(Open({FiveObjects()}));
  int frames_written = 0;
  Player().SetFrameWrittenCallback([&frames_written] { ++frames_written; });
  std::vector<Core::HostMessageID> messages;
  Core::HostCallbacks callbacks;
  callbacks.message = [&messages](Core::HostMessageID id) { messages.push_back(id); };
  Core::SetHostCallbacks(callbacks);
  StartCore();
  m_core->Run();
  const CPU::State state = m_system.GetCPU().GetState();
  StopCore();
  Core::SetHostCallbacks({});

  EXPECT_EQ(frames_written, 1);
  EXPECT_EQ(state, CPU::State::Stepping);
  EXPECT_EQ(messages, std::vector<Core::HostMessageID>{Core::HostMessageID::WMUserStop});
  EXPECT_EQ(static_cast<int>(Core::HostMessageID::WMUserStop), 10);
  EXPECT_EQ(Player().StepFrame(), CPU::State::PowerDown);
}

TEST_F(FifoPlayerTest, TheLoopReplaysTheRangeWithRegistersAndTextureMemoryReloaded)
{
  Config::SetCurrent(Config::MAIN_FIFOPLAYER_LOOP_REPLAY, true);
  Commands second;
  second.BP(0x28, 0x123).Copy();
  ASSERT_TRUE(Open({FiveObjects(), Frame(second)}));
  Player().SetFrameRangeEnd(0);
  int frames_written = 0;
  Player().SetFrameWrittenCallback([&frames_written] { ++frames_written; });
  StartCore();
  for (int step = 0; step < 3; ++step)
  {
    // What a frame outside the range would have left.
    s_tex_mem[0] = 0;
    bpmem[0x28] = 0x28000123;
    EXPECT_EQ(Player().StepFrame(), CPU::State::Running);
    if (step > 0)
    {
      EXPECT_EQ(s_tex_mem[0], kImageTexel) << step;
      EXPECT_EQ(bpmem[0x28] & 0xFFFFFF, kImageBP28) << step;
    }
    EXPECT_EQ(Player().GetCurrentFrameNum(), 1u);
  }
  StopCore();
  EXPECT_EQ(frames_written, 3);
}

// A frame of three parts of whole bursts, so that the GPU has read each part's bytes before the
// player goes on: an indexed load [0, 512), a point [512, 1024), and the copy part from 1024
// that opens with a second indexed load, padded to 1536, before the copy. Each part is padded
// with NOPs, which neither start nor end a part. An update of the array lands before the load
// whose bytes come after it.
struct UpdateCase
{
  const char* name;
  u32 position;
  bool early;
  u32 first_load;
  u32 second_load;
};

const UpdateCase kUpdateCases[] = {
    {"AtTheFrameStart", 0, false, kValue, kValue},
    {"AtThePointsStartIsWithThePoints", 512, false, 0, kValue},
    {"AtTheCopyPartsStartBeforeItsFirstByte", 1024, false, 0, kValue},
    {"InsideTheCopyPartAfterItsLoad", 1536, false, 0, 0},
    {"EarlyBeforeTheFrame", 1536, true, kValue, kValue},
};

Commands PadTo(Commands commands, size_t size)
{
  commands.bytes.resize(size, 0);
  return commands;
}

class FifoPlayerUpdateTest : public FifoPlayerTest, public ::testing::WithParamInterface<UpdateCase>
{
};

TEST_P(FifoPlayerUpdateTest, AMemoryUpdateLandsBeforeTheBytesAtItsPosition)
{
  const UpdateCase& test = GetParam();
  Config::SetCurrent(Config::MAIN_FIFOPLAYER_EARLY_MEMORY_UPDATES, test.early);
  Commands commands = PadTo(Commands().IndexedLoad(0x100), 512);
  commands = PadTo(commands.Point(1.0f), 1024);
  commands = PadTo(commands.IndexedLoad(0x101), 1536);
  FifoFrameInfo frame = Frame(commands.Copy());
  frame.memory_updates.push_back({.fifo_position = test.position,
                                  .address = kArray,
                                  .data = {0x11, 0x22, 0x33, 0x44},
                                  .type = MemoryUpdate::TEXTURE_MAP});
  ASSERT_TRUE(Open({frame}));
  ASSERT_EQ(Player().GetAnalyzedFrames()[0].parts.size(), 3u);
  StartCore();
  EXPECT_EQ(Player().StepFrame(), CPU::State::Running);
  StopCore();
  EXPECT_EQ(xfmem[0x100], test.first_load);
  EXPECT_EQ(xfmem[0x101], test.second_load);
  EXPECT_EQ(m_system.GetMemory().Read_U32(kArray), kValue);
}

INSTANTIATE_TEST_SUITE_P(Positions, FifoPlayerUpdateTest, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FifoPlayerTest, EarlyUpdatesOfEveryFrameAreWrittenOnceAtTheRangeStart)
{
  Config::SetCurrent(Config::MAIN_FIFOPLAYER_EARLY_MEMORY_UPDATES, true);
  FifoFrameInfo first = Frame(Commands().IndexedLoad(0x100).Copy());
  FifoFrameInfo second = Frame(Commands().Copy());
  second.memory_updates.push_back({.fifo_position = 0,
                                   .address = kArray,
                                   .data = {0x11, 0x22, 0x33, 0x44},
                                   .type = MemoryUpdate::TEXTURE_MAP});
  ASSERT_TRUE(Open({first, second}));
  StartCore();
  EXPECT_EQ(Player().StepFrame(), CPU::State::Running);
  EXPECT_EQ(xfmem[0x100], kValue);
  // Not again during its own frame.
  m_system.GetMemory().Write_U32(0, kArray);
  EXPECT_EQ(Player().StepFrame(), CPU::State::Running);
  StopCore();
  EXPECT_EQ(m_system.GetMemory().Read_U32(kArray), 0u);
}

TEST_F(FifoPlayerTest, ALogWithAnUpdatePastTheEndOfMemoryIsRefused)
{
  FifoFrameInfo frame = Frame(Commands().Copy());
  frame.memory_updates.push_back({.fifo_position = 0,
                                  .address = FifoFileStruct::DEFAULT_MEM1_SIZE - 8,
                                  .data = std::vector<u8>(16, 0xEE),
                                  .type = MemoryUpdate::TEXTURE_MAP});
  EXPECT_FALSE(Open({frame}));
  EXPECT_TRUE(m_alerts.Saw("outside the emulated memory"))
      << (m_alerts.texts().empty() ? "no alert" : m_alerts.texts()[0]);
  EXPECT_FALSE(Player().IsPlaying());
  EXPECT_EQ(Player().GetCPUCore(), nullptr);
}

// The pipe takes a frame's bytes at most 256 at a time, the scheduler advancing in between: at
// each event the CP's write pointer has moved by no more than the bursts of 256 bytes and the
// up to 31 bytes a burst leaves pending, and the frame's bytes are spread over one field.
TEST_F(FifoPlayerTest, BytesGoToThePipeInBurstsOfAtMost256OverOneField)
{
  ASSERT_TRUE(Open({Frame(PadTo(Commands().BP(0x29, 1), 4000).Copy())}));
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  const CommandProcessor::CPFifo& fifo = m_system.GetCommandProcessor().GetFifo();
  std::vector<u32> pointers;
  std::vector<s64> ticks;
  static CoreTiming::EventType* s_sample = nullptr;
  static std::function<void()> s_on_sample;
  s_on_sample = [&]
  {
    pointers.push_back(fifo.CPWritePointer.load());
    ticks.push_back(core_timing.GetTicks());
  };
  if (s_sample == nullptr)
  {
    s_sample = core_timing.RegisterEvent("FifoPlayerTestSample",
                                         [&timing = core_timing](u64, s64)
                                         {
                                           s_on_sample();
                                           timing.ScheduleEvent(1, s_sample);
                                         });
  }
  StartCore();
  core_timing.ScheduleEvent(1, s_sample);
  const s64 start = core_timing.GetTicks();
  EXPECT_EQ(Player().StepFrame(), CPU::State::Running);
  core_timing.RemoveEvent(s_sample);
  StopCore();
  s_on_sample = {};

  ASSERT_GT(pointers.size(), 15u);
  u32 largest = 0;
  for (size_t i = 1; i < pointers.size(); ++i)
    largest = std::max(largest, pointers[i] - pointers[i - 1]);
  EXPECT_LE(largest, 256u + 32u);
  EXPECT_GT(largest, 0u);
  // One field of emulated time (at least; the wait for the GPU may add to it).
  const u64 field = u64{m_system.GetSystemTimers().GetTicksPerSecond()} *
                    m_system.GetVideoInterface().GetTargetRefreshRateDenominator() /
                    m_system.GetVideoInterface().GetTargetRefreshRateNumerator();
  EXPECT_GE(static_cast<u64>(ticks.back() - start), field * 9 / 10);
}

TEST_F(FifoPlayerTest, ALogWithoutFramesDoesNotPlay)
{
  EXPECT_TRUE(Open({}));
  EXPECT_FALSE(Player().IsPlaying());
  EXPECT_EQ(Player().GetCPUCore(), nullptr);
}
} // namespace
