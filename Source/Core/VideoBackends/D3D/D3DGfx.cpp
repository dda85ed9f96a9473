/*
 * Carries out the renderer's abstract calls on Direct3D 11: it creates resources, records state,
 * draws and presents. Most state goes to the shared state manager and is applied just before a
 * draw or clear, while viewport and scissor are set on the context at once. BindBackbuffer first
 * follows surface changes and then binds and clears the target that PresentBackbuffer shows. Once
 * a present finds the device removed, draws, dispatches and presents return early. D3D::Create
 * must have run before, since the device, context and state manager are globals it sets up.
 */
#include "VideoBackends/D3D/D3DGfx.h"

#include "Common/MsgHandler.h"

#include <algorithm>
#include <utility>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3D/D3DSwapChain.h"
#include "VideoBackends/D3D/DXPipeline.h"
#include "VideoBackends/D3D/DXShader.h"
#include "VideoBackends/D3D/DXTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Present.h"

namespace D3D
{
D3DGfx::D3DGfx(std::unique_ptr<D3DSwapChain> swap_chain, float backbuffer_scale)
    : m_backbuffer_scale(backbuffer_scale), m_swap_chain(std::move(swap_chain))
{
}

D3DGfx::~D3DGfx()
{
  m_swap_chain.reset();
}

bool D3DGfx::IsHeadless() const
{
  return !m_swap_chain;
}

std::unique_ptr<AbstractTexture> D3DGfx::CreateTexture(const TextureConfig& config,
                                                       std::string_view name)
{
  return DXTexture::Create(config, name);
}

std::unique_ptr<AbstractStagingTexture> D3DGfx::CreateStagingTexture(StagingTextureType type,
                                                                     const TextureConfig& config)
{
  return DXStagingTexture::Create(type, config);
}

std::unique_ptr<AbstractFramebuffer>
D3DGfx::CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                          std::vector<AbstractTexture*> additional_color_attachments)
{
  return DXFramebuffer::Create(static_cast<DXTexture*>(color_attachment),
                               static_cast<DXTexture*>(depth_attachment),
                               std::move(additional_color_attachments));
}

std::unique_ptr<AbstractShader>
D3DGfx::CreateShaderFromSource(ShaderStage stage, std::string_view source, std::string_view name)
{
  // Compiled for the feature level that D3D::Create obtained. Source that does not compile gives a
  // null shader.
  std::optional<D3DCommon::Shader::BinaryData> bytecode =
      D3DCommon::Shader::CompileShader(feature_level, stage, source);
  if (!bytecode)
    return nullptr;
  return DXShader::CreateFromBytecode(stage, std::move(*bytecode), name);
}

std::unique_ptr<AbstractShader> D3DGfx::CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                               std::size_t length,
                                                               std::string_view name)
{
  return DXShader::CreateFromBytecode(stage, D3DCommon::Shader::CreateByteCode(data, length), name);
}

std::unique_ptr<NativeVertexFormat>
D3DGfx::CreateNativeVertexFormat(const VertexDeclaration& vtx_decl)
{
  return std::make_unique<D3DVertexFormat>(vtx_decl);
}

std::unique_ptr<AbstractPipeline> D3DGfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                         const void*, std::size_t)
{
  // The cache data arguments are ignored; the pipeline is given the same state cache that serves
  // the samplers.
  return DXPipeline::Create(config, m_state_cache);
}

void D3DGfx::SetPipeline(const AbstractPipeline* pipeline)
{
  if (m_current_pipeline == pipeline)
    return;
  m_current_pipeline = pipeline;
  if (const DXPipeline* const dx_pipeline = static_cast<const DXPipeline*>(pipeline))
  {
    stateman->SetRasterizerState(dx_pipeline->GetRasterizerState());
    stateman->SetDepthState(dx_pipeline->GetDepthState());
    stateman->SetBlendState(dx_pipeline->GetBlendState());
    stateman->SetPrimitiveTopology(dx_pipeline->GetPrimitiveTopology());
    stateman->SetInputLayout(dx_pipeline->GetInputLayout());
    stateman->SetVertexShader(dx_pipeline->GetVertexShader());
    stateman->SetGeometryShader(dx_pipeline->GetGeometryShader());
    stateman->SetPixelShader(dx_pipeline->GetPixelShader());
    // Direct3D 11 allows logic operations only on integer render targets, so a pipeline that uses
    // them asks for the integer view.
    stateman->SetIntegerRTV(dx_pipeline->UseLogicOp());
  }
  else
  {
    // The fixed-function states stay as they are.
    stateman->SetInputLayout(nullptr);
    stateman->SetVertexShader(nullptr);
    stateman->SetGeometryShader(nullptr);
    stateman->SetPixelShader(nullptr);
  }
}

void D3DGfx::SetFramebuffer(AbstractFramebuffer* framebuffer)
{
  if (m_current_framebuffer == framebuffer)
    return;
  DXFramebuffer* const dx_framebuffer = static_cast<DXFramebuffer*>(framebuffer);
  // Unbind comes before the target is set, because Direct3D does not let a resource be shader
  // input and render target at once.
  if (dx_framebuffer)
    dx_framebuffer->Unbind();
  stateman->SetFramebuffer(dx_framebuffer);
  m_current_framebuffer = framebuffer;
}

void D3DGfx::SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer)
{
  SetFramebuffer(framebuffer);
}

void D3DGfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                                    float depth_value)
{
  SetFramebuffer(framebuffer);
  // SetFramebuffer only hands the target to the state manager, so it is applied before the clear.
  // A null framebuffer is bound and nothing is cleared.
  stateman->Apply();
  if (framebuffer)
    static_cast<DXFramebuffer*>(framebuffer)->Clear(color_value, depth_value);
}

void D3DGfx::SetScissorRect(const Rectangle& rc)
{
  // An empty rectangle still scissors to one pixel.
  const D3D11_RECT rect = {rc.left, rc.top, std::max(rc.right, rc.left + 1),
                           std::max(rc.bottom, rc.top + 1)};
  // Left 10 with right 10 arrives here as 10 to 11, and so does a right edge below the left one.
  context->RSSetScissorRects(1, &rect);
}

void D3DGfx::SetTexture(u32 index, const AbstractTexture* texture)
{
  stateman->SetTexture(index,
                       texture ? static_cast<const DXTexture*>(texture)->GetD3DSRV() : nullptr);
}

void D3DGfx::SetSamplerState(u32 index, const SamplerState& state)
{
  stateman->SetSampler(index, m_state_cache.Get(state));
}

void D3DGfx::SetComputeImageTexture(u32 index, AbstractTexture* texture, bool, bool)
{
  stateman->SetComputeUAV(index, texture ? static_cast<DXTexture*>(texture)->GetD3DUAV() : nullptr);
}

void D3DGfx::UnbindTexture(const AbstractTexture* texture)
{
  // Other texture changes wait for the next draw, but here they are applied at once when
  // UnsetTexture returns nonzero, so the context lets go of the view without one.
  if (texture && stateman->UnsetTexture(static_cast<const DXTexture*>(texture)->GetD3DSRV()) != 0)
    stateman->ApplyTextures();
}

void D3DGfx::SetViewport(float x, float y, float width, float height, float near_depth,
                         float far_depth)
{
  const D3D11_VIEWPORT viewport = {x, y, width, height, near_depth, far_depth};
  context->RSSetViewports(1, &viewport);
}

void D3DGfx::SetFullscreen(bool enable_fullscreen)
{
  if (m_swap_chain)
    m_swap_chain->SetFullscreen(enable_fullscreen);
}

bool D3DGfx::IsFullscreen() const
{
  return m_swap_chain && m_swap_chain->GetFullscreen();
}

void D3DGfx::Draw(u32 base_vertex, u32 num_vertices)
{
  if (m_device_removed)
    return;
  stateman->Apply();
  // Direct3D takes the count before the start: base_vertex 100 with num_vertices 3 draws 3
  // vertices from vertex 100.
  context->Draw(num_vertices, base_vertex);
}

void D3DGfx::DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex)
{
  if (m_device_removed)
    return;
  stateman->Apply();
  context->DrawIndexed(num_indices, base_index, base_vertex);
}

void D3DGfx::DispatchComputeShader(const AbstractShader* shader, u32, u32, u32, u32 groups_x,
                                   u32 groups_y, u32 groups_z)
{
  if (m_device_removed)
    return;
  // Compute work does not go through Apply: the shader is set and the compute bindings are
  // synchronised just before the dispatch. The three unnamed group sizes are unused, as Direct3D
  // takes them from the shader itself.
  stateman->SetComputeShader(static_cast<const DXShader*>(shader)->GetD3DComputeShader());
  stateman->SyncComputeBindings();
  context->Dispatch(groups_x, groups_y, groups_z);
}

bool D3DGfx::BindBackbuffer(const ClearColor& clear_color)
{
  if (!m_swap_chain)
    return false;
  // Both flags are read and cleared before either is acted on, so a surface change and a resize in
  // the same frame are handled together, with the change taking precedence.
  const bool changed = g_presenter && g_presenter->SurfaceChangedTestAndClear();
  bool resized = g_presenter && g_presenter->SurfaceResizedTestAndClear();
  // A fullscreen change is treated as a resize. It is not polled when a resize is already pending.
  if (!resized && m_swap_chain->CheckForFullscreenChange())
    resized = true;
  if (changed || resized)
  {
    if (changed)
      m_swap_chain->ChangeSurface(g_presenter ? g_presenter->GetNewSurfaceHandle() : nullptr);
    else
      m_swap_chain->ResizeSwapChain();
    if (g_presenter)
    {
      g_presenter->SetBackbuffer(static_cast<int>(m_swap_chain->GetWidth()),
                                 static_cast<int>(m_swap_chain->GetHeight()));
    }
  }

  // A swap chain whose buffers could not be made has nothing to draw into.
  DXFramebuffer* const framebuffer = m_swap_chain->GetFramebuffer();
  if (!framebuffer)
    return false;
  SetFramebuffer(framebuffer);
  stateman->Apply();
  framebuffer->Clear(clear_color, 0.0f);
  return true;
}

void D3DGfx::PresentBackbuffer()
{
  if (!m_swap_chain)
    return;
  if (m_device_removed)
  {
    // A skipped present still counts as failed, so LastPresentFailed stays true after removal.
    m_present_failed = true;
    return;
  }
  m_present_failed = !m_swap_chain->Present();
  // The failure is logged by the swap chain and the next frame presents again; a removed device
  // is reported, with its reason, and draws and presents no more.
  const HRESULT hr = m_swap_chain->GetLastPresentResult();
  // A failed present alone is not taken as removal. It counts as removal for the three listed
  // codes, or when the device itself reports a failing reason even though the present returned
  // some other code.
  if (m_present_failed &&
      (hr == DXGI_ERROR_DEVICE_REMOVED || hr == DXGI_ERROR_DEVICE_RESET ||
       hr == DXGI_ERROR_DEVICE_HUNG || (device && FAILED(device->GetDeviceRemovedReason()))))
  {
    // The flag is never cleared, so this block runs at most once per object. It is set before the
    // alert, so a draw or present made while the message is up already returns early.
    m_device_removed = true;
    PanicAlertFmt("Swap chain present failed: {}", DX11HRWrap(hr));
    if (g_video_backend)
      g_video_backend->RequestConsoleStop();
  }
}

void D3DGfx::Flush()
{
  context->Flush();
}

void D3DGfx::WaitForGPUIdle()
{
  context->Flush();
}

void D3DGfx::OnConfigChanged(u32 bits)
{
  AbstractGfx::OnConfigChanged(bits);
  // A headless instance stops here, after the base class has handled the change, since the
  // remaining settings belong to the swap chain.
  if (!m_swap_chain)
    return;
  if (bits & CONFIG_CHANGE_BIT_STEREO_MODE)
    m_swap_chain->SetStereo(D3DCommon::SwapChain::WantsStereo());
  if (bits & CONFIG_CHANGE_BIT_HDR)
    m_swap_chain->SetHDR(D3DCommon::SwapChain::WantsHDR());
}

AbstractGfx::SurfaceInfo D3DGfx::GetSurfaceInfo() const
{
  // Headless, the size is zero and the format undefined, while the scale is still the one given at
  // construction.
  if (!m_swap_chain)
    return {0, 0, m_backbuffer_scale, AbstractTextureFormat::Undefined};
  return {m_swap_chain->GetWidth(), m_swap_chain->GetHeight(), m_backbuffer_scale,
          m_swap_chain->GetFormat()};
}
} // namespace D3D
