/*
 * Evaluates the expression trees that bind emulated controls to host inputs, outputs and
 * variables. UpdateReferences() walks a tree and resolves its names against an
 * ExpressionEnvironment; until then controls and variables read 0 and writes to them are dropped.
 * GetValue() computes recursively, with assignments and commas going through ResolveTarget() so
 * that their effects happen once per evaluation. Hotkeys keep state between calls: an active chord
 * registers itself in the shared HotkeySuppressions, which ControlExpression::GetValue() checks
 * before it reads a device.
 */
#include "InputCommon/Expressions/Expression.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "Common/Text/StringUtil.h"

namespace ciface::ExpressionParser
{
// With "a:b:c" the device is "a" and the control name "b:c"; text without a colon is a control
// name alone.
QualifiedControlName QualifiedControlName::FromString(const std::string& text)
{
  QualifiedControlName result;
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos)
  {
    result.control_name = text;
    return result;
  }
  result.has_device = true;
  result.device_qualifier.FromString(text.substr(0, colon));
  result.control_name = text.substr(colon + 1);
  return result;
}

// Creates the variable at 0 on first use and shares ownership of it, so expressions that name the
// same variable see each other's writes. An empty name gives null, which VariableExpression reads
// as 0.
std::shared_ptr<ControlState> ExpressionEnvironment::GetVariable(const std::string& name)
{
  if (name.empty())
    return nullptr;
  std::shared_ptr<ControlState>& variable = m_variables[name];
  if (!variable)
    variable = std::make_shared<ControlState>(0.0);
  return variable;
}

void ExpressionEnvironment::PruneUnusedVariables(VariableTable& variables)
{
  // A use count of 1 means that only the table still holds the variable. An expression counts once
  // it is bound, so pruning before UpdateReferences() would lose a value that a new expression
  // names.
  std::erase_if(variables,
                [](const auto& entry) { return !entry.second || entry.second.use_count() == 1; });
}

ControlState ApplyOperator(TokenType op, ControlState a, ControlState b)
{
  switch (op)
  {
  case TokenType::And:
    return b < a ? b : a;
  case TokenType::Or:
    return b > a ? b : a;
  case TokenType::Xor:
    // Exclusive or for values between 0 and 1: 1 with 1 gives 0, and 0.8 with 0.3 gives
    // max(min(0.8, 0.7), min(0.3, 0.2)) = 0.7.
    return std::max(std::min(a, 1 - b), std::min(b, 1 - a));
  case TokenType::Add:
    return a + b;
  case TokenType::Subtract:
    return a - b;
  case TokenType::Multiply:
    return a * b;
  case TokenType::Divide:
  {
    // Only an infinite quotient is replaced: 0/0 stays NaN.
    const ControlState result = a / b;
    return std::isinf(result) ? 0.0 : result;
  }
  case TokenType::Modulo:
  {
    const ControlState result = std::fmod(a, b);
    return std::isnan(result) ? 0.0 : result;
  }
  case TokenType::LessThan:
    return a < b ? 1.0 : 0.0;
  case TokenType::GreaterThan:
    return a > b ? 1.0 : 0.0;
  default:
    return 0.0;
  }
}

namespace
{
ControlState NonNegative(ControlState state)
{
  // NaN reads as 0 too.
  return state > 0.0 ? state : 0.0;
}
} // namespace

ControlExpression::ControlExpression(QualifiedControlName qualified_name)
    : m_qualified_name(std::move(qualified_name))
{
}

ControlState ControlExpression::GetValue()
{
  if (GetHotkeySuppressions().IsSuppressed(m_input))
    return 0.0;
  return GetStateIgnoringSuppression();
}

ControlState ControlExpression::GetStateIgnoringSuppression() const
{
  return m_input ? NonNegative(m_input->GetState()) : 0.0;
}

void ControlExpression::SetValue(ControlState value)
{
  if (m_output)
    m_output->SetState(value);
}

int ControlExpression::CountNumControls() const
{
  return (m_input || m_output) ? 1 : 0;
}

void ControlExpression::UpdateReferences(ExpressionEnvironment& env)
{
  const Core::DeviceQualifier& qualifier =
      m_qualified_name.has_device ? m_qualified_name.device_qualifier : env.GetDefaultDevice();
  // The shared pointer keeps the device alive while the raw pointers below are in use. A failed
  // lookup nulls both, so the control reads 0 and ignores writes.
  m_device = env.GetContainer().FindDevice(qualifier);
  m_input = m_device ? m_device->FindInput(m_qualified_name.control_name) : nullptr;
  m_output = m_device ? m_device->FindOutput(m_qualified_name.control_name) : nullptr;
}

std::string NumberExpression::GetText() const
{
  return Common::DoubleToString(m_value);
}

void VariableExpression::SetValue(ControlState value)
{
  if (m_variable)
    *m_variable = value;
}

void VariableExpression::UpdateReferences(ExpressionEnvironment& env)
{
  m_variable = env.GetVariable(m_name);
}

BinaryOperatorExpression::BinaryOperatorExpression(TokenType op, std::unique_ptr<Expression> lhs,
                                                   std::unique_ptr<Expression> rhs)
    : m_op(op), m_lhs(std::move(lhs)), m_rhs(std::move(rhs))
{
}

ControlState BinaryOperatorExpression::GetValue()
{
  if (m_op == TokenType::Assign || m_op == TokenType::Comma)
    return ResolveTarget()->GetValue();
  // Left side first.
  const ControlState a = m_lhs->GetValue();
  const ControlState b = m_rhs->GetValue();
  return ApplyOperator(m_op, a, b);
}

// The operator plays no part: writing to A & B drives both sides.
void BinaryOperatorExpression::SetValue(ControlState value)
{
  m_lhs->SetValue(value);
  m_rhs->SetValue(value);
}

int BinaryOperatorExpression::CountNumControls() const
{
  return m_lhs->CountNumControls() + m_rhs->CountNumControls();
}

void BinaryOperatorExpression::UpdateReferences(ExpressionEnvironment& env)
{
  m_lhs->UpdateReferences(env);
  m_rhs->UpdateReferences(env);
}

// Carries out an assignment or comma and returns the node that holds the result. In ($x = 1) = 2
// the inner assignment runs first and returns $x, which then takes 2.
Expression* BinaryOperatorExpression::ResolveTarget()
{
  if (m_op == TokenType::Assign)
  {
    Expression* const target = m_lhs->ResolveTarget();
    target->SetValue(m_rhs->GetValue());
    return target;
  }
  if (m_op == TokenType::Comma)
  {
    // Evaluated for its effects only.
    m_lhs->GetValue();
    return m_rhs->ResolveTarget();
  }
  return this;
}

ControlState CompoundAssignmentExpression::GetValue()
{
  return ResolveTarget()->GetValue();
}

// The left side is resolved once, and its value is read before the right side runs: with $x at 2,
// $x += ($x = 5) stores 2 + 5 = 7.
Expression* CompoundAssignmentExpression::ResolveTarget()
{
  Expression* const target = m_lhs->ResolveTarget();
  const ControlState a = target->GetValue();
  const ControlState b = m_rhs->GetValue();
  target->SetValue(ApplyOperator(m_op, a, b));
  return target;
}

HotkeySuppressions& GetHotkeySuppressions()
{
  static HotkeySuppressions suppressions;
  return suppressions;
}

void HotkeySuppressions::InvokingDeleter::operator()(std::function<void()>* release) const
{
  (*release)();
  delete release;
}

bool HotkeySuppressions::IsSuppressed(const Core::Device::Input* input) const
{
  // The pairs are ordered by final input first.
  const auto it = m_suppressions.lower_bound({input, nullptr});
  return it != m_suppressions.end() && it->first.first == input;
}

// True if a pair registered for this input has a modifier that none of the given ones match;
// parent and child inputs match in either direction. While Ctrl+A is registered, Ctrl+Shift+A can
// still fire, but Shift+A cannot.
bool HotkeySuppressions::IsSuppressedByOthers(const Core::Device::Input* input,
                                              const Modifiers& modifiers) const
{
  for (auto it = m_suppressions.lower_bound({input, nullptr});
       it != m_suppressions.end() && it->first.first == input; ++it)
  {
    const Core::Device::Input* const registered = it->first.second;
    const bool matches =
        std::any_of(modifiers.begin(), modifiers.end(),
                    [&](const auto& m)
                    {
                      const Core::Device::Input* const given = m->GetInput();
                      return given && (given == registered || given->IsChild(registered) ||
                                       registered->IsChild(given));
                    });
    if (!matches)
      return true;
  }
  return false;
}

// Pairs are counted because several chords may hold the same one, and unbound inputs register
// nothing. The release function keeps its own list, so it removes exactly what was added even
// after the inputs are rebound.
HotkeySuppressions::Suppressor
HotkeySuppressions::MakeSuppressor(const Modifiers* modifiers,
                                   const std::unique_ptr<ControlExpression>* final_input)
{
  std::vector<Pair> added;
  const Core::Device::Input* const final_device_input = (*final_input)->GetInput();
  for (const auto& modifier : *modifiers)
  {
    if (final_device_input && modifier->GetInput())
    {
      const Pair pair{final_device_input, modifier->GetInput()};
      ++m_suppressions[pair];
      added.push_back(pair);
    }
  }
  return Suppressor(new std::function<void()>(
      [this, added = std::move(added)]
      {
        for (const Pair& pair : added)
          RemoveSuppression(pair);
      }));
}

void HotkeySuppressions::RemoveSuppression(const Pair& pair)
{
  const auto it = m_suppressions.find(pair);
  // The last holder erases the entry, since IsSuppressed() tests for presence and not for the
  // count.
  if (it != m_suppressions.end() && --it->second == 0)
    m_suppressions.erase(it);
}

// The last input is the final one and the rest are modifiers. The list must not be empty: back()
// on an empty vector is undefined.
HotkeyExpression::HotkeyExpression(std::vector<std::unique_ptr<ControlExpression>> inputs)
{
  m_final_input = std::move(inputs.back());
  inputs.pop_back();
  m_modifiers = std::move(inputs);
}

HotkeyExpression::~HotkeyExpression()
{
  // Released while the inputs it names still exist.
  m_suppressor.reset();
}

// The order of pressing matters. If A is down before Ctrl, m_is_blocked is set and Ctrl+A reads 0
// until A has dropped to 0.5 or below. If Ctrl is down first, the suppression is already held when
// A is pressed, so plain A stays silent.
ControlState HotkeyExpression::GetValue()
{
  const bool modifiers_pressed =
      std::all_of(m_modifiers.begin(), m_modifiers.end(),
                  [](const auto& modifier) { return modifier->GetValue() > 0.5; });
  // A chord is never silenced by its own registration.
  const ControlState final_state = m_final_input->GetStateIgnoringSuppression();

  if (!modifiers_pressed)
  {
    m_suppressor.reset();
    m_is_blocked = final_state > 0.5;
    return 0.0;
  }

  const bool suppressed =
      GetHotkeySuppressions().IsSuppressedByOthers(m_final_input->GetInput(), m_modifiers);
  if (final_state <= 0.5)
    m_is_blocked = false;
  // Another chord holds the input: this one stays blocked after that chord lets go, until the
  // final input is released.
  if (suppressed)
  {
    m_is_blocked = true;
    return 0.0;
  }
  if (m_is_blocked)
    return 0.0;
  HoldSuppression(false);
  return final_state;
}

int HotkeyExpression::CountNumControls() const
{
  int count = m_final_input->CountNumControls();
  for (const auto& modifier : m_modifiers)
    count += modifier->CountNumControls();
  return count;
}

void HotkeyExpression::UpdateReferences(ExpressionEnvironment& env)
{
  for (const auto& modifier : m_modifiers)
    modifier->UpdateReferences(env);
  m_final_input->UpdateReferences(env);
  // The registry follows the inputs as now bound.
  if (m_suppressor)
    HoldSuppression(true);
}

void HotkeyExpression::HoldSuppression(bool renew)
{
  if (m_suppressor && !renew)
    return;
  // The new pairs go in before the old ones come off, so a shared pair never drops to 0.
  auto replacement = GetHotkeySuppressions().MakeSuppressor(&m_modifiers, &m_final_input);
  std::swap(m_suppressor, replacement);
}

void FallbackExpression::UpdateReferences(ExpressionEnvironment& env)
{
  m_bare_name->UpdateReferences(env);
  m_parsed->UpdateReferences(env);
}

// Chosen anew on each call, so the choice follows what the last UpdateReferences() bound.
Expression& FallbackExpression::Active() const
{
  return m_bare_name->CountNumControls() >= 1 ? *m_bare_name : *m_parsed;
}
} // namespace ciface::ExpressionParser
