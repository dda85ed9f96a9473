// The pipelines of draws with graphics mods' custom pixel shaders, over the SPIR-V device: a
// request answers "not yet" and queues work once, each shader list is an element of its own, and
// a reset waits for both compilers before it forgets everything.

#include <chrono>
#include <memory>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/SpirvGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/CustomShaderCache.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
class CustomShaderCacheTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    UseLavapipeBackendInfo();
    UpdateActiveConfig();
    auto gfx = std::make_unique<SpirvGfx>();
    m_gfx = gfx.get();
    g_gfx = std::move(gfx);
    // The ordinary pipelines whose configurations the custom ones start from.
    m_shader_cache = std::make_unique<VideoCommon::ShaderCache>();
    ASSERT_TRUE(m_shader_cache->Initialize(*m_console));
    m_uid.vs_uid = GetVertexShaderUid();
    m_uid.ps_uid = GetPixelShaderUid();
    m_uid.gs_uid = GetGeometryShaderUid(PrimitiveType::TriangleStrip);
    m_uid.blending_state.color_update = true;
    m_uber_uid.vs_uid = UberShader::GetVertexShaderUid();
    m_uber_uid.ps_uid = UberShader::GetPixelShaderUid();
    m_uber_uid.gs_uid = m_uid.gs_uid;
    m_uber_uid.blending_state.color_update = true;
    m_config = *m_shader_cache->BuildPipelineConfig(m_uid);
    m_uber_config = *m_shader_cache->BuildUberPipelineConfig(m_uber_uid);
    m_cache = std::make_unique<CustomShaderCache>();
  }

  void TearDown() override
  {
    m_cache.reset();
    m_shader_cache.reset();
    VideoFixture::TearDown();
  }

  // Collects finished work until the request is answered.
  const AbstractPipeline* Await(const CustomShaderList& list, bool uber = false)
  {
    for (int i = 0; i < 5000; ++i)
    {
      const std::optional<const AbstractPipeline*> pipeline =
          uber ? m_cache->GetUberPipelineAsync(m_uber_uid, list, m_uber_config)
               : m_cache->GetPipelineAsync(m_uid, list, m_config);
      if (pipeline)
        return *pipeline;
      m_cache->CollectFinishedWork();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the custom pipeline never arrived";
    return nullptr;
  }

  static CustomShaderList List(std::initializer_list<CustomPixelShader> shaders)
  {
    return CustomShaderList{std::vector<CustomPixelShader>(shaders)};
  }

  SpirvGfx* m_gfx = nullptr;
  std::unique_ptr<VideoCommon::ShaderCache> m_shader_cache;
  std::unique_ptr<CustomShaderCache> m_cache;
  GXPipelineUid m_uid;
  GXUberPipelineUid m_uber_uid;
  AbstractPipelineConfig m_config;
  AbstractPipelineConfig m_uber_config;
};
} // namespace

TEST_F(CustomShaderCacheTest, AFirstRequestIsEmptyAndQueuesItsWorkOnce)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const CustomShaderList list = List({{"body", "uniforms"}});
  const SpirvGfx::Counts before = m_gfx->GetCounts();
  EXPECT_FALSE(m_cache->GetPipelineAsync(m_uid, list, m_config));
  // Asked again before any retrieval: still empty, nothing queued again.
  EXPECT_FALSE(m_cache->GetPipelineAsync(m_uid, list, m_config));
  const AbstractPipeline* pipeline = Await(list);
  ASSERT_NE(pipeline, nullptr);
  const SpirvGfx::Counts after = m_gfx->GetCounts();
  EXPECT_EQ(after.compiled - before.compiled, 1u) << "one pixel shader";
  EXPECT_EQ(after.pipelines - before.pipelines, 1u);
  // Built after its pixel shader: the configuration carries the custom shader.
  EXPECT_NE(m_gfx->pipelines_created.back().pixel_shader, m_config.pixel_shader);
  EXPECT_EQ(m_gfx->pipelines_created.back().vertex_shader, m_config.vertex_shader);
  EXPECT_EQ(m_cache->GetPipelineAsync(m_uid, list, m_config), pipeline);

  EXPECT_NE(Await(list, true), nullptr) << "the uber form on its own compiler";
}

TEST_F(CustomShaderCacheTest, EachShaderListIsAnElementOfItsOwn)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const CustomShaderList first = List({{"a", ""}, {"b", ""}});
  const CustomShaderList second = List({{"b", ""}, {"a", ""}});
  EXPECT_FALSE(first == second) << "order matters";
  EXPECT_FALSE(m_cache->GetPipelineAsync(m_uid, first, m_config));
  EXPECT_FALSE(m_cache->GetPipelineAsync(m_uid, second, m_config));
  const AbstractPipeline* one = Await(first);
  const AbstractPipeline* two = Await(second);
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one, two);
  EXPECT_EQ(Await(List({{"a", ""}, {"b", ""}})), one) << "an equal list finds the same element";
}

TEST_F(CustomShaderCacheTest, ResetCachesWaitsForBothCompilersThenForgetsEverything)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  const CustomShaderList list = List({{"x", "y"}});
  const SpirvGfx::Counts before = m_gfx->GetCounts();
  EXPECT_FALSE(m_cache->GetPipelineAsync(m_uid, list, m_config));
  EXPECT_FALSE(m_cache->GetUberPipelineAsync(m_uber_uid, list, m_uber_config));
  m_cache->ResetCaches();
  const SpirvGfx::Counts reset = m_gfx->GetCounts();
  // Everything queued ran to its end, re-queued pipelines included.
  EXPECT_EQ(reset.compiled - before.compiled, 2u);
  EXPECT_EQ(reset.pipelines - before.pipelines, 2u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m_gfx->GetCounts().pipelines, reset.pipelines) << "nothing was still in flight";

  // The caches are empty: the same request starts over.
  EXPECT_FALSE(m_cache->GetPipelineAsync(m_uid, list, m_config));
  EXPECT_NE(Await(list), nullptr);
  EXPECT_EQ(m_gfx->GetCounts().pipelines, reset.pipelines + 1);
}
