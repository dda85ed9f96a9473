// Control expressions: parse any text, bind it, read it, write it. A result's status always
// agrees with what it carries, nothing crashes, and a text parses the same way twice.
#include <string>

#include "Common/Host/WindowSystemInfo.h"
#include "FuzzSupport.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "InputCommon/Expressions/ExpressionParser.h"

using namespace ciface::ExpressionParser;

std::vector<Fuzz::Bytes> Fuzz::MakeSeeds()
{
  // Besides valid operators and functions, the texts hold a number with two points, an unclosed
  // comment, calls with differing argument counts and an assignment to a function's result.
  const char* texts[] = {
      "Button A",
      "`SDL/0/Pad:Button A`",
      "1 + 2 * 3, 8 - 4 - 2",
      "$a = $b = 3 ? 1 : 0",
      "$x += 2 | 0.3 & 0.8 ^ 1",
      "min((1, 2))",
      "-2 * !3 + +5",
      "sin 0 + '1,5' + 1.5 + 'abc'",
      "1. .5 1.2.3",
      "/* c */ 1 /* d",
      "a == b != c",
      "clamp(1, 2) toggle(a, b, c) relative(a)",
      "@(Ctrl+Shift+F1) | @(tap) | @Ctrl | @(Ctrl,F1)",
      "timer(2) hold(x, 1) tap(x, 0.5, 3) pulse(x, 1) smooth(x, 0.2, 1)",
      "if($c, $a, $b) = 5",
      "((((((((((1))))))))))",
  };
  std::vector<Bytes> seeds;
  for (const char* text : texts)
    seeds.emplace_back(text, text + std::char_traits<char>::length(text));
  return seeds;
}

namespace
{
// A syntax error still has to carry an expression, along with the token and description that
// explain it. Erroneous texts are therefore evaluated below like valid ones; only an empty text
// has nothing to run.
void CheckResult(const ParseResult& result)
{
  switch (result.status)
  {
  case ParseStatus::Successful:
    VELMORA_FUZZ_CHECK(result.expr && !result.token && !result.description);
    break;
  case ParseStatus::SyntaxError:
    VELMORA_FUZZ_CHECK(result.expr && result.token && result.description);
    break;
  case ParseStatus::EmptyExpression:
    VELMORA_FUZZ_CHECK(!result.expr && !result.token && !result.description);
    break;
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  // Built with an explicit length, so zero bytes inside the input reach the parser.
  const std::string text(reinterpret_cast<const char*>(data), size);
  ParseResult result = ParseExpression(text);
  CheckResult(result);

  const ParseResult again = ParseExpression(text);
  VELMORA_FUZZ_CHECK(again.status == result.status);
  VELMORA_FUZZ_CHECK(again.description == result.description);

  if (result.expr)
  {
    // The device interface is shared by all inputs, but the variable table is new for each, so a
    // value assigned by one text cannot change the result of the next.
    static ControllerInterface devices;
    VariableTable variables;
    const ciface::Core::DeviceQualifier default_device;
    ExpressionEnvironment env(variables, devices, default_device);
    // References are bound before the first read. The second read comes after the write, so it
    // runs on whatever state SetValue left in the expression and its variables.
    result.expr->UpdateReferences(env);
    result.expr->GetValue();
    result.expr->SetValue(0.5);
    result.expr->GetValue();
    VELMORA_FUZZ_CHECK(result.expr->CountNumControls() >= 0);
  }
  return 0;
}
