/*
 * Checks the order, lifetime and threading rules of Common::HookableEvent through the traces its
 * hooks leave. Most tests register named hooks with Record, which append name and argument to one
 * shared vector, so a single comparison shows both which hooks ran and in what order. A hook stays
 * registered while its EventHook handle lives, and several tests drop handles, add hooks, trigger
 * again or destroy the event from inside a running hook. The last test counts in an atomic instead
 * of the vector, because another thread triggers there.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Common/HookableEvent.h"

namespace
{
using Calls = std::vector<std::string>;
using Event = Common::HookableEvent<int>;

// A hook that records its name and the argument, then runs an optional action.
Common::EventHook Record(Event& event, Calls& calls, std::string name,
                         std::function<void()> action = {})
{
  // The hook keeps a reference to calls, so the vector must outlive each trigger that can reach
  // the hook; name and action are moved in and belong to the hook.
  return event.Register(
      [&calls, name = std::move(name), action = std::move(action)](int n)
      {
        // Recording comes before the action, so entries made by a nested trigger land after the
        // entry of the hook that started it.
        calls.push_back(name + std::to_string(n));
        if (action)
          action();
      });
}
} // namespace

TEST(HookableEvent, CallsHooksInOrderUntilTheirHandleGoes)
{
  Event event;
  event.Trigger(0);

  Calls calls;
  Common::EventHook a = Record(event, calls, "A");
  Common::EventHook b = Record(event, calls, "B");
  Common::EventHook c = Record(event, calls, "C");
  event.Trigger(1);
  b.reset();
  event.Trigger(2);

  EXPECT_EQ(calls, (Calls{"A1", "B1", "C1", "A2", "C2"}));
}

TEST(HookableEvent, HandlesDestroyedDuringATriggerAreSkippedThenGone)
{
  Event event;
  Calls calls;
  // The handles are declared before any hook is registered because A's action refers to a and c,
  // and c is filled only later.
  Common::EventHook a, b, c;
  // A destroys its own handle and C's: C is not called in this trigger, B still is.
  a = Record(event, calls, "A",
             [&]
             {
               a.reset();
               c.reset();
             });
  b = Record(event, calls, "B");
  c = Record(event, calls, "C");
  event.Trigger(1);
  event.Trigger(2);

  EXPECT_EQ(calls, (Calls{"A1", "B1", "B2"}));
}

TEST(HookableEvent, HookRegisteredDuringATriggerRunsInTheSameTrigger)
{
  Event event;
  Calls calls;
  Common::EventHook late;
  Common::EventHook first = Record(event, calls, "first",
                                   [&]
                                   {
                                     if (!late)
                                       late = Record(event, calls, "late");
                                   });
  event.Trigger(1);

  EXPECT_EQ(calls, (Calls{"first1", "late1"}));
}

TEST(HookableEvent, NestedTriggerDoesNotMakeTheOuterTriggerSkipHooks)
{
  Event event;
  Calls calls;
  Common::EventHook y, x, z;
  // Y removes itself when called from the nested trigger; Z must still run in the outer one.
  y = Record(event, calls, "Y",
             [&]
             {
               // Y's first call sees size 1 and keeps its handle; its second, in the nested
               // trigger, sees size 3 (Y1, X1, Y2) and drops it.
               if (calls.size() > 1)
                 y.reset();
             });
  x = Record(event, calls, "X",
             [&]
             {
               // Only the outer call of X sees size 2. In the nested trigger the size is 4 after
               // X2, so the recursion stops at one level.
               if (calls.size() == 2)
                 event.Trigger(2);
             });
  z = Record(event, calls, "Z");
  event.Trigger(1);
  event.Trigger(3);

  EXPECT_EQ(calls, (Calls{"Y1", "X1", "Y2", "X2", "Z2", "Z1", "X3", "Z3"}));
}

TEST(HookableEvent, HandleOutlivingItsEventDoesNothing)
{
  Calls calls;
  Common::EventHook hook;
  {
    Event event;
    hook = Record(event, calls, "A");
    event.Trigger(1);
  }
  hook.reset();
  EXPECT_EQ(calls, (Calls{"A1"}));
}

TEST(HookableEvent, HookMayDestroyTheEventItRunsIn)
{
  auto event = std::make_unique<Event>();
  Calls calls;
  // The event goes away while its own trigger is running, yet B is still expected: the trigger
  // under way finishes its hooks.
  Common::EventHook a = Record(*event, calls, "A", [&] { event.reset(); });
  Common::EventHook b = Record(*event, calls, "B");
  event->Trigger(1);
  EXPECT_EQ(calls, (Calls{"A1", "B1"}));
}

TEST(HookableEvent, RegisteringAndUnregisteringWhileAnotherThreadTriggers)
{
  Event event;
  std::atomic<int> sum = 0;
  Common::EventHook steady = event.Register([&](int n) { sum += n; });
  std::atomic<bool> done = false;

  std::thread trigger(
      [&]
      {
        for (int i = 0; i < 2000; ++i)
          event.Trigger(1);
        done = true;
      });
  std::vector<std::thread> churn;
  for (int t = 0; t < 3; ++t)
  {
    churn.emplace_back(
        [&]
        {
          // Each temporary handle dies at the end of its iteration, so every pass is one
          // registration and one removal. The done flag ends the loop early once there are no
          // triggers left to race with.
          for (int i = 0; i < 500 && !done; ++i)
            Common::EventHook temporary = event.Register([](int) {});
        });
  }
  trigger.join();
  for (std::thread& thread : churn)
    thread.join();

  // The steady hook must run exactly once per trigger, 2000 times 1, however the hook list changes
  // around it.
  EXPECT_EQ(sum.load(), 2000);
}
