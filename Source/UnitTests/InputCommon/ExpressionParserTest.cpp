/*
 * Feeds texts to ParseExpression and checks the status, the error message with the place of its
 * token, and the value the parsed tree reads. One table covers the grammar text by text; the tests
 * after it take what a table row can't hold, such as NaN, a name bound to a real input and extreme
 * nesting. Parsing needs no environment, but reading does: a tree gets its variables and devices
 * through UpdateReferences, so that call comes before each GetValue.
 */
#include <cmath>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/Expressions/ExpressionParser.h"
#include "TestSupport/Input/TestDevice.h"

using namespace ciface::ExpressionParser;

namespace
{
// A marker compared with ==, which is exact because the number is only copied, never computed. No
// row may expect this value, as its check would be skipped. Error rows pass it just to reach the
// fields behind it.
constexpr double kNoValue = -12345;

struct ParseCase
{
  std::string text;
  ParseStatus status;
  // The value the parsed tree reads with nothing bound but variables (kNoValue: not checked).
  double value = kNoValue;
  // Each ERR row must set this, since the test compares it as a string with the description.
  const char* message = nullptr;
  // Offset and length of the token blamed, counted in characters of the text: in "Button A" the
  // stray "A" is at 7 with length 1. Tokenizing failures leave both at 0, and the test checks
  // those zeros too.
  std::size_t position = 0;
  std::size_t length = 0;
};

constexpr auto OK = ParseStatus::Successful;
constexpr auto ERR = ParseStatus::SyntaxError;
constexpr auto EMPTY = ParseStatus::EmptyExpression;

const ParseCase kCases[] = {
    {"", EMPTY},
    {" \t\r\n", EMPTY},
    {"Button A", ERR, kNoValue, "Expected end of expression.", 7, 1},
    {"`Button A`", OK, 0},
    {"`SDL/0/Pad:Button A`", OK, 0},
    {"1 + 2 * 3", OK, 7},
    {"8 - 4 - 2", OK, 2},
    {"(1 + 2) * 3", OK, 9},
    {"2 < 3", OK, 1},
    {"3 < 2 | 0.25", OK, 0.25},
    {"0.3 & 0.8", OK, 0.3},
    {"0.3 ^ 0.8", OK, 0.7},
    {"$a = $b = 3", OK, 3},
    {"$x = 5, $x * 2", OK, 10},
    {"($x = 5, $x * 2)", OK, 10},
    {"$y += 2", OK, 2},
    {"min(1, 2)", OK, 1},
    {"min((1, 2))", ERR, kNoValue, "Expected arguments: min(a, b)", 0, 3},
    {"-2 * 3", OK, -6},
    {"-(2 * 3)", OK, -6},
    {"!0 & 0.5", OK, 0.5},
    {"!1", OK, 0},
    {"+5", OK, 5},
    {"sin 0", OK, 0},
    {"1.5", OK, 1.5},
    {"'1,5'", OK, 1.5},
    {"'-1.5'", OK, -1.5},
    {"'2e3'", OK, 2000},
    {"1.", ERR, kNoValue, "Tokenizing failed."},
    {"1.2.3", ERR, kNoValue, "Tokenizing failed."},
    {".5", ERR, kNoValue, "Tokenizing failed."},
    {"'abc'", ERR, kNoValue, "Invalid literal.", 0, 5},
    {"/* c */ 1 /* d */", OK, 1},
    {"/* open", ERR, kNoValue, "Tokenizing failed."},
    {"/*/ 1", ERR, kNoValue, "Tokenizing failed."},
    {"`open", ERR, kNoValue, "Tokenizing failed."},
    {"'a\nb'", ERR, kNoValue, "Tokenizing failed."},
    {"\xC3\xA9", ERR, kNoValue, "Tokenizing failed."},
    {"a == b", ERR, kNoValue, "Expected start of expression.", 3, 1},
    {"a != b", ERR, kNoValue, "Expected end of expression.", 2, 1},
    {"clamp(1, 2)", ERR, kNoValue, "Expected arguments: clamp(value, min, max)", 0, 5},
    {"sin()", ERR, kNoValue, "Expected arguments: sin(expression)", 0, 3},
    {"sin(1, 2)", ERR, kNoValue, "Expected arguments: sin(expression)", 0, 3},
    {"!(1, 2)", ERR, kNoValue, "Expected arguments: not(expression)", 0, 1},
    {"toggle(1, 2, 3)", ERR, kNoValue,
     "Expected arguments: toggle(toggle_state_input, [clear_state_input])", 0, 6},
    {"relative(1)", ERR, kNoValue,
     "Expected arguments: relative(input, speed, [max_abs_value, [shared_state]])", 0, 8},
    {"@(Ctrl+Shift+F1)", OK, 0},
    {"@(tap)", OK, 0},
    {"@Ctrl", ERR, kNoValue, "Expected opening paren.", 1, 4},
    {"@(Ctrl,F1)", ERR, kNoValue, "Expected + or closing paren.", 6, 1},
    {"@(1)", ERR, kNoValue, "Expected name of input.", 2, 1},
    {"timer", ERR, kNoValue, "Expected start of expression.", 5, 0},
    {"1 ? 2 : 3", OK, 2},
    {"0 ? 2 : 3", OK, 3},
    {"0 ? 1 : 0 ? 2 : 3", OK, 3},
    {"1 ? 2 3", ERR, kNoValue, "Expected colon.", 6, 1},
    {"foo(1)", ERR, kNoValue, "Expected end of expression.", 3, 1},
    {"1 `b c`", ERR, kNoValue, "Expected end of expression.", 2, 5},
    {"$", ERR, kNoValue, "Expected variable name.", 0, 1},
    {"(1", ERR, kNoValue, "Expected closing paren.", 2, 0},
    {"1 / 0", OK, 0},
    {"5 % 0", OK, 0},
    {"-7 % 3", OK, -1},
};
} // namespace

TEST(ExpressionParserTest, CaseTable)
{
  // No device is ever added here, so input names such as `Button A` parse well but read 0.
  ControllerInterface devices;
  // Shared by all rows, so a variable keeps what an earlier row assigned. "$y += 2" gives 0 + 2 =
  // 2 only because no row before it touches $y.
  VariableTable variables;
  const ciface::Core::DeviceQualifier default_device;
  for (const ParseCase& c : kCases)
  {
    SCOPED_TRACE(c.text);
    ParseResult result = ParseExpression(c.text);
    EXPECT_EQ(result.status, c.status);
    // Blank text is neither a success nor an error: it has no tree, no token and no message, so
    // nothing below applies to it.
    if (c.status == EMPTY)
    {
      EXPECT_EQ(result.expr, nullptr);
      EXPECT_FALSE(result.token);
      EXPECT_FALSE(result.description);
      continue;
    }
    // This must stop the test rather than just record a failure, as the success path dereferences
    // the tree.
    ASSERT_NE(result.expr, nullptr) << "an error keeps the bare-name binding";
    if (c.status == ERR)
    {
      ASSERT_TRUE(result.description && result.token);
      EXPECT_EQ(*result.description, c.message);
      EXPECT_EQ(result.token->string_position, c.position);
      EXPECT_EQ(result.token->string_length, c.length);
      continue;
    }
    EXPECT_FALSE(result.description);
    if (c.value != kNoValue)
    {
      ExpressionEnvironment env(variables, devices, default_device);
      result.expr->UpdateReferences(env);
      // Compares within a few units in the last place, since a result such as 0.7 may be computed
      // with rounding.
      EXPECT_DOUBLE_EQ(result.expr->GetValue(), c.value);
    }
  }
}

// NaN is unequal to everything, itself included, so the table's comparison could not check it.
// Only zero by zero gives it: the table has 1 / 0 as 0.
TEST(ExpressionParserTest, ZeroByZeroIsNaNAndAssignmentsGroupToTheRight)
{
  ControllerInterface devices;
  VariableTable variables;
  const ciface::Core::DeviceQualifier default_device;
  ExpressionEnvironment env(variables, devices, default_device);
  ParseResult nan = ParseExpression("0 / 0");
  nan.expr->UpdateReferences(env);
  EXPECT_TRUE(std::isnan(nan.expr->GetValue()));

  ParseResult chain = ParseExpression("$a = $b = 3");
  chain.expr->UpdateReferences(env);
  // Evaluation is what carries out the assignments, so the result is dropped and the table is
  // looked at instead.
  chain.expr->GetValue();
  EXPECT_EQ(*variables.at("a"), 3);
  EXPECT_EQ(*variables.at("b"), 3);
}

TEST(ExpressionParserTest, TheBareNameBindsAnInputWhoseNameIsNoExpression)
{
  ControllerInterface devices;
  devices.Initialize(WindowSystemInfo{});
  auto pad = std::make_shared<TestDevice>(TestDevice::Options{.inputs = {"Button A", "A & B"}});
  ASSERT_TRUE(devices.AddDevice(pad));
  VariableTable variables;
  ciface::Core::DeviceQualifier default_device;
  // Bare names in an expression are looked up on this default device.
  default_device.FromString("Test/0/Pad");
  ExpressionEnvironment env(variables, devices, default_device);

  // "Button A" is a syntax error and "A & B" reads like an operator between two names. The pad has
  // no input "A" or "B", so a value of 0.75 with a count of 1 shows that the whole text was bound
  // as one name.
  for (const char* text : {"Button A", "A & B"})
  {
    ParseResult result = ParseExpression(text);
    ASSERT_TRUE(result.expr);
    result.expr->UpdateReferences(env);
    pad->Set(text, 0.75);
    EXPECT_EQ(result.expr->GetValue(), 0.75) << text;
    EXPECT_EQ(result.expr->CountNumControls(), 1) << text;
    // Lets go of this input so that the next round starts with the whole pad at rest.
    pad->Set(text, 0.0);
  }
}

TEST(ExpressionParserTest, DeepNestingIsASyntaxErrorNotAStackOverflow)
{
  const std::size_t n = 100000;
  // Each text nests by another route: parentheses, two prefix operators, assignments grouping to
  // the right, function calls, and a chain of + that groups to the left into a tree as deep as the
  // chain is long.
  const std::string texts[] = {
      std::string(n, '(') + "1" + std::string(n, ')'),
      std::string(n, '!') + "1",
      std::string(n, '-') + "1",
      [&]
      {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
          s += "$a=";
        return s + "1";
      }(),
      [&]
      {
        std::string s;
        for (std::size_t i = 0; i < n; ++i)
          s += "sin(";
        return s + "1" + std::string(n, ')');
      }(),
      [&]
      {
        std::string s = "1";
        for (std::size_t i = 0; i < n; ++i)
          s += "+1";
        return s;
      }(),
  };
  for (const std::string& text : texts)
  {
    const ParseResult result = ParseExpression(text);
    // Prints only the first characters, as the whole text has at least 100001.
    EXPECT_EQ(result.status, ParseStatus::SyntaxError) << text.substr(0, 8);
    ASSERT_TRUE(result.description);
    EXPECT_EQ(*result.description, "Expression nested too deeply.");
  }

  // The other side of the limit: parentheses nested to half of it must still parse, so one pair
  // may use up more than a single level.
  const std::size_t allowed = kMaxNestingDepth / 2;
  const ParseResult fine =
      ParseExpression(std::string(allowed, '(') + "1" + std::string(allowed, ')'));
  EXPECT_EQ(fine.status, ParseStatus::Successful);
}
