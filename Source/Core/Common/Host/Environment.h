#pragma once

#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace Common
{
// The process environment as a program's start-up read it, once. The start-up turns it into
// the option records it hands to the subsystems, so they need not read the environment.
class Environment
{
public:
  Environment() = default;
  // For tests and for programs that choose their own variables.
  Environment(std::initializer_list<std::pair<const std::string, std::string>> values);

  static Environment FromProcess();

  // The value, or null when the variable is absent (an empty value is present).
  const char* Get(std::string_view name) const;
  bool Has(std::string_view name) const { return Get(name) != nullptr; }

private:
  // Adds one "NAME=value" definition; the first definition of a name wins, as getenv answers.
  void AddDefinition(std::string_view definition);

  std::map<std::string, std::string, std::less<>> m_values;
};
} // namespace Common
