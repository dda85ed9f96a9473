/*
 * Connects an expression's text to reads and writes of its parsed tree. SetExpression() replaces
 * text, status and tree together, and UpdateReference() must follow before the controls and
 * variables in the new tree resolve. State() then reads or writes through the tree, scaled by
 * range.
 */
#include "InputCommon/Expressions/ControlReference.h"

#include <utility>

namespace
{
// Each thread starts with its gate open.
thread_local bool tls_input_gate = true;
}

ControlReference::ControlReference() = default;
ControlReference::~ControlReference() = default;

void ControlReference::SetInputGate(bool enable)
{
  tls_input_gate = enable;
}

bool ControlReference::GetInputGate()
{
  return tls_input_gate;
}

std::optional<std::string> ControlReference::SetExpression(std::string expr)
{
  m_expression = std::move(expr);
  auto result = ciface::ExpressionParser::ParseExpression(m_expression);
  m_parse_status = result.status;
  m_parsed_expression = std::move(result.expr);
  return result.description;
}

void ControlReference::UpdateReference(ciface::ExpressionParser::ExpressionEnvironment& env)
{
  if (m_parsed_expression)
    m_parsed_expression->UpdateReferences(env);
}

int ControlReference::BoundCount() const
{
  return m_parsed_expression ? m_parsed_expression->CountNumControls() : 0;
}

InputReference::InputReference() = default;

ControlState InputReference::State(ControlState)
{
  if (m_parsed_expression && GetInputGate())
    return m_parsed_expression->GetValue() * range;
  return 0.0;
}

OutputReference::OutputReference() = default;

ControlState OutputReference::State(ControlState state)
{
  // The input gate is not consulted here: outputs are written even while input reads are closed.
  if (m_parsed_expression)
    m_parsed_expression->SetValue(state * range);
  return 0.0;
}
