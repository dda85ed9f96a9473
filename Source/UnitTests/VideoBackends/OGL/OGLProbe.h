#pragma once

#include <memory>

#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoCommon/VideoBackendBase.h"

class GLContext;

// The capability probe of the backend's start on the current context, for the tests of the
// backend's objects; the records it fills are restored when it goes.
class ScopedOGLProbe
{
public:
  explicit ScopedOGLProbe(GLContext& context);
  ~ScopedOGLProbe();
  ScopedOGLProbe(const ScopedOGLProbe&) = delete;
  ScopedOGLProbe& operator=(const ScopedOGLProbe&) = delete;

  // False when the probe refused the driver.
  bool Ok() const { return m_ok; }

private:
  OGL::VideoConfig m_saved_config;
  BackendInfo m_saved_info;
  bool m_ok = false;
};

// A test on a core context that the probe has filled the records from.
class ProbedGLTest : public GLTest
{
protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<ScopedOGLProbe> m_probe;
};
