/*
 * Checks the functions of the expression language, above all those that depend on time. The
 * fixture's clock points at m_now, so time stands still until Advance moves it and every expected
 * value is exact arithmetic rather than a race. Changes of the pad or the clock take effect on a
 * function when it is next read, which is why some tests read a binding and drop the result.
 */
#include <chrono>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/InputClock.h"
#include "InputCommon/Expressions/Expression.h"
#include "TestSupport/Input/BindingFixture.h"

using namespace std::chrono_literals;

namespace
{
// A binding of the pad's input "X" evaluated on a clock that the test moves.
class FunctionExpressionTest : public ::testing::Test
{
protected:
  std::unique_ptr<ciface::ExpressionParser::Expression> Bind(const std::string& text)
  {
    return m_fixture.Bind(text);
  }
  void Advance(std::chrono::nanoseconds step) { m_now += step; }
  void Press(bool pressed) { m_fixture.Pad().Set("X", pressed ? 1.0 : 0.0); }

  ciface::InputClock::time_point m_now{std::chrono::seconds(1000)};
  // Holds the address of m_now, so changing that variable is enough to move time. It stands before
  // the fixture so that the clock is in place when bindings are made and outlives them.
  ciface::ScopedInputClock m_clock{&m_now};
  BindingFixture m_fixture{{.inputs = {"X", "Y"}}};
};
} // namespace

TEST_F(FunctionExpressionTest, PlainFunctionsOfTheirArguments)
{
  struct Case
  {
    const char* text;
    double value;
  };
  // deadzone rescales what is left beyond the zone: (0.5 - 0.2) / (1 - 0.2) = 0.375, with the sign
  // kept. With its bounds reversed, clamp(0.5, 1, 0) ends at the last argument, 0. A condition
  // must be above 0.5 to count as true, so exactly 0.5 and NaN both take the second branch.
  const Case cases[] = {
      {"deadzone(0.5, 0.2)", 0.375},
      {"deadzone(-0.5, 0.2)", -0.375},
      {"deadzone(0.1, 0.2)", 0.0},
      {"clamp(5, 0, 1)", 1.0},
      {"clamp(-1, 0, 1)", 0.0},
      {"clamp(0.5, 1, 0)", 0.0},
      {"min(2, 1)", 1.0},
      {"max(2, 1)", 2.0},
      {"abs(-3)", 3.0},
      {"atan2(1, 0)", std::numbers::pi / 2},
      {"pow(2, 10)", 1024.0},
      {"minus 2", -2.0},
      {"if(0.6, 1, 2)", 1.0},
      {"if(0.5, 1, 2)", 2.0},
      {"if(0/0, 1, 2)", 2.0},
  };
  for (const Case& c : cases)
    EXPECT_DOUBLE_EQ(Bind(c.text)->GetValue(), c.value) << c.text;
  EXPECT_TRUE(std::isnan(Bind("sqrt(-1)")->GetValue()));
}

TEST_F(FunctionExpressionTest, ToggleFlipsOncePerPressAndClears)
{
  const auto toggle = Bind("toggle(X, Y)");
  // Pairs of X and the expected state. Only a change from up to down flips it: the second press
  // switches on, holding and releasing change nothing, and the next press switches off.
  const double presses[][2] = {{0, 0}, {1, 1}, {1, 1}, {0, 1}, {1, 0}, {0, 0}};
  for (const auto& [x, expected] : presses)
  {
    Press(x > 0);
    EXPECT_EQ(toggle->GetValue(), expected) << "after x=" << x;
  }
  Press(true);
  m_fixture.Pad().Set("Y", 1.0);
  EXPECT_EQ(toggle->GetValue(), 0.0) << "held clear wins";

  // X is still down from the step above, so the first reading sees a held input, not a press.
  const auto held_first = Bind("toggle(X)");
  Press(true);
  EXPECT_EQ(held_first->GetValue(), 0.0) << "an input held from the start must be let go first";
}

TEST_F(FunctionExpressionTest, HoldTurnsOnAfterItsTime)
{
  const auto hold = Bind("hold(X, 1)");
  // This reading at rest is where the time starts. The press is first read 999 ms later, yet one
  // more millisecond completes the second, so the time runs from the last reading with X up, and
  // reaching it exactly is enough.
  EXPECT_EQ(hold->GetValue(), 0.0);
  Press(true);
  Advance(999ms);
  EXPECT_EQ(hold->GetValue(), 0.0);
  Advance(1ms);
  EXPECT_EQ(hold->GetValue(), 1.0);
  Press(false);
  EXPECT_EQ(hold->GetValue(), 0.0);
}

TEST_F(FunctionExpressionTest, TapCountsPressesWithinTheWindow)
{
  const auto tap = Bind("tap(X, 0.5)");
  // Moves the clock first, then the input, then reads, so "after" is the time since the step
  // before.
  const auto step = [&](bool pressed, std::chrono::milliseconds after)
  {
    Advance(after);
    Press(pressed);
    return tap->GetValue();
  };
  EXPECT_EQ(step(true, 0ms), 0.0);
  EXPECT_EQ(step(false, 100ms), 0.0);
  // The first press was 200 ms ago, inside the 500 ms window.
  EXPECT_EQ(step(true, 100ms), 1.0) << "second press within half a second";
  EXPECT_EQ(step(false, 100ms), 0.0);
  EXPECT_EQ(step(false, 400ms), 0.0) << "the window has passed: the count resets";
  EXPECT_EQ(step(true, 0ms), 0.0);
  EXPECT_EQ(step(false, 100ms), 0.0);
  EXPECT_EQ(step(false, 500ms), 0.0);
  // The count began 600 ms earlier, so this press can't complete it.
  EXPECT_EQ(step(true, 0ms), 0.0) << "too late for a double tap: a new count starts";
}

TEST_F(FunctionExpressionTest, PulseLastsItsTimeAndAPressDuringItExtends)
{
  const auto pulse = Bind("pulse(X, 1)");
  EXPECT_EQ(pulse->GetValue(), 0.0);
  Press(true);
  EXPECT_EQ(pulse->GetValue(), 1.0);
  Press(false);
  Advance(500ms);
  EXPECT_EQ(pulse->GetValue(), 1.0);
  // The first press set the end at 1000 ms; this one, at 500 ms, adds another 1000. The pulse is
  // therefore on at 1900 ms and off at exactly 2000 ms.
  Press(true);
  EXPECT_EQ(pulse->GetValue(), 1.0);
  Advance(1400ms);
  EXPECT_EQ(pulse->GetValue(), 1.0) << "extended by a second";
  Advance(100ms);
  EXPECT_EQ(pulse->GetValue(), 0.0);
}

TEST_F(FunctionExpressionTest, AWildPulseLengthIsBoundedNotOverflowed)
{
  // Each length used to reach an integer conversion that cannot hold it.
  for (const char* text : {"pulse(X, 1e300)", "pulse(X, -1e300)", "pulse(X, 0/0)", "pulse(X, 1/0)"})
  {
    const auto pulse = Bind(text);
    Press(false);
    pulse->GetValue();
    Press(true);
    // The lengths don't agree on a result, so each text is compared with its own first reading
    // instead of a fixed value.
    const double first = pulse->GetValue();
    // Every press may extend the pulse, so a thousand of them check that the summed end time stays
    // in range, not just a single length.
    for (int press = 0; press < 1000; ++press)
    {
      Press(false);
      pulse->GetValue();
      Press(true);
      pulse->GetValue();
    }
    Advance(24h);
    EXPECT_EQ(pulse->GetValue(), first) << text << ": a day later, as it was at the press";
  }
}

TEST_F(FunctionExpressionTest, TimerRisesAndRestartsWithoutDrift)
{
  const auto timer = Bind("timer(2)");
  Advance(500ms);
  EXPECT_DOUBLE_EQ(timer->GetValue(), 0.25);
  // In total 2.5 s have passed, which is one full period and 0.5 s, so it reads 0.25 again: the
  // restart keeps the remainder. After 5.5 s the remainder is 1.5 s, or 0.75.
  Advance(2000ms);
  EXPECT_DOUBLE_EQ(timer->GetValue(), 0.25);
  Advance(3000ms);
  EXPECT_DOUBLE_EQ(timer->GetValue(), 0.75);
  // A period of zero or less has no fraction to give and reads 0.
  const auto zero = Bind("timer(0)");
  Advance(1ms);
  EXPECT_EQ(zero->GetValue(), 0.0);
  EXPECT_EQ(Bind("timer(-1)")->GetValue(), 0.0);
}

TEST_F(FunctionExpressionTest, SmoothAndRelativeFollowTheClock)
{
  // The second argument is the time of a full rise, the third that of a full fall: 100 ms of 200
  // gives 0.5, and 500 ms of 1 s takes 0.5 away.
  const auto smooth = Bind("smooth(X, 0.2, 1)");
  Press(true);
  Advance(100ms);
  EXPECT_DOUBLE_EQ(smooth->GetValue(), 0.5);
  Advance(100ms);
  EXPECT_DOUBLE_EQ(smooth->GetValue(), 1.0);
  Press(false);
  Advance(500ms);
  EXPECT_DOUBLE_EQ(smooth->GetValue(), 0.5) << "falls five times more slowly";

  const auto jump = Bind("smooth(1, 0)");
  Advance(1ms);
  EXPECT_EQ(jump->GetValue(), 1.0);

  // Speed is in units per second: 250 ms adds 0.25, and 2 s more would make 2.25 but stops at 1.
  const auto up = Bind("relative(X, 1, 1, $pos)");
  const auto down = Bind("relative(Y, -1, 1, $pos)");
  Press(true);
  Advance(250ms);
  EXPECT_DOUBLE_EQ(up->GetValue(), 0.25);
  Advance(2s);
  EXPECT_DOUBLE_EQ(up->GetValue(), 1.0) << "stops at max_abs_value";
  Press(false);
  // Read with Y up so that the idle time so far is used up; only the 500 ms after the press then
  // count, taking 1 down to 0.5.
  down->GetValue();
  m_fixture.Pad().Set("Y", 1.0);
  Advance(500ms);
  EXPECT_DOUBLE_EQ(down->GetValue(), 0.5) << "both move one shared value";
  EXPECT_DOUBLE_EQ(*m_fixture.Variables().at("pos"), 0.5);
}
