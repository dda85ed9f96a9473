#pragma once

// The common keys under which title keys are stored. They never ship with the program: the
// store reads them from the user's key file, one "role = hex" line each, and hands a key out
// by its role only.

#include <array>
#include <optional>
#include <string>

#include "Common/CommonTypes.h"

namespace IOS::ES
{
enum class CommonKeyRole : u8
{
  Standard = 0,
  Korean = 1,
};

using AESKey = std::array<u8, 16>;

// The role's name in the key file.
const char* GetCommonKeyRoleName(CommonKeyRole role);

// The key file in the user folder.
std::string GetDefaultKeyFilePath();

// Reads the keys from `path` (replacing those held); lines that cannot be parsed are logged by
// line number, never with their contents. The store is read from the default path on first
// use unless a file was loaded before.
void LoadCommonKeys(const std::string& path);

// The key of the role; absent (and the role logged) when the key file does not give it.
std::optional<AESKey> GetCommonKey(CommonKeyRole role);
} // namespace IOS::ES
