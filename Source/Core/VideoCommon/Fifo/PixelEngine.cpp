/*
 * Serves the pixel engine's registers to the CPU and turns GPU-side token and finish commands into
 * interrupts. SetToken and SetFinish only record pending state and schedule one shared event;
 * SetTokenFinish_OnMainThread later publishes that state, marks the signals and updates the
 * interrupt lines. The CPU drops a signal by writing an acknowledge bit, which WriteControl
 * handles. m_token_finish_mutex guards the token, pending, event and signal fields. Init must run
 * before a token or finish arrives, because it registers the event.
 */
#include "VideoCommon/Fifo/PixelEngine.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "MMIO/MMIO.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/PerfQueryBase.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"

namespace PixelEngine
{
namespace
{
constexpr u32 kTokenCause = 0x200;
constexpr u32 kFinishCause = 0x400;
} // namespace

PixelEngineManager::PixelEngineManager(VideoCommon::ConsoleServices& console) : m_console(console)
{
}

void PixelEngineManager::Init()
{
  m_z_conf = 0;
  m_alpha_conf = 0;
  m_dst_alpha_conf = 0;
  m_alpha_mode_conf = 0;
  m_alpha_read = 0;
  m_control = 0;
  {
    std::lock_guard lock(m_token_finish_mutex);
    m_token = 0;
    m_token_pending = 0;
    m_token_interrupt_pending = false;
    m_finish_interrupt_pending = false;
    m_event_raised = false;
    m_signal_token_interrupt = false;
    m_signal_finish_interrupt = false;
  }
  m_event_type_set_token_finish = m_console.RegisterEvent("SetTokenFinish", [this](u64, s64)
                                                          { SetTokenFinish_OnMainThread(); });
}

// The order of these calls is the layout of the saved state, so saving and loading depend on it
// staying the same.
void PixelEngineManager::DoState(PointerWrap& p)
{
  p.Do(m_z_conf);
  p.Do(m_alpha_conf);
  p.Do(m_dst_alpha_conf);
  p.Do(m_alpha_mode_conf);
  p.Do(m_alpha_read);
  p.Do(m_control);
  std::lock_guard lock(m_token_finish_mutex);
  p.Do(m_token);
  p.Do(m_token_pending);
  p.Do(m_token_interrupt_pending);
  p.Do(m_finish_interrupt_pending);
  p.Do(m_event_raised);
  p.Do(m_signal_token_interrupt);
  p.Do(m_signal_finish_interrupt);
}

u16 PixelEngineManager::GetToken()
{
  std::lock_guard lock(m_token_finish_mutex);
  return m_token;
}

void PixelEngineManager::RegisterMMIO(MMIO::Mapping& mmio, u32 base)
{

  struct StoredRegister
  {
    u32 offset;
    u16* value;
  };
  for (const StoredRegister& reg :
       {StoredRegister{PE_ZCONF, &m_z_conf}, StoredRegister{PE_ALPHACONF, &m_alpha_conf},
        StoredRegister{PE_DSTALPHACONF, &m_dst_alpha_conf},
        StoredRegister{PE_ALPHAMODE, &m_alpha_mode_conf},
        StoredRegister{PE_ALPHAREAD, &m_alpha_read}})
  {
    // The handlers hold pointers to the members, so this object must outlive the mapping. OR-ing
    // in the offset equals adding it only while the base's low bits are clear, as in 0x0C001000.
    mmio.Register<u16>(base | reg.offset, MMIO::DirectRead<u16>(reg.value),
                       MMIO::DirectWrite<u16>(reg.value, 0xFFFF));
  }

  mmio.Register<u16>(base | PE_CTRL_REGISTER, MMIO::DirectRead<u16>(&m_control),
                     MMIO::ComplexWrite<u16>([this](u32, u16 value) { WriteControl(value); }));
  mmio.Register<u16>(base | PE_TOKEN_REG,
                     MMIO::ComplexRead<u16>([this](u32) { return GetToken(); }),
                     MMIO::InvalidWrite<u16>());

  for (u32 i = 0; i < 4; ++i)
  {
    mmio.Register<u16>(base | (PE_BBOX_LEFT + 2 * i),
                       MMIO::ComplexRead<u16>(
                           [this, i](u32) -> u16
                           {
                             // The bounding box stops widening once the CPU reads it.
                             if (!g_bounding_box || !g_video_backend)
                               return 0;
                             g_bounding_box->Disable(m_console.GetPixelShaderManager());
                             return g_video_backend->Video_GetBoundingBox(static_cast<int>(i));
                           }),
                       MMIO::InvalidWrite<u16>());
  }

  // Counter n: the low half at 0x18 + 4n, the high half at 0x1A + 4n.
  for (u32 counter = 0; counter < 6; ++counter)
  {
    for (u32 half = 0; half < 2; ++half)
    {
      mmio.Register<u16>(base | (PE_PERF_COUNTER_0_LO + 4 * counter + 2 * half),
                         MMIO::ComplexRead<u16>(
                             [counter, half](u32) -> u16
                             {
                               if (!g_video_backend)
                                 return 0;
                               const u32 value = g_video_backend->Video_GetQueryResult(
                                   static_cast<PerfQueryType>(counter));
                               // A count of 0x00123456 gives 0x3456 for half 0 and 0x0012 for half
                               // 1; each read queries the backend afresh.
                               return static_cast<u16>(value >> (16 * half));
                             }),
                         MMIO::InvalidWrite<u16>());
    }
  }
  MMIO::RegisterWidthAdaptersFor16BitBlock(mmio, base, 0x1000);
}

void PixelEngineManager::WriteControl(u16 value)
{
  {
    std::lock_guard lock(m_token_finish_mutex);
    if (value & PE_CTRL_TOKEN_ACK)
      m_signal_token_interrupt = false;
    if (value & PE_CTRL_FINISH_ACK)
      m_signal_finish_interrupt = false;
  }
  // Only the two enable bits are stored, so the acknowledge bits read back as 0. Writing 0x7 over
  // 0 drops the token signal and stores 0x3.
  m_control = static_cast<u16>((m_control & ~0xF) | (value & 3));
  std::lock_guard lock(m_token_finish_mutex);
  UpdateInterrupts();
}

// Each line follows signal AND enable, so a signal that arrives while disabled is kept and raises
// the line once the CPU sets the enable bit. Callers hold m_token_finish_mutex.
void PixelEngineManager::UpdateInterrupts()
{
  m_console.SetInterrupt(kTokenCause,
                         m_signal_token_interrupt && (m_control & PE_CTRL_TOKEN_ENABLE));
  m_console.SetInterrupt(kFinishCause,
                         m_signal_finish_interrupt && (m_control & PE_CTRL_FINISH_ENABLE));
}

void PixelEngineManager::SetTokenFinish_OnMainThread()
{
  std::unique_lock lock(m_token_finish_mutex);
  // Cleared under the same lock that takes the pending state, so a token or finish that comes
  // after this run schedules a new event.
  m_event_raised = false;
  m_token = m_token_pending;

  if (m_token_interrupt_pending)
  {
    m_token_interrupt_pending = false;
    m_signal_token_interrupt = true;
    UpdateInterrupts();
  }

  if (m_finish_interrupt_pending)
  {
    m_finish_interrupt_pending = false;
    m_signal_finish_interrupt = true;
    UpdateInterrupts();
    // The mutex is not recursive: if it were still held, a frame-end handler that came back to
    // GetToken or SetFinish on this thread would deadlock.
    lock.unlock();
    m_console.OnFrameEnd();
  }
}

void PixelEngineManager::RaiseEvent(int cycles_into_future)
{
  // One event serves everything pending, so requests made before it runs share it. Callers hold
  // the mutex.
  if (m_event_raised)
    return;
  m_event_raised = true;

  // In single core, or with a deterministic GPU thread, the event is at least 500 cycles ahead: a
  // request for 120 becomes 500, one for 900 stays 900. Otherwise the requested delay is not used.
  if (!m_console.IsDualCoreMode() || m_console.GetFifo().UseDeterministicGPUThread())
    m_console.ScheduleEvent(std::max(500, cycles_into_future), m_event_type_set_token_finish, 0,
                            true);
  else
    m_console.ScheduleEvent(0, m_event_type_set_token_finish, 0, false);
}

void PixelEngineManager::SetToken(u16 token, bool interrupt, int cycles_into_future)
{
  std::lock_guard lock(m_token_finish_mutex);
  // A later token replaces an unpublished one, but the interrupt request sticks: token 5 with an
  // interrupt, then 6 without, publishes 6 and still signals.
  m_token_pending = token;
  m_token_interrupt_pending |= interrupt;
  RaiseEvent(cycles_into_future);
}

void PixelEngineManager::SetFinish(int cycles_into_future)
{
  std::lock_guard lock(m_token_finish_mutex);
  m_finish_interrupt_pending = true;
  RaiseEvent(cycles_into_future);
}
} // namespace PixelEngine
