#include "Common/Host/Environment.h"

#include <unistd.h>

namespace Common
{
Environment Environment::FromProcess()
{
  Environment environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
    environment.AddDefinition(*entry);
  return environment;
}
} // namespace Common
