/*
 * Drives the event scheduler by hand, with the test playing the part of the CPU, and checks when,
 * in what order and how late events run. Callbacks made by Register append records to m_fired; a
 * test schedules events, uses up cycles through cycles_left and calls Advance, which runs what is
 * due and sets the next slice. An Advance made before any cycles are run leaves time where it is
 * but still sets up a new slice. The system is one shared instance, so SetUp and TearDown pair
 * Init with Shutdown around each test. Further tests damage saved states, change the clock and
 * compare pacing with host time.
 */
#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/ChunkFile.h"
#include "Common/CommonTypes.h"
#include "Common/Config/Config.h"
#include "Common/Config/Layer.h"
#include "Core/Config/MainSettings.h"
#include "Core/Core.h"
#include "Core/CoreTiming.h"
#include "Core/HW/SystemTimers.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
// One record for each callback that ran. The time an event was due is tick - late, since late
// counts the cycles between that time and the callback.
struct Fired
{
  std::string name;
  u64 userdata;
  s64 late;
  s64 tick;
  bool on_cpu_thread;
};

class CoreTimingTest : public ::testing::Test
{
protected:
  // A member rather than a local of SetUp, so it exists before Init runs and until after Shutdown
  // has returned.
  AlertRecorder m_alerts;

  void SetUp() override
  {
    // The settings tests write through Config::SetCurrent; dropping this layer in TearDown keeps
    // their values out of the next test.
    Config::InsertLayer(std::make_shared<Config::Layer>(Config::LayerType::CurrentRun));
    // Scheduling calls that name no thread are made from the test body, so this thread has to
    // count as the CPU thread before any of them.
    Core::DeclareAsCPUThread();
    m_timing.Init();
  }

  void TearDown() override
  {
    m_timing.Shutdown();
    Core::UndeclareAsCPUThread();
    Config::RemoveLayer(Config::LayerType::CurrentRun);
  }

  CoreTiming::EventType* Register(const std::string& name)
  {
    // The callback keeps a pointer to the fixture and its own copy of the name. The fixture must
    // therefore outlive the registration, which holds because TearDown calls Shutdown before
    // m_fired is destroyed.
    return m_timing.RegisterEvent(
        name,
        [this, name](u64 userdata, s64 late) {
          m_fired.push_back({name, userdata, late, m_timing.GetTicks(), Core::IsCPUThread()});
        });
  }

  // The CPU ran `cycles` of the current slice.
  void RunCycles(s32 cycles) { m_system.GetPPCState().cycles_left -= cycles; }

  // The CPU ran the whole slice and returns to the scheduler.
  void RunSlice()
  {
    // Advance takes the cycles executed as the slice length less what is left, so zero here moves
    // time on by the entire slice. A slice of 50 begun at tick 50 ends at tick 100.
    m_system.GetPPCState().cycles_left = 0;
    m_timing.Advance();
  }

  std::vector<u8> Save()
  {
    return SaveToBuffer([this](PointerWrap& p) { m_timing.DoState(p); });
  }

  bool Load(std::vector<u8>& buffer)
  {
    return LoadFromBuffer(buffer, [this](PointerWrap& p) { m_timing.DoState(p); });
  }

  std::vector<std::string> FiredNames() const
  {
    // Joins name and userdata, as in "B:1", in the order the callbacks ran, so one vector
    // comparison checks both identity and order.
    std::vector<std::string> names;
    for (const Fired& f : m_fired)
      names.push_back(f.name + ":" + std::to_string(f.userdata));
    return names;
  }

  Core::System& m_system = Core::System::GetInstance();
  // Initialised from m_system, which must stay declared above it.
  CoreTiming::CoreTimingManager& m_timing = m_system.GetCoreTiming();
  std::vector<Fired> m_fired;
};
} // namespace

TEST_F(CoreTimingTest, EventsFireByTimeThenInSchedulingOrder)
{
  CoreTiming::EventType* a = Register("A");
  CoreTiming::EventType* b = Register("B");
  m_timing.ScheduleEvent(100, a, 3);
  // B:1 and A:2 are both due at tick 50, and B:1 is scheduled first, so it has to run first
  // although A was registered earlier.
  m_timing.ScheduleEvent(50, b, 1);
  m_timing.ScheduleEvent(50, a, 2);
  m_timing.ScheduleEvent(20000 + 5, b, 4);

  // The first slice ends without having run; the next one stops at the first due event.
  m_timing.Advance();
  EXPECT_EQ(m_timing.GetSliceLength(), 50);
  RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"B:1", "A:2"}));
  // The next event is A:3 at tick 100, and time now stands at 50.
  EXPECT_EQ(m_timing.GetSliceLength(), 50);
  RunSlice();
  EXPECT_EQ(m_fired.back().tick, 100);
  EXPECT_EQ(m_fired.back().late, 0);
  // Nothing due sooner: a full slice.
  EXPECT_EQ(m_timing.GetSliceLength(), 19905);
  // The slice was 20005 - 100 = 19905 cycles, just below the limit of 20000, so a single run
  // reaches B:4.
  RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"B:1", "A:2", "A:3", "B:4"}));
  // With the queue empty there is no event to stop at, and the limit alone sets the length.
  EXPECT_EQ(m_timing.GetSliceLength(), CoreTiming::CoreTimingManager::kMaxSliceLength);
}

// Events with many equal times, some of one type removed: each runs at its time, the ones of one
// time in the order they were scheduled, whatever the order of their times was.
TEST_F(CoreTimingTest, ManyEventsRunByTimeThenSchedulingOrder)
{
  CoreTiming::EventType* a = Register("A");
  CoreTiming::EventType* b = Register("B");
  // The delay of event id is 1 + (id * step) % spread. For the first case (step 7, spread 8) ids 0
  // to 7 get delays 1, 8, 7, 6, 5, 4, 3, 2. A spread smaller than count forces ties, and one above
  // 20000 makes the events span several slices.
  struct Case
  {
    const char* name;
    u64 count;
    u64 step;
    u64 spread;
    bool remove_b;
  };
  const Case cases[] = {
      {"few, later first", 8, 7, 8, false},
      {"many ties", 200, 7919, 37, false},
      {"spread over slices", 120, 104729, 50000, false},
      {"one type removed", 150, 7919, 41, true},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.name);
    // A restart drops the registrations along with the pending events, so both types are
    // registered again below and the older pointers are overwritten before use.
    m_timing.Shutdown();
    m_timing.Init();
    a = Register("A");
    b = Register("B");
    m_fired.clear();
    m_timing.Advance();
    // No cycles run between here and the scheduling loop, so an event with delay d is due at
    // exactly start + d.
    const s64 start = m_timing.GetGlobalTimer();
    struct Expected
    {
      s64 time;
      u64 id;
    };
    std::vector<Expected> expected;
    for (u64 id = 0; id < c.count; ++id)
    {
      const s64 delay = 1 + static_cast<s64>((id * c.step) % c.spread);
      const bool is_b = id % 3 == 0;
      m_timing.ScheduleEvent(delay, is_b ? b : a, id);
      // Every third id belongs to B; in the last case those 50 of the 150 events must not show up.
      if (!(c.remove_b && is_b))
        expected.push_back({start + delay, id});
    }
    if (c.remove_b)
      m_timing.RemoveEvent(b);
    // The list is built in id order, which is the scheduling order, and a stable sort keeps that
    // order among equal times. A plain sort could swap ties and expect the wrong sequence.
    std::stable_sort(expected.begin(), expected.end(),
                     [](const Expected& x, const Expected& y) { return x.time < y.time; });
    while (!m_timing.GetPendingEvents().empty())
      RunSlice();
    // An assertion that stops the test, because the loop below indexes m_fired by the size of the
    // other list.
    ASSERT_EQ(m_fired.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
      EXPECT_EQ(m_fired[i].userdata, expected[i].id) << "at " << i;
      // Recovers the due time from the record. Together with late == 0 it shows that each slice
      // was cut to end exactly at the next event.
      EXPECT_EQ(m_fired[i].tick - m_fired[i].late, expected[i].time) << "at " << i;
      EXPECT_EQ(m_fired[i].late, 0) << "at " << i;
    }
  }
}

// A handler that schedules for now runs those events in the same return to the scheduler, after
// the ones already due at that tick; one it schedules for later ends the next slice then.
TEST_F(CoreTimingTest, EventsAHandlerSchedulesForNowRunInTheSameAdvance)
{
  CoreTiming::EventType* a = Register("A");
  // Registered directly instead of through Register because its callback schedules more events. It
  // captures the local a by reference, which is valid since the callback only runs while this test
  // body does.
  CoreTiming::EventType* chain = m_timing.RegisterEvent(
      "Chain",
      [&](u64 userdata, s64 late)
      {
        m_fired.push_back({"Chain", userdata, late, m_timing.GetTicks(), true});
        // Userdata 9 is scheduled between the two immediate events on purpose: it is due at tick
        // 80 and must not hold back 8, which still runs at tick 50 after 7.
        m_timing.ScheduleEvent(0, a, 7);
        m_timing.ScheduleEvent(30, a, 9);
        m_timing.ScheduleEvent(0, a, 8);
      });
  m_timing.Advance();
  m_timing.ScheduleEvent(50, chain, 0);
  m_timing.ScheduleEvent(50, a, 1);
  m_timing.ScheduleEvent(51, a, 2);
  // No cycles have run, so time stays at tick 0; this call cuts the slice to the 50 cycles up to
  // the first two events.
  m_timing.Advance();
  RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"Chain:0", "A:1", "A:7", "A:8"}));
  for (const Fired& f : m_fired)
    EXPECT_EQ(f.tick, 50);
  // A:2 is due at tick 51, one cycle after the handler ran.
  EXPECT_EQ(m_timing.GetSliceLength(), 1);
  RunSlice();
  // From tick 51 to A:9 at 50 + 30 = 80.
  EXPECT_EQ(m_timing.GetSliceLength(), 29);
  RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"Chain:0", "A:1", "A:7", "A:8", "A:2", "A:9"}));
  EXPECT_EQ(m_fired.back().tick, 80);
  EXPECT_TRUE(m_timing.GetPendingEvents().empty());
}

TEST_F(CoreTimingTest, SchedulingInsideASliceEndsItInTime)
{
  CoreTiming::EventType* a = Register("A");
  m_timing.Advance();
  RunCycles(300);
  EXPECT_EQ(m_timing.GetTicks(), 300);

  m_timing.ScheduleEvent(0, a);
  // The scheduling call itself used up the slice. Without that the CPU would run its remaining
  // 19700 cycles before the event got its turn.
  EXPECT_EQ(m_system.GetPPCState().cycles_left, 0);
  m_timing.Advance();
  ASSERT_EQ(m_fired.size(), 1u);
  EXPECT_EQ(m_fired[0].tick, 300);
  EXPECT_GE(m_fired[0].late, 0);

  // A negative delay fires at the next return to the scheduler, late by the delay.
  RunCycles(10);
  m_timing.ScheduleEvent(-5, a, 9);
  // Time is 310 and the event was due at 305, hence the lateness of 5.
  m_timing.Advance();
  ASSERT_EQ(m_fired.size(), 2u);
  EXPECT_EQ(m_fired[1].late, 5);
}

TEST_F(CoreTimingTest, EventsFromAnotherThreadRunOnTheCPUThread)
{
  CoreTiming::EventType* a = Register("A");
  m_timing.Advance();
  RunCycles(1000);

  std::thread producer(
      [&]
      {
        for (u64 i = 0; i < 100; ++i)
          m_timing.ScheduleEvent(500, a, i, CoreTiming::FromThread::NON_CPU);
      });
  // Joining first means all 100 events are queued before the checks, and that this thread does not
  // read the scheduler while the producer writes to it. The events stay out of the pending list
  // until the CPU thread advances.
  producer.join();
  EXPECT_TRUE(m_timing.GetPendingEvents().empty());

  // Queued delays count from the start of the slice that is ending.
  RunSlice();
  ASSERT_EQ(m_fired.size(), 100u);
  for (u64 i = 0; i < m_fired.size(); ++i)
  {
    EXPECT_EQ(m_fired[i].userdata, i);
    EXPECT_TRUE(m_fired[i].on_cpu_thread);
    // The slice began at tick 0, so the events were due at 500, but it ran its full 20000 cycles:
    // scheduling from another thread did not shorten it. The 1000 cycles already run do not count
    // towards the delay.
    EXPECT_EQ(m_fired[i].late, 20000 - 500);
  }
  EXPECT_TRUE(m_alerts.texts().empty());
}

TEST_F(CoreTimingTest, ClockChangeRescalesPendingEvents)
{
  CoreTiming::EventType* a = Register("A");
  m_timing.Advance();
  m_timing.ScheduleEvent(1000, a);
  SystemTimers::SystemTimersManager& timers = m_system.GetSystemTimers();
  timers.SelectCPUClock(1);
  EXPECT_EQ(timers.GetTicksPerSecond(), 729000000u);
  // The faster clock has 3/2 the ticks per second, so the same span of emulated time takes 1000 *
  // 3 / 2 = 1500 ticks.
  EXPECT_EQ(m_timing.GetPendingEvents().front().time - m_timing.GetGlobalTimer(), 1500);
  // Checks the way back, and also leaves the shared timers on clock 0 for the tests that follow.
  timers.SelectCPUClock(0);
  EXPECT_EQ(m_timing.GetPendingEvents().front().time - m_timing.GetGlobalTimer(), 1000);
}

// Events that a clock change brings to one time run in the order they were scheduled, not in
// the order of their old times.
TEST_F(CoreTimingTest, EventsAClockChangeBringsTogetherRunInSchedulingOrder)
{
  CoreTiming::EventType* a = Register("A");
  SystemTimers::SystemTimersManager& timers = m_system.GetSystemTimers();
  timers.SelectCPUClock(1);
  m_timing.Advance();
  // Before the change userdata 2 is due first, at 3 against 4. Afterwards 4 * 2 / 3 and 3 * 2 / 3
  // both give 2, and only the scheduling order can put userdata 1 in front.
  m_timing.ScheduleEvent(4, a, 1);
  m_timing.ScheduleEvent(3, a, 2);
  // Two thirds of each delay, rounded down: both are due 2 ticks on.
  timers.SelectCPUClock(0);
  for (const CoreTiming::Event& event : m_timing.GetPendingEvents())
    EXPECT_EQ(event.time - m_timing.GetGlobalTimer(), 2);
  RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"A:1", "A:2"}));
}

TEST_F(CoreTimingTest, RemovingAnEventKeepsTheOthers)
{
  CoreTiming::EventType* a = Register("A");
  CoreTiming::EventType* b = Register("B");
  // Gives B:0 at 10, A:1 at 11, B:2 at 12 and A:3 at 13, so the removed events lie between those
  // that stay.
  for (u64 i = 0; i < 4; ++i)
    m_timing.ScheduleEvent(10 + i, i % 2 ? a : b, i);
  std::thread([&] { m_timing.ScheduleEvent(20, a, 9, CoreTiming::FromThread::NON_CPU); }).join();

  m_timing.RemoveEvent(a);
  EXPECT_EQ(m_timing.GetPendingEvents().size(), 2u);
  // Moves the queued A:9 to the pending list; the three slices after it then end at ticks 10, 12
  // and 20.
  m_timing.Advance();
  for (int i = 0; i < 3; ++i)
    RunSlice();
  // The queued one was not pending yet, so RemoveEvent left it.
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"B:0", "B:2", "A:9"}));

  std::thread([&] { m_timing.ScheduleEvent(20, a, 7, CoreTiming::FromThread::NON_CPU); }).join();
  m_timing.RemoveAllEvents(a);
  EXPECT_TRUE(m_timing.GetPendingEvents().empty());
}

// An event bound to its block runs on that block, with its userdata and lateness.
TEST_F(CoreTimingTest, BoundEventsRunOnTheBlockTheyAreBoundTo)
{
  struct Block
  {
    void OnEvent(u64 userdata, s64 late) { runs.push_back({userdata, late}); }
    std::vector<std::pair<u64, s64>> runs;
  };
  Block first;
  Block second;
  CoreTiming::EventType* a =
      m_timing.RegisterEvent("BoundA", CoreTiming::Bind<&Block::OnEvent>(first));
  // The callable form of Bind. Adding 100 to the userdata marks this path, so 2 arrives as 102 and
  // cannot be mistaken for a direct call.
  CoreTiming::EventType* b =
      m_timing.RegisterEvent("BoundB", CoreTiming::Bind([&second](u64 userdata, s64 late)
                                                        { second.OnEvent(userdata + 100, late); }));
  m_timing.ScheduleEvent(10, a, 1);
  m_timing.ScheduleEvent(10, b, 2);
  m_timing.Advance();
  // The slice is 10 cycles long, so the CPU overruns it by 5 and cycles_left becomes -5. The
  // overrun counts as executed time and reaches both handlers as their lateness.
  RunCycles(15);
  m_timing.Advance();

  EXPECT_EQ(first.runs, (std::vector<std::pair<u64, s64>>{{1, 5}}));
  EXPECT_EQ(second.runs, (std::vector<std::pair<u64, s64>>{{102, 5}}));
}

TEST_F(CoreTimingTest, RegisteringANameTwiceKeepsTheFirst)
{
  CoreTiming::EventType* first = Register("A");
  CoreTiming::EventType* second = m_timing.RegisterEvent("A", [](u64, s64) {});
  // The second call hands back the existing type and its empty callback is not used: the event
  // scheduled through this pointer below still adds a record to m_fired.
  EXPECT_EQ(first, second);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0],
            "CoreTiming Event \"A\" is already registered. Events should only be "
            "registered during Init to avoid breaking save states.");
  m_timing.ScheduleEvent(1, second);
  m_timing.Advance();
  RunSlice();
  EXPECT_EQ(m_fired.size(), 1u);
}

TEST_F(CoreTimingTest, SchedulingFromTheWrongThreadAlertsButSchedules)
{
  CoreTiming::EventType* a = Register("A");
  // SetUp declared this thread the CPU thread, so the NON_CPU claim does not match. The mismatch
  // is reported, yet the event is kept and runs below.
  m_timing.ScheduleEvent(10, a, 0, CoreTiming::FromThread::NON_CPU);
  ASSERT_EQ(m_alerts.texts().size(), 1u);
  EXPECT_EQ(m_alerts.texts()[0], "A \"A\" event was scheduled from the wrong thread (non-CPU)");
  m_timing.ScheduleEvent(10, nullptr);
  EXPECT_EQ(m_alerts.texts().back(), "Event type is nullptr, will crash now.");
  m_timing.Advance();
  RunSlice();
  EXPECT_EQ(m_fired.size(), 1u);
}

TEST_F(CoreTimingTest, StateRestoresPendingEventsByName)
{
  CoreTiming::EventType* a = Register("A");
  CoreTiming::EventType* b = Register("B");
  m_timing.Advance();
  m_timing.SetFakeTBStartValue(0x1122334455667788);
  m_timing.SetFakeDecStartTicks(77);
  m_timing.ScheduleEvent(300, a, 1);
  m_timing.ScheduleEvent(100, b, 2);
  m_timing.ScheduleEvent(200, a, 3);
  // Still queued when the state is saved. The load reports two lost B events, so saving has to
  // include the queue as well as the pending list.
  std::thread([&] { m_timing.ScheduleEvent(400, b, 4, CoreTiming::FromThread::NON_CPU); }).join();
  std::vector<u8> state = Save();

  // A new run where "B" is not registered.
  m_timing.Shutdown();
  m_timing.Init();
  // Only "A" is known now. Saved events are matched to types by name, because the pointers of the
  // earlier run mean nothing in this one.
  Register("A");
  {
    LogCapture log;
    ASSERT_TRUE(Load(state));
    EXPECT_EQ(log.Count("Lost event from savestate because its type, \"B\", has not been "
                        "registered."),
              2u);
  }
  EXPECT_EQ(m_timing.GetFakeTBStartValue(), 0x1122334455667788u);
  EXPECT_EQ(m_timing.GetFakeDecStartTicks(), 77u);
  EXPECT_EQ(m_timing.GetPendingEvents().size(), 4u);

  // Lost events stay pending and are saved again under their new name.
  std::vector<u8> again = Save();
  EXPECT_NE(std::string(again.begin(), again.end()).find("_lost_event"), std::string::npos);

  // Lost events still end slices at ticks 100 and 400 but run none of the recorded callbacks, so
  // four slices are needed for the two A events at 200 and 300.
  for (int i = 0; i < 4; ++i)
    RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"A:3", "A:1"}));
  EXPECT_TRUE(m_timing.GetPendingEvents().empty());
}

TEST_F(CoreTimingTest, DamagedEventCountFailsTheLoad)
{
  CoreTiming::EventType* a = Register("A");
  m_timing.ScheduleEvent(100, a, 1);
  std::vector<u8> state = Save();
  const std::vector<u8> intact = state;

  // The event count follows nine scalars and the first marker.
  constexpr std::size_t kCountOffset = 4 + 8 + 8 + 4 + 8 + 8 + 8 + 4 + 8 + 4;
  u32 count;
  std::memcpy(&count, state.data() + kCountOffset, sizeof(count));
  // Guards the offset: if the layout of the state changed, the bytes at 64 would no longer read as
  // the single event scheduled above.
  ASSERT_EQ(count, 1u);
  // Two counts far beyond the size of the buffer, and one that is too high by a single event. In
  // each case the load must fail and leave one event pending.
  for (u32 damaged : {0xFFFFFFFFu, 0x10000000u, 2u})
  {
    SCOPED_TRACE(damaged);
    std::memcpy(state.data() + kCountOffset, &damaged, sizeof(damaged));
    EXPECT_FALSE(Load(state));
    EXPECT_EQ(m_timing.GetPendingEvents().size(), 1u);
  }

  // A damaged marker also fails it.
  state = intact;
  state[kCountOffset - 4] ^= 1;
  EXPECT_FALSE(Load(state));
  EXPECT_FALSE(m_alerts.texts().empty());
}

// Scheduler values that would break the next advance are refused, and nothing changes.
TEST_F(CoreTimingTest, StateWithBrokenSchedulerValuesIsRefused)
{
  CoreTiming::EventType* a = Register("A");
  // Runs a slice first, so that the timer compared below has already moved on from its start.
  RunSlice();
  m_timing.ScheduleEvent(50000, a, 1);
  const std::vector<u8> intact = Save();
  const s64 timer = m_timing.GetGlobalTimer();
  const s32 slice = m_timing.GetSliceLength();

  constexpr std::size_t kSlice = 0, kTimer = 4, kIdle = 12, kFactor = 48;
  // The first event's time follows the 4-byte event count, which itself comes after 64 bytes of
  // scalars and marker.
  constexpr std::size_t kEventTime = 4 + 8 + 8 + 4 + 8 + 8 + 8 + 4 + 8 + 4 + 4;
  // Writes as many bytes as the type of value has. The callers therefore spell out s32, s64 or
  // float to match the stored field; a wider type would also damage the field after it.
  const auto put = [](std::vector<u8>& state, std::size_t offset, auto value)
  { std::memcpy(state.data() + offset, &value, sizeof(value)); };
  struct Case
  {
    const char* what;
    std::function<void(std::vector<u8>&)> damage;
  };
  const Case cases[] = {
      {"slice INT_MIN", [&](auto& s) { put(s, kSlice, std::numeric_limits<s32>::min()); }},
      {"slice too long", [&](auto& s) { put(s, kSlice, s32{20001}); }},
      {"factor 0", [&](auto& s) { put(s, kFactor, 0.0f); }},
      {"factor NaN", [&](auto& s) { put(s, kFactor, std::numeric_limits<float>::quiet_NaN()); }},
      {"factor inf", [&](auto& s) { put(s, kFactor, std::numeric_limits<float>::infinity()); }},
      {"timer INT64_MAX", [&](auto& s) { put(s, kTimer, std::numeric_limits<s64>::max()); }},
      {"timer negative", [&](auto& s) { put(s, kTimer, s64{-1}); }},
      {"idle INT64_MAX", [&](auto& s) { put(s, kIdle, std::numeric_limits<s64>::max()); }},
      {"event INT64_MIN", [&](auto& s) { put(s, kEventTime, std::numeric_limits<s64>::min()); }},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.what);
    std::vector<u8> state = intact;
    c.damage(state);
    // A fresh capture for each case, so the expected count of 1 does not include messages of
    // earlier cases.
    LogCapture log;
    EXPECT_FALSE(Load(state));
    EXPECT_EQ(log.Count("The savestate's scheduler data is damaged"), 1u);
    EXPECT_EQ(m_timing.GetGlobalTimer(), timer);
    EXPECT_EQ(m_timing.GetSliceLength(), slice);
    EXPECT_EQ(m_timing.GetPendingEvents().size(), 1u);
  }

  // The intact state still loads and runs its event.
  std::vector<u8> state = intact;
  ASSERT_TRUE(Load(state));
  // The event is due 50000 cycles after the saved timer: slices of 20000, 20000 and 10000 reach it
  // on the third pass, and the fourth must not run it again.
  for (int i = 0; i < 4; ++i)
    RunSlice();
  EXPECT_EQ(FiredNames(), (std::vector<std::string>{"A:1"}));
}

TEST_F(CoreTimingTest, ClockFactorScalesTheDowncount)
{
  // Settings changed on the CPU thread apply at once, and to slices from the next Advance on.
  Config::SetCurrent(Config::MAIN_OVERCLOCK, 2.0f);
  // The factor alone has no effect until the enabling setting is on.
  EXPECT_EQ(m_timing.GetClockFactor(), 1.0f);
  Config::SetCurrent(Config::MAIN_OVERCLOCK_ENABLE, true);
  EXPECT_EQ(m_timing.GetClockFactor(), 2.0f);

  m_timing.Advance();
  // The slice is still 20000 ticks of emulated time, but at factor 2 the CPU gets 40000 cycles for
  // it. Going the other way, 1000 executed cycles count as 500 ticks.
  EXPECT_EQ(m_system.GetPPCState().cycles_left, 40000);
  RunCycles(1000);
  EXPECT_EQ(m_timing.GetTicks(), 500);
  RunSlice();
  EXPECT_EQ(m_timing.GetGlobalTimer(), 20000);
}

TEST_F(CoreTimingTest, ThrottleGivesUpTimeLostBeyondTheFallback)
{
  using namespace std::chrono_literals;
  const s64 clock = m_system.GetSystemTimers().GetTicksPerSecond();
  // Emulation 250 ms behind host time: the target lies 250 ms before the last sync point.
  const s64 behind = -clock / 4;

  for (const bool correct_drift : {false, true})
  {
    SCOPED_TRACE(correct_drift);
    Config::SetCurrent(Config::MAIN_CORRECT_TIME_DRIFT, correct_drift);
    m_timing.Shutdown();
    // The times before and after bracket the host clock readings made in between, so the bounds
    // below widen with the real delay and hold on a slow machine too.
    const CoreTiming::TimePoint before = CoreTiming::Clock::now();
    m_timing.Init();
    const CoreTiming::TimePoint sync = m_timing.GetTargetHostTime(0);
    m_timing.Throttle(behind);
    const CoreTiming::TimePoint after = CoreTiming::Clock::now();

    // Being 250 ms behind with 100 ms allowed leaves 150 ms to give up. With drift correction on,
    // nothing is given up and the target for tick 0 must not move at all.
    const auto shift = m_timing.GetTargetHostTime(0) - sync;
    if (correct_drift)
    {
      EXPECT_EQ(shift, 0ns);
    }
    else
    {
      // The deadline moves so that only MaxFallback (100 ms) of the lag is caught up.
      EXPECT_GE(shift, 150ms - (sync - before));
      EXPECT_LE(shift, 150ms + (after - before));
    }
  }
}

TEST_F(CoreTimingTest, SpeedZeroDisablesPacing)
{
  Config::SetCurrent(Config::MAIN_EMULATION_SPEED, 0.0f);
  // Widened before the multiplication, since an hour of ticks at hundreds of millions per second
  // does not fit in 32 bits.
  const s64 one_hour = s64{m_system.GetSystemTimers().GetTicksPerSecond()} * 3600;
  const CoreTiming::TimePoint target = m_timing.GetTargetHostTime(one_hour);
  EXPECT_LE(target, CoreTiming::Clock::now());
  // Would sleep an hour if paced.
  m_timing.Throttle(one_hour);
}
