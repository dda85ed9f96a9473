/*
 * Emulates the pixel engine's registers and its token and finish interrupts. SetToken and
 * SetFinish record pending work under the mutex and schedule one event;
 * SetTokenFinish_OnMainThread later publishes the token, turns pending interrupts into signalled
 * ones and reports the frame end on a finish. WriteControl acknowledges signals and sets the
 * enable bits. UpdateInterrupts derives both interrupt lines from signal and enable, so it has to
 * run after either changes.
 */
#include "VideoCommon/PixelEngine.h"

#include <algorithm>

#include "Common/ChunkFile.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/Fifo.h"
#include "VideoCommon/MMIOHandlers.h"
#include "VideoCommon/RenderBase.h"

namespace PixelEngine
{
namespace
{
constexpr u32 kTokenCause = 0x200;
constexpr u32 kFinishCause = 0x400;
} // namespace

PixelEngineManager::PixelEngineManager(Core::System& system) : m_system(system) {}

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
  // The lambda captures nothing and finds the engine through the console when the event fires.
  m_event_type_set_token_finish = VideoCommon::Console().RegisterEvent(
      "SetTokenFinish", [](Core::System&, u64, s64)
      { VideoCommon::Console().GetPixelEngine().SetTokenFinish_OnMainThread(); });
}

void PixelEngineManager::DoState(PointerWrap& p)
{
  // The order of these calls is the layout of the saved data, so moving or adding a field changes
  // the state format.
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
  using namespace VideoCommon::MMIOHandlers;
  VideoCommon::ConsoleServices& console = VideoCommon::Console();

  struct StoredRegister
  {
    u32 offset;
    u16* value;
  };
  // These five have no side effects: any 16-bit value is kept and read back.
  for (const StoredRegister& reg :
       {StoredRegister{PE_ZCONF, &m_z_conf}, StoredRegister{PE_ALPHACONF, &m_alpha_conf},
        StoredRegister{PE_DSTALPHACONF, &m_dst_alpha_conf},
        StoredRegister{PE_ALPHAMODE, &m_alpha_mode_conf},
        StoredRegister{PE_ALPHAREAD, &m_alpha_read}})
  {
    // OR equals addition only while base has none of the offset's bits set.
    console.RegisterMMIO16(mmio, base | reg.offset, DirectRead(reg.value),
                           DirectWrite(reg.value, 0xFFFF));
  }

  console.RegisterMMIO16(mmio, base | PE_CTRL_REGISTER, DirectRead(&m_control),
                         Write([this](Core::System&, u32, u16 value) { WriteControl(value); }));
  // Goes through GetToken so that the value is read under the mutex, which DirectRead would not
  // take.
  console.RegisterMMIO16(mmio, base | PE_TOKEN_REG,
                         Read([this](Core::System&, u32) { return GetToken(); }), nullptr);

  for (u32 i = 0; i < 4; ++i)
  {
    // The registers are two bytes apart. i is captured by value because the loop variable is gone
    // by the time a read arrives.
    console.RegisterMMIO16(mmio, base | (PE_BBOX_LEFT + 2 * i),
                           Read(
                               [i](Core::System&, u32) -> u16
                               {
                                 // The bounding box stops widening once the CPU reads it.
                                 if (!g_bounding_box)
                                   return 0;
                                 g_bounding_box->Disable();
                                 return g_bounding_box->Get(static_cast<int>(i));
                               }),
                           nullptr);
  }

  // Performance counters count nothing until a backend's performance queries exist.
  for (u32 counter = 0; counter < 6; ++counter)
  {
    // Each counter has a low half and, two bytes on, a high half: counter 2 sits 8 and 10 bytes
    // after the first one.
    console.RegisterMMIO16(mmio, base | (PE_PERF_COUNTER_0_LO + 4 * counter), Constant(0), nullptr);
    console.RegisterMMIO16(mmio, base | (PE_PERF_COUNTER_0_LO + 4 * counter + 2), Constant(0),
                           nullptr);
  }
  console.RegisterWidthAdapters(mmio, base, 0x1000);
}

void PixelEngineManager::WriteControl(u16 value)
{
  {
    std::lock_guard lock(m_token_finish_mutex);
    // Writing a one acknowledges and clears the signal; a zero leaves it as it was.
    if (value & PE_CTRL_TOKEN_ACK)
      m_signal_token_interrupt = false;
    if (value & PE_CTRL_FINISH_ACK)
      m_signal_finish_interrupt = false;
  }
  // Bits 0 and 1 come from value, bits 2 and 3 end up clear and the rest stay: writing 0xF over 0
  // stores 3.
  m_control = static_cast<u16>((m_control & ~0xF) | (value & 3));
  std::lock_guard lock(m_token_finish_mutex);
  // Lowers a line that was just acknowledged or disabled, and raises one at once if its signal was
  // already waiting when it became enabled.
  UpdateInterrupts();
}

// The caller must hold m_token_finish_mutex, as the signal flags are read here. Both lines are
// worked out afresh, so an extra call does no harm.
void PixelEngineManager::UpdateInterrupts()
{
  VideoCommon::ConsoleServices& console = VideoCommon::Console();
  console.SetInterrupt(kTokenCause, m_signal_token_interrupt && (m_control & PE_CTRL_TOKEN_ENABLE));
  console.SetInterrupt(kFinishCause,
                       m_signal_finish_interrupt && (m_control & PE_CTRL_FINISH_ENABLE));
}

void PixelEngineManager::SetTokenFinish_OnMainThread()
{
  std::unique_lock lock(m_token_finish_mutex);
  // Cleared under the same lock that takes the pending values, so a token set after this schedules
  // a new event and is not lost.
  m_event_raised = false;
  // Only the last token set before the event is seen. After SetToken(1, true) and SetToken(2,
  // false) the token is 2, and the interrupt asked for with 1 is still signalled.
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
    // Released first, so that frame-end code can call functions that lock this mutex, such as
    // GetToken, without a deadlock.
    lock.unlock();
    VideoCommon::Console().OnFrameEnd();
  }
}

void PixelEngineManager::RaiseEvent(int cycles_into_future)
{
  // The caller holds the mutex. One queued event serves everything recorded before it runs, so a
  // later request does not move its time.
  if (m_event_raised)
    return;
  m_event_raised = true;

  VideoCommon::ConsoleServices& console = VideoCommon::Console();
  // On this path the event is at least 500 cycles ahead: 120 becomes 500 and 2000 stays. In
  // dual-core mode without the deterministic GPU thread, the requested delay is ignored and 0 is
  // passed.
  if (!console.IsDualCoreMode() || console.GetFifo().UseDeterministicGPUThread())
    console.ScheduleEvent(std::max(500, cycles_into_future), m_event_type_set_token_finish, 0,
                          true);
  else
    console.ScheduleEvent(0, m_event_type_set_token_finish, 0, false);
}

void PixelEngineManager::SetToken(u16 token, bool interrupt, int cycles_into_future)
{
  std::lock_guard lock(m_token_finish_mutex);
  m_token_pending = token;
  // The OR keeps an earlier request alive when a later token asks for no interrupt.
  m_token_interrupt_pending |= interrupt;
  RaiseEvent(cycles_into_future);
}

void PixelEngineManager::SetFinish(int cycles_into_future)
{
  std::lock_guard lock(m_token_finish_mutex);
  // m_token_pending is not touched, so the event publishes the last token again along with the
  // finish.
  m_finish_interrupt_pending = true;
  RaiseEvent(cycles_into_future);
}
} // namespace PixelEngine
