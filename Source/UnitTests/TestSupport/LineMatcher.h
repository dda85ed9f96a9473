#pragma once

// One regular expression (ECMAScript syntax), compiled once, behind a plain interface so that
// test files need not include <regex>.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace TestSupport
{
class LineMatcher
{
public:
  // The groups of one match: [0] the whole match, then each capture ("" when it took no part).
  using Groups = std::vector<std::string>;

  explicit LineMatcher(const std::string& pattern);
  ~LineMatcher();
  LineMatcher(const LineMatcher&) = delete;
  LineMatcher& operator=(const LineMatcher&) = delete;

  // The groups when the whole text matches.
  std::optional<Groups> Match(std::string_view text) const;
  bool Matches(std::string_view text) const { return Match(text).has_value(); }
  // The groups of the first match anywhere in the text.
  std::optional<Groups> Search(std::string_view text) const;
  struct Found
  {
    size_t position; // of the whole match (groups[0]) in the text
    Groups groups;
  };
  // Every non-overlapping match, in order.
  std::vector<Found> FindAll(std::string_view text) const;
  // The text with every match replaced ("$1" and the like name captures).
  std::string Replace(std::string_view text, const std::string& replacement) const;

private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};
} // namespace TestSupport
