/*
 * Checks the emulated clocks: the time base, the decrementer, the real-time clock start and the
 * periodic events behind them. Tests set a register or restart the hardware, advance the core
 * timing by a chosen number of ticks, and look at the registers or at the time left to a named
 * pending event. The time base and the decrementer step once every 12 ticks, which is where most
 * expected numbers come from. A register has to be written before the timers are told of it, since
 * that call takes up the new value.
 */
#include <cstring>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "Common/CommonTypes.h"
#include "Core/CPUThreadGuard.h"
#include "Core/HW/Memmap.h"
#include "Core/HW/SystemTimers.h"
#include "Core/HW/VideoInterface.h"
#include "Core/PowerPC/Interpreter/Interpreter.h"
#include "Core/PowerPC/MMU.h"
#include "GuestImage.h"
#include "GuestMachine.h"
#include "TestSupport/HW/HardwareFixture.h"
#include "TestSupport/SavestateBuffer.h"

namespace
{
class SystemTimersTest : public HardwareFixture
{
protected:
  // Ticks until the next occurrence of the named event, if one is pending.
  std::optional<s64> TicksUntil(const std::string& name) const
  {
    // Events carry absolute times, so the current tick count is taken off at the end. With several
    // events of one name the earliest wins; with none the result is empty, which tests use to
    // prove that an event was cancelled.
    const CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
    std::optional<s64> earliest;
    for (const CoreTiming::Event& event : core_timing.GetPendingEvents())
    {
      if (*event.type->name == name && (!earliest || event.time < *earliest))
        earliest = event.time;
    }
    if (earliest)
      *earliest -= core_timing.GetTicks();
    return earliest;
  }

  void WriteDecrementer(u32 value)
  {
    m_ppc.spr[SPR_DEC] = value;
    m_timers.DecrementerSet();
  }

  void Reboot(bool wii)
  {
    // The console type changes between shutdown and start, so that the new hardware comes up with
    // the clock and events of that type.
    HW::Shutdown(m_system);
    m_system.SetIsWii(wii);
    HW::Init(m_system);
  }

  SystemTimers::SystemTimersManager& m_timers = m_system.GetSystemTimers();
};
} // namespace

TEST_F(SystemTimersTest, ClockAndPeriodicEventsFollowTheConsole)
{
  struct Case
  {
    bool wii;
    u32 clock;
    std::optional<s64> ipc_period;
  };
  for (const Case& c : {Case{false, 486000000, std::nullopt}, Case{true, 729000000, 486000}})
  {
    Reboot(c.wii);
    SCOPED_TRACE(c.wii ? "Wii" : "GameCube");
    EXPECT_EQ(m_timers.GetTicksPerSecond(), c.clock);
    EXPECT_EQ(TicksUntil("IPC_HLE_UpdateCallback"), c.ipc_period);

    const u64 time_base = m_timers.GetFakeTimeBase();
    AdvanceTicks(c.clock);
    // One emulated second moves the time base by 486000000 / 12 = 40500000 steps on GameCube and
    // 60750000 on Wii.
    EXPECT_EQ(m_timers.GetFakeTimeBase() - time_base, c.clock / 12);
    // The GPU may sleep once per emulated millisecond.
    EXPECT_EQ(TicksUntil("GPUSleeper"), std::optional<s64>(c.clock / 1000));
    if (c.ipc_period)
    {
      // Just an upper bound, whereas the sleeper event above has a whole period left because a
      // second is a whole number of its milliseconds.
      EXPECT_LE(*TicksUntil("IPC_HLE_UpdateCallback"), *c.ipc_period);
    }
  }
  m_system.SetIsWii(false);
}

TEST_F(SystemTimersTest, DecrementerCountsDownAndFires)
{
  // Clears exceptions left from start-up, so that the bit checked below can come only from this
  // countdown.
  m_ppc.pending_exceptions = 0;
  WriteDecrementer(1000);
  EXPECT_EQ(TicksUntil("DecCallback"), std::optional<s64>(12000));
  AdvanceTicks(6000);
  EXPECT_EQ(m_timers.GetFakeDecrementer(), 500u);
  EXPECT_EQ(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Decrementer, 0u);
  AdvanceTicks(6000);
  EXPECT_NE(m_ppc.pending_exceptions & PowerPC::ExceptionBit::Decrementer, 0u);
  // At zero the count goes on to -1, and no new event is pending: the next interrupt needs another
  // write to DEC.
  EXPECT_EQ(m_ppc.spr[SPR_DEC], 0xFFFFFFFFu);
  EXPECT_EQ(TicksUntil("DecCallback"), std::nullopt);
}

TEST_F(SystemTimersTest, NegativeDecrementerCancelsTheInterrupt)
{
  WriteDecrementer(5000);
  // The top bit makes the value negative, so the event that the first write scheduled 60000 ticks
  // ahead must be removed.
  WriteDecrementer(0x80000000);
  EXPECT_EQ(TicksUntil("DecCallback"), std::nullopt);
}

TEST_F(SystemTimersTest, LargeDecrementerDelayDoesNotWrap)
{
  WriteDecrementer(0x20000000);
  // The delay is 0x180000000 ticks, more than 32 bits can hold, so the multiplication has to be
  // done in 64 bits.
  EXPECT_EQ(TicksUntil("DecCallback"), std::optional<s64>(s64{0x20000000} * 12));
  EXPECT_EQ(m_timers.GetFakeDecrementer(), 0x20000000u);
}

TEST_F(SystemTimersTest, TimeBaseWriteRestartsTheCount)
{
  m_ppc.WriteFullTimeBase(0x0000000100000000);
  m_timers.TimeBaseSet();
  AdvanceTicks(1200);
  // 1200 ticks are 100 steps, or 0x64, counted from the value just written.
  EXPECT_EQ(m_timers.GetFakeTimeBase(), 0x0000000100000064u);
}

// One reading gives the time base and the ticks since its last step, which the next step takes.
TEST_F(SystemTimersTest, TimeBaseReadingTellsTheTicksPastItsStep)
{
  m_ppc.WriteFullTimeBase(0x00000000FFFFFFFF);
  m_timers.TimeBaseSet();
  struct Case
  {
    s64 advance;
    u64 value;
    u64 past;
  };
  // Advances add up from row to row. After 0 + 11 + 1 + 13 = 25 ticks the count is two steps on,
  // at 0x100000001, with one tick left over; the next 23 complete the fourth step. Starting at
  // 0xFFFFFFFF also tests the carry into the upper half.
  const Case cases[] = {
      {0, 0xFFFFFFFF, 0},   {11, 0xFFFFFFFF, 11}, {1, 0x100000000, 0},
      {13, 0x100000001, 1}, {23, 0x100000003, 0}, {1200, 0x100000067, 0},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.advance);
    AdvanceTicks(c.advance);
    const SystemTimers::SystemTimersManager::FakeTimeBase reading = m_timers.ReadFakeTimeBase();
    EXPECT_EQ(reading.value, c.value);
    EXPECT_EQ(reading.ticks_past_step, c.past);
    EXPECT_EQ(m_timers.GetFakeTimeBase(), c.value);
  }
}

TEST_F(SystemTimersTest, CustomRTCSetsTheTimeBaseStart)
{
  EXPECT_EQ(m_timers.GetLocalTimeRTCOffset(), 0);
  Config::SetCurrent(Config::MAIN_ENABLE_CUSTOM_RTC, true);
  // 946684800 is the Unix time of 1 January 2000, so the clock starts 100 seconds after it. The
  // restart that follows is what takes up the setting.
  Config::SetCurrent(Config::MAIN_CUSTOM_RTC_VALUE, 946684800u + 100);
  Reboot(false);
  const u64 ticks_per_second = 486000000 / 12;
  EXPECT_NEAR(static_cast<double>(m_timers.GetFakeTimeBase()), 100.0 * ticks_per_second,
              ticks_per_second);
  EXPECT_NE(m_timers.GetLocalTimeRTCOffset(), 0);
  HW::Shutdown(m_system);
  EXPECT_EQ(m_timers.GetLocalTimeRTCOffset(), 0);
  HW::Init(m_system);
}

// The guest re-arms DEC with 1000 from its 0x900 handler and spins; over a run of 100
// periods of 12000 ticks (plus the handler's own cycles) it must count about 100 interrupts.
TEST_F(SystemTimersTest, GuestProgramCountsDecrementerInterrupts)
{
  std::string error;
  const auto image =
      GuestMachine::LoadGuestImage(VELMORA_TEST_BINARY_DIR "/guest/decrementer.dol", error);
  ASSERT_TRUE(image) << error;
  ASSERT_TRUE(GuestMachine::LoadIntoMemory(m_system, *image, error)) << error;
  GuestMachine::SetUpBootTranslation(m_system);

  constexpr s64 kRunLength = 100 * 12000;
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  Interpreter& interpreter = m_system.GetInterpreter();
  const s64 end = core_timing.GetTicks() + kRunLength;
  while (core_timing.GetTicks() < end)
  {
    // Each step uses up cycles of the current slice; once they are gone, Advance runs the due
    // events, the decrementer's among them.
    m_ppc.cycles_left -= static_cast<s32>(interpreter.SingleStepInner());
    if (m_ppc.cycles_left <= 0)
      core_timing.Advance();
  }
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(m_alerts.texts().empty()) << m_alerts.texts().front();
  const u32 interrupts = m_system.GetMemory().Read_U32(0x2000);
  // The handler's own cycles stretch each period a little; 98 interrupts still allow about 12244
  // cycles for each.
  EXPECT_GE(interrupts, 98u);
  EXPECT_LE(interrupts, 100u);
}

// A state whose global timer is far ahead of its periodic events: the next advance skips the
// missed periods instead of running them one at a time.
TEST_F(SystemTimersTest, PeriodicEventsCatchUpAtOnceAfterATimerJump)
{
  Reboot(true);
  CoreTiming::CoreTimingManager& core_timing = m_system.GetCoreTiming();
  std::vector<u8> state = SaveToBuffer([&](PointerWrap& p) { core_timing.DoState(p); });
  const s64 far_ahead = s64{1} << 60;
  // Overwrites the global timer, the eight bytes at offset 4 of the saved state. A change to what
  // DoState writes before it has to be matched here.
  std::memcpy(state.data() + 4, &far_ahead, sizeof(far_ahead));
  ASSERT_TRUE(LoadFromBuffer(state, [&](PointerWrap& p) { core_timing.DoState(p); }));

  m_ppc.cycles_left = 0;
  core_timing.Advance();
  const std::optional<s64> gpu = TicksUntil("GPUSleeper");
  const std::optional<s64> ipc = TicksUntil("IPC_HLE_UpdateCallback");
  ASSERT_TRUE(gpu && ipc);
  EXPECT_GT(*gpu, 0);
  EXPECT_LE(*gpu, m_timers.GetTicksPerSecond() / 1000);
  EXPECT_GT(*ipc, 0);
  EXPECT_LE(*ipc, 486000);
  for (const char* name : {"VICallback", "DSPCallback", "AudioDMACallback"})
  {
    const std::optional<s64> ticks = TicksUntil(name);
    ASSERT_TRUE(ticks) << name;
    EXPECT_GE(*ticks, 0) << name;
    EXPECT_LE(*ticks, m_timers.GetTicksPerSecond() / 100) << name;
  }
  m_system.SetIsWii(false);
}

// The per-field patch pass: refused while the guest cannot be patched, it comes back 1000
// cycles later; once it succeeds, the next call keeps to the field's rhythm.
TEST_F(SystemTimersTest, PatchEngineRetriesUntilTheGuestCanBePatched)
{
  const s64 field = m_system.GetVideoInterface().GetTicksPerEvenField();
  const std::optional<s64> first = TicksUntil("PatchEngine");
  ASSERT_TRUE(first);
  ASSERT_LE(*first, field);
  // Address translation is off.
  AdvanceTicks(*first);
  EXPECT_EQ(TicksUntil("PatchEngine"), std::optional<s64>(1000));
  AdvanceTicks(1000);
  EXPECT_EQ(TicksUntil("PatchEngine"), std::optional<s64>(1000));

  GuestMachine::SetUpBootTranslation(m_system);
  const Core::CPUThreadGuard guard(m_system);
  // Builds a minimal stack for the patch pass: r1 points to a back chain at 0x80380000, the frame
  // it names holds the return address 0x80003100 at offset 4, and a no-op instruction is stored
  // there.
  m_ppc.gpr[1] = 0x80380000;
  PowerPC::MMU::HostWrite_U32(guard, 0x80390000, 0x80380000);
  PowerPC::MMU::HostWrite_U32(guard, 0x80003100, 0x80390004);
  PowerPC::MMU::HostWrite_U32(guard, 0x60000000, 0x80003100);
  AdvanceTicks(1000);
  // Two refusals put the pass 2000 cycles late, and the next call is brought forward by as much.
  EXPECT_EQ(TicksUntil("PatchEngine"), std::optional<s64>(field - 2000));
}
