#pragma once

#include <string>
#include <utility>

// The binding of one emulated control to host input: the expression text as written and the
// range factor applied to what it reads.
class ControlReference
{
public:
  virtual ~ControlReference() = default;
  virtual bool IsInput() const = 0;

  void SetExpression(std::string expression) { m_expression = std::move(expression); }
  std::string GetExpression() const { return m_expression; }

  double range = 1.0;

private:
  std::string m_expression;
};

class InputReference final : public ControlReference
{
public:
  bool IsInput() const override { return true; }
};
