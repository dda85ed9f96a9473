#include "OGLProbe.h"

#include "VideoCommon/DriverDetails.h"

ScopedOGLProbe::ScopedOGLProbe(GLContext& context)
    : m_saved_config(OGL::g_ogl_config), m_saved_info(g_backend_info)
{
  // The probe consults the known-bug table, which earlier tests may have left set.
  DriverDetails::Init(DriverDetails::API_OPENGL, DriverDetails::VENDOR_UNKNOWN,
                      DriverDetails::DRIVER_UNKNOWN, -1.0, DriverDetails::FAMILY_UNKNOWN, "");
  m_ok = OGL::FillBackendInfo(context);
  if (m_ok)
    OGL::InitDriverDetails();
}

ScopedOGLProbe::~ScopedOGLProbe()
{
  OGL::g_ogl_config = m_saved_config;
  g_backend_info = m_saved_info;
}

void ProbedGLTest::SetUp()
{
  GLTest::SetUp();
  if (IsSkipped())
    return;
  m_probe = std::make_unique<ScopedOGLProbe>(m_gl->Context());
  ASSERT_TRUE(m_probe->Ok());
}

void ProbedGLTest::TearDown()
{
  m_probe.reset();
  GLTest::TearDown();
}
