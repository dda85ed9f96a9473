/*
 * Stores variables in a map that is searched by string_view without building a string.
 */
#include "Common/Host/Environment.h"

namespace Common
{
Environment::Environment(std::initializer_list<std::pair<const std::string, std::string>> values)
    : m_values(values)
{
}

void Environment::AddDefinition(std::string_view definition)
{
  const std::size_t equals = definition.find('=');
  // Names are never empty; Windows keeps its per-drive folders as "=C:=C:\\...".
  if (equals == std::string_view::npos || equals == 0)
    return;
  // emplace leaves an existing name untouched. Only the first equals sign splits, so "A=b=c"
  // stores "b=c" under A.
  m_values.emplace(std::string(definition.substr(0, equals)),
                   std::string(definition.substr(equals + 1)));
}

const char* Environment::Get(std::string_view name) const
{
  const auto found = m_values.find(name);
  return found != m_values.end() ? found->second.c_str() : nullptr;
}
} // namespace Common
