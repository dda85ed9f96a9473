#pragma once

#include <list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "Common/Text/StringUtil.h"

namespace Common
{
// An INI document: ordered sections of key/value pairs and raw lines (codes, comments). Names
// and keys compare ignoring ASCII case; the first spelling seen is kept.
class IniFile
{
public:
  class Section
  {
  public:
    using ValueMap = std::map<std::string, std::string, CaseInsensitiveLess>;

    // The "no default" argument of Get, told apart from an explicit empty default by identity.
    static const std::string& NoDefault();

    Section() = default;
    explicit Section(std::string name);

    bool Exists(std::string_view key) const;
    bool Get(std::string_view key, std::string* value,
             const std::string& default_value = NoDefault()) const;
    void Set(std::string_view key, std::string value);
    bool Delete(std::string_view key);

    const std::string& GetName() const { return m_name; }
    const ValueMap& GetValues() const { return m_values; }
    const std::vector<std::string>& GetLines() const { return m_lines; }

  private:
    friend class IniFile;

    std::string m_name;
    std::vector<std::string> m_keys_order;
    ValueMap m_values;
    std::vector<std::string> m_lines;
  };

  IniFile();
  ~IniFile();

  bool Load(const std::string& path, bool keep_current_data = false);
  // Writes through a temporary file renamed over the target; false leaves the target as it was.
  bool Save(const std::string& path);

  Section* GetSection(std::string_view section_name);
  const Section* GetSection(std::string_view section_name) const;
  Section* GetOrCreateSection(std::string_view section_name);
  bool DeleteKey(std::string_view section_name, std::string_view key);
  // The section's raw lines, trimmed; with remove_comments, '#' and what follows are dropped.
  bool GetLines(std::string_view section_name, std::vector<std::string>* lines,
                bool remove_comments = true) const;

  const std::list<Section>& GetSections() const { return m_sections; }

  // Splits "key = value"; comment lines and lines without '=' leave both outputs untouched.
  static void ParseLine(std::string_view line, std::string* key, std::string* value);

private:
  bool WriteTo(const std::string& temp_path) const;

  // A list keeps sections at fixed addresses while others are added.
  std::list<Section> m_sections;
};
} // namespace Common
