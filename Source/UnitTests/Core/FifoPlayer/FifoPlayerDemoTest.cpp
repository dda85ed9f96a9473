// The demo's frames recorded by the recording tool, then replayed: by the FIFO player on a
// machine of this process, where the recorder catches what the GPU consumes again, and by the
// runner booting the log on the null backend.

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/Config/Config.h"
#include "Common/HookableEvent.h"
#include "Core/Config/MainSettings.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/HW/CPU.h"
#include "Core/PowerPC/CPUCoreBase.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/PeerProcess.h"
#include "TestSupport/TempFolder.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

namespace
{
// The two string literals are joined at compile time, so the macro has to expand to a literal.
const std::string kGameDol = VELMORA_DEMO_OUT_DIR "/game/sys/main.dol";

// The GPU state as the tool's --state file holds it.
struct GpuState
{
  // The arrays are declared in the order in which SetUp reads them from the state file: BP, CP,
  // XF.
  std::array<u32, 256> bp{};
  std::array<u32, 256> cp{};
  std::array<u32, XFMEM_SIZE> xf{};
};

GpuState CurrentState()
{
  GpuState state;
  std::copy(bpmem.begin(), bpmem.end(), state.bp.begin());
  // The CP state is a structure rather than a plain register array, so it is written out as
  // register words to compare with the tool's.
  g_main_cp_state.FillCPMemoryArray(state.cp.data());
  std::copy(xfmem.begin(), xfmem.end(), state.xf.begin());
  return state;
}

// The XF words that the log's indexed loads write.
class IndexedLoadCollector final : public OpcodeDecoder::Callback
{
public:
  // Starts from the CP registers saved with the log, because vertex sizes depend on descriptors
  // that may have been set before its first frame.
  explicit IndexedLoadCollector(VideoCommon::ConsoleServices& console, const u32* cp)
      : m_console(console), m_cp(cp)
  {
  }

  void OnXF(u16, u8, const u8*) override {}
  // CP loads have to be followed even though only XF words are collected: a stale vertex layout
  // would give a wrong primitive size, and the decoder would lose its place in the stream.
  void OnCP(u8 command, u32 value) override { LoadCPReg(m_console, m_cp, command, value); }
  void OnBP(u8, u32) override {}
  void OnIndexedLoad(u32, u32, u16 address, u8 size) override
  {
    // Marks the words from address up to, but not including, address + size: address 0x20 with
    // size 12 marks 0x20 to 0x2B. The upper limit keeps a load that runs past XF memory inside the
    // vector.
    for (u32 i = address; i < std::min<u32>(address + size, XFMEM_SIZE); ++i)
      targets[i] = true;
  }
  void OnPrimitiveCommand(OpcodeDecoder::Primitive, u8, u32, u16, const u8*) override {}
  void OnDisplayList(u32, u32) override {}
  void OnNop(u32) override {}
  void OnUnknown(u8, const u8*) override {}
  void OnCommand(const u8*, u32) override {}
  CPState& GetCPState() override { return m_cp; }
  u32 GetVertexSize(u8 vat) override
  {
    return VertexLoaderBase::GetVertexSize(m_cp.vtx_desc, m_cp.vtx_attr[vat]);
  }

  // One flag per XF word, all false at first. The parentheses matter: braces around the size would
  // be read as a list of elements.
  std::vector<bool> targets = std::vector<bool>(XFMEM_SIZE);

private:
  VideoCommon::ConsoleServices& m_console;
  CPState m_cp;
};

// SetUp has the recording tool run the demo and leave two results: the log, and the GPU registers
// at the end of the live run. The tests replay that log, one on a machine in this process whose
// final state is compared with the registers, the other through the runner as a separate process.
class DemoReplay : public ConsoleFixture
{
protected:
  void SetUp() override
  {
    ConsoleFixture::SetUp();
    // Error output is merged into the captured text, so a failing run shows its reason in the
    // assertion message.
    const TestPeer::PeerResult record =
        TestPeer::RunCommand(fmt::format("'{}' --state '{}' '{}' '{}' 2>&1", VELMORA_FIFO_RECORD,
                                         m_folder / "live.state", kGameDol, m_log));
    ASSERT_EQ(record.status, 0) << record.out;
    ASSERT_NE(record.out.find("frames "), std::string::npos) << record.out;
    std::ifstream state(m_folder / "live.state", std::ios::binary);
    state.read(reinterpret_cast<char*>(m_live.bp.data()), sizeof(m_live.bp));
    state.read(reinterpret_cast<char*>(m_live.cp.data()), sizeof(m_live.cp));
    state.read(reinterpret_cast<char*>(m_live.xf.data()), sizeof(m_live.xf));
    // One check covers the three reads: a short read sets the stream's fail state, and the reads
    // after it leave that state set.
    ASSERT_TRUE(state);
  }

  TempFolder m_folder;
  // Built from m_folder, so it must stay declared after it.
  std::string m_log = m_folder / "demo.vxf";
  GpuState m_live;
  AlertRecorder m_alerts;
};

std::vector<bool> IndexedLoadTargets(const FifoDataFile& log)
{
  // One collector serves the whole log, so CP registers set in one frame still count in the next.
  IndexedLoadCollector collector(Core::System::GetInstance().GetVideoConsole(), log.GetCPMem());
  for (u32 i = 0; i < log.GetFrameCount(); ++i)
  {
    const std::vector<u8>& data = log.GetFrame(i).fifo_data;
    u32 offset = 0;
    while (offset < data.size())
    {
      const u32 size = OpcodeDecoder::RunCommand(data.data() + offset,
                                                 static_cast<u32>(data.size() - offset), collector);
      // Zero means that no whole command could be decoded from the rest; without the break the
      // loop would stay at the same offset for good.
      if (size == 0)
        break;
      offset += size;
    }
  }
  return collector.targets;
}

TEST_F(DemoReplay, ThePlayerFeedsTheGPUTheLiveRunsCommandsAndEndsInItsState)
{
  StartMachine(
      {.hardware = GuestMachine::Hardware::Full, .boot_translation = false, .video = true});
  // With looping on, the player would start over after the last frame and the PowerDown expected
  // below would not come.
  Config::SetCurrent(Config::MAIN_FIFOPLAYER_LOOP_REPLAY, false);
  FifoPlayer& player = m_system.GetFifoPlayer();
  ASSERT_TRUE(player.Open(m_log));
  // Refers to the file held by the player, so it is used only before Close.
  const FifoDataFile& log = *player.GetFile();
  ASSERT_GT(log.GetFrameCount(), 1u);
  EXPECT_EQ(log.GetGameID(), "DKVN35");

  // What the GPU consumes from the first frame on, frame by frame as the live run's were cut.
  FifoRecorder& recorder = m_system.GetFifoRecorder();
  player.SetFrameWrittenCallback(
      [&recorder]
      {
        // The callback comes again with later frames; the test keeps it from restarting a
        // recording under way.
        if (!FifoRecorder::IsRecording())
          recorder.StartRecording();
      });
  // Held in a variable so that the registration lasts through the replay, where each frame end
  // closes one recorded frame.
  const Common::EventHook frame_end = VideoEvents::FrameEndEvent.Register(
      [&recorder](VideoCommon::ConsoleServices&) { recorder.EndFrame(); });
  std::unique_ptr<CPUCoreBase> core = player.GetCPUCore();
  ASSERT_NE(core, nullptr);
  m_system.GetPowerPC().InjectCore(core.get());
  // One step plays one frame, and the end is reported by an extra step: a log of 3 frames gives
  // Running three times, then PowerDown.
  for (u32 i = 0; i < log.GetFrameCount(); ++i)
    ASSERT_EQ(player.StepFrame(), CPU::State::Running);
  EXPECT_EQ(player.StepFrame(), CPU::State::PowerDown);
  // Taken right after the last step, before anything below can touch the registers.
  const GpuState replayed = CurrentState();
  const std::unique_ptr<FifoDataFile> again = recorder.StopRecording();
  // The PowerPC was given a bare pointer, so it must let go of the core before the unique_ptr
  // destroys it.
  m_system.GetPowerPC().InjectCore(nullptr);
  m_system.GetCPU().SetStepping(true);
  player.SetFrameWrittenCallback({});

  // Each frame's commands reached the GPU whole and in order, after at most the NOPs of the
  // player's pipe flush.
  ASSERT_NE(again, nullptr);
  ASSERT_EQ(again->GetFrameCount(), log.GetFrameCount());
  for (u32 i = 0; i < log.GetFrameCount(); ++i)
  {
    const std::vector<u8>& live = log.GetFrame(i).fifo_data;
    const std::vector<u8>& consumed = again->GetFrame(i).fifo_data;
    // Finds the live frame's bytes as one unbroken run; a command that was lost, split or
    // reordered leaves no match.
    const auto at = std::search(consumed.begin(), consumed.end(), live.begin(), live.end());
    ASSERT_NE(at, consumed.end()) << "frame " << i;
    EXPECT_TRUE(std::all_of(consumed.begin(), at, [](u8 byte) { return byte == 0; }))
        << "frame " << i;
    // Bounds all the extra bytes, including those after the match. The subtraction cannot wrap,
    // since a match means that consumed is at least as long as live.
    EXPECT_LE(consumed.size() - live.size(), 32u) << "frame " << i;
  }

  // The registers ended as the live run's did at its last frame's end, but for the XF words
  // that indexed loads fill from guest RAM: the log holds only the memory the texture cache
  // reads.
  const std::vector<bool> indexed = IndexedLoadTargets(log);
  for (u32 i = 0; i < m_live.bp.size(); ++i)
    EXPECT_EQ(replayed.bp[i], m_live.bp[i]) << fmt::format("BP {:#04x}", i);
  for (u32 i = 0; i < m_live.cp.size(); ++i)
    EXPECT_EQ(replayed.cp[i], m_live.cp[i]) << fmt::format("CP {:#04x}", i);
  for (u32 i = 0; i < m_live.xf.size(); ++i)
  {
    if (!indexed[i])
    {
      EXPECT_EQ(replayed.xf[i], m_live.xf[i]) << fmt::format("XF {:#06x}", i);
    }
  }
  // The message is evaluated only when the check fails, and then the list has a first entry.
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts()[0];
  player.Close();
}

TEST_F(DemoReplay, TheRunnerPlaysTheLogOnTheNullBackendAndStopsAtItsEnd)
{
  if (!VELMORA_RUNNER_RUNS_DEMO)
    GTEST_SKIP() << "the runner is pinned to another main.dol than the demo's";
  const std::filesystem::path user = m_folder.Path() / "user";
  // An output stream does not create folders, so this one must exist before the two files are
  // written.
  std::filesystem::create_directories(user / "Config");
  // Looping is off so that the run can end by itself. Both streams are temporaries, closed at the
  // end of their statements, so the runner finds complete files.
  std::ofstream(user / "Config" / "Orvex.ini") << "[FifoPlayer]\nLoopReplay = False\n";
  // Sends the boot messages to the console, where the captured output is searched for them below.
  std::ofstream(user / "Config" / "Logger.ini")
      << "[Logs]\nBOOT = True\n[Options]\nVerbosity = 4\nWriteToConsole = True\n";
  // HOME and the XDG data folder point into the temporary folder, which keeps the run apart from
  // the user's own settings. A run that hangs is ended by timeout after 120 seconds with a nonzero
  // status, so it fails the first check below.
  const TestPeer::PeerResult run = TestPeer::RunCommand(
      fmt::format("env -u DISPLAY -u STATICRECOMP_MODULE KX_BOOT_ISO='{0}' HOME='{1}' "
                  "XDG_DATA_HOME='{1}/xdg' timeout 120 '{2}' --game '{3}' --headless --core jit "
                  "--graphics Null --user-dir '{4}' 2>&1",
                  m_log, m_folder.Path().string(), VELMORA_RUNNER, VELMORA_DEMO_OUT_DIR "/game",
                  user.string()));
  // The player's last frame asks the runner to stop; the run ends cleanly.
  EXPECT_EQ(run.status, 0) << run.out;
  // A status of 0 alone would not show what was booted; this line ties the run to the recorded
  // log.
  EXPECT_NE(run.out.find("Booting DFF: " + m_log), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("FIFO file is invalid"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Warning: "), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("Critical: "), std::string::npos) << run.out;
}
} // namespace
