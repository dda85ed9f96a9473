#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <picojson.h>

namespace Common
{
// True when the file was read and parsed; `error` gets the parser's message (empty on
// success). When the file cannot be read, both outputs stay untouched.
bool JsonFromFile(const std::string& path, picojson::value* root, std::string* error);
// True when the text parsed; `error` gets the parser's message (empty on success). A number
// beyond a double's range (1e999), on which the parser throws, is such an error too.
bool JsonFromString(std::string_view content, picojson::value* root, std::string* error);

// The member's text when it exists and is a JSON string.
std::optional<std::string> ReadStringFromJson(const picojson::object& obj, const std::string& key);
} // namespace Common
