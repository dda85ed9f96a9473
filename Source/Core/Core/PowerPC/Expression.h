#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"

namespace Core
{
class System;
}

// A compiled breakpoint condition: arithmetic over doubles whose variables are bound to guest
// registers. Operators, by binding level (tighter first): unary - ! ~; ** / * %; + -; << >>;
// comparisons; &; |; ^; &&; ||; = (assignment); "," (sequence).
class Expression
{
public:
  enum class NodeKind : s32
  {
    Negate = 1,
    LogicalNot = 2,
    BitNot = 3,
    Power = 4,
    Divide = 5,
    Multiply = 6,
    Remainder = 7,
    Add = 8,
    Subtract = 9,
    ShiftLeft = 10,
    ShiftRight = 11,
    Less = 12,
    LessEqual = 13,
    Greater = 14,
    GreaterEqual = 15,
    Equal = 16,
    NotEqual = 17,
    BitAnd = 18,
    BitOr = 19,
    BitXor = 20,
    LogicalAnd = 21,
    LogicalOr = 22,
    Assign = 23,
    Sequence = 24,
    Constant = 25,
    Variable = 26,
    Text = 27,
    Call = 28,
  };

  enum class BindingKind : s32
  {
    Zero = 0,
    GPR = 1,
    FPR = 2,
    SPR = 3,
    PC = 4,
    MSR = 5,
  };

  struct Variable
  {
    double value = 0;
    std::string name;
  };

  struct Binding
  {
    BindingKind kind = BindingKind::Zero;
    s32 index = 0;
  };

  struct Node;
  struct Function;

  // Compiles condition text; on failure returns nothing and sets the error text.
  static std::optional<Expression> TryParse(std::string_view text, std::string* error = nullptr);

  Expression(Expression&&) noexcept;
  Expression& operator=(Expression&&) noexcept;
  ~Expression();

  // Binds the registers in, evaluates, writes the registers back and logs the outcome.
  double Evaluate(Core::System& system) const;

  void ComputeRegisterMasks();
  u32 GetGPRMask() const { return m_gpr_mask; }
  u32 GetFPRMask() const { return m_fpr_mask; }
  const std::string& GetText() const { return m_text; }

  // The integer conversion of the bitwise operators: NaN 0, infinities the largest s64.
  static s64 ToInteger(double value);

private:
  Expression();

  std::string m_text;
  std::unique_ptr<Node> m_tree;
  // Stable addresses: nodes point at their variable.
  std::vector<std::unique_ptr<Variable>> m_variables;
  std::vector<Binding> m_bindings;
  u32 m_gpr_mask = 0;
  u32 m_fpr_mask = 0;
  bool m_masks_ready = false;

  friend class ExpressionParser;
};
