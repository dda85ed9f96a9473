#pragma once

// The emulated machine's clock and event scheduler. Time is counted in emulated CPU cycles
// (ticks); the CPU runs in slices of at most 20000 cycles and the due events run between them.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/Thread/Timer.h"

class PointerWrap;

namespace Core
{
class System;
}

namespace CoreTiming
{
// An event's callback reaches its block through what it is bound to, never through the console.
using TimedCallback = std::function<void(u64 userdata, s64 cycles_late)>;

// An event callback bound to its block: `Method(userdata, cycles_late)` runs on `owner`, which
// must outlive the event's registration.
template <auto Method, typename Owner> TimedCallback Bind(Owner& owner)
{
  return [&owner](u64 userdata, s64 cycles_late) { (owner.*Method)(userdata, cycles_late); };
}
// The same for a callable that captures its block (and what else tells its events apart).
template <typename Callback>
requires std::is_invocable_v<Callback&, u64, s64> TimedCallback Bind(Callback callback)
{
  return TimedCallback(std::move(callback));
}

using Clock = std::chrono::steady_clock;
using TimePoint = Clock::time_point;

struct EventType
{
  TimedCallback callback;
  // The registry key; the event type keeps no copy of its own.
  const std::string* name = nullptr;
};

struct Event
{
  s64 time;
  u64 fifo_order;
  u64 userdata;
  EventType* type;
};

enum class FromThread
{
  CPU,
  NON_CPU,
  // Decided at the call by asking whether this is the CPU thread.
  ANY,
};

class CoreTimingManager
{
public:
  static constexpr s32 kMaxSliceLength = 20000;
  // The clock factors a savestate may carry.
  static constexpr float kMinClockFactor = 0.01f;
  static constexpr float kMaxClockFactor = 100.0f;

  explicit CoreTimingManager(Core::System& system);
  CoreTimingManager(const CoreTimingManager&) = delete;
  CoreTimingManager& operator=(const CoreTimingManager&) = delete;
  ~CoreTimingManager();

  void Init();
  void Shutdown();

  // Names are unique; register during Init only, so that savestates can find events by name.
  EventType* RegisterEvent(const std::string& name, TimedCallback callback);

  void ScheduleEvent(s64 cycles_into_future, EventType* event_type, u64 userdata = 0,
                     FromThread from = FromThread::CPU);
  // Removes the pending occurrences (CPU thread), not those still queued by other threads.
  void RemoveEvent(EventType* event_type);
  // Also removes those still queued by other threads.
  void RemoveAllEvents(EventType* event_type);

  // End of a CPU slice: runs the due events and sets up the next slice.
  void Advance();
  // The CPU is idling: skip the rest of the slice.
  void Idle();
  void ForceExceptionCheck(s64 cycles);

  s64 GetTicks() const;
  s64 GetIdleTicks() const { return m_idled_cycles; }
  s32 GetSliceLength() const { return m_slice_length; }
  // Single-stepping charges exactly the one step at the next Advance.
  void SetSliceLength(s32 cycles) { m_slice_length = cycles; }
  s64 GetGlobalTimer() const { return m_global_timer; }

  void AdjustEventQueueTimes(u32 new_ppc_clock, u32 old_ppc_clock);

  void Throttle(s64 target_cycle);
  // The last throttle found emulation behind and the VI-skip setting is on.
  bool GetVISkip() const;
  void SleepUntil(TimePoint time_point);
  TimePoint GetTargetHostTime(s64 target_cycle);
  float GetClockFactor() const { return m_config_oc_factor; }

  void DoState(PointerWrap& p);

  u32 GetFakeDecStartValue() const { return m_fake_dec_start_value; }
  void SetFakeDecStartValue(u32 value) { m_fake_dec_start_value = value; }
  u64 GetFakeDecStartTicks() const { return m_fake_dec_start_ticks; }
  void SetFakeDecStartTicks(u64 ticks) { m_fake_dec_start_ticks = ticks; }
  u64 GetFakeTBStartValue() const { return m_fake_tb_start_value; }
  void SetFakeTBStartValue(u64 value) { m_fake_tb_start_value = value; }
  u64 GetFakeTBStartTicks() const { return m_fake_tb_start_ticks; }
  void SetFakeTBStartTicks(u64 ticks) { m_fake_tb_start_ticks = ticks; }

  // The pending events from the last to run to the next (for tools and tests).
  const std::vector<Event>& GetPendingEvents() const { return m_event_queue; }

private:
  void LoadState(PointerWrap& p);
  void MoveEvents();
  // Caller holds the off-thread queue lock.
  void MoveEventsLocked();
  void ApplyConfig();
  void SetThrottleSpeed(s64 tick, double speed);
  s32 DowncountToCycles(s32 downcount) const;
  s32 CyclesToDowncount(s32 cycles) const;
  s32& Downcount();
  s32 Downcount() const;

  s64 m_global_timer = 0;
  s32 m_slice_length = 0;
  u64 m_fake_tb_start_value = 0;
  u64 m_fake_tb_start_ticks = 0;
  float m_last_oc_factor_inverted = 0.0f;

  Core::System& m_system;

  std::unordered_map<std::string, EventType> m_event_types;

  std::vector<Event> m_event_queue;
  u64 m_event_fifo_id = 0;

  std::mutex m_ts_write_lock;
  std::vector<Event> m_ts_queue;
  std::atomic<u32> m_ts_queue_count{0};

  float m_last_oc_factor = 0.0f;
  s64 m_idled_cycles = 0;
  u32 m_fake_dec_start_value = 0;
  u64 m_fake_dec_start_ticks = 0;

  bool m_is_global_timer_sane = false;

  EventType* m_ev_lost = nullptr;

  u64 m_registered_config_callback_id = 0;
  bool m_config_callback_registered = false;

  float m_config_oc_factor = 1.0f;
  float m_config_oc_inv_factor = 1.0f;
  bool m_config_sync_on_skip_idle = false;
  bool m_config_rush_frame_presentation = false;

  s64 m_throttle_last_cycle = 0;
  TimePoint m_throttle_deadline;
  u32 m_throttle_clock_per_sec = 0;

  bool m_throttle_vi_skip_wanted = false;
  s64 m_max_fallback = 0;
  s64 m_max_variance = 0;
  bool m_correct_time_drift = false;
  double m_emulation_speed = 1.0;

  std::atomic<bool> m_use_precision_timer{false};
  // One per side, so that a timer is never waited on by two threads at once.
  Common::PrecisionTimer m_cpu_precision_timer;
  Common::PrecisionTimer m_non_cpu_precision_timer;

  std::atomic<bool> m_throttled_after_presentation{false};
  s64 m_rush_threshold = 0;
};

// Advance and Idle of the process-wide system, for generated CPU code to call.
void AdvanceGlobal();
void IdleGlobal();
} // namespace CoreTiming
