#include "Common/Text/ScopedCLocale.h"

#include <clocale>

#include <locale.h>

namespace Common
{
ScopedCLocale::ScopedCLocale()
{
  // A per-thread locale keeps the change away from every other thread.
  m_previous_mode = _configthreadlocale(_ENABLE_PER_THREAD_LOCALE);
  if (const char* name = std::setlocale(LC_ALL, nullptr))
    m_previous_name = name;
  std::setlocale(LC_ALL, "C");
}

ScopedCLocale::~ScopedCLocale()
{
  if (!m_previous_name.empty())
    std::setlocale(LC_ALL, m_previous_name.c_str());
  if (m_previous_mode > 0)
    _configthreadlocale(m_previous_mode);
}
} // namespace Common
