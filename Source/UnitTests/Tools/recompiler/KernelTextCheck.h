#pragma once

// Reading a kernel's C code back, as the tests' check of the operations the generator records
// for it (the generator itself never reads its text back).

#include <cctype>
#include <string_view>

namespace KernelTextCheck
{
inline bool IsNameChar(char c)
{
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

template <typename Found>
inline bool AnyOccurrence(std::string_view text, std::string_view name, Found found)
{
  if (name.empty())
    return false;
  for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1))
  {
    const size_t end = at + name.size();
    if ((at > 0 && IsNameChar(text[at - 1])) || (end < text.size() && IsNameChar(text[end])))
      continue;
    if (found(at, end))
      return true;
  }
  return false;
}

// Whether text names the identifier (a whole one, never a longer name that holds it).
inline bool MentionsName(std::string_view text, std::string_view name)
{
  return AnyOccurrence(text, name, [](size_t, size_t) { return true; });
}

// Whether the identifier may be changed somewhere in text: assigned in any way (an FPR half's
// value too), incremented or decremented, or its address taken.
inline bool AssignsName(std::string_view text, std::string_view name)
{
  return AnyOccurrence(
      text, name,
      [text](size_t at, size_t end)
      {
        size_t before = at;
        while (before > 0 && text[before - 1] == ' ')
          --before;
        if (before > 0 && text[before - 1] == '&')
          return true;
        if (before > 1 &&
            (text.compare(before - 2, 2, "++") == 0 || text.compare(before - 2, 2, "--") == 0))
          return true;
        if (text.compare(end, 2, ".v") == 0)
          end += 2;
        while (end < text.size() && text[end] == ' ')
          ++end;
        const std::string_view rest = text.substr(end, 3);
        if (rest.starts_with("++") || rest.starts_with("--") || rest.starts_with("<<=") ||
            rest.starts_with(">>=") || (rest.starts_with("=") && !rest.starts_with("==")))
          return true;
        return rest.size() >= 2 && rest[1] == '=' &&
               std::string_view("+-*/%&|^").find(rest[0]) != std::string_view::npos;
      });
}

} // namespace KernelTextCheck
