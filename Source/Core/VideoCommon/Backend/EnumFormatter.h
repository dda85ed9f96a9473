#pragma once

#include <array>
#include <string_view>

#include <fmt/format.h>

// Text forms of enum-valued register fields: "u" (default) "name (value)", "s" for generated
// shader text "0x..u /* name */", "n" the name alone. Values without a name are invalid.
template <auto LastMember> struct EnumFormatter
{
  constexpr static std::size_t kCount = static_cast<std::size_t>(LastMember) + 1;
  using NameArray = std::array<const char*, kCount>;

  constexpr explicit EnumFormatter(const NameArray& names) : m_names(names) {}

  constexpr auto parse(fmt::format_parse_context& ctx)
  {
    auto it = ctx.begin();
    if (it != ctx.end() && (*it == 'u' || *it == 's' || *it == 'n'))
      m_format = *it++;
    return it;
  }

  template <typename T, typename FormatContext> auto format(const T& e, FormatContext& ctx) const
  {
    const auto value_s = static_cast<std::make_signed_t<std::underlying_type_t<T>>>(e);
    const auto value_u = static_cast<std::make_unsigned_t<std::underlying_type_t<T>>>(value_s);
    const bool has_name = value_s >= 0 && value_u < kCount && m_names[value_u] != nullptr;
    switch (m_format)
    {
    case 's':
      if (has_name)
        return fmt::format_to(ctx.out(), "{:#x}u /* {} */", value_u, m_names[value_u]);
      return fmt::format_to(ctx.out(), "{:#x}u /* Invalid */", value_u);
    case 'n':
      if (has_name)
        return fmt::format_to(ctx.out(), "{}", m_names[value_u]);
      return fmt::format_to(ctx.out(), "Invalid ({})", value_s);
    default:
      if (has_name)
        return fmt::format_to(ctx.out(), "{} ({})", m_names[value_u], value_s);
      return fmt::format_to(ctx.out(), "Invalid ({})", value_s);
    }
  }

private:
  NameArray m_names;
  char m_format = 'u';
};
