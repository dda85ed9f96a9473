/*
 * Turns a pipeline configuration into the Direct3D 11 objects to bind for it, and a vertex
 * declaration into an input layout. Create takes the fixed-function states from the StateCache and
 * the shaders from the configuration, then asks the vertex format for its layout, which needs the
 * vertex shader's bytecode. The format translates its attributes once, at construction, but makes
 * the layout only on request and then shares it between the pipelines that use the format.
 */
#include "VideoBackends/D3D/DXPipeline.h"

#include <array>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoBackends/D3D/D3DState.h"
#include "VideoBackends/D3D/DXShader.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/CPMemory.h"

namespace D3D
{
DXPipeline::DXPipeline(const AbstractPipelineConfig& config, ID3D11InputLayout* input_layout,
                       ID3D11VertexShader* vertex_shader, ID3D11GeometryShader* geometry_shader,
                       ID3D11PixelShader* pixel_shader, ID3D11RasterizerState* rasterizer_state,
                       ID3D11DepthStencilState* depth_state, ID3D11BlendState* blend_state,
                       D3D11_PRIMITIVE_TOPOLOGY primitive_topology, bool use_logic_op)
    : m_config(config), m_input_layout(input_layout), m_vertex_shader(vertex_shader),
      m_geometry_shader(geometry_shader), m_pixel_shader(pixel_shader),
      m_rasterizer_state(rasterizer_state), m_depth_state(depth_state), m_blend_state(blend_state),
      m_primitive_topology(primitive_topology), m_use_logic_op(use_logic_op)
{
}

DXPipeline::~DXPipeline() = default;

// Returns null when a state object, the vertex shader or the pixel shader is missing; the geometry
// shader and the vertex format are optional.
std::unique_ptr<DXPipeline> DXPipeline::Create(const AbstractPipelineConfig& config,
                                               StateCache& state_cache)
{
  ID3D11RasterizerState* const rasterizer_state = state_cache.Get(config.rasterization_state);
  ID3D11DepthStencilState* const depth_state = state_cache.Get(config.depth_state);
  ID3D11BlendState* const blend_state = state_cache.Get(config.blending_state);
  const D3D11_PRIMITIVE_TOPOLOGY topology = StateCache::GetPrimitiveTopology(
      static_cast<PrimitiveType>(config.rasterization_state.primitive));
  if (!rasterizer_state || !depth_state || !blend_state)
    return nullptr;

  const DXShader* const vertex_shader = static_cast<const DXShader*>(config.vertex_shader);
  const DXShader* const geometry_shader = static_cast<const DXShader*>(config.geometry_shader);
  const DXShader* const pixel_shader = static_cast<const DXShader*>(config.pixel_shader);
  ASSERT(vertex_shader != nullptr && pixel_shader != nullptr);
  if (!vertex_shader || !pixel_shader)
    return nullptr;

  ID3D11InputLayout* input_layout = nullptr;
  if (config.vertex_format)
  {
    // GetInputLayout fills the format's cached layout and so is not const, while the configuration
    // holds a const pointer.
    D3DVertexFormat* const format =
        const_cast<D3DVertexFormat*>(static_cast<const D3DVertexFormat*>(config.vertex_format));
    const D3DCommon::Shader::BinaryData& bytecode = vertex_shader->GetByteCode();
    input_layout = format->GetInputLayout(bytecode.data(), bytecode.size());
  }

  const bool use_logic_op =
      config.blending_state.logic_op_enable && g_backend_info.bSupportsLogicOp;
  return std::make_unique<DXPipeline>(config, input_layout, vertex_shader->GetD3DVertexShader(),
                                      geometry_shader ? geometry_shader->GetD3DGeometryShader()
                                                      : nullptr,
                                      pixel_shader->GetD3DPixelShader(), rasterizer_state,
                                      depth_state, blend_state, topology, use_logic_op);
}

// Type value 3 with size 2 in plain form reads row 3, column 1: R16G16_SNORM. Three components
// exist only as 32-bit float, since DXGI has no such 8-bit or 16-bit formats, and the float row
// has no integer form. Those combinations, like an out-of-range type or size, raise an alert and
// still return DXGI_FORMAT_UNKNOWN.
DXGI_FORMAT D3DVertexFormat::VarToD3D(ComponentFormat type, int size, bool integer)
{
  using L = std::array<DXGI_FORMAT, 4>;
  // Rows by component type; columns by component count; plain and integer forms.
  static constexpr std::array<L, 5> plain = {{
      {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_UNKNOWN,
       DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_R8_SNORM, DXGI_FORMAT_R8G8_SNORM, DXGI_FORMAT_UNKNOWN,
       DXGI_FORMAT_R8G8B8A8_SNORM},
      {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_UNKNOWN,
       DXGI_FORMAT_R16G16B16A16_UNORM},
      {DXGI_FORMAT_R16_SNORM, DXGI_FORMAT_R16G16_SNORM, DXGI_FORMAT_UNKNOWN,
       DXGI_FORMAT_R16G16B16A16_SNORM},
      {DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT,
       DXGI_FORMAT_R32G32B32A32_FLOAT},
  }};
  static constexpr std::array<L, 5> integers = {{
      {DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8G8_UINT, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R8G8B8A8_UINT},
      {DXGI_FORMAT_R8_SINT, DXGI_FORMAT_R8G8_SINT, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_R8G8B8A8_SINT},
      {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_UNKNOWN,
       DXGI_FORMAT_R16G16B16A16_UINT},
      {DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_UNKNOWN,
       DXGI_FORMAT_R16G16B16A16_SINT},
      {DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN, DXGI_FORMAT_UNKNOWN},
  }};
  const u32 row = static_cast<u32>(type);
  DXGI_FORMAT format = DXGI_FORMAT_UNKNOWN;
  if (row < plain.size() && size >= 1 && size <= 4)
    format = (integer ? integers : plain)[row][size - 1];
  if (format == DXGI_FORMAT_UNKNOWN)
  {
    PanicAlertFmt("VarToD3D: Invalid type/size combo {}, {}, {}", static_cast<u32>(type), size,
                  integer);
  }
  return format;
}

// The second arguments are the TEXCOORD indices the vertex shader has to declare: 0 for position,
// 1 for posmtx, 2 to 4 for normals, 5 and 6 for colors, 8 to 15 for texture coordinates. They are
// fixed per attribute, so a disabled one leaves a gap and does not shift the others.
D3DVertexFormat::D3DVertexFormat(const VertexDeclaration& vtx_decl) : NativeVertexFormat(vtx_decl)
{
  AddAttribute(vtx_decl.position, 0);
  for (u32 i = 0; i < 3; i++)
    AddAttribute(vtx_decl.normals[i], 2 + i);
  for (u32 i = 0; i < 2; i++)
    AddAttribute(vtx_decl.colors[i], 5 + i);
  for (u32 i = 0; i < 8; i++)
    AddAttribute(vtx_decl.texcoords[i], 8 + i);
  AddAttribute(vtx_decl.posmtx, 1);
}

// Drops the one reference m_layout owns; pipelines hold their own.
D3DVertexFormat::~D3DVertexFormat()
{
  if (ID3D11InputLayout* layout = m_layout.load())
    layout->Release();
}

void D3DVertexFormat::AddAttribute(const VertexAttribute& attribute, u32 semantic_index)
{
  if (!attribute.enable)
    return;
  // Elements are packed without gaps, so m_num_elems is both the next free slot and the count
  // passed to CreateInputLayout.
  D3D11_INPUT_ELEMENT_DESC& element = m_elems[m_num_elems++];
  element.SemanticName = "TEXCOORD";
  element.SemanticIndex = semantic_index;
  element.Format = VarToD3D(attribute.type, attribute.components, attribute.integer);
  element.InputSlot = 0;
  element.AlignedByteOffset = static_cast<UINT>(attribute.offset);
  element.InputSlotClass = D3D11_INPUT_PER_VERTEX_DATA;
  element.InstanceDataStepRate = 0;
}

// The result is borrowed: a caller that stores it must add a reference, as DXPipeline's ComPtr
// does. Once a layout exists, the bytecode is ignored, so vertex shaders used with one format need
// matching input signatures. A failed creation stores nothing, and the next call tries again.
ID3D11InputLayout* D3DVertexFormat::GetInputLayout(const void* vs_bytecode,
                                                   std::size_t vs_bytecode_size)
{
  if (ID3D11InputLayout* layout = m_layout.load())
    return layout;

  ID3D11InputLayout* layout = nullptr;
  const HRESULT hr = device->CreateInputLayout(m_elems.data(), m_num_elems, vs_bytecode,
                                               vs_bytecode_size, &layout);
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Failed to create input layout: {}", DX11HRWrap(hr));
  if (FAILED(hr))
    return nullptr;

  // Another thread may have published one first.
  ID3D11InputLayout* expected = nullptr;
  // The exchange succeeds only while m_layout is still null. On failure it writes the winner's
  // pointer into expected, so this thread releases its own layout and returns the shared one.
  if (!m_layout.compare_exchange_strong(expected, layout))
  {
    layout->Release();
    return expected;
  }
  return layout;
}
} // namespace D3D
