#include "Common/JsonUtil.h"

#include "Common/FileUtil.h"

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
  error->clear();
  try
  {
    picojson::parse(*root, content.begin(), content.end(), error);
  }
  catch (const std::exception& e)
  {
    *error = e.what();
    if (error->empty())
      *error = "malformed number";
  }
  return error->empty();
}

std::optional<std::string> ReadStringFromJson(const picojson::object& obj, const std::string& key)
{
  const auto it = obj.find(key);
  if (it == obj.end() || !it->second.is<std::string>())
    return std::nullopt;
  return it->second.get<std::string>();
}
} // namespace Common
