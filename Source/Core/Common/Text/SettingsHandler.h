#pragma once

#include <array>
#include <string>
#include <string_view>

#include "Common/CommonTypes.h"

namespace Common
{
// Builds and reads the console's scrambled 256-byte "setting.txt".
class SettingsHandler
{
public:
  static constexpr size_t SETTINGS_SIZE = 0x100;
  // The console's own starting key for this file.
  static constexpr u32 INITIAL_SEED = 0x73B5DBFA;
  using Buffer = std::array<u8, SETTINGS_SIZE>;

  SettingsHandler();

  void AddSetting(std::string_view key, std::string_view value);
  // Appends one line; a line whose scrambled form would hold a NUL byte is moved behind
  // extra LF bytes until it does not.
  void WriteLine(std::string_view line);

  const Buffer& GetBytes() const { return m_buffer; }

  static std::string Decode(const Buffer& buffer);
  static std::string GetValue(std::string_view data, std::string_view key);
  static std::string GenerateSerialNumber();
  static std::string FormatSerialNumber(u64 seconds_since_epoch);

private:
  void WriteByte(u8 byte);

  Buffer m_buffer{};
  u32 m_position = 0;
  u32 m_key = INITIAL_SEED;
};
} // namespace Common
