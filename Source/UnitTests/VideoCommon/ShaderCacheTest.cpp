// The shader and pipeline cache over a device whose shaders are real SPIR-V: the lookups of the
// four compilation modes, failed shaders, the identity file with damaged contents, the disk
// caches across a restart, and the driver adjustments of pipeline identities over a table of
// host abilities.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/IOFile.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Video/ShaderCompileCheck.h"
#include "TestSupport/Video/SpirvGfx.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Shaders/GXPipelineTypes.h"
#include "VideoCommon/Shaders/ShaderCache.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace
{
using VideoCommon::ShaderCache;

VertexDeclaration PositionColorDeclaration()
{
  VertexDeclaration decl;
  std::memset(&decl, 0, sizeof(decl));
  decl.stride = 16;
  decl.position = {ComponentFormat::Float, 3, 0, true, false, {}};
  decl.colors[0] = {ComponentFormat::UByte, 4, 12, true, false, {}};
  return decl;
}

class ShaderCacheTest : public VideoFixture
{
protected:
  void SetUp() override
  {
    VideoFixture::SetUp();
    File::SetUserPath(File::D_USER_IDX, (m_folder.Path() / "user/").string());
    UseLavapipeBackendInfo();
    g_config.iShaderCompilationMode = 0;
    g_config.iShaderCompilerThreads = 2;
    g_config.iShaderPrecompilerThreads = 2;
    g_config.bShaderCache = true;
    UpdateActiveConfig();
    auto gfx = std::make_unique<SpirvGfx>();
    m_gfx = gfx.get();
    g_gfx = std::move(gfx);
    m_console->game_id_override = "DKVN35";
  }

  void TearDown() override
  {
    m_cache.reset();
    VideoFixture::TearDown();
  }

  ShaderCache& StartCache()
  {
    m_cache = std::make_unique<ShaderCache>();
    EXPECT_TRUE(m_cache->Initialize(*m_console));
    m_cache->LoadAndPrecompile();
    return *m_cache;
  }

  void StopCache()
  {
    m_cache->Shutdown();
    m_cache.reset();
  }

  // Runs the frame-end retrieval until the cache hands the identity's pipeline back.
  const AbstractPipeline* AwaitAsync(const GXPipelineUid& uid)
  {
    for (int i = 0; i < 2000; ++i)
    {
      if (const std::optional<const AbstractPipeline*> pipeline =
              m_cache->GetPipelineForUidAsync(uid))
      {
        return *pipeline;
      }
      m_cache->RetrieveAsyncShaders();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ADD_FAILURE() << "the pipeline never arrived";
    return nullptr;
  }

  // A drawable identity of the current (default) GX state.
  GXPipelineUid Uid() const
  {
    GXPipelineUid uid;
    uid.vertex_format = VertexLoaderManager::GetOrCreateMatchingFormat(PositionColorDeclaration());
    uid.vs_uid = GetVertexShaderUid();
    uid.ps_uid = GetPixelShaderUid();
    uid.gs_uid = GetGeometryShaderUid(PrimitiveType::TriangleStrip);
    uid.rasterization_state.primitive = static_cast<u32>(PrimitiveType::TriangleStrip);
    uid.blending_state.color_update = true;
    uid.blending_state.alpha_update = true;
    return uid;
  }

  // The same with a TEV stage that reads rasterised channel 2, which names no channel: its pixel
  // shader does not compile.
  GXPipelineUid BrokenUid() const
  {
    const u32 saved_tref = bpmem[BPMEM_TREF];
    const u32 saved_env = bpmem[BPMEM_TEV_COLOR_ENV];
    bpmem[BPMEM_TREF] = 2 << 7;
    // a = rasterised colour, b = c = d = zero.
    bpmem[BPMEM_TEV_COLOR_ENV] = 15 | 15 << 4 | 15 << 8 | 10 << 12;
    GXPipelineUid uid = Uid();
    bpmem[BPMEM_TREF] = saved_tref;
    bpmem[BPMEM_TEV_COLOR_ENV] = saved_env;
    return uid;
  }

  std::string UidFile() const { return File::GetUserPath(File::D_CACHE_IDX) + "DKVN35.uidcache"; }

  TempFolder m_folder;
  SpirvGfx* m_gfx = nullptr;
  std::unique_ptr<ShaderCache> m_cache;
};
} // namespace

TEST_F(ShaderCacheTest, SynchronousLookupsCompileOnceAndKeepFailures)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  ShaderCache& cache = StartCache();
  const SpirvGfx::Counts start = m_gfx->GetCounts();
  EXPECT_NE(cache.GetRGBA8CopyPipeline(), nullptr);

  const AbstractPipeline* pipeline = cache.GetPipelineForUid(Uid());
  ASSERT_NE(pipeline, nullptr);
  EXPECT_EQ(cache.GetPipelineForUid(Uid()), pipeline);
  const SpirvGfx::Counts after = m_gfx->GetCounts();
  EXPECT_EQ(after.compiled - start.compiled, 2u) << "a vertex and a pixel shader";
  EXPECT_EQ(after.pipelines - start.pipelines, 1u);
  ASSERT_FALSE(m_gfx->pipelines_created.empty());
  const AbstractPipelineConfig& config = m_gfx->pipelines_created.back();
  EXPECT_EQ(config.usage, AbstractPipelineUsage::GX);
  EXPECT_EQ(config.framebuffer_state, g_framebuffer_manager->GetEFBFramebufferState());

  AlertRecorder alerts;
  EXPECT_EQ(cache.GetPipelineForUid(BrokenUid()), nullptr);
  const std::size_t failed = m_gfx->GetCounts().failed;
  EXPECT_EQ(failed, 1u);
  // Not retried until a reload.
  EXPECT_EQ(cache.GetPipelineForUid(BrokenUid()), nullptr);
  EXPECT_EQ(m_gfx->GetCounts().failed, failed);

  const AbstractPipeline* uber = cache.GetUberPipelineForUid(
      []
      {
        GXUberPipelineUid uid;
        uid.vs_uid = UberShader::GetVertexShaderUid();
        uid.ps_uid = UberShader::GetPixelShaderUid();
        uid.gs_uid = GetGeometryShaderUid(PrimitiveType::TriangleStrip);
        uid.blending_state.color_update = true;
        return uid;
      }());
  EXPECT_NE(uber, nullptr);
  EXPECT_EQ(m_gfx->pipelines_created.back().usage, AbstractPipelineUsage::GXUber);
}

TEST_F(ShaderCacheTest, AsynchronousLookupsAnswerAfterRetrievalAndRecordTheIdentityOnce)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  ShaderCache& cache = StartCache();
  const GXPipelineUid uid = Uid();
  EXPECT_FALSE(cache.GetPipelineForUidAsync(uid)) << "queued, not ready";
  EXPECT_FALSE(cache.GetPipelineForUidAsync(uid)) << "pending";
  const AbstractPipeline* pipeline = AwaitAsync(uid);
  EXPECT_NE(pipeline, nullptr);
  EXPECT_EQ(cache.GetPipelineForUid(uid), pipeline);

  // A failed shader gives an engaged null. (Its alert comes from a worker: the recorder is in
  // place before the work is queued.)
  {
    AlertRecorder alerts;
    EXPECT_FALSE(cache.GetPipelineForUidAsync(BrokenUid()));
    EXPECT_EQ(AwaitAsync(BrokenUid()), nullptr);
  }

  // Each new identity went to the identity file once, in the order asked.
  StopCache();
  EXPECT_EQ(File::GetSizeByPath(UidFile()), 8 + 2 * sizeof(SerializedGXPipelineUid));
}

TEST_F(ShaderCacheTest, ASecondRunLoadsItsShadersAndPrecompilesTheRecordedPipelines)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  g_backend_info.bSupportsPipelineCacheData = true;
  StartCache();
  ASSERT_NE(m_cache->GetPipelineForUid(Uid()), nullptr);
  StopCache();

  const SpirvGfx::Counts first = m_gfx->GetCounts();
  LogCapture log({"VIDEO"});
  ShaderCache& cache = StartCache();
  const SpirvGfx::Counts second = m_gfx->GetCounts();
  // The shared utility shaders always compile (four for copies and clears, the EFB copy vertex
  // shader, three palette conversions); the GX ones come from the disk caches.
  const std::size_t shared = 8;
  EXPECT_EQ(second.compiled - first.compiled, shared);
  EXPECT_EQ(second.from_binary - first.from_binary, 2u);
  EXPECT_EQ(second.from_cache_data - first.from_cache_data, 1u);
  EXPECT_GE(first.cache_data_reads, 1u) << "the pipeline's data went to the pipeline file";
  const std::size_t pipelines = second.pipelines;
  EXPECT_NE(cache.GetPipelineForUid(Uid()), nullptr);
  EXPECT_EQ(m_gfx->GetCounts().pipelines, pipelines) << "precompiled at start";
  const std::string text = log.Take();
  EXPECT_NE(text.find("Loaded 1 cached shaders from"), std::string::npos) << text;
  EXPECT_NE(text.find("Loaded 1 cached pipelines from"), std::string::npos) << text;
}

TEST_F(ShaderCacheTest, DamagedIdentityFilesAreRecreatedAndBadRecordsSkipped)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  // A file with one good record and one whose colour attribute lies past its stride.
  StartCache();
  ASSERT_NE(m_cache->GetPipelineForUid(Uid()), nullptr);
  StopCache();
  ASSERT_EQ(File::GetSizeByPath(UidFile()), 8 + sizeof(SerializedGXPipelineUid));
  {
    SerializedGXPipelineUid bad = SerializePipelineUid(Uid());
    bad.vertex_decl.colors[0].offset = bad.vertex_decl.stride;
    File::IOFile file(UidFile(), "ab");
    ASSERT_TRUE(file.WriteBytes(&bad, sizeof(bad)));
  }
  // Without shader binaries or pipeline data only the identity file fills the map.
  g_backend_info.bSupportsShaderBinaries = false;
  g_backend_info.bSupportsPipelineCacheData = false;
  const std::size_t created = m_gfx->GetCounts().pipelines;
  StartCache();
  EXPECT_EQ(m_cache->GetPipelineCount(), 1u) << "the bad record is skipped";
  m_cache->WaitForAsyncCompiler();
  EXPECT_EQ(m_gfx->GetCounts().pipelines, created + 5)
      << "the copy pipeline, the three palette pipelines and the good one";
  for (const AbstractPipelineConfig& config : m_gfx->pipelines_created)
  {
    if (config.vertex_format)
    {
      EXPECT_EQ(config.vertex_format->GetVertexDeclaration(), PositionColorDeclaration());
    }
  }
  StopCache();

  // Files that are not whole records of this version start anew with what the map holds.
  const auto rewrite = [this](const std::function<void(std::string&)>& change)
  {
    std::string bytes;
    ASSERT_TRUE(File::ReadFileToString(UidFile(), bytes));
    change(bytes);
    ASSERT_TRUE(File::WriteStringToFile(UidFile(), bytes));
  };
  const std::vector<std::function<void(std::string&)>> damage = {
      [](std::string& b) { b.push_back('\0'); }, // 8 + 692n + 1 bytes
      [](std::string& b) { b[4] = 7; },          // another version
      [](std::string& b) { b[0] = 'X'; },        // another magic
      [](std::string& b) { b.resize(6); },       // short header
  };
  for (const auto& change : damage)
  {
    rewrite(change);
    StartCache();
    EXPECT_EQ(m_cache->GetPipelineCount(), 0u);
    StopCache();
    EXPECT_EQ(File::GetSizeByPath(UidFile()), 8u) << "a fresh header";
    // Put one record back for the next case.
    StartCache();
    m_cache->GetPipelineForUid(Uid());
    StopCache();
  }
}

// Each row: the backend's abilities, the identity's starting fields, and what the adjustment
// must make of them.
TEST_F(ShaderCacheTest, DriverAdjustmentsFollowTheHostAbilities)
{
  struct Row
  {
    const char* name;
    std::function<void(BackendInfo&)> abilities;
    std::function<void(GXPipelineUid&)> input;
    std::function<void(const GXPipelineUid&, const GXPipelineUid&)> check;
  };
  const auto depth_mode = [](const GXPipelineUid& uid)
  { return uid.ps_uid.GetUidData()->GetDepthMode(); };
  const Row rows[] = {
      {"forced early depth without depth writes is plain early, before anything else",
       [](BackendInfo& b) { b.bSupportsEarlyZ = false; },
       [](GXPipelineUid& u) { u.ps_uid.GetUidData()->depth_mode = 3; },
       [&](const GXPipelineUid&, const GXPipelineUid& out)
       { EXPECT_EQ(depth_mode(out), DepthTestMode::Early); }},
      {"forced early depth without early depth ignores alpha",
       [](BackendInfo& b) { b.bSupportsEarlyZ = false; },
       [](GXPipelineUid& u)
       {
         u.ps_uid.GetUidData()->depth_mode = 3;
         u.depth_state.updateenable = true;
       },
       [&](const GXPipelineUid&, const GXPipelineUid& out)
       { EXPECT_EQ(depth_mode(out), DepthTestMode::EarlyAlphaIgnored); }},
      {"forced early depth with framebuffer fetch but no early depth blends in the shader",
       [](BackendInfo& b)
       {
         b.bSupportsEarlyZ = false;
         b.bSupportsFramebufferFetch = true;
       },
       [](GXPipelineUid& u)
       {
         u.ps_uid.GetUidData()->depth_mode = 3;
         u.depth_state.updateenable = true;
         u.blending_state.blend_enable = true;
         u.blending_state.src_factor = 4;
         u.blending_state.dst_factor = 5;
         u.blending_state.subtract_alpha = true;
       },
       [&](const GXPipelineUid& in, const GXPipelineUid& out)
       {
         const pixel_shader_uid_data* ps = out.ps_uid.GetUidData();
         EXPECT_EQ(depth_mode(out), DepthTestMode::EarlyFramebufferFetch);
         EXPECT_TRUE(ps->no_dual_source_blend);
         EXPECT_TRUE(ps->blend_enable);
         EXPECT_EQ(ps->blend_src_factor, in.blending_state.src_factor);
         EXPECT_EQ(ps->blend_dst_factor, in.blending_state.dst_factor);
         EXPECT_TRUE(ps->blend_subtract_alpha);
         EXPECT_FALSE(out.blending_state.blend_enable);
       }},
      {"a logic operation without logic operations or fetch is approximated by blending",
       [](BackendInfo& b) { b.bSupportsLogicOp = false; },
       [](GXPipelineUid& u)
       {
         u.blending_state.logic_op_enable = true;
         u.blending_state.logic_mode = static_cast<u32>(LogicOp::Copy);
       },
       [](const GXPipelineUid& in, const GXPipelineUid& out)
       {
         BlendingState expected = in.blending_state;
         expected.ApproximateLogicOpWithBlending();
         EXPECT_EQ(out.blending_state, expected);
       }},
      {"a logic operation with fetch but no logic operations moves into the shader",
       [](BackendInfo& b)
       {
         b.bSupportsLogicOp = false;
         b.bSupportsFramebufferFetch = true;
       },
       [](GXPipelineUid& u)
       {
         u.blending_state.logic_op_enable = true;
         u.blending_state.logic_mode = static_cast<u32>(LogicOp::Xor);
       },
       [](const GXPipelineUid&, const GXPipelineUid& out)
       {
         EXPECT_TRUE(out.ps_uid.GetUidData()->logic_op_enable);
         EXPECT_EQ(out.ps_uid.GetUidData()->logic_op_mode, static_cast<u32>(LogicOp::Xor));
         EXPECT_FALSE(out.blending_state.logic_op_enable);
       }},
      {"no dual-source blending clears it",
       [](BackendInfo& b) { b.bSupportsDualSourceBlend = false; },
       [](GXPipelineUid& u) { u.blending_state.use_dual_src = true; },
       [](const GXPipelineUid&, const GXPipelineUid& out)
       {
         EXPECT_TRUE(out.ps_uid.GetUidData()->no_dual_source_blend);
         EXPECT_FALSE(out.blending_state.use_dual_src);
       }},
      {"lines expanded by the vertex shader become strips without a vertex format",
       [](BackendInfo& b)
       {
         b.bSupportsVSLinePointExpand = true;
         b.bSupportsGeometryShaders = false;
       },
       [](GXPipelineUid& u)
       {
         u.rasterization_state.primitive = static_cast<u32>(PrimitiveType::Lines);
         u.gs_uid.GetUidData()->primitive = static_cast<u32>(PrimitiveType::Lines);
       },
       [](const GXPipelineUid&, const GXPipelineUid& out)
       {
         const vertex_shader_uid_data* vs = out.vs_uid.GetUidData();
         EXPECT_EQ(vs->vs_expand, 2u);
         EXPECT_TRUE(vs->position_three_elems);
         EXPECT_EQ(out.rasterization_state.primitive,
                   static_cast<u32>(PrimitiveType::TriangleStrip));
         EXPECT_EQ(out.gs_uid.GetUidData()->primitive,
                   static_cast<u32>(PrimitiveType::TriangleStrip));
         EXPECT_EQ(out.vertex_format, nullptr);
       }},
      {"points expanded without primitive restart become triangles",
       [](BackendInfo& b)
       {
         b.bSupportsVSLinePointExpand = true;
         b.bSupportsGeometryShaders = false;
         b.bSupportsPrimitiveRestart = false;
       },
       [](GXPipelineUid& u)
       { u.rasterization_state.primitive = static_cast<u32>(PrimitiveType::Points); },
       [](const GXPipelineUid&, const GXPipelineUid& out)
       {
         EXPECT_EQ(out.vs_uid.GetUidData()->vs_expand, 1u);
         EXPECT_EQ(out.rasterization_state.primitive, static_cast<u32>(PrimitiveType::Triangles));
       }},
      {"triangles are not expanded",
       [](BackendInfo& b)
       {
         b.bSupportsVSLinePointExpand = true;
         b.bSupportsGeometryShaders = false;
       },
       [](GXPipelineUid& u)
       { u.rasterization_state.primitive = static_cast<u32>(PrimitiveType::Triangles); },
       [](const GXPipelineUid& in, const GXPipelineUid& out)
       {
         EXPECT_EQ(out.vs_uid, in.vs_uid);
         EXPECT_EQ(out.vertex_format, in.vertex_format);
       }},
  };

  const BackendInfo saved = g_backend_info;
  for (const Row& row : rows)
  {
    SCOPED_TRACE(row.name);
    g_backend_info = saved;
    row.abilities(g_backend_info);
    UpdateActiveConfig();
    GXPipelineUid in;
    in.vertex_format = VertexLoaderManager::GetOrCreateMatchingFormat(PositionColorDeclaration());
    row.input(in);
    const GXPipelineUid copy = in;
    const GXPipelineUid out = VideoCommon::ApplyDriverBugs(in);
    EXPECT_EQ(in, copy) << "the argument is not changed";
    row.check(in, out);
  }
}

// The vertex manager's draws through the cache: each mode's lookup, the skipped draws of mode 3
// and of a failed pipeline, which count as draws but reach no device.
TEST_F(ShaderCacheTest, TheVertexManagerDrawsByCompilationMode)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  StartCache();
  g_shader_cache = std::move(m_cache);
  RecordingVertexManager& manager = Manager();
  const auto draw = [&]
  {
    manager.InvalidatePipeline();
    Flushes();
    manager.Flush();
  };
  const auto usage_of_last = [this]
  { return m_gfx->UsageOf(m_gfx->indexed_draws.back().pipeline); };

  g_active_config.iShaderCompilationMode = 0;
  draw();
  ASSERT_EQ(m_gfx->indexed_draws.size(), 1u);
  EXPECT_EQ(usage_of_last(), AbstractPipelineUsage::GX);

  g_active_config.iShaderCompilationMode = 1;
  draw();
  ASSERT_EQ(m_gfx->indexed_draws.size(), 2u);
  EXPECT_EQ(usage_of_last(), AbstractPipelineUsage::GXUber);

  // A state not seen yet: mode 2 draws with the uber pipeline meanwhile, mode 3 skips.
  bpmem[BPMEM_TEV_COLOR_ENV] ^= 1;
  manager.InvalidateBlendingState();
  g_active_config.iShaderCompilationMode = 2;
  draw();
  ASSERT_EQ(m_gfx->indexed_draws.size(), 3u);
  EXPECT_EQ(usage_of_last(), AbstractPipelineUsage::GXUber);

  // The generators read the active settings on the workers: change them only while idle.
  g_shader_cache->WaitForAsyncCompiler();
  bpmem[BPMEM_TEV_COLOR_ENV] ^= 2;
  g_active_config.iShaderCompilationMode = 3;
  const u32 counted = manager.DrawCounter();
  draw();
  EXPECT_EQ(m_gfx->indexed_draws.size(), 3u) << "skipped until the compiler hands it back";
  EXPECT_EQ(manager.DrawCounter(), counted + 1) << "a skipped draw still counts";
  g_shader_cache->WaitForAsyncCompiler();
  // Asks again with no register change.
  Flushes();
  manager.Flush();
  ASSERT_EQ(m_gfx->indexed_draws.size(), 4u);
  EXPECT_EQ(usage_of_last(), AbstractPipelineUsage::GX);

  // A pixel shader that does not compile: tried once, the draws skipped.
  AlertRecorder alerts;
  g_active_config.iShaderCompilationMode = 0;
  const u32 saved_tref = bpmem[BPMEM_TREF];
  const u32 saved_env = bpmem[BPMEM_TEV_COLOR_ENV];
  bpmem[BPMEM_TREF] = 2 << 7;
  bpmem[BPMEM_TEV_COLOR_ENV] = 15 | 15 << 4 | 15 << 8 | 10 << 12;
  const std::size_t failed = m_gfx->GetCounts().failed;
  draw();
  draw();
  EXPECT_EQ(m_gfx->indexed_draws.size(), 4u);
  EXPECT_EQ(m_gfx->GetCounts().failed, failed + 1);
  bpmem[BPMEM_TREF] = saved_tref;
  bpmem[BPMEM_TEV_COLOR_ENV] = saved_env;
  draw();
  EXPECT_EQ(m_gfx->indexed_draws.size(), 5u);
}

// The utility objects of copies and conversions: made once per key and shared by equal keys.
TEST_F(ShaderCacheTest, CopyAndConversionObjectsAreMadeOncePerKey)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  ShaderCache& cache = StartCache();
  for (u32 format = 0; format < ShaderCache::NUM_PALETTE_CONVERSION_SHADERS; ++format)
    EXPECT_NE(cache.GetPaletteConversionPipeline(static_cast<TLUTFormat>(format)), nullptr);
  {
    AlertRecorder alerts;
    EXPECT_EQ(cache.GetPaletteConversionPipeline(static_cast<TLUTFormat>(3)), nullptr);
    EXPECT_TRUE(alerts.Saw("NUM_PALETTE_CONVERSION_SHADERS"));
  }

  const std::size_t compiled = m_gfx->GetCounts().compiled;
  const EFBCopyParams params{
      PixelFormat::RGB8_Z24, EFBCopyFormat::RGBA8, false, false, false, false, true};
  const AbstractPipeline* to_ram = cache.GetEFBCopyToRAMPipeline(params);
  ASSERT_NE(to_ram, nullptr);
  EXPECT_EQ(m_gfx->pipelines_created.back().framebuffer_state,
            RenderState::GetColorFramebufferState(AbstractTextureFormat::BGRA8));
  EXPECT_EQ(cache.GetEFBCopyToRAMPipeline(params), to_ram);
  EFBCopyParams other = params;
  other.apply_gamma = false;
  EXPECT_NE(cache.GetEFBCopyToRAMPipeline(other), to_ram);

  TextureConverterShaderGen::TCShaderUid copy_uid;
  copy_uid.GetUidData()->dst_format = EFBCopyFormat::RGBA8;
  const AbstractPipeline* to_vram = cache.GetEFBCopyToVRAMPipeline(copy_uid);
  ASSERT_NE(to_vram, nullptr);
  EXPECT_EQ(m_gfx->pipelines_created.back().vertex_shader, cache.GetEFBCopyVertexShader());
  EXPECT_EQ(cache.GetEFBCopyToVRAMPipeline(copy_uid), to_vram);

  const AbstractPipeline* reinterpret =
      cache.GetTextureReinterpretPipeline(TextureFormat::I8, TextureFormat::RGB565);
  ASSERT_NE(reinterpret, nullptr);
  EXPECT_EQ(cache.GetTextureReinterpretPipeline(TextureFormat::I8, TextureFormat::RGB565),
            reinterpret);
  // A pair without a conversion gives nothing, also when asked again.
  EXPECT_EQ(cache.GetTextureReinterpretPipeline(TextureFormat::RGBA8, TextureFormat::I8), nullptr);
  EXPECT_EQ(cache.GetTextureReinterpretPipeline(TextureFormat::RGBA8, TextureFormat::I8), nullptr);

  // No palette and palette format 0 share one key.
  const AbstractShader* decoding = cache.GetTextureDecodingShader(TextureFormat::C8, std::nullopt);
  EXPECT_EQ(cache.GetTextureDecodingShader(TextureFormat::C8, TLUTFormat::IA8), decoding);
  if (decoding)
  {
    EXPECT_EQ(decoding->GetStage(), ShaderStage::Compute);
  }

  // Three copy shaders, a reinterpretation and at most one decoding shader, each compiled once.
  EXPECT_EQ(m_gfx->GetCounts().compiled - compiled, 4u + (decoding ? 1u : 0u));
}

// A reload compiles everything again for the new host word: known identities keep their entries
// and get new pipelines; the identity file stays closed until the next start.
TEST_F(ShaderCacheTest, AReloadRecompilesEveryKnownPipeline)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  ShaderCache& cache = StartCache();
  ASSERT_NE(cache.GetPipelineForUid(Uid()), nullptr);
  const SpirvGfx::Counts before = m_gfx->GetCounts();

  cache.Reload();
  // Closed by the reload, so its size is final: one identity.
  const u64 uid_file_size = File::GetSizeByPath(UidFile());
  EXPECT_EQ(uid_file_size, 8 + sizeof(SerializedGXPipelineUid));
  cache.WaitForAsyncCompiler();
  const SpirvGfx::Counts after = m_gfx->GetCounts();
  EXPECT_EQ(cache.GetPipelineCount(), 1u);
  // The shared objects (eight shaders, four pipelines) and the known pipeline with its two
  // shaders, taken from the shader disk caches where they were stored.
  EXPECT_EQ(after.compiled + after.from_binary - before.compiled - before.from_binary, 8u + 2u);
  EXPECT_EQ(after.pipelines - before.pipelines, 4u + 1u);
  const std::size_t pipelines = after.pipelines;
  EXPECT_NE(cache.GetPipelineForUid(Uid()), nullptr);
  EXPECT_EQ(m_gfx->GetCounts().pipelines, pipelines) << "precompiled by the reload";

  // New identities are no longer recorded.
  {
    AlertRecorder alerts;
    EXPECT_EQ(cache.GetPipelineForUid(BrokenUid()), nullptr);
  }
  StopCache();
  EXPECT_EQ(File::GetSizeByPath(UidFile()), uid_file_size);
}

// The runner's settings: asynchronous uber shaders, waited for before the first frame. Every uber
// identity the enumeration makes compiles into one pipeline of its own (none twice, none whose
// configuration another already has), each uber shader compiles once, and the next start takes
// every GX shader from the disk caches: only the shared utility shaders compile from text again.
TEST_F(ShaderCacheTest, TheUberPrecompileBuildsEachPipelineOnceAndAWarmStartCompilesNoGXShader)
{
  SKIP_WITHOUT_SHADER_TOOLS();
  g_config.iShaderCompilationMode = 2;
  g_config.bWaitForShadersBeforeStarting = true;
  UpdateActiveConfig();

  const auto uber_configs = [this](std::size_t from)
  {
    std::vector<AbstractPipelineConfig> configs;
    for (std::size_t i = from; i < m_gfx->pipelines_created.size(); ++i)
    {
      if (m_gfx->pipelines_created[i].usage == AbstractPipelineUsage::GXUber)
        configs.push_back(m_gfx->pipelines_created[i]);
    }
    return configs;
  };

  ShaderCache& cold = StartCache();
  const std::vector<AbstractPipelineConfig> configs = uber_configs(0);
  ASSERT_FALSE(configs.empty());
  EXPECT_EQ(configs.size(), cold.GetUberPipelineCount());
  std::set<const AbstractShader*> vertex_shaders;
  std::set<const AbstractShader*> pixel_shaders;
  std::set<const AbstractShader*> geometry_shaders;
  for (std::size_t i = 0; i < configs.size(); ++i)
  {
    vertex_shaders.insert(configs[i].vertex_shader);
    pixel_shaders.insert(configs[i].pixel_shader);
    if (configs[i].geometry_shader)
      geometry_shaders.insert(configs[i].geometry_shader);
    for (std::size_t j = 0; j < i; ++j)
      ASSERT_FALSE(configs[i] == configs[j]) << "pipelines " << j << " and " << i << " are one";
  }
  const SpirvGfx::Counts cold_counts = m_gfx->GetCounts();
  const std::size_t shared = 8;
  const std::size_t gx_shaders =
      vertex_shaders.size() + pixel_shaders.size() + geometry_shaders.size();
  EXPECT_EQ(cold_counts.compiled, shared + gx_shaders) << "a shader compiled twice";
  // The backend keeps no pipeline cache data, so no pipeline file is open to take any: none is
  // read back from the pipelines.
  EXPECT_EQ(cold_counts.cache_data_reads, 0u);
  StopCache();

  const std::size_t created_before = m_gfx->pipelines_created.size();
  ShaderCache& warm = StartCache();
  const SpirvGfx::Counts warm_counts = m_gfx->GetCounts();
  EXPECT_EQ(warm_counts.compiled - cold_counts.compiled, shared);
  EXPECT_EQ(warm_counts.from_binary - cold_counts.from_binary, gx_shaders);
  EXPECT_EQ(uber_configs(created_before).size(), configs.size());
  EXPECT_EQ(warm.GetUberPipelineCount(), configs.size());
}
