/*
 * Holds environment variables as a map, filled from given pairs or copied once from the process,
 * so later changes to the process environment do not show in it.
 */
#include "Common/Environment.h"

#include <unistd.h>

namespace Common
{
Environment::Environment(std::initializer_list<std::pair<const std::string, std::string>> values)
    : m_values(values)
{
}

Environment Environment::FromProcess()
{
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
  {
    const std::string_view text(*entry);
    const std::size_t equals = text.find('=');
    // An entry without '=' or with an empty name is skipped; "A=b=c" gives A the value "b=c".
    if (equals == std::string_view::npos || equals == 0)
      continue;
    // The first definition wins, as getenv answers.
    environment.m_values.emplace(std::string(text.substr(0, equals)),
                                 std::string(text.substr(equals + 1)));
  }
  return environment;
}

// The pointer refers to text inside the map, so it must not outlive this object.
const char* Environment::Get(std::string_view name) const
{
  const auto found = m_values.find(name);
  return found != m_values.end() ? found->second.c_str() : nullptr;
}
} // namespace Common
