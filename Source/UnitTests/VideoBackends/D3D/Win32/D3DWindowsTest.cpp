// The Direct3D 11 backend's objects under wine (wined3d over the host's OpenGL): the common
// layer, the device, textures of every format with upload, copy and read-back, framebuffers,
// the state cache and manager, pipelines drawing through D3DCompile'd shaders, and compile
// failures. Needs a display (test-windows.sh starts Xvfb).

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "Common/FileSystem/FileUtil.h"
#include "TestSupport/AlertRecorder.h"
#include "TestSupport/TempFolder.h"
#include "TestSupport/Win32/TestWindow.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DGfx.h"
#include "VideoBackends/D3D/D3DPerfQuery.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3D/D3DSwapChain.h"
#include "VideoBackends/D3D/D3DVertexManager.h"
#include "VideoBackends/D3D/DXPipeline.h"
#include "VideoBackends/D3D/DXShader.h"
#include "VideoBackends/D3D/DXTexture.h"
#include "VideoBackends/D3D/Win32/D3DReadback.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoBackends/D3DCommon/Shader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Shaders/FramebufferShaderGen.h"

namespace
{
using namespace D3D;

// Simple HLSL that wine's compiler accepts: a full-screen triangle in one colour, and one that
// samples a texture.
constexpr const char* kVertexHLSL = R"(
struct VSOut { float4 pos : SV_Position; float2 uv : TEXCOORD0; };
VSOut main(uint id : SV_VertexID)
{
  VSOut o;
  float2 uv = float2((id << 1) & 2, id & 2);
  o.uv = uv;
  o.pos = float4(uv * float2(2.0, -2.0) + float2(-1.0, 1.0), 0.0, 1.0);
  return o;
}
)";
// The inputs repeat VSOut's semantics in the same order so the two stages link. In an RGBA8 target
// the constant colour reads back as R 255, G 127.5 rounded to 127 or 128, B 63.75 rounded to about
// 64, and A 255, which is why the drawing test allows G and B a difference of one.
constexpr const char* kColorPixelHLSL = R"(
float4 main(float4 pos : SV_Position, float2 uv : TEXCOORD0) : SV_Target
{
  return float4(1.0, 0.5, 0.25, 1.0);
}
)";

// Goes straight to the loaded compiler with HLSL, while D3DCommon::Shader::CompileShader takes
// GLSL for pixel shaders and dumps and alerts on failure. d3d_compile is a function pointer that
// is null while the libraries are unloaded, so call this only while they are loaded. On failure
// the compiler's message is dropped and the caller sees just an empty optional.
std::optional<D3DCommon::Shader::BinaryData> CompileHLSL(const char* source, const char* target)
{
  D3DCommon::ComPtr<ID3DBlob> code;
  D3DCommon::ComPtr<ID3DBlob> errors;
  if (FAILED(D3DCommon::d3d_compile(source, std::strlen(source), nullptr, nullptr, nullptr, "main",
                                    target, 0, 0, code.GetAddressOf(), errors.GetAddressOf())))
  {
    return std::nullopt;
  }
  return D3DCommon::Shader::CreateByteCode(code->GetBufferPointer(), code->GetBufferSize());
}

// Gives each test its own device. Create fills globals of the D3D namespace (device, context,
// stateman, feature_level), which the tests then read directly, so two tests cannot share a
// process at the same time.
class D3DWindowsTest : public ::testing::Test
{
protected:
  void SetUp() override
  {
    // The capability record is a global that some tests write to: the utility shader test, for
    // one, leaves its geometry shader and dual source flags set. Clearing it here keeps one test's
    // settings out of the next.
    g_backend_info = {};
    g_active_config.bEnableValidationLayer = false;
    // A fatal failure in SetUp makes gtest skip the test body but still run TearDown.
    ASSERT_TRUE(Create(0, false)) << "no Direct3D 11 device";
  }
  // Runs once the test body has returned, so the textures, shaders and pipelines it held as locals
  // are released while the device and the state manager still exist. A texture's destruction
  // reaches the state manager, so this order matters.
  void TearDown() override { Destroy(); }
};
} // namespace

// Loading is not counted: after two loads a single unload clears everything. Code that pairs each
// load with an unload would therefore lose the libraries at the first unload. No fixture is used,
// because the test has to control the loaded state itself.
TEST(D3DCommonWindowsTest, LibrariesLoadOnceAndOneUnloadUndoesAll)
{
  ASSERT_TRUE(D3DCommon::LoadLibraries());
  EXPECT_NE(D3DCommon::d3d_compile, nullptr);
  EXPECT_TRUE(D3DCommon::LoadLibraries());
  D3DCommon::UnloadLibraries();
  EXPECT_FALSE(D3DCommon::LibrariesLoaded());
  // The pointer goes back to null with the unload, so it cannot be left pointing into a library
  // that is gone.
  EXPECT_EQ(D3DCommon::d3d_compile, nullptr);
  // Without the libraries nothing is made.
  EXPECT_EQ(D3DCommon::CreateDXGIFactory(false), nullptr);
  EXPECT_TRUE(D3DCommon::GetAdapterNames().empty());

  ASSERT_TRUE(D3DCommon::LoadLibraries());
  EXPECT_NE(D3DCommon::CreateDXGIFactory(false), nullptr);
  // The debug flag is only a request: a system without the debug layer still gives a factory.
  EXPECT_NE(D3DCommon::CreateDXGIFactory(true), nullptr);
  const std::vector<std::string> names = D3DCommon::GetAdapterNames();
  ASSERT_FALSE(names.empty());
  EXPECT_FALSE(names.front().empty());
  D3DCommon::UnloadLibraries();
}

// Pure table lookups, so no device is created. Each abstract format is checked in three forms: the
// ordinary format, the typeless one a resource is made with, and the one a shader samples through.
TEST(D3DCommonWindowsTest, FormatTablesRoundTripAndRejectWhatTheyLack)
{
  // Declared before the first lookup so that it proves two things: the valid lookups raise no
  // alert, and each rejected one raises its own.
  AlertRecorder alerts;
  struct Case
  {
    AbstractTextureFormat format;
    DXGI_FORMAT plain, typeless, srv;
  };
  using F = AbstractTextureFormat;
  // Depth formats are typeless even in the plain column, since one resource has to serve both a
  // depth view and a shader view. D24_S8, for example, is stored as R24G8_TYPELESS, sampled as
  // R24_UNORM_X8_TYPELESS and written through D24_UNORM_S8_UINT. The block-compressed formats have
  // the same value in all three columns.
  const Case cases[] = {
      {F::RGBA8, DXGI_FORMAT_R8G8B8A8_UNORM, DXGI_FORMAT_R8G8B8A8_TYPELESS,
       DXGI_FORMAT_R8G8B8A8_UNORM},
      {F::BGRA8, DXGI_FORMAT_B8G8R8A8_UNORM, DXGI_FORMAT_B8G8R8A8_TYPELESS,
       DXGI_FORMAT_B8G8R8A8_UNORM},
      {F::RGB10_A2, DXGI_FORMAT_R10G10B10A2_UNORM, DXGI_FORMAT_R10G10B10A2_TYPELESS,
       DXGI_FORMAT_R10G10B10A2_UNORM},
      {F::RGBA16F, DXGI_FORMAT_R16G16B16A16_FLOAT, DXGI_FORMAT_R16G16B16A16_TYPELESS,
       DXGI_FORMAT_R16G16B16A16_FLOAT},
      {F::DXT1, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM, DXGI_FORMAT_BC1_UNORM},
      {F::DXT3, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM, DXGI_FORMAT_BC2_UNORM},
      {F::DXT5, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM, DXGI_FORMAT_BC3_UNORM},
      {F::BPTC, DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_UNORM, DXGI_FORMAT_BC7_UNORM},
      {F::R16, DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM},
      {F::D16, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_TYPELESS, DXGI_FORMAT_R16_UNORM},
      {F::D24_S8, DXGI_FORMAT_R24G8_TYPELESS, DXGI_FORMAT_R24G8_TYPELESS,
       DXGI_FORMAT_R24_UNORM_X8_TYPELESS},
      {F::R32F, DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT},
      {F::D32F, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_TYPELESS, DXGI_FORMAT_R32_FLOAT},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(static_cast<u32>(c.format));
    EXPECT_EQ(D3DCommon::GetDXGIFormatForAbstractFormat(c.format, false), c.plain);
    EXPECT_EQ(D3DCommon::GetDXGIFormatForAbstractFormat(c.format, true), c.typeless);
    EXPECT_EQ(D3DCommon::GetSRVFormatForAbstractFormat(c.format), c.srv);
    // The way back is not one to one for depth. D16 is stored as R16_TYPELESS, which maps back to
    // R16; D32F likewise comes back as R32F, and the D24_S8 storage format comes back as
    // Undefined. A caller that needs to know a texture is depth must keep the abstract format.
    EXPECT_EQ(D3DCommon::GetAbstractFormatForDXGIFormat(c.plain), c.format == F::D16    ? F::R16
                                                                  : c.format == F::D32F ? F::R32F
                                                                  : c.format == F::D24_S8
                                                                      ? F::Undefined
                                                                      : c.format);
  }
  // Integer variants map back to the same abstract format as their normalized ones, while a format
  // the table lacks gives Undefined without an alert.
  EXPECT_EQ(D3DCommon::GetAbstractFormatForDXGIFormat(DXGI_FORMAT_R8G8B8A8_UINT), F::RGBA8);
  EXPECT_EQ(D3DCommon::GetAbstractFormatForDXGIFormat(DXGI_FORMAT_R16_UINT), F::R16);
  EXPECT_EQ(D3DCommon::GetAbstractFormatForDXGIFormat(DXGI_FORMAT_B5G6R5_UNORM), F::Undefined);
  EXPECT_EQ(D3DCommon::GetRTVFormatForAbstractFormat(F::RGBA8, true), DXGI_FORMAT_R8G8B8A8_UINT);
  // DXGI has no integer form of BGRA8, so asking for one returns the normalized format. The
  // integer view test at the end depends on this answer.
  EXPECT_EQ(D3DCommon::GetRTVFormatForAbstractFormat(F::BGRA8, true), DXGI_FORMAT_B8G8R8A8_UNORM);
  EXPECT_EQ(D3DCommon::GetDSVFormatForAbstractFormat(F::D24_S8), DXGI_FORMAT_D24_UNORM_S8_UINT);
  EXPECT_TRUE(alerts.texts().empty());

  // The view lookups answer an unsupported format with UNKNOWN after the alert. The texture lookup
  // below differs: after its alert it falls back to RGBA8, so its caller still gets a format it
  // can create.
  EXPECT_EQ(D3DCommon::GetDSVFormatForAbstractFormat(F::RGBA8), DXGI_FORMAT_UNKNOWN);
  EXPECT_TRUE(alerts.Saw("Unhandled DSV format"));
  EXPECT_EQ(D3DCommon::GetRTVFormatForAbstractFormat(F::DXT1, false), DXGI_FORMAT_UNKNOWN);
  EXPECT_TRUE(alerts.Saw("Unhandled RTV format"));
  EXPECT_EQ(D3DCommon::GetDXGIFormatForAbstractFormat(F::Undefined, false),
            DXGI_FORMAT_R8G8B8A8_UNORM);
  EXPECT_TRUE(alerts.Saw("Unhandled texture format."));
}

TEST_F(D3DWindowsTest, TheDeviceComesUpAndAMissingAdapterFallsBackToTheDefault)
{
  EXPECT_GE(feature_level, D3D_FEATURE_LEVEL_10_0);
  EXPECT_NE(context, nullptr);
  EXPECT_NE(stateman, nullptr);
  EXPECT_TRUE(SupportsTextureFormat(DXGI_FORMAT_R8G8B8A8_UNORM));
  // Feature level 10_0 reports no antialiasing modes at all; a higher level must offer at least
  // one.
  const std::vector<u32> modes = GetAAModes(0);
  if (feature_level == D3D_FEATURE_LEVEL_10_0)
    EXPECT_TRUE(modes.empty());
  else
    EXPECT_FALSE(modes.empty());
  // The device made in SetUp has to go first, because Create fills the same globals again.
  // TearDown then destroys the second device.
  Destroy();

  // An adapter index past the end of the list is not an error: Create still succeeds and leaves a
  // usable device.
  ASSERT_TRUE(Create(99, false));
  EXPECT_NE(device, nullptr);
}

TEST_F(D3DWindowsTest, TexturesOfEveryFormatAreMadeWithTheirViews)
{
  AlertRecorder alerts;
  // Counts up to Undefined, so it relies on that being the last enumerator; a format added before
  // it is covered without touching this test.
  for (u32 f = 0; f < static_cast<u32>(AbstractTextureFormat::Undefined); f++)
  {
    const auto format = static_cast<AbstractTextureFormat>(f);
    SCOPED_TRACE(f);
    // Two levels of a 16 by 16 texture. Direct3D wants the top level of a block-compressed texture
    // to be a multiple of 4 in each direction, so a size such as 10 would fail for the DXT and
    // BPTC formats.
    const TextureConfig sampled(16, 16, 2, 1, 1, format, 0, AbstractTextureType::Texture_2DArray);
    std::unique_ptr<DXTexture> texture = DXTexture::Create(sampled, "sampled");
    ASSERT_NE(texture, nullptr);
    EXPECT_NE(texture->GetD3DSRV(), nullptr);
    // Direct3D cannot render into block-compressed formats, so these stop after the sampling
    // check.
    if (AbstractTexture::IsCompressedFormat(format))
      continue;
    const TextureConfig target(16, 16, 1, 1, 1, format, AbstractTextureFlag_RenderTarget,
                               AbstractTextureType::Texture_2DArray);
    std::unique_ptr<DXTexture> rt = DXTexture::Create(target, "");
    ASSERT_NE(rt, nullptr);
    D3D11_TEXTURE2D_DESC desc;
    rt->GetD3DTexture()->GetDesc(&desc);
    // The resource must carry the typeless format, because that is what lets views of different
    // types, such as normalized, integer and depth, be made over the same memory.
    EXPECT_EQ(desc.Format, D3DCommon::GetDXGIFormatForAbstractFormat(format, true));
    // The first argument is the colour attachment and the second the depth attachment; the format
    // decides which one gets the texture, and the other stays null.
    std::unique_ptr<DXFramebuffer> framebuffer = AbstractTexture::IsDepthFormat(format)
                                                     ? DXFramebuffer::Create(nullptr, rt.get(), {})
                                                     : DXFramebuffer::Create(rt.get(), nullptr, {});
    ASSERT_NE(framebuffer, nullptr);
    if (AbstractTexture::IsDepthFormat(format))
    {
      // One empty colour entry, and only depth is cleared.
      EXPECT_EQ(framebuffer->GetNumRTVs(), 1u);
      EXPECT_EQ(framebuffer->GetRTVArray()[0], nullptr);
      EXPECT_NE(framebuffer->GetDSV(), nullptr);
    }
    framebuffer->Clear({0.0f, 0.0f, 0.0f, 1.0f}, 0.5f);
  }
  // A D24_S8 target has both bindings and is sampled through its depth bits.
  const TextureConfig depth(8, 8, 1, 1, 1, AbstractTextureFormat::D24_S8,
                            AbstractTextureFlag_RenderTarget, AbstractTextureType::Texture_2DArray);
  std::unique_ptr<DXTexture> texture = DXTexture::Create(depth, "");
  ASSERT_NE(texture, nullptr);
  D3D11_TEXTURE2D_DESC desc;
  texture->GetD3DTexture()->GetDesc(&desc);
  // Compared for equality, so a stray render target flag would fail too: Direct3D does not allow
  // that binding together with depth-stencil.
  EXPECT_EQ(desc.BindFlags, UINT(D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_DEPTH_STENCIL));
  D3D11_SHADER_RESOURCE_VIEW_DESC srv;
  texture->GetD3DSRV()->GetDesc(&srv);
  EXPECT_EQ(srv.Format, DXGI_FORMAT_R24_UNORM_X8_TYPELESS);
  // gtest evaluates the streamed part only when the check fails, so front() is never called on an
  // empty list.
  EXPECT_TRUE(alerts.texts().empty()) << alerts.texts().front();
}

TEST_F(D3DWindowsTest, UploadsCopiesAndReadBacksKeepEveryTexel)
{
  // One level and one layer, with no flags. The rejected uploads further down count on there being
  // no level 1 and no layer 1.
  const TextureConfig config(8, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<DXTexture> source = DXTexture::Create(config, "source");
  ASSERT_NE(source, nullptr);
  std::vector<u32> texels(8 * 4);
  // Each texel gets its own value, so a wrong row, column or pitch shows up. Texel 0 is 0x01020304
  // and texel 31 is 32 times that, 0x20406080, with no carry between the bytes.
  for (u32 i = 0; i < texels.size(); i++)
    texels[i] = 0x01020304u * (i + 1);
  // The row length is in texels and the buffer size in bytes: 8 texels a row, and 32 texels times
  // 4 is 128 bytes.
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(texels.data()), texels.size() * 4, 0);
  EXPECT_EQ(ReadTexel32(*source, 0, 0), texels[0]);
  EXPECT_EQ(ReadTexel32(*source, 7, 3), texels[31]);
  // Column 5 of row 2 is index 21, so the expected value is 22 times the base, 0x162C4258. A
  // swapped x and y or a wrong row pitch would give another number.
  EXPECT_EQ(ReadTexel32(*source, 5, 2), texels[2 * 8 + 5]);

  // A short buffer, a missing level and a row length under the width change nothing.
  const std::vector<u32> other(8 * 4, 0x55555555u);
  // Four uploads that must each be refused: 127 bytes where 128 are needed, level 1 of a one-level
  // texture, a row length of 4 for a width of 8, and layer 1 of a one-layer texture. If one got
  // through, the 0x55555555 pattern could replace texel 31.
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(other.data()), other.size() * 4 - 1, 0);
  source->Load(1, 4, 2, 4, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 0);
  source->Load(0, 8, 4, 4, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 0);
  source->Load(0, 8, 4, 8, reinterpret_cast<const u8*>(other.data()), other.size() * 4, 1);
  EXPECT_EQ(ReadTexel32(*source, 7, 3), texels[31]);

  // A rectangle of the source into another place of a second texture.
  std::unique_ptr<DXTexture> destination = DXTexture::Create(config, "destination");
  ASSERT_NE(destination, nullptr);
  // Right and bottom edges are exclusive, so both rectangles are 2 by 2 and every texel moves by
  // (+3, -1). Source (1, 1), index 9, lands at (4, 0), and source (2, 2), index 18, lands at (5,
  // 1). Nothing else has been written to the destination yet, so only copied texels are compared.
  destination->CopyRectangleFromTexture(source.get(), {1, 1, 3, 3}, 0, 0, {4, 0, 6, 2}, 0, 0);
  EXPECT_EQ(ReadTexel32(*destination, 4, 0), texels[1 * 8 + 1]);
  EXPECT_EQ(ReadTexel32(*destination, 5, 1), texels[2 * 8 + 2]);

  // An upload staging texture of the whole size writes the whole level.
  std::unique_ptr<DXStagingTexture> upload =
      DXStagingTexture::Create(StagingTextureType::Upload, config);
  ASSERT_NE(upload, nullptr);
  ASSERT_TRUE(upload->Map());
  const char* const mapped = upload->GetMappedPointer();
  // Mapping an already mapped staging texture succeeds and keeps the same pointer, so callers need
  // not check IsMapped first.
  EXPECT_TRUE(upload->Map());
  EXPECT_EQ(upload->GetMappedPointer(), mapped);
  const std::vector<u32> ones(8 * 4, 0x11223344u);
  // The last argument is the stride in bytes, 8 texels of 4 bytes each, unlike Load's row length
  // in texels.
  upload->WriteTexels(config.GetRect(), ones.data(), 8 * 4);
  // Direct3D 11 cannot copy from a resource while it is mapped, so the copy ends the mapping
  // itself. The pointer taken above is no longer valid after this call.
  upload->CopyToTexture(config.GetRect(), destination.get(), config.GetRect(), 0, 0);
  EXPECT_FALSE(upload->IsMapped());
  // Texel (4, 0) held the copied rectangle and must be overwritten; (7, 3) lay outside it and must
  // be written as well.
  EXPECT_EQ(ReadTexel32(*destination, 4, 0), 0x11223344u);
  EXPECT_EQ(ReadTexel32(*destination, 7, 3), 0x11223344u);
}

TEST_F(D3DWindowsTest, StatesAreMadeOnceAndTheManagerSkipsUnchangedBindings)
{
  StateCache cache;
  BlendingState blend{};
  blend.color_update = 1;
  blend.alpha_update = 1;
  // The pointer is borrowed from the cache and not released here. Equal keys give the same object,
  // which lets later code compare states by pointer.
  ID3D11BlendState* const first = cache.Get(blend);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(cache.Get(blend), first);
  // Logic operations on a device that lacks them: an ordinary blend state of the same key.
  BlendingState logic = blend;
  logic.logic_op_enable = 1;
  logic.logic_mode = 6;
  EXPECT_NE(cache.Get(logic), nullptr);

  SamplerState sampler{};
  // The setting is not the sample count: 4 comes out as a MaxAnisotropy of 16, the highest
  // Direct3D 11 accepts.
  sampler.tm0.anisotropic_filtering = 4;
  sampler.tm1.max_lod = 255;
  ID3D11SamplerState* const anisotropic = cache.Get(sampler);
  ASSERT_NE(anisotropic, nullptr);
  D3D11_SAMPLER_DESC sampler_desc;
  anisotropic->GetDesc(&sampler_desc);
  EXPECT_EQ(sampler_desc.Filter, D3D11_FILTER_ANISOTROPIC);
  EXPECT_EQ(sampler_desc.MaxAnisotropy, 16u);

  DepthState depth{};
  depth.testenable = 1;
  depth.updateenable = 1;
  depth.func = 4; // less, drawn as greater in the reversed range
  D3D11_DEPTH_STENCIL_DESC depth_desc;
  cache.Get(depth)->GetDesc(&depth_desc);
  EXPECT_EQ(depth_desc.DepthFunc, D3D11_COMPARISON_LESS);
  // Changing func alone makes a different key, so the cache has to return another state. The value
  // 4 gave LESS, and 1 gives GREATER.
  depth.func = 1;
  cache.Get(depth)->GetDesc(&depth_desc);
  EXPECT_EQ(depth_desc.DepthFunc, D3D11_COMPARISON_GREATER);

  EXPECT_EQ(StateCache::GetPrimitiveTopology(PrimitiveType::TriangleStrip),
            D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);

  // A texture bound in slot 3 is unbound when it goes.
  const TextureConfig config(4, 4, 1, 1, 1, AbstractTextureFormat::RGBA8, 0,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<DXTexture> texture = DXTexture::Create(config, "");
  ASSERT_NE(texture, nullptr);
  // SetTexture only records the binding and marks it dirty; the context sees it when Apply runs.
  // The manager compares new values with the recorded ones, so setting the same view again further
  // down leaves nothing to apply.
  stateman->SetTexture(3, texture->GetD3DSRV());
  EXPECT_TRUE(stateman->IsDirty());
  stateman->Apply();
  EXPECT_FALSE(stateman->IsDirty());
  stateman->SetTexture(3, texture->GetD3DSRV());
  EXPECT_FALSE(stateman->IsDirty());
  ID3D11ShaderResourceView* bound = nullptr;
  // The getter adds a reference to the view it returns. It must be released, or the view would
  // outlive the texture that is reset below.
  context->PSGetShaderResources(3, 1, &bound);
  EXPECT_EQ(bound, texture->GetD3DSRV());
  if (bound)
    bound->Release();
  // Destroying the texture has to clear both the manager's pending slot and the context's binding.
  // A pointer left behind would be compared with views set later, and a new view at the same
  // address would be taken for the old one and skipped.
  texture.reset();
  EXPECT_EQ(stateman->GetPendingTexture(3), nullptr);
  context->PSGetShaderResources(3, 1, &bound);
  EXPECT_EQ(bound, nullptr);
}

// Drives the state manager and the context by hand, without a Gfx: bytecode becomes shaders, the
// shaders and fixed states become a pipeline, its parts go to the manager one at a time, and Apply
// sends them on before the draw.
TEST_F(D3DWindowsTest, APipelineDrawsIntoAFramebufferThatReadsBack)
{
  // The shader model must not exceed the device's feature level, or the device would refuse the
  // bytecode. With level 11_0 or higher the vertex target becomes vs_5_0, otherwise vs_4_0.
  const std::string profile_suffix = feature_level >= D3D_FEATURE_LEVEL_11_0 ? "_5_0" : "_4_0";
  const auto vs = CompileHLSL(kVertexHLSL, ("vs" + profile_suffix).c_str());
  const auto ps = CompileHLSL(kColorPixelHLSL, ("ps" + profile_suffix).c_str());
  ASSERT_TRUE(vs && ps) << "wine's compiler refused the utility shaders";
  std::unique_ptr<DXShader> vertex = DXShader::CreateFromBytecode(ShaderStage::Vertex, *vs, "vs");
  std::unique_ptr<DXShader> pixel = DXShader::CreateFromBytecode(ShaderStage::Pixel, *ps, "ps");
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  EXPECT_EQ(vertex->GetBinary(), *vs);

  StateCache cache;
  // No vertex format is set, since the vertex shader builds its positions from SV_VertexID and
  // reads no vertex buffer.
  AbstractPipelineConfig config;
  config.vertex_shader = vertex.get();
  config.pixel_shader = pixel.get();
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.usage = AbstractPipelineUsage::Utility;
  std::unique_ptr<DXPipeline> pipeline = DXPipeline::Create(config, cache);
  ASSERT_NE(pipeline, nullptr);
  EXPECT_FALSE(pipeline->HasGeometryShader());
  EXPECT_TRUE(pipeline->GetCacheData().empty());

  const TextureConfig target(32, 32, 1, 1, 1, AbstractTextureFormat::RGBA8,
                             AbstractTextureFlag_RenderTarget,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<DXTexture> color = DXTexture::Create(target, "target");
  ASSERT_NE(color, nullptr);
  std::unique_ptr<DXFramebuffer> framebuffer = DXFramebuffer::Create(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  framebuffer->Unbind();
  stateman->SetFramebuffer(framebuffer.get());
  stateman->SetRasterizerState(pipeline->GetRasterizerState());
  stateman->SetDepthState(pipeline->GetDepthState());
  stateman->SetBlendState(pipeline->GetBlendState());
  stateman->SetPrimitiveTopology(pipeline->GetPrimitiveTopology());
  stateman->SetInputLayout(pipeline->GetInputLayout());
  stateman->SetVertexShader(pipeline->GetVertexShader());
  // The pipeline has no geometry shader, so the slot is emptied explicitly.
  stateman->SetGeometryShader(nullptr);
  stateman->SetPixelShader(pipeline->GetPixelShader());
  stateman->Apply();
  // Blue with full alpha reads back as 0xFFFF0000, because red is the lowest byte and alpha the
  // highest. The clear comes before the draw, so wherever the scissor stops the triangle this
  // value remains.
  framebuffer->Clear({0.0f, 0.0f, 1.0f, 1.0f}, 0.0f);
  const D3D11_VIEWPORT viewport = {0.0f, 0.0f, 32.0f, 32.0f, 0.0f, 1.0f};
  context->RSSetViewports(1, &viewport);
  // Lets through only the left 16 of 32 columns, 16 * 32 = 512 pixels. In this test viewport and
  // scissor go directly to the context, so they do not depend on Apply.
  const D3D11_RECT scissor = {0, 0, 16, 32};
  context->RSSetScissorRects(1, &scissor);
  // The occlusion query around the draw counts its pixels, reported in quarters.
  D3DPerfQuery query;
  query.EnableQuery(PerfQueryGroup::ZCompZCompLoc);
  // Vertices 0, 1 and 2 land at (-1, 1), (3, 1) and (-1, -3), one triangle that covers the whole
  // viewport, so the pixel count depends on the scissor alone.
  context->Draw(3, 0);
  query.DisableQuery(PerfQueryGroup::ZCompZCompLoc);
  // The results are read only after the flush, which waits for the GPU's answer.
  query.FlushResults();
  // 512 pixels in quarters make 128. The group enabled above feeds ZCompInputZCompLoc and also
  // BlendInput, while ZCompInput, which belongs to the other group, stays at zero.
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInputZCompLoc), 16u * 32u / 4u);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::ZCompInput), 0u);
  EXPECT_EQ(query.GetQueryResult(PerfQueryType::BlendInput), 16u * 32u / 4u);

  // The left half is drawn (R 255, G 128, B 64), the right half keeps the clear colour.
  const u32 drawn = ReadTexel32(*color, 4, 10);
  EXPECT_EQ(drawn & 0xFF, 0xFFu);
  EXPECT_NEAR(static_cast<int>((drawn >> 8) & 0xFF), 128, 1);
  EXPECT_NEAR(static_cast<int>((drawn >> 16) & 0xFF), 64, 1);
  EXPECT_EQ(ReadTexel32(*color, 28, 10), 0xFFFF0000u);
}

TEST_F(D3DWindowsTest, AFailedCompileIsCountedDumpedAndAlerted)
{
  TempFolder folder;
  // Set before the first compile, since the failed sources are written to this directory; a fresh
  // folder makes the file counts below exact.
  File::SetUserPath(File::D_DUMP_IDX, folder.Path().string() + "/");
  AlertRecorder alerts;
  // Geometry shaders reach the compiler as they are.
  EXPECT_FALSE(
      D3DCommon::Shader::CompileShader(feature_level, ShaderStage::Geometry, "this is not HLSL")
          .has_value());
  EXPECT_TRUE(alerts.Saw("Failed to compile"));
  EXPECT_FALSE(
      D3DCommon::Shader::CompileShader(feature_level, ShaderStage::Geometry, "{").has_value());

  // Two dumps, numbered in order, each holding the source it failed on.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    names.push_back(entry.path().filename().string());
  // A directory iterator promises no order, so the names are sorted before any is picked.
  std::sort(names.begin(), names.end());
  const std::string target =
      D3DCommon::Shader::GetCompileTarget(feature_level, ShaderStage::Geometry);
  ASSERT_EQ(names.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  // With the target gs_5_0 the name must begin with bad_gs_5_0_.
  EXPECT_EQ(names[0].rfind("bad_" + target + "_", 0), 0u) << names[0];
  std::ifstream dump(folder.Path() / names[0]);
  std::stringstream text;
  text << dump.rdbuf();
  EXPECT_NE(text.str().find("Video Backend: "), std::string::npos);
  // Either source is accepted, as the check does not depend on which of the two dumps sorts first.
  EXPECT_TRUE(text.str().find("this is not HLSL") != std::string::npos ||
              text.str().find("{") != std::string::npos);

  // GLSL that does not compile fails quietly here: the SPIR-V compiler reports it.
  alerts.clear();
  const std::size_t before = names.size();
  EXPECT_FALSE(D3DCommon::Shader::CompileShader(feature_level, ShaderStage::Pixel,
                                                "void main() { undeclared = 1; }")
                   .has_value());
  EXPECT_FALSE(alerts.Saw("Failed to compile " + folder.Path().string()));
  std::size_t after = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    after += entry.path().filename().string().rfind("bad_" + target, 0) == 0 ? 1 : 0;
  EXPECT_EQ(after, before);
}

// The utility shaders through the whole road under wine's compiler. Wine's built-in
// d3dcompiler_47 takes only simple HLSL, and SPIRV-Cross's output is rarely that: each shader
// either becomes a shader object or fails through the counted, dumped and alerted path, and the
// test lists which ones the compiler refused.
TEST_F(D3DWindowsTest, UtilityShadersCompileOrFailThroughTheDumpPath)
{
  TempFolder folder;
  File::SetUserPath(File::D_DUMP_IDX, folder.Path().string() + "/");
  // Set before the list below, whose initializers generate the shader sources on the spot.
  g_backend_info.api_type = APIType::D3D;
  g_backend_info.bSupportsGeometryShaders = true;
  g_backend_info.bSupportsDualSourceBlend = true;
  const std::vector<std::tuple<const char*, ShaderStage, std::string>> shaders = {
      {"screen quad", ShaderStage::Vertex, FramebufferShaderGen::GenerateScreenQuadVertexShader()},
      {"texture copy", ShaderStage::Vertex,
       FramebufferShaderGen::GenerateTextureCopyVertexShader()},
      {"clear", ShaderStage::Vertex, FramebufferShaderGen::GenerateClearVertexShader()},
      {"color", ShaderStage::Pixel, FramebufferShaderGen::GenerateColorPixelShader()},
      {"texture copy", ShaderStage::Pixel, FramebufferShaderGen::GenerateTextureCopyPixelShader()},
      {"passthrough", ShaderStage::Geometry,
       FramebufferShaderGen::GeneratePassthroughGeometryShader(1, 0)},
  };
  AlertRecorder alerts;
  std::string refused;
  u32 failures = 0;
  for (const auto& [name, stage, source] : shaders)
  {
    const std::optional<D3DCommon::Shader::BinaryData> bytecode =
        D3DCommon::Shader::CompileShader(feature_level, stage, source);
    if (bytecode)
    {
      // Code the compiler accepted must also be accepted by the device, so a refusal here is a
      // real failure and is not added to the refused list.
      EXPECT_NE(DXShader::CreateFromBytecode(stage, *bytecode, name), nullptr) << name;
      continue;
    }
    failures++;
    refused +=
        fmt::format(" {} ({})", name, D3DCommon::Shader::GetCompileTarget(feature_level, stage));
  }
  std::size_t dumps = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
    dumps += entry.path().filename().string().rfind("bad_", 0) == 0 ? 1 : 0;
  // Every refused shader must leave exactly one dump and one alert. A missing one means a failure
  // passed silently, and an extra one means it was reported twice.
  EXPECT_EQ(dumps, failures);
  EXPECT_EQ(alerts.texts().size(), failures);
  // Refusals go into gtest's report as a property and do not fail the test, because which shaders
  // are refused depends on the compiler in use.
  RecordProperty("refused", refused);
  std::printf("wine's compiler refused:%s\n", refused.empty() ? " none" : refused.c_str());
  for (const std::string& text : alerts.texts())
    std::printf("%s\n", text.substr(text.find("Debug info")).c_str());
}

// PlaceBatch is static and pure arithmetic, so neither a device nor a buffer is needed. Vertices
// and indices share one buffer, with the indices directly after the vertices.
TEST(D3DVertexManagerWindowsTest, BatchesAreAlignedEvenAndSwitchBuffersAtTheEnd)
{
  using Placement = D3DVertexManager::BatchPlacement;
  struct Case
  {
    u32 cursor, vertices, stride, indices;
    Placement expected;
  };
  constexpr u32 size = D3DVertexManager::BUFFER_SIZE;
  // Indices take 2 bytes, so 6 of them need 12 bytes, and base_index is the byte position after
  // the vertices divided by 2: (108 + 48) / 2 = 78 in the first case. That division is why the
  // vertex bytes are made even, as with 15 becoming 16. In the fourth case 8 vertex and 8 index
  // bytes from size - 16 end exactly at size and switch; from size - 32 they end at size - 16 and
  // stay.
  const Case cases[] = {
      // The cursor moves up to a multiple of the stride: 100 -> 108, base vertex 9.
      {100, 4, 12, 6, {108, 48, 12, 9, (108 + 48) / 2, false}},
      // Three vertices of 5 bytes take 16 (made even); the indices follow them.
      {0, 3, 5, 3, {0, 16, 6, 0, 8, false}},
      // No vertices (stride 0): base vertex 0.
      {10, 0, 0, 4, {10, 0, 8, 0, 5, false}},
      // A batch ending exactly at the end already takes the other buffer, from its start.
      {size - 16, 1, 8, 4, {0, 8, 8, 0, 4, true}},
      {size - 32, 1, 8, 4, {size - 32, 8, 8, (size - 32) / 8, (size - 24) / 2, false}},
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE(fmt::format("cursor {} stride {}", c.cursor, c.stride));
    const Placement p = D3DVertexManager::PlaceBatch(c.cursor, c.vertices, c.stride, c.indices);
    EXPECT_EQ(p.offset, c.expected.offset);
    EXPECT_EQ(p.vertex_bytes, c.expected.vertex_bytes);
    EXPECT_EQ(p.index_bytes, c.expected.index_bytes);
    EXPECT_EQ(p.base_vertex, c.expected.base_vertex);
    EXPECT_EQ(p.base_index, c.expected.base_index);
    EXPECT_EQ(p.switch_buffer, c.expected.switch_buffer);
  }
}

// The same draw through the Gfx: shaders from bytecode (as the shader cache hands them back), a
// pipeline, a cleared framebuffer, viewport, scissor and a draw; a pipeline set twice binds once.
TEST_F(D3DWindowsTest, TheGfxDrawsWithShadersFromBinariesAndBindsAPipelineOnce)
{
  const std::string profile_suffix = feature_level >= D3D_FEATURE_LEVEL_11_0 ? "_5_0" : "_4_0";
  const auto vs = CompileHLSL(kVertexHLSL, ("vs" + profile_suffix).c_str());
  const auto ps = CompileHLSL(kColorPixelHLSL, ("ps" + profile_suffix).c_str());
  ASSERT_TRUE(vs && ps);
  // A null swap chain makes the Gfx headless; drawing into its own framebuffers works without a
  // window.
  D3DGfx gfx(nullptr, 1.0f);
  std::unique_ptr<AbstractShader> vertex =
      gfx.CreateShaderFromBinary(ShaderStage::Vertex, vs->data(), vs->size(), "vs");
  std::unique_ptr<AbstractShader> pixel =
      gfx.CreateShaderFromBinary(ShaderStage::Pixel, ps->data(), ps->size(), "ps");
  ASSERT_NE(vertex, nullptr);
  ASSERT_NE(pixel, nullptr);
  // Bytecode that is not a shader makes no shader, after the alert.
  {
    // The recorder lives only in this block, so the alert it expects is kept apart from the rest
    // of the test.
    AlertRecorder alerts;
    const u8 junk[16] = {};
    EXPECT_EQ(gfx.CreateShaderFromBinary(ShaderStage::Pixel, junk, sizeof(junk), "junk"), nullptr);
    EXPECT_TRUE(alerts.Saw("Failed to create pixel shader"));
  }

  AbstractPipelineConfig config;
  config.vertex_shader = vertex.get();
  config.pixel_shader = pixel.get();
  config.rasterization_state = RenderState::GetNoCullRasterizationState(PrimitiveType::Triangles);
  config.depth_state = RenderState::GetNoDepthTestingDepthState();
  config.blending_state = RenderState::GetNoBlendingBlendState();
  config.usage = AbstractPipelineUsage::Utility;
  // The null pointer and zero size mean no cached pipeline data, in keeping with GetCacheData
  // being empty for this backend.
  std::unique_ptr<AbstractPipeline> pipeline = gfx.CreatePipeline(config, nullptr, 0);
  ASSERT_NE(pipeline, nullptr);

  const TextureConfig target(16, 16, 1, 1, 1, AbstractTextureFormat::RGBA8,
                             AbstractTextureFlag_RenderTarget,
                             AbstractTextureType::Texture_2DArray);
  std::unique_ptr<AbstractTexture> color = gfx.CreateTexture(target, "target");
  ASSERT_NE(color, nullptr);
  std::unique_ptr<AbstractFramebuffer> framebuffer =
      gfx.CreateFramebuffer(color.get(), nullptr, {});
  ASSERT_NE(framebuffer, nullptr);
  gfx.SetAndClearFramebuffer(framebuffer.get(), {0.0f, 1.0f, 0.0f, 1.0f}, 0.0f);
  EXPECT_EQ(gfx.GetCurrentFramebuffer(), framebuffer.get());
  gfx.SetPipeline(pipeline.get());
  gfx.SetViewport(0.0f, 0.0f, 16.0f, 16.0f, 0.0f, 1.0f);
  // Limits the draw to the top 8 rows. Texel (3, 2) is therefore drawn, and (3, 12) keeps the
  // green clear, 0xFF00FF00.
  gfx.SetScissorRect({0, 0, 16, 8});
  gfx.Draw(0, 3);
  // Draw applies whatever is pending, so the manager is clean afterwards. That makes the next
  // check meaningful: had the second SetPipeline bound anything anew, the manager would be dirty
  // again.
  EXPECT_FALSE(stateman->IsDirty());
  gfx.SetPipeline(pipeline.get());
  EXPECT_FALSE(stateman->IsDirty());

  // The downcast holds because a D3DGfx made the texture; ReadTexel32 needs the concrete type.
  const DXTexture& texture = static_cast<const DXTexture&>(*color);
  const u32 drawn = ReadTexel32(texture, 3, 2);
  // Red alone tells the two results apart: the draw writes 255 and the green clear leaves 0.
  EXPECT_EQ(drawn & 0xFF, 0xFFu);
  EXPECT_EQ(ReadTexel32(texture, 3, 12), 0xFF00FF00u);

  // No pipeline: the shaders are unbound, the fixed states stay.
  gfx.SetPipeline(nullptr);
  EXPECT_TRUE(stateman->IsDirty());
  // The null pipeline only marks the shaders as changed. The context still has the old vertex
  // shader until this Apply.
  stateman->Apply();
  ID3D11VertexShader* bound = nullptr;
  context->VSGetShader(&bound, nullptr, nullptr);
  EXPECT_EQ(bound, nullptr);
  if (bound)
    bound->Release();
}

// With logic operations reported, an RGBA8 colour attachment also gets its integer view; BGRA8,
// the same format either way, gets none.
TEST_F(D3DWindowsTest, LogicOperationFramebuffersGetAnIntegerViewWhereTheFormatHasOne)
{
  // Has to be set before the framebuffers are made, since the integer view is created with them.
  // The flag is forced here whatever the device reports.
  g_backend_info.bSupportsLogicOp = true;
  // Naming std::pair on the first entry fixes the type of the list, so the second can be written
  // with plain braces.
  for (const auto& [format, has_integer] :
       {std::pair{AbstractTextureFormat::RGBA8, true}, {AbstractTextureFormat::BGRA8, false}})
  {
    const TextureConfig config(8, 8, 1, 1, 1, format, AbstractTextureFlag_RenderTarget,
                               AbstractTextureType::Texture_2DArray);
    std::unique_ptr<DXTexture> texture = DXTexture::Create(config, "");
    ASSERT_NE(texture, nullptr);
    std::unique_ptr<DXFramebuffer> framebuffer = DXFramebuffer::Create(texture.get(), nullptr, {});
    ASSERT_NE(framebuffer, nullptr);
    EXPECT_EQ(framebuffer->GetIntegerRTV() != nullptr, has_integer);
  }
  g_backend_info.bSupportsLogicOp = false;
}

// One input layout per vertex format, however many threads ask first; and the attribute kinds
// Direct3D has no format for are reported.
TEST_F(D3DWindowsTest, VertexFormatsMakeOneInputLayoutAndReportImpossibleAttributes)
{
  // Direct3D checks an input layout against the vertex shader's input signature, so these semantic
  // indices must match what the vertex format produces: 0 for the position and 5 for the first
  // colour.
  const char* const source = R"(
float4 main(float4 pos : TEXCOORD0, float4 color : TEXCOORD5) : SV_Position
{
  return pos + color;
}
)";
  const std::string target = feature_level >= D3D_FEATURE_LEVEL_11_0 ? "vs_5_0" : "vs_4_0";
  const auto vs = CompileHLSL(source, target.c_str());
  ASSERT_TRUE(vs.has_value());

  VertexDeclaration declaration;
  // Zeroes the padding along with the fields, and leaves every attribute not set below disabled,
  // which is why the format ends up with just two elements.
  std::memset(static_cast<void*>(&declaration), 0, sizeof(declaration));
  // Four floats take bytes 0 to 15 and the four colour bytes 16 to 19, 20 in all.
  declaration.stride = 20;
  declaration.position = {ComponentFormat::Float, 4, 0, true, false, {}};
  declaration.colors[0] = {ComponentFormat::UByte, 4, 16, true, false, {}};
  D3DVertexFormat format(declaration);
  ASSERT_EQ(format.GetElementCount(), 2u);
  EXPECT_EQ(format.GetElement(1).SemanticIndex, 5u);
  // The colour is not marked as integer, so its bytes reach the shader as normalized values: 255
  // becomes 1.0.
  EXPECT_EQ(format.GetElement(1).Format, DXGI_FORMAT_R8G8B8A8_UNORM);

  std::array<ID3D11InputLayout*, 4> layouts{};
  std::vector<std::thread> threads;
  // Capturing the loop variable by reference is valid here because it is itself a reference to an
  // array slot, which outlives the iteration. Each thread writes its own slot, so the threads
  // share only the format object.
  for (ID3D11InputLayout*& layout : layouts)
    threads.emplace_back([&] { layout = format.GetInputLayout(vs->data(), vs->size()); });
  // All threads must be joined before the results are compared, and before the format and the
  // bytecode they use go out of scope.
  for (std::thread& thread : threads)
    thread.join();
  ASSERT_NE(layouts[0], nullptr);
  for (ID3D11InputLayout* layout : layouts)
    EXPECT_EQ(layout, layouts[0]);

  AlertRecorder alerts;
  // DXGI has no three-component 8-bit format, so the answer is UNKNOWN after an alert. The 0 in
  // the message is the numeric value of UByte.
  EXPECT_EQ(D3DVertexFormat::VarToD3D(ComponentFormat::UByte, 3, false), DXGI_FORMAT_UNKNOWN);
  EXPECT_TRUE(alerts.Saw("VarToD3D: Invalid type/size combo 0, 3, false"))
      << ::testing::PrintToString(alerts.texts());
  EXPECT_EQ(D3DVertexFormat::VarToD3D(ComponentFormat::Short, 2, true), DXGI_FORMAT_R16G16_SINT);
}
