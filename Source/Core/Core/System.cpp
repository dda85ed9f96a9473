/*
 * Builds the console's hardware managers as one heap block, hands out references to them, and
 * decides whether they are torn down at exit. GetInstance creates the single System, whose
 * constructor builds an Impl; the Impl's initializer list wires the managers together, and its
 * body registers the quirk sink and two performance callbacks. The getters then reach the same
 * objects through m_impl for the System's whole life. Two owned parts come and go: the sound
 * stream, replaced through SetSoundStream, and the IOS kernel, made by StartIOS from the stored
 * title ID and dropped by EndIOS. Initialize refreshes mode flags and rebuilds no manager.
 */
#include "Core/System.h"

#include "AudioCommon/SoundStream.h"
#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "Core/ConfigManager.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/FifoPlayer/FifoPlayer.h"
#include "Core/HW/AudioInterface.h"
#include "Core/HW/CPU.h"
#include "Core/HW/DSP.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/DVD/DVDThread.h"
#include "Core/HW/EXI/EXI.h"
#include "Core/HW/GPFifo.h"
#include "Core/HW/HSP/HSP.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/MemoryInterface.h"
#include "Core/HW/ProcessorInterface.h"
#include "Core/HW/SI/SI.h"
#include "Core/HW/Sram.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoConsole.h"
#include "Core/HW/VideoInterface.h"
#include "Core/HW/WII_IPC.h"
#include "Core/IOS/IOS.h"
#include "Core/IOS/USB/Emulated/Infinity.h"
#include "Core/IOS/USB/Emulated/Skylander.h"
#include "Core/IOS/USB/USBScanner.h"
#include "Core/Movie.h"
#include "Core/OrvexAnalytics.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/JitInterface.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PPCSymbolDB.h"
#include "Core/PowerPC/PowerPC.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/Fifo/PixelEngine.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"

namespace Core
{
// The console's hardware managers. Members are built in this order and destroyed in reverse;
// the video managers hold the video console, the MMU refers to the memory and the processor,
// and the interpreter to the processor state and the MMU, so they come after those.
struct alignas(32) System::Impl
{
  // Each block gets what it reaches at construction: the references name members that are
  // built in declaration order, so a block may be handed one that is built after it (the two
  // DVD halves hold each other); none uses another before the console is started.
  explicit Impl(System& system)
      : m_video_console(system), m_audio_interface(system, m_core_timing, m_system_timers,
                                                   Line(ProcessorInterface::INT_CAUSE_AI)),
        m_core_timing(system), m_command_processor(m_video_console), m_cpu(m_power_pc, m_fifo),
        m_dsp(system, m_core_timing, m_memory, m_hsp, Line(ProcessorInterface::INT_CAUSE_DSP)),
        m_dvd_interface(system,
                        {m_core_timing, m_system_timers, m_memory, m_dvd_thread, m_audio_interface,
                         m_movie, Line(ProcessorInterface::INT_CAUSE_DI)}),
        m_dvd_thread(m_core_timing, m_memory, m_dvd_interface),
        m_expansion_interface(system, m_core_timing, m_system_timers, m_sram,
                              Line(ProcessorInterface::INT_CAUSE_EXI)),
        m_fifo(m_video_console), m_gp_fifo(m_power_pc, m_memory, m_processor_interface,
                                           m_command_processor, m_jit_interface),
        m_hsp(system), m_memory(system), m_power_pc(system), m_mmu(system, m_memory, m_power_pc),
        m_pixel_engine(m_video_console),
        m_processor_interface(system, {m_core_timing, m_system_timers, m_cpu, m_power_pc, m_gp_fifo,
                                       m_command_processor, m_fifo, m_dvd_interface}),
        m_serial_interface(system, m_core_timing, m_system_timers,
                           Line(ProcessorInterface::INT_CAUSE_SI)),
        m_system_timers(system, {m_core_timing, m_power_pc, m_video_interface, m_audio_interface,
                                 m_dsp, m_fifo}),
        m_video_interface(system, {m_core_timing, m_system_timers, m_serial_interface, m_movie,
                                   m_performance_metrics, m_fifo_player,
                                   Line(ProcessorInterface::INT_CAUSE_VI)}),
        m_wii_ipc(system, m_core_timing, m_dvd_interface,
                  Line(ProcessorInterface::INT_CAUSE_WII_IPC)),
        m_usb_scanner(system), m_interpreter(system, m_power_pc.GetPPCState(), m_mmu),
        m_jit_interface(system), m_movie(system), m_fifo_recorder(m_video_console),
        m_fifo_player(system)
  {
    // Registers the address of a member, so this waits for the constructor body, where every
    // member is already built.
    SetGameQuirkSink(&m_quirk_sink);
    // The first frame and field after any state change only start timing.
    m_performance_state_hook =
        AddOnStateChangedCallback([this](State) { m_performance_metrics.OnCoreStateChanged(); });
    // Every present counts a frame.
    m_performance_present_hook = VideoEvents::AfterPresentEvent.Register(
        [this](const PresentInfo&) { m_performance_metrics.CountFrame(); });
  }

  // The body runs before any member is destroyed, so the sink is unregistered while m_quirk_sink
  // still exists. When InstanceOwner lets the System go without deleting it, this does not run,
  // and the registered pointer stays valid because the memory is never freed.
  ~Impl() { SetGameQuirkSink(nullptr); }

  // A block's line into the interrupt controller.
  ProcessorInterface::InterruptLine Line(ProcessorInterface::InterruptCause cause)
  {
    // The initializer list calls this for the audio interface, DSP, DVD and expansion interfaces
    // before m_processor_interface is built, so it may name that member but must not read from it
    // or call it.
    return {m_processor_interface, cause};
  }

  HW::VideoConsole m_video_console;
  OrvexAnalyticsQuirkSink m_quirk_sink;
  // Empty until SetSoundStream fills it.
  std::unique_ptr<SoundStream> m_sound_stream;
  AudioInterface::AudioInterfaceManager m_audio_interface;
  CoreTiming::CoreTimingManager m_core_timing;
  CommandProcessor::CommandProcessorManager m_command_processor;
  CPU::CPUManager m_cpu;
  DSP::DSPManager m_dsp;
  DVD::DVDInterface m_dvd_interface;
  DVD::DVDThread m_dvd_thread;
  ExpansionInterface::ExpansionInterfaceManager m_expansion_interface;
  Fifo::FifoManager m_fifo;
  GPFifo::GPFifoManager m_gp_fifo;
  HSP::HSPManager m_hsp;
  Memory::MemoryManager m_memory;
  MemoryInterface::MemoryInterfaceManager m_memory_interface;
  PowerPC::PowerPCManager m_power_pc;
  PowerPC::MMU m_mmu;
  PixelEngine::PixelEngineManager m_pixel_engine;
  ProcessorInterface::ProcessorInterfaceManager m_processor_interface;
  SerialInterface::SerialInterfaceManager m_serial_interface;
  // Built after m_expansion_interface, which already holds a reference to it. Anything that
  // constructor wrote here would be lost to this initialization.
  Sram m_sram{};
  SystemTimers::SystemTimersManager m_system_timers;
  VideoInterface::VideoInterfaceManager m_video_interface;
  IOS::WiiIPC m_wii_ipc;
  // The toy readers' state outlives their USB devices, which the scanner and the kernel own.
  IOS::HLE::USB::SkylanderPortal m_skylander_portal;
  IOS::HLE::USB::InfinityBase m_infinity_base;
  // Before the kernel: its USB interfaces unregister from the scanner when they go.
  IOS::HLE::USBScanner m_usb_scanner;
  // Null except between StartIOS and EndIOS.
  std::unique_ptr<IOS::HLE::EmulationKernel> m_ios;
  // Read only when StartIOS builds a kernel, so a change leaves a running kernel as it is. EndIOS
  // does not restore the default: a title set for one run also applies to the next unless it is
  // set again.
  u64 m_ios_title_id = IOS::HLE::kDefaultIOSTitleId;
  // Its initializer calls GetPPCState() on m_power_pc, which needs a finished object and not just
  // a reference to one. m_power_pc must therefore stay declared above this member.
  Interpreter m_interpreter;
  JitInterface m_jit_interface;
  PPCSymbolDB m_ppc_symbol_db;
  Movie::MovieManager m_movie;
  XFStateManager m_xf_state_manager;
  PixelShaderManager m_pixel_shader_manager;
  VertexShaderManager m_vertex_shader_manager;
  GeometryShaderManager m_geometry_shader_manager;
  FifoRecorder m_fifo_recorder;
  FifoPlayer m_fifo_player;
  PerformanceMetrics m_performance_metrics;
  // The two hooks are declared last so that they are destroyed first, ahead of
  // m_performance_metrics, which their callbacks use through the captured this.
  Common::EventHook m_performance_state_hook;
  Common::EventHook m_performance_present_hook;
};

// While Impl is being built, m_impl is not yet set and neither are the mode flags declared after
// it. Manager constructors may keep the System reference they are given, but must not call its
// getters.
System::System() : m_impl{std::make_unique<Impl>(*this)} {}

// Defined here because deleting the unique_ptr's Impl needs the complete type, which the header
// only forward-declares.
System::~System() = default;

namespace
{
// Made on first use and destroyed at exit, unless the emulation still runs then (the process
// ends from another thread, or by a library's exit()): its threads wait on and use what the
// managers' destructors would tear down, so the instance is left to the end of the process.
struct InstanceOwner
{
  std::unique_ptr<System> system;
  ~InstanceOwner()
  {
    // Runs before the unique_ptr's own destructor. With the core uninitialized, the pointer is
    // still held and the System is deleted right after this body; otherwise release() empties it
    // and nothing is deleted.
    if (!Core::IsUninitialized(*system))
      (void)system.release();
  }
};
} // namespace

System& System::GetInstance()
{
  // The language runs this initialization once, even if several threads make the first call
  // together. Nothing run by the System constructor may call GetInstance, since that would
  // re-enter the unfinished initialization. Plain new is used because the constructor is private
  // and std::make_unique could not reach it.
  static InstanceOwner s_owner{std::unique_ptr<System>(new System())};
  return *s_owner.system;
}

void System::Initialize()
{
  // These are snapshots: a setting changed later has no effect on the flags until the next call.
  // The MIOS, Triforce, Wii and branch watch flags are not touched here and keep their last set
  // values.
  m_separate_cpu_and_gpu_threads = Config::Get(Config::MAIN_CPU_THREAD);
  m_mmu_enabled = Config::Get(Config::MAIN_MMU);
  m_pause_on_panic_enabled = Config::Get(Config::MAIN_PAUSE_ON_PANIC);
}

// Like the other reference getters, this is const yet returns a mutable manager, because constness
// does not pass through the unique_ptr. The reference can be kept as long as the System lives,
// since the Impl is never replaced.
AudioInterface::AudioInterfaceManager& System::GetAudioInterface() const
{
  return m_impl->m_audio_interface;
}

CommandProcessor::CommandProcessorManager& System::GetCommandProcessor() const
{
  return m_impl->m_command_processor;
}

CPU::CPUManager& System::GetCPU() const
{
  return m_impl->m_cpu;
}

CoreTiming::CoreTimingManager& System::GetCoreTiming() const
{
  return m_impl->m_core_timing;
}

DSP::DSPManager& System::GetDSP() const
{
  return m_impl->m_dsp;
}

DVD::DVDInterface& System::GetDVDInterface() const
{
  return m_impl->m_dvd_interface;
}

DVD::DVDThread& System::GetDVDThread() const
{
  return m_impl->m_dvd_thread;
}

ExpansionInterface::ExpansionInterfaceManager& System::GetExpansionInterface() const
{
  return m_impl->m_expansion_interface;
}

Movie::MovieManager& System::GetMovie() const
{
  return m_impl->m_movie;
}

Fifo::FifoManager& System::GetFifo() const
{
  return m_impl->m_fifo;
}

GPFifo::GPFifoManager& System::GetGPFifo() const
{
  return m_impl->m_gp_fifo;
}

HSP::HSPManager& System::GetHSP() const
{
  return m_impl->m_hsp;
}

Memory::MemoryManager& System::GetMemory() const
{
  return m_impl->m_memory;
}

MemoryInterface::MemoryInterfaceManager& System::GetMemoryInterface() const
{
  return m_impl->m_memory_interface;
}

PixelEngine::PixelEngineManager& System::GetPixelEngine() const
{
  return m_impl->m_pixel_engine;
}

// The state lives inside the PowerPC manager and not in Impl itself; the interpreter is given it
// through the same call.
PowerPC::PowerPCState& System::GetPPCState() const
{
  return m_impl->m_power_pc.GetPPCState();
}

PowerPC::PowerPCManager& System::GetPowerPC() const
{
  return m_impl->m_power_pc;
}

PowerPC::MMU& System::GetMMU() const
{
  return m_impl->m_mmu;
}

ProcessorInterface::ProcessorInterfaceManager& System::GetProcessorInterface() const
{
  return m_impl->m_processor_interface;
}

SerialInterface::SerialInterfaceManager& System::GetSerialInterface() const
{
  return m_impl->m_serial_interface;
}

Sram& System::GetSRAM() const
{
  return m_impl->m_sram;
}

// Returns a non-owning pointer, null when no stream is set. It must not be used after
// SetSoundStream replaces the stream.
SoundStream* System::GetSoundStream() const
{
  return m_impl->m_sound_stream.get();
}

void System::SetSoundStream(std::unique_ptr<SoundStream> sound_stream)
{
  // Destroys the previous stream, if there was one; passing null just drops it. The running and
  // dump flags are separate and stay as they were.
  m_impl->m_sound_stream = std::move(sound_stream);
}

// Asks the global SConfig and not a manager, so the answer follows the configuration's current
// game.
std::string System::GetGameID() const
{
  return SConfig::GetInstance().GetGameID();
}

bool System::IsCoreRunning() const
{
  // Only the exact Running state counts; every other state gives false.
  return Core::GetState(*this) == Core::State::Running;
}

SystemTimers::SystemTimersManager& System::GetSystemTimers() const
{
  return m_impl->m_system_timers;
}

VideoInterface::VideoInterfaceManager& System::GetVideoInterface() const
{
  return m_impl->m_video_interface;
}

IOS::WiiIPC& System::GetWiiIPC() const
{
  return m_impl->m_wii_ipc;
}

IOS::HLE::USBScanner& System::GetUSBScanner() const
{
  return m_impl->m_usb_scanner;
}

IOS::HLE::USB::SkylanderPortal& System::GetSkylanderPortal() const
{
  return m_impl->m_skylander_portal;
}

IOS::HLE::USB::InfinityBase& System::GetInfinityBase() const
{
  return m_impl->m_infinity_base;
}

IOS::HLE::EmulationKernel* System::GetIOS() const
{
  return m_impl->m_ios.get();
}

void System::SetIOSTitleId(u64 title_id)
{
  m_impl->m_ios_title_id = title_id;
}

void System::StartIOS()
{
  // The kernel is completely built before m_ios takes it, so GetIOS called from the kernel's
  // constructor does not return the new kernel. If one is already present, it is destroyed only
  // after its successor has been constructed.
  m_impl->m_ios = std::make_unique<IOS::HLE::EmulationKernel>(*this, m_impl->m_ios_title_id);
}

void System::EndIOS()
{
  // Clears the pointer before deleting, so GetIOS already returns null while the kernel's
  // destructor runs. Does nothing when no kernel exists.
  m_impl->m_ios.reset();
}

XFStateManager& System::GetXFStateManager() const
{
  return m_impl->m_xf_state_manager;
}

PixelShaderManager& System::GetPixelShaderManager() const
{
  return m_impl->m_pixel_shader_manager;
}

VertexShaderManager& System::GetVertexShaderManager() const
{
  return m_impl->m_vertex_shader_manager;
}

GeometryShaderManager& System::GetGeometryShaderManager() const
{
  return m_impl->m_geometry_shader_manager;
}

FifoPlayer& System::GetFifoPlayer() const
{
  return m_impl->m_fifo_player;
}

FifoRecorder& System::GetFifoRecorder() const
{
  return m_impl->m_fifo_recorder;
}

// The same object that the present hook counts frames into and that the video interface was handed
// at construction.
PerformanceMetrics& System::GetPerformanceMetrics() const
{
  return m_impl->m_performance_metrics;
}

// Exposes the concrete HW::VideoConsole only as ConsoleServices. It is the same object that the
// command processor, FIFO, pixel engine and FIFO recorder were constructed with.
VideoCommon::ConsoleServices& System::GetVideoConsole() const
{
  return m_impl->m_video_console;
}

Interpreter& System::GetInterpreter() const
{
  return m_impl->m_interpreter;
}

JitInterface& System::GetJitInterface() const
{
  return m_impl->m_jit_interface;
}

PPCSymbolDB& System::GetPPCSymbolDB() const
{
  return m_impl->m_ppc_symbol_db;
}
} // namespace Core
