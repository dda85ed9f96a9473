#include "Common/Text/ScopedCLocale.h"

#include <clocale>

#include <locale.h>

namespace Common
{
namespace
{
locale_t ClassicLocale()
{
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return c_locale;
}
} // namespace

ScopedCLocale::ScopedCLocale()
{
  if (const locale_t c_locale = ClassicLocale())
    m_previous = uselocale(c_locale);
}

ScopedCLocale::~ScopedCLocale()
{
  if (m_previous != nullptr)
    uselocale(static_cast<locale_t>(m_previous));
}
} // namespace Common
