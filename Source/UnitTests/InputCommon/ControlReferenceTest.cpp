/*
 * Checks a single reference between an expression and the device controls it names: setting the
 * text parses it, updating the reference binds it, and State reads or writes through the binding,
 * scaled by range. The input gate is a separate switch, kept per thread, that makes inputs read 0.
 */
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "InputCommon/Expressions/ControlReference.h"
#include "TestSupport/Input/BindingFixture.h"

using ciface::ExpressionParser::ParseStatus;

TEST(ControlReferenceTest, ANewReferenceReadsNothing)
{
  InputReference input;
  EXPECT_EQ(input.State(), 0.0);
  EXPECT_EQ(input.GetExpression(), "");
  EXPECT_EQ(input.GetParseStatus(), ParseStatus::EmptyExpression);
  EXPECT_EQ(input.range, 1.0);
  EXPECT_EQ(input.BoundCount(), 0);
}

TEST(ControlReferenceTest, RangeScalesReadsAndWrites)
{
  BindingFixture fixture({.inputs = {"A"}, .outputs = {"Motor"}});
  InputReference input;
  fixture.Bind(input, "A");
  OutputReference output;
  fixture.Bind(output, "Motor");
  input.range = 0.5;
  output.range = 0.5;
  fixture.Pad().Set("A", 1.0);
  EXPECT_EQ(input.State(), 0.5);
  EXPECT_EQ(output.State(1.0), 0.0);
  EXPECT_EQ(fixture.Pad().GetOutputState("Motor"), 0.5);
}

TEST(ControlReferenceTest, AClosedGateReadsZeroOnItsOwnThreadOnly)
{
  BindingFixture fixture({.inputs = {"A"}, .outputs = {"Motor"}});
  InputReference input;
  fixture.Bind(input, "A");
  OutputReference output;
  fixture.Bind(output, "Motor");
  fixture.Pad().Set("A", 1.0);

  ControlReference::SetInputGate(false);
  EXPECT_EQ(input.State(), 0.0);
  output.State(0.25);
  EXPECT_EQ(fixture.Pad().GetOutputState("Motor"), 0.25) << "outputs still write";
  // Starts at a value the read cannot give, and join completes the write before the comparison.
  // The gate of the main thread is still closed while the other thread reads.
  double other_thread = -1;
  std::thread([&] { other_thread = input.State(); }).join();
  ControlReference::SetInputGate(true);
  EXPECT_EQ(other_thread, 1.0);
  EXPECT_EQ(input.State(), 1.0);
}

TEST(ControlReferenceTest, UnparsableTextIsKeptAndBindsByItsWholeName)
{
  BindingFixture fixture({.inputs = {"Axis X+", "Button A"}});
  InputReference input;
  // Without backticks the parser takes Button as a complete name and stops at A. The text is
  // stored all the same, and the update below looks it up whole as a control name.
  const auto error = input.SetExpression("Button A");
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Expected end of expression.");
  EXPECT_EQ(input.GetExpression(), "Button A");
  EXPECT_EQ(input.GetParseStatus(), ParseStatus::SyntaxError);
  auto env = fixture.Environment();
  input.UpdateReference(env);
  fixture.Pad().Set("Button A", 1.0);
  EXPECT_EQ(input.State(), 1.0);
  EXPECT_EQ(input.BoundCount(), 1);

  // The old binding is dropped even though nothing matches the new text: Button A is still held at
  // 1.0, yet the reference reads 0.
  fixture.Bind(input, "Nothing Here");
  EXPECT_EQ(input.State(), 0.0);
  EXPECT_EQ(input.BoundCount(), 0);
}
