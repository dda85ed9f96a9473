// The input update and the reads of bound references run at every controller poll: they must
// not allocate. This program's operator new counts what the calling thread allocates while a
// check is on.
#include <cstddef>
#include <cstdlib>
#include <new>

#include <gtest/gtest.h>

#include "InputCommon/EmulatedControllers/AnalogStick.h"
#include "InputCommon/EmulatedControllers/MixedTriggers.h"
#include "InputCommon/Expressions/ControlReference.h"
#include "TestSupport/Input/BindingFixture.h"

namespace
{
thread_local bool t_counting = false;
thread_local std::size_t t_allocations = 0;

class AllocationCount
{
public:
  AllocationCount()
  {
    t_allocations = 0;
    t_counting = true;
  }
  ~AllocationCount() { t_counting = false; }
  std::size_t Count() const { return t_allocations; }
};
} // namespace

namespace
{
void* Allocate(std::size_t size) noexcept
{
  if (t_counting)
    ++t_allocations;
  return std::malloc(size ? size : 1);
}
} // namespace

// Every plain form is replaced, so that a sanitizer's own forms never meet these. Not inlined,
// so that the compiler does not pair a visible malloc with a visible free.
[[gnu::noinline]] void* operator new(std::size_t size)
{
  if (void* p = Allocate(size))
    return p;
  throw std::bad_alloc();
}

[[gnu::noinline]] void* operator new[](std::size_t size)
{
  return operator new(size);
}

[[gnu::noinline]] void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}

[[gnu::noinline]] void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
  return Allocate(size);
}

[[gnu::noinline]] void operator delete(void* p) noexcept
{
  std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p) noexcept
{
  std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept
{
  std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept
{
  std::free(p);
}

[[gnu::noinline]] void operator delete(void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

[[gnu::noinline]] void operator delete[](void* p, const std::nothrow_t&) noexcept
{
  std::free(p);
}

TEST(AllocationTest, UpdatesAndBoundReadsAllocateNothing)
{
  BindingFixture fixture({.inputs = {"A", "B", "C", "Up", "Right"}, .outputs = {"Motor"}});
  InputReference reference;
  fixture.Bind(reference,
               "(A & B | toggle(C)) + smooth(B, 0.1) * deadzone(A, 0.1) + $v + `Test/0/Pad:C`");
  OutputReference motor;
  fixture.Bind(motor, "Motor");
  ControllerEmu::OctagonAnalogStick stick("Main Stick", 0.7937125);
  stick.SetControlExpression(0, "Up");
  stick.SetControlExpression(3, "Right");
  ControllerEmu::MixedTriggers triggers("Triggers");
  triggers.AddInput(ControllerEmu::Translate, "L");
  triggers.AddInput(ControllerEmu::Translate, "L-Analog");
  triggers.SetControlExpression(0, "A");
  triggers.SetControlExpression(1, "B");
  auto env = fixture.Environment();
  stick.UpdateReferences(env);
  triggers.UpdateReferences(env);
  fixture.Pad().Set("Up", 0.5);
  fixture.Pad().Set("A", 1.0);

  {
    AllocationCount self_check;
    // A direct call: a new-expression paired with its delete may be left out by the compiler.
    ::operator delete(::operator new(16));
    ASSERT_EQ(self_check.Count(), 1u) << "this program's operator new counts";
  }

  double sink = 0;
  const u16 masks[] = {1};
  AllocationCount count;
  for (int i = 0; i < 100; ++i)
  {
    fixture.Devices().UpdateInput();
    sink += reference.State();
    motor.State(0.5);
    const auto s = stick.GetState();
    sink += s.x + s.y;
    u16 word = 0;
    double analog = 0;
    triggers.GetState(&word, masks, &analog);
    sink += analog + word;
  }
  EXPECT_EQ(count.Count(), 0u);
  EXPECT_GT(sink, 0.0);
}
