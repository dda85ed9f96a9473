/*
 * Tests the extension loader against a made-up driver, then its table against the published
 * registry. The fake answers version and extension queries and hands out a distinct address per
 * function name, so comparing a loaded pointer with Address(name) shows which name the loader
 * asked for. Init stores the pointers and the supported names globally, and Version, Supports and
 * RequirementsMet answer from the latest Init. Only the loader's own queries are real functions
 * here; the other loaded pointers lead to strings and must never be called.
 */
#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLEntryPointTable.h"
#include "Common/GL/GLExtensions/GLExtensions.h"

namespace
{
// A driver that exists only as its answers: a version, an extension list and an address for
// every entry point it is asked for (those the loader calls itself answer for real).
class FakeDriver final : public GLContext
{
public:
  // The loop reads the member because the parameter has been moved from. The joined string is the
  // older form of the list, with a space after each name: {"A", "C"} gives "A C ".
  FakeDriver(int major, int minor, bool gles, std::vector<std::string> extensions)
      : m_major(major), m_minor(minor), m_extensions(std::move(extensions))
  {
    m_opengl_mode = gles ? Mode::OpenGLES : Mode::OpenGL;
    for (const std::string& name : m_extensions)
      m_extension_string += name + " ";
    // GL entry points take no context argument, so the static functions find their driver here.
    // Only one FakeDriver may exist at a time: a second would take over the answers, and
    // destroying either would leave null.
    s_current = this;
  }
  ~FakeDriver() override { s_current = nullptr; }

  void* GetFuncAddress(const std::string& name) override
  {
    // The four queries are matched before the missing names, so Remove has no effect on them.
    if (name == "glGetIntegerv")
      return reinterpret_cast<void*>(&GetIntegerv);
    if (name == "glGetString")
      return reinterpret_cast<void*>(&GetString);
    if (name == "glGetStringi")
      return reinterpret_cast<void*>(&GetStringi);
    if (name == "glGetError")
      return reinterpret_cast<void*>(&GetError);
    if (m_missing.contains(name))
      return nullptr;
    return Address(name);
  }

  // The stand-in address of one entry point: stable and distinct per name.
  void* Address(const std::string& name)
  {
    // The address is that of the name's own string inside the set. Set elements do not move and a
    // repeated insert returns the existing one, so it stays the same until the driver is
    // destroyed. A name the loader never asked for gets a new address here, which cannot equal a
    // loaded pointer.
    return const_cast<std::string*>(&*m_addresses.insert(name).first);
  }
  // Takes effect on later lookups only, so it has to come before Init. The same goes for
  // FailVersionQuery.
  void Remove(const std::string& name) { m_missing.insert(name); }
  void FailVersionQuery() { m_version_error = true; }

private:
  static void APIENTRY GetIntegerv(GLenum name, GLint* value)
  {
    if (name == GL_MAJOR_VERSION || name == GL_MINOR_VERSION)
    {
      // Like a real driver that does not know the enum: the error is set and the caller's variable
      // is left unwritten.
      if (s_current->m_version_error)
      {
        s_current->m_error = GL_INVALID_ENUM;
        return;
      }
      *value = name == GL_MAJOR_VERSION ? s_current->m_major : s_current->m_minor;
    }
    else if (name == GL_NUM_EXTENSIONS)
    {
      *value = static_cast<GLint>(s_current->m_extensions.size());
    }
  }
  // Gives the extension list and null for other names, so the version can be learned only through
  // the integer query.
  static const GLubyte* APIENTRY GetString(GLenum name)
  {
    if (name != GL_EXTENSIONS)
      return nullptr;
    return reinterpret_cast<const GLubyte*>(s_current->m_extension_string.c_str());
  }
  static const GLubyte* APIENTRY GetStringi(GLenum name, GLuint index)
  {
    if (name != GL_EXTENSIONS || index >= s_current->m_extensions.size())
      return nullptr;
    return reinterpret_cast<const GLubyte*>(s_current->m_extensions[index].c_str());
  }
  // Reading the error also clears it, as in GL: after one failed query the first call returns
  // GL_INVALID_ENUM and the next GL_NO_ERROR.
  static GLenum APIENTRY GetError() { return std::exchange(s_current->m_error, GL_NO_ERROR); }

  static inline FakeDriver* s_current = nullptr;
  int m_major;
  int m_minor;
  std::vector<std::string> m_extensions;
  std::string m_extension_string;
  std::set<std::string> m_addresses;
  std::set<std::string> m_missing;
  bool m_version_error = false;
  GLenum m_error = GL_NO_ERROR;
};
} // namespace

TEST(GLExtensionsTest, RequirementStrings)
{
  // A and C are present, B and D are not; the table below relies on exactly this set.
  FakeDriver driver(3, 3, false, {"A", "C"});
  ASSERT_TRUE(GLExtensions::Init(driver));
  struct Case
  {
    const char* requirements;
    bool met;
  };
  // Terms apply strictly from left to right to a result that starts as true: a plain or "!" term
  // is and-ed, a "|" term is or-ed. "A B |C" goes true, false, true. The last row shows that "|"
  // does not open a separate group: "A !B |C" is true, and "!A" then still turns the whole to
  // false. The starting value is why "|B" holds although B is absent.
  const Case cases[] = {
      {"", true},
      {"A", true},
      {"B", false},
      {"!B", true},
      {"!A", false},
      {"A !B", true},
      {"A !C", false},
      {"A !C |C", true},
      {"B |C", true},
      {"B |D", false},
      {"A B |C", true},
      {"|B", true},
      {"A  !B", true},
      {"B !A |D", false},
      {"VERSION_3_3", true},
      {"VERSION_4_0", false},
      {"A !B |C !A", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(GLExtensions::RequirementsMet(c.requirements), c.met) << '"' << c.requirements << '"';
}

TEST(GLExtensionsTest, VersionTokensByContext)
{
  struct Case
  {
    int major;
    int minor;
    bool gles;
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
  // The extension lists are empty here, so each name comes from the version alone. Versions are
  // cumulative and also bring the extensions that became core: 4.3 supplies GL_ARB_copy_image and
  // VERSION_3_2 but not VERSION_4_4. Desktop and ES tokens are kept apart, so ES 3.0 has no
  // VERSION_GL.
  const Case cases[] = {
      {4, 6, false, {"VERSION_4_5", "GL_ARB_clip_control", "VERSION_3_0", "VERSION_GL"}, {}},
      {4, 3, false, {"VERSION_4_3", "GL_ARB_copy_image", "VERSION_3_2"}, {"VERSION_4_4"}},
      {3, 0, false, {"VERSION_3_0", "GL_ARB_vertex_array_object"}, {"VERSION_3_1"}},
      {2, 1, false, {"VERSION_GL"}, {"VERSION_3_0", "GL_ARB_map_buffer_range"}},
      {3, 0, true, {"VERSION_GLES_3", "VERSION_GLES_2"}, {"VERSION_GLES_3_1", "VERSION_GL"}},
      {3, 1, true, {"VERSION_GLES_3_1"}, {"VERSION_GLES_3_2"}},
      {3, 2, true, {"VERSION_GLES_3_2", "VERSION_GLES_3_1", "VERSION_GLES_3"}, {"VERSION_GL"}},
  };
  for (const Case& c : cases)
  {
    FakeDriver driver(c.major, c.minor, c.gles, {});
    ASSERT_TRUE(GLExtensions::Init(driver));
    EXPECT_EQ(GLExtensions::Version(), static_cast<u32>(100 * c.major + 10 * c.minor));
    for (const char* name : c.present)
      EXPECT_TRUE(GLExtensions::Supports(name)) << c.major << "." << c.minor << " " << name;
    for (const char* name : c.absent)
      EXPECT_FALSE(GLExtensions::Supports(name)) << c.major << "." << c.minor << " " << name;
  }
}

TEST(GLExtensionsTest, AliasRowsFillTheCoreVariable)
{
  {
    // Below 4.3 the ARB row fills the image copy and the NV row is skipped.
    FakeDriver driver(4, 2, false, {"GL_ARB_copy_image", "GL_NV_copy_image"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    // Several table rows can fill the same variable under different names. Both extensions are
    // offered, and the address without a suffix proves that the NV row did not overwrite it.
    EXPECT_EQ(reinterpret_cast<void*>(glCopyImageSubData), driver.Address("glCopyImageSubData"));
  }
  {
    FakeDriver driver(4, 2, false, {"GL_NV_copy_image"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    EXPECT_EQ(reinterpret_cast<void*>(glCopyImageSubData), driver.Address("glCopyImageSubDataNV"));
  }
  {
    // Below 3.0 the APPLE vertex arrays stand in; from 3.0 on the version brings the ARB ones.
    FakeDriver driver(2, 1, false, {"GL_APPLE_vertex_array_object"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    EXPECT_EQ(reinterpret_cast<void*>(glBindVertexArray), driver.Address("glBindVertexArrayAPPLE"));
    EXPECT_EQ(reinterpret_cast<void*>(glGenVertexArrays), driver.Address("glGenVertexArraysAPPLE"));
  }
  {
    FakeDriver driver(3, 0, false, {"GL_APPLE_vertex_array_object"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    // The APPLE extension is still listed, yet the name without a suffix has to win.
    EXPECT_EQ(reinterpret_cast<void*>(glBindVertexArray), driver.Address("glBindVertexArray"));
  }
  {
    // On 4.3 with KHR_debug the core debug rows load, once each.
    FakeDriver driver(4, 3, false, {"GL_KHR_debug"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    EXPECT_EQ(reinterpret_cast<void*>(glDebugMessageCallback),
              driver.Address("glDebugMessageCallback"));
    // The pointer alone would not reveal a second row that loads the same name, so the rows whose
    // requirements hold under this driver are counted.
    std::size_t rows = 0;
    for (const GLExtensions::EntryPointRow& row : GLExtensions::EntryPointTable())
    {
      if (std::strcmp(row.name, "glDebugMessageCallback") == 0 &&
          GLExtensions::RequirementsMet(row.requirements))
      {
        ++rows;
      }
    }
    EXPECT_EQ(rows, 1u);
  }
  {
    // ES 3.1 takes the KHR forms, and OES over EXT for the base-vertex draw.
    FakeDriver driver(
        3, 1, true,
        {"GL_KHR_debug", "GL_OES_draw_elements_base_vertex", "GL_EXT_draw_elements_base_vertex"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    EXPECT_EQ(reinterpret_cast<void*>(glDebugMessageCallback),
              driver.Address("glDebugMessageCallbackKHR"));
    // Both extensions are offered and their names differ only in the suffix, so the address tells
    // which one was taken.
    EXPECT_EQ(reinterpret_cast<void*>(glDrawElementsBaseVertex),
              driver.Address("glDrawElementsBaseVertexOES"));
  }
  {
    // ES 3.2 has buffer storage only as EXT.
    FakeDriver driver(3, 2, true, {"GL_EXT_buffer_storage"});
    ASSERT_TRUE(GLExtensions::Init(driver));
    EXPECT_EQ(reinterpret_cast<void*>(glBufferStorage), driver.Address("glBufferStorageEXT"));
    // Sample shading is core in ES 3.2, so it loads under its plain name next to the suffixed
    // buffer storage.
    EXPECT_EQ(reinterpret_cast<void*>(glMinSampleShading), driver.Address("glMinSampleShading"));
  }
}

TEST(GLExtensionsTest, AMissingEntryPointFailsInitAfterEveryRowWasTried)
{
  FakeDriver driver(4, 5, false, {});
  driver.Remove("glClear");
  EXPECT_FALSE(GLExtensions::Init(driver));
  EXPECT_EQ(glClear, nullptr);
  // glTextureBarrier arrived with 4.5, so its row lies behind the 1.0 to 2.1 block that holds
  // glClear. That it is loaded shows that the failure did not stop the loop.
  EXPECT_EQ(reinterpret_cast<void*>(glTextureBarrier), driver.Address("glTextureBarrier"));
}

TEST(GLExtensionsTest, AFailedVersionQueryIsTakenAsGL21)
{
  FakeDriver driver(4, 5, false, {"GL_ARB_sync"});
  // The driver would report 4.5, but the query now fails and the loader has to settle for 210. The
  // extension list must still be read, so GL_ARB_sync is found while the version tokens from 3.0
  // on are absent.
  driver.FailVersionQuery();
  ASSERT_TRUE(GLExtensions::Init(driver));
  EXPECT_EQ(GLExtensions::Version(), 210u);
  EXPECT_TRUE(GLExtensions::Supports("GL_ARB_sync"));
  EXPECT_FALSE(GLExtensions::Supports("VERSION_3_0"));
}

// The rows of OpenGL 1.0 to 2.1 are the published command lists of those versions, less the
// three Init loads itself.
TEST(GLExtensionsTest, LegacyRowsAreTheRegistrysCommandLists)
{
  std::ifstream file("/usr/share/khronos-api/gl.xml");
  ASSERT_TRUE(file) << "gl.xml of khronos-api is missing";
  std::stringstream text;
  text << file.rdbuf();
  const std::string xml = text.str();

  std::vector<std::string> expected;
  for (const char* version : {"1.0", "1.1", "1.2", "1.3", "1.4", "1.5", "2.0", "2.1"})
  {
    // Characters 0 and 2 are the two digits: "1.4" gives the name GL_VERSION_1_4. The closing
    // quote makes the match exact.
    const std::string open = std::string("<feature api=\"gl\" name=\"GL_VERSION_") + version[0] +
                             "_" + version[2] + "\"";
    const std::size_t start = xml.find(open);
    ASSERT_NE(start, std::string::npos) << version;
    const std::size_t end = xml.find("</feature>", start);
    // Walks the command names up to the end of this version's element. When no more are found,
    // find returns npos, which is larger than end and stops the loop too.
    for (std::size_t at = xml.find("<command name=\"", start); at < end;
         at = xml.find("<command name=\"", at + 1))
    {
      const std::size_t name_start = at + std::strlen("<command name=\"");
      std::string name = xml.substr(name_start, xml.find('"', name_start) - name_start);
      if (name != "glGetIntegerv" && name != "glGetString" && name != "glGetError")
        expected.push_back(name);
    }
  }
  // Fatal, because the loops below use 548 as the length of the legacy block.
  ASSERT_EQ(expected.size(), 548u);

  const auto table = GLExtensions::EntryPointTable();
  // Also fatal: it guarantees that the indexes up to 548 used below exist.
  ASSERT_EQ(table.size(), 939u);
  std::vector<std::string> legacy;
  for (std::size_t i = 0; i < 548; ++i)
  {
    const std::string requirements = table[i].requirements;
    // A legacy row needs desktop GL alone or has an ES alternative after it, as in "VERSION_GL
    // |VERSION_GLES_2".
    EXPECT_TRUE(requirements == "VERSION_GL" || requirements.rfind("VERSION_GL |", 0) == 0)
        << table[i].name;
    legacy.push_back(table[i].name);
  }
  // Only the contents are compared, not the order. Sorted vectors keep duplicates, so a command
  // listed twice would show up as well.
  std::sort(expected.begin(), expected.end());
  std::sort(legacy.begin(), legacy.end());
  EXPECT_EQ(legacy, expected);
  // With start position 0, rfind gives 0 or npos, so this says that row 548 begins with
  // VERSION_3_0 and the legacy block ends exactly there.
  EXPECT_NE(std::string(table[548].requirements).rfind("VERSION_3_0", 0), std::string::npos);

  std::map<std::string, int> es_marks;
  for (std::size_t i = 0; i < 548; ++i)
  {
    const std::string requirements = table[i].requirements;
    const std::size_t bar = requirements.find('|');
    // The key is the text after the bar: "VERSION_GL |VERSION_GLES_2" counts under
    // "VERSION_GLES_2". Rows for desktop GL only have no bar and are passed over.
    if (bar != std::string::npos)
      ++es_marks[requirements.substr(bar + 1)];
  }
  // A mark that never occurred would be created here with a count of 0 and fail the comparison.
  EXPECT_EQ(es_marks["VERSION_GLES_2"], 119);
  EXPECT_EQ(es_marks["VERSION_GLES_3"], 17);
  EXPECT_EQ(es_marks["VERSION_GLES_3_2"], 1);
}
