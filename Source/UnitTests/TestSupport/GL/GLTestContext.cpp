/*
 * Creates a headless GL context for a test and turns driver errors into test failures. The driver
 * calls DebugCallback, which stores messages in the GLErrorRecorder, and ExpectNoErrors later
 * drains both that list and glGetError into gtest. GLTest ties one context to each test's run.
 * RunTestInChild restarts this same program for one test with extra environment variables, marked
 * by a variable that InGLChild looks for.
 */
#include "TestSupport/GL/GLTestContext.h"

#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "Common/Host/WindowSystemInfo.h"
#include "TestSupport/PeerProcess.h"

namespace
{
constexpr const char* kChildVariable = "VELMORA_GL_TEST_CHILD";

// Keeps errors of any severity and other messages only at high severity. The user pointer is the
// recorder that Install registered.
void APIENTRY DebugCallback(GLenum, GLenum type, GLuint id, GLenum severity, GLsizei,
                            const GLchar* message, const void* user)
{
  if (type != GL_DEBUG_TYPE_ERROR && severity != GL_DEBUG_SEVERITY_HIGH)
    return;
  auto* recorder = static_cast<GLErrorRecorder*>(const_cast<void*>(user));
  recorder->Record(fmt::format("GL debug error {}: {}", id, message ? message : ""));
}
} // namespace

void GLErrorRecorder::Install()
{
  // These are loaded function pointers, null when the context lacks them. The recorded text then
  // fails the test at the next ExpectNoErrors.
  if (!glDebugMessageCallback || !glDebugMessageControl)
  {
    Record("the context offers no debug output");
    return;
  }
  glEnable(GL_DEBUG_OUTPUT);
  // Synchronous output delivers a message before the GL call that caused it returns, so a
  // following Take cannot miss it.
  glEnable(GL_DEBUG_OUTPUT_SYNCHRONOUS);
  glDebugMessageControl(GL_DONT_CARE, GL_DONT_CARE, GL_DONT_CARE, 0, nullptr, GL_TRUE);
  glDebugMessageCallback(DebugCallback, this);
}

std::vector<std::string> GLErrorRecorder::Take()
{
  std::lock_guard lock(m_lock);
  return std::exchange(m_errors, {});
}

void GLErrorRecorder::Record(std::string message)
{
  std::lock_guard lock(m_lock);
  m_errors.push_back(std::move(message));
}

GLTestContext::GLTestContext() : GLTestContext(Options{}) {}

GLTestContext::GLTestContext(Options options)
{
#if defined(__SANITIZE_THREAD__)
  // llvmpipe's rasteriser threads synchronise in code the thread sanitizer does not see, which
  // it then reports as races; without them llvmpipe draws on the calling thread.
  setenv("LP_NUM_THREADS", "0", 1);
#endif
  m_context = GLContext::Create(WindowSystemInfo{}, false, options.core, options.prefer_gles);
  if (!m_context)
  {
    ADD_FAILURE() << "no headless EGL context on llvmpipe";
    return;
  }
  if (!GLExtensions::Init(*m_context))
  {
    ADD_FAILURE() << "the entry points of the headless context did not load";
    return;
  }
  m_errors.Install();
  m_ok = true;
}

GLTestContext::~GLTestContext()
{
  if (m_ok)
  {
    ExpectNoErrors();
    // m_errors is declared after m_context and so is destroyed first; a callback left registered
    // could write to a dead recorder while the context goes down.
    if (glDebugMessageCallback)
      glDebugMessageCallback(nullptr, nullptr);
  }
}

void GLTestContext::ExpectNoErrors()
{
  if (!m_ok)
    return;
  for (const std::string& error : m_errors.Take())
    ADD_FAILURE() << error;
  // GL may hold several error flags, and each call returns and clears one.
  for (GLenum error = glGetError(); error != GL_NO_ERROR; error = glGetError())
    ADD_FAILURE() << fmt::format("glGetError: {:#x}", error);
}

void GLTest::SetUp()
{
  m_gl = std::make_unique<GLTestContext>();
  // The failure is already recorded, so the skip only keeps the test body from using a missing
  // context.
  if (!m_gl->Ok())
    GTEST_SKIP() << "no OpenGL context (the failure is reported above)";
}

void GLTest::TearDown()
{
  m_gl.reset();
}

GLChildResult RunTestInChild(const std::string& test_name,
                             const std::vector<std::pair<std::string, std::string>>& environment)
{
  std::string command = fmt::format("env {}=1", kChildVariable);
  for (const auto& [name, value] : environment)
    command += fmt::format(" {}={}", name, TestPeer::ShellQuote(value));
  // Resolved here because inside the command /proc/self would name the process that reads it, not
  // this program.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // Standard error is folded into the output, so the child's failure messages come back in one
  // text.
  command += fmt::format(" {} --gtest_filter={} 2>&1", TestPeer::ShellQuote(self),
                         TestPeer::ShellQuote(test_name));
  const TestPeer::PeerResult result = TestPeer::RunCommand(command);
  return {result.out, result.status};
}

bool InGLChild()
{
  return std::getenv(kChildVariable) != nullptr;
}
