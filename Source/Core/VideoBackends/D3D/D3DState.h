/*
 * Declares the two halves of pipeline state handling: StateCache turns packed states into D3D11
 * objects, and StateManager decides when bindings are sent. A setter writes m_pending and marks a
 * bit if the context is behind; Apply sends the differences and copies them to m_current. The
 * recorded pointers hold no reference, so the objects must outlive their use here. Binding one of
 * these slots directly on the context would leave m_current out of date, and a later call that is
 * needed could be skipped.
 */
#pragma once

#include <array>
#include <bitset>
#include <mutex>
#include <unordered_map>

#include <d3d11_1.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/RenderState.h"

namespace D3D
{
class DXFramebuffer;

// The Direct3D state objects of the packed render states, each made once.
class StateCache
{
public:
  StateCache();
  ~StateCache();

  // The cache keeps the reference to what these return, so the pointers are good for as long as
  // the cache lives unless the caller takes its own.
  ID3D11RasterizerState* Get(RasterizationState state);
  ID3D11BlendState* Get(BlendingState state);
  ID3D11DepthStencilState* Get(DepthState state);
  ID3D11SamplerState* Get(SamplerState state);

  static D3D11_PRIMITIVE_TOPOLOGY GetPrimitiveTopology(PrimitiveType primitive);

private:
  template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

  // The keys are the packed bits of the states, so states with equal bits share one object.
  std::unordered_map<u32, ComPtr<ID3D11DepthStencilState>> m_depth;
  std::unordered_map<u32, ComPtr<ID3D11RasterizerState>> m_raster;
  std::unordered_map<u32, ComPtr<ID3D11BlendState>> m_blend;
  std::unordered_map<u64, ComPtr<ID3D11SamplerState>> m_sampler;
  // Guards all four maps, and Get holds it while it creates an object.
  std::mutex m_lock;
};

// Shadows the immediate context's bindings: setters record what the next draw wants, Apply
// issues only the calls whose bindings changed.
class StateManager
{
public:
  // DirtyBit sets aside exactly this many bits for textures and as many for samplers; raising it
  // means moving the bits that follow.
  static constexpr u32 TEXTURE_SLOTS = 16;
  static constexpr u32 COMPUTE_SLOTS = 8;

  StateManager();
  ~StateManager();

  void SetBlendState(ID3D11BlendState* state)
  {
    Set(m_pending.blend_state, state, BLEND_STATE, m_current.blend_state);
  }
  void SetDepthState(ID3D11DepthStencilState* state)
  {
    Set(m_pending.depth_state, state, DEPTH_STATE, m_current.depth_state);
  }
  void SetRasterizerState(ID3D11RasterizerState* state)
  {
    Set(m_pending.raster_state, state, RASTERIZER_STATE, m_current.raster_state);
  }
  void SetTexture(u32 index, ID3D11ShaderResourceView* texture)
  {
    // The index must be below TEXTURE_SLOTS, as 16 would mark sampler 0 instead. Comparing with
    // m_current, not m_pending, makes the bit say whether the context is behind.
    if (m_current.textures[index] != texture)
      m_dirty.set(TEXTURE_0 + index);
    m_pending.textures[index] = texture;
  }
  void SetSampler(u32 index, ID3D11SamplerState* sampler)
  {
    if (m_current.samplers[index] != sampler)
      m_dirty.set(SAMPLER_0 + index);
    m_pending.samplers[index] = sampler;
  }
  void SetPixelConstants(ID3D11Buffer* buffer0, ID3D11Buffer* buffer1 = nullptr)
  {
    if (m_current.pixel_constants[0] != buffer0 || m_current.pixel_constants[1] != buffer1)
      m_dirty.set(PIXEL_CONSTANTS);
    // A call with one buffer records null for the second, which removes an earlier one.
    m_pending.pixel_constants = {buffer0, buffer1};
  }
  void SetVertexConstants(ID3D11Buffer* buffer)
  {
    Set(m_pending.vertex_constants, buffer, VERTEX_CONSTANTS, m_current.vertex_constants);
  }
  void SetExtraConstants(ID3D11Buffer* buffer)
  {
    Set(m_pending.extra_constants, buffer, EXTRA_CONSTANTS, m_current.extra_constants);
  }
  void SetGeometryConstants(ID3D11Buffer* buffer)
  {
    Set(m_pending.geometry_constants, buffer, GEOMETRY_CONSTANTS, m_current.geometry_constants);
  }
  void SetVertexBuffer(ID3D11Buffer* buffer, u32 stride, u32 offset)
  {
    if (m_current.vertex_buffer != buffer || m_current.vertex_stride != stride ||
        m_current.vertex_offset != offset)
    {
      m_dirty.set(VERTEX_BUFFER);
    }
    m_pending.vertex_buffer = buffer;
    m_pending.vertex_stride = stride;
    m_pending.vertex_offset = offset;
  }
  void SetIndexBuffer(ID3D11Buffer* buffer)
  {
    Set(m_pending.index_buffer, buffer, INDEX_BUFFER, m_current.index_buffer);
  }
  void SetInputLayout(ID3D11InputLayout* layout)
  {
    Set(m_pending.input_layout, layout, INPUT_ASSEMBLY, m_current.input_layout);
  }
  void SetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY topology)
  {
    // Topology and input layout share a bit; Apply compares both to see which one to send.
    if (m_current.topology != topology)
      m_dirty.set(INPUT_ASSEMBLY);
    m_pending.topology = topology;
  }
  void SetPixelShader(ID3D11PixelShader* shader)
  {
    Set(m_pending.pixel_shader, shader, PIXEL_SHADER, m_current.pixel_shader);
  }
  void SetVertexShader(ID3D11VertexShader* shader)
  {
    Set(m_pending.vertex_shader, shader, VERTEX_SHADER, m_current.vertex_shader);
  }
  void SetGeometryShader(ID3D11GeometryShader* shader)
  {
    Set(m_pending.geometry_shader, shader, GEOMETRY_SHADER, m_current.geometry_shader);
  }
  void SetFramebuffer(DXFramebuffer* framebuffer)
  {
    Set(m_pending.framebuffer, framebuffer, FRAMEBUFFER, m_current.framebuffer);
  }
  void SetOMUAV(ID3D11UnorderedAccessView* uav)
  {
    // D3D11 binds this view in the same call as the targets, hence the shared bit. Where
    // bSupportsBBox is false it is recorded but not bound.
    Set(m_pending.uav, uav, FRAMEBUFFER, m_current.uav);
  }
  void SetIntegerRTV(bool enable)
  {
    if (m_current.use_integer_rtv != enable)
      m_dirty.set(FRAMEBUFFER);
    m_pending.use_integer_rtv = enable;
  }

  // Binds what changed; called before every draw.
  void Apply();
  void ApplyTextures();
  // Clears every pixel slot the view is bound in; the mask of those slots.
  u32 UnsetTexture(ID3D11ShaderResourceView* srv);

  // The shader and images are bound at once, whereas constants, textures and samplers wait for
  // SyncComputeBindings, which therefore has to run after the setters and before the dispatch.
  void SetComputeShader(ID3D11ComputeShader* shader);
  void SetComputeUAV(u32 index, ID3D11UnorderedAccessView* uav);
  void SyncComputeBindings();

  // May be true with nothing left to send, because a setter that restores the current value does
  // not clear the bit.
  bool IsDirty() const { return m_dirty.any(); }
  // This is the view the next draw will use, which the context may not hold yet.
  ID3D11ShaderResourceView* GetPendingTexture(u32 index) const { return m_pending.textures[index]; }

private:
  // Textures and samplers have one bit per slot: texture 3 is bit 3 and sampler 3 is bit 16 + 3 =
  // 19. The bits from 32 up stand for a single binding or a small group.
  enum DirtyBit : u32
  {
    TEXTURE_0 = 0,
    SAMPLER_0 = 16,
    PIXEL_CONSTANTS = 32,
    VERTEX_CONSTANTS = 33,
    EXTRA_CONSTANTS = 34,
    GEOMETRY_CONSTANTS = 35,
    VERTEX_BUFFER = 36,
    INDEX_BUFFER = 37,
    PIXEL_SHADER = 38,
    VERTEX_SHADER = 39,
    GEOMETRY_SHADER = 40,
    INPUT_ASSEMBLY = 41,
    BLEND_STATE = 42,
    DEPTH_STATE = 43,
    RASTERIZER_STATE = 44,
    FRAMEBUFFER = 45,
    DIRTY_BIT_COUNT = 46,
  };

  // The defaults describe a fresh context with nothing bound, so m_pending and m_current start out
  // equal and no first call is wrongly skipped.
  struct Resources
  {
    std::array<ID3D11ShaderResourceView*, TEXTURE_SLOTS> textures{};
    std::array<ID3D11SamplerState*, TEXTURE_SLOTS> samplers{};
    std::array<ID3D11Buffer*, 2> pixel_constants{};
    ID3D11Buffer* vertex_constants = nullptr;
    ID3D11Buffer* extra_constants = nullptr;
    ID3D11Buffer* geometry_constants = nullptr;
    ID3D11Buffer* vertex_buffer = nullptr;
    ID3D11Buffer* index_buffer = nullptr;
    u32 vertex_stride = 0;
    u32 vertex_offset = 0;
    D3D11_PRIMITIVE_TOPOLOGY topology = D3D11_PRIMITIVE_TOPOLOGY_UNDEFINED;
    ID3D11InputLayout* input_layout = nullptr;
    ID3D11PixelShader* pixel_shader = nullptr;
    ID3D11VertexShader* vertex_shader = nullptr;
    ID3D11GeometryShader* geometry_shader = nullptr;
    ID3D11BlendState* blend_state = nullptr;
    ID3D11DepthStencilState* depth_state = nullptr;
    ID3D11RasterizerState* raster_state = nullptr;
    DXFramebuffer* framebuffer = nullptr;
    ID3D11UnorderedAccessView* uav = nullptr;
    bool use_integer_rtv = false;
  };

  template <typename T> void Set(T*& pending, T* value, DirtyBit bit, T* current)
  {
    if (current != value)
      m_dirty.set(bit);
    // Written even when no bit is set, so that going back to the current value replaces an earlier
    // request. The current pointer is only compared here; Apply updates it.
    pending = value;
  }

  std::bitset<DIRTY_BIT_COUNT> m_dirty;
  Resources m_pending;
  Resources m_current;

  // What the compute stage was last given. It has no dirty bits: the compute methods compare
  // against these fields directly.
  ID3D11Buffer* m_compute_constants = nullptr;
  std::array<ID3D11ShaderResourceView*, COMPUTE_SLOTS> m_compute_textures{};
  std::array<ID3D11SamplerState*, COMPUTE_SLOTS> m_compute_samplers{};
  std::array<ID3D11UnorderedAccessView*, COMPUTE_SLOTS> m_compute_images{};
  ID3D11ComputeShader* m_compute_shader = nullptr;
};
} // namespace D3D
