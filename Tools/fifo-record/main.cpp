// fifo-record: records the bundled demo's frames into a FIFO log (".vxf"). Boots the demo's
// game folder (given its sys/main.dol) on the interpreter with all hardware and the null video
// backend, takes the GPU state before the demo's first command, sets the recording flag, and
// ends a frame at each display copy until the demo returns to the menu or --frames N frames are
// recorded; then writes the log. --state FILE also writes the GPU state of the live run at the
// end of the last frame recorded: the 256 BP words, the 256-word CP image and the 0x1058 XF
// words, host-endian.
// --cases CASES.json OUT.vxf writes a log from flat-shaded draw cases instead (the case file of the
// rasterizer's reference model; see CaseLog.h), one frame per case, without booting anything.
// Exit status: 0 written, 1 bad arguments or boot, 2 nothing recorded or the file not written.

#include <array>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

#include "CaseLog.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/MsgHandler.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/System.h"
#include "GuestMachine.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VxfWriter.h"

namespace
{
// The demo's fields take about 41 million ticks; the budget leaves room for a slow start.
constexpr u64 kTickBudget = 400'000'000;

bool AlertHandler(const char* caption, const char* text, bool, Common::MsgType)
{
  fmt::print(stderr, "alert: {}: {}\n", caption, text);
  return true;
}

// The GPU state the log starts from.
std::unique_ptr<FifoDataFile> TakeInitialState(Core::System& system)
{
  auto file = std::make_unique<FifoDataFile>();
  std::copy(bpmem.begin(), bpmem.end(), file->GetBPMem());
  g_main_cp_state.FillCPMemoryArray(file->GetCPMem());
  std::copy_n(xfmem.begin(), FifoDataFile::XF_MEM_SIZE, file->GetXFMem());
  std::copy_n(xfmem.begin() + XFMEM_REGISTERS_START, FifoDataFile::XF_REGS_SIZE, file->GetXFRegs());
  std::copy(s_tex_mem.begin(), s_tex_mem.end(), file->GetTexMem());
  const Memory::MemoryManager& memory = system.GetMemory();
  file->SetRamSizes(memory.GetRamSizeReal(), memory.GetExRamSizeReal());
  file->SetIsWii(system.IsWii());
  file->SetGameID(SConfig::GetInstance().GetGameID());
  return file;
}
// The GPU registers as the --state file holds them.
struct GpuState
{
  std::array<u32, 256> bp{};
  std::array<u32, 256> cp{};
  std::array<u32, XFMEM_SIZE> xf{};
};

GpuState TakeState()
{
  GpuState state;
  std::copy(bpmem.begin(), bpmem.end(), state.bp.begin());
  g_main_cp_state.FillCPMemoryArray(state.cp.data());
  std::copy(xfmem.begin(), xfmem.end(), state.xf.begin());
  return state;
}

bool WriteState(const std::string& path, const GpuState& state)
{
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(state.bp.data()), sizeof(state.bp));
  out.write(reinterpret_cast<const char*>(state.cp.data()), sizeof(state.cp));
  out.write(reinterpret_cast<const char*>(state.xf.data()), sizeof(state.xf));
  return static_cast<bool>(out);
}

constexpr std::string_view kUsage =
    "usage: fifo-record [--frames N] [--state FILE] GAME/sys/main.dol OUT.vxf\n"
    "       fifo-record --cases CASES.json OUT.vxf\n";
} // namespace

int main(int argc, char** argv)
{
  if (argc == 2 && (std::string_view(argv[1]) == "--help" || std::string_view(argv[1]) == "-h"))
  {
    fmt::print("{}", kUsage);
    return 0;
  }
  u32 max_frames = 0;
  std::string state_path;
  std::string dol;
  std::string out;
  if (argc == 4 && std::string_view(argv[1]) == "--cases")
  {
    std::string error;
    const std::unique_ptr<FifoDataFile> log = CaseLog::FromCaseFile(argv[2], error);
    if (!log)
    {
      fmt::print(stderr, "fifo-record: {}\n", error);
      return 1;
    }
    if (!VxfWriter::Save(*log, argv[3], error))
    {
      fmt::print(stderr, "fifo-record: {}\n", error);
      return 2;
    }
    fmt::print("frames {}\n", log->GetFrameCount());
    return 0;
  }
  for (int i = 1; i < argc; ++i)
  {
    const std::string_view arg = argv[i];
    if (arg == "--frames" && i + 1 < argc)
    {
      const std::string_view value = argv[++i];
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), max_frames);
      if (ec != std::errc() || end != value.data() + value.size() || max_frames == 0)
      {
        fmt::print(stderr, "fifo-record: bad frame count '{}'\n", value);
        return 1;
      }
    }
    else if (arg == "--state" && i + 1 < argc)
      state_path = argv[++i];
    else if (!arg.starts_with("-") && dol.empty())
      dol = arg;
    else if (!arg.starts_with("-") && out.empty())
      out = arg;
    else
    {
      dol.clear();
      break;
    }
  }
  if (dol.empty() || out.empty())
  {
    fmt::print(stderr, "{}", kUsage);
    return 1;
  }

  Common::RegisterMsgAlertHandler(AlertHandler);
  auto layer = std::make_shared<Config::Layer>(Config::LayerType::CurrentRun);
  Config::InsertLayer(layer);
  std::string user_template =
      (std::filesystem::temp_directory_path() / "fifo-record-XXXXXX").string();
  if (mkdtemp(user_template.data()) == nullptr)
  {
    fmt::print(stderr, "fifo-record: cannot make a user folder\n");
    return 1;
  }
  const std::string user_folder = user_template;
  File::SetUserPath(File::D_USER_IDX, user_folder + "/");
  Core::DeclareAsCPUThread();
  Core::System& system = Core::System::GetInstance();

  int status = 0;
  {
    GuestMachine::Machine machine(system, {.hardware = GuestMachine::Hardware::Full,
                                           .boot_translation = false,
                                           .game_id = "DKVN35",
                                           .video = true});
    std::unique_ptr<BootParameters> boot = BootParameters::GenerateFromPath(dol);
    bool booted = boot && std::holds_alternative<BootParameters::DiscBoot>(boot->parameters) &&
                  SConfig::GetInstance().SetPathsAndGameMetadata(system, *boot);
    if (booted)
    {
      Core::CPUThreadGuard guard(system);
      booted = CBoot::BootUp(system, guard, std::move(boot));
    }
    if (!booted)
    {
      fmt::print(stderr, "fifo-record: {}: the game folder does not boot\n", dol);
      status = 1;
    }
    else
    {
      FifoRecorder& recorder = system.GetFifoRecorder();
      recorder.StartRecording(TakeInitialState(system));
      // The display copy ends the frame; it goes into the log with the copy command itself.
      // Commands after the last copy belong to no frame.
      GpuState last_frame_state;
      const Common::EventHook frame_end = VideoEvents::FrameEndEvent.Register(
          [&recorder, &last_frame_state, &system, max_frames](VideoCommon::ConsoleServices&)
          {
            recorder.EndFrame();
            last_frame_state = TakeState();
            if (max_frames != 0 && recorder.GetFrameCount() + 1 >= max_frames)
              system.GetCPU().Break();
          });
      GuestMachine::RunFree(machine, kTickBudget);
      std::unique_ptr<FifoDataFile> log = recorder.StopRecording();
      std::string error;
      if (!log || log->GetFrameCount() == 0)
      {
        fmt::print(stderr, "fifo-record: no frame was recorded\n");
        status = 2;
      }
      else if (!VxfWriter::Save(*log, out, error))
      {
        fmt::print(stderr, "fifo-record: {}\n", error);
        status = 2;
      }
      else if (!state_path.empty() && !WriteState(state_path, last_frame_state))
      {
        fmt::print(stderr, "fifo-record: cannot write {}\n", state_path);
        status = 2;
      }
      else
      {
        fmt::print("frames {}\n", log->GetFrameCount());
      }
    }
    HLE::ClearHookMap();
    system.GetDVDInterface().SetDisc(nullptr, {});
    SConfig::GetInstance().ResetRunningGameMetadata();
  }
  Config::RemoveLayer(Config::LayerType::CurrentRun);
  Core::UndeclareAsCPUThread();
  std::error_code ignored;
  std::filesystem::remove_all(user_folder, ignored);
  return status;
}
