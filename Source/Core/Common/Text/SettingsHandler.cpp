/*
 * Scrambles key=value lines into a fixed buffer and reads them back. Each byte is XORed with the
 * low byte of a key that then rotates left by one bit, so Decode has to start at byte 0 with the
 * same seed and step the key for every byte. GetValue works on the decoded text.
 */
#include "Common/Text/SettingsHandler.h"

#include <algorithm>
#include <bit>
#include <ctime>

#include <fmt/format.h>

namespace Common
{
SettingsHandler::SettingsHandler() = default;

void SettingsHandler::AddSetting(std::string_view key, std::string_view value)
{
  WriteLine(fmt::format("{}={}\r\n", key, value));
}

void SettingsHandler::WriteByte(u8 byte)
{
  if (m_position >= SETTINGS_SIZE)
    return;
  // From the seed the first key byte is 0xFA, so 'A' (0x41) is stored as 0xBB; the next key byte
  // is 0xF4.
  m_buffer[m_position++] = u8(byte ^ (m_key & 0xff));
  m_key = std::rotl(m_key, 1);
}

void SettingsHandler::WriteLine(std::string_view line)
{
  while (true)
  {
    const u32 old_position = m_position;
    const u32 old_key = m_key;
    for (const char c : line)
      WriteByte(u8(c));

    const auto begin = m_buffer.begin() + old_position;
    const auto end = m_buffer.begin() + m_position;
    // A character equal to its key byte scrambles to zero. Once the buffer is full the range is
    // empty, which ends the retries.
    if (std::find(begin, end, u8{0}) == end)
      return;

    // Shift the line by one byte and one key step, and try again.
    m_position = old_position;
    m_key = old_key;
    WriteByte('\n');
  }
}

std::string SettingsHandler::Decode(const Buffer& buffer)
{
  std::string decoded;
  decoded.reserve(SETTINGS_SIZE);
  u32 key = INITIAL_SEED;
  for (const u8 byte : buffer)
  {
    const char c = char(byte ^ (key & 0xff));
    // CR is dropped so that lines end in LF alone, but the key still steps.
    if (c != '\r')
      decoded += c;
    key = std::rotl(key, 1);
  }
  return decoded;
}

std::string SettingsHandler::GetValue(std::string_view data, std::string_view key)
{
  // Matching from a line break keeps a search for B from hitting AB=.
  const std::string needle = std::string(key) + "=";
  size_t start;
  if (const size_t line = data.find("\n" + needle); line != std::string_view::npos)
    start = line + 1 + needle.size();
  else if (data.find(needle) == 0)
    start = needle.size();
  else
    return {};

  const size_t end = data.find('\n', start);
  if (end != std::string_view::npos)
    return std::string(data.substr(start, end - start));
  // No line break follows: the value stops before the text's last character.
  if (start + 1 >= data.size())
    return {};
  return std::string(data.substr(start, data.size() - 1 - start));
}

std::string SettingsHandler::GenerateSerialNumber()
{
  return FormatSerialNumber(u64(std::time(nullptr)));
}

std::string SettingsHandler::FormatSerialNumber(u64 seconds_since_epoch)
{
  // Keeps the last nine digits, zeros included: 1000000005 becomes 000000005.
  return fmt::format("{:09}", seconds_since_epoch % 1000000000);
}
} // namespace Common
