/*
 * Turns recorded render state into Direct3D 11 calls. StateManager compares m_pending, what the
 * setters asked for, with m_current, what the context was last given, and m_dirty tells Apply
 * which groups to look at. The compute stage has bindings of its own and so a separate shadow,
 * which SyncComputeBindings brings up to date from m_pending. StateCache supplies the state
 * objects to bind: it looks up the packed state under a lock and creates the object on first use.
 */
#include "VideoBackends/D3D/D3DState.h"

#include <array>
#include <cmath>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/DXTexture.h"
#include "VideoCommon/Backend/VideoBackendBase.h"

namespace D3D
{
StateManager::StateManager() = default;
StateManager::~StateManager() = default;

void StateManager::Apply()
{
  if (!m_dirty.any())
    return;

  // Targets are bound before textures because D3D11 puts null in place of a shader view whose
  // resource is still bound for output. With the order reversed, a texture that was the previous
  // target would be lost while m_current records it as bound.
  if (m_dirty.test(FRAMEBUFFER))
  {
    DXFramebuffer* const framebuffer = m_pending.framebuffer;
    // No framebuffer means zero targets and no depth view, which unbinds the outputs.
    const UINT count = framebuffer ? framebuffer->GetNumRTVs() : 0;
    ID3D11RenderTargetView* const* rtvs = nullptr;
    ID3D11RenderTargetView* integer_rtv = nullptr;
    if (framebuffer)
    {
      // A framebuffer without an integer view falls back to its ordinary targets, even when the
      // integer view was asked for.
      if (m_pending.use_integer_rtv && framebuffer->GetIntegerRTV())
      {
        // Logic operations draw into one colour attachment.
        integer_rtv = framebuffer->GetIntegerRTV();
        rtvs = &integer_rtv;
      }
      else
      {
        rtvs = framebuffer->GetRTVArray();
      }
    }
    ID3D11DepthStencilView* const dsv = framebuffer ? framebuffer->GetDSV() : nullptr;
    if (g_backend_info.bSupportsBBox)
    {
      // Targets and unordered access views share one range of output slots, so the view must start
      // past the targets: with one target it goes to slot 2. A null m_pending.uav leaves that slot
      // empty.
      context->OMSetRenderTargetsAndUnorderedAccessViews(count, rtvs, dsv, count + 1, 1,
                                                         &m_pending.uav, nullptr);
    }
    else
    {
      context->OMSetRenderTargets(count, rtvs, dsv);
    }
    m_current.framebuffer = m_pending.framebuffer;
    m_current.uav = m_pending.uav;
    m_current.use_integer_rtv = m_pending.use_integer_rtv;
  }

  // One set bit opens the whole group, and the comparisons inside pick the calls. They also save
  // the call when a binding was changed and put back before the draw.
  if (m_dirty.test(PIXEL_CONSTANTS) || m_dirty.test(VERTEX_CONSTANTS) ||
      m_dirty.test(EXTRA_CONSTANTS) || m_dirty.test(GEOMETRY_CONSTANTS))
  {
    if (m_current.pixel_constants != m_pending.pixel_constants)
    {
      // Both slots are sent together, so a null second buffer clears slot 1.
      context->PSSetConstantBuffers(0, 2, m_pending.pixel_constants.data());
      m_current.pixel_constants = m_pending.pixel_constants;
    }
    if (m_current.vertex_constants != m_pending.vertex_constants)
    {
      // The vertex stage sees the same buffer in slots 0 and 1.
      ID3D11Buffer* const buffers[2] = {m_pending.vertex_constants, m_pending.vertex_constants};
      context->VSSetConstantBuffers(0, 2, buffers);
      m_current.vertex_constants = m_pending.vertex_constants;
    }
    if (m_current.extra_constants != m_pending.extra_constants)
    {
      // One buffer serves both stages, at slot 2 in each, past the slots bound above.
      context->PSSetConstantBuffers(2, 1, &m_pending.extra_constants);
      context->VSSetConstantBuffers(2, 1, &m_pending.extra_constants);
      m_current.extra_constants = m_pending.extra_constants;
    }
    if (m_current.geometry_constants != m_pending.geometry_constants)
    {
      context->GSSetConstantBuffers(0, 1, &m_pending.geometry_constants);
      m_current.geometry_constants = m_pending.geometry_constants;
    }
  }

  if (m_dirty.test(VERTEX_BUFFER) || m_dirty.test(INDEX_BUFFER) || m_dirty.test(INPUT_ASSEMBLY))
  {
    // Buffer, stride and offset travel in one call, so a change to one of them sends all three.
    if (m_current.vertex_buffer != m_pending.vertex_buffer ||
        m_current.vertex_stride != m_pending.vertex_stride ||
        m_current.vertex_offset != m_pending.vertex_offset)
    {
      context->IASetVertexBuffers(0, 1, &m_pending.vertex_buffer, &m_pending.vertex_stride,
                                  &m_pending.vertex_offset);
      m_current.vertex_buffer = m_pending.vertex_buffer;
      m_current.vertex_stride = m_pending.vertex_stride;
      m_current.vertex_offset = m_pending.vertex_offset;
    }
    if (m_current.index_buffer != m_pending.index_buffer)
    {
      // The format is fixed here, so index buffers must hold 16-bit indices.
      context->IASetIndexBuffer(m_pending.index_buffer, DXGI_FORMAT_R16_UINT, 0);
      m_current.index_buffer = m_pending.index_buffer;
    }
    if (m_current.topology != m_pending.topology)
    {
      context->IASetPrimitiveTopology(m_pending.topology);
      m_current.topology = m_pending.topology;
    }
    if (m_current.input_layout != m_pending.input_layout)
    {
      context->IASetInputLayout(m_pending.input_layout);
      m_current.input_layout = m_pending.input_layout;
    }
  }

  if (m_dirty.test(PIXEL_SHADER) || m_dirty.test(VERTEX_SHADER) || m_dirty.test(GEOMETRY_SHADER))
  {
    if (m_current.pixel_shader != m_pending.pixel_shader)
    {
      context->PSSetShader(m_pending.pixel_shader, nullptr, 0);
      m_current.pixel_shader = m_pending.pixel_shader;
    }
    if (m_current.vertex_shader != m_pending.vertex_shader)
    {
      context->VSSetShader(m_pending.vertex_shader, nullptr, 0);
      m_current.vertex_shader = m_pending.vertex_shader;
    }
    // A null shader is passed on like any other value and switches the stage off, which is how a
    // draw goes without a geometry shader.
    if (m_current.geometry_shader != m_pending.geometry_shader)
    {
      context->GSSetShader(m_pending.geometry_shader, nullptr, 0);
      m_current.geometry_shader = m_pending.geometry_shader;
    }
  }

  // Blend, depth and rasterizer state are bound whenever their bit is set, without a second
  // comparison. Changing one and putting it back costs a repeated call, nothing more.
  if (m_dirty.test(BLEND_STATE))
  {
    context->OMSetBlendState(m_pending.blend_state, nullptr, 0xFFFFFFFF);
    m_current.blend_state = m_pending.blend_state;
  }
  if (m_dirty.test(DEPTH_STATE))
  {
    context->OMSetDepthStencilState(m_pending.depth_state, 0);
    m_current.depth_state = m_pending.depth_state;
  }
  if (m_dirty.test(RASTERIZER_STATE))
  {
    context->RSSetState(m_pending.raster_state);
    m_current.raster_state = m_pending.raster_state;
  }

  ApplyTextures();
  // Each changed group has been copied to m_current by now, so the two records agree and the next
  // Apply returns at once unless a setter finds a difference.
  m_dirty.reset();
}

// Clears just the texture and sampler bits, so it can run without the rest of Apply and leave the
// other groups dirty for later. A slot's bit is cleared even if the comparison finds nothing to
// send.
void StateManager::ApplyTextures()
{
  for (u32 i = 0; i < TEXTURE_SLOTS; i++)
  {
    if (!m_dirty.test(TEXTURE_0 + i))
      continue;
    if (m_current.textures[i] != m_pending.textures[i])
    {
      context->PSSetShaderResources(i, 1, &m_pending.textures[i]);
      m_current.textures[i] = m_pending.textures[i];
    }
    m_dirty.reset(TEXTURE_0 + i);
  }
  for (u32 i = 0; i < TEXTURE_SLOTS; i++)
  {
    if (!m_dirty.test(SAMPLER_0 + i))
      continue;
    if (m_current.samplers[i] != m_pending.samplers[i])
    {
      context->PSSetSamplers(i, 1, &m_pending.samplers[i]);
      m_current.samplers[i] = m_pending.samplers[i];
    }
    m_dirty.reset(SAMPLER_0 + i);
  }
}

// Searches m_current, so it finds views the context holds, not ones that are merely pending. The
// null binding is only recorded here and reaches the context with the next Apply or ApplyTextures.
// A view bound in slots 0 and 3 gives the mask 1 | 8 = 9.
u32 StateManager::UnsetTexture(ID3D11ShaderResourceView* srv)
{
  u32 mask = 0;
  for (u32 i = 0; i < TEXTURE_SLOTS; i++)
  {
    if (m_current.textures[i] != srv)
      continue;
    // A null srv matches the empty slots, which need no bit because there is nothing to unbind.
    if (srv)
      m_dirty.set(TEXTURE_0 + i);
    m_pending.textures[i] = nullptr;
    mask |= 1u << i;
  }
  return mask;
}

// Compute shaders and images go to the context at once instead of waiting for Apply; the stored
// pointer serves to skip a repeated call.
void StateManager::SetComputeShader(ID3D11ComputeShader* shader)
{
  if (m_compute_shader == shader)
    return;
  m_compute_shader = shader;
  context->CSSetShader(shader, nullptr, 0);
}

void StateManager::SetComputeUAV(u32 index, ID3D11UnorderedAccessView* uav)
{
  if (m_compute_images[index] == uav)
    return;
  m_compute_images[index] = uav;
  // The whole array is sent even though one entry changed, and null entries leave their slots
  // empty. The index must be below COMPUTE_SLOTS.
  context->CSSetUnorderedAccessViews(0, COMPUTE_SLOTS, m_compute_images.data(), nullptr);
}

// Gives the compute stage what the setters recorded for pixels: the first constant buffer and the
// first 8 of the 16 textures and samplers. It reads m_pending, so no Apply has to come first, and
// it leaves m_dirty alone, so the next draw still gets its own bindings.
void StateManager::SyncComputeBindings()
{
  if (m_compute_constants != m_pending.pixel_constants[0])
  {
    m_compute_constants = m_pending.pixel_constants[0];
    context->CSSetConstantBuffers(0, 1, &m_compute_constants);
  }
  // Each run of changed slots in one call.
  for (u32 start = 0; start < COMPUTE_SLOTS;)
  {
    if (m_compute_textures[start] == m_pending.textures[start])
    {
      start++;
      continue;
    }
    // If slots 2, 3 and 5 differ, the first call has start 2 and count 2, slot 4 is stepped over,
    // and slot 5 gets a second call. The shadow is updated during the scan because the call reads
    // its views from there.
    u32 end = start;
    while (end < COMPUTE_SLOTS && m_compute_textures[end] != m_pending.textures[end])
    {
      m_compute_textures[end] = m_pending.textures[end];
      end++;
    }
    context->CSSetShaderResources(start, end - start, &m_compute_textures[start]);
    start = end;
  }
  // Samplers are scanned on their own, as their changed slots need not be those of the textures.
  for (u32 start = 0; start < COMPUTE_SLOTS;)
  {
    if (m_compute_samplers[start] == m_pending.samplers[start])
    {
      start++;
      continue;
    }
    u32 end = start;
    while (end < COMPUTE_SLOTS && m_compute_samplers[end] != m_pending.samplers[end])
    {
      m_compute_samplers[end] = m_pending.samplers[end];
      end++;
    }
    context->CSSetSamplers(start, end - start, &m_compute_samplers[start]);
    start = end;
  }
}

StateCache::StateCache() = default;
StateCache::~StateCache() = default;

// The lock spans lookup and creation, so two threads asking for the same new state cannot both
// create it. The map keeps the reference and the caller gets a plain pointer.
ID3D11SamplerState* StateCache::Get(SamplerState state)
{
  std::lock_guard guard(m_lock);
  const auto it = m_sampler.find(state.Hex());
  if (it != m_sampler.end())
    return it->second.Get();

  D3D11_SAMPLER_DESC desc = {};
  // For plain sampling D3D11 gives each stage one bit. Linear min and mag with point mips makes
  // 0x10 | 0x4 = 0x14, which is D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT.
  u32 filter = 0;
  if (state.tm0.min_filter == static_cast<u32>(SamplerState::Filter::Linear))
    filter |= 0x10;
  if (state.tm0.mag_filter == static_cast<u32>(SamplerState::Filter::Linear))
    filter |= 0x4;
  if (state.tm0.mipmap_filter == static_cast<u32>(SamplerState::Filter::Linear))
    filter |= 0x1;
  desc.Filter = static_cast<D3D11_FILTER>(filter);
  // The index is the packed wrap mode; the fourth entry makes an index of 3 clamp instead of
  // reading past the table.
  static constexpr std::array<D3D11_TEXTURE_ADDRESS_MODE, 4> address_modes = {
      D3D11_TEXTURE_ADDRESS_CLAMP, D3D11_TEXTURE_ADDRESS_WRAP, D3D11_TEXTURE_ADDRESS_MIRROR,
      D3D11_TEXTURE_ADDRESS_CLAMP};
  desc.AddressU = address_modes[state.tm0.wrap_u];
  desc.AddressV = address_modes[state.tm0.wrap_v];
  desc.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  // The packed fields are fixed point: a lod_bias of 128 becomes 0.5 and a min_lod of 24 becomes
  // 1.5.
  desc.MipLODBias = static_cast<s32>(state.tm0.lod_bias) / 256.f;
  desc.MinLOD = state.tm1.min_lod / 16.f;
  desc.MaxLOD = state.tm1.max_lod / 16.f;
  desc.MaxAnisotropy = 1;
  desc.ComparisonFunc = D3D11_COMPARISON_NEVER;
  for (float& component : desc.BorderColor)
    component = 1.0f;
  // Anisotropic filtering replaces the filter built above. The field is an exponent: 1 gives a
  // maximum of 2, and 4 gives 16, the highest D3D11 accepts.
  if (state.tm0.anisotropic_filtering != 0)
  {
    desc.Filter = D3D11_FILTER_ANISOTROPIC;
    desc.MaxAnisotropy = 1u << state.tm0.anisotropic_filtering;
  }

  // The entry is inserted first and filled in place, so a failed creation leaves a null that later
  // lookups return as well.
  ComPtr<ID3D11SamplerState>& result = m_sampler[state.Hex()];
  const HRESULT hr = device->CreateSamplerState(&desc, result.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating D3D sampler state failed: {}", DX11HRWrap(hr));
  return result.Get();
}

ID3D11BlendState* StateCache::Get(BlendingState state)
{
  std::lock_guard guard(m_lock);
  const auto it = m_blend.find(state.hex);
  if (it != m_blend.end())
    return it->second.Get();

  ComPtr<ID3D11BlendState>& result = m_blend[state.hex];
  const UINT8 write_mask =
      (state.color_update ? D3D11_COLOR_WRITE_ENABLE_RED | D3D11_COLOR_WRITE_ENABLE_GREEN |
                                D3D11_COLOR_WRITE_ENABLE_BLUE
                          : 0) |
      (state.alpha_update ? D3D11_COLOR_WRITE_ENABLE_ALPHA : 0);
  // Logic operations need the 11.1 interface, device1, and D3D11 does not allow them together with
  // blending on a target, so BlendEnable is off. If creation fails, the code goes on to build an
  // ordinary blend state under the same key.
  if (state.logic_op_enable && g_backend_info.bSupportsLogicOp && device1)
  {
    static constexpr std::array<D3D11_LOGIC_OP, 16> logic_ops = {
        D3D11_LOGIC_OP_CLEAR,         D3D11_LOGIC_OP_AND,
        D3D11_LOGIC_OP_AND_REVERSE,   D3D11_LOGIC_OP_COPY,
        D3D11_LOGIC_OP_AND_INVERTED,  D3D11_LOGIC_OP_NOOP,
        D3D11_LOGIC_OP_XOR,           D3D11_LOGIC_OP_OR,
        D3D11_LOGIC_OP_NOR,           D3D11_LOGIC_OP_EQUIV,
        D3D11_LOGIC_OP_INVERT,        D3D11_LOGIC_OP_OR_REVERSE,
        D3D11_LOGIC_OP_COPY_INVERTED, D3D11_LOGIC_OP_OR_INVERTED,
        D3D11_LOGIC_OP_NAND,          D3D11_LOGIC_OP_SET};
    D3D11_BLEND_DESC1 desc = {};
    D3D11_RENDER_TARGET_BLEND_DESC1& target = desc.RenderTarget[0];
    target.BlendEnable = FALSE;
    target.LogicOpEnable = TRUE;
    target.LogicOp = logic_ops[state.logic_mode];
    target.RenderTargetWriteMask = write_mask;
    ComPtr<ID3D11BlendState1> state1;
    const HRESULT hr = device1->CreateBlendState1(&desc, state1.GetAddressOf());
    if (SUCCEEDED(hr))
    {
      result = state1;
      return result.Get();
    }
    WARN_LOG_FMT(VIDEO, "Creating D3D blend state failed with an error: {}", DX11HRWrap(hr));
  }

  const bool dual = state.use_dual_src;
  // With dual source blending the alpha factors read the shader's second output. The first
  // output's alpha can then be written to the target without also steering the blend.
  const D3D11_BLEND src_alpha = dual ? D3D11_BLEND_SRC1_ALPHA : D3D11_BLEND_SRC_ALPHA;
  const D3D11_BLEND inv_src_alpha = dual ? D3D11_BLEND_INV_SRC1_ALPHA : D3D11_BLEND_INV_SRC_ALPHA;
  // The two tables differ at 2 and 3: as a source factor, index 2 is the destination colour, and
  // as a destination factor it is the source colour.
  const std::array<D3D11_BLEND, 8> src_factors = {
      D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_DEST_COLOR, D3D11_BLEND_INV_DEST_COLOR,
      src_alpha,        inv_src_alpha,   D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA};
  const std::array<D3D11_BLEND, 8> dst_factors = {
      D3D11_BLEND_ZERO, D3D11_BLEND_ONE, D3D11_BLEND_SRC_COLOR,  D3D11_BLEND_INV_SRC_COLOR,
      src_alpha,        inv_src_alpha,   D3D11_BLEND_DEST_ALPHA, D3D11_BLEND_INV_DEST_ALPHA};

  D3D11_BLEND_DESC desc = {};
  desc.AlphaToCoverageEnable = FALSE;
  desc.IndependentBlendEnable = FALSE;
  D3D11_RENDER_TARGET_BLEND_DESC& target = desc.RenderTarget[0];
  target.BlendEnable = state.blend_enable;
  target.SrcBlend = src_factors[state.src_factor];
  target.DestBlend = dst_factors[state.dst_factor];
  // REV_SUBTRACT takes the source from the destination: a weighted source of 0.25 and a weighted
  // destination of 0.75 leave 0.5.
  target.BlendOp = state.subtract ? D3D11_BLEND_OP_REV_SUBTRACT : D3D11_BLEND_OP_ADD;
  target.SrcBlendAlpha = src_factors[state.src_factor_alpha];
  target.DestBlendAlpha = dst_factors[state.dst_factor_alpha];
  target.BlendOpAlpha = state.subtract_alpha ? D3D11_BLEND_OP_REV_SUBTRACT : D3D11_BLEND_OP_ADD;
  target.RenderTargetWriteMask = write_mask;
  const HRESULT hr = device->CreateBlendState(&desc, result.ReleaseAndGetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating D3D blend state failed: {}", DX11HRWrap(hr));
  return result.Get();
}

ID3D11RasterizerState* StateCache::Get(RasterizationState state)
{
  std::lock_guard guard(m_lock);
  const auto it = m_raster.find(state.hex);
  if (it != m_raster.end())
    return it->second.Get();

  static constexpr std::array<D3D11_CULL_MODE, 4> cull_modes = {D3D11_CULL_NONE, D3D11_CULL_BACK,
                                                                D3D11_CULL_FRONT, D3D11_CULL_BACK};
  D3D11_RASTERIZER_DESC desc = {};
  desc.FillMode = D3D11_FILL_SOLID;
  desc.CullMode = cull_modes[state.cullmode];
  desc.FrontCounterClockwise = FALSE;
  desc.DepthBias = 0;
  // With clipping off, depth outside the range is clamped, in keeping with the bSupportsDepthClamp
  // flag set in FillBackendInfo.
  desc.DepthClipEnable = FALSE;
  // Scissoring is on in every state made here, so a scissor rectangle must be set before drawing;
  // D3D11 starts with an empty one, which rejects all pixels.
  desc.ScissorEnable = TRUE;

  ComPtr<ID3D11RasterizerState>& result = m_raster[state.hex];
  const HRESULT hr = device->CreateRasterizerState(&desc, result.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating D3D rasterizer state failed: {}",
                   DX11HRWrap(hr));
  return result.Get();
}

ID3D11DepthStencilState* StateCache::Get(DepthState state)
{
  std::lock_guard guard(m_lock);
  const auto it = m_depth.find(state.hex);
  if (it != m_depth.end())
    return it->second.Get();

  // The emulated depth range is reversed: less and greater change places.
  static constexpr std::array<D3D11_COMPARISON_FUNC, 8> functions = {
      D3D11_COMPARISON_NEVER,         D3D11_COMPARISON_GREATER, D3D11_COMPARISON_EQUAL,
      D3D11_COMPARISON_GREATER_EQUAL, D3D11_COMPARISON_LESS,    D3D11_COMPARISON_NOT_EQUAL,
      D3D11_COMPARISON_LESS_EQUAL,    D3D11_COMPARISON_ALWAYS};
  D3D11_DEPTH_STENCIL_DESC desc = {};
  if (state.testenable)
  {
    desc.DepthEnable = TRUE;
    desc.DepthWriteMask =
        state.updateenable ? D3D11_DEPTH_WRITE_MASK_ALL : D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = functions[state.func];
  }
  else
  {
    // D3D11 writes no depth while the test is off, so updateenable has no say in this branch.
    desc.DepthEnable = FALSE;
    desc.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
    desc.DepthFunc = D3D11_COMPARISON_GREATER;
  }
  // Stencil testing stays off. The fields below get D3D11's defaults, since the zeroes left by the
  // initializer are not valid operations or comparisons.
  desc.StencilEnable = FALSE;
  desc.StencilReadMask = D3D11_DEFAULT_STENCIL_READ_MASK;
  desc.StencilWriteMask = D3D11_DEFAULT_STENCIL_WRITE_MASK;
  for (D3D11_DEPTH_STENCILOP_DESC* face : {&desc.FrontFace, &desc.BackFace})
  {
    face->StencilFailOp = D3D11_STENCIL_OP_KEEP;
    face->StencilDepthFailOp = D3D11_STENCIL_OP_KEEP;
    face->StencilPassOp = D3D11_STENCIL_OP_KEEP;
    face->StencilFunc = D3D11_COMPARISON_ALWAYS;
  }

  ComPtr<ID3D11DepthStencilState>& result = m_depth[state.hex];
  const HRESULT hr = device->CreateDepthStencilState(&desc, result.GetAddressOf());
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating D3D depth stencil state failed: {}",
                   DX11HRWrap(hr));
  return result.Get();
}

// A value without a case of its own is drawn as a triangle strip.
D3D11_PRIMITIVE_TOPOLOGY StateCache::GetPrimitiveTopology(PrimitiveType primitive)
{
  switch (primitive)
  {
  case PrimitiveType::Points:
    return D3D11_PRIMITIVE_TOPOLOGY_POINTLIST;
  case PrimitiveType::Lines:
    return D3D11_PRIMITIVE_TOPOLOGY_LINELIST;
  case PrimitiveType::Triangles:
    return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  case PrimitiveType::TriangleStrip:
  default:
    return D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  }
}
} // namespace D3D
