/*
 * Turns a binding text into an expression tree in two passes. The text is first cut into a
 * complete token list, and a token that cannot be read ends the work before any parsing. The
 * parser then walks that list by recursive descent: ParseBinary handles operators by precedence,
 * ParseAtom handles operands, and they call each other through parentheses and argument lists.
 * Failures travel back as ParseResult values, so a caller checks the status before it uses the
 * expression. ParseExpression sits on top and adds the reading of the whole text as one control
 * name.
 */
#include "InputCommon/Expressions/ExpressionParser.h"

#include <utility>

#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "InputCommon/Expressions/FunctionExpression.h"

namespace ciface::ExpressionParser
{
namespace
{
// Classic-locale character classes: no byte from 0x80 up is a letter or a digit.
bool IsAsciiLetter(char c)
{
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char c)
{
  return c >= '0' && c <= '9';
}

bool IsWordCharacter(char c)
{
  return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '_';
}

// One or more digits, optionally a full stop and one or more digits.
bool IsNumberText(const std::string& text)
{
  std::size_t i = 0;
  while (i < text.size() && IsAsciiDigit(text[i]))
    ++i;
  if (i == 0)
    return false;
  if (i == text.size())
    return true;
  if (text[i] != '.')
    return false;
  // Marks the first position after the full stop. For "12.5" it is 3 and the scan ends at 4, so
  // the text passes; for "12." both are 3, no digit follows, and the text is refused.
  const std::size_t fraction = ++i;
  while (i < text.size() && IsAsciiDigit(text[i]))
    ++i;
  return i > fraction && i == text.size();
}

// Also serves as the test for an operator, with Invalid meaning "not one". The parser calls it a
// second time to turn the character kept in a compound assignment back into its operator.
TokenType OperatorOf(char c)
{
  switch (c)
  {
  case '&':
    return TokenType::And;
  case '|':
    return TokenType::Or;
  case '^':
    return TokenType::Xor;
  case '+':
    return TokenType::Add;
  case '-':
    return TokenType::Subtract;
  case '*':
    return TokenType::Multiply;
  case '/':
    return TokenType::Divide;
  case '%':
    return TokenType::Modulo;
  case ',':
    return TokenType::Comma;
  case '=':
    return TokenType::Assign;
  case '<':
    return TokenType::LessThan;
  case '>':
    return TokenType::GreaterThan;
  default:
    return TokenType::Invalid;
  }
}

// A lower number binds tighter: in 1 + 2 * 3 the product has 1 and the sum 2, so the product is
// grouped first. Types that are not listed get 999, which never passes the "less than limit" test
// in ParseBinary.
int Precedence(TokenType type)
{
  switch (type)
  {
  case TokenType::Multiply:
  case TokenType::Divide:
  case TokenType::Modulo:
    return 1;
  case TokenType::Add:
  case TokenType::Subtract:
    return 2;
  case TokenType::LessThan:
  case TokenType::GreaterThan:
    return 3;
  case TokenType::And:
    return 4;
  case TokenType::Xor:
    return 5;
  case TokenType::Or:
    return 6;
  case TokenType::Assign:
    return 7;
  case TokenType::Comma:
    return 8;
  default:
    return 999;
  }
}

// These two repeat the values Precedence gives to Assign and Comma, and kWholeExpression lies
// above every operator's value. Change them together with that table, or conditionals and argument
// lists will stop at the wrong operator.
constexpr int kConditionalPrecedence = 7;
constexpr int kCommaPrecedence = 8;
constexpr int kWholeExpression = 999;
} // namespace

// Relies on the default member values: the status is EmptyExpression and the expression is null.
ParseResult ParseResult::MakeEmptyResult()
{
  return {};
}

ParseResult ParseResult::MakeSuccessfulResult(std::unique_ptr<Expression>&& expr)
{
  ParseResult result;
  result.status = ParseStatus::Successful;
  result.expr = std::move(expr);
  return result;
}

// The expression stays null here; ParseExpression fills it in afterwards for its own callers.
ParseResult ParseResult::MakeErrorResult(Token token, std::string description)
{
  ParseResult result;
  result.status = ParseStatus::SyntaxError;
  result.token = std::move(token);
  result.description = std::move(description);
  return result;
}

Lexer::Lexer(std::string expr) : m_expr(std::move(expr)) {}

// Expects m_it just past the opening delimiter and leaves it just past the closing one. There is
// no escape, so the text cannot contain its own delimiter. A line break or the end of input before
// the closing delimiter makes the token Invalid.
Token Lexer::GetDelimitedToken(TokenType type, char delimiter)
{
  const std::size_t start = m_it;
  while (m_it < m_expr.size() && m_expr[m_it] != delimiter && m_expr[m_it] != '\n')
    ++m_it;
  if (m_it == m_expr.size() || m_expr[m_it] != delimiter)
    return Token(TokenType::Invalid);
  std::string text = m_expr.substr(start, m_it - start);
  ++m_it;
  return Token(type, std::move(text));
}

// The caller picks the start: a bareword passes m_it - 1 to keep its first letter, a variable
// passes m_it to leave out the '$'. A lone '$' therefore gives an empty name, which ParseAtom
// refuses.
Token Lexer::GetWordToken(TokenType type, std::size_t start)
{
  while (m_it < m_expr.size() && IsWordCharacter(m_expr[m_it]))
    ++m_it;
  return Token(type, m_expr.substr(start, m_it - start));
}

// Takes the longest run of digits and full stops before judging it, so "1.2.3" is one Invalid
// token and not two numbers side by side.
Token Lexer::GetNumberToken()
{
  const std::size_t start = m_it - 1;
  while (m_it < m_expr.size() && (IsAsciiDigit(m_expr[m_it]) || m_expr[m_it] == '.'))
    ++m_it;
  std::string text = m_expr.substr(start, m_it - start);
  if (!IsNumberText(text))
    return Token(TokenType::Invalid);
  return Token(TokenType::Literal, std::move(text));
}

Token Lexer::NextToken()
{
  // The position does not move here, so further calls keep returning EndOfInput.
  if (m_it == m_expr.size())
    return Token(TokenType::EndOfInput);

  const char c = m_expr[m_it++];
  const bool has_next = m_it < m_expr.size();

  // Must come before the operator lookup, which would read the '/' as a division. A comment that
  // is not closed makes the token Invalid.
  if (c == '/' && has_next && m_expr[m_it] == '*')
  {
    ++m_it;
    // "/*/" does not close itself: the search starts after the opening pair.
    const std::size_t end = m_expr.find("*/", m_it);
    if (end == std::string::npos)
      return Token(TokenType::Invalid);
    m_it = end + 2;
    return Token(TokenType::Comment);
  }

  const TokenType op = OperatorOf(c);
  if (op != TokenType::Invalid)
  {
    // The range test depends on the order in which TokenType declares its operators. A compound
    // assignment becomes an Assign token that carries the operator's character, while a plain '='
    // carries no data; ParseBinary tells them apart by that.
    if (op >= TokenType::And && op <= TokenType::Modulo && has_next && m_expr[m_it] == '=')
    {
      ++m_it;
      return Token(TokenType::Assign, std::string(1, c));
    }
    return Token(op);
  }

  switch (c)
  {
  case ' ':
  case '\t':
  case '\n':
  case '\r':
    return Token(TokenType::Whitespace);
  case '!':
    return Token(TokenType::Not);
  case '(':
    return Token(TokenType::LeftParen);
  case ')':
    return Token(TokenType::RightParen);
  case ':':
    return Token(TokenType::Colon);
  case '?':
    return Token(TokenType::Question);
  case '@':
    return Token(TokenType::Hotkey);
  case '$':
    return GetWordToken(TokenType::Variable, m_it);
  case '\'':
    return GetDelimitedToken(TokenType::Literal, '\'');
  case '`':
    return GetDelimitedToken(TokenType::Control, '`');
  default:
    break;
  }

  if (IsAsciiLetter(c))
    return GetWordToken(TokenType::Bareword, m_it - 1);
  if (IsAsciiDigit(c))
    return GetNumberToken();
  return Token(TokenType::Invalid);
}

namespace
{
// Holds the token list by reference, so the list must outlive the parser. It must also end with
// EndOfInput, because that token is what stops every scan.
class Parser
{
public:
  explicit Parser(const std::vector<Token>& tokens) : m_tokens(tokens) {}

  // One expression must use up all the tokens. In "1 2" the first literal parses well, but the 2
  // is left over and is reported as the error.
  ParseResult ParseAll()
  {
    ParseResult result = ParseBinary(kWholeExpression);
    if (result.status != ParseStatus::Successful)
      return result;
    const Token next = Peek();
    if (next.type == TokenType::EndOfInput)
      return result;
    return Error(next, "Expected end of expression.");
  }

private:
  static ParseResult Error(const Token& token, const char* message)
  {
    return ParseResult::MakeErrorResult(token, Common::TranslateString(message));
  }

  void SkipIgnored()
  {
    // No bounds check is needed: EndOfInput is neither whitespace nor comment, and Take never
    // steps past it.
    while (m_tokens[m_it].type == TokenType::Whitespace ||
           m_tokens[m_it].type == TokenType::Comment)
    {
      ++m_it;
    }
  }

  Token Peek()
  {
    SkipIgnored();
    return m_tokens[m_it];
  }

  // The end of input is never consumed.
  Token Take()
  {
    SkipIgnored();
    const Token& token = m_tokens[m_it];
    if (token.type != TokenType::EndOfInput)
      ++m_it;
    return token;
  }

  // Counts one level of recursion for as long as it lives.
  class Nesting
  {
  public:
    explicit Nesting(int& depth) : m_depth(depth) { ++m_depth; }
    ~Nesting() { --m_depth; }
    // A copy would run the destructor a second time and lower the depth below the true level.
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;

  private:
    int& m_depth;
  };

  bool TooDeep() const { return m_depth > kMaxNestingDepth; }
  static ParseResult TooDeepError(const Token& token)
  {
    return Error(token, "Expression nested too deeply.");
  }

  // Reads one operand, then keeps folding operators that bind tighter than limit into the tree on
  // its left. An operator that does not qualify is left unread for the caller, which is why the
  // loop looks with Peek and calls Take only once it has decided.
  ParseResult ParseBinary(int limit)
  {
    const Nesting nesting(m_depth);
    const Token first = Take();
    if (TooDeep())
      return TooDeepError(first);
    ParseResult lhs = ParseAtom(first);
    if (lhs.status != ParseStatus::Successful)
      return lhs;
    std::unique_ptr<Expression> left = std::move(lhs.expr);

    while (true)
    {
      const Token next = Peek();
      if (IsBinaryOperator(next.type))
      {
        const int precedence = Precedence(next.type);
        // The strict comparison groups equal operators to the left: in 1 - 2 - 3 the right side is
        // parsed with limit 2, stops at the second minus, and the result is (1 - 2) - 3. Assign
        // may also equal the limit, so a = b = c groups as a = (b = c).
        if (precedence < limit || (next.type == TokenType::Assign && precedence == limit))
        {
          // Depth does not catch a long chain such as 1 + 1 + 1, because the loop handles it at
          // one level of recursion. This count runs over the whole expression and is never
          // lowered.
          if (++m_operators > kMaxOperators)
            return TooDeepError(next);
          Take();
          ParseResult rhs = ParseBinary(precedence);
          if (rhs.status != ParseStatus::Successful)
            return rhs;
          if (next.type == TokenType::Assign && !next.data.empty())
          {
            left = std::make_unique<CompoundAssignmentExpression>(
                OperatorOf(next.data[0]), std::move(left), std::move(rhs.expr));
          }
          else
          {
            left = std::make_unique<BinaryOperatorExpression>(next.type, std::move(left),
                                                              std::move(rhs.expr));
          }
          continue;
        }
      }
      // Only limits of 7 and above admit a conditional. In a + b ? c : d the right side of the sum
      // has limit 2 and leaves the question mark, so the sum is the condition; in a = b ? c : d
      // the assignment's right side has limit 7 and takes the whole conditional.
      if (next.type == TokenType::Question && limit >= kConditionalPrecedence)
      {
        if (++m_operators > kMaxOperators)
          return TooDeepError(next);
        Take();
        // With limit 7 both branches may hold an assignment or another conditional, but a comma
        // operator needs parentheses.
        ParseResult when_true = ParseBinary(kConditionalPrecedence);
        if (when_true.status != ParseStatus::Successful)
          return when_true;
        const Token colon = Take();
        if (colon.type != TokenType::Colon)
          return Error(colon, "Expected colon.");
        ParseResult when_false = ParseBinary(kConditionalPrecedence);
        if (when_false.status != ParseStatus::Successful)
          return when_false;
        // Builds the same object as a written if(a, b, c), so both forms evaluate alike. The name
        // must stay in the function table, as the result is used without a null check.
        std::unique_ptr<FunctionExpression> conditional = MakeFunctionExpression("if");
        std::vector<std::unique_ptr<Expression>> args;
        args.push_back(std::move(left));
        args.push_back(std::move(when_true.expr));
        args.push_back(std::move(when_false.expr));
        conditional->SetArguments(std::move(args));
        left = std::move(conditional);
        continue;
      }
      return ParseResult::MakeSuccessfulResult(std::move(left));
    }
  }

  // Prefix operators are ordinary functions under a fixed name. That name must exist in the
  // function table, because ParseArguments uses the function without a null check.
  ParseResult ParseFunction(const char* name, const Token& token)
  {
    return ParseArguments(name, MakeFunctionExpression(name), token);
  }

  // The token has already been taken by the caller; further tokens are read only for forms that
  // need them.
  ParseResult ParseAtom(const Token& token)
  {
    switch (token.type)
    {
    case TokenType::LeftParen:
      return ParseParenthesized();
    case TokenType::Not:
      return ParseFunction("not", token);
    case TokenType::Add:
      return ParseFunction("plus", token);
    case TokenType::Subtract:
      return ParseFunction("minus", token);
    case TokenType::Control:
      return ParseResult::MakeSuccessfulResult(
          std::make_unique<ControlExpression>(QualifiedControlName::FromString(token.data)));
    case TokenType::Literal:
    {
      // Quoted literals arrive here without having passed IsNumberText, so the conversion can
      // still fail.
      double value;
      if (!Common::TryParse(token.data, &value))
        return Error(token, "Invalid literal.");
      return ParseResult::MakeSuccessfulResult(std::make_unique<NumberExpression>(value));
    }
    case TokenType::Variable:
      if (token.data.empty())
        return Error(token, "Expected variable name.");
      return ParseResult::MakeSuccessfulResult(std::make_unique<VariableExpression>(token.data));
    case TokenType::Bareword:
      // Function names win over control names. An input that is spelled like a function has to be
      // written between backticks to be read as a control here.
      if (auto function = MakeFunctionExpression(token.data))
        return ParseArguments(token.data, std::move(function), token);
      return ParseResult::MakeSuccessfulResult(
          std::make_unique<ControlExpression>(QualifiedControlName::FromString(token.data)));
    case TokenType::Hotkey:
      return ParseHotkey();
    default:
      return Error(token, "Expected start of expression.");
    }
  }

  // The limit is the widest one, so a comma inside plain parentheses is an operator, not a
  // separator.
  ParseResult ParseParenthesized()
  {
    ParseResult inner = ParseBinary(kWholeExpression);
    if (inner.status != ParseStatus::Successful)
      return inner;
    const Token close = Take();
    if (close.type != TokenType::RightParen)
      return Error(close, "Expected closing paren.");
    return inner;
  }

  // Accepts either a parenthesized list or a single bare operand, then lets the function judge the
  // count. Ownership of the function passes in and goes out again with the result; on an error it
  // is destroyed here.
  ParseResult ParseArguments(const std::string& name, std::unique_ptr<FunctionExpression> function,
                             const Token& function_token)
  {
    const Nesting nesting(m_depth);
    std::vector<std::unique_ptr<Expression>> args;
    const Token first = Take();
    if (TooDeep())
      return TooDeepError(first);
    if (first.type == TokenType::LeftParen)
    {
      if (Peek().type == TokenType::RightParen)
      {
        Take();
      }
      else
      {
        while (true)
        {
          // The comma's own precedence as limit keeps the comma out of the argument, leaving it to
          // be read as the separator below. After a comma another argument is required, so
          // "min(1,)" fails at the closing parenthesis.
          ParseResult arg = ParseBinary(kCommaPrecedence);
          if (arg.status != ParseStatus::Successful)
            return arg;
          args.push_back(std::move(arg.expr));
          const Token separator = Take();
          if (separator.type == TokenType::RightParen)
            break;
          if (separator.type != TokenType::Comma)
            return Error(separator, "Expected closing paren.");
        }
      }
    }
    else
    {
      // Only one atom is taken, so prefix operators and bare calls bind tighter than any binary
      // operator: "-a * b" is (-a) * b, and "sin 1 + 2" is sin(1) + 2.
      ParseResult arg = ParseAtom(first);
      if (arg.status != ParseStatus::Successful)
        return arg;
      args.push_back(std::move(arg.expr));
    }

    function->SetArguments(std::move(args));
    // A value here means failure and holds the help text. For "min(1)" it is "a, b", and the
    // message ends in "min(a, b)", reported at the function's name.
    if (const ArgumentValidation help = function->ValidateArguments())
    {
      return ParseResult::MakeErrorResult(
          function_token,
          Common::FormatTranslated("Expected arguments: {0}", name + "(" + *help + ")"));
    }
    return ParseResult::MakeSuccessfulResult(std::move(function));
  }

  // The plus sign is a separator here and builds no sum. At least one name is required, so "@()"
  // is an error and the list of inputs is never empty.
  ParseResult ParseHotkey()
  {
    const Token open = Take();
    if (open.type != TokenType::LeftParen)
      return Error(open, "Expected opening paren.");

    std::vector<std::unique_ptr<ControlExpression>> inputs;
    while (true)
    {
      const Token name = Take();
      // A bareword here always names an input, even one spelled like a function.
      if (name.type != TokenType::Control && name.type != TokenType::Bareword)
        return Error(name, "Expected name of input.");
      inputs.push_back(
          std::make_unique<ControlExpression>(QualifiedControlName::FromString(name.data)));
      const Token separator = Take();
      if (separator.type == TokenType::RightParen)
        break;
      if (separator.type != TokenType::Add)
        return Error(separator, "Expected + or closing paren.");
    }
    return ParseResult::MakeSuccessfulResult(std::make_unique<HotkeyExpression>(std::move(inputs)));
  }

  const std::vector<Token>& m_tokens;
  std::size_t m_it = 0;
  // Current recursion level, raised and lowered by Nesting. A call with parentheses costs two
  // levels for each argument, one in ParseArguments and one in ParseBinary.
  int m_depth = 0;
  int m_operators = 0;
};
} // namespace

// The parser starts only after EndOfInput has been stored, which gives it the terminator it relies
// on.
ParseResult TokenizeAndParse(const std::string& text)
{
  Lexer lexer(text);
  std::vector<Token> tokens;
  while (true)
  {
    const std::size_t start = lexer.Position();
    Token token = lexer.NextToken();
    // The lexer does not know these fields, so they are taken from its position before and after
    // the call: in "a+b" the plus gets position 1 and length 1.
    token.string_position = start;
    token.string_length = lexer.Position() - start;
    const TokenType type = token.type;
    tokens.push_back(std::move(token));

    if (type == TokenType::Invalid)
      return ParseResult::MakeErrorResult(Token(TokenType::Invalid),
                                          Common::TranslateString("Tokenizing failed."));
    if (type == TokenType::EndOfInput)
      return Parser(tokens).ParseAll();
  }
}

ParseResult ParseExpression(const std::string& text)
{
  if (Common::StripWhitespace(text).empty())
    return ParseResult::MakeEmptyResult();

  // Uses the raw text as the control name without splitting it through FromString. It is built
  // before parsing because both outcomes below need it.
  QualifiedControlName whole_name;
  whole_name.control_name = text;
  auto bare_name = std::make_unique<ControlExpression>(std::move(whole_name));

  ParseResult result = TokenizeAndParse(text);
  if (result.status != ParseStatus::Successful)
  {
    result.expr = std::move(bare_name);
    return result;
  }
  result.expr = std::make_unique<FallbackExpression>(std::move(bare_name), std::move(result.expr));
  return result;
}
} // namespace ciface::ExpressionParser
