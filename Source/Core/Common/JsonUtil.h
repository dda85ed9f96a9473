#pragma once

#include <optional>
#include <string>

#include <picojson.h>

namespace Common
{
// True when the file was read and parsed; `error` gets the parser's message (empty on
// success). When the file cannot be read, both outputs stay untouched.
bool JsonFromFile(const std::string& path, picojson::value* root, std::string* error);

// The member's text when it exists and is a JSON string.
std::optional<std::string> ReadStringFromJson(const picojson::object& obj, const std::string& key);
} // namespace Common
