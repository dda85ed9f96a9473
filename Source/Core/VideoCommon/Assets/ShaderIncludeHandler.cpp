#include "VideoCommon/Assets/ShaderIncludeHandler.h"

#include <utility>

#include "Common/FileSystem/FileUtil.h"

namespace VideoCommon
{
namespace
{
std::string FolderOf(const std::string& path)
{
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}
} // namespace

ShaderIncludeHandler::ShaderIncludeHandler(std::vector<std::string> roots)
    : m_roots(std::move(roots))
{
}

ShaderIncludeHandler::~ShaderIncludeHandler() = default;

glslang::TShader::Includer::IncludeResult*
ShaderIncludeHandler::includeSystem(const char* header_name, const char* includer_name,
                                    size_t /*inclusion_depth*/)
{
  return Include(header_name ? header_name : "", includer_name ? includer_name : "", false);
}

glslang::TShader::Includer::IncludeResult*
ShaderIncludeHandler::includeLocal(const char* header_name, const char* includer_name,
                                   size_t /*inclusion_depth*/)
{
  return Include(header_name ? header_name : "", includer_name ? includer_name : "", true);
}

glslang::TShader::Includer::IncludeResult*
ShaderIncludeHandler::Include(const std::string& header_name, const std::string& includer_name,
                              bool local)
{
  // Absolute names would reach outside the shader folders.
  if (header_name.empty() || header_name.front() == '/')
    return nullptr;

  std::vector<std::string> candidates;
  // The including file's name is the path it was found under, so a nested include is looked up
  // beside it.
  if (local && !FolderOf(includer_name).empty())
    candidates.push_back(FolderOf(includer_name) + header_name);
  for (const std::string& root : m_roots)
    candidates.push_back(root + header_name);

  for (const std::string& path : candidates)
  {
    if (IncludeResult* result = Load(path))
      return result;
  }
  return nullptr;
}

glslang::TShader::Includer::IncludeResult* ShaderIncludeHandler::Load(const std::string& path)
{
  auto it = m_files.find(path);
  if (it == m_files.end())
  {
    if (!File::IsFile(path))
      return nullptr;
    auto text = std::make_unique<std::string>();
    if (!File::ReadFileToString(path, *text))
      return nullptr;
    it = m_files.emplace(path, std::move(text)).first;
  }
  const std::string& text = *it->second;
  // The compiler reads the text up to its length; the string also ends in a NUL.
  m_results.push_back(
      std::make_unique<IncludeResult>(it->first, text.c_str(), text.size(), nullptr));
  return m_results.back().get();
}
} // namespace VideoCommon
