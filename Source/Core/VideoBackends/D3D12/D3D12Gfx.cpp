/*
 * Keeps the requested drawing state on the CPU and records it into the Direct3D 12 command list
 * when a draw or dispatch needs it. Setters compare with m_state, store what changed and raise a
 * bit in m_dirty_bits; ApplyState builds descriptor tables and turns raised bits into commands.
 * Submitting a list raises the bits again, because the next list starts without state. While a Gfx
 * exists, submissions must therefore go through its ExecuteCommandList, or the bits would no
 * longer describe the list being recorded.
 */
#include "VideoBackends/D3D12/D3D12Gfx.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D12/D3D12PerfQuery.h"
#include "VideoBackends/D3D12/D3D12SwapChain.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3D12/DX12Pipeline.h"
#include "VideoBackends/D3D12/DX12Texture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/Present.h"

namespace DX12
{
namespace
{
// The Gfx constructed last, or null if that one is gone. It is not owned here.
Gfx* s_instance = nullptr;

// The pieces ApplyState leaves dirty: the tables it has already turned into their descriptor bits,
// the root signatures and heaps it has already issued, and the unused high bits.
constexpr u32 kKeptDirtyBits = 0xFFBC004C;
} // namespace

// For callers that hold no Gfx. If one exists it has to do the submission, so that queries are
// resolved and the dirty bits raised; otherwise the context submits directly.
void ExecuteCommandList(bool wait_for_completion)
{
  if (Gfx* const gfx = Gfx::GetInstance())
    gfx->ExecuteCommandList(wait_for_completion);
  else
    g_dx_context->ExecuteCommandList(wait_for_completion);
}

// A null swap chain is allowed and makes the instance headless.
Gfx::Gfx(std::unique_ptr<SwapChain> swap_chain, float backbuffer_scale)
    : m_backbuffer_scale(backbuffer_scale), m_swap_chain(std::move(swap_chain))
{
  m_state.root_signature = g_dx_context->GetGXRootSignature();
  // UpdateSRVDescriptorTable copies the full array of handles, so each slot needs a valid
  // descriptor even before the first SetTexture.
  for (D3D12_CPU_DESCRIPTOR_HANDLE& handle : m_state.textures)
    handle = g_dx_context->GetNullSRVDescriptor().cpu_handle;
  for (SamplerState& sampler : m_state.samplers.states)
    sampler = RenderState::GetPointSamplerState();
  s_instance = this;
}

Gfx::~Gfx()
{
  // A newer Gfx may already have registered itself, and its pointer must survive the destruction
  // of an older one.
  if (s_instance == this)
    s_instance = nullptr;
}

Gfx* Gfx::GetInstance()
{
  return s_instance;
}

bool Gfx::IsHeadless() const
{
  return !m_swap_chain;
}

std::unique_ptr<AbstractTexture> Gfx::CreateTexture(const TextureConfig& config,
                                                    std::string_view name)
{
  return DX12Texture::Create(config, name);
}

std::unique_ptr<AbstractStagingTexture> Gfx::CreateStagingTexture(StagingTextureType type,
                                                                  const TextureConfig& config)
{
  return DX12StagingTexture::Create(type, config);
}

std::unique_ptr<AbstractFramebuffer>
Gfx::CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                       std::vector<AbstractTexture*> additional_color_attachments)
{
  // The casts are unchecked: attachments must be textures of this backend, or null.
  return DX12Framebuffer::Create(static_cast<DX12Texture*>(color_attachment),
                                 static_cast<DX12Texture*>(depth_attachment),
                                 std::move(additional_color_attachments));
}

std::unique_ptr<AbstractShader>
Gfx::CreateShaderFromSource(ShaderStage stage, std::string_view source, std::string_view name)
{
  return DX12Shader::CreateFromSource(stage, source, name);
}

std::unique_ptr<AbstractShader> Gfx::CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                            std::size_t length,
                                                            std::string_view name)
{
  return DX12Shader::CreateFromBytecode(stage, DX12Shader::CreateByteCode(data, length), name);
}

std::unique_ptr<NativeVertexFormat> Gfx::CreateNativeVertexFormat(const VertexDeclaration& vtx_decl)
{
  return std::make_unique<DX12VertexFormat>(vtx_decl);
}

std::unique_ptr<AbstractPipeline> Gfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                      const void* cache_data,
                                                      std::size_t cache_data_length)
{
  return DX12Pipeline::Create(config, cache_data, cache_data_length);
}

void Gfx::Flush()
{
  ExecuteCommandList(false);
}

// Returns once the GPU has finished the submitted work, unlike Flush, which submits and goes on.
void Gfx::WaitForGPUIdle()
{
  ExecuteCommandList(true);
}

// Colour and alpha together, and depth, are cleared by commands limited to the rectangle. Such a
// command has no channel mask, so clearing colour without alpha, or the reverse, is left to the
// base class. Without a framebuffer nothing happens.
void Gfx::ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable,
                      bool z_enable, u32 color, u32 z)
{
  DX12Framebuffer* const framebuffer = static_cast<DX12Framebuffer*>(m_current_framebuffer);
  if (!framebuffer)
    return;
  const D3D12_RECT rect = {target_rc.left, target_rc.top, target_rc.right, target_rc.bottom};
  if (color_enable && alpha_enable)
  {
    // The colour is packed with alpha in the top byte, then red, green and blue. 0x80FF0000
    // becomes red 1.0, green 0, blue 0 and alpha 128 / 255, about 0.502.
    const std::array<float, 4> clear_color = {static_cast<float>((color >> 16) & 0xFF) / 255.0f,
                                              static_cast<float>((color >> 8) & 0xFF) / 255.0f,
                                              static_cast<float>(color & 0xFF) / 255.0f,
                                              static_cast<float>((color >> 24) & 0xFF) / 255.0f};
    // A clear needs the targets in their writable state, and they may have been sampled since they
    // were last drawn into.
    framebuffer->TransitionRenderTargets();
    framebuffer->ClearRenderTargets(clear_color, &rect);
    // Marks these channels as done, so that the test at the end sees just what is left.
    color_enable = false;
    alpha_enable = false;
  }
  if (z_enable)
  {
    if (AbstractTexture* const depth = framebuffer->GetDepthAttachment())
      static_cast<DX12Texture*>(depth)->TransitionToState(D3D12_RESOURCE_STATE_DEPTH_WRITE);
    // Depth runs backwards: z of 0 clears to 1.0, 0x800000 to 0.5, and 0xFFFFFF to 1 / 16777216,
    // just above zero. Bits above the low 24 are ignored.
    framebuffer->ClearDepth(1.0f - static_cast<float>(z & 0xFFFFFF) / 16777216.0f, &rect);
    z_enable = false;
  }
  // Only colour or only alpha is left: that needs a draw with a write mask.
  if (color_enable || alpha_enable)
    AbstractGfx::ClearRegion(target_rc, color_enable, alpha_enable, false, color, z);
}

// Stores the pipeline and marks what depends on it. A null pipeline is stored too, and ApplyState
// then refuses to draw.
void Gfx::SetPipeline(const AbstractPipeline* pipeline)
{
  const DX12Pipeline* const dx_pipeline = static_cast<const DX12Pipeline*>(pipeline);
  if (m_state.pipeline == dx_pipeline)
    return;
  m_state.pipeline = dx_pipeline;
  m_dirty_bits |= DirtyState_Pipeline;
  if (!dx_pipeline)
    return;

  if (dx_pipeline->GetRootSignature() != m_state.root_signature)
  {
    m_state.root_signature = dx_pipeline->GetRootSignature();
    // Setting another root signature voids the root arguments of the list, so each of them has to
    // be issued again. For tables it is the descriptor bits that are raised: the copies in the
    // heap are still good and just their addresses must be set again.
    m_dirty_bits |= DirtyState_RootSignature | DirtyState_PS_CBV | DirtyState_VS_CBV |
                    DirtyState_GS_CBV | DirtyState_PS_CUS_CBV | DirtyState_SRV_Descriptor |
                    DirtyState_Sampler_Descriptor | DirtyState_PS_UAV_Descriptor |
                    DirtyState_VS_SRV_Descriptor;
  }
  if (dx_pipeline->UseIntegerRTV() != m_state.using_integer_rtv)
  {
    m_state.using_integer_rtv = dx_pipeline->UseIntegerRTV();
    // The integer and the plain views are different descriptors, so the targets have to be bound
    // again for BindFramebuffer to choose the other set.
    m_dirty_bits |= DirtyState_Framebuffer;
  }
  if (dx_pipeline->GetPrimitiveTopology() != m_state.primitive_topology)
  {
    m_state.primitive_topology = dx_pipeline->GetPrimitiveTopology();
    m_dirty_bits |= DirtyState_PrimitiveTopology;
  }
}

// Records the binding at once, whereas SetFramebuffer defers it. The attachments are moved to
// their writable states first. Clearing the dirty bit afterwards keeps ApplyState from binding the
// same targets again. The framebuffer must not be null.
void Gfx::BindFramebuffer(DX12Framebuffer* fb)
{
  if (fb->HasColorBuffer() || !fb->GetAdditionalColorAttachments().empty())
    fb->TransitionRenderTargets();
  if (fb->GetDepthFormat() != AbstractTextureFormat::Undefined)
  {
    static_cast<DX12Texture*>(fb->GetDepthAttachment())
        ->TransitionToState(D3D12_RESOURCE_STATE_DEPTH_WRITE);
  }
  // Both conditions are needed: a pipeline may ask for integer views on a framebuffer that has
  // none, and the plain ones are then used.
  const bool integer = m_state.using_integer_rtv && fb->HasIntegerRTV();
  // FALSE says that the handles form an array with one entry per target and not the start of a
  // contiguous descriptor range.
  g_dx_context->GetCommandList()->OMSetRenderTargets(
      fb->GetRTVDescriptorCount(),
      integer ? fb->GetIntRTVDescriptorArray() : fb->GetRTVDescriptorArray(), FALSE,
      fb->HasDepthBuffer() ? fb->GetDSVDescriptorArray() : nullptr);
  m_current_framebuffer = fb;
  m_dirty_bits &= ~DirtyState_Framebuffer;
}

// Only notes the change. The targets are bound by the next draw, so several switches in a row cost
// one binding.
void Gfx::SetFramebuffer(AbstractFramebuffer* framebuffer)
{
  if (m_current_framebuffer == framebuffer)
    return;
  m_current_framebuffer = framebuffer;
  m_dirty_bits |= DirtyState_Framebuffer;
}

void Gfx::SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer)
{
  SetFramebuffer(framebuffer);
  DX12Framebuffer* const fb = static_cast<DX12Framebuffer*>(framebuffer);
  if (!fb)
    return;
  // Direct3D 12 expects a render target in the render-target state and a depth buffer in the
  // depth-write state when it is discarded, so the transitions cannot wait for ApplyState.
  fb->TransitionRenderTargets();
  if (fb->GetDepthFormat() != AbstractTextureFormat::Undefined)
  {
    static_cast<DX12Texture*>(fb->GetDepthAttachment())
        ->TransitionToState(D3D12_RESOURCE_STATE_DEPTH_WRITE);
  }
  fb->Discard();
}

void Gfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                                 float depth_value)
{
  DX12Framebuffer* const fb = static_cast<DX12Framebuffer*>(framebuffer);
  if (!fb)
    return;
  // Binding first puts the attachments into the states the clears need. The null rectangles below
  // clear the whole surface.
  BindFramebuffer(fb);
  fb->ClearRenderTargets(color_value, nullptr);
  fb->ClearDepth(depth_value, nullptr);
}

void Gfx::SetScissorRect(const Rectangle& rc)
{
  if (m_state.scissor.left == rc.left && m_state.scissor.right == rc.right &&
      m_state.scissor.top == rc.top && m_state.scissor.bottom == rc.bottom)
  {
    return;
  }
  m_state.scissor = {rc.left, rc.top, rc.right, rc.bottom};
  m_dirty_bits |= DirtyState_ScissorRect;
}

// An index out of range is ignored. A null texture selects the null descriptor, so the slot stays
// valid for the table copy.
void Gfx::SetTexture(u32 index, const AbstractTexture* texture)
{
  if (index >= MAX_TEXTURES)
    return;
  const DX12Texture* const dx_texture = static_cast<const DX12Texture*>(texture);
  if (dx_texture)
    dx_texture->TransitionToState(D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
  SetTextureDescriptor(index, dx_texture ? dx_texture->GetSRVDescriptor().cpu_handle
                                         : g_dx_context->GetNullSRVDescriptor().cpu_handle);
}

void Gfx::SetSamplerState(u32 index, const SamplerState& state)
{
  // An unchanged sampler raises no bit, which spares the lookup of a sampler group at the next
  // draw.
  if (index >= MAX_TEXTURES || m_state.samplers.states[index] == state)
    return;
  m_state.samplers.states[index] = state;
  m_dirty_bits |= DirtyState_Samplers;
}

// There is a single compute image, so the slot index is ignored, as are the two flags.
void Gfx::SetComputeImageTexture(u32, AbstractTexture* texture, bool, bool)
{
  const DX12Texture* const dx_texture = static_cast<const DX12Texture*>(texture);
  if (m_state.compute_image_texture == dx_texture)
    return;
  m_state.compute_image_texture = dx_texture;
  if (dx_texture)
    dx_texture->TransitionToState(D3D12_RESOURCE_STATE_UNORDERED_ACCESS);
  m_dirty_bits |= DirtyState_ComputeImageTexture;
}

// Replaces the texture's descriptor by the null one wherever it is set. The loop does not stop at
// the first match, since one texture may sit in several slots. Without this, the next table would
// be built from a descriptor of a texture the caller is done with.
void Gfx::UnbindTexture(const AbstractTexture* texture)
{
  const DX12Texture* const dx_texture = static_cast<const DX12Texture*>(texture);
  if (!dx_texture)
    return;
  const D3D12_CPU_DESCRIPTOR_HANDLE descriptor = dx_texture->GetSRVDescriptor().cpu_handle;
  for (D3D12_CPU_DESCRIPTOR_HANDLE& handle : m_state.textures)
  {
    if (handle.ptr == descriptor.ptr)
    {
      handle = g_dx_context->GetNullSRVDescriptor().cpu_handle;
      m_dirty_bits |= DirtyState_Textures;
    }
  }
  if (m_state.compute_image_texture == dx_texture)
  {
    m_state.compute_image_texture = nullptr;
    m_dirty_bits |= DirtyState_ComputeImageTexture;
  }
}

void Gfx::SetViewport(float x, float y, float width, float height, float near_depth,
                      float far_depth)
{
  // A reference to the stored viewport, so the comparison has to come before the assignment below.
  const D3D12_VIEWPORT& v = m_state.viewport;
  if (v.TopLeftX == x && v.TopLeftY == y && v.Width == width && v.Height == height &&
      v.MinDepth == near_depth && v.MaxDepth == far_depth)
  {
    return;
  }
  m_state.viewport = {x, y, width, height, near_depth, far_depth};
  m_dirty_bits |= DirtyState_Viewport;
}

void Gfx::SetFullscreen(bool enable_fullscreen)
{
  if (m_swap_chain)
    m_swap_chain->SetFullscreen(enable_fullscreen);
}

bool Gfx::IsFullscreen() const
{
  return m_swap_chain && m_swap_chain->GetFullscreen();
}

// Draws one instance without indices. If ApplyState refuses, the draw is dropped silently.
void Gfx::Draw(u32 base_vertex, u32 num_vertices)
{
  if (!ApplyState())
    return;
  g_dx_context->GetCommandList()->DrawInstanced(num_vertices, 1, base_vertex, 0);
}

void Gfx::DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex)
{
  if (!ApplyState())
    return;
  // Here the vertex shader fetches vertices from a buffer itself. Its vertex ID does not include
  // the base vertex, so that is passed as a constant: index 5 with base vertex 100 arrives as 5
  // and must read element 105. This has to follow ApplyState, which sets the root signature the
  // constant belongs to.
  if (UsesVertexSRV())
  {
    g_dx_context->GetCommandList()->SetGraphicsRoot32BitConstant(
        DX12Context::ROOT_PARAMETER_BASE_VERTEX_CONSTANT, base_vertex, 0);
  }
  g_dx_context->GetCommandList()->DrawIndexedInstanced(num_indices, 1, base_index,
                                                       static_cast<INT>(base_vertex), 0);
}

// The three unnamed sizes are ignored; what counts is the number of groups. Nothing is dispatched
// on a removed device.
void Gfx::DispatchComputeShader(const AbstractShader* shader, u32, u32, u32, u32 groups_x,
                                u32 groups_y, u32 groups_z)
{
  if (g_dx_context->IsDeviceRemoved())
    return;
  IssueRootSignatures();
  // If a table finds no room, the list is submitted and the tables are built again for the next
  // one. The root signatures and heaps must be issued again as well, because the new list has
  // none. A failure in the first call skips the second, which the retry then covers.
  if (!UpdateDescriptorTables() || !UpdateComputeUAVDescriptorTable())
  {
    ExecuteCommandList(false);
    IssueRootSignatures();
    UpdateDescriptorTables();
    UpdateComputeUAVDescriptorTable();
  }

  ID3D12GraphicsCommandList* const cmdlist = g_dx_context->GetCommandList();
  cmdlist->SetPipelineState(static_cast<const DX12Shader*>(shader)->GetComputePipeline());
  // These arguments are set for each dispatch without consulting dirty bits. Direct3D 12 keeps
  // compute root arguments apart from the graphics ones, so the drawing arguments are not
  // disturbed. The constants come from slot 0, which the pixel shader also uses.
  cmdlist->SetComputeRootConstantBufferView(DX12Context::CS_ROOT_PARAMETER_CBV,
                                            m_state.constant_buffers[0]);
  cmdlist->SetComputeRootDescriptorTable(DX12Context::CS_ROOT_PARAMETER_SRV,
                                         m_state.srv_descriptor_base);
  cmdlist->SetComputeRootDescriptorTable(DX12Context::CS_ROOT_PARAMETER_SAMPLERS,
                                         m_state.sampler_descriptor_base);
  cmdlist->SetComputeRootDescriptorTable(DX12Context::CS_ROOT_PARAMETER_UAV,
                                         m_state.uav_descriptor_base);
  cmdlist->Dispatch(groups_x, groups_y, groups_z);

  // The next draw restores its graphics pipeline.
  m_dirty_bits |= DirtyState_Pipeline;
}

// Gets the swap chain ready for a frame, binds its current buffer and clears it. False means there
// is nothing to draw into, either because the instance is headless or because the chain has no
// framebuffer.
bool Gfx::BindBackbuffer(const ClearColor& clear_color)
{
  if (!m_swap_chain)
    return false;
  // Both notices are read and cleared before the test below. Inside its short-circuiting
  // condition, a surface change would leave the resize notice pending for the next frame.
  const bool changed = g_presenter && g_presenter->SurfaceChangedTestAndClear();
  const bool resized = g_presenter && g_presenter->SurfaceResizedTestAndClear();
  if (changed || resized || m_swap_chain->CheckForFullscreenChange())
  {
    // The buffers are about to be replaced, so the GPU must have finished with them.
    ExecuteCommandList(true);
    // If both are pending, the surface change is handled and no separate resize is made.
    if (changed)
      m_swap_chain->ChangeSurface(g_presenter->GetNewSurfaceHandle());
    else
      m_swap_chain->ResizeSwapChain();
    if (g_presenter)
    {
      // The presenter is told the size the swap chain really has now, which its layout must
      // follow.
      g_presenter->SetBackbuffer(static_cast<int>(m_swap_chain->GetWidth()),
                                 static_cast<int>(m_swap_chain->GetHeight()));
    }
  }

  // A swap chain whose buffers could not be made has nothing to draw into.
  DX12Framebuffer* const framebuffer = m_swap_chain->GetCurrentFramebuffer();
  if (!framebuffer)
    return false;
  BindFramebuffer(framebuffer);
  framebuffer->ClearRenderTargets(clear_color, nullptr);
  return true;
}

// The order matters: the transition has to be recorded before the list is submitted, and the list
// submitted before Present shows the buffer.
void Gfx::PresentBackbuffer()
{
  // The buffer being shown must not remain the current target. Until another framebuffer is set,
  // ApplyState refuses to draw.
  m_current_framebuffer = nullptr;
  if (!m_swap_chain)
    return;
  // Direct3D 12 requires a buffer to be in the present state when it is shown.
  if (DX12Texture* const texture = m_swap_chain->GetCurrentTexture())
    texture->TransitionToState(D3D12_RESOURCE_STATE_PRESENT);
  ExecuteCommandList(false);
  if (g_dx_context->IsDeviceRemoved())
  {
    // The device was lost during the submission, so Present is not attempted and the frame counts
    // as failed.
    m_present_failed = true;
    return;
  }
  m_present_failed = !m_swap_chain->Present();
  // The failure is logged by the swap chain and the next frame presents again; a removed device
  // is reported, with its reason, and presents no more.
  const HRESULT hr = m_swap_chain->GetLastPresentResult();
  if (m_present_failed && g_dx_context->CheckDeviceRemoved(hr))
    PanicAlertFmt("Swap chain present failed: {}", DX12HRWrap(hr));
}

AbstractGfx::SurfaceInfo Gfx::GetSurfaceInfo() const
{
  // A headless instance reports a size of zero and an undefined format, but keeps its scale.
  if (!m_swap_chain)
    return {0, 0, m_backbuffer_scale, AbstractTextureFormat::Undefined};
  return {m_swap_chain->GetWidth(), m_swap_chain->GetHeight(), m_backbuffer_scale,
          m_swap_chain->GetFormat()};
}

void Gfx::OnConfigChanged(u32 bits)
{
  AbstractGfx::OnConfigChanged(bits);

  if (m_swap_chain && (bits & CONFIG_CHANGE_BIT_STEREO_MODE))
  {
    // The wait comes first, since lists already submitted may still draw into the buffers the swap
    // chain is about to change. The HDR case below waits for the same reason.
    ExecuteCommandList(true);
    m_swap_chain->SetStereo(SwapChain::WantsStereo());
  }
  if (m_swap_chain && (bits & CONFIG_CHANGE_BIT_HDR))
  {
    ExecuteCommandList(true);
    m_swap_chain->SetHDR(SwapChain::WantsHDR());
  }

  // Other samplers: the CPU cache and every list's groups start over.
  if (bits & (CONFIG_CHANGE_BIT_ANISOTROPY | CONFIG_CHANGE_BIT_FORCE_TEXTURE_FILTERING))
  {
    // Submitted lists still read their samplers from the heap, so they must finish before it is
    // cleared.
    ExecuteCommandList(true);
    g_dx_context->GetSamplerHeapManager().Clear();
    g_dx_context->ResetSamplerGroups();
  }

  if (bits & CONFIG_CHANGE_BIT_HOST_CONFIG)
  {
    // The pipelines made against the old signature are dropped by the shader cache.
    const bool bound = m_state.root_signature == g_dx_context->GetGXRootSignature();
    // Whether the old signature was in use is determined before this call, because afterwards the
    // getter returns the new one and the comparison would fail.
    g_dx_context->RebuildGXRootSignature();
    if (bound)
    {
      m_state.root_signature = g_dx_context->GetGXRootSignature();
      m_dirty_bits |= DirtyState_RootSignature;
    }
  }
}

// The single way to submit while a Gfx exists. Query results are resolved first, as those commands
// belong in the list being closed. The new list has nothing bound, so raising the full set of bits
// makes the next ApplyState issue the state and build its tables again.
void Gfx::ExecuteCommandList(bool wait_for_completion)
{
  if (PerfQuery* const perf_query = PerfQuery::GetInstance())
    perf_query->ResolveQueries();
  g_dx_context->ExecuteCommandList(wait_for_completion);
  m_dirty_bits = DirtyState_All;
}

void Gfx::SetConstantBuffer(u32 index, D3D12_GPU_VIRTUAL_ADDRESS address)
{
  if (index >= NUM_CONSTANT_BUFFERS || m_state.constant_buffers[index] == address)
    return;
  m_state.constant_buffers[index] = address;
  // The shift needs the four constant-buffer bits to be adjacent and in the order of the array.
  // Index 2, for example, has to land on DirtyState_PS_CUS_CBV, the bit under which ApplyState
  // binds constant_buffers[2].
  m_dirty_bits |= DirtyState_PS_CBV << index;
}

// Takes a bare descriptor handle and does no transition; SetTexture does that before calling here.
void Gfx::SetTextureDescriptor(u32 index, D3D12_CPU_DESCRIPTOR_HANDLE handle)
{
  if (index >= MAX_TEXTURES || m_state.textures[index].ptr == handle.ptr)
    return;
  m_state.textures[index] = handle;
  m_dirty_bits |= DirtyState_Textures;
}

// The same buffer can be seen as a vertex buffer and through a shader view. The two are compared
// separately, so a change in one does not reissue the other.
void Gfx::SetVertexBuffer(D3D12_GPU_VIRTUAL_ADDRESS address, D3D12_CPU_DESCRIPTOR_HANDLE srv,
                          u32 stride, u32 size)
{
  if (m_state.vertex_buffer.BufferLocation != address ||
      m_state.vertex_buffer.StrideInBytes != stride || m_state.vertex_buffer.SizeInBytes != size)
  {
    // The view's fields are address, size, stride, which is not the order of the parameters.
    m_state.vertex_buffer = {address, size, stride};
    m_dirty_bits |= DirtyState_VertexBuffer;
  }
  if (m_state.vs_srv.ptr != srv.ptr)
  {
    m_state.vs_srv = srv;
    m_dirty_bits |= DirtyState_VS_SRV;
  }
}

// Address, size and format are compared together; a change of format alone is enough to bind the
// buffer again.
void Gfx::SetIndexBuffer(D3D12_GPU_VIRTUAL_ADDRESS address, u32 size, DXGI_FORMAT format)
{
  if (m_state.index_buffer.BufferLocation == address && m_state.index_buffer.SizeInBytes == size &&
      m_state.index_buffer.Format == format)
  {
    return;
  }
  m_state.index_buffer = {address, size, format};
  m_dirty_bits |= DirtyState_IndexBuffer;
}

void Gfx::SetPixelShaderUAV(D3D12_CPU_DESCRIPTOR_HANDLE handle)
{
  if (m_state.ps_uav.ptr == handle.ptr)
    return;
  m_state.ps_uav = handle;
  m_dirty_bits |= DirtyState_PS_UAV;
}

// True for uber pipelines when the dynamic vertex loader is supported, and for pipelines other
// than utility ones when the vertex shader expands lines and points. The table update, ApplyState
// and DrawIndexed all ask this method, so that table, root argument and base-vertex constant go
// together.
bool Gfx::UsesVertexSRV() const
{
  if (!m_state.pipeline)
    return false;
  const AbstractPipelineUsage usage = m_state.pipeline->GetUsage();
  return (g_backend_info.bSupportsDynamicVertexLoader && usage == AbstractPipelineUsage::GXUber) ||
         (g_active_config.UseVSForLinePointExpand() && usage != AbstractPipelineUsage::Utility);
}

// Must run before root arguments are set: a change of signature voids them, and tables have to
// point into the heaps set here. The bits are cleared afterwards, so a second call on the same
// list records nothing.
void Gfx::IssueRootSignatures()
{
  ID3D12GraphicsCommandList* const cmdlist = g_dx_context->GetCommandList();
  if (m_dirty_bits & DirtyState_RootSignature)
    cmdlist->SetGraphicsRootSignature(m_state.root_signature);
  if (m_dirty_bits & DirtyState_ComputeRootSignature)
    cmdlist->SetComputeRootSignature(g_dx_context->GetComputeRootSignature());
  if (m_dirty_bits & DirtyState_DescriptorHeaps)
  {
    cmdlist->SetDescriptorHeaps(g_dx_context->GetGPUDescriptorHeapCount(),
                                g_dx_context->GetGPUDescriptorHeaps());
  }
  m_dirty_bits &=
      ~(DirtyState_RootSignature | DirtyState_ComputeRootSignature | DirtyState_DescriptorHeaps);
}

// Brings the command list up to date before a draw. Signatures and heaps go first, then the
// descriptor tables, then each piece of state whose bit is raised. It returns false, and records
// nothing, without a framebuffer or a pipeline or on a removed device.
bool Gfx::ApplyState()
{
  // A removed device draws nothing.
  if (!m_current_framebuffer || !m_state.pipeline || g_dx_context->IsDeviceRemoved())
    return false;

  IssueRootSignatures();
  if (!UpdateDescriptorTables())
  {
    // The list's descriptor or sampler space ran out: submit it and build the tables again.
    const bool textures_failed = (m_dirty_bits & DirtyState_Textures) != 0;
    // UpdateSRVDescriptorTable clears DirtyState_Textures when it succeeds, so the bit still being
    // set means that this table failed. It is read before the submission, which raises it in any
    // case.
    WARN_LOG_FMT(VIDEO, "Executing command list while waiting for temporary {}",
                 textures_failed ? "descriptors" : "samplers");
    ExecuteCommandList(false);
    IssueRootSignatures();
    UpdateDescriptorTables();
  }

  // Taken after the table updates, because they raise the descriptor bits tested below. The tests
  // use this copy, since m_dirty_bits is cleared next and BindFramebuffer changes it as well.
  const u32 dirty_bits = m_dirty_bits;
  m_dirty_bits &= kKeptDirtyBits;
  ID3D12GraphicsCommandList* const cmdlist = g_dx_context->GetCommandList();
  const bool utility = m_state.pipeline->GetUsage() == AbstractPipelineUsage::Utility;

  if (dirty_bits & DirtyState_Pipeline)
    cmdlist->SetPipelineState(m_state.pipeline->GetPipeline());
  if (dirty_bits & DirtyState_Framebuffer)
    BindFramebuffer(static_cast<DX12Framebuffer*>(m_current_framebuffer));
  if (dirty_bits & DirtyState_Viewport)
    cmdlist->RSSetViewports(1, &m_state.viewport);
  if (dirty_bits & DirtyState_ScissorRect)
    cmdlist->RSSetScissorRects(1, &m_state.scissor);
  if (dirty_bits & DirtyState_VertexBuffer)
    cmdlist->IASetVertexBuffers(0, 1, &m_state.vertex_buffer);
  if (dirty_bits & DirtyState_IndexBuffer)
    cmdlist->IASetIndexBuffer(&m_state.index_buffer);
  if (dirty_bits & DirtyState_PrimitiveTopology)
    cmdlist->IASetPrimitiveTopology(m_state.primitive_topology);
  if (dirty_bits & DirtyState_SRV_Descriptor)
  {
    cmdlist->SetGraphicsRootDescriptorTable(DX12Context::ROOT_PARAMETER_PS_SRV,
                                            m_state.srv_descriptor_base);
  }
  if (dirty_bits & DirtyState_Sampler_Descriptor)
  {
    cmdlist->SetGraphicsRootDescriptorTable(DX12Context::ROOT_PARAMETER_PS_SAMPLERS,
                                            m_state.sampler_descriptor_base);
  }

  // Utility pipelines skip these root parameters and get just the textures, samplers and pixel
  // constants. When a pipeline with another root signature follows, SetPipeline raises the bits
  // again.
  if (!utility)
  {
    if (dirty_bits & DirtyState_VS_CBV)
    {
      cmdlist->SetGraphicsRootConstantBufferView(DX12Context::ROOT_PARAMETER_VS_CBV,
                                                 m_state.constant_buffers[1]);
      cmdlist->SetGraphicsRootConstantBufferView(DX12Context::ROOT_PARAMETER_VS_CBV2,
                                                 m_state.constant_buffers[1]);
      // Lighting in the pixel shader needs the vertex constants there too. With the bounding box
      // on, PS_UAV_OR_CBV2 holds the UAV table, so they go to PS_CBV2; with it off, they take the
      // shared parameter.
      if (g_active_config.bEnablePixelLighting)
      {
        cmdlist->SetGraphicsRootConstantBufferView(g_active_config.bBBoxEnable
                                                       ? DX12Context::ROOT_PARAMETER_PS_CBV2
                                                       : DX12Context::ROOT_PARAMETER_PS_UAV_OR_CBV2,
                                                   m_state.constant_buffers[1]);
      }
    }
    if (dirty_bits & DirtyState_PS_CUS_CBV)
    {
      cmdlist->SetGraphicsRootConstantBufferView(DX12Context::ROOT_PARAMETER_VS_CBV3,
                                                 m_state.constant_buffers[2]);
      cmdlist->SetGraphicsRootConstantBufferView(DX12Context::ROOT_PARAMETER_PS_CUS_CBV,
                                                 m_state.constant_buffers[2]);
    }
    if ((dirty_bits & DirtyState_VS_SRV_Descriptor) && UsesVertexSRV())
    {
      cmdlist->SetGraphicsRootDescriptorTable(DX12Context::ROOT_PARAMETER_VS_SRV,
                                              m_state.vertex_srv_descriptor_base);
    }
    if (dirty_bits & DirtyState_GS_CBV)
    {
      cmdlist->SetGraphicsRootConstantBufferView(DX12Context::ROOT_PARAMETER_GS_CBV,
                                                 m_state.constant_buffers[3]);
    }
    // The parameter is a UAV table just while the bounding box is on; otherwise it may hold the
    // constants set above.
    if ((dirty_bits & DirtyState_PS_UAV_Descriptor) && g_active_config.bBBoxEnable)
    {
      cmdlist->SetGraphicsRootDescriptorTable(DX12Context::ROOT_PARAMETER_PS_UAV_OR_CBV2,
                                              m_state.ps_uav_descriptor_base);
    }
  }

  // Outside the block above because utility pipelines read these constants too.
  if (dirty_bits & DirtyState_PS_CBV)
  {
    cmdlist->SetGraphicsRootConstantBufferView(DX12Context::ROOT_PARAMETER_PS_CBV,
                                               m_state.constant_buffers[0]);
  }
  return true;
}

// Gathers the scattered texture descriptors into one contiguous run that shaders can see. If the
// allocator is full it returns false and leaves the dirty bit raised, so the work is repeated
// after the list is submitted.
bool Gfx::UpdateSRVDescriptorTable()
{
  DescriptorHandle dst_base;
  if (!g_dx_context->GetDescriptorAllocator()->Allocate(MAX_TEXTURES, &dst_base))
    return false;
  std::array<UINT, MAX_TEXTURES> src_sizes;
  src_sizes.fill(1);
  const UINT dst_size = MAX_TEXTURES;
  // One destination range of MAX_TEXTURES descriptors is filled from MAX_TEXTURES source ranges of
  // one descriptor each, which is why src_sizes holds ones.
  g_dx_context->GetDevice()->CopyDescriptors(1, &dst_base.cpu_handle, &dst_size, MAX_TEXTURES,
                                             m_state.textures.data(), src_sizes.data(),
                                             D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  m_state.srv_descriptor_base = dst_base.gpu_handle;
  // Exchanges one bit for another: the table is built, but its address still has to be set as a
  // root argument.
  m_dirty_bits = (m_dirty_bits & ~DirtyState_Textures) | DirtyState_SRV_Descriptor;
  return true;
}

// Makes a one-entry table for the pixel shader's UAV in the same two steps as the textures: copy
// the descriptor, then mark its address for ApplyState.
bool Gfx::UpdateUAVDescriptorTable()
{
  DescriptorHandle handle;
  if (!g_dx_context->GetDescriptorAllocator()->Allocate(1, &handle))
    return false;
  g_dx_context->GetDevice()->CopyDescriptorsSimple(1, handle.cpu_handle, m_state.ps_uav,
                                                   D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  m_state.ps_uav_descriptor_base = handle.gpu_handle;
  m_dirty_bits = (m_dirty_bits & ~DirtyState_PS_UAV) | DirtyState_PS_UAV_Descriptor;
  return true;
}

// The same for the vertex shader's view of the vertex buffer.
bool Gfx::UpdateVSSRVDescriptorTable()
{
  DescriptorHandle handle;
  if (!g_dx_context->GetDescriptorAllocator()->Allocate(1, &handle))
    return false;
  g_dx_context->GetDevice()->CopyDescriptorsSimple(1, handle.cpu_handle, m_state.vs_srv,
                                                   D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  m_state.vertex_srv_descriptor_base = handle.gpu_handle;
  m_dirty_bits = (m_dirty_bits & ~DirtyState_VS_SRV) | DirtyState_VS_SRV_Descriptor;
  return true;
}

bool Gfx::UpdateComputeUAVDescriptorTable()
{
  // With no change since the last table of this list, uav_descriptor_base is still good and no
  // heap space is spent.
  if (!(m_dirty_bits & DirtyState_ComputeImageTexture))
    return true;
  DescriptorHandle handle;
  if (!g_dx_context->GetDescriptorAllocator()->Allocate(1, &handle))
    return false;
  if (m_state.compute_image_texture)
  {
    g_dx_context->GetDevice()->CopyDescriptorsSimple(
        1, handle.cpu_handle, m_state.compute_image_texture->GetUAVDescriptor().cpu_handle,
        D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  }
  else
  {
    // No image: a null view of a zeroed description, which the shader reads as zero.
    D3D12_UNORDERED_ACCESS_VIEW_DESC desc = {};
    desc.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    desc.ViewDimension = D3D12_UAV_DIMENSION_TEXTURE2D;
    g_dx_context->GetDevice()->CreateUnorderedAccessView(nullptr, nullptr, &desc,
                                                         handle.cpu_handle);
  }
  m_state.uav_descriptor_base = handle.gpu_handle;
  // No second bit is raised here, because DispatchComputeShader sets the table address for each
  // dispatch.
  m_dirty_bits &= ~DirtyState_ComputeImageTexture;
  return true;
}

// Each update that is due is tried even if an earlier one failed. Those that succeed clear their
// own bits, and a single failure makes the result false, which tells the caller to submit the list
// and try again.
bool Gfx::UpdateDescriptorTables()
{
  const bool texture_update_failed =
      (m_dirty_bits & DirtyState_Textures) && !UpdateSRVDescriptorTable();
  bool sampler_update_failed = false;
  if (m_dirty_bits & DirtyState_Samplers)
  {
    // Equal sets of samplers can share a group, so this asks for the group's handle and does not
    // copy descriptors itself.
    if (g_dx_context->GetSamplerAllocator()->GetGroupHandle(m_state.samplers,
                                                            &m_state.sampler_descriptor_base))
    {
      m_dirty_bits = (m_dirty_bits & ~DirtyState_Samplers) | DirtyState_Sampler_Descriptor;
    }
    else
    {
      // A full heap: every list's groups start over once their lists have run.
      g_dx_context->ResetSamplerGroups();
      sampler_update_failed = true;
    }
  }
  const bool uav_update_failed = (m_dirty_bits & DirtyState_PS_UAV) &&
                                 g_active_config.bBBoxEnable && !UpdateUAVDescriptorTable();
  // Skipped for pipelines that do not read vertices through a view, which saves a descriptor.
  const bool srv_update_failed =
      (m_dirty_bits & DirtyState_VS_SRV) && UsesVertexSRV() && !UpdateVSSRVDescriptorTable();
  return !texture_update_failed && !sampler_update_failed && !uav_update_failed &&
         !srv_update_failed;
}
} // namespace DX12
