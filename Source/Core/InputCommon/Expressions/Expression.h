/*
 * Defines the nodes of a parsed input expression and the context they are bound in. A tree owns
 * its children, and is bound with UpdateReferences() before GetValue() reads it or SetValue()
 * drives it. ExpressionEnvironment lends the variable table, the devices and the default device
 * for that binding. Trees can affect each other: variables are held by shared pointers, and
 * hotkeys meet in the HotkeySuppressions registry, so reading one tree may change what another
 * reads.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "InputCommon/ControllerInterface/CoreDevice.h"

namespace ciface::ExpressionParser
{
enum class TokenType
{
  Whitespace,
  Invalid,
  EndOfInput,
  LeftParen,
  RightParen,
  Not,
  Control,
  Literal,
  Variable,
  Bareword,
  Comment,
  Hotkey,
  Question,
  Colon,
  // The binary operators, And to Comma.
  And,
  Or,
  Xor,
  Add,
  Subtract,
  Multiply,
  Divide,
  Modulo,
  Assign,
  LessThan,
  GreaterThan,
  Comma,
};

// Relies on declaration order: the binary operators must stay between And and Comma, and other
// tokens such as Not, Question and Colon outside.
constexpr bool IsBinaryOperator(TokenType type)
{
  return type >= TokenType::And && type <= TokenType::Comma;
}

// A control as written: an optional device qualifier, then the control's name after the first
// colon.
struct QualifiedControlName
{
  static QualifiedControlName FromString(const std::string& text);

  bool has_device = false;
  Core::DeviceQualifier device_qualifier;
  std::string control_name;
};

// One controller's variables, shared by all its expressions.
using VariableTable = std::map<std::string, std::shared_ptr<ControlState>>;

// What names are bound against.
class ExpressionEnvironment
{
public:
  ExpressionEnvironment(VariableTable& variables, const Core::DeviceContainer& container,
                        const Core::DeviceQualifier& default_device)
      : m_variables(variables), m_container(container), m_default_device(default_device)
  {
  }

  std::shared_ptr<ControlState> GetVariable(const std::string& name);
  const Core::DeviceContainer& GetContainer() const { return m_container; }
  const Core::DeviceQualifier& GetDefaultDevice() const { return m_default_device; }
  // Drops the variables that no expression names any more.
  static void PruneUnusedVariables(VariableTable& variables);

private:
  // References, so the environment must not outlive the three objects it was built from.
  VariableTable& m_variables;
  const Core::DeviceContainer& m_container;
  const Core::DeviceQualifier& m_default_device;
};

// A node of the tree. GetValue() is not const because reading can have effects: assignments write,
// and hotkeys change their state.
class Expression
{
public:
  virtual ~Expression() = default;
  virtual ControlState GetValue() = 0;
  virtual void SetValue(ControlState value) = 0;
  // FallbackExpression takes 0 to mean that the bare name matched nothing.
  virtual int CountNumControls() const = 0;
  virtual void UpdateReferences(ExpressionEnvironment& env) = 0;
  // The node an assignment writes.
  virtual Expression* ResolveTarget() { return this; }
};

// Assign and Comma fall to the default and give 0; BinaryOperatorExpression deals with them before
// it calls this.
ControlState ApplyOperator(TokenType op, ControlState a, ControlState b);

class ControlExpression final : public Expression
{
public:
  explicit ControlExpression(QualifiedControlName qualified_name);

  ControlState GetValue() override;
  void SetValue(ControlState value) override;
  int CountNumControls() const override;
  void UpdateReferences(ExpressionEnvironment& env) override;

  // Read directly, without suppression: negative values and NaN read 0.
  ControlState GetStateIgnoringSuppression() const;
  const Core::Device::Input* GetInput() const { return m_input; }

private:
  std::shared_ptr<Core::Device> m_device;
  QualifiedControlName m_qualified_name;
  // Null until bound, and null again when a rebind finds no such input.
  Core::Device::Input* m_input = nullptr;
  Core::Device::Output* m_output = nullptr;
};

class NumberExpression final : public Expression
{
public:
  explicit NumberExpression(ControlState value) : m_value(value) {}
  ControlState GetValue() override { return m_value; }
  void SetValue(ControlState) override {}
  // A literal counts as 1, so an expression such as 0.5 reports itself as bound.
  int CountNumControls() const override { return 1; }
  void UpdateReferences(ExpressionEnvironment&) override {}
  std::string GetText() const;

private:
  ControlState m_value;
};

class VariableExpression final : public Expression
{
public:
  explicit VariableExpression(std::string name) : m_name(std::move(name)) {}
  ControlState GetValue() override { return m_variable ? *m_variable : 0.0; }
  void SetValue(ControlState value) override;
  int CountNumControls() const override { return 1; }
  void UpdateReferences(ExpressionEnvironment& env) override;

private:
  const std::string m_name;
  std::shared_ptr<ControlState> m_variable;
};

class BinaryOperatorExpression : public Expression
{
public:
  BinaryOperatorExpression(TokenType op, std::unique_ptr<Expression> lhs,
                           std::unique_ptr<Expression> rhs);
  ControlState GetValue() override;
  void SetValue(ControlState value) override;
  int CountNumControls() const override;
  void UpdateReferences(ExpressionEnvironment& env) override;
  // Not a plain accessor: for Assign and Comma it performs the side effects, so one evaluation
  // should call it once.
  Expression* ResolveTarget() override;

protected:
  const TokenType m_op;
  const std::unique_ptr<Expression> m_lhs;
  const std::unique_ptr<Expression> m_rhs;
};

// $x += 1: m_op is the operator applied before the store.
class CompoundAssignmentExpression final : public BinaryOperatorExpression
{
public:
  using BinaryOperatorExpression::BinaryOperatorExpression;
  ControlState GetValue() override;
  Expression* ResolveTarget() override;
};

// The registry that lets a chord such as Ctrl+A silence plain A while it is held. One per
// process; callers serialise all use (the controllers' state lock).
class HotkeySuppressions
{
public:
  using Modifiers = std::vector<std::unique_ptr<ControlExpression>>;

  // Calls the release function before deleting it, so resetting or destroying a Suppressor
  // withdraws its pairs. unique_ptr does not call the deleter for a null pointer.
  struct InvokingDeleter
  {
    void operator()(std::function<void()>* release) const;
  };
  using Suppressor = std::unique_ptr<std::function<void()>, InvokingDeleter>;

  bool IsSuppressed(const Core::Device::Input* input) const;
  bool IsSuppressedByOthers(const Core::Device::Input* input, const Modifiers& modifiers) const;
  Suppressor MakeSuppressor(const Modifiers* modifiers,
                            const std::unique_ptr<ControlExpression>* final_input);
  bool IsEmpty() const { return m_suppressions.empty(); }

private:
  using Pair = std::pair<const Core::Device::Input*, const Core::Device::Input*>;
  void RemoveSuppression(const Pair& pair);

  // Final input and modifier, mapped to the number of holders. Entries that reach 0 are erased, so
  // presence alone means suppressed.
  std::map<Pair, u16> m_suppressions;
};

// The process's one registry.
HotkeySuppressions& GetHotkeySuppressions();

// A chord that passes its final input through while the modifiers are down. It has to be read
// regularly, pressed or not, because GetValue() is where a let-go modifier is noticed and the
// suppression dropped.
class HotkeyExpression final : public Expression
{
public:
  explicit HotkeyExpression(std::vector<std::unique_ptr<ControlExpression>> inputs);
  ~HotkeyExpression() override;

  ControlState GetValue() override;
  void SetValue(ControlState) override {}
  int CountNumControls() const override;
  void UpdateReferences(ExpressionEnvironment& env) override;

private:
  // With renew false an existing registration is kept; with true it is replaced, as a rebind
  // needs.
  void HoldSuppression(bool renew);

  HotkeySuppressions::Modifiers m_modifiers;
  std::unique_ptr<ControlExpression> m_final_input;
  // Non-null while this chord is registered, which can be before its final input is pressed.
  HotkeySuppressions::Suppressor m_suppressor;
  // Set while the final input must be released before the chord can fire.
  bool m_is_blocked = false;
};

// The whole text as one control name when that names something, the parsed tree otherwise.
class FallbackExpression final : public Expression
{
public:
  // Both children must be non-null: UpdateReferences() binds both, whichever is in use.
  FallbackExpression(std::unique_ptr<Expression> bare_name, std::unique_ptr<Expression> parsed)
      : m_bare_name(std::move(bare_name)), m_parsed(std::move(parsed))
  {
  }
  ControlState GetValue() override { return Active().GetValue(); }
  void SetValue(ControlState value) override { Active().SetValue(value); }
  int CountNumControls() const override { return Active().CountNumControls(); }
  void UpdateReferences(ExpressionEnvironment& env) override;

private:
  Expression& Active() const;

  const std::unique_ptr<Expression> m_bare_name;
  const std::unique_ptr<Expression> m_parsed;
};
} // namespace ciface::ExpressionParser
