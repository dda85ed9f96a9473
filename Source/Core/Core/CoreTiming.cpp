/*
 * Keeps emulated time as a global timer, fixed at the start of a CPU slice, plus the cycles the
 * slice has used, and runs timed callbacks between slices. Advance closes a slice, adds its cycles
 * to the timer, runs the events that are due and sizes the next slice to end at the next event.
 * The CPU thread puts events straight into a sorted queue; other threads leave theirs in a locked
 * side queue that is drained later. Throttle ties emulated cycles to host time through a pair of
 * anchors, a cycle and the host time it belongs to. Init must run before events are scheduled, and
 * a savestate finds its event types again by name.
 */
#include "Core/CoreTiming.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "Common/Assert.h"
#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Common/Logging/Log.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "VideoCommon/Presentation/PerformanceMetrics.h"

namespace CoreTiming
{
namespace
{
// Whether a runs after b: by time, then in the order they were scheduled. The pending events are
// kept sorted by it, the next to run last, so that running one is a pop from the back and a new
// one, due soon as most are, goes in near the back: its place is found from the back.
bool Later(const Event& a, const Event& b)
{
  if (a.time != b.time)
    return a.time > b.time;
  return a.fifo_order > b.fifo_order;
}

// Callback of the placeholder type that LoadState gives to events whose name is not registered.
void EmptyTimedCallback(u64, s64) {}

void InsertInOrder(std::vector<Event>& events, const Event& event)
{
  // With times 300, 200, 100 in the vector, a new event at 200 passes 100 and the older 200 and
  // lands right after 300, so the older 200 is popped before it.
  auto place = events.end();
  while (place != events.begin() && !Later(*(place - 1), event))
    --place;
  events.insert(place, event);
}

constexpr s64 kNanosecondsPerSecond = 1'000'000'000;
} // namespace

CoreTimingManager::CoreTimingManager(Core::System& system)
    : m_system(system), m_throttle_deadline(Clock::now())
{
}

CoreTimingManager::~CoreTimingManager() = default;

// The count lives in the PPC state and is scaled by the clock factor, so it has to be converted
// before it is compared with slice lengths or event times.
s32& CoreTimingManager::Downcount()
{
  return m_system.GetPPCState().cycles_left;
}

s32 CoreTimingManager::Downcount() const
{
  return m_system.GetPPCState().cycles_left;
}

// Uses the factor the running slice was started with, not the configured one. At factor 2 a slice
// of 20000 cycles is a downcount of 40000, and 40000 * 0.5 gives 20000 back. The cast drops
// fractions toward zero.
s32 CoreTimingManager::DowncountToCycles(s32 downcount) const
{
  return static_cast<s32>(static_cast<float>(downcount) * m_last_oc_factor_inverted);
}

s32 CoreTimingManager::CyclesToDowncount(s32 cycles) const
{
  return static_cast<s32>(static_cast<float>(cycles) * m_last_oc_factor);
}

EventType* CoreTimingManager::RegisterEvent(const std::string& name, TimedCallback callback)
{
  ASSERT_MSG(POWERPC, !m_event_types.contains(name),
             "CoreTiming Event \"{}\" is already registered. Events should only be registered "
             "during Init to avoid breaking save states.",
             name);

  // References to elements of an unordered_map survive rehashing, so the returned pointer and the
  // name pointer stay valid until Shutdown clears the map. For a name already present, try_emplace
  // keeps the first callback.
  auto [it, inserted] = m_event_types.try_emplace(name, EventType{std::move(callback), nullptr});
  it->second.name = &it->first;
  return &it->second;
}

void CoreTimingManager::Init()
{
  m_slice_length = kMaxSliceLength;
  m_global_timer = 0;
  m_idled_cycles = 0;
  m_is_global_timer_sane = true;
  m_throttle_last_cycle = 0;
  m_throttle_deadline = Clock::now();
  m_event_fifo_id = 0;

  m_ev_lost = RegisterEvent("_lost_event", &EmptyTimedCallback);

  m_registered_config_callback_id =
      Config::AddCPUThreadConfigChangedCallback([this] { ApplyConfig(); });
  m_config_callback_registered = true;
  ApplyConfig();

  // The factors in use are copies of the configured ones and change at slice boundaries, because a
  // downcount must be converted back with the factor it was made with.
  m_last_oc_factor = m_config_oc_factor;
  m_last_oc_factor_inverted = m_config_oc_inv_factor;
  Downcount() = CyclesToDowncount(kMaxSliceLength);

  m_throttled_after_presentation = false;
}

void CoreTimingManager::Shutdown()
{
  std::lock_guard lock(m_ts_write_lock);
  MoveEventsLocked();
  // Events point into the type map, so they go before it does.
  m_event_queue.clear();
  m_event_types.clear();
  m_ev_lost = nullptr;
  if (m_config_callback_registered)
  {
    // The callback captures this and must not stay registered past the manager's life. The flag
    // keeps a second Shutdown from removing the id again.
    Config::RemoveCPUThreadConfigChangedCallback(m_registered_config_callback_id);
    m_config_callback_registered = false;
  }
}

void CoreTimingManager::ApplyConfig()
{
  // The two overclocks multiply, and one that is switched off counts as 1: 1.5 and 2.0 together
  // give 3.0.
  m_config_oc_factor =
      (Config::Get(Config::MAIN_VI_OVERCLOCK_ENABLE) ? Config::Get(Config::MAIN_VI_OVERCLOCK)
                                                     : 1.0f) *
      (Config::Get(Config::MAIN_OVERCLOCK_ENABLE) ? Config::Get(Config::MAIN_OVERCLOCK) : 1.0f);
  m_config_oc_inv_factor = 1.0f / m_config_oc_factor;
  m_config_sync_on_skip_idle = Config::Get(Config::MAIN_SYNC_ON_SKIP_IDLE);
  m_config_rush_frame_presentation = Config::Get(Config::MAIN_RUSH_FRAME_PRESENTATION);

  // Half the audio buffer, turned from milliseconds to nanoseconds: a size of 80 gives 40,000,000.
  // The halving is in integers, so 81 gives the same.
  m_rush_threshold = s64{Config::Get(Config::MAIN_AUDIO_BUFFER_SIZE) / 2} * 1'000'000;
  m_max_fallback = static_cast<s64>(Config::Get(Config::MAIN_MAX_FALLBACK) * 1'000'000.0);
  m_max_variance = static_cast<s64>(Config::Get(Config::MAIN_TIMING_VARIANCE) * 1'000'000.0);
  m_correct_time_drift = Config::Get(Config::MAIN_CORRECT_TIME_DRIFT);

  // The tick of the running slice, with its own downcount and factor.
  const s64 current_tick =
      m_global_timer + static_cast<s32>(static_cast<u32>(m_slice_length) -
                                        static_cast<u32>(DowncountToCycles(Downcount())));
  SetThrottleSpeed(current_tick, Config::Get(Config::MAIN_EMULATION_SPEED));

  m_use_precision_timer.exchange(Config::Get(Config::MAIN_PRECISION_FRAME_TIMING));
}

void CoreTimingManager::SetThrottleSpeed(s64 tick, double speed)
{
  m_emulation_speed = speed;
  const u32 previous_clock = m_throttle_clock_per_sec;
  m_throttle_clock_per_sec = static_cast<u32>(
      std::llround(static_cast<double>(m_system.GetSystemTimers().GetTicksPerSecond()) * speed));
  if (previous_clock != 0)
  {
    // Moves the anchor cycle so that the host time due for tick stays the same under the new
    // clock. With tick 1000, anchor 400 and a clock going from 100 to 200, the anchor becomes
    // -200: 600 / 100 and 1200 / 200 are both 6 seconds. A previous clock of 0 gives no scale to
    // convert from.
    m_throttle_last_cycle =
        tick - (tick - m_throttle_last_cycle) * s64{m_throttle_clock_per_sec} / previous_clock;
  }
}

s64 CoreTimingManager::GetTicks() const
{
  // While Advance runs callbacks the timer is already exact and the downcount is stale, so the
  // slice must not be added.
  if (m_is_global_timer_sane)
    return m_global_timer;
  // The downcount may be below zero when the CPU overran the slice: 20000 with -5 left gives 20005
  // executed cycles. Unsigned arithmetic wraps instead of overflowing.
  const u32 executed =
      static_cast<u32>(m_slice_length) - static_cast<u32>(DowncountToCycles(Downcount()));
  return m_global_timer + static_cast<s32>(executed);
}

void CoreTimingManager::ScheduleEvent(s64 cycles_into_future, EventType* event_type, u64 userdata,
                                      FromThread from)
{
  ASSERT_MSG(POWERPC, event_type, "Event type is nullptr, will crash now.");
  if (!event_type)
    return;

  bool from_cpu_thread;
  if (from == FromThread::ANY)
  {
    from_cpu_thread = Core::IsCPUThread();
  }
  else
  {
    from_cpu_thread = from == FromThread::CPU;
    ASSERT_MSG(POWERPC, from_cpu_thread == Core::IsCPUThread(),
               "A \"{}\" event was scheduled from the wrong thread ({})", *event_type->name,
               from_cpu_thread ? "CPU" : "non-CPU");
  }

  if (from_cpu_thread)
  {
    // Stored as an absolute tick here, whereas the off-thread path below stores the relative delay
    // until the queue is drained.
    const s64 timeout = GetTicks() + cycles_into_future;
    // Inside a slice the event may be due before the slice ends, so the slice is cut short. During
    // Advance this is not needed, as the next slice is sized from the queue after the callbacks.
    if (!m_is_global_timer_sane)
      ForceExceptionCheck(cycles_into_future);
    InsertInOrder(m_event_queue, Event{timeout, m_event_fifo_id++, userdata, event_type});
    return;
  }

  std::lock_guard lock(m_ts_write_lock);
  // Order 0 is a placeholder; the real number is handed out on draining, so the counter is not
  // touched by this thread.
  m_ts_queue.push_back(Event{cycles_into_future, 0, userdata, event_type});
  m_ts_queue_count.fetch_add(1, std::memory_order_release);
}

void CoreTimingManager::RemoveEvent(EventType* event_type)
{
  // The others keep their order.
  std::erase_if(m_event_queue, [event_type](const Event& e) { return e.type == event_type; });
}

void CoreTimingManager::RemoveAllEvents(EventType* event_type)
{
  // Draining first puts both kinds of event in one queue, so a single pass removes them all.
  MoveEvents();
  RemoveEvent(event_type);
}

void CoreTimingManager::ForceExceptionCheck(s64 cycles)
{
  cycles = std::max<s64>(0, cycles);
  const s32 remaining = DowncountToCycles(Downcount());
  if (remaining > cycles)
  {
    // Slice length and downcount shrink by the same amount, so the executed cycles do not change.
    // With a slice of 20000, 15000 remaining and a request for 1000, the slice becomes 6000 with
    // 1000 left: 5000 executed before and after. A slice that ends sooner anyway is left alone.
    m_slice_length -= remaining - static_cast<s32>(cycles);
    Downcount() = CyclesToDowncount(static_cast<s32>(cycles));
  }
}

void CoreTimingManager::MoveEvents()
{
  // Skips the lock in the common empty case. An event pushed just after this test waits for the
  // next drain.
  if (m_ts_queue_count.load(std::memory_order_acquire) == 0)
    return;
  std::lock_guard lock(m_ts_write_lock);
  MoveEventsLocked();
}

void CoreTimingManager::MoveEventsLocked()
{
  // Relative times count from the global timer at draining time.
  for (Event event : m_ts_queue)
  {
    event.fifo_order = m_event_fifo_id++;
    event.time += m_global_timer;
    InsertInOrder(m_event_queue, event);
  }
  m_ts_queue.clear();
  m_ts_queue_count.store(0, std::memory_order_release);
}

void CoreTimingManager::Advance()
{
  // Must come before the factors change below: ApplyConfig works out the current tick from the old
  // slice and its old factor.
  Config::RunPendingCPUThreadConfigCallbacks();
  MoveEvents();

  // Taken while the old inverse factor is still in place; converting the old downcount with a new
  // factor would miscount the time.
  const s32 cycles_executed = m_slice_length - DowncountToCycles(Downcount());
  m_last_oc_factor_inverted = m_config_oc_inv_factor;
  m_slice_length = kMaxSliceLength;
  m_is_global_timer_sane = true;
  m_global_timer += cycles_executed;
  m_last_oc_factor = m_config_oc_factor;

  // The queue is looked at afresh each round, so an event that a callback schedules with no delay
  // runs in this same loop.
  while (!m_event_queue.empty() && m_event_queue.back().time <= m_global_timer)
  {
    // Copied and popped before the call, since the callback may insert or remove events and move
    // the vector's contents. An event due at 20000 and run at 20010 is told it is 10 cycles late.
    const Event event = m_event_queue.back();
    m_event_queue.pop_back();
    event.type->callback(event.userdata, m_global_timer - event.time);
  }

  m_is_global_timer_sane = false;
  if (!m_event_queue.empty())
  {
    // The loop left only events later than the timer, so the length is at least 1. An event 300
    // cycles away gives a slice of 300; one 50000 away gives the maximum, and so does an empty
    // queue.
    m_slice_length = static_cast<s32>(
        std::min<s64>(m_event_queue.back().time - m_global_timer, kMaxSliceLength));
  }

  Downcount() = CyclesToDowncount(m_slice_length);

  // Interrupts raised by the events just run.
  m_system.GetPowerPC().CheckExternalExceptions();
}

void CoreTimingManager::Idle()
{
  // Reads the downcount, so it has to come before the zeroing.
  PowerPC::UpdatePerformanceMonitor(Downcount(), 0, 0, m_system.GetPPCState());
  m_idled_cycles += DowncountToCycles(Downcount());
  // With nothing left, the whole slice counts as executed: 12000 cycles remaining out of 20000 go
  // to the idle count, and time still moves on by the full 20000.
  Downcount() = 0;
}

void CoreTimingManager::AdjustEventQueueTimes(u32 new_ppc_clock, u32 old_ppc_clock)
{
  // Reads the ticks per second again, so the new clock must be in effect before this method is
  // called.
  SetThrottleSpeed(m_global_timer, m_emulation_speed);
  if (old_ppc_clock == 0)
    return;
  m_system.GetPerformanceMetrics().AdjustClockSpeed(static_cast<u64>(m_global_timer), new_ppc_clock,
                                                    old_ppc_clock);
  for (Event& event : m_event_queue)
  {
    // Keeps the time to each event the same in seconds: 1000 ticks ahead at clock 100 becomes 1500
    // ahead at clock 150.
    const s64 ticks = (event.time - m_global_timer) * s64{new_ppc_clock} / s64{old_ppc_clock};
    event.time = m_global_timer + ticks;
  }
  // Events the rounding brought to one time run in their scheduling order.
  std::sort(m_event_queue.begin(), m_event_queue.end(), Later);
}

TimePoint CoreTimingManager::GetTargetHostTime(s64 target_cycle)
{
  // A clock of 0 means no speed limit, so any cycle is due now; it would also divide by zero
  // below.
  if (m_throttle_clock_per_sec == 0)
    return Clock::now();
  const s64 ns =
      (target_cycle - m_throttle_last_cycle) * kNanosecondsPerSecond / m_throttle_clock_per_sec;
  return m_throttle_deadline + std::chrono::nanoseconds(ns);
}

bool CoreTimingManager::GetVISkip() const
{
  return m_throttle_vi_skip_wanted && Config::Get(Config::GFX_HACK_VI_SKIP);
}

void CoreTimingManager::Throttle(s64 target_cycle)
{
  m_system.GetPerformanceMetrics().AddSpeedSample(static_cast<u64>(target_cycle),
                                                  m_system.GetSystemTimers().GetTicksPerSecond());
  const TimePoint now = Clock::now();
  const bool already_throttled = m_throttled_after_presentation.exchange(true);
  if (already_throttled && m_config_rush_frame_presentation &&
      GetTargetHostTime(target_cycle) - now < std::chrono::nanoseconds(m_rush_threshold))
  {
    // Leaves without sleeping when the target is nearer than the threshold. The anchors stay as
    // they are, so a later call still accounts for this stretch.
    return;
  }

  if (m_throttle_clock_per_sec == 0)
  {
    // Keeps the anchors current while unlimited, so that a limit set later counts from here and
    // not from long ago.
    m_throttle_last_cycle = target_cycle;
    m_throttle_deadline = Clock::now();
    m_throttle_vi_skip_wanted = false;
    return;
  }

  const s64 clock = m_throttle_clock_per_sec;
  const s64 elapsed = target_cycle - m_throttle_last_cycle;
  // The anchors move by whole seconds and the remainder is worked out anew each call, so rounding
  // does not add up. With clock 1000 and 2500 cycles elapsed, the deadline moves 2 seconds and the
  // target lies 0.5 seconds beyond it. The remainder is below the clock, so its product fits s64.
  const s64 whole = elapsed / clock;
  const s64 rest = elapsed % clock;
  m_throttle_last_cycle = target_cycle - rest;
  m_throttle_deadline += std::chrono::nanoseconds(whole * kNanosecondsPerSecond);
  TimePoint target_time =
      m_throttle_deadline + std::chrono::nanoseconds(rest * kNanosecondsPerSecond / clock);

  const TimePoint min_target = now - std::chrono::nanoseconds(m_max_fallback);
  if (!m_correct_time_drift && target_time < min_target)
  {
    // Forgives lag beyond the allowed fallback: 250 ms behind with 100 allowed shifts the deadline
    // by 150 ms. With drift correction on, the whole lag is kept to be caught up.
    m_throttle_deadline += min_target - target_time;
    target_time = min_target;
  }
  // Skipping is wanted once the lag passes half the smaller limit: 100 ms and 40 ms give 20 ms.
  m_throttle_vi_skip_wanted =
      target_time < now - std::chrono::nanoseconds(std::min(m_max_fallback, m_max_variance) / 2);

  SleepUntil(target_time);
}

void CoreTimingManager::SleepUntil(TimePoint time_point)
{
  const TimePoint start = Clock::now();
  if (!m_use_precision_timer)
    std::this_thread::sleep_until(time_point);
  else if (Core::IsCPUThread())
    m_cpu_precision_timer.SleepUntil(time_point);
  else
    m_non_cpu_precision_timer.SleepUntil(time_point);
  // The metrics tell the speed the emulation could reach without these sleeps.
  m_system.GetPerformanceMetrics().CountThrottleSleep(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
}

void CoreTimingManager::DoState(PointerWrap& p)
{
  // Held for the whole call; LoadState and MoveEventsLocked rely on it and do not lock themselves.
  std::lock_guard lock(m_ts_write_lock);
  if (p.IsReadMode())
  {
    LoadState(p);
    return;
  }

  // The order and types of these fields must match the reads in LoadState.
  p.Do(m_slice_length);
  p.Do(m_global_timer);
  p.Do(m_idled_cycles);
  p.Do(m_fake_dec_start_value);
  p.Do(m_fake_dec_start_ticks);
  p.Do(m_fake_tb_start_value);
  p.Do(m_fake_tb_start_ticks);
  p.Do(m_last_oc_factor);
  p.Do(m_event_fifo_id);
  p.DoMarker("CoreTimingData");

  // Events from other threads join the queue first, or they would be absent from the state.
  MoveEventsLocked();
  u32 count = static_cast<u32>(m_event_queue.size());
  p.Do(count);
  for (Event& event : m_event_queue)
  {
    p.Do(event.time);
    p.Do(event.fifo_order);
    p.Do(event.userdata);
    // Types are stored by name, as a pointer means nothing in another run. The map key is const,
    // hence the copy.
    std::string name = *event.type->name;
    p.Do(name);
  }
  p.DoMarker("CoreTimingEvents");
}

void CoreTimingManager::LoadState(PointerWrap& p)
{
  // Everything is read aside and checked first: a refused state changes nothing.
  s32 slice_length = 0;
  s64 global_timer = 0, idled_cycles = 0;
  u32 fake_dec_start_value = 0;
  u64 fake_dec_start_ticks = 0, fake_tb_start_value = 0, fake_tb_start_ticks = 0;
  u64 event_fifo_id = 0;
  float oc_factor = 0;
  p.Do(slice_length);
  p.Do(global_timer);
  p.Do(idled_cycles);
  p.Do(fake_dec_start_value);
  p.Do(fake_dec_start_ticks);
  p.Do(fake_tb_start_value);
  p.Do(fake_tb_start_ticks);
  p.Do(oc_factor);
  p.Do(event_fifo_id);
  p.DoMarker("CoreTimingData");

  u32 count = 0;
  p.Do(count);
  // Each stored event needs at least its three numbers and an empty name.
  constexpr std::size_t kMinEventSize = 8 + 8 + 8 + 4;
  // Checked before the reserve, so a damaged count cannot ask for huge memory: with 280 bytes left
  // at most 10 events are accepted.
  if (!p.IsReadMode() || count > p.BytesLeft() / kMinEventSize)
  {
    // Leaving read mode is how a refusal is signalled; the checks of IsReadMode in this method
    // detect failed reads the same way.
    p.SetMeasureMode();
    return;
  }
  std::vector<Event> loaded;
  loaded.reserve(count);
  for (u32 i = 0; i < count && p.IsReadMode(); ++i)
  {
    Event event{};
    std::string name;
    p.Do(event.time);
    p.Do(event.fifo_order);
    p.Do(event.userdata);
    p.Do(name);
    if (!p.IsReadMode())
      break;
    const auto it = m_event_types.find(name);
    if (it != m_event_types.end())
    {
      event.type = &it->second;
    }
    else
    {
      WARN_LOG_FMT(POWERPC,
                   "Lost event from savestate because its type, \"{}\", has not been "
                   "registered.",
                   name);
      // The event keeps its time and order but does nothing when it runs.
      event.type = m_ev_lost;
    }
    loaded.push_back(event);
  }
  p.DoMarker("CoreTimingEvents");
  if (!p.IsReadMode())
    return;

  // Times stay far from the ends of s64 so that no sum or difference of them overflows, and
  // the clock factor must give a finite slice in both directions.
  constexpr s64 kMaxTime = s64{1} << 62;
  const auto time_ok = [](s64 t) { return t >= -kMaxTime && t <= kMaxTime; };
  const char* problem = nullptr;
  // The first failing test names the problem. The clock factor test is written as a negated range,
  // so NaN, which fails every comparison, is refused too.
  if (slice_length < 0 || slice_length > kMaxSliceLength)
    problem = "slice length";
  else if (!(oc_factor >= kMinClockFactor && oc_factor <= kMaxClockFactor))
    problem = "clock factor";
  else if (global_timer < 0 || global_timer > kMaxTime)
    problem = "global timer";
  else if (idled_cycles < 0 || idled_cycles > kMaxTime)
    problem = "idle cycle count";
  else if (!std::all_of(loaded.begin(), loaded.end(),
                        [&](const Event& e) { return time_ok(e.time); }))
    problem = "event time";
  if (problem)
  {
    ERROR_LOG_FMT(POWERPC, "The savestate's scheduler data is damaged (invalid {}); not loaded.",
                  problem);
    p.SetMeasureMode();
    return;
  }

  // Nothing below can refuse the state, so the members change together.
  m_slice_length = slice_length;
  m_global_timer = global_timer;
  m_idled_cycles = idled_cycles;
  m_fake_dec_start_value = fake_dec_start_value;
  m_fake_dec_start_ticks = fake_dec_start_ticks;
  m_fake_tb_start_value = fake_tb_start_value;
  m_fake_tb_start_ticks = fake_tb_start_ticks;
  m_last_oc_factor = oc_factor;
  // The inverse is not stored but derived. Both loaded factors serve the restored slice until the
  // next Advance puts in the configured ones.
  m_last_oc_factor_inverted = 1.0f / oc_factor;
  m_event_fifo_id = event_fifo_id;

  // Events still waiting in the off-thread queue belong to the replaced timeline.
  m_ts_queue.clear();
  m_ts_queue_count.store(0, std::memory_order_release);
  m_event_queue = std::move(loaded);
  // The queue's order is rebuilt here and does not depend on the order in the state.
  std::sort(m_event_queue.begin(), m_event_queue.end(), Later);
  // Ties the loaded tick to the present moment, so the jump in emulated time does not count as lag
  // or as time to sleep.
  m_throttle_last_cycle = m_global_timer;
  m_throttle_deadline = Clock::now();
}

void AdvanceGlobal()
{
  Core::System::GetInstance().GetCoreTiming().Advance();
}

void IdleGlobal()
{
  Core::System::GetInstance().GetCoreTiming().Idle();
}
} // namespace CoreTiming
