#include "Common/Formats/IniFile.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "Common/CommonFuncs.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Text/StringUtil.h"

namespace Common
{
namespace
{
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Lines starting with these are codes, kept as raw lines even when they hold '='.
bool IsCodeLine(std::string_view line)
{
  return line[0] == '$' || line[0] == '*' || line[0] == '+';
}

// A value is read trimmed and with one pair of enclosing quotes removed; one that would not
// read back as itself (white space at an end, quotes of its own at both ends) is written
// inside quotes.
std::string ValueText(const std::string& value)
{
  if (StripQuotes(StripWhitespace(value)) == value)
    return value;
  return '"' + value + '"';
}

// Reads up to the next line feed; false at end of file or on a read error.
bool ReadLine(std::FILE* file, std::string* line)
{
  line->clear();
  int c;
  while ((c = std::fgetc(file)) != EOF)
  {
    if (c == '\n')
    {
      if (!line->empty() && line->back() == '\r')
        line->pop_back();
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
  return !line->empty() && !std::ferror(file);
}
} // namespace

const std::string& IniFile::Section::NoDefault()
{
  static const std::string s_no_default;
  return s_no_default;
}

IniFile::Section::Section(std::string name) : m_name(std::move(name)) {}

bool IniFile::Section::Exists(std::string_view key) const
{
  return m_values.find(key) != m_values.end();
}

bool IniFile::Section::Get(std::string_view key, std::string* value,
                           const std::string& default_value) const
{
  const auto it = m_values.find(key);
  if (it != m_values.end())
  {
    *value = it->second;
    return true;
  }
  if (&default_value != &NoDefault())
  {
    *value = default_value;
    return true;
  }
  return false;
}

void IniFile::Section::Set(std::string_view key, std::string value)
{
  const auto it = m_values.find(key);
  if (it != m_values.end())
  {
    it->second = std::move(value);
    return;
  }
  m_values.emplace(std::string(key), std::move(value));
  m_keys_order.emplace_back(key);
}

bool IniFile::Section::Delete(std::string_view key)
{
  const auto it = m_values.find(key);
  if (it == m_values.end())
    return false;
  m_values.erase(it);
  std::erase_if(m_keys_order,
                [key](const std::string& stored) { return CaseInsensitiveEquals(stored, key); });
  return true;
}

IniFile::IniFile() = default;
IniFile::~IniFile() = default;

void IniFile::ParseLine(std::string_view line, std::string* key, std::string* value)
{
  if (line.empty() || line[0] == '#')
    return;
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos)
    return;
  *key = StripWhitespace(line.substr(0, equals));
  if (value != nullptr)
    *value = StripQuotes(StripWhitespace(line.substr(equals + 1)));
}

IniFile::Section* IniFile::GetSection(std::string_view section_name)
{
  const auto it = std::find_if(m_sections.begin(), m_sections.end(),
                               [&](const Section& section)
                               { return CaseInsensitiveEquals(section.m_name, section_name); });
  return it == m_sections.end() ? nullptr : &*it;
}

const IniFile::Section* IniFile::GetSection(std::string_view section_name) const
{
  return const_cast<IniFile*>(this)->GetSection(section_name);
}

IniFile::Section* IniFile::GetOrCreateSection(std::string_view section_name)
{
  if (Section* section = GetSection(section_name))
    return section;
  return &m_sections.emplace_back(std::string(section_name));
}

bool IniFile::DeleteKey(std::string_view section_name, std::string_view key)
{
  Section* section = GetSection(section_name);
  return section != nullptr && section->Delete(key);
}

bool IniFile::GetLines(std::string_view section_name, std::vector<std::string>* lines,
                       bool remove_comments) const
{
  lines->clear();
  const Section* section = GetSection(section_name);
  if (section == nullptr)
    return false;

  for (const std::string& raw_line : section->m_lines)
  {
    std::string_view line = StripWhitespace(raw_line);
    if (remove_comments)
    {
      const std::size_t comment = line.find('#');
      if (comment == 0)
        continue;
      if (comment != std::string_view::npos)
        line = StripWhitespace(line.substr(0, comment));
    }
    lines->emplace_back(line);
  }
  return true;
}

bool IniFile::Load(const std::string& path, bool keep_current_data)
{
  if (!keep_current_data)
    m_sections.clear();

    // Opened without a lock: others may read and write the file meanwhile.
#ifdef _WIN32
  // The path as UTF-16; the C library there knows no close-on-exec mode ("e").
  std::FILE* file = _wfopen(UTF8ToWString(path).c_str(), L"rb");
#else
  std::FILE* file = std::fopen(UTF8ToNativeString(path).c_str(), "rbe");
#endif
  if (file == nullptr)
    return false;

  Section* current_section = nullptr;
  bool first_line = true;
  std::string line;
  while (ReadLine(file, &line))
  {
    if (first_line && line.starts_with(kByteOrderMark))
      line.erase(0, kByteOrderMark.size());
    first_line = false;

    if (line.empty())
      continue;

    if (line[0] == '[')
    {
      const std::size_t end = line.find(']');
      if (end != std::string::npos)
        current_section = GetOrCreateSection(std::string_view(line).substr(1, end - 1));
      continue;
    }
    if (current_section == nullptr)
      continue;

    std::string key, value;
    ParseLine(line, &key, &value);
    if ((!key.empty() || !value.empty()) && !IsCodeLine(line))
      current_section->Set(key, std::move(value));
    else
      current_section->m_lines.push_back(line);
  }

  const bool read_error = std::ferror(file) != 0;
  std::fclose(file);
  return !read_error;
}

bool IniFile::WriteTo(const std::string& temp_path) const
{
  File::IOFile file(temp_path, "wb");
  if (!file)
  {
    ERROR_LOG_FMT(COMMON, "Failed to open {} for writing: {}", temp_path, LastStrerrorString());
    return false;
  }

  // The good flag is sticky: one test after the last line covers every write and flush.
  const auto write_line = [&file](std::string_view text)
  {
    file.WriteBytes(text.data(), text.size());
    file.WriteBytes("\n", 1);
    file.Flush();
  };

  for (const Section& section : m_sections)
  {
    if (section.m_keys_order.empty() && section.m_lines.empty())
      continue;

    write_line("[" + section.m_name + "]");
    // Comments and other raw lines come first: where they stood among the keys is not kept.
    for (const std::string& line : section.m_lines)
      write_line(line);
    for (const std::string& key : section.m_keys_order)
    {
      // A key that would start a comment, a section or a code line is loaded from an indented
      // line; write it indented so that it loads back as the same key.
      const bool indent = !key.empty() && (key[0] == '#' || key[0] == '[' || IsCodeLine(key));
      write_line((indent ? " " : "") + key + " = " + ValueText(section.m_values.find(key)->second));
    }
  }

  const bool written = file.IsGood();
  const int write_error = errno;
  if (!file.Close() || !written)
  {
    ERROR_LOG_FMT(COMMON, "Failed to write {}: {}", temp_path,
                  GetWin32ErrorString(written ? errno : write_error));
    return false;
  }
  return true;
}

bool IniFile::Save(const std::string& path)
{
  const std::string temp_path = File::GetTempFilenameForAtomicWrite(path);
  if (!WriteTo(temp_path))
  {
    // A partly written file must never replace the user's settings.
    File::Delete(temp_path, true);
    return false;
  }
  return File::RenameSync(temp_path, path);
}
} // namespace Common
