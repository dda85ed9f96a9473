#pragma once

#include <memory>
#include <string>

#include "AudioCommon/AudioConsole.h"
#include "Common/CommonTypes.h"

class FifoPlayer;
class FifoRecorder;
class PerformanceMetrics;
class Interpreter;
class JitInterface;
class PPCSymbolDB;
class XFStateManager;
class PixelShaderManager;
class VertexShaderManager;
class GeometryShaderManager;
class SoundStream;
struct Sram;

namespace AudioInterface
{
class AudioInterfaceManager;
}

namespace CommandProcessor
{
class CommandProcessorManager;
}
namespace CoreTiming
{
class CoreTimingManager;
}
namespace CPU
{
class CPUManager;
}
namespace DSP
{
class DSPManager;
}
namespace DVD
{
class DVDInterface;
class DVDThread;
} // namespace DVD
namespace ExpansionInterface
{
class ExpansionInterfaceManager;
}
namespace Fifo
{
class FifoManager;
}
namespace GPFifo
{
class GPFifoManager;
}
namespace HSP
{
class HSPManager;
}
namespace IOS
{
class WiiIPC;
}
namespace IOS::HLE
{
class EmulationKernel;
class USBScanner;
} // namespace IOS::HLE
namespace IOS::HLE::USB
{
class InfinityBase;
class SkylanderPortal;
} // namespace IOS::HLE::USB
namespace Memory
{
class MemoryManager;
}
namespace MemoryInterface
{
class MemoryInterfaceManager;
}
namespace Movie
{
class MovieManager;
}
namespace PowerPC
{
class MMU;
class PowerPCManager;
struct PowerPCState;
} // namespace PowerPC
namespace PixelEngine
{
class PixelEngineManager;
}
namespace ProcessorInterface
{
class ProcessorInterfaceManager;
}
namespace SerialInterface
{
class SerialInterfaceManager;
}
namespace SystemTimers
{
class SystemTimersManager;
}
namespace VideoCommon
{
class ConsoleServices;
}
namespace VideoInterface
{
class VideoInterfaceManager;
}

namespace Core
{
// The one emulated console. It owns every hardware manager; they live as long as the process
// and each run's Init and Shutdown reset them. It is the audio layer's console too.
class System final : public AudioCommon::AudioConsole
{
public:
  System(const System&) = delete;
  System& operator=(const System&) = delete;
  System(System&&) = delete;
  System& operator=(System&&) = delete;
  ~System();

  // Built on the first call, destroyed at process exit.
  static System& GetInstance();

  // Copies the settings-derived modes; called once per boot before the core starts.
  void Initialize();

  bool IsDualCoreMode() const { return m_separate_cpu_and_gpu_threads; }
  bool IsMMUMode() const { return m_mmu_enabled; }
  bool IsPauseOnPanicMode() const { return m_pause_on_panic_enabled; }
  bool IsMIOS() const { return m_is_mios; }
  bool IsTriforce() const { return m_is_triforce; }
  bool IsWii() const override { return m_is_wii; }
  bool IsBranchWatchIgnoreApploader() const { return m_branch_watch_ignore_apploader; }

  void SetIsMIOS(bool is_mios) { m_is_mios = is_mios; }
  void SetIsTriforce(bool is_triforce) { m_is_triforce = is_triforce; }
  void SetIsWii(bool is_wii) { m_is_wii = is_wii; }
  void SetIsBranchWatchIgnoreApploader(bool ignore) { m_branch_watch_ignore_apploader = ignore; }

  AudioInterface::AudioInterfaceManager& GetAudioInterface() const;
  CommandProcessor::CommandProcessorManager& GetCommandProcessor() const;
  CPU::CPUManager& GetCPU() const;
  CoreTiming::CoreTimingManager& GetCoreTiming() const;
  DSP::DSPManager& GetDSP() const;
  DVD::DVDInterface& GetDVDInterface() const;
  DVD::DVDThread& GetDVDThread() const;
  ExpansionInterface::ExpansionInterfaceManager& GetExpansionInterface() const;
  Fifo::FifoManager& GetFifo() const;
  GPFifo::GPFifoManager& GetGPFifo() const;
  HSP::HSPManager& GetHSP() const;
  Memory::MemoryManager& GetMemory() const;
  MemoryInterface::MemoryInterfaceManager& GetMemoryInterface() const;
  PixelEngine::PixelEngineManager& GetPixelEngine() const;
  PowerPC::PowerPCState& GetPPCState() const;
  PowerPC::PowerPCManager& GetPowerPC() const;
  PowerPC::MMU& GetMMU() const;
  Movie::MovieManager& GetMovie() const;
  ProcessorInterface::ProcessorInterfaceManager& GetProcessorInterface() const;
  SerialInterface::SerialInterfaceManager& GetSerialInterface() const;
  // The console's SRAM image, shared by the expansion interface and its IPL device.
  Sram& GetSRAM() const;
  // The host audio output; present while the hardware runs.
  SoundStream* GetSoundStream() const override;
  void SetSoundStream(std::unique_ptr<SoundStream> sound_stream) override;
  // Flags the audio layer keeps beside its stream: whether it was last started, and whether
  // the wave dumps run.
  bool IsSoundStreamRunning() const override { return m_sound_stream_running; }
  void SetSoundStreamRunning(bool running) override { m_sound_stream_running = running; }
  bool IsAudioDumpStarted() const override { return m_audio_dump_started; }
  void SetAudioDumpStarted(bool started) override { m_audio_dump_started = started; }
  std::string GetGameID() const override;
  bool IsCoreRunning() const override;
  SystemTimers::SystemTimersManager& GetSystemTimers() const;
  VideoInterface::VideoInterfaceManager& GetVideoInterface() const;
  IOS::WiiIPC& GetWiiIPC() const;
  // The IOS kernel of a Wii-mode run, null in GameCube mode; started after the Wii IPC by
  // HW::Init and ended by HW::Shutdown.
  IOS::HLE::EmulationKernel* GetIOS() const;
  // The IOS title the next StartIOS runs, whose version decides the kernel's devices; IOS58
  // until a boot sets another.
  void SetIOSTitleId(u64 title_id);
  void StartIOS();
  void EndIOS();
  // The USB devices the guest's USB interfaces may see; lives as long as the system.
  IOS::HLE::USBScanner& GetUSBScanner() const;
  IOS::HLE::USB::SkylanderPortal& GetSkylanderPortal() const;
  IOS::HLE::USB::InfinityBase& GetInfinityBase() const;
  XFStateManager& GetXFStateManager() const;
  PixelShaderManager& GetPixelShaderManager() const;
  VertexShaderManager& GetVertexShaderManager() const;
  GeometryShaderManager& GetGeometryShaderManager() const;
  FifoPlayer& GetFifoPlayer() const;
  FifoRecorder& GetFifoRecorder() const;
  PerformanceMetrics& GetPerformanceMetrics() const;
  // What the video managers and the video backend are given of this console.
  VideoCommon::ConsoleServices& GetVideoConsole() const;
  Interpreter& GetInterpreter() const;
  JitInterface& GetJitInterface() const;
  PPCSymbolDB& GetPPCSymbolDB() const;

private:
  System();

  struct Impl;
  std::unique_ptr<Impl> m_impl;

  bool m_separate_cpu_and_gpu_threads = false;
  bool m_mmu_enabled = false;
  bool m_pause_on_panic_enabled = false;
  bool m_is_mios = false;
  bool m_is_triforce = false;
  bool m_is_wii = false;
  bool m_sound_stream_running = false;
  bool m_audio_dump_started = false;
  bool m_branch_watch_ignore_apploader = false;
};
} // namespace Core
