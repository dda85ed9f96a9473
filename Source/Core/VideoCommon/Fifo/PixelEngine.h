#pragma once

#include <mutex>

#include "Common/CommonTypes.h"

class PointerWrap;

namespace CoreTiming
{
struct EventType;
}
namespace VideoCommon
{
class ConsoleServices;
}
namespace MMIO
{
class Mapping;
}

namespace PixelEngine
{
// Register offsets from the block base.
enum : u32
{
  PE_ZCONF = 0x00,
  PE_ALPHACONF = 0x02,
  PE_DSTALPHACONF = 0x04,
  PE_ALPHAMODE = 0x06,
  PE_ALPHAREAD = 0x08,
  PE_CTRL_REGISTER = 0x0A,
  PE_TOKEN_REG = 0x0E,
  PE_BBOX_LEFT = 0x10,
  PE_PERF_COUNTER_0_LO = 0x18,
};

// Control register bits.
enum : u16
{
  PE_CTRL_TOKEN_ENABLE = 1 << 0,
  PE_CTRL_FINISH_ENABLE = 1 << 1,
  PE_CTRL_TOKEN_ACK = 1 << 2,
  PE_CTRL_FINISH_ACK = 1 << 3,
};

// The pixel engine's registers at 0x0C001000, with the token and finish interrupts that the
// GPU side raises.
class PixelEngineManager
{
public:
  explicit PixelEngineManager(VideoCommon::ConsoleServices& console);
  PixelEngineManager(const PixelEngineManager&) = delete;
  PixelEngineManager& operator=(const PixelEngineManager&) = delete;

  void Init();
  void DoState(PointerWrap& p);
  void RegisterMMIO(MMIO::Mapping& mmio, u32 base);

  // GPU side: a token or draw-done command was processed.
  void SetToken(u16 token, bool interrupt, int cycles_into_future);
  void SetFinish(int cycles_into_future);

  u16 GetAlphaReadMode() const { return m_alpha_read & 3; }
  u16 GetToken();
  u16 GetControl() const { return m_control; }

  // The "SetTokenFinish" event (CPU thread).
  void SetTokenFinish_OnMainThread();

private:
  void RaiseEvent(int cycles_into_future);
  void UpdateInterrupts();
  void WriteControl(u16 value);

  u16 m_z_conf = 0;
  u16 m_alpha_conf = 0;
  u16 m_dst_alpha_conf = 0;
  u16 m_alpha_mode_conf = 0;
  u16 m_alpha_read = 0;
  u16 m_control = 0;

  std::mutex m_token_finish_mutex;
  u16 m_token = 0;
  u16 m_token_pending = 0;
  bool m_token_interrupt_pending = false;
  bool m_finish_interrupt_pending = false;
  bool m_event_raised = false;
  bool m_signal_token_interrupt = false;
  bool m_signal_finish_interrupt = false;

  CoreTiming::EventType* m_event_type_set_token_finish = nullptr;
  VideoCommon::ConsoleServices& m_console;
};
} // namespace PixelEngine
