#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <glslang/Public/ShaderLang.h>

namespace VideoCommon
{
// Resolves the #include lines of user shaders against root folders searched in order. Included
// files are read once and kept, as are the results handed to the compiler.
class ShaderIncludeHandler final : public glslang::TShader::Includer
{
public:
  explicit ShaderIncludeHandler(std::vector<std::string> roots);
  ~ShaderIncludeHandler() override;

  // #include <name>: the roots only.
  IncludeResult* includeSystem(const char* header_name, const char* includer_name,
                               size_t inclusion_depth) override;
  // #include "name": beside the including file first, then the roots.
  IncludeResult* includeLocal(const char* header_name, const char* includer_name,
                              size_t inclusion_depth) override;
  // The results stay with the handler until it is destroyed.
  void releaseInclude(IncludeResult*) override {}

private:
  IncludeResult* Include(const std::string& header_name, const std::string& includer_name,
                         bool local);
  IncludeResult* Load(const std::string& path);

  std::vector<std::string> m_roots;
  // By the path the file was found under.
  std::map<std::string, std::unique_ptr<std::string>> m_files;
  std::vector<std::unique_ptr<IncludeResult>> m_results;
};
} // namespace VideoCommon
