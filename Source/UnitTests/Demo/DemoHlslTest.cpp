// Every shader the demo's frames ask for, generated for the Direct3D backends and carried to
// HLSL through SPIR-V and SPIRV-Cross at each feature level's shader model, parses in
// glslangValidator's HLSL front end: the specialized vertex, geometry and pixel shaders and the
// uber ones. The generators' geometry shaders are HLSL already and are checked as they are.

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Core/Boot/Boot.h"
#include "Core/CPUThreadGuard.h"
#include "Core/ConfigManager.h"
#include "Core/HLE/HLE.h"
#include "Core/HW/DVD/DVDInterface.h"
#include "Core/HW/Memmap.h"
#include "Core/PowerPC/PowerPC.h"
#include "Core/System.h"
#include "DemoConsoleFixture.h"
#include "GuestMachine.h"
#include "TestSupport/Machine/ConsoleFixture.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/RecordingVertexManager.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "VideoBackends/D3DCommon/Shader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Shaders/GeometryShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"
#include "VideoCommon/Shaders/UberShaderVertex.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"
#include "results.h"

namespace
{
// Boots the demo, lets it draw through a recording vertex manager, and turns what the draws asked
// for into checked HLSL. During the run a callback stores shader uids in sets; after it, the uids
// become source texts, again in a set, and each text is translated and compiled. Only the callback
// depends on live register state, so generation and compiling can wait until the machine has
// stopped. One host description must serve both the uid adjustment and the generators.
constexpr u64 kTickBudget = 400'000'000;

// The Direct3D 11 backend's host at feature level 11_0, without logic operations.
ShaderHostConfig Direct3DHost()
{
  // These flags stay the same for all three feature levels; the level enters only later, at the
  // translation to HLSL.
  ShaderHostConfig host;
  host.backend_dual_source_blend = 1;
  host.backend_geometry_shaders = 1;
  host.backend_early_z = 1;
  host.backend_bbox = 1;
  host.backend_gs_instancing = 1;
  host.backend_clip_control = 1;
  host.backend_ssaa = 1;
  host.backend_atomics = 1;
  host.backend_depth_clamp = 1;
  host.backend_palette_conversion = 1;
  host.backend_sampler_lod_bias = 1;
  host.backend_gl_layer_in_fs = 1;
  return host;
}

class DemoHlsl : public DemoConsoleFixture
{
};
} // namespace

TEST_F(DemoHlsl, ItsFramesShadersBecomeHlslForEveryFeatureLevel)
{
  // Comes before the boot, so a machine without the tools skips the test without running the demo.
  SKIP_WITHOUT_SHADER_TOOLS();
  ASSERT_NO_FATAL_FAILURE(Boot());
  auto manager = std::make_unique<RecordingVertexManager>();
  // The global takes ownership below and leaves manager null, so this reference is what still
  // reaches on_run.
  RecordingVertexManager& recording = *manager;
  g_vertex_manager = std::move(manager);
  ASSERT_TRUE(g_vertex_manager->Initialize(m_system.GetVideoConsole()));

  const ShaderHostConfig host = Direct3DHost();
  std::set<std::tuple<VertexShaderUid, GeometryShaderUid, PixelShaderUid>> pipelines;
  std::set<std::pair<UberShader::VertexShaderUid, UberShader::PixelShaderUid>> uber_pipelines;
  recording.on_run = [&](OpcodeDecoder::Primitive primitive)
  {
    // Adjusted before it is stored, so uids that become equal for this host count as one pipeline.
    PixelShaderUid pixel = GetPixelShaderUid();
    AdjustPixelShaderUidForHost(APIType::D3D, host, &pixel);
    const PrimitiveType type = VertexManagerBase::GetPrimitiveClass(primitive, false);
    pipelines.emplace(GetVertexShaderUid(), GetGeometryShaderUid(type), pixel);
    UberShader::PixelShaderUid uber_pixel = UberShader::GetPixelShaderUid();
    UberShader::AdjustPixelShaderUidForHost(APIType::D3D, host, uber_pixel.GetUidData());
    uber_pipelines.emplace(UberShader::GetVertexShaderUid(), uber_pixel);
  };
  GuestMachine::RunFree(*m_machine, kTickBudget);
  // The callback captures the local sets by reference and must not outlive them in the global
  // manager.
  recording.on_run = nullptr;
  // Shows that the run reached the draw-done of every field; a run cut short would leave shaders
  // uncollected.
  ASSERT_EQ(Result(R_GX_DRAW_DONE), static_cast<u32>(DEMO_FIELDS));
  // Without a floor, an empty set would let the loops below pass having checked nothing.
  EXPECT_GE(pipelines.size(), 10u);

  // Different uids can generate the same text, which is then compiled once. The stage is part of
  // the key because it decides how a text is compiled.
  std::set<std::pair<ShaderStage, std::string>> texts;
  for (const auto& [vertex_uid, geometry_uid, pixel_uid] : pipelines)
  {
    texts.emplace(
        ShaderStage::Vertex,
        GenerateVertexShaderCode(APIType::D3D, host, vertex_uid.GetUidData(), {}).GetBuffer());
    // A passthrough pipeline adds no geometry text, only its vertex and pixel ones.
    if (!IsGeometryPassthrough(geometry_uid))
    {
      texts.emplace(
          ShaderStage::Geometry,
          GenerateGeometryShaderCode(APIType::D3D, host, geometry_uid.GetUidData()).GetBuffer());
    }
    texts.emplace(
        ShaderStage::Pixel,
        GeneratePixelShaderCode(APIType::D3D, host, pixel_uid.GetUidData(), {}).GetBuffer());
  }
  for (const auto& [vertex_uid, pixel_uid] : uber_pipelines)
  {
    texts.emplace(
        ShaderStage::Vertex,
        UberShader::GenVertexShader(APIType::D3D, host, vertex_uid.GetUidData()).GetBuffer());
    texts.emplace(
        ShaderStage::Pixel,
        UberShader::GenPixelShader(APIType::D3D, host, pixel_uid.GetUidData()).GetBuffer());
  }

  // The shader model only changes SPIRV-Cross's output, so geometry shaders are checked once.
  for (const u32 level : {D3DCommon::FEATURE_LEVEL_10_0, D3DCommon::FEATURE_LEVEL_10_1,
                          D3DCommon::FEATURE_LEVEL_11_0})
  {
    for (const auto& [stage, text] : texts)
    {
      // With 20 vertex and pixel texts and 2 geometry texts, this makes 3 * 20 + 2 = 62 compiles.
      if (stage == ShaderStage::Geometry && level != D3DCommon::FEATURE_LEVEL_11_0)
        continue;
      const std::optional<std::string> hlsl =
          D3DCommon::Shader::GetHLSLFromSource(level, stage, text);
      // A failed translation leaves no HLSL to compile and ends the test, while a compile error
      // below is recorded and the loop goes on.
      ASSERT_TRUE(hlsl.has_value()) << fmt::format("level {:#x}\n{}", level, text);
      const ShaderCompileCheck::Result result = ShaderCompileCheck::CompileHlsl(stage, *hlsl);
      EXPECT_TRUE(result.ok) << fmt::format("level {:#x}\n", level) << result.log;
    }
  }
}
