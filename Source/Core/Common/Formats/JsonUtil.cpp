/*
 * Parses JSON text with picojson, from memory or from a file read whole first, and looks up string
 * members.
 */
#include "Common/Formats/JsonUtil.h"

#include <exception>

#include "Common/FileSystem/FileUtil.h"

namespace Common
{
bool JsonFromFile(const std::string& path, picojson::value* root, std::string* error)
{
  std::string content;
  if (!File::ReadFileToString(path, content))
    return false;
  return JsonFromString(content, root, error);
}

bool JsonFromString(std::string_view content, picojson::value* root, std::string* error)
{
  // Success is judged by error being empty, so an old message must go first.
  error->clear();
  // The parser throws on a number beyond the range of a double (such as 1e999).
  try
  {
    picojson::parse(*root, content.begin(), content.end(), error);
  }
  catch (const std::exception&)
  {
    *root = picojson::value();
    *error = "number out of range";
  }
  return error->empty();
}

// A missing key and a value of another type both give nullopt; an empty string counts as a value.
std::optional<std::string> ReadStringFromJson(const picojson::object& obj, const std::string& key)
{
  const auto it = obj.find(key);
  if (it == obj.end() || !it->second.is<std::string>())
    return std::nullopt;
  return it->second.get<std::string>();
}
} // namespace Common
