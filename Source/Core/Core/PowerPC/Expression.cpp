/*
 * Turns the text of a breakpoint condition into a tree of nodes and evaluates that tree with
 * doubles against the emulated CPU's state. TryParse runs an ExpressionParser over the text; the
 * parser builds the nodes and, for each new name, adds a variable and a register binding at the
 * same index. Evaluate loads the bound registers into the variables, walks the tree with
 * EvaluateNode, then stores the variables back, so assignments in a condition change registers.
 * Built-in functions receive their argument nodes unevaluated and reach guest memory through a
 * thread-local system pointer that is set around the walk.
 */
#include "Core/PowerPC/Expression.h"

#include <bit>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "Common/Logging/Log.h"
#include "Core/CPUThreadGuard.h"
#include "Core/Debugger/Debugger_SymbolMap.h"
#include "Core/PowerPC/MMU.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"

// A built-in callable by name. `evaluate` gets nodes rather than values, so that a function can
// tell a text argument from a number.
struct Expression::Function
{
  std::string_view name;
  size_t arity;
  double (*evaluate)(const Function& function, const std::vector<std::unique_ptr<Node>>& args);
};

// One step of the parsed condition. A node owns its operands through `args`, while `variable`
// points into the expression's own list and `function` into the static table, so neither is freed
// with the node.
struct Expression::Node
{
  NodeKind kind = NodeKind::Constant;
  double number = 0;
  Variable* variable = nullptr;
  std::string text;
  std::vector<std::unique_ptr<Node>> args;
  const Function* function = nullptr;
  // Levels of the tree from this node down; bounded so that evaluating and freeing it, which
  // recurse, stay within the stack.
  u32 depth = 1;
};

namespace
{
using Node = Expression::Node;
using NodeKind = Expression::NodeKind;
using Args = std::vector<std::unique_ptr<Node>>;

double EvaluateNode(const Node& node);

// The system whose guest memory the built-in functions reach during one evaluation.
thread_local Core::System* s_system = nullptr;

u32 ToAddress(double value)
{
  return static_cast<u32>(Expression::ToInteger(value));
}

// Casting the raw word to T before it widens to double sets the sign: a byte 0xFF gives 255
// through read_u8 and -1 through read_s8.
template <typename T, auto Read> double ReadMemory(const Expression::Function&, const Args& args)
{
  // Evaluated before the guard is taken, so in a nested read such as read_u32(read_u32(r3)) the
  // inner call takes and drops its own guard first.
  const u32 address = ToAddress(EvaluateNode(*args[0]));
  Core::CPUThreadGuard guard(*s_system);
  return static_cast<T>(Read(guard, address));
}

double ReadF32(const Expression::Function&, const Args& args)
{
  const u32 address = ToAddress(EvaluateNode(*args[0]));
  Core::CPUThreadGuard guard(*s_system);
  // The guest word holds the float's raw bits: 0x3F800000 must read as 1, where a plain conversion
  // would give 1065353216.
  return std::bit_cast<float>(PowerPC::MMU::HostRead_U32(guard, address));
}

double ReadF64(const Expression::Function&, const Args& args)
{
  const u32 address = ToAddress(EvaluateNode(*args[0]));
  Core::CPUThreadGuard guard(*s_system);
  return std::bit_cast<double>(PowerPC::MMU::HostRead_U64(guard, address));
}

double WriteU8(const Expression::Function&, const Args& args)
{
  const u8 value = static_cast<u8>(static_cast<s32>(EvaluateNode(*args[0])));
  const u32 address = ToAddress(EvaluateNode(*args[1]));
  Core::CPUThreadGuard guard(*s_system);
  PowerPC::MMU::HostWrite_U8(guard, value, address);
  return value;
}

double WriteU16(const Expression::Function&, const Args& args)
{
  const u16 value = static_cast<u16>(static_cast<s32>(EvaluateNode(*args[0])));
  const u32 address = ToAddress(EvaluateNode(*args[1]));
  Core::CPUThreadGuard guard(*s_system);
  PowerPC::MMU::HostWrite_U16(guard, value, address);
  return value;
}

double WriteU32(const Expression::Function&, const Args& args)
{
  const u32 value = static_cast<u32>(Expression::ToInteger(EvaluateNode(*args[0])));
  const u32 address = ToAddress(EvaluateNode(*args[1]));
  Core::CPUThreadGuard guard(*s_system);
  PowerPC::MMU::HostWrite_U32(guard, value, address);
  return value;
}

double WriteF32(const Expression::Function&, const Args& args)
{
  const float value = static_cast<float>(EvaluateNode(*args[0]));
  const u32 address = ToAddress(EvaluateNode(*args[1]));
  Core::CPUThreadGuard guard(*s_system);
  PowerPC::MMU::HostWrite_U32(guard, std::bit_cast<u32>(value), address);
  return value;
}

double WriteF64(const Expression::Function&, const Args& args)
{
  const double value = EvaluateNode(*args[0]);
  const u32 address = ToAddress(EvaluateNode(*args[1]));
  Core::CPUThreadGuard guard(*s_system);
  PowerPC::MMU::HostWrite_U64(guard, std::bit_cast<u64>(value), address);
  return value;
}

// s32 conversion for the narrow casts (out-of-range values as the host converts them).
s32 ToS32(double value)
{
  // Casting a double outside the s32 range is undefined, so it goes through s64 and keeps its low
  // 32 bits: 4294967295 becomes -1.
  if (std::isnan(value) || value >= 2147483648.0 || value < -2147483648.0)
    return static_cast<s32>(Expression::ToInteger(value));
  return static_cast<s32>(value);
}

template <typename T> double NarrowCast(const Expression::Function&, const Args& args)
{
  return static_cast<T>(ToS32(EvaluateNode(*args[0])));
}

template <typename T> double WordCast(const Expression::Function&, const Args& args)
{
  // Reduced to 32 bits first and reinterpreted after, so 4294967295 stays itself under u32 and
  // becomes -1 under s32.
  return static_cast<T>(static_cast<u32>(Expression::ToInteger(EvaluateNode(*args[0]))));
}

// Tells whether the guest call stack holds a given frame: a number is matched against the entries'
// addresses, a text against any part of their names. The stack is read in its own scope, which
// releases the guard before the argument is evaluated.
double Callstack(const Expression::Function&, const Args& args)
{
  std::vector<Orvex_Debugger::CallstackEntry> stack;
  {
    Core::CPUThreadGuard guard(*s_system);
    if (!Orvex_Debugger::GetCallstack(guard, stack))
      return 0;
  }
  const Node& arg = *args[0];
  const double value = EvaluateNode(arg);
  // A Text node evaluates to NaN, which is how it is told from an address; a NaN that came from
  // arithmetic matches nothing.
  if (std::isnan(value))
  {
    if (arg.kind != NodeKind::Text)
      return 0;
    for (const auto& entry : stack)
    {
      if (entry.name.find(arg.text) != std::string::npos)
        return 1;
    }
    return 0;
  }
  const u32 address = static_cast<u32>(Expression::ToInteger(value));
  for (const auto& entry : stack)
  {
    if (entry.address == address)
      return 1;
  }
  return 0;
}

// Compares two strings, each either a literal or the guest string at a numeric address, and yields
// 1 only on an exact match.
double StrEq(const Expression::Function&, const Args& args)
{
  Core::CPUThreadGuard guard(*s_system);
  std::string texts[2];
  for (size_t i = 0; i < 2; ++i)
  {
    const double value = EvaluateNode(*args[i]);
    if (std::isnan(value))
    {
      if (args[i]->kind != NodeKind::Text)
        return 0;
      texts[i] = args[i]->text;
    }
    else
    {
      texts[i] = PowerPC::MMU::HostGetString(guard, ToAddress(value));
    }
  }
  return texts[0] == texts[1] ? 1 : 0;
}

constexpr Expression::Function kFunctions[] = {
    {"read_u8", 1, ReadMemory<u8, PowerPC::MMU::HostRead_U8>},
    {"read_s8", 1, ReadMemory<s8, PowerPC::MMU::HostRead_U8>},
    {"read_u16", 1, ReadMemory<u16, PowerPC::MMU::HostRead_U16>},
    {"read_s16", 1, ReadMemory<s16, PowerPC::MMU::HostRead_U16>},
    {"read_u32", 1, ReadMemory<u32, PowerPC::MMU::HostRead_U32>},
    {"read_s32", 1, ReadMemory<s32, PowerPC::MMU::HostRead_U32>},
    {"read_f32", 1, ReadF32},
    {"read_f64", 1, ReadF64},
    {"write_u8", 2, WriteU8},
    {"write_u16", 2, WriteU16},
    {"write_u32", 2, WriteU32},
    {"write_f32", 2, WriteF32},
    {"write_f64", 2, WriteF64},
    {"u8", 1, NarrowCast<u8>},
    {"s8", 1, NarrowCast<s8>},
    {"u16", 1, NarrowCast<u16>},
    {"s16", 1, NarrowCast<s16>},
    {"u32", 1, WordCast<u32>},
    {"s32", 1, WordCast<s32>},
    {"callstack", 1, Callstack},
    {"streq", 2, StrEq},
};

double Integer(s64 value)
{
  return static_cast<double>(value);
}

// Recurses into the operands. The bitwise and shift operators convert each operand to s64 and the
// result back to double; comparisons yield 1 or 0. An operand is evaluated where `arg` or
// `integer` is called, so one that is not reached has no effect, and one called twice would run
// its writes twice.
double EvaluateNode(const Node& node)
{
  const auto arg = [&node](size_t i) { return EvaluateNode(*node.args[i]); };
  const auto integer = [&](size_t i) { return Expression::ToInteger(arg(i)); };
  switch (node.kind)
  {
  case NodeKind::Negate:
    return -arg(0);
  case NodeKind::LogicalNot:
    return arg(0) == 0 ? 1 : 0;
  case NodeKind::BitNot:
    // All 64 bits are flipped: ~0 is -1, not 0xFFFFFFFF.
    return Integer(~integer(0));
  case NodeKind::Power:
    return std::pow(arg(0), arg(1));
  case NodeKind::Divide:
    return arg(0) / arg(1);
  case NodeKind::Multiply:
    return arg(0) * arg(1);
  case NodeKind::Remainder:
    // fmod takes the sign of the left side: -7 % 3 is -1.
    return std::fmod(arg(0), arg(1));
  case NodeKind::Add:
    return arg(0) + arg(1);
  case NodeKind::Subtract:
    return arg(0) - arg(1);
  case NodeKind::ShiftLeft:
  {
    const s64 value = integer(0);
    // Shifting as u64 keeps negative values well defined, and the mask keeps the count in 0-63, so
    // a shift by 64 leaves the value as it was.
    return Integer(static_cast<s64>(static_cast<u64>(value) << (integer(1) & 63)));
  }
  case NodeKind::ShiftRight:
  {
    const s64 value = integer(0);
    return Integer(value >> (integer(1) & 63));
  }
  case NodeKind::Less:
    return arg(0) < arg(1) ? 1 : 0;
  case NodeKind::LessEqual:
    return arg(0) <= arg(1) ? 1 : 0;
  case NodeKind::Greater:
    return arg(0) > arg(1) ? 1 : 0;
  case NodeKind::GreaterEqual:
    return arg(0) >= arg(1) ? 1 : 0;
  case NodeKind::Equal:
    return arg(0) == arg(1) ? 1 : 0;
  case NodeKind::NotEqual:
    return arg(0) != arg(1) ? 1 : 0;
  case NodeKind::BitAnd:
  {
    const s64 a = integer(0);
    return Integer(a & integer(1));
  }
  case NodeKind::BitOr:
  {
    const s64 a = integer(0);
    return Integer(a | integer(1));
  }
  case NodeKind::BitXor:
  {
    const s64 a = integer(0);
    return Integer(a ^ integer(1));
  }
  case NodeKind::LogicalAnd:
  {
    // A zero on the left ends the evaluation, so writes or assignments on the right do not happen.
    // Otherwise a nonzero right value is returned as it is: 2 && 3 is 3.
    if (arg(0) == 0)
      return 0;
    const double right = arg(1);
    return right != 0 ? right : 0;
  }
  case NodeKind::LogicalOr:
  {
    const double left = arg(0);
    // A NaN on the left counts as false here and lets the right side decide.
    if (left != 0 && !std::isnan(left))
      return left;
    const double right = arg(1);
    return right != 0 ? right : 0;
  }
  case NodeKind::Assign:
  {
    const double value = arg(1);
    // The new value is seen by what is evaluated later in the same walk: `r3 = 5, r3 + 1` yields
    // 6. The register itself changes when Evaluate stores the variables back.
    if (node.args[0]->kind == NodeKind::Variable)
      node.args[0]->variable->value = value;
    return value;
  }
  case NodeKind::Sequence:
    arg(0);
    return arg(1);
  case NodeKind::Constant:
    return node.number;
  case NodeKind::Variable:
    return node.variable->value;
  case NodeKind::Call:
    if (node.args.size() != node.function->arity)
      return 0;
    return node.function->evaluate(*node.function, node.args);
  case NodeKind::Text:
  default:
    // Marks a text for Callstack and StrEq, which then check the node's kind; in arithmetic it
    // makes the result NaN.
    return std::numeric_limits<double>::quiet_NaN();
  }
}

// A smaller level binds tighter; the parser takes an operator only while its level is within the
// limit it was given.
struct BinaryOperator
{
  std::string_view token;
  NodeKind kind;
  int level;
};

// Longer tokens first, so that "<=" is not read as "<".
constexpr BinaryOperator kBinaryOperators[] = {
    {"**", NodeKind::Power, 2},        {"<<", NodeKind::ShiftLeft, 4},
    {">>", NodeKind::ShiftRight, 4},   {"<=", NodeKind::LessEqual, 5},
    {">=", NodeKind::GreaterEqual, 5}, {"==", NodeKind::Equal, 5},
    {"!=", NodeKind::NotEqual, 5},     {"&&", NodeKind::LogicalAnd, 9},
    {"||", NodeKind::LogicalOr, 10},   {"/", NodeKind::Divide, 2},
    {"*", NodeKind::Multiply, 2},      {"%", NodeKind::Remainder, 2},
    {"+", NodeKind::Add, 3},           {"-", NodeKind::Subtract, 3},
    {"<", NodeKind::Less, 5},          {">", NodeKind::Greater, 5},
    {"&", NodeKind::BitAnd, 6},        {"|", NodeKind::BitOr, 7},
    {"^", NodeKind::BitXor, 8},        {"=", NodeKind::Assign, 11},
    {",", NodeKind::Sequence, 12},
};
constexpr int kLowestLevel = 12;
// Function arguments are separated by commas, so each one stops above the sequence level.
constexpr int kArgumentLevel = 11;
// How deep a condition may nest (parentheses, prefixes, operators, calls). Real conditions stay
// far below it; the parser and the evaluator recurse, so a deeper tree is refused.
constexpr u32 kMaxDepth = 256;

// Maps a name to its register, case-sensitively. A name that is no register gives nullopt, and
// GetVariable then uses a default-constructed Binding, so a misspelled register is not a parse
// error.
std::optional<Expression::Binding> BindRegister(std::string_view name)
{
  using Kind = Expression::BindingKind;
  const auto numbered = [&](std::string_view prefix, s32 limit) -> std::optional<s32>
  {
    if (!name.starts_with(prefix) || name.size() == prefix.size())
      return std::nullopt;
    s32 number = 0;
    for (char c : name.substr(prefix.size()))
    {
      if (!std::isdigit(static_cast<unsigned char>(c)))
        return std::nullopt;
      number = number * 10 + (c - '0');
      // Checked digit by digit, so r32 is refused and a long run of digits cannot overflow
      // `number`.
      if (number >= limit)
        return std::nullopt;
    }
    return number;
  };
  if (const auto n = numbered("r", 32))
    return Expression::Binding{Kind::GPR, *n};
  if (const auto n = numbered("f", 32))
    return Expression::Binding{Kind::FPR, *n};
  if (const auto n = numbered("spr", 1024))
    return Expression::Binding{Kind::SPR, *n};
  static constexpr std::pair<std::string_view, Expression::Binding> kNamed[] = {
      {"sp", {Kind::GPR, 1}},          {"toc", {Kind::GPR, 2}},
      {"pc", {Kind::PC, 0}},           {"msr", {Kind::MSR, 0}},
      {"xer", {Kind::SPR, SPR_XER}},   {"lr", {Kind::SPR, SPR_LR}},
      {"ctr", {Kind::SPR, SPR_CTR}},   {"dsisr", {Kind::SPR, SPR_DSISR}},
      {"dar", {Kind::SPR, SPR_DAR}},   {"dec", {Kind::SPR, SPR_DEC}},
      {"sdr1", {Kind::SPR, SPR_SDR}},  {"srr0", {Kind::SPR, SPR_SRR0}},
      {"srr1", {Kind::SPR, SPR_SRR1}}, {"tbl", {Kind::SPR, SPR_TL}},
      {"tbu", {Kind::SPR, SPR_TU}},    {"pvr", {Kind::SPR, SPR_PVR}},
  };
  for (const auto& [named, binding] : kNamed)
  {
    if (name == named)
      return binding;
  }
  return std::nullopt;
}
} // namespace

// Recursive-descent parser working straight on the characters, with m_pos as its cursor. Parse
// handles binary operators, ParseUnary prefixes and ParsePrimary operands, which lead back to
// Parse for parentheses and arguments. A null node means failure and is passed up at once, with
// the first error kept. The text is held as a view and must outlive the parser.
class ExpressionParser
{
public:
  ExpressionParser(std::string_view text, Expression& expression)
      : m_text(text), m_expression(expression)
  {
  }

  std::unique_ptr<Node> ParseAll()
  {
    auto tree = Parse(kLowestLevel);
    // Text left over after a complete expression is an error: `r3 4` parses r3 and then fails at
    // column 4.
    if (tree && (SkipSpace(), m_pos != m_text.size()))
      return Fail(fmt::format("unexpected '{}' at column {}", m_text[m_pos], m_pos + 1));
    return tree;
  }

  const std::string& GetError() const { return m_error; }

private:
  std::unique_ptr<Node> Fail(std::string message)
  {
    if (m_error.empty())
      m_error = std::move(message);
    return nullptr;
  }

  void SkipSpace()
  {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos])))
      ++m_pos;
  }

  bool Accept(std::string_view token)
  {
    SkipSpace();
    if (m_text.substr(m_pos).starts_with(token))
    {
      m_pos += token.size();
      return true;
    }
    return false;
  }

  // Does not consume the operator, since one too loose for this Parse must be left for an outer
  // one.
  const BinaryOperator* PeekOperator()
  {
    SkipSpace();
    for (const BinaryOperator& op : kBinaryOperators)
    {
      if (m_text.substr(m_pos).starts_with(op.token))
        return &op;
    }
    return nullptr;
  }

  std::unique_ptr<Node> TooDeep()
  {
    return Fail(fmt::format("the condition nests deeper than {} levels at column {}", kMaxDepth,
                            m_pos + 1));
  }

  // Null (with the error) when the node would make the tree too deep.
  std::unique_ptr<Node> SetDepth(std::unique_ptr<Node> node)
  {
    // A leaf has depth 1 and each operator in a left-leaning chain adds a level, so 1 + 1 + ...
    // passes with 255 plus signs and fails with 256.
    for (const auto& arg : node->args)
      node->depth = std::max(node->depth, arg->depth + 1);
    if (node->depth > kMaxDepth)
      return TooDeep();
    return node;
  }

  std::unique_ptr<Node> MakeNode(NodeKind kind, std::unique_ptr<Node> a,
                                 std::unique_ptr<Node> b = nullptr)
  {
    auto node = std::make_unique<Node>();
    node->kind = kind;
    node->args.push_back(std::move(a));
    if (b)
      node->args.push_back(std::move(b));
    return SetDepth(std::move(node));
  }

  // Precedence climbing: reads one operand, then folds in operators as long as their level is at
  // most `max_level`, leaving looser ones to the caller.
  std::unique_ptr<Node> Parse(int max_level)
  {
    auto left = ParseUnary();
    while (left)
    {
      const BinaryOperator* op = PeekOperator();
      if (op == nullptr || op->level > max_level)
        break;
      m_pos += op->token.size();
      // Assignment and power group to the right, everything else to the left.
      const bool right_assoc = op->kind == NodeKind::Assign || op->kind == NodeKind::Power;
      // One level less on the right makes equal operators group left: in 2 - 3 - 4 the right side
      // stops before the second minus, giving -5. Keeping the level groups right: 2 ** 3 ** 2 is 2
      // ** 9 = 512.
      auto right = Parse(right_assoc ? op->level : op->level - 1);
      if (!right)
        return nullptr;
      // Tested on the left tree built so far, so `r3 + 1 = 2` fails, while `r3 = r4 = 0` passes
      // with a plain name at both signs.
      if (op->kind == NodeKind::Assign && left->kind != NodeKind::Variable)
        return Fail("the left side of '=' must be a register name");
      left = MakeNode(op->kind, std::move(left), std::move(right));
    }
    return left;
  }

  std::unique_ptr<Node> ParseUnary()
  {
    // Counts the ParseUnary calls in progress and uncounts on every return path. Nested
    // parentheses, prefixes and arguments come through here, so the limit stops them before
    // SetDepth has a node to measure.
    struct Nesting
    {
      explicit Nesting(u32& depth) : m_depth(++depth) {}
      ~Nesting() { --m_depth; }
      u32& m_depth;
    } nesting(m_nesting);
    if (m_nesting > kMaxDepth)
      return TooDeep();
    SkipSpace();
    if (m_pos < m_text.size())
    {
      const char c = m_text[m_pos];
      const NodeKind kinds[] = {NodeKind::Negate, NodeKind::LogicalNot, NodeKind::BitNot};
      const std::string_view unary = "-!~";
      // "!=" is an operator, never a prefix.
      if (const size_t i = unary.find(c); i != std::string_view::npos)
      {
        ++m_pos;
        // The prefix takes just the operand after it, before any binary operator is looked at: -2
        // ** 2 is 4.
        auto operand = ParseUnary();
        return operand ? MakeNode(kinds[i], std::move(operand)) : nullptr;
      }
      if (c == '+')
      {
        ++m_pos;
        return ParseUnary();
      }
    }
    return ParsePrimary();
  }

  std::unique_ptr<Node> ParsePrimary()
  {
    SkipSpace();
    if (m_pos >= m_text.size())
      return Fail("unexpected end of the expression");
    const char c = m_text[m_pos];
    if (c == '(')
    {
      ++m_pos;
      auto inner = Parse(kLowestLevel);
      if (!inner)
        return nullptr;
      if (!Accept(")"))
        return Fail(fmt::format("expected ')' at column {}", m_pos + 1));
      return inner;
    }
    if (c == '"')
      return ParseText();
    if (std::isdigit(static_cast<unsigned char>(c)) || c == '.')
      return ParseNumber();
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_')
      return ParseName();
    return Fail(fmt::format("unexpected '{}' at column {}", c, m_pos + 1));
  }

  std::unique_ptr<Node> ParseNumber()
  {
    // Copied because strtoull and strtod need a terminated string, which a view does not promise.
    const std::string rest(m_text.substr(m_pos));
    char* end = nullptr;
    double value;
    if (rest.starts_with("0x") || rest.starts_with("0X"))
      value = static_cast<double>(std::strtoull(rest.c_str(), &end, 16));
    else
      value = std::strtod(rest.c_str(), &end);
    if (end == rest.c_str() || (rest.starts_with("0x") && end == rest.c_str() + 2))
      return Fail(fmt::format("bad number at column {}", m_pos + 1));
    m_pos += static_cast<size_t>(end - rest.c_str());
    // Rejects 12ab as one bad number instead of taking the 12 and leaving `ab` behind.
    if (m_pos < m_text.size() &&
        (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
    {
      return Fail(fmt::format("bad number at column {}", m_pos + 1));
    }
    auto node = std::make_unique<Node>();
    node->kind = NodeKind::Constant;
    node->number = value;
    return node;
  }

  std::unique_ptr<Node> ParseText()
  {
    const size_t start = m_pos++;
    std::string text;
    while (m_pos < m_text.size() && m_text[m_pos] != '"')
    {
      // The backslash is dropped and the character after it taken as it is, so an escaped quote
      // does not end the text.
      if (m_text[m_pos] == '\\' && m_pos + 1 < m_text.size())
        ++m_pos;
      text.push_back(m_text[m_pos++]);
    }
    if (m_pos >= m_text.size())
      return Fail(fmt::format("unterminated text starting at column {}", start + 1));
    ++m_pos;
    auto node = std::make_unique<Node>();
    node->kind = NodeKind::Text;
    node->text = std::move(text);
    return node;
  }

  std::unique_ptr<Node> ParseName()
  {
    const size_t start = m_pos;
    while (m_pos < m_text.size() &&
           (std::isalnum(static_cast<unsigned char>(m_text[m_pos])) || m_text[m_pos] == '_'))
    {
      ++m_pos;
    }
    const std::string name(m_text.substr(start, m_pos - start));
    if (Accept("("))
      return ParseCall(name, start);

    auto node = std::make_unique<Node>();
    node->kind = NodeKind::Variable;
    node->variable = GetVariable(name);
    return node;
  }

  // Entered with the opening parenthesis already consumed. The argument count is checked here, so
  // a wrong call is refused at parse time and the built-ins can index `args` freely up to their
  // arity.
  std::unique_ptr<Node> ParseCall(const std::string& name, size_t start)
  {
    const Expression::Function* function = nullptr;
    for (const auto& f : kFunctions)
    {
      if (f.name == name)
        function = &f;
    }
    if (function == nullptr)
      return Fail(fmt::format("unknown function '{}' at column {}", name, start + 1));
    auto node = std::make_unique<Node>();
    node->kind = NodeKind::Call;
    node->function = function;
    if (!Accept(")"))
    {
      do
      {
        auto arg = Parse(kArgumentLevel);
        if (!arg)
          return nullptr;
        node->args.push_back(std::move(arg));
      } while (Accept(","));
      if (!Accept(")"))
        return Fail(fmt::format("expected ')' at column {}", m_pos + 1));
    }
    if (node->args.size() != function->arity)
    {
      return Fail(fmt::format("'{}' takes {} argument{}, not {}", name, function->arity,
                              function->arity == 1 ? "" : "s", node->args.size()));
    }
    return SetDepth(std::move(node));
  }

  // Gives one Variable per name, however often it appears, so an assignment is seen by later uses.
  // The list holds separately allocated variables, so a pointer handed out earlier stays valid
  // when the list grows.
  Expression::Variable* GetVariable(const std::string& name)
  {
    for (const auto& variable : m_expression.m_variables)
    {
      if (variable->name == name)
        return variable.get();
    }
    auto variable = std::make_unique<Expression::Variable>();
    variable->name = name;
    m_expression.m_variables.push_back(std::move(variable));
    m_expression.m_bindings.push_back(BindRegister(name).value_or(Expression::Binding{}));
    return m_expression.m_variables.back().get();
  }

  std::string_view m_text;
  size_t m_pos = 0;
  u32 m_nesting = 0;
  Expression& m_expression;
  std::string m_error;
};

// Defaulted here because destroying the tree needs Node to be a complete type, and Node is defined
// above.
Expression::Expression() = default;
Expression::Expression(Expression&&) noexcept = default;
Expression& Expression::operator=(Expression&&) noexcept = default;
Expression::~Expression() = default;

// Returns nullopt on bad text and, if `error` is given, stores the reason there. Moving the
// finished expression out keeps the nodes' variable pointers valid, since the variables themselves
// do not move.
std::optional<Expression> Expression::TryParse(std::string_view text, std::string* error)
{
  Expression expression;
  expression.m_text = text;
  ExpressionParser parser(text, expression);
  expression.m_tree = parser.ParseAll();
  if (!expression.m_tree)
  {
    if (error != nullptr)
      *error = "Invalid condition: " + parser.GetError();
    return std::nullopt;
  }
  return expression;
}

// Truncates toward zero, with the cases a cast leaves undefined settled first: NaN is 0, and an
// infinity or a value outside s64 is the s64 maximum, whichever its sign.
s64 Expression::ToInteger(double value)
{
  if (std::isnan(value))
    return 0;
  if (std::isinf(value) || value >= 9223372036854775808.0 || value < -9223372036854775808.0)
    return std::numeric_limits<s64>::max();
  return static_cast<s64>(value);
}

// Collects the general and floating-point registers the condition names, one bit each: r3 and sp
// give a GPR mask of 0x8 | 0x2 = 0xA. Parsing settles the bindings, so later calls return at once.
void Expression::ComputeRegisterMasks()
{
  if (m_masks_ready)
    return;
  for (const Binding& binding : m_bindings)
  {
    if (binding.kind == BindingKind::GPR)
      m_gpr_mask |= 1u << (binding.index % 32);
    else if (binding.kind == BindingKind::FPR)
      m_fpr_mask |= 1u << (binding.index % 32);
  }
  m_masks_ready = true;
}

// Each bound register except PC is stored back whether or not the condition assigned it, so its
// value has to survive the trip through double; a 32-bit word does so exactly. The result is
// returned as it is, NaN included.
double Expression::Evaluate(Core::System& system) const
{
  PowerPC::PowerPCState& ppc = system.GetPPCState();
  for (size_t i = 0; i < m_variables.size(); ++i)
  {
    const Binding& b = m_bindings[i];
    double& value = m_variables[i]->value;
    switch (b.kind)
    {
    case BindingKind::Zero:
      value = 0;
      break;
    case BindingKind::GPR:
      value = ppc.gpr[b.index];
      break;
    case BindingKind::FPR:
      value = ppc.PS0AsDouble(b.index);
      break;
    case BindingKind::SPR:
      value = ppc.spr[b.index];
      break;
    case BindingKind::PC:
      value = ppc.pc;
      break;
    case BindingKind::MSR:
      value = ppc.msr;
      break;
    }
  }

  // The previous pointer is put back afterwards, so an evaluation started inside another on the
  // same thread leaves the outer one's system in place.
  Core::System* const previous = std::exchange(s_system, &system);
  const double result = EvaluateNode(*m_tree);
  s_system = previous;

  for (size_t i = 0; i < m_variables.size(); ++i)
  {
    const Binding& b = m_bindings[i];
    const double value = m_variables[i]->value;
    // Low 32 bits of the integer value: r3 = -1 stores 0xFFFFFFFF, and a NaN stores 0.
    const u32 word = static_cast<u32>(ToInteger(value));
    switch (b.kind)
    {
    case BindingKind::Zero:
    // An assignment to pc lasts for this evaluation alone.
    case BindingKind::PC:
      break;
    case BindingKind::GPR:
      ppc.gpr[b.index] = word;
      break;
    case BindingKind::FPR:
      ppc.SetPS0(b.index, value);
      break;
    case BindingKind::SPR:
      ppc.spr[b.index] = word;
      // The MMU is told after the store, so that the register already holds the new value.
      if (b.index == SPR_SDR)
        system.GetMMU().SDRUpdated();
      break;
    case BindingKind::MSR:
      ppc.msr = word;
      system.GetPowerPC().MSRUpdated();
      break;
    }
  }

  std::string variables;
  // Variables are checked besides the result, since a NaN can be assigned and then hidden by a
  // comparison that yields 0 or 1.
  bool has_nan = std::isnan(result);
  for (const auto& variable : m_variables)
  {
    variables += fmt::format("  {}={}", variable->name, variable->value);
    has_nan |= std::isnan(variable->value);
  }
  if (has_nan)
  {
    variables += "\nBreakpoint condition encountered a NaN";
    // No on-screen display in this build: the message goes to the log.
    NOTICE_LOG_FMT(MI, "Breakpoint condition has encountered a NaN.");
  }
  if (result != 0 || has_nan)
    NOTICE_LOG_FMT(MI, "Breakpoint condition returned: {}. Vars:{}", result, variables);
  return result;
}
