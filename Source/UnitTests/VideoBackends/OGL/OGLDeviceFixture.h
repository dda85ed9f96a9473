#pragma once

#include <memory>

#include <gtest/gtest.h>

#include "TestSupport/GL/GLTestContext.h"
#include "VideoBackends/OGL/OGLConfig.h"
#include "VideoBackends/OGL/OGLGfx.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/AbstractShader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

// Forgets the driver an earlier test identified (its bugs would change what the probe reports);
// the device identifies the real one when it is made.
void ForgetDriverDetails();

// The OpenGL device as the backend starts it, on a headless llvmpipe context: probed, installed
// as g_gfx, with the program and sampler caches. Debug-output errors fail the test.
class OGLDeviceTest : public ::testing::Test
{
protected:
  void SetUp() override;
  void TearDown() override;

  OGL::OGLGfx& Gfx() { return *m_gfx; }
  // A pipeline drawing a constant colour over the target, without vertex input.
  std::unique_ptr<AbstractPipeline> MakePipeline(const RasterizationState& raster,
                                                 const DepthState& depth,
                                                 const BlendingState& blend);
  // Fails the test for each debug-output error and a pending glGetError.
  void ExpectNoErrors();

  GLErrorRecorder m_errors;
  std::unique_ptr<AbstractShader> m_vertex_shader;
  std::unique_ptr<AbstractShader> m_pixel_shader;

private:
  OGL::OGLGfx* m_gfx = nullptr;
  OGL::VideoConfig m_saved_config;
  BackendInfo m_saved_info;
};
