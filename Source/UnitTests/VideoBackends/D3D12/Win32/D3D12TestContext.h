/*
 * Gives each test of the fixture its own device context, built from freshly reset global backend
 * info and configuration, and destroys it after the test.
 */
#pragma once

#include <gtest/gtest.h>

#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"

// A running Direct3D 12 device context with its global resources, as the backend makes it.
class D3D12TestContext : public ::testing::Test
{
protected:
  void SetUp() override
  {
    g_backend_info = {};
    g_backend_info.api_type = APIType::D3D;
    g_backend_info.bSupportsGeometryShaders = true;
    g_active_config = {};
    g_active_config.bEnableValidationLayer = false;
    ASSERT_TRUE(DX12::DX12Context::Create(0, false)) << "no Direct3D 12 device";
    ASSERT_TRUE(DX12::g_dx_context->CreateGlobalResources());
  }
  void TearDown() override
  {
    // TearDown also runs after a fatal assertion in SetUp, so there may be no context here.
    if (DX12::g_dx_context)
      DX12::g_dx_context->ExecuteCommandList(true);
    DX12::DX12Context::Destroy();
  }
};
