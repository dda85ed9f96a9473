/*
 * Binds texts to a simulated pad through BindingFixture and checks the bindings as live objects
 * that read inputs, write outputs and affect one another. They share state in two ways: variables
 * live in the fixture's table, while the suppressions held by chords are reached through
 * GetHotkeySuppressions without naming a fixture. The chord tests are sequences in which the pad
 * is changed and chords are then read, so moving or dropping a GetValue call changes what is
 * tested.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "InputCommon/Expressions/Expression.h"
#include "InputCommon/Expressions/ExpressionParser.h"
#include "TestSupport/Input/BindingFixture.h"

using ciface::ExpressionParser::Expression;

namespace
{
class ExpressionTest : public ::testing::Test
{
protected:
  BindingFixture m_fixture{{.inputs = {"A", "B", "Ctrl", "Shift", "Ctrl L"},
                            .outputs = {"Motor L", "Motor R"},
                            .combined = {{"Ctrl Any", {"Ctrl L", "Ctrl"}}}}};
  // Refers into m_fixture, so it must be declared after it: members are initialized in order of
  // declaration.
  TestDevice& m_pad = m_fixture.Pad();
};
} // namespace

TEST_F(ExpressionTest, ControlsReadNonNegativeAndUnboundNamesReadNothing)
{
  const auto a = m_fixture.Bind("A");
  m_pad.Set("A", -0.3);
  EXPECT_EQ(a->GetValue(), 0.0);
  m_pad.Set("A", 0.6);
  EXPECT_EQ(a->GetValue(), 0.6);

  // One name points to an absent device, the other to an input the pad lacks. Both read 0, count
  // as no control, and let a write pass without effect.
  const auto missing = m_fixture.Bind("`Nope/0/Gone:A` + Missing");
  EXPECT_EQ(missing->GetValue(), 0.0);
  EXPECT_EQ(missing->CountNumControls(), 0);
  missing->SetValue(1.0);

  EXPECT_EQ(m_fixture.Bind("A & B")->CountNumControls(), 2);
}

TEST_F(ExpressionTest, AnOutputBindingWritesEveryMotor)
{
  const auto motors = m_fixture.Bind("`Motor L` | `Motor R`");
  motors->SetValue(0.7);
  EXPECT_EQ(m_pad.GetOutputState("Motor L"), 0.7);
  EXPECT_EQ(m_pad.GetOutputState("Motor R"), 0.7);

  // The write is 0.25, so the motor gets 1 - 0.25 = 0.75.
  const auto inverted = m_fixture.Bind("!`Motor L`");
  inverted->SetValue(0.25);
  EXPECT_EQ(m_pad.GetOutputState("Motor L"), 0.75) << "not writes 1 - v";
  // The 0.7 is what the first binding wrote to this motor, so seeing it again proves that 0.1 was
  // not passed on.
  m_fixture.Bind("sin(`Motor R`)")->SetValue(0.1);
  EXPECT_EQ(m_pad.GetOutputState("Motor R"), 0.7) << "other functions pass no writes on";
}

TEST_F(ExpressionTest, VariablesAreSharedWithinOneTableAndPrunedWhenUnnamed)
{
  // The variable starts at 0 and each evaluation of the writer adds 1, so two reads make 2.
  // Reading through the other binding adds nothing.
  const auto writer = m_fixture.Bind("$speed = $speed + 1");
  const auto reader = m_fixture.Bind("$speed");
  writer->GetValue();
  writer->GetValue();
  EXPECT_EQ(reader->GetValue(), 2.0);

  BindingFixture other({});
  const auto elsewhere = other.Bind("$speed");
  EXPECT_EQ(elsewhere->GetValue(), 0.0) << "another controller's variable is its own";

  // The condition picks which variable is assigned. $c has to be 1 before this is evaluated, so
  // the 5 goes to $a and $b stays at 0.
  auto chosen = m_fixture.Bind("if($c, $a, $b) = 5");
  const auto c = m_fixture.Bind("$c = 1");
  c->GetValue();
  chosen->GetValue();
  // This temporary binding is gone at the end of the statement, which leaves "chosen" as the only
  // one that still names $a.
  EXPECT_EQ(m_fixture.Bind("$a")->GetValue(), 5.0);
  EXPECT_EQ(*m_fixture.Variables().at("b"), 0.0);

  auto& table = m_fixture.Variables();
  ciface::ExpressionParser::ExpressionEnvironment::PruneUnusedVariables(table);
  EXPECT_TRUE(table.contains("a")) << "still named by a binding";
  chosen.reset();
  ciface::ExpressionParser::ExpressionEnvironment::PruneUnusedVariables(table);
  // The writer and reader bindings are still alive and keep this one.
  EXPECT_TRUE(table.contains("speed"));
  EXPECT_FALSE(table.contains("a")) << "no binding names it any more";
  EXPECT_EQ(m_fixture.Bind("$a")->GetValue(), 0.0) << "named anew, it starts from 0";
}

TEST_F(ExpressionTest, AChordSuppressesItsFinalInputForOtherBindings)
{
  const auto chord = m_fixture.Bind("@(Ctrl+A)");
  const auto plain = m_fixture.Bind("A");
  const auto bare_chord = m_fixture.Bind("@(A)");

  // The modifier goes down first and the chord is read before A is pressed. That order matters, as
  // the later steps show A held before Ctrl failing to trigger it.
  m_pad.Set("Ctrl", 1.0);
  EXPECT_EQ(chord->GetValue(), 0.0);
  m_pad.Set("A", 1.0);
  EXPECT_EQ(chord->GetValue(), 1.0);
  EXPECT_EQ(plain->GetValue(), 0.0) << "suppressed while the chord is armed";
  EXPECT_EQ(bare_chord->GetValue(), 0.0) << "another chord holds A";

  m_pad.Set("Ctrl", 0.0);
  EXPECT_EQ(chord->GetValue(), 0.0);
  EXPECT_EQ(plain->GetValue(), 1.0) << "released with the modifier";
  m_pad.Set("Ctrl", 1.0);
  EXPECT_EQ(chord->GetValue(), 0.0) << "blocked until A is let go";
  m_pad.Set("A", 0.0);
  // This reading lets the chord see A released; the next press then counts as a new one.
  EXPECT_EQ(chord->GetValue(), 0.0);
  m_pad.Set("A", 1.0);
  EXPECT_EQ(chord->GetValue(), 1.0);
  m_pad.Set("Ctrl", 0.0);
  // Evaluated for its effect only: with Ctrl up, the chord gives back its suppression before the
  // check.
  chord->GetValue();
  EXPECT_TRUE(ciface::ExpressionParser::GetHotkeySuppressions().IsEmpty());
}

TEST_F(ExpressionTest, TheChordWithMoreModifiersBlocksTheOther)
{
  const auto ctrl_a = m_fixture.Bind("@(Ctrl+A)");
  const auto ctrl_shift_a = m_fixture.Bind("@(Ctrl+Shift+A)");
  const auto combined = m_fixture.Bind("@(`Ctrl Any`+A)");
  m_pad.Set("Ctrl", 1.0);
  m_pad.Set("Shift", 1.0);
  // Only the three-key chord is read while both modifiers are down and A is still up, so it is the
  // one that takes hold of A.
  EXPECT_EQ(ctrl_shift_a->GetValue(), 0.0);
  m_pad.Set("A", 1.0);
  EXPECT_EQ(ctrl_shift_a->GetValue(), 1.0);
  EXPECT_EQ(ctrl_a->GetValue(), 0.0) << "Ctrl+Shift+A holds a pair with Shift";
  EXPECT_EQ(combined->GetValue(), 0.0);

  m_pad.Set("Shift", 0.0);
  // Reading it with Shift up makes it let go of A, which frees the other two chords.
  ctrl_shift_a->GetValue();
  m_pad.Set("A", 0.0);
  // Both remaining chords are read with A up, so that neither is still waiting for its release at
  // the next press.
  ctrl_a->GetValue();
  EXPECT_EQ(combined->GetValue(), 0.0);
  m_pad.Set("A", 1.0);
  EXPECT_EQ(ctrl_a->GetValue(), 1.0);
  EXPECT_EQ(combined->GetValue(), 1.0) << "the combined Ctrl counts as the same modifier";
}

TEST_F(ExpressionTest, DestroyingAnArmedChordReleasesItsSuppression)
{
  auto chord = m_fixture.Bind("@(Ctrl+A)");
  const auto plain = m_fixture.Bind("A");
  m_pad.Set("Ctrl", 1.0);
  m_pad.Set("A", 1.0);
  // Reading arms the chord; the destructor then has a suppression to give back, and the plain
  // binding recovers without any further reading of a chord.
  chord->GetValue();
  EXPECT_EQ(plain->GetValue(), 0.0);
  chord.reset();
  EXPECT_EQ(plain->GetValue(), 1.0);
}
