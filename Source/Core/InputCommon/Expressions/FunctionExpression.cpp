/*
 * Implements the functions a binding can call and the table that finds them by name.
 * MakeFunctionExpression creates a fresh object, the parser hands it its arguments through
 * SetArguments and checks their count with ValidateArguments, and only then is GetValue
 * meaningful. Several functions keep state between evaluations, such as a press flag or a time
 * point, and advance it inside GetValue. How often and in what order arguments are evaluated is
 * therefore part of the behaviour.
 */
#include "InputCommon/Expressions/FunctionExpression.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <initializer_list>
#include <utility>

#include "InputCommon/ControllerInterface/InputClock.h"

namespace ciface::ExpressionParser
{
// Counts through the whole subtree, since each argument adds up its own; a call without arguments
// gives 0.
int FunctionExpression::CountNumControls() const
{
  int count = 0;
  for (const auto& arg : m_args)
    count += arg->CountNumControls();
  return count;
}

void FunctionExpression::UpdateReferences(ExpressionEnvironment& env)
{
  for (const auto& arg : m_args)
    arg->UpdateReferences(env);
}

void FunctionExpression::SetArguments(std::vector<std::unique_ptr<Expression>>&& arguments)
{
  // Moving a vector onto itself could leave it empty, so that case keeps the arguments as they
  // are.
  if (&arguments != &m_args)
    m_args = std::move(arguments);
}

namespace
{
using Clock = InputClock;

// Negative when "to" is the earlier point. 1,500,000,000 nanoseconds give 1.5.
double SecondsBetween(Clock::time_point from, Clock::time_point to)
{
  return static_cast<double>(std::chrono::nanoseconds(to - from).count()) / 1e9;
}

// The longest span a binding's time may name: about a year, far beyond any real press, and far
// enough from the clock's limits that adding it to a time point cannot overflow.
constexpr double LONGEST_SECONDS = 3.2e7;

// A wild argument (NaN, infinite, beyond a year) is brought into range before the conversion,
// which is undefined for a value its integer cannot hold.
Clock::duration SecondsToDuration(double seconds)
{
  // Has to come first, because std::clamp passes NaN through unchanged.
  if (std::isnan(seconds))
    return Clock::duration::zero();
  // Negative spans keep their sign. At the bound the product is 3.2e16 nanoseconds, well within a
  // signed 64-bit integer.
  const double bounded = std::clamp(seconds, -LONGEST_SECONDS, LONGEST_SECONDS);
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::nanoseconds(static_cast<s64>(bounded * 1e9)));
}

// A function of a fixed set of argument counts and one help text.
class CountedFunction : public FunctionExpression
{
public:
  // At most three counts fit in m_counts; a longer list would be copied past its end. The help
  // text is kept as a pointer, so it has to outlive the object, as a string literal does.
  CountedFunction(std::initializer_list<std::size_t> counts, const char* help) : m_help(help)
  {
    std::copy(counts.begin(), counts.end(), m_counts.begin());
    m_count_count = counts.size();
  }

  ArgumentValidation ValidateArguments() const override
  {
    // Searches only the filled slots. With {2} the array is 2, 0, 0, and searching all of it would
    // accept a call without arguments.
    const auto end = m_counts.begin() + m_count_count;
    if (std::find(m_counts.begin(), end, GetArgCount()) != end)
      return std::nullopt;
    return std::string(m_help);
  }

private:
  std::array<std::size_t, 3> m_counts{};
  std::size_t m_count_count;
  const char* const m_help;
};

// One argument, one C function of it.
class UnaryFunction final : public CountedFunction
{
public:
  explicit UnaryFunction(double (*function)(double))
      : CountedFunction({1}, "expression"), m_function(function)
  {
  }
  ControlState GetValue() override { return m_function(GetArg(0).GetValue()); }

private:
  double (*const m_function)(double);
};

class NotExpression final : public CountedFunction
{
public:
  NotExpression() : CountedFunction({1}, "expression") {}
  ControlState GetValue() override { return 1.0 - GetArg(0).GetValue(); }
  // Undoes the inversion on the way in: assigning 0.25 stores 0.75 in the argument, so reading it
  // back gives 0.25.
  void SetValue(ControlState value) override { GetArg(0).SetValue(1.0 - value); }
};

class BinaryFunction final : public CountedFunction
{
public:
  BinaryFunction(const char* help, double (*function)(double, double))
      : CountedFunction({2}, help), m_function(function)
  {
  }
  ControlState GetValue() override
  {
    // Separate locals fix the order of evaluation, which C++ leaves open for the arguments of a
    // call.
    const ControlState first = GetArg(0).GetValue();
    const ControlState second = GetArg(1).GetValue();
    return m_function(first, second);
  }

private:
  double (*const m_function)(double, double);
};

class MinMaxExpression final : public CountedFunction
{
public:
  explicit MinMaxExpression(bool is_max) : CountedFunction({2}, "a, b"), m_is_max(is_max) {}
  ControlState GetValue() override
  {
    // The second argument is evaluated first.
    const ControlState b = GetArg(1).GetValue();
    const ControlState a = GetArg(0).GetValue();
    // A failed comparison returns a, in both modes. So a NaN as second argument is ignored, max(1,
    // NaN) being 1, while a NaN as first argument is returned.
    if (m_is_max)
      return b > a ? b : a;
    return b < a ? b : a;
  }

private:
  const bool m_is_max;
};

class ClampExpression final : public CountedFunction
{
public:
  ClampExpression() : CountedFunction({3}, "value, min, max") {}
  ControlState GetValue() override
  {
    const ControlState max = GetArg(2).GetValue();
    const ControlState min = GetArg(1).GetValue();
    const ControlState value = GetArg(0).GetValue();
    // The upper bound first.
    if (max < value)
      return max;
    if (value < min)
      return min;
    return value;
  }
};

class DeadzoneExpression final : public CountedFunction
{
public:
  DeadzoneExpression() : CountedFunction({2}, "input, amount") {}
  ControlState GetValue() override
  {
    const ControlState input = GetArg(0).GetValue();
    const ControlState amount = GetArg(1).GetValue();
    // The part beyond the dead zone is stretched back to the full range and gets its sign again:
    // input -0.6 with amount 0.2 leaves 0.4, divided by 0.8 is 0.5, and the result is -0.5.
    ControlState over = std::abs(input) - amount;
    // Written as a negation so that a NaN difference also becomes 0.
    if (!(over > 0.0))
      over = 0.0;
    return std::copysign(over / (1.0 - amount), input);
  }
};

class IfExpression final : public CountedFunction
{
public:
  IfExpression() : CountedFunction({3}, "condition, true_expression, false_expression") {}
  // Only the chosen branch is evaluated, so a toggle or timer in the other branch does not
  // advance. A condition of exactly 0.5 picks the third argument.
  ControlState GetValue() override { return Chosen().GetValue(); }
  Expression* ResolveTarget() override { return Chosen().ResolveTarget(); }

private:
  // A NaN condition chooses the third argument.
  Expression& Chosen() const { return GetArg(0).GetValue() > 0.5 ? GetArg(1) : GetArg(2); }
};

// Rises from 0 towards 1 once per period and starts again, counting from the creation of the
// object.
class TimerExpression final : public CountedFunction
{
public:
  TimerExpression() : CountedFunction({1}, "seconds") {}
  ControlState GetValue() override
  {
    const Clock::time_point now = InputClockNow();
    const double period = GetArg(0).GetValue();
    const double progress = SecondsBetween(m_start_time, now) / period;
    // A period of 0 makes any elapsed time infinite, and a negative period makes it negative; both
    // restart the timer at 0.
    if (std::isinf(progress) || progress < 0.0)
    {
      m_start_time = now;
      return 0.0;
    }
    if (progress < 1.0)
      return progress;
    // Whole periods forward, so the timer does not drift.
    const double whole = std::floor(progress);
    m_start_time += SecondsToDuration(whole * period);
    return progress - whole;
  }

private:
  Clock::time_point m_start_time = InputClockNow();
};

class ToggleExpression final : public CountedFunction
{
public:
  ToggleExpression() : CountedFunction({1, 2}, "toggle_state_input, [clear_state_input]") {}
  ControlState GetValue() override
  {
    const ControlState input = GetArg(0).GetValue();
    // Flips once per press, because the input has to fall below 0.5 before the next flip. At
    // exactly 0.5 neither branch applies and nothing changes.
    if (input < 0.5)
    {
      m_released = true;
    }
    else if (m_released && input > 0.5)
    {
      m_state = !m_state;
      m_released = false;
    }
    // Comes after the flip, so the clear input wins when both are pressed at once, and holds the
    // state at 0 while it stays pressed.
    if (GetArgCount() == 2 && GetArg(1).GetValue() > 0.5)
      m_state = false;
    return m_state ? 1.0 : 0.0;
  }

private:
  // Starts as false, so an input already held at creation does not flip the state until it has
  // been let go.
  bool m_released = false;
  bool m_state = false;
};

class HoldExpression final : public CountedFunction
{
public:
  HoldExpression() : CountedFunction({2}, "input, seconds") {}
  ControlState GetValue() override
  {
    const Clock::time_point now = InputClockNow();
    if (GetArg(0).GetValue() < 0.5)
    {
      m_state = false;
      // Renewed at every evaluation while released, so the hold time runs from the last evaluation
      // that saw the input up.
      m_start_time = InputClockNow();
      return 0.0;
    }
    // Once reached, the state stays on until release, and the seconds argument is not evaluated
    // again during that press.
    if (!m_state && GetArg(1).GetValue() <= SecondsBetween(m_start_time, now))
      m_state = true;
    return m_state ? 1.0 : 0.0;
  }

private:
  bool m_state = false;
  Clock::time_point m_start_time = InputClockNow();
};

// Gives 1 during the press that completes the wanted number of taps. With tap(x, 0.5), presses at
// 0 and 0.3 seconds make the second one return 1 while it is held; a third press within the window
// makes the count 3 and returns 0.
class TapExpression final : public CountedFunction
{
public:
  TapExpression() : CountedFunction({2, 3}, "input, seconds, taps = 2") {}
  ControlState GetValue() override
  {
    const Clock::time_point now = InputClockNow();
    const double elapsed = SecondsBetween(m_start_time, now);
    const ControlState input = GetArg(0).GetValue();
    const double window = GetArg(1).GetValue();
    const u32 wanted = GetArgCount() == 3 ? TapCount(GetArg(2).GetValue()) : 2;

    if (input < 0.5)
    {
      m_released = true;
      // The window runs from the first tap and is checked only while the input is up, so a final
      // press held beyond it still returns 1.
      if (m_taps > 0 && elapsed > window)
        m_taps = 0;
      return 0.0;
    }
    if (m_released)
    {
      if (m_taps == 0)
        m_start_time = now;
      ++m_taps;
      m_released = false;
    }
    return wanted == m_taps ? 1.0 : 0.0;
  }

private:
  static u32 TapCount(double value)
  {
    // Rounded half up, then kept in range so a wild value cannot overflow the conversion.
    const double count = std::trunc(value + 0.5);
    // The negated test also catches NaN. A count of 0 matches no press, since the press itself has
    // already been counted.
    if (!(count >= 0.0))
      return 0;
    return count > 4294967295.0 ? 0xFFFFFFFFu : static_cast<u32>(count);
  }

  // Starts as true, so an input held at the first evaluation counts as a tap, unlike in toggle and
  // pulse.
  bool m_released = true;
  u32 m_taps = 0;
  Clock::time_point m_start_time = InputClockNow();
};

// Stays on for the given time after a press, whether or not the input is still held. The length is
// read only at the moment of the press.
class PulseExpression final : public CountedFunction
{
public:
  PulseExpression() : CountedFunction({2}, "input, seconds") {}
  ControlState GetValue() override
  {
    const Clock::time_point now = InputClockNow();
    if (GetArg(0).GetValue() < 0.5)
    {
      m_released = true;
    }
    else if (m_released)
    {
      m_released = false;
      const Clock::duration length = SecondsToDuration(GetArg(1).GetValue());
      if (m_active)
      {
        // Extended, but never further ahead than the longest span, however often it is pressed.
        m_release_time =
            std::min(m_release_time + length, now + SecondsToDuration(LONGEST_SECONDS));
      }
      else
      {
        m_active = true;
        m_release_time = now + length;
      }
    }
    if (!m_active)
      return 0.0;
    if (now < m_release_time)
      return 1.0;
    m_active = false;
    return 0.0;
  }

private:
  bool m_released = false;
  bool m_active = false;
  Clock::time_point m_release_time = InputClockNow();
};

class SmoothExpression final : public CountedFunction
{
public:
  SmoothExpression() : CountedFunction({2, 3}, "input, seconds_up, seconds_down = seconds_up") {}
  ControlState GetValue() override
  {
    const Clock::time_point now = InputClockNow();
    const double elapsed = SecondsBetween(m_last_update, now);
    m_last_update = now;

    const ControlState target = GetArg(0).GetValue();
    const double up = GetArg(1).GetValue();
    const double down = GetArgCount() == 3 ? GetArg(2).GetValue() : up;
    // The seconds are the time for a change of 1.0. With 0.1 elapsed and 0.5 seconds, the value
    // may move by 0.2; a time of 0 makes the step infinite and jumps to the target.
    const double max_step = elapsed / (target < m_state ? down : up);
    if (std::isinf(max_step))
    {
      m_state = target;
    }
    else
    {
      // If no time has passed and the seconds are 0, max_step is NaN. std::min then returns its
      // first argument, so the jump still happens; swapping the two would store NaN.
      const double step = std::min(std::abs(target - m_state), max_step);
      m_state += target < m_state ? -step : step;
    }
    return m_state;
  }

private:
  ControlState m_state = 0.0;
  Clock::time_point m_last_update = InputClockNow();
};

// Adds up input times speed over time, between 0 and the maximum. A negative maximum keeps the
// state at or below 0 and the result is its magnitude.
class RelativeExpression final : public CountedFunction
{
public:
  RelativeExpression() : CountedFunction({2, 3, 4}, "input, speed, [max_abs_value, [shared_state]]")
  {
  }
  ControlState GetValue() override
  {
    const Clock::time_point now = InputClockNow();
    const bool shared = GetArgCount() == 4;
    // The fourth argument replaces the stored state before the step and receives it afterwards, so
    // several expressions can move one value. The time of the last update stays with each object.
    if (shared)
      m_state = GetArg(3).GetValue();
    const double elapsed = SecondsBetween(m_last_update, now);
    m_last_update = now;

    const ControlState input = GetArg(0).GetValue();
    const ControlState speed = GetArg(1).GetValue();
    const ControlState max = GetArgCount() >= 3 ? GetArg(2).GetValue() : 1.0;
    const double delta = elapsed * input * speed;
    const double sign = std::signbit(max) ? -1.0 : 1.0;
    // The bounds stop the state at 0 one way and at the maximum the other. With maximum 1 and
    // state 0.9, a delta of 0.25 is cut to 0.1. With maximum -1 and state -0.5, a delta of 0.2
    // gives -0.7, returned as 0.7.
    m_state += sign * std::clamp(delta, -std::abs(m_state), std::abs(max - m_state));
    if (shared)
      GetArg(3).SetValue(m_state);
    const ControlState result = sign * m_state;
    // A shared state whose sign is opposite to the maximum's would come out negative and is
    // reported as 0.
    return result >= 0.0 ? result : 0.0;
  }

private:
  ControlState m_state = 0.0;
  Clock::time_point m_last_update = InputClockNow();
};

double Minus(double x)
{
  // Subtracting from 0.0 turns 0 into plain 0, where negating would give -0.0, which std::signbit
  // in RelativeExpression treats as negative.
  return 0.0 - x;
}

double Plus(double x)
{
  return x;
}

double Abs(double x)
{
  return std::abs(x);
}

// The function is a template argument and not a parameter, so each instantiation takes no
// arguments and fits the plain pointer in FunctionEntry::make.
template <double (*F)(double)> std::unique_ptr<FunctionExpression> MakeUnary()
{
  return std::make_unique<UnaryFunction>(F);
}

struct FunctionEntry
{
  std::string_view name;
  std::unique_ptr<FunctionExpression> (*make)();
};

template <typename T> std::unique_ptr<FunctionExpression> Make()
{
  return std::make_unique<T>();
}

// The wrappers from here on give each overloaded standard function a single double signature, so
// its address can be passed without ambiguity. Angles are in radians.
double Sin(double x)
{
  return std::sin(x);
}
double Cos(double x)
{
  return std::cos(x);
}
double Tan(double x)
{
  return std::tan(x);
}
double Asin(double x)
{
  return std::asin(x);
}
double Acos(double x)
{
  return std::acos(x);
}
double Atan(double x)
{
  return std::atan(x);
}
double Sqrt(double x)
{
  return std::sqrt(x);
}
double Atan2(double y, double x)
{
  return std::atan2(y, x);
}
double Pow(double base, double exponent)
{
  return std::pow(base, exponent);
}

// The size must match the number of entries: a spare slot would have an empty name and a null
// make. The parser looks up "not", "plus", "minus" and "if" by these exact names for its
// operators, so they cannot be renamed here alone.
constexpr std::array<FunctionEntry, 25> kFunctions{{
    {"not", Make<NotExpression>},
    {"abs", MakeUnary<Abs>},
    {"sin", MakeUnary<Sin>},
    {"cos", MakeUnary<Cos>},
    {"tan", MakeUnary<Tan>},
    {"asin", MakeUnary<Asin>},
    {"acos", MakeUnary<Acos>},
    {"atan", MakeUnary<Atan>},
    {"atan2",
     [] { return std::unique_ptr<FunctionExpression>(new BinaryFunction("y, x", Atan2)); }},
    {"sqrt", MakeUnary<Sqrt>},
    {"pow",
     [] { return std::unique_ptr<FunctionExpression>(new BinaryFunction("base, exponent", Pow)); }},
    {"min", [] { return std::unique_ptr<FunctionExpression>(new MinMaxExpression(false)); }},
    {"max", [] { return std::unique_ptr<FunctionExpression>(new MinMaxExpression(true)); }},
    {"clamp", Make<ClampExpression>},
    {"minus", MakeUnary<Minus>},
    {"plus", MakeUnary<Plus>},
    {"deadzone", Make<DeadzoneExpression>},
    {"if", Make<IfExpression>},
    {"timer", Make<TimerExpression>},
    {"toggle", Make<ToggleExpression>},
    {"hold", Make<HoldExpression>},
    {"tap", Make<TapExpression>},
    {"pulse", Make<PulseExpression>},
    {"smooth", Make<SmoothExpression>},
    {"relative", Make<RelativeExpression>},
}};
} // namespace

// The match is exact, including case. Each call creates a new object, so two uses of toggle in one
// binding keep separate states. A null result tells the parser that a bareword names a control.
std::unique_ptr<FunctionExpression> MakeFunctionExpression(std::string_view name)
{
  for (const FunctionEntry& entry : kFunctions)
  {
    if (entry.name == name)
      return entry.make();
  }
  return nullptr;
}
} // namespace ciface::ExpressionParser
