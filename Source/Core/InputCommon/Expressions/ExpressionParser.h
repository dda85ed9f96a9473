#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "InputCommon/Expressions/Expression.h"

namespace ciface::ExpressionParser
{
class Token
{
public:
  Token(TokenType type_, std::string data_ = {}) : type(type_), data(std::move(data_)) {}

  TokenType type;
  std::string data;
  // Bytes of the text the token covers, quotes and delimiters included.
  std::size_t string_position = 0;
  std::size_t string_length = 0;
};

enum class ParseStatus
{
  Successful = 0,
  SyntaxError = 1,
  EmptyExpression = 2,
};

class ParseResult
{
public:
  static ParseResult MakeEmptyResult();
  static ParseResult MakeSuccessfulResult(std::unique_ptr<Expression>&& expr);
  static ParseResult MakeErrorResult(Token token, std::string description);

  ParseStatus status = ParseStatus::EmptyExpression;
  std::unique_ptr<Expression> expr;
  std::optional<Token> token;
  std::optional<std::string> description;
};

class Lexer
{
public:
  explicit Lexer(std::string expr);
  Token NextToken();
  std::size_t Position() const { return m_it; }

private:
  Token GetDelimitedToken(TokenType type, char delimiter);
  Token GetWordToken(TokenType type, std::size_t start);
  Token GetNumberToken();

  const std::string m_expr;
  std::size_t m_it = 0;
};

// Deeper nesting of parentheses, argument lists and unary operators than this is refused as a
// syntax error: binding texts come from shared files, and each level costs the parser stack.
constexpr int kMaxNestingDepth = 256;
// Operators chained at one level deepen the tree just the same (it is evaluated and destroyed
// recursively), so one expression holds at most this many.
constexpr int kMaxOperators = 4096;

ParseResult TokenizeAndParse(const std::string& text);
// The entry point: an error result still carries the whole text as one control name.
ParseResult ParseExpression(const std::string& text);
} // namespace ciface::ExpressionParser
