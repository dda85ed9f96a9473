#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "Common/CommonTypes.h"
#include "Common/Thread/Event.h"
#include "Core/DSP/DSPCore.h"
#include "Core/DSP/DSPEmulator.h"
#include "Core/DSP/DSPHost.h"

namespace Core
{
class System;
}

namespace DSP::LLE
{
// The DSP emulated at its own instruction level: the ROMs from the user's files, the code the
// guest uploads run in the DSP core, on the CPU thread or (with a recompiler) a thread of its own.
class DSPLLE final : public DSPEmulator
{
public:
  explicit DSPLLE(Core::System& system);
  ~DSPLLE() override;
  DSPLLE(const DSPLLE&) = delete;
  DSPLLE& operator=(const DSPLLE&) = delete;

  bool IsLLE() const override { return true; }
  bool Initialize(bool wii, bool dsp_thread) override;
  void Shutdown() override;
  void DoState(PointerWrap& p) override;
  void EnterPause() override;
  void LeavePause() override;

  void WriteMailboxHigh(bool cpu_mailbox, u16 value) override;
  void WriteMailboxLow(bool cpu_mailbox, u16 value) override;
  u16 ReadMailboxHigh(bool cpu_mailbox) override;
  u16 ReadMailboxLow(bool cpu_mailbox) override;
  u16 ReadControlRegister() override;
  u16 WriteControlRegister(u16 value) override;
  void Update(int cycles) override;
  void StopThread() override;
  u32 UpdatePeriod() override;

  DSPCore& GetCore() { return m_core; }
  bool IsOnThread() const { return m_is_dsp_on_thread; }

private:
  void DSPThread();
  std::unique_lock<std::mutex> LockAgainstThread();

  Host m_host;
  DSPCore m_core{m_host};
  std::thread m_dsp_thread;
  std::mutex m_dsp_thread_mutex;
  bool m_is_dsp_on_thread = false;
  std::atomic<bool> m_is_running = false;
  std::atomic<s32> m_cycle_count = 0;
  Common::Event m_dsp_event;
  Common::Event m_ppc_event;
  bool m_request_disable_thread = false;
};

// Finds the two ROM images (the user's GC folder first, then the Sys folder's, each file on its
// own) and applies the DSP settings.
bool FillInitOptions(CoreInitOptions* options);
// The file's big-endian words in host order; false when it cannot be read or has another size.
bool LoadRomFile(u16* words, const std::string& path, std::size_t size_in_bytes);
} // namespace DSP::LLE
