/*
 * Carries the backend-neutral drawing interface onto Direct3D 12 command lists. Callers hand in
 * pipelines, framebuffers, textures and buffers, which wait in one state block as raw pointers,
 * addresses and descriptor handles until ApplyState is asked to bring the command list up to date.
 * The factory methods return unique_ptr, so whatever they create belongs to the caller and not to
 * this class. Submitting begins a list with nothing bound, which is why it goes through one place
 * that can mark the whole state block as needing to be written again.
 */
#pragma once

#include <array>
#include <memory>
#include <string_view>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoBackends/D3D12/DescriptorHeapManager.h"
#include "VideoCommon/Backend/AbstractGfx.h"

namespace DX12
{
class DX12Framebuffer;
class DX12Pipeline;
class DX12Texture;
class SwapChain;

// Submits the current command list through the Gfx when one runs (which resolves the occlusion
// queries first and marks all state for the new list), else through the device context.
void ExecuteCommandList(bool wait_for_completion);

// Direct3D 12 keeps no bound state: the Gfx records what is wanted, with a dirty bit per piece,
// and writes the dirty pieces into the current command list before each draw.
class Gfx final : public AbstractGfx
{
public:
  // One bit per piece, so that sets can be joined with | and cleared in one operation. With bits
  // 0x5 (framebuffer and textures) pending, ClearDirtyBits(DirtyState_Framebuffer) leaves 0x4, the
  // textures alone.
  enum DirtyState : u32
  {
    DirtyState_Framebuffer = (1u << 0),
    DirtyState_Pipeline = (1u << 1),
    DirtyState_Textures = (1u << 2),
    DirtyState_Samplers = (1u << 3),
    DirtyState_Viewport = (1u << 4),
    DirtyState_ScissorRect = (1u << 5),
    DirtyState_ComputeImageTexture = (1u << 6),
    DirtyState_PS_UAV = (1u << 7),
    DirtyState_PS_CBV = (1u << 8),
    DirtyState_VS_CBV = (1u << 9),
    DirtyState_PS_CUS_CBV = (1u << 10),
    DirtyState_GS_CBV = (1u << 11),
    DirtyState_SRV_Descriptor = (1u << 12),
    DirtyState_Sampler_Descriptor = (1u << 13),
    DirtyState_PS_UAV_Descriptor = (1u << 14),
    DirtyState_VertexBuffer = (1u << 15),
    DirtyState_IndexBuffer = (1u << 16),
    DirtyState_PrimitiveTopology = (1u << 17),
    DirtyState_RootSignature = (1u << 18),
    DirtyState_ComputeRootSignature = (1u << 19),
    DirtyState_DescriptorHeaps = (1u << 20),
    DirtyState_VS_SRV = (1u << 21),
    DirtyState_VS_SRV_Descriptor = (1u << 22),

    // Covers bits 0 to 22, which is 0x7FFFFF. A new flag at bit 23 needs this shift raised to 24,
    // or a fresh command list would start without that piece being marked.
    DirtyState_All = (1u << 23) - 1,
    // The four constant buffer bits together, one for each slot counted by NUM_CONSTANT_BUFFERS.
    DirtyState_Constants =
        DirtyState_PS_CBV | DirtyState_VS_CBV | DirtyState_GS_CBV | DirtyState_PS_CUS_CBV,
  };

  // Takes ownership of the swap chain, which then lives as long as this object.
  Gfx(std::unique_ptr<SwapChain> swap_chain, float backbuffer_scale);
  // Defined out of line because SwapChain is only forward-declared here, and unique_ptr needs the
  // complete type to delete it.
  ~Gfx() override;

  // The running Gfx, if any.
  static Gfx* GetInstance();

  bool IsHeadless() const override;

  std::unique_ptr<AbstractTexture> CreateTexture(const TextureConfig& config,
                                                 std::string_view name) override;
  std::unique_ptr<AbstractStagingTexture>
  CreateStagingTexture(StagingTextureType type, const TextureConfig& config) override;
  std::unique_ptr<AbstractFramebuffer>
  CreateFramebuffer(AbstractTexture* color_attachment, AbstractTexture* depth_attachment,
                    std::vector<AbstractTexture*> additional_color_attachments) override;

  std::unique_ptr<AbstractShader> CreateShaderFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name) override;
  std::unique_ptr<AbstractShader> CreateShaderFromBinary(ShaderStage stage, const void* data,
                                                         std::size_t length,
                                                         std::string_view name) override;
  std::unique_ptr<NativeVertexFormat>
  CreateNativeVertexFormat(const VertexDeclaration& vtx_decl) override;
  std::unique_ptr<AbstractPipeline> CreatePipeline(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_length) override;

  void Flush() override;
  void WaitForGPUIdle() override;

  void ClearRegion(const Rectangle& target_rc, bool color_enable, bool alpha_enable, bool z_enable,
                   u32 color, u32 z) override;

  void SetPipeline(const AbstractPipeline* pipeline) override;
  void SetFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer) override;
  void SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor& color_value,
                              float depth_value) override;
  void SetScissorRect(const Rectangle& rc) override;
  void SetTexture(u32 index, const AbstractTexture* texture) override;
  void SetSamplerState(u32 index, const SamplerState& state) override;
  void SetComputeImageTexture(u32 index, AbstractTexture* texture, bool read, bool write) override;
  // The state block holds descriptor handles and raw pointers that do not keep a texture alive, so
  // a texture must be taken out of it before it is destroyed.
  void UnbindTexture(const AbstractTexture* texture) override;
  void SetViewport(float x, float y, float width, float height, float near_depth,
                   float far_depth) override;
  void SetFullscreen(bool enable_fullscreen) override;
  bool IsFullscreen() const override;
  void Draw(u32 base_vertex, u32 num_vertices) override;
  void DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex) override;
  void DispatchComputeShader(const AbstractShader* shader, u32 groupsize_x, u32 groupsize_y,
                             u32 groupsize_z, u32 groups_x, u32 groups_y, u32 groups_z) override;
  bool BindBackbuffer(const ClearColor& clear_color = {}) override;
  void PresentBackbuffer() override;

  SurfaceInfo GetSurfaceInfo() const override;

  void OnConfigChanged(u32 bits) override;

  // Resolves pending queries, submits, and marks every piece of state for the new list.
  void ExecuteCommandList(bool wait_for_completion);

  // Takes a GPU address and no resource, so the caller has to keep the memory behind it valid
  // until the GPU has finished with the draws that use it. The index must be below
  // NUM_CONSTANT_BUFFERS.
  void SetConstantBuffer(u32 index, D3D12_GPU_VIRTUAL_ADDRESS address);
  void SetTextureDescriptor(u32 index, D3D12_CPU_DESCRIPTOR_HANDLE handle);
  // Takes the same vertices in two forms, since the state block has room for both a vertex buffer
  // view and a descriptor through which a vertex shader can read them.
  void SetVertexBuffer(D3D12_GPU_VIRTUAL_ADDRESS address, D3D12_CPU_DESCRIPTOR_HANDLE srv,
                       u32 stride, u32 size);
  void SetIndexBuffer(D3D12_GPU_VIRTUAL_ADDRESS address, u32 size, DXGI_FORMAT format);
  // BoundingBox::Initialize passes the descriptor of its buffer here, so that pixel shaders can
  // write to it.
  void SetPixelShaderUAV(D3D12_CPU_DESCRIPTOR_HANDLE handle);

  // Besides the draws, PerfQuery::EnableQuery calls this before it opens a query, so that the
  // state is already written when the query begins.
  bool ApplyState();

  u32 GetDirtyBits() const { return m_dirty_bits; }
  // Only the bits passed in are cleared, so pieces that were not written stay pending.
  void ClearDirtyBits(u32 bits) { m_dirty_bits &= ~bits; }
  // A borrowed pointer: ownership stays with m_swap_chain, and the result is null when that is
  // empty.
  SwapChain* GetSwapChain() const { return m_swap_chain.get(); }
  // The index is not checked and must be below MAX_TEXTURES. The result refers into the state
  // block, so it shows later changes to that slot; copy it to keep the present value.
  const D3D12_CPU_DESCRIPTOR_HANDLE& GetTextureDescriptor(u32 index) const
  {
    return m_state.textures[index];
  }
  D3D12_GPU_VIRTUAL_ADDRESS GetConstantBuffer(u32 index) const
  {
    return m_state.constant_buffers[index];
  }
  // Whether the last present failed, or was left out on a removed device.
  bool LastPresentFailed() const { return m_present_failed; }

private:
  static constexpr u32 MAX_TEXTURES = 16;
  static constexpr u32 NUM_CONSTANT_BUFFERS = 4;

  void BindFramebuffer(DX12Framebuffer* fb);
  void IssueRootSignatures();
  bool UpdateDescriptorTables();
  bool UpdateSRVDescriptorTable();
  bool UpdateUAVDescriptorTable();
  bool UpdateVSSRVDescriptorTable();
  bool UpdateComputeUAVDescriptorTable();
  bool UsesVertexSRV() const;

  float m_backbuffer_scale;
  std::unique_ptr<SwapChain> m_swap_chain;
  bool m_present_failed = false;

  // Everything wanted for the next draw or dispatch. The pointers own nothing and hold no
  // reference count, so the objects must outlive their place here. CPU descriptor handles name the
  // source descriptors, while the GPU handles are table bases, the form in which a command list
  // accepts descriptor tables.
  struct
  {
    ID3D12RootSignature* root_signature = nullptr;
    DX12Framebuffer* framebuffer = nullptr;
    const DX12Pipeline* pipeline = nullptr;
    std::array<D3D12_GPU_VIRTUAL_ADDRESS, NUM_CONSTANT_BUFFERS> constant_buffers = {};
    std::array<D3D12_CPU_DESCRIPTOR_HANDLE, MAX_TEXTURES> textures = {};
    D3D12_CPU_DESCRIPTOR_HANDLE vs_srv = {};
    D3D12_CPU_DESCRIPTOR_HANDLE ps_uav = {};
    SamplerAllocator::SamplerGroup samplers = {};
    const DX12Texture* compute_image_texture = nullptr;
    D3D12_VIEWPORT viewport = {};
    D3D12_RECT scissor = {};
    D3D12_GPU_DESCRIPTOR_HANDLE vertex_srv_descriptor_base = {};
    D3D12_GPU_DESCRIPTOR_HANDLE srv_descriptor_base = {};
    D3D12_GPU_DESCRIPTOR_HANDLE sampler_descriptor_base = {};
    D3D12_GPU_DESCRIPTOR_HANDLE uav_descriptor_base = {};
    D3D12_GPU_DESCRIPTOR_HANDLE ps_uav_descriptor_base = {};
    D3D12_VERTEX_BUFFER_VIEW vertex_buffer = {};
    D3D12_INDEX_BUFFER_VIEW index_buffer = {};
    D3D12_PRIMITIVE_TOPOLOGY primitive_topology = D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
    bool using_integer_rtv = false;
  } m_state;
  // Starts with every bit set, because the first command list has none of the state in it yet.
  u32 m_dirty_bits = DirtyState_All;
};
} // namespace DX12
