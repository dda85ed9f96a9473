#pragma once

// OpenGL on llvmpipe for tests: a headless EGL context (Mesa's surfaceless platform), current on
// the creating thread, its entry points loaded, with the driver's debug output on. An error the
// driver reports through debug output, or a pending glGetError, fails the test.

#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "Common/GL/GLContext.h"
#include "Common/GL/GLExtensions/GLExtensions.h"

// The error messages of the debug output of the contexts it is installed on, from any thread.
class GLErrorRecorder
{
public:
  // Turns synchronous debug output on for the current context and records into this.
  void Install();
  std::vector<std::string> Take();
  void Record(std::string message);

private:
  std::mutex m_lock;
  std::vector<std::string> m_errors;
};

class GLTestContext
{
public:
  struct Options
  {
    bool prefer_gles = false;
    bool core = true;
  };

  GLTestContext();
  explicit GLTestContext(Options options);
  // Fails the test for every error still unreported.
  ~GLTestContext();
  GLTestContext(const GLTestContext&) = delete;
  GLTestContext& operator=(const GLTestContext&) = delete;

  // False when the context or the loader failed (the test has failed already).
  bool Ok() const { return m_ok; }
  GLContext& Context() { return *m_context; }
  GLErrorRecorder& Errors() { return m_errors; }
  // Fails the test for each recorded error and a pending glGetError; clears both.
  void ExpectNoErrors();

private:
  std::unique_ptr<GLContext> m_context;
  GLErrorRecorder m_errors;
  bool m_ok = false;
};

// A test with a desktop core context (the newest llvmpipe offers) for its whole run.
class GLTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<GLTestContext> m_gl;
};

// Mesa reads its overrides (MESA_GL_VERSION_OVERRIDE, MESA_EXTENSION_OVERRIDE) once per process,
// so the cases that set them run one test of this program again in a child with the variables
// set. The child's output and exit status come back; InGLChild() tells the test body which side
// it is on.
struct GLChildResult
{
  std::string out;
  int status = -1;
};
GLChildResult RunTestInChild(const std::string& test_name,
                             const std::vector<std::pair<std::string, std::string>>& environment);
bool InGLChild();
