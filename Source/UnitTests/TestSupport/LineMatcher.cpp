/*
 * Queries run straight on the iterators of the caller's string_view, so the text need not be
 * copied or end in a null. The compiled expression is kept in Impl, and ToGroups copies the groups
 * into strings of their own, so a result stays valid after the text is gone.
 */
#include "TestSupport/LineMatcher.h"

#include <regex>

namespace TestSupport
{
namespace
{
using Iterator = std::string_view::const_iterator;

LineMatcher::Groups ToGroups(const std::match_results<Iterator>& match)
{
  LineMatcher::Groups groups;
  groups.reserve(match.size());
  // A capture that took no part keeps its slot, so the numbering holds: "(a)|(b)" on "b" gives
  // {"b", "", "b"}.
  for (const auto& group : match)
    groups.push_back(group.matched ? group.str() : std::string());
  return groups;
}
} // namespace

struct LineMatcher::Impl
{
  std::regex re;
};

// A malformed pattern throws std::regex_error here, before any query.
LineMatcher::LineMatcher(const std::string& pattern)
    : m_impl(std::make_unique<Impl>(Impl{std::regex(pattern)}))
{
}

// Defined here because unique_ptr can delete Impl only where the type is complete.
LineMatcher::~LineMatcher() = default;

std::optional<LineMatcher::Groups> LineMatcher::Match(std::string_view text) const
{
  std::match_results<Iterator> match;
  if (!std::regex_match(text.begin(), text.end(), match, m_impl->re))
    return std::nullopt;
  return ToGroups(match);
}

std::optional<LineMatcher::Groups> LineMatcher::Search(std::string_view text) const
{
  std::match_results<Iterator> match;
  if (!std::regex_search(text.begin(), text.end(), match, m_impl->re))
    return std::nullopt;
  return ToGroups(match);
}

std::vector<LineMatcher::Found> LineMatcher::FindAll(std::string_view text) const
{
  std::vector<Found> all;
  // The default-built `end` marks the end. Empty matches count too: "x*" on "ab" is found at 0, 1
  // and 2.
  for (std::regex_iterator<Iterator> it(text.begin(), text.end(), m_impl->re), end; it != end; ++it)
  {
    all.push_back({static_cast<size_t>(it->position(0)), ToGroups(*it)});
  }
  return all;
}

std::string LineMatcher::Replace(std::string_view text, const std::string& replacement) const
{
  std::string out;
  std::regex_replace(std::back_inserter(out), text.begin(), text.end(), m_impl->re, replacement);
  return out;
}
} // namespace TestSupport
