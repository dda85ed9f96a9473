#include "VideoBackends/OGL/OGLShader.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{
using OGL::OGLShader;

// Answers from a table of file texts and records every request.
class TableIncluder final : public glslang::TShader::Includer
{
public:
  explicit TableIncluder(std::map<std::string, std::string> files) : m_files(std::move(files)) {}

  IncludeResult* includeSystem(const char* name, const char* includer, size_t depth) override
  {
    return Answer("system", name, includer, depth);
  }
  IncludeResult* includeLocal(const char* name, const char* includer, size_t depth) override
  {
    return Answer("local", name, includer, depth);
  }
  void releaseInclude(IncludeResult*) override {}

  std::vector<std::string> m_requests;

private:
  IncludeResult* Answer(const char* kind, const char* name, const char* includer, size_t depth)
  {
    if (m_requests.size() < 8)
      m_requests.push_back(std::string(kind) + " " + name + " from '" + includer + "' at " +
                           std::to_string(depth));
    const auto it = m_files.find(name);
    if (it == m_files.end())
      return nullptr;
    m_results.push_back(
        std::make_unique<IncludeResult>(it->first, it->second.data(), it->second.size(), nullptr));
    return m_results.back().get();
  }

  std::map<std::string, std::string> m_files;
  std::vector<std::unique_ptr<IncludeResult>> m_results;
};
} // namespace

TEST(OGLShaderIncludes, ResolvesIncludeLines)
{
  const std::map<std::string, std::string> files = {
      {"a.h", "A1\n#include \"b.h\""},
      {"b.h", "B"},
      {"", "EMPTY"},
      {"self.h", "#include \"self.h\""},
  };
  const struct
  {
    const char* name;
    const char* source;
    const char* expected;
    std::vector<std::string> requests;
  } cases[] = {
      {"no includes, last line unterminated", "x\n\ny", "x\n\ny\n", {}},
      {"system include, nested local one",
       "#include <a.h>\nz",
       "A1\nB\nz\n",
       {"system a.h from '' at 1", "local b.h from 'a.h' at 2"}},
      {"local include with blanks", "#include \t \"b.h\"", "B\n", {"local b.h from '' at 1"}},
      {"no closing bracket", "#include <a.h", "#include <a.h\n", {}},
      {"one double quote", "#include \"b.h", "#include \"b.h\n", {}},
      {"exactly the directive", "#include", "EMPTY\n", {"local  from '' at 1"}},
      {"other first character", "#include b.h", "EMPTY\n", {"local  from '' at 1"}},
      {"unknown file",
       "#include <none.h>\n",
       "#include <none.h>\n",
       {"system none.h from '' at 1"}},
      {"not a directive", "#includ <a.h>", "#includ <a.h>\n", {}},
  };
  for (const auto& c : cases)
  {
    SCOPED_TRACE(c.name);
    TableIncluder includer(files);
    EXPECT_EQ(OGLShader::ResolveIncludes(&includer, c.source, "", 1), c.expected);
    EXPECT_EQ(includer.m_requests, c.requests);
  }

  // A handler that answers none for the bare directive leaves the line as it was.
  TableIncluder without_empty(std::map<std::string, std::string>{{"b.h", "B"}});
  EXPECT_EQ(OGLShader::ResolveIncludes(&without_empty, "#include", "", 1), "#include\n");
}

TEST(OGLShaderIncludes, WithoutHandlerTheSourceIsUnchanged)
{
  EXPECT_EQ(OGLShader::ResolveIncludes(nullptr, "#include <a.h>\nx", "", 1), "#include <a.h>\nx");
}

// A file that includes itself stops nesting instead of exhausting the stack.
TEST(OGLShaderIncludes, SelfInclusionEnds)
{
  TableIncluder includer(std::map<std::string, std::string>{{"self.h", "#include \"self.h\""}});
  EXPECT_EQ(OGLShader::ResolveIncludes(&includer, "#include \"self.h\"", "", 1),
            "#include \"self.h\"\n");
}
