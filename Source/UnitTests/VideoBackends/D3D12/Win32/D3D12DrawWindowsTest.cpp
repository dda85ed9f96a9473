// The Direct3D 12 backend's drawing objects under wine: textures with upload, copy and read-back
// through staging textures, framebuffers, pipelines from wine-compiled HLSL, the Gfx's state
// tracking, the occlusion queries and the bounding box; and the same triangle drawn by the
// Direct3D 11 backend, compared pixel for pixel. Needs a display (test-windows.sh starts Xvfb).

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport/AlertRecorder.h"
#include "TestSupport/LogCapture.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DGfx.h"
#include "VideoBackends/D3D/D3DSwapChain.h"
#include "VideoBackends/D3D/DXTexture.h"
#include "VideoBackends/D3D12/D3D12Gfx.h"
#include "VideoBackends/D3D12/D3D12PerfQuery.h"
#include "VideoBackends/D3D12/D3D12SwapChain.h"
#include "VideoBackends/D3D12/D3D12VertexManager.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3D12/DX12Pipeline.h"
#include "VideoBackends/D3D12/DX12Texture.h"
#include "VideoBackends/D3D12/Win32/D3D12TestConsole.h"
#include "VideoBackends/D3D12/Win32/D3D12TestContext.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoBackends/D3DCommon/Shader.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/CPMemory.h"

namespace
{
using namespace DX12;

// A triangle with no edge along the pixel grid, coloured by its vertices, and a flat one.
constexpr const char* kVertexHLSL = R"(
struct VSOut { float4 pos : SV_Position; float4 color : COLOR0; };
VSOut main(uint id : SV_VertexID)
{
  float fid = id;
  float a = saturate(1.0 - abs(fid));
  float b = saturate(1.0 - abs(fid - 1.0));
  float c = saturate(1.0 - abs(fid - 2.0));
  VSOut o;
  o.pos = float4(a * -0.71 + b * 0.93 + c * -0.17, a * -0.83 + b * -0.29 + c * 0.87, 0.5, 1.0);
  o.color = float4(a, b, c, 1.0);
  return o;
}
)";
constexpr const char* kPixelHLSL = R"(
float4 main(float4 pos : SV_Position, float4 color : COLOR0) : SV_Target
{
  return color;
}
)";
constexpr const char* kSamplingPixelHLSL = R"(
Texture2DArray tex : register(t0);
SamplerState samp : register(s0);
float4 main(float4 pos : SV_Position, float4 color : COLOR0) : SV_Target
{
  return tex.Sample(samp, float3(0.5, 0.5, 0.0));
}
)";
constexpr const char* kFlatPixelHLSL = R"(
float4 main(float4 pos : SV_Position, float4 color : COLOR0) : SV_Target
{
  return float4(1.0, 0.5, 0.25, 1.0);
}
)";

std::optional<D3DCommon::Shader::BinaryData> CompileHLSL(const char* source, const char* target)
{
  D3DCommon::ComPtr<ID3DBlob> code;
  D3DCommon::ComPtr<ID3DBlob> errors;
  if (FAILED(D3DCommon::d3d_compile(source, std::strlen(source), nullptr, nullptr, nullptr, "main",
                                    target, 0, 0, code.GetAddressOf(), errors.GetAddressOf())))
  {
    if (errors)
      ADD_FAILURE() << static_cast<const char*>(errors->GetBufferPointer());
    return std::nullopt;
  }
  return D3DCommon::Shader::CreateByteCode(code->GetBufferPointer(), code->GetBufferSize());
}

// Every texel of a 32-bit texture's first level, through a readback staging texture.
std::vector<u32> ReadTexels(const AbstractTexture& texture, Gfx* gfx)
{
  const TextureConfig config(texture.GetWidth(), texture.GetHeight(), 1, 1, 1, texture.GetFormat(),
                             0, AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractStagingTexture> staging =
      gfx->CreateStagingTexture(StagingTextureType::Readback, config);
  std::vector<u32> texels(texture.GetWidth() * texture.GetHeight(), 0xDEADBEEF);
  if (!staging)
    return texels;
  staging->CopyFromTexture(&texture, 0, 0);
  staging->ReadTexels(config.GetRect(), texels.data(), texture.GetWidth() * 4);
  return texels;
}

AbstractPipelineConfig UtilityConfig(const AbstractShader* vs, const AbstractShader* ps)
{
  AbstractPipelineConfig config;
  config.vertex_shader = vs;
  config.pixel_shader = ps;
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.framebuffer_state.color_texture_format = static_cast<u32>(AbstractTextureFormat::RGBA8);
  config.framebuffer_state.depth_texture_format =
      static_cast<u32>(AbstractTextureFormat::Undefined);
  config.framebuffer_state.samples = 1;
  config.usage = AbstractPipelineUsage::Utility;
  return config;
}

// The test's Gfx as the running one while it lives: the vertex manager's shader cache starts its
// compilers through it.
class GfxLoan
{
public:
  explicit GfxLoan(std::unique_ptr<Gfx>& gfx) : m_owner(gfx) { g_gfx = std::move(gfx); }
  ~GfxLoan() { m_owner.reset(static_cast<Gfx*>(g_gfx.release())); }
  GfxLoan(const GfxLoan&) = delete;
  GfxLoan& operator=(const GfxLoan&) = delete;

private:
  std::unique_ptr<Gfx>& m_owner;
};

class D3D12DrawWindowsTest : public D3D12TestContext
{
protected:
  void SetUp() override
  {
    D3D12TestContext::SetUp();
    if (HasFatalFailure())
      return;
    m_gfx = std::make_unique<Gfx>(nullptr, 1.0f);
    // The constant blocks live in a buffer, as the vertex manager's ring gives them.
    ASSERT_TRUE(m_constants.AllocateBuffer(0x10000));
    for (u32 i = 0; i < 4; i++)
      m_gfx->SetConstantBuffer(i, m_constants.GetGPUPointer());
    const auto vs = CompileHLSL(kVertexHLSL, "vs_5_0");
    const auto ps = CompileHLSL(kPixelHLSL, "ps_5_0");
    const auto flat = CompileHLSL(kFlatPixelHLSL, "ps_5_0");
    ASSERT_TRUE(vs && ps && flat) << "wine's compiler refused the test shaders";
    m_vs_bytecode = *vs;
    m_ps_bytecode = *ps;
    m_vs = m_gfx->CreateShaderFromBinary(ShaderStage::Vertex, vs->data(), vs->size(), "vs");
    m_ps = m_gfx->CreateShaderFromBinary(ShaderStage::Pixel, ps->data(), ps->size(), "ps");
    m_flat_ps = m_gfx->CreateShaderFromBinary(ShaderStage::Pixel, flat->data(), flat->size(), "");
    ASSERT_TRUE(m_vs && m_ps && m_flat_ps);
  }
  void TearDown() override
  {
    m_flat_ps.reset();
    m_ps.reset();
    m_vs.reset();
    m_gfx.reset();
    m_constants.Destroy();
    D3D12TestContext::TearDown();
  }

  std::unique_ptr<AbstractTexture> MakeTarget(u32 width, u32 height)
  {
    const TextureConfig config(width, height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                               AbstractTextureFlag_RenderTarget,
                               AbstractTextureType::Texture_2DArray);
    return m_gfx->CreateTexture(config, "target");
  }

  std::unique_ptr<Gfx> m_gfx;
  StreamBuffer m_constants;
  std::unique_ptr<AbstractShader> m_vs, m_ps, m_flat_ps;
  D3DCommon::Shader::BinaryData m_vs_bytecode, m_ps_bytecode;
};
} // namespace

TEST_F(D3D12DrawWindowsTest, UploadsCopiesAndReadBacksKeepEveryTexel)
{
  const TextureConfig config(8, 4, 2, 2, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> source = m_gfx->CreateTexture(config, "source");
  ASSERT_NE(source, nullptr);
  std::vector<u32> texels(8 * 4);
  for (u32 i = 0; i < texels.size(); i++)
    texels[i] = 0x01020304u * (i + 1);
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(texels.data()), texels.size() * 4, 0);
  // A short buffer, a missing level or layer and a row length under the width change nothing.
  const std::vector<u32> other(8 * 4, 0x55555555u);
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(other.data()), other.size() * 4 - 1, 0);
  source->Load(2, 2, 1, 2, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 0);
  source->Load(0, 8, 4, 4, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 0);
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 2);
  EXPECT_EQ(ReadTexels(*source, m_gfx.get()), texels);

  // Layer 1 of a texture, copied into a rectangle of another.
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 1);
  std::unique_ptr<AbstractTexture> destination =
      m_gfx->CreateTexture(TextureConfig(8, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                         AbstractTextureType::Texture_2DArray),
                           "");
  ASSERT_NE(destination, nullptr);
  destination->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(texels.data()), texels.size() * 4, 0);
  destination->CopyRectangleFromTexture(source.get(), {1, 1, 3, 3}, 1, 0, {4, 0, 6, 2}, 0, 0);
  std::vector<u32> expected = texels;
  expected[4] = expected[5] = expected[8 + 4] = expected[8 + 5] = 0x55555555u;
  EXPECT_EQ(ReadTexels(*destination, m_gfx.get()), expected);
  {
    // A rectangle outside the source is refused, not copied.
    AlertRecorder alerts;
    destination->CopyRectangleFromTexture(source.get(), {6, 0, 10, 2}, 0, 0, {0, 0, 4, 2}, 0, 0);
    EXPECT_FALSE(alerts.texts().empty());
  }
  EXPECT_EQ(ReadTexels(*destination, m_gfx.get()), expected);

  // An upload staging texture writes the whole level; a readback one flushed twice waits once.
  std::unique_ptr<AbstractStagingTexture> upload = m_gfx->CreateStagingTexture(
      StagingTextureType::Upload, TextureConfig(8, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                                AbstractTextureType::Texture_2DArray));
  ASSERT_NE(upload, nullptr);
  EXPECT_EQ(upload->GetMappedStride(), 256u);
  const std::vector<u32> ones(8 * 4, 0x11223344u);
  upload->WriteTexels({0, 0, 8, 4}, ones.data(), 8 * 4);
  upload->CopyToTexture({0, 0, 8, 4}, destination.get(), {0, 0, 8, 4}, 0, 0);
  EXPECT_FALSE(upload->IsMapped());
  EXPECT_EQ(ReadTexels(*destination, m_gfx.get()), ones);

  auto readback = DX12StagingTexture::Create(
      StagingTextureType::Readback, TextureConfig(8, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                                                  AbstractTextureType::Texture_2DArray));
  ASSERT_NE(readback, nullptr);
  readback->CopyFromTexture(destination.get(), 0, 0);
  const u64 fence = g_dx_context->GetCurrentFenceValue();
  EXPECT_EQ(readback->GetCompletedFence(), fence);
  readback->Flush();
  EXPECT_EQ(g_dx_context->GetCurrentFenceValue(), fence + 1);
  EXPECT_GE(g_dx_context->GetCompletedFenceValue(), fence);
  readback->Flush();
  EXPECT_EQ(g_dx_context->GetCurrentFenceValue(), fence + 1);
}

TEST_F(D3D12DrawWindowsTest, LargeAndBlockCompressedLoadsTakeTheirOwnPaths)
{
  // Block rows: a 10-texel-wide BC1 level copies 12 texels of 3 blocks, rows padded to 512.
  const DX12Texture::UploadLayout bc =
      DX12Texture::GetUploadLayout(AbstractTextureFormat::DXT1, 10, 6, 12);
  EXPECT_EQ(bc.aligned_width, 12u);
  EXPECT_EQ(bc.aligned_height, 8u);
  EXPECT_EQ(bc.source_stride, 24u);
  EXPECT_EQ(bc.upload_stride, 512u);
  EXPECT_EQ(bc.rows, 2u);
  // 1024 texels of 4 bytes make 4 KiB rows: 1024 rows are exactly 4 MiB, past the shared ring.
  EXPECT_EQ(
      DX12Texture::GetUploadLayout(AbstractTextureFormat::RGBA8, 1024, 1024, 1024).upload_size,
      DX12Texture::STREAM_BUFFER_LOAD_LIMIT);
  EXPECT_LT(
      DX12Texture::GetUploadLayout(AbstractTextureFormat::RGBA8, 1024, 1023, 1024).upload_size,
      DX12Texture::STREAM_BUFFER_LOAD_LIMIT);

  const TextureConfig big(1024, 1024, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                          AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> texture = m_gfx->CreateTexture(big, "big");
  ASSERT_NE(texture, nullptr);
  std::vector<u32> texels(1024 * 1024);
  for (u32 i = 0; i < texels.size(); i++)
    texels[i] = i * 2654435761u;
  const u32 ring_before = g_dx_context->GetTextureUploadBuffer().GetCurrentOffset();
  texture->Load(0, 1024, 1024, 1024, reinterpret_cast<const u8*>(texels.data()), texels.size() * 4,
                0);
  // The temporary buffer went to the deferred release; the shared ring is untouched.
  EXPECT_EQ(g_dx_context->GetTextureUploadBuffer().GetCurrentOffset(), ring_before);
  EXPECT_EQ(g_dx_context->GetPendingResourceCount(g_dx_context->GetCurrentCommandListIndex()), 1u);
  EXPECT_EQ(ReadTexels(*texture, m_gfx.get()), texels);

  // A BC1 texture of 8 x 8 with its 4 x 4 and 2 x 2 levels: the last loads one whole block.
  const TextureConfig bc1(8, 8, 3, 1, 1, AbstractTextureFormat::DXT1, 0,
                          AbstractTextureType::Texture_2DArray);
  auto compressed = DX12Texture::Create(bc1, "");
  ASSERT_NE(compressed, nullptr);
  const std::vector<u8> blocks(4 * 8, 0xA5);
  compressed->Load(0, 8, 8, 8, blocks.data(), blocks.size(), 0);
  compressed->Load(1, 4, 4, 4, blocks.data(), 8, 0);
  EXPECT_EQ(compressed->GetState(), D3D12_RESOURCE_STATE_COPY_DEST);
  compressed->Load(2, 2, 2, 4, blocks.data(), 8, 0);
  EXPECT_EQ(compressed->GetState(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  m_gfx->WaitForGPUIdle();
}

TEST_F(D3D12DrawWindowsTest, FramebuffersGetIntegerViewsOnlyWhereTheFormatHasOne)
{
  for (const auto& [format, integer] : {std::pair{AbstractTextureFormat::RGBA8, true},
                                        {AbstractTextureFormat::BGRA8, false},
                                        {AbstractTextureFormat::R16, true},
                                        {AbstractTextureFormat::RGBA16F, false}})
  {
    SCOPED_TRACE(static_cast<u32>(format));
    const TextureConfig config(8, 8, 1, 1, 1, format, AbstractTextureFlag_RenderTarget,
                               AbstractTextureType::Texture_2DArray);
    std::unique_ptr<DX12Texture> texture = DX12Texture::Create(config, "");
    ASSERT_NE(texture, nullptr);
    std::unique_ptr<DX12Framebuffer> fb = DX12Framebuffer::Create(texture.get(), nullptr, {});
    ASSERT_NE(fb, nullptr);
    EXPECT_EQ(fb->HasIntegerRTV(), integer);
    EXPECT_EQ(fb->GetRTVDescriptorCount(), 1u);
  }
  const TextureConfig depth(8, 8, 1, 1, 1, AbstractTextureFormat::D32F,
                            AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
  std::unique_ptr<DX12Texture> depth_texture = DX12Texture::Create(depth, "");
  ASSERT_NE(depth_texture, nullptr);
  EXPECT_EQ(depth_texture->GetState(), D3D12_RESOURCE_STATE_DEPTH_WRITE);
  std::unique_ptr<DX12Framebuffer> fb = DX12Framebuffer::Create(nullptr, depth_texture.get(), {});
  ASSERT_NE(fb, nullptr);
  EXPECT_EQ(fb->GetRTVDescriptorCount(), 0u);
  EXPECT_EQ(fb->GetWidth(), 8u);

  // A buffer resource is no texture to adopt.
  ComPtr<ID3D12Resource> buffer;
  {
    const D3D12_HEAP_PROPERTIES heap = {D3D12_HEAP_TYPE_UPLOAD, D3D12_CPU_PAGE_PROPERTY_UNKNOWN,
                                        D3D12_MEMORY_POOL_UNKNOWN, 0, 0};
    const D3D12_RESOURCE_DESC desc = {D3D12_RESOURCE_DIMENSION_BUFFER,
                                      0,
                                      256,
                                      1,
                                      1,
                                      1,
                                      DXGI_FORMAT_UNKNOWN,
                                      {1, 0},
                                      D3D12_TEXTURE_LAYOUT_ROW_MAJOR,
                                      D3D12_RESOURCE_FLAG_NONE};
    ASSERT_TRUE(SUCCEEDED(g_dx_context->GetDevice()->CreateCommittedResource(
        &heap, D3D12_HEAP_FLAG_NONE, &desc, D3D12_RESOURCE_STATE_GENERIC_READ, nullptr,
        IID_PPV_ARGS(&buffer))));
  }
  AlertRecorder alerts;
  EXPECT_EQ(DX12Texture::CreateAdopted(buffer.Get()), nullptr);
  EXPECT_TRUE(alerts.Saw("Unknown format for adopted texture"));
}

TEST_F(D3D12DrawWindowsTest, PipelineDescriptionsFollowTheirConfiguration)
{
  AbstractPipelineConfig config = UtilityConfig(m_vs.get(), m_ps.get());
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;

  // Logic ops without blending: integer formats and the integer flag.
  config.blending_state.logic_op_enable = 1;
  config.blending_state.logic_mode = static_cast<u32>(LogicOp::Xor);
  config.framebuffer_state.additional_color_attachment_count = 1;
  ASSERT_TRUE(DX12Pipeline::FillDesc(config, &desc));
  EXPECT_EQ(desc.NumRenderTargets, 2u);
  EXPECT_EQ(desc.RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UINT);
  EXPECT_EQ(desc.RTVFormats[1], DXGI_FORMAT_R8G8B8A8_UINT);
  EXPECT_TRUE(desc.BlendState.RenderTarget[0].LogicOpEnable);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].LogicOp, D3D12_LOGIC_OP_XOR);
  EXPECT_EQ(desc.pRootSignature, g_dx_context->GetUtilityRootSignature());

  // No colour: no render targets; depth "less" is drawn as greater in the reversed range.
  config = UtilityConfig(m_vs.get(), m_ps.get());
  config.framebuffer_state.color_texture_format =
      static_cast<u32>(AbstractTextureFormat::Undefined);
  config.framebuffer_state.depth_texture_format = static_cast<u32>(AbstractTextureFormat::D32F);
  config.depth_state.testenable = 1;
  config.depth_state.func = 1;
  config.rasterization_state.primitive = static_cast<u32>(PrimitiveType::TriangleStrip);
  config.rasterization_state.cullmode = static_cast<u32>(CullMode::All);
  config.usage = AbstractPipelineUsage::GX;
  config.blending_state.blend_enable = 1;
  config.blending_state.use_dual_src = 1;
  config.blending_state.src_factor = static_cast<u32>(SrcBlendFactor::SrcAlpha);
  config.blending_state.dst_factor = static_cast<u32>(DstBlendFactor::InvSrcAlpha);
  config.blending_state.subtract = 1;
  ASSERT_TRUE(DX12Pipeline::FillDesc(config, &desc));
  EXPECT_EQ(desc.NumRenderTargets, 0u);
  EXPECT_EQ(desc.DSVFormat, DXGI_FORMAT_D32_FLOAT);
  EXPECT_EQ(desc.DepthStencilState.DepthFunc, D3D12_COMPARISON_FUNC_GREATER);
  EXPECT_EQ(desc.DepthStencilState.DepthWriteMask, D3D12_DEPTH_WRITE_MASK_ZERO);
  EXPECT_EQ(desc.IBStripCutValue, D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF);
  EXPECT_EQ(desc.RasterizerState.CullMode, D3D12_CULL_MODE_FRONT);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].SrcBlend, D3D12_BLEND_SRC1_ALPHA);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].DestBlend, D3D12_BLEND_INV_SRC1_ALPHA);
  EXPECT_EQ(desc.BlendState.RenderTarget[0].BlendOp, D3D12_BLEND_OP_REV_SUBTRACT);
  EXPECT_EQ(desc.pRootSignature, g_dx_context->GetGXRootSignature());

  config.usage = static_cast<AbstractPipelineUsage>(7);
  {
    AlertRecorder alerts;
    EXPECT_FALSE(DX12Pipeline::FillDesc(config, &desc));
    EXPECT_TRUE(alerts.Saw("Unknown pipeline layout."));
  }

  // A real pipeline; its cache blob is taken back, and a foreign blob is refused.
  std::unique_ptr<AbstractPipeline> pipeline =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_ps.get()), nullptr, 0);
  ASSERT_NE(pipeline, nullptr);
  // Wine's Direct3D 12 ignores cache blobs; a system that checks them refuses a foreign one, and
  // either way no pipeline is made from what the blob holds.
  const std::vector<u8> junk(64, 0x5A);
  std::unique_ptr<AbstractPipeline> from_junk =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_ps.get()), junk.data(), junk.size());
  RecordProperty("foreign cache blob", from_junk ? "ignored" : "refused");
  // Bytecode that is no shader makes no pipeline, and the draw that would use it is skipped.
  const u8 not_a_shader[16] = {};
  std::unique_ptr<AbstractShader> bad =
      m_gfx->CreateShaderFromBinary(ShaderStage::Pixel, not_a_shader, sizeof(not_a_shader), "bad");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), bad.get()), nullptr, 0), nullptr);
}

TEST(D3D12VertexFormatTest, AttributesTakeTheirSemanticSlotsAndFormats)
{
  EXPECT_EQ(DX12VertexFormat::VarToDXGIFormat(ComponentFormat::UByte, 3, false),
            DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_EQ(DX12VertexFormat::VarToDXGIFormat(ComponentFormat::Short, 2, true),
            DXGI_FORMAT_R16G16_SINT);
  EXPECT_EQ(DX12VertexFormat::VarToDXGIFormat(ComponentFormat::InvalidFloat6, 3, true),
            DXGI_FORMAT_R32G32B32_FLOAT);
  {
    AlertRecorder alerts;
    EXPECT_EQ(DX12VertexFormat::VarToDXGIFormat(ComponentFormat::Float, 5, false),
              DXGI_FORMAT_UNKNOWN);
    EXPECT_TRUE(alerts.Saw("components > 0 && components <= 4"));
  }

  // Every attribute of a declaration: fifteen elements in the generators' semantic order.
  VertexDeclaration declaration;
  std::memset(static_cast<void*>(&declaration), 0, sizeof(declaration));
  int offset = 0;
  const auto enable = [&offset](VertexAttribute& attribute, ComponentFormat type, int count)
  {
    attribute = {type, count, offset, true, false, {}};
    offset += 4;
  };
  enable(declaration.position, ComponentFormat::Float, 3);
  for (VertexAttribute& normal : declaration.normals)
    enable(normal, ComponentFormat::Short, 3);
  for (VertexAttribute& color : declaration.colors)
    enable(color, ComponentFormat::UByte, 4);
  for (VertexAttribute& texcoord : declaration.texcoords)
    enable(texcoord, ComponentFormat::UShort, 2);
  enable(declaration.posmtx, ComponentFormat::UByte, 4);
  declaration.posmtx.integer = true;
  declaration.stride = offset;
  AlertRecorder alerts;
  DX12VertexFormat format(declaration);
  EXPECT_TRUE(alerts.texts().empty());
  ASSERT_EQ(format.GetAttributeCount(), 15u);
  const u32 expected_semantics[15] = {0, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 1};
  for (u32 i = 0; i < 15; i++)
  {
    EXPECT_EQ(format.GetAttribute(i).SemanticIndex, expected_semantics[i]) << i;
    EXPECT_STREQ(format.GetAttribute(i).SemanticName, "TEXCOORD");
  }
  EXPECT_EQ(format.GetAttribute(14).Format, DXGI_FORMAT_R8G8B8A8_UINT);
  EXPECT_EQ(format.GetAttribute(14).AlignedByteOffset, 56u);
  EXPECT_EQ(format.GetAttribute(1).Format, DXGI_FORMAT_R16G16B16A16_SNORM);
}

// The same triangle through the Direct3D 11 backend and this one: every pixel the same.
TEST_F(D3D12DrawWindowsTest, TheTriangleMatchesDirect3D11PixelForPixel)
{
  std::unique_ptr<AbstractPipeline> pipeline =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_ps.get()), nullptr, 0);
  ASSERT_NE(pipeline, nullptr);
  std::unique_ptr<AbstractTexture> color = MakeTarget(48, 40);
  ASSERT_NE(color, nullptr);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      m_gfx->CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
  m_gfx->SetPipeline(pipeline.get());
  m_gfx->SetViewport(0.0f, 0.0f, 48.0f, 40.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 48, 40});
  m_gfx->Draw(0, 3);
  const std::vector<u32> d3d12 = ReadTexels(*color, m_gfx.get());

  ASSERT_TRUE(D3D::Create(0, false)) << "no Direct3D 11 device";
  std::vector<u32> d3d11;
  {
    D3D::D3DGfx gfx11(nullptr, 1.0f);
    auto vs = gfx11.CreateShaderFromBinary(ShaderStage::Vertex, m_vs_bytecode.data(),
                                           m_vs_bytecode.size(), "vs");
    auto ps = gfx11.CreateShaderFromBinary(ShaderStage::Pixel, m_ps_bytecode.data(),
                                           m_ps_bytecode.size(), "ps");
    ASSERT_TRUE(vs && ps);
    auto pipeline11 = gfx11.CreatePipeline(UtilityConfig(vs.get(), ps.get()), nullptr, 0);
    auto color11 = gfx11.CreateTexture(color->GetConfig(), "target");
    ASSERT_TRUE(pipeline11 && color11);
    auto framebuffer11 = gfx11.CreateFramebuffer(color11.get(), nullptr, {});
    gfx11.SetAndClearFramebuffer(framebuffer11.get(), {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
    gfx11.SetPipeline(pipeline11.get());
    gfx11.SetViewport(0.0f, 0.0f, 48.0f, 40.0f, 0.0f, 1.0f);
    gfx11.SetScissorRect({0, 0, 48, 40});
    gfx11.Draw(0, 3);
    const TextureConfig config(48, 40, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                               AbstractTextureType::Texture_2DArray);
    auto staging = gfx11.CreateStagingTexture(StagingTextureType::Readback, config);
    staging->CopyFromTexture(color11.get(), 0, 0);
    d3d11.resize(48 * 40);
    staging->ReadTexels(config.GetRect(), d3d11.data(), 48 * 4);
  }
  D3D::Destroy();

  ASSERT_EQ(d3d12.size(), d3d11.size());
  u32 covered = 0, differing = 0, worst = 0;
  for (std::size_t i = 0; i < d3d12.size(); i++)
  {
    covered += d3d12[i] != 0xFF000000u ? 1 : 0;
    if (d3d12[i] == d3d11[i])
      continue;
    differing++;
    for (u32 shift = 0; shift < 32; shift += 8)
    {
      const int a = static_cast<int>((d3d12[i] >> shift) & 0xFF);
      const int b = static_cast<int>((d3d11[i] >> shift) & 0xFF);
      worst = std::max<u32>(worst, static_cast<u32>(std::abs(a - b)));
    }
  }
  // A real triangle: neither empty nor the whole target.
  EXPECT_GT(covered, 300u);
  EXPECT_LT(covered, 48u * 40u - 300u);
  EXPECT_EQ(differing, 0u) << "largest channel difference " << worst;
}

TEST_F(D3D12DrawWindowsTest, TheGfxWritesOnlyChangedStateAndSkipsDrawsWithoutAPipeline)
{
  std::unique_ptr<AbstractPipeline> pipeline =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_flat_ps.get()), nullptr, 0);
  AbstractPipelineConfig gx_config = UtilityConfig(m_vs.get(), m_flat_ps.get());
  gx_config.usage = AbstractPipelineUsage::GX;
  std::unique_ptr<AbstractPipeline> gx_pipeline = m_gfx->CreatePipeline(gx_config, nullptr, 0);
  ASSERT_TRUE(pipeline && gx_pipeline);
  std::unique_ptr<AbstractTexture> color = MakeTarget(16, 16);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      m_gfx->CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);

  // Without a pipeline nothing is drawn and nothing is consumed.
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 1.0f, 0.0f, 1.0f}, 0.0f);
  EXPECT_FALSE(m_gfx->ApplyState());
  m_gfx->Draw(0, 3);
  EXPECT_EQ(m_gfx->GetDirtyBits(),
            static_cast<u32>(Gfx::DirtyState_All & ~Gfx::DirtyState_Framebuffer));

  m_gfx->SetPipeline(pipeline.get());
  m_gfx->SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 16, 8});
  m_gfx->Draw(0, 3);
  // What stays dirty: the compute pieces, the unused pixel UAV, and the vertex SRV.
  const u32 after_draw = m_gfx->GetDirtyBits();
  EXPECT_EQ(after_draw &
                ~static_cast<u32>(Gfx::DirtyState_ComputeImageTexture | Gfx::DirtyState_VS_SRV),
            0u)
      << std::hex << after_draw;
  m_gfx->SetPipeline(pipeline.get());
  m_gfx->SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 16, 8});
  EXPECT_EQ(m_gfx->GetDirtyBits(), after_draw);

  // Another root signature re-issues every constant buffer and table with it.
  m_gfx->SetPipeline(gx_pipeline.get());
  EXPECT_EQ(m_gfx->GetDirtyBits() & 0x447F02u, 0x447F02u);
  m_gfx->SetPipeline(pipeline.get());

  const std::vector<u32> texels = ReadTexels(*color, m_gfx.get());
  // Inside the triangle and the scissor the flat colour; below the scissor the clear colour.
  EXPECT_EQ(texels[5 * 16 + 6] & 0xFFFFFFu, 0x4080FFu);
  EXPECT_EQ(texels[12 * 16 + 8], 0xFF00FF00u);
  // A submission marks everything for the new list.
  EXPECT_EQ(m_gfx->GetDirtyBits(), static_cast<u32>(Gfx::DirtyState_All));

  // A texture bound in several slots leaves all of them when it goes.
  const TextureConfig config(4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> texture = m_gfx->CreateTexture(config, "");
  m_gfx->SetTexture(2, texture.get());
  m_gfx->SetTexture(9, texture.get());
  m_gfx->Draw(0, 3);
  m_gfx->UnbindTexture(texture.get());
  EXPECT_TRUE(m_gfx->GetDirtyBits() & Gfx::DirtyState_Textures);
  EXPECT_EQ(m_gfx->GetTextureDescriptor(2).ptr,
            g_dx_context->GetNullSRVDescriptor().cpu_handle.ptr);
  EXPECT_EQ(m_gfx->GetTextureDescriptor(9).ptr,
            g_dx_context->GetNullSRVDescriptor().cpu_handle.ptr);
  m_gfx->WaitForGPUIdle();
}

TEST_F(D3D12DrawWindowsTest, ClearRegionClearsDirectlyWhenColourAndAlphaGoTogether)
{
  std::unique_ptr<AbstractTexture> color = MakeTarget(16, 16);
  const TextureConfig depth_config(16, 16, 1, 1, 1, AbstractTextureFormat::D32F,
                                   AbstractTextureFlag_RenderTarget,
                                   AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> depth = m_gfx->CreateTexture(depth_config, "");
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      m_gfx->CreateFramebuffer(color.get(), depth.get(), {});
  ASSERT_NE(framebuffer, nullptr);
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  // ARGB 0x80102030 within the left half, z 0x400000 (a quarter: depth 0.75 reversed).
  m_gfx->ClearRegion({0, 0, 8, 16}, true, true, true, 0x80102030u, 0x400000u);
  const std::vector<u32> texels = ReadTexels(*color, m_gfx.get());
  EXPECT_EQ(texels[5 * 16 + 2], 0x80302010u);
  EXPECT_EQ(texels[5 * 16 + 12], 0u);

  auto staging = m_gfx->CreateStagingTexture(
      StagingTextureType::Readback, TextureConfig(16, 16, 1, 1, 1, AbstractTextureFormat::D32F, 0,
                                                  AbstractTextureType::Texture_2DArray));
  ASSERT_NE(staging, nullptr);
  staging->CopyFromTexture(depth.get(), 0, 0);
  float left = 0.0f, right = 0.0f;
  staging->ReadTexel(1, 1, &left);
  staging->ReadTexel(14, 1, &right);
  EXPECT_FLOAT_EQ(left, 0.75f);
  EXPECT_FLOAT_EQ(right, 0.0f);
}

TEST(D3D12PerfQueryTest, CountsAreScaledToTheEFBAndReportedInQuarters)
{
  EXPECT_EQ(PerfQuery::ScaleCount(1000, 640, 528, 1), 1000u);
  EXPECT_EQ(PerfQuery::ScaleCount(1000, 1280, 1056, 1), 250u);
  // With 4x multisampling the scaled count is divided by 4.
  EXPECT_EQ(PerfQuery::ScaleCount(1000, 1280, 1056, 4), 1000u / 4 / 4);
  EXPECT_EQ(PerfQuery::ScaleCount(1000, 320, 264, 2), 2000u);
}

TEST_F(D3D12DrawWindowsTest, OcclusionQueriesCountTheDrawnPixelsInQuarters)
{
  if (!std::getenv("VELMORA_D3D12_QUERIES"))
  {
    // Our side checks out: a READBACK buffer in COPY_DEST, resolves inside the heap's 512 and maps
    // inside the buffer, and the ring below runs. Wine 8's Direct3D 12 (vkd3d 1.6) on lavapipe
    // segfaults in ExecuteCommandLists when the list begins an occlusion query after a graphics
    // pipeline and render target are set on it, with or without a draw inside the query.
    GTEST_SKIP() << "wine 8's Direct3D 12 on lavapipe segfaults on submitting a list that begins "
                    "an occlusion query with a pipeline bound (set VELMORA_D3D12_QUERIES to try)";
  }
  PerfQuery query;
  ASSERT_TRUE(query.Initialize());
  query.ResetQuery();
  std::unique_ptr<AbstractPipeline> pipeline =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_flat_ps.get()), nullptr, 0);
  std::unique_ptr<AbstractTexture> color = MakeTarget(32, 32);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      m_gfx->CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_TRUE(pipeline && framebuffer);
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
  m_gfx->SetPipeline(pipeline.get());
  m_gfx->SetViewport(0.0f, 0.0f, 32.0f, 32.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 32, 32});

  // The triangle covers the same pixels as its read-back image shows.
  query.EnableQuery(PerfQueryGroup::ZCompZCompLoc);
  m_gfx->Draw(0, 3);
  query.DisableQuery(PerfQueryGroup::ZCompZCompLoc);
  EXPECT_EQ(query.GetQueryCount(), 1u);
  EXPECT_EQ(query.GetUnresolvedCount(), 1u);
  query.FlushResults();
  EXPECT_EQ(query.GetQueryCount(), 0u);
  u32 covered = 0;
  for (u32 texel : ReadTexels(*color, m_gfx.get()))
    covered += texel != 0xFF000000u ? 1 : 0;
  // 32 x 32 is not the 640 x 528 EFB: the count is scaled to it.
  const u64 scaled = PerfQuery::ScaleCount(covered, 640, 528, 1);
  EXPECT_EQ(scaled, covered);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInputZCompLoc), covered / 4);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInput), 0u);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::BlendInput), covered / 4);
}

// Blocks until the queue has run everything submitted so far, behind the context's back.
void WaitForQueueIdle()
{
  ComPtr<ID3D12Fence> fence;
  ASSERT_TRUE(SUCCEEDED(
      g_dx_context->GetDevice()->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence))));
  ASSERT_TRUE(SUCCEEDED(g_dx_context->GetCommandQueue()->Signal(fence.Get(), 1)));
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_TRUE(SUCCEEDED(fence->SetEventOnCompletion(1, event)));
  WaitForSingleObject(event, INFINITE);
  CloseHandle(event);
}

// Queries with no pipeline bound, which wine runs: past half the ring they are resolved and
// submitted, and read back without blocking once the GPU is done (the context's cached fence value
// has not moved then); a batch crossing the ring's end resolves in two parts.
TEST_F(D3D12DrawWindowsTest, TheQueryRingResolvesInPartsAndReadsEverythingBack)
{
  PerfQuery query;
  ASSERT_TRUE(query.Initialize());
  query.ResetQuery();
  for (u32 i = 0; i < PerfQuery::PERF_QUERY_BUFFER_SIZE / 2 + 1; i++)
  {
    query.EnableQuery(PerfQueryGroup::ZComp);
    query.DisableQuery(PerfQueryGroup::ZComp);
  }
  EXPECT_EQ(query.GetUnresolvedCount(), PerfQuery::PERF_QUERY_BUFFER_SIZE / 2 + 1);
  query.EnableQuery(PerfQueryGroup::ZComp);
  query.DisableQuery(PerfQueryGroup::ZComp);
  EXPECT_EQ(query.GetUnresolvedCount(), 1u);
  WaitForQueueIdle();
  for (u32 i = 0; i < 500 - (PerfQuery::PERF_QUERY_BUFFER_SIZE / 2 + 2); i++)
  {
    query.EnableQuery(PerfQueryGroup::ZComp);
    query.DisableQuery(PerfQueryGroup::ZComp);
  }
  // The submitted 257 were read back on the next query; the rest wait.
  EXPECT_EQ(query.GetQueryCount(), 500u - (PerfQuery::PERF_QUERY_BUFFER_SIZE / 2 + 1));
  // Fourteen more fill the ring's end and wrap to its start without a flush: 257 unresolved from
  // slot 257 resolve as 255 up to the end and 2 from the start.
  const u32 resolves_before = query.GetResolveCallCount();
  for (u32 i = 0; i < 14; i++)
  {
    query.EnableQuery(PerfQueryGroup::ZComp);
    query.DisableQuery(PerfQueryGroup::ZComp);
  }
  EXPECT_EQ(query.GetResolveCallCount(), resolves_before);
  EXPECT_LT(query.GetNextPosition(), query.GetResolvePosition());
  m_gfx->ExecuteCommandList(false);
  EXPECT_EQ(query.GetResolveCallCount() - resolves_before, 2u);
  query.FlushResults();
  EXPECT_EQ(query.GetQueryCount(), 0u);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInput), 0u);
}

// A readback buffer that will not map drops what it held, as a removed device's does: a flush
// that waits for those queries ends, and later queries are counted again.
TEST_F(D3D12DrawWindowsTest, AQueryReadbackThatCannotBeMappedIsDroppedAndTheFlushEnds)
{
  PerfQuery query;
  ASSERT_TRUE(query.Initialize());
  query.ResetQuery();
  for (u32 i = 0; i < 3; i++)
  {
    query.EnableQuery(PerfQueryGroup::ZComp);
    query.DisableQuery(PerfQueryGroup::ZComp);
  }
  EXPECT_EQ(query.GetQueryCount(), 3u);
  {
    AlertRecorder alerts;
    g_dx_context->InjectFault(DX12Context::FaultPoint::MapQueryReadback, DXGI_ERROR_DEVICE_REMOVED);
    query.FlushResults();
    EXPECT_EQ(alerts.texts().size(), 1u);
    EXPECT_TRUE(alerts.Saw("Failed to map query readback buffer: "));
  }
  EXPECT_EQ(query.GetQueryCount(), 0u);
  EXPECT_TRUE(query.IsFlushed());

  query.EnableQuery(PerfQueryGroup::ZComp);
  query.DisableQuery(PerfQueryGroup::ZComp);
  query.FlushResults();
  EXPECT_EQ(query.GetQueryCount(), 0u);
  EXPECT_EQ(query.GetReadbackPosition(), 4u);
}

TEST_F(D3D12DrawWindowsTest, TheBoundingBoxKeepsWhatIsWrittenAndReadsPartsBack)
{
  DX12::BoundingBox bbox;
  ASSERT_TRUE(bbox.Initialize());
  const std::array<s32, 4> values = {-3, 17, 600, 527};
  bbox.Write(0, values);
  EXPECT_EQ(bbox.Read(0, 4), std::vector<s32>(values.begin(), values.end()));
  EXPECT_EQ(bbox.Read(1, 2), (std::vector<s32>{17, 600}));
  const std::array<s32, 1> one = {42};
  bbox.Write(3, one);
  EXPECT_EQ(bbox.Read(2, 2), (std::vector<s32>{600, 42}));
  // Past the four values nothing is read or written.
  const std::array<s32, 2> two = {1, 2};
  bbox.Write(3, two);
  EXPECT_EQ(bbox.Read(3, 2), (std::vector<s32>{0, 0}));
  EXPECT_EQ(bbox.Read(0, 4)[3], 42);
  // The ring of 2048 bytes is reused after its fences: many writes in a row all land.
  for (s32 i = 0; i < 600; i++)
  {
    const std::array<s32, 4> v = {i, i + 1, i + 2, i + 3};
    bbox.Write(0, v);
  }
  EXPECT_EQ(bbox.Read(0, 4), (std::vector<s32>{599, 600, 601, 602}));
}

TEST(D3D12VertexManagerTest, PalettesFollowTheDataAtTheirElementSize)
{
  EXPECT_EQ(VertexManager::GetPaletteByteOffset(10, 2), 10u);
  EXPECT_EQ(VertexManager::GetPaletteByteOffset(10, 4), 12u);
  EXPECT_EQ(VertexManager::GetPaletteByteOffset(0, 8), 0u);
  // The packed constant layout keeps each block at a multiple of 256.
  for (u32 offset :
       {VertexManager::PIXEL_CONSTANTS_OFFSET, VertexManager::VERTEX_CONSTANTS_OFFSET,
        VertexManager::GEOMETRY_CONSTANTS_OFFSET, VertexManager::CUSTOM_CONSTANTS_OFFSET})
  {
    EXPECT_EQ(offset % VertexManager::CONSTANT_ALIGNMENT, 0u);
  }
}

// A texture reaches the pixel shader through the copied descriptor table and the sampler group.
TEST_F(D3D12DrawWindowsTest, ADrawSamplesTheBoundTexture)
{
  if (!std::getenv("VELMORA_D3D12_TABLES"))
  {
    // Our handles check out: the table's base is the GPU start (plus offset) of the shader-visible
    // heap set by SetDescriptorHeaps on that same list, and it equals the CPU start as wine gives
    // it. Wine 8's Direct3D 12 (vkd3d 1.6) on lavapipe, which lacks descriptor indexing, refuses
    // SetGraphicsRootDescriptorTable even for a fresh one-descriptor heap and one table.
    GTEST_SKIP()
        << "wine 8's Direct3D 12 on lavapipe refuses every SetGraphicsRootDescriptorTable "
           "(\"Invalid heap for base descriptor\"), even for one fresh shader-visible heap "
           "bound on the same list (set VELMORA_D3D12_TABLES to try)";
  }
  const auto ps = CompileHLSL(kSamplingPixelHLSL, "ps_5_0");
  ASSERT_TRUE(ps.has_value());
  auto sampling = m_gfx->CreateShaderFromBinary(ShaderStage::Pixel, ps->data(), ps->size(), "");
  auto pipeline = m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), sampling.get()), nullptr, 0);
  ASSERT_NE(pipeline, nullptr);
  const TextureConfig config(4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> texture = m_gfx->CreateTexture(config, "sampled");
  const std::vector<u32> texels(16, 0xFF336699u);
  texture->Load(0, 4, 4, 4, reinterpret_cast<const u8*>(texels.data()), texels.size() * 4, 0);
  std::unique_ptr<AbstractTexture> color = MakeTarget(16, 16);
  auto framebuffer = m_gfx->CreateFramebuffer(color.get(), nullptr, {});
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 1.0f}, 0.0f);
  m_gfx->SetPipeline(pipeline.get());
  m_gfx->SetTexture(0, texture.get());
  m_gfx->SetSamplerState(0, RenderState::GetPointSamplerState());
  m_gfx->SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 16, 16});
  m_gfx->Draw(0, 3);
  EXPECT_EQ(ReadTexels(*color, m_gfx.get())[8 * 16 + 8], 0xFF336699u);
}

// Bytecode that no driver takes: a shader or pipeline made from it fails as a refused compile
// would, and the draw that wanted it is left out, on both Direct3D backends, the target keeping
// its clear colour even where a good pipeline was bound before.
TEST_F(D3D12DrawWindowsTest, AShaderOrPipelineThatFailsIsReportedAndItsDrawLeftOut)
{
  const std::vector<u8> garbage(256, 0xA5);
  {
    AlertRecorder alerts;
    EXPECT_EQ(
        m_gfx->CreateShaderFromBinary(ShaderStage::Compute, garbage.data(), garbage.size(), "cs"),
        nullptr);
    EXPECT_TRUE(alerts.Saw("Creating compute pipeline failed: "));
  }
  std::unique_ptr<AbstractShader> bad_ps =
      m_gfx->CreateShaderFromBinary(ShaderStage::Pixel, garbage.data(), garbage.size(), "bad");
  ASSERT_NE(bad_ps, nullptr);
  {
    LogCapture log({"VIDEO"});
    EXPECT_EQ(m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), bad_ps.get()), nullptr, 0), nullptr);
    EXPECT_TRUE(log.Contains("CreateGraphicsPipelineState() failed: "));
  }

  std::unique_ptr<AbstractPipeline> good =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_flat_ps.get()), nullptr, 0);
  ASSERT_NE(good, nullptr);
  std::unique_ptr<AbstractTexture> color = MakeTarget(16, 16);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      m_gfx->CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 1.0f, 0.0f, 1.0f}, 0.0f);
  m_gfx->SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 16, 16});
  m_gfx->SetPipeline(good.get());
  m_gfx->SetPipeline(nullptr);
  m_gfx->Draw(0, 3);
  for (u32 texel : ReadTexels(*color, m_gfx.get()))
    ASSERT_EQ(texel, 0xFF00FF00u);

  ASSERT_TRUE(D3D::Create(0, false)) << "no Direct3D 11 device";
  {
    D3D::D3DGfx gfx11(nullptr, 1.0f);
    {
      AlertRecorder alerts;
      EXPECT_EQ(
          gfx11.CreateShaderFromBinary(ShaderStage::Pixel, garbage.data(), garbage.size(), "bad"),
          nullptr);
      EXPECT_TRUE(alerts.Saw("Failed to create pixel shader: "));
    }
    auto vs = gfx11.CreateShaderFromBinary(ShaderStage::Vertex, m_vs_bytecode.data(),
                                           m_vs_bytecode.size(), "vs");
    auto ps = gfx11.CreateShaderFromBinary(ShaderStage::Pixel, m_ps_bytecode.data(),
                                           m_ps_bytecode.size(), "ps");
    ASSERT_TRUE(vs && ps);
    auto good11 = gfx11.CreatePipeline(UtilityConfig(vs.get(), ps.get()), nullptr, 0);
    auto color11 = gfx11.CreateTexture(color->GetConfig(), "target");
    ASSERT_TRUE(good11 && color11);
    auto framebuffer11 = gfx11.CreateFramebuffer(color11.get(), nullptr, {});
    gfx11.SetAndClearFramebuffer(framebuffer11.get(), {0.0f, 1.0f, 0.0f, 1.0f}, 0.0f);
    gfx11.SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
    gfx11.SetScissorRect({0, 0, 16, 16});
    gfx11.SetPipeline(good11.get());
    gfx11.SetPipeline(nullptr);
    gfx11.Draw(0, 3);
    const TextureConfig config(16, 16, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                               AbstractTextureType::Texture_2DArray);
    auto staging = gfx11.CreateStagingTexture(StagingTextureType::Readback, config);
    ASSERT_NE(staging, nullptr);
    staging->CopyFromTexture(color11.get(), 0, 0);
    std::vector<u32> texels(16 * 16, 0);
    staging->ReadTexels(config.GetRect(), texels.data(), 16 * 4);
    for (u32 texel : texels)
      ASSERT_EQ(texel, 0xFF00FF00u);
  }
  D3D::Destroy();
}

// Once the device is removed (here at the close of a list) a draw with everything bound is left
// out before it reaches the list, and the submissions after it raise nothing more. (A read-back
// would show nothing here: a removed device runs no copy either.)
TEST_F(D3D12DrawWindowsTest, ARemovedDeviceLeavesEveryDrawOut)
{
  std::unique_ptr<AbstractPipeline> pipeline =
      m_gfx->CreatePipeline(UtilityConfig(m_vs.get(), m_flat_ps.get()), nullptr, 0);
  ASSERT_NE(pipeline, nullptr);
  std::unique_ptr<AbstractTexture> color = MakeTarget(16, 16);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      m_gfx->CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  m_gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 1.0f, 0.0f, 1.0f}, 0.0f);

  AlertRecorder alerts;
  D3D12TestConsole console;
  ConsoleHoldingBackend backend(console);
  g_dx_context->InjectFault(DX12Context::FaultPoint::CloseCommandList, DXGI_ERROR_DEVICE_REMOVED);
  m_gfx->ExecuteCommandList(false);
  ASSERT_TRUE(g_dx_context->IsDeviceRemoved());
  // The run is asked to stop once, at the removal.
  EXPECT_EQ(console.stop_requests, 1);
  m_gfx->SetFramebuffer(framebuffer.get());
  m_gfx->SetPipeline(pipeline.get());
  m_gfx->SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
  m_gfx->SetScissorRect({0, 0, 16, 16});
  EXPECT_FALSE(m_gfx->ApplyState());
  m_gfx->Draw(0, 3);
  // Nothing was written into the list: every piece of state is still waiting.
  EXPECT_EQ(m_gfx->GetDirtyBits(), static_cast<u32>(Gfx::DirtyState_All));
  m_gfx->WaitForGPUIdle();
  EXPECT_EQ(alerts.texts().size(), 1u);
  EXPECT_EQ(console.stop_requests, 1);
}

// A compute dispatch writes the bound image through the compute root signature's UAV table; the
// read-back holds what every invocation wrote, and the next draw gets its graphics pipeline back.
TEST_F(D3D12DrawWindowsTest, AComputeDispatchWritesEveryTexelOfItsImage)
{
  constexpr const char* kComputeHLSL = R"(
RWTexture2DArray<unorm float4> image : register(u0);
[numthreads(8, 8, 1)]
void main(uint3 id : SV_DispatchThreadID)
{
  image[uint3(id.xy, 0)] = float4(id.x * 16.0 / 255.0, id.y * 16.0 / 255.0, 64.0 / 255.0, 1.0);
}
)";
  D3DCommon::ComPtr<ID3DBlob> code;
  D3DCommon::ComPtr<ID3DBlob> errors;
  if (FAILED(D3DCommon::d3d_compile(kComputeHLSL, std::strlen(kComputeHLSL), nullptr, nullptr,
                                    nullptr, "main", "cs_5_0", 0, 0, code.GetAddressOf(),
                                    errors.GetAddressOf())))
  {
    GTEST_SKIP() << "the HLSL compiler makes no compute shaders (wine 8's knows neither "
                    "RWTexture2DArray nor SV_DispatchThreadID): "
                 << (errors ? static_cast<const char*>(errors->GetBufferPointer()) : "");
  }
  const auto cs =
      D3DCommon::Shader::CreateByteCode(code->GetBufferPointer(), code->GetBufferSize());
  std::unique_ptr<AbstractShader> shader =
      m_gfx->CreateShaderFromBinary(ShaderStage::Compute, cs.data(), cs.size(), "cs");
  ASSERT_NE(shader, nullptr);
  const TextureConfig config(16, 16, 1, 1, 1, AbstractTextureFormat::RGBA8,
                             AbstractTextureFlag_ComputeImage,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> image = m_gfx->CreateTexture(config, "image");
  ASSERT_NE(image, nullptr);

  m_gfx->SetComputeImageTexture(0, image.get(), false, true);
  m_gfx->DispatchComputeShader(shader.get(), 8, 8, 1, 2, 2, 1);
  EXPECT_TRUE(m_gfx->GetDirtyBits() & Gfx::DirtyState_Pipeline);
  m_gfx->SetComputeImageTexture(0, nullptr, false, false);
  const std::vector<u32> texels = ReadTexels(*image, m_gfx.get());
  for (u32 y = 0; y < 16; y++)
  {
    for (u32 x = 0; x < 16; x++)
      ASSERT_EQ(texels[y * 16 + x], 0xFF400000u | (y * 16) << 8 | x * 16) << x << "," << y;
  }
}

// More constant data in one frame than the vertex manager's uniform ring holds: each draw reads
// its own colour from a large utility block, one draw to a pixel. The ring runs full, the list is
// submitted, space is reused only after its fence, and every pixel keeps the colour of its draw.
TEST_F(D3D12DrawWindowsTest, TheUniformRingRunsFullAndEveryDrawKeepsItsOwnData)
{
  constexpr const char* kFullScreenHLSL = R"(
float4 main(uint id : SV_VertexID) : SV_Position
{
  float fid = id;
  float x = -1.0 + 4.0 * saturate(1.0 - abs(fid - 1.0));
  float y = 1.0 - 4.0 * saturate(1.0 - abs(fid - 2.0));
  return float4(x, y, 0.5, 1.0);
}
)";
  constexpr const char* kBlockColorHLSL = R"(
cbuffer Block : register(b0) { float4 block_color; };
float4 main(float4 pos : SV_Position) : SV_Target
{
  return block_color;
}
)";
  const auto vs_code = CompileHLSL(kFullScreenHLSL, "vs_5_0");
  const auto ps_code = CompileHLSL(kBlockColorHLSL, "ps_5_0");
  ASSERT_TRUE(vs_code && ps_code) << "wine's compiler refused the test shaders";
  auto vs =
      m_gfx->CreateShaderFromBinary(ShaderStage::Vertex, vs_code->data(), vs_code->size(), "");
  auto ps = m_gfx->CreateShaderFromBinary(ShaderStage::Pixel, ps_code->data(), ps_code->size(), "");
  ASSERT_TRUE(vs && ps);
  std::unique_ptr<AbstractPipeline> pipeline =
      m_gfx->CreatePipeline(UtilityConfig(vs.get(), ps.get()), nullptr, 0);
  ASSERT_NE(pipeline, nullptr);

  Gfx* const gfx = m_gfx.get();
  GfxLoan loan(m_gfx);
  D3D12TestConsole console;
  VertexManager manager;
  ASSERT_TRUE(manager.Initialize(console));
  constexpr u32 kWidth = 16, kHeight = 10, kDraws = kWidth * kHeight;
  // 160 blocks of 512 KiB: 80 MiB through the 64 MiB ring.
  constexpr u32 kBlockSize = 512 * 1024;
  static_assert(static_cast<u64>(kDraws) * kBlockSize > VertexManager::UNIFORM_STREAM_BUFFER_SIZE);
  std::unique_ptr<AbstractTexture> color = MakeTarget(kWidth, kHeight);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      gfx->CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
  gfx->SetPipeline(pipeline.get());
  gfx->SetScissorRect({0, 0, static_cast<int>(kWidth), static_cast<int>(kHeight)});

  auto expected = [](u32 i) { return 0xFF000000u | ((i * 7) & 0xFF) << 16 | (255 - i) << 8 | i; };
  std::vector<float> block(kBlockSize / sizeof(float), 0.0f);
  const u32 first_fence = static_cast<u32>(g_dx_context->GetCurrentFenceValue());
  std::size_t waits = 0;
  {
    LogCapture log({"VIDEO"});
    for (u32 i = 0; i < kDraws; i++)
    {
      const u32 rgba = expected(i);
      for (u32 c = 0; c < 4; c++)
        block[c] = static_cast<float>((rgba >> (8 * c)) & 0xFF) / 255.0f;
      manager.UploadUtilityUniforms(block.data(), kBlockSize);
      gfx->SetViewport(static_cast<float>(i % kWidth), static_cast<float>(i / kWidth), 1.0f, 1.0f,
                       0.0f, 1.0f);
      gfx->Draw(0, 3);
    }
    waits = log.Count("Executing command buffer while waiting for ext space in uniform buffer");
  }
  // The ring ran full at least once, and each time the list went to the GPU.
  EXPECT_GE(waits, 1u);
  EXPECT_GE(g_dx_context->GetCurrentFenceValue() - first_fence, waits);
  EXPECT_LT(manager.GetUniformStreamBuffer().GetCurrentOffset(),
            static_cast<u32>(kDraws) * kBlockSize - VertexManager::UNIFORM_STREAM_BUFFER_SIZE +
                kBlockSize + VertexManager::CONSTANT_ALIGNMENT);

  const std::vector<u32> texels = ReadTexels(*color, gfx);
  u32 wrong = 0;
  for (u32 i = 0; i < kDraws; i++)
    wrong += texels[i] != expected(i) ? 1 : 0;
  EXPECT_EQ(wrong, 0u) << "first pixel " << std::hex << texels[0] << ", want " << expected(0);
  gfx->WaitForGPUIdle();
}

// Batches that fill the vertex ring, then the index ring: each commits most of its reservation,
// its triangle at the start and zeros after it, and draws one pixel. The ring runs full, the list
// is submitted, and a batch is written over only after the GPU drew it: every pixel keeps its
// batch's colour.
TEST_F(D3D12DrawWindowsTest, TheVertexAndIndexRingsRunFullAndEveryBatchKeepsItsData)
{
  constexpr const char* kVertexInputHLSL = R"(
struct VSIn { float3 pos : TEXCOORD0; float4 color : TEXCOORD5; };
struct VSOut { float4 pos : SV_Position; float4 color : COLOR0; };
VSOut main(VSIn i)
{
  VSOut o;
  o.pos = float4(i.pos, 1.0);
  o.color = i.color;
  return o;
}
)";
  const auto vs_code = CompileHLSL(kVertexInputHLSL, "vs_5_0");
  ASSERT_TRUE(vs_code) << "wine's compiler refused the test shader";
  auto vs =
      m_gfx->CreateShaderFromBinary(ShaderStage::Vertex, vs_code->data(), vs_code->size(), "");
  ASSERT_NE(vs, nullptr);
  struct Vertex
  {
    float x, y, z;
    u32 rgba;
  };
  VertexDeclaration declaration;
  std::memset(static_cast<void*>(&declaration), 0, sizeof(declaration));
  declaration.position = {ComponentFormat::Float, 3, 0, true, false, {}};
  declaration.colors[0] = {ComponentFormat::UByte, 4, 12, true, false, {}};
  declaration.stride = sizeof(Vertex);
  std::unique_ptr<NativeVertexFormat> format = m_gfx->CreateNativeVertexFormat(declaration);
  AbstractPipelineConfig config = UtilityConfig(vs.get(), m_ps.get());
  config.vertex_format = format.get();
  std::unique_ptr<AbstractPipeline> pipeline = m_gfx->CreatePipeline(config, nullptr, 0);
  ASSERT_NE(pipeline, nullptr);

  Gfx* const gfx = m_gfx.get();
  GfxLoan loan(m_gfx);
  D3D12TestConsole console;
  VertexManager manager;
  ASSERT_TRUE(manager.Initialize(console));

  // Most of a batch's reservation in one ring at a time: eight vertex batches are 120 MiB
  // through the 48 MiB vertex ring, twenty index batches 10 MiB through the 8 MiB index ring.
  struct Case
  {
    const char* ring;
    u32 batches;
    u32 vertices;
    u32 indices;
  };
  const Case cases[] = {
      {"vertices", 8, (VertexManager::VERTEX_BATCH_RESERVE - 4096) / sizeof(Vertex), 0},
      {"indices", 20, 3, (VertexManager::INDEX_BATCH_RESERVE - 64) / sizeof(u16)},
  };
  auto expected = [](u32 i) { return 0xFF000000u | (i * 12) << 16 | (255 - i * 12) << 8 | 0x40; };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(c.ring);
    std::unique_ptr<AbstractTexture> color = MakeTarget(c.batches, 1);
    std::unique_ptr<AbstractFramebuffer> framebuffer =
        gfx->CreateFramebuffer(color.get(), nullptr, {});
    ASSERT_NE(framebuffer, nullptr);
    gfx->SetAndClearFramebuffer(framebuffer.get(), {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f);
    gfx->SetPipeline(pipeline.get());
    gfx->SetScissorRect({0, 0, static_cast<int>(c.batches), 1});
    std::size_t waits = 0;
    {
      LogCapture log({"VIDEO"});
      for (u32 i = 0; i < c.batches; i++)
      {
        manager.ResetBuffer(sizeof(Vertex));
        Vertex* const vertices =
            reinterpret_cast<Vertex*>(manager.GetVertexStreamBuffer().GetCurrentHostPointer());
        std::memset(static_cast<void*>(vertices), 0, c.vertices * sizeof(Vertex));
        vertices[0] = {-1.0f, 1.0f, 0.5f, expected(i)};
        vertices[1] = {3.0f, 1.0f, 0.5f, expected(i)};
        vertices[2] = {-1.0f, -3.0f, 0.5f, expected(i)};
        u16* const indices =
            reinterpret_cast<u16*>(manager.GetIndexStreamBuffer().GetCurrentHostPointer());
        if (c.indices > 0)
        {
          std::memset(indices, 0, c.indices * sizeof(u16));
          indices[1] = 1;
          indices[2] = 2;
        }
        u32 base_vertex = 0, base_index = 0;
        manager.CommitBuffer(c.vertices, sizeof(Vertex), c.indices, &base_vertex, &base_index);
        gfx->SetViewport(static_cast<float>(i), 0.0f, 1.0f, 1.0f, 0.0f, 1.0f);
        if (c.indices > 0)
          gfx->DrawIndexed(base_index, 3, base_vertex);
        else
          gfx->Draw(base_vertex, 3);
      }
      waits = log.Count("Executing command list while waiting for space in vertex/index buffer");
    }
    EXPECT_GE(waits, 1u);
    const std::vector<u32> texels = ReadTexels(*color, gfx);
    for (u32 i = 0; i < c.batches; i++)
      EXPECT_EQ(texels[i], expected(i)) << i;
  }
  gfx->WaitForGPUIdle();
}
