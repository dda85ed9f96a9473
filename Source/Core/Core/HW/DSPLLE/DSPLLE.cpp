#include "Core/HW/DSPLLE/DSPLLE.h"

#include <memory>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/CommonPaths.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/DSP/DSPCaptureLogger.h"
#include "Core/DSP/DSPInterpreter.h"
#include "Core/DSP/DSPTables.h"
#include "Core/System.h"

namespace DSP::LLE
{
namespace
{
constexpr char kRomFile[] = "dsp_rom.bin";
constexpr char kCoefFile[] = "dsp_coef.bin";
constexpr char kCaptureFile[] = "dsp.pcap";
// CPU ticks per DSP cycle.
constexpr int kTicksPerCycle = 6;
// CPU ticks between two Update calls: 2100 DSP cycles.
constexpr u32 kUpdatePeriod = 12600;

std::string RomPath(const char* file)
{
  const std::string user = File::GetUserPath(File::D_GCUSER_IDX) + file;
  if (File::Exists(user))
    return user;
  return File::GetSysDirectory() + GC_USER_DIR "/" + file;
}
} // namespace

bool LoadRomFile(u16* words, const std::string& path, std::size_t size_in_bytes)
{
  std::string bytes;
  if (!File::ReadFileToString(path, bytes))
    return false;
  if (bytes.size() != size_in_bytes)
  {
    ERROR_LOG_FMT(DSPLLE, "{} has a wrong size ({}, expected {})", path, bytes.size(),
                  size_in_bytes);
    return false;
  }
  for (std::size_t i = 0; i < size_in_bytes / 2; ++i)
    words[i] = Common::swap16(reinterpret_cast<const u8*>(bytes.data()) + 2 * i);
  return true;
}

bool FillInitOptions(CoreInitOptions* options)
{
  if (!LoadRomFile(options->irom_contents.data(), RomPath(kRomFile), kIROMBytes) ||
      !LoadRomFile(options->coef_contents.data(), RomPath(kCoefFile), kCOEFBytes))
  {
    return false;
  }
  options->core_type = Config::Get(Config::MAIN_DSP_JIT) ? CoreType::JIT : CoreType::Interpreter;
  if (Config::Get(Config::MAIN_DSP_CAPTURE_LOG))
  {
    options->capture_logger =
        std::make_unique<PCAPCaptureLogger>(File::GetUserPath(File::D_DUMPDSP_IDX) + kCaptureFile);
  }
  return true;
}

DSPLLE::DSPLLE(Core::System& system)
    : m_host(system.GetDSP(), system.GetMemory(), system.GetSystemTimers(), system.GetCoreTiming())
{
}

DSPLLE::~DSPLLE()
{
  // The thread runs on the core's memories and recompiler: it ends first.
  StopThread();
  m_core.Shutdown();
}

bool DSPLLE::Initialize(bool wii, bool dsp_thread)
{
  m_request_disable_thread = false;
  CoreInitOptions options;
  options.capture_logger = std::make_unique<NullCaptureLogger>();
  if (!FillInitOptions(&options))
    return false;
  // The lookup tables come first: the reset below analyses the ROM with them, so loop ends and
  // idle loops of the ROM are known from the first boot on.
  BuildOpcodeLookupTables();
  if (!m_core.Initialize(std::move(options)))
    return false;
  // The interpreter never runs on a thread of its own.
  if (Core::WantsDeterminism() || !m_core.IsJITCreated())
    dsp_thread = false;
  m_wii = wii;
  m_is_dsp_on_thread = dsp_thread;
  m_core.Reset();
  if (dsp_thread)
  {
    m_is_running.store(true);
    m_dsp_thread = std::thread(&DSPLLE::DSPThread, this);
  }
  return true;
}

void DSPLLE::DSPThread()
{
  Common::SetCurrentThreadName("DSP thread");
  while (m_is_running.load())
  {
    const s32 cycles = m_cycle_count.load();
    if (cycles > 0 && m_dsp_thread_mutex.try_lock())
    {
      if (m_core.IsJITCreated())
        m_core.RunCycles(cycles);
      else
        m_core.GetInterpreter().RunCyclesThreaded(cycles);
      m_cycle_count.store(0);
      m_dsp_thread_mutex.unlock();
      continue;
    }
    m_ppc_event.Set();
    m_dsp_event.Wait();
  }
}

void DSPLLE::Shutdown()
{
  // A DSP thread still running would use the memories and the recompiler that this frees.
  StopThread();
  m_core.Shutdown();
}

void DSPLLE::StopThread()
{
  if (!m_is_dsp_on_thread)
    return;
  m_is_running.store(false);
  m_ppc_event.Set();
  m_dsp_event.Set();
  if (m_dsp_thread.joinable())
    m_dsp_thread.join();
}

void DSPLLE::DoState(PointerWrap& p)
{
  bool is_hle = false;
  p.Do(is_hle);
  if (is_hle && p.IsReadMode())
  {
    constexpr char message[] =
        "State is incompatible with current DSP engine. Aborting load state.";
    NOTICE_LOG_FMT(DSPLLE, "{}", message);
    Core::DisplayMessage(message, 3000);
    p.SetMeasureMode();
    return;
  }
  m_core.DoState(p);
  u32 cycles = static_cast<u32>(m_cycle_count.load());
  p.Do(cycles);
  m_cycle_count.store(static_cast<s32>(cycles));
}

void DSPLLE::EnterPause()
{
  m_dsp_thread_mutex.lock();
}

void DSPLLE::LeavePause()
{
  m_dsp_thread_mutex.unlock();
  if (m_is_dsp_on_thread)
  {
    m_ppc_event.Wait();
    m_dsp_event.Set();
  }
}

void DSPLLE::WriteMailboxHigh(bool cpu_mailbox, u16 value)
{
  if (!cpu_mailbox)
  {
    ERROR_LOG_FMT(DSPLLE, "CPU can't write to DSP mailbox");
    return;
  }
  DSPState& state = m_core.GetDSPState();
  if ((state.ReadMailboxHigh(kCPUMailbox) & 0x8000) != 0)
    WARN_LOG_FMT(DSPLLE, "Mailbox isn't empty ... strange");
  state.WriteMailboxHigh(kCPUMailbox, value);
}

void DSPLLE::WriteMailboxLow(bool cpu_mailbox, u16 value)
{
  if (!cpu_mailbox)
  {
    ERROR_LOG_FMT(DSPLLE, "CPU can't write to DSP mailbox");
    return;
  }
  m_core.GetDSPState().WriteMailboxLow(kCPUMailbox, value);
}

u16 DSPLLE::ReadMailboxHigh(bool cpu_mailbox)
{
  return m_core.GetDSPState().ReadMailboxHigh(cpu_mailbox ? kCPUMailbox : kDSPMailbox);
}

u16 DSPLLE::ReadMailboxLow(bool cpu_mailbox)
{
  return m_core.GetDSPState().ReadMailboxLow(cpu_mailbox ? kCPUMailbox : kDSPMailbox);
}

// The DSP thread changes the control register too (it clears the external-interrupt bit when it
// takes the interrupt), and a reset or the init code's load rewrites the whole core: while the DSP
// runs on its thread, the CPU's side reads and writes the register only between the thread's runs.
std::unique_lock<std::mutex> DSPLLE::LockAgainstThread()
{
  if (!m_is_dsp_on_thread)
    return {};
  return std::unique_lock(m_dsp_thread_mutex);
}

u16 DSPLLE::ReadControlRegister()
{
  const auto lock = LockAgainstThread();
  return m_core.GetInterpreter().ReadControl();
}

u16 DSPLLE::WriteControlRegister(u16 value)
{
  const auto lock = LockAgainstThread();
  m_core.GetInterpreter().WriteControl(value);
  if ((value & CR_EXTERNAL_INT) != 0)
  {
    if (m_is_dsp_on_thread)
    {
      // The DSP leaves its thread at the next Update; the thread's loop takes the interrupt.
      m_request_disable_thread = true;
      m_core.SetExternalInterrupt(true);
    }
    else
    {
      m_core.CheckExternalInterrupt();
      m_core.CheckExceptions();
    }
  }
  return m_core.GetInterpreter().ReadControl();
}

void DSPLLE::Update(int cycles)
{
  const int dsp_cycles = cycles / kTicksPerCycle;
  if (dsp_cycles <= 0)
    return;
  if (m_is_dsp_on_thread && (m_request_disable_thread || Core::WantsDeterminism()))
  {
    StopThread();
    m_is_dsp_on_thread = false;
    m_request_disable_thread = false;
    Config::SetBaseOrCurrent(Config::MAIN_DSP_THREAD, false);
  }
  if (!m_is_dsp_on_thread)
  {
    m_core.RunCycles(dsp_cycles);
    return;
  }
  m_ppc_event.Wait();
  m_cycle_count.fetch_add(dsp_cycles);
  m_dsp_event.Set();
}

u32 DSPLLE::UpdatePeriod()
{
  return kUpdatePeriod;
}
} // namespace DSP::LLE
