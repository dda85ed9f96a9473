#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "InputCommon/Expressions/Expression.h"

namespace ciface::ExpressionParser
{
// Empty when the arguments are valid, else the help text that lists the expected ones.
using ArgumentValidation = std::optional<std::string>;

class FunctionExpression : public Expression
{
public:
  void SetValue(ControlState) override {}
  int CountNumControls() const override;
  void UpdateReferences(ExpressionEnvironment& env) override;
  virtual ArgumentValidation ValidateArguments() const = 0;

  void SetArguments(std::vector<std::unique_ptr<Expression>>&& arguments);

protected:
  std::size_t GetArgCount() const { return m_args.size(); }
  Expression& GetArg(std::size_t index) const { return *m_args[index]; }

private:
  std::vector<std::unique_ptr<Expression>> m_args;
};

// Null when the name is none of the functions (names match exactly).
std::unique_ptr<FunctionExpression> MakeFunctionExpression(std::string_view name);
} // namespace ciface::ExpressionParser
