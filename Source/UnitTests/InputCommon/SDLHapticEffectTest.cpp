/*
 * Checks the SDL_HapticEffect structures that the effect classes fill in, without any device to
 * play them. Each effect is built on a null device, given levels through SetState and read back
 * through GetEffect. One test runs every kind in its table through the same levels, the other
 * looks at the direction and timing that are set at construction.
 */
#include <functional>
#include <memory>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/SDL/SDLHapticEffect.h"

// No haptic device can be made here (no uinput, and SDL's virtual joysticks have no haptics),
// so these build the effects against no device: SDL refuses each creation, which leaves the id
// at -1 and is tried again at the next change, as with a device that fails.
namespace
{
using ciface::SDL::HapticEffect;

// Brings up only SDL's haptic part; the matching quit in TearDown gives back this one start.
class SDLHapticEffectTest : public testing::Test
{
protected:
  void SetUp() override { ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_HAPTIC), 0) << SDL_GetError(); }
  void TearDown() override { SDL_QuitSubSystem(SDL_INIT_HAPTIC); }
};
} // namespace

TEST_F(SDLHapticEffectTest, EachKindDescribesItsLevel)
{
  using ciface::SDL::LeftRightEffect;
  // SDL_HapticEffect is a union, so each case reads only the member of its own kind. Where a kind
  // has two level fields, the reader returns -1 if they do not fit together: ramp ends that
  // differ, or a value on the motor that should rest. No check below expects -1 as a level, so
  // that fails.
  const struct
  {
    const char* name;
    // A factory and not a finished effect, so the loop builds each one itself and sees it before
    // its first level.
    std::function<std::unique_ptr<HapticEffect>()> make;
    u16 type;
    // The level field of the kind.
    std::function<int(const SDL_HapticEffect&)> level;
  } cases[] = {
      {"Constant", [] { return std::make_unique<ciface::SDL::ConstantEffect>(nullptr); },
       SDL_HAPTIC_CONSTANT, [](const SDL_HapticEffect& e) { return e.constant.level; }},
      {"Ramp", [] { return std::make_unique<ciface::SDL::RampEffect>(nullptr); }, SDL_HAPTIC_RAMP,
       [](const SDL_HapticEffect& e) { return e.ramp.start == e.ramp.end ? e.ramp.start : -1; }},
      {"Sine",
       [] { return std::make_unique<ciface::SDL::PeriodicEffect>(nullptr, SDL_HAPTIC_SINE); },
       SDL_HAPTIC_SINE, [](const SDL_HapticEffect& e) { return e.periodic.magnitude; }},
      {"Triangle",
       [] { return std::make_unique<ciface::SDL::PeriodicEffect>(nullptr, SDL_HAPTIC_TRIANGLE); },
       SDL_HAPTIC_TRIANGLE, [](const SDL_HapticEffect& e) { return e.periodic.magnitude; }},
      {"Sawtooth Up",
       [] { return std::make_unique<ciface::SDL::PeriodicEffect>(nullptr, SDL_HAPTIC_SAWTOOTHUP); },
       SDL_HAPTIC_SAWTOOTHUP, [](const SDL_HapticEffect& e) { return e.periodic.magnitude; }},
      {"Sawtooth Down",
       []
       { return std::make_unique<ciface::SDL::PeriodicEffect>(nullptr, SDL_HAPTIC_SAWTOOTHDOWN); },
       SDL_HAPTIC_SAWTOOTHDOWN, [](const SDL_HapticEffect& e) { return e.periodic.magnitude; }},
      {"Strong",
       [] { return std::make_unique<LeftRightEffect>(nullptr, LeftRightEffect::Motor::Strong); },
       SDL_HAPTIC_LEFTRIGHT,
       [](const SDL_HapticEffect& e)
       { return e.leftright.small_magnitude == 0 ? e.leftright.large_magnitude : -1; }},
      {"Weak",
       [] { return std::make_unique<LeftRightEffect>(nullptr, LeftRightEffect::Motor::Weak); },
       SDL_HAPTIC_LEFTRIGHT,
       [](const SDL_HapticEffect& e)
       { return e.leftright.large_magnitude == 0 ? e.leftright.small_magnitude : -1; }},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    const auto effect = c.make();
    EXPECT_EQ(effect->GetName(), c.name);
    EXPECT_EQ(effect->GetEffect().type, 0) << "nothing before the first level";

    effect->SetState(0.5);
    EXPECT_EQ(effect->GetEffect().type, c.type);
    // 0.5 × 32767 is 16383.5, and the fraction is dropped, not rounded.
    EXPECT_EQ(c.level(effect->GetEffect()), 16383) << "0.5 × 32767, truncated";
    EXPECT_EQ(effect->GetEffectId(), -1) << "no device took it";

    effect->SetState(1.0);
    EXPECT_EQ(c.level(effect->GetEffect()), 32767);

    // The type goes back to 0, as before the first level, while the level field of the kind is
    // still written and reads 0.
    effect->SetState(0.0);
    EXPECT_EQ(effect->GetEffect().type, 0) << "level 0: no effect in SDL";
    EXPECT_EQ(c.level(effect->GetEffect()), 0);
  }
}

TEST_F(SDLHapticEffectTest, DirectionalKindsPointAlongMinusXForTenSeconds)
{
  ciface::SDL::ConstantEffect constant(nullptr);
  ciface::SDL::RampEffect ramp(nullptr);
  ciface::SDL::PeriodicEffect sine(nullptr, SDL_HAPTIC_SINE);
  // These point into the effects themselves, which works because GetEffect returns a reference and
  // the three effects live until the end of the test. No SetState comes first, so the direction
  // has to be there from construction on.
  const SDL_HapticDirection* directions[] = {&constant.GetEffect().constant.direction,
                                             &ramp.GetEffect().ramp.direction,
                                             &sine.GetEffect().periodic.direction};
  for (const SDL_HapticDirection* direction : directions)
  {
    EXPECT_EQ(direction->type, SDL_HAPTIC_CARTESIAN);
    EXPECT_EQ(direction->dir[0], -1);
    EXPECT_EQ(direction->dir[1], 0);
    EXPECT_EQ(direction->dir[2], 0);
  }
  // SDL counts length and period in milliseconds, so 10000 is ten seconds and a period of 10 gives
  // 100 waves a second.
  EXPECT_EQ(constant.GetEffect().constant.length, 10000u);
  EXPECT_EQ(ramp.GetEffect().ramp.length, 10000u);
  EXPECT_EQ(sine.GetEffect().periodic.length, 10000u);
  EXPECT_EQ(sine.GetEffect().periodic.period, 10);

  // A kind without a name of its own can still be built and gets a fallback name.
  ciface::SDL::PeriodicEffect other(nullptr, SDL_HAPTIC_CUSTOM);
  EXPECT_EQ(other.GetName(), "Unknown");
}
