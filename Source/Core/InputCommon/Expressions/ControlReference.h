#pragma once

#include <memory>
#include <optional>
#include <string>

#include "InputCommon/ControllerInterface/CoreDevice.h"
#include "InputCommon/Expressions/ExpressionParser.h"

// The binding of one emulated control to host input: the text as written, its parsed tree, the
// parse status and the range factor applied to every value read or written.
class ControlReference
{
public:
  virtual ~ControlReference();
  virtual ControlState State(ControlState state = 0) = 0;
  virtual bool IsInput() const = 0;

  // The parser's error description, empty when the text parsed.
  std::optional<std::string> SetExpression(std::string expr);
  std::string GetExpression() const { return m_expression; }
  ciface::ExpressionParser::ParseStatus GetParseStatus() const { return m_parse_status; }
  void UpdateReference(ciface::ExpressionParser::ExpressionEnvironment& env);
  int BoundCount() const;

  // The calling thread's gate: while it is closed, input references read 0 on that thread.
  static void SetInputGate(bool enable);
  static bool GetInputGate();

  ControlState range = 1.0;

protected:
  ControlReference();

  std::string m_expression;
  std::unique_ptr<ciface::ExpressionParser::Expression> m_parsed_expression;
  ciface::ExpressionParser::ParseStatus m_parse_status =
      ciface::ExpressionParser::ParseStatus::EmptyExpression;
};

class InputReference final : public ControlReference
{
public:
  InputReference();
  ControlState State(ControlState ignored = 0) override;
  bool IsInput() const override { return true; }
};

class OutputReference final : public ControlReference
{
public:
  OutputReference();
  ControlState State(ControlState state = 0) override;
  bool IsInput() const override { return false; }
};
