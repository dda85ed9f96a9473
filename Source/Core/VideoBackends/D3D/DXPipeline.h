/*
 * Pairs a fixed bundle of Direct3D 11 objects for one draw configuration with the vertex format
 * that supplies its input layout. The pipeline holds counted references, so the objects live at
 * least as long as it does, and its getters hand out borrowed pointers. The input layout and the
 * geometry shader may be null.
 */
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include <d3d11.h>
#include <wrl/client.h>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

namespace D3D
{
template <typename T> using ComPtr = Microsoft::WRL::ComPtr<T>;

class StateCache;

// Direct3D 11 has no pipeline objects: this bundles what one configuration binds.
class DXPipeline final : public AbstractPipeline
{
public:
  // The raw pointers are not taken over: each ComPtr member adds a reference of its own, and the
  // caller's stays with the caller.
  DXPipeline(const AbstractPipelineConfig& config, ID3D11InputLayout* input_layout,
             ID3D11VertexShader* vertex_shader, ID3D11GeometryShader* geometry_shader,
             ID3D11PixelShader* pixel_shader, ID3D11RasterizerState* rasterizer_state,
             ID3D11DepthStencilState* depth_state, ID3D11BlendState* blend_state,
             D3D11_PRIMITIVE_TOPOLOGY primitive_topology, bool use_logic_op);
  ~DXPipeline() override;

  ID3D11InputLayout* GetInputLayout() const { return m_input_layout.Get(); }
  ID3D11VertexShader* GetVertexShader() const { return m_vertex_shader.Get(); }
  ID3D11GeometryShader* GetGeometryShader() const { return m_geometry_shader.Get(); }
  ID3D11PixelShader* GetPixelShader() const { return m_pixel_shader.Get(); }
  ID3D11RasterizerState* GetRasterizerState() const { return m_rasterizer_state.Get(); }
  ID3D11DepthStencilState* GetDepthState() const { return m_depth_state.Get(); }
  ID3D11BlendState* GetBlendState() const { return m_blend_state.Get(); }
  D3D11_PRIMITIVE_TOPOLOGY GetPrimitiveTopology() const { return m_primitive_topology; }
  bool HasGeometryShader() const { return m_geometry_shader != nullptr; }
  bool UseLogicOp() const { return m_use_logic_op; }
  const AbstractPipelineConfig& GetConfig() const { return m_config; }

  static std::unique_ptr<DXPipeline> Create(const AbstractPipelineConfig& config,
                                            StateCache& state_cache);

private:
  // The shader and vertex format pointers inside this copy keep nothing alive; the ComPtr members
  // below do that for the Direct3D objects.
  AbstractPipelineConfig m_config;
  ComPtr<ID3D11InputLayout> m_input_layout;
  ComPtr<ID3D11VertexShader> m_vertex_shader;
  ComPtr<ID3D11GeometryShader> m_geometry_shader;
  ComPtr<ID3D11PixelShader> m_pixel_shader;
  ComPtr<ID3D11RasterizerState> m_rasterizer_state;
  ComPtr<ID3D11DepthStencilState> m_depth_state;
  ComPtr<ID3D11BlendState> m_blend_state;
  D3D11_PRIMITIVE_TOPOLOGY m_primitive_topology;
  bool m_use_logic_op;
};

// Holds the input elements of one vertex declaration and, once requested, the layout made from
// them.
class D3DVertexFormat final : public NativeVertexFormat
{
public:
  explicit D3DVertexFormat(const VertexDeclaration& vtx_decl);
  ~D3DVertexFormat() override;

  // Made on first use for the vertex shader's input signature; concurrent first requests keep
  // one layout.
  ID3D11InputLayout* GetInputLayout(const void* vs_bytecode, std::size_t vs_bytecode_size);

  u32 GetElementCount() const { return m_num_elems; }
  // The index must be below GetElementCount; the slots after that are zeroed and describe nothing.
  const D3D11_INPUT_ELEMENT_DESC& GetElement(u32 index) const { return m_elems[index]; }

  static DXGI_FORMAT VarToD3D(ComponentFormat type, int size, bool integer);

private:
  void AddAttribute(const VertexAttribute& attribute, u32 semantic_index);

  // The constructor adds at most 1 + 3 + 2 + 8 + 1 = 15 elements, which fits the 32 slots.
  std::array<D3D11_INPUT_ELEMENT_DESC, 32> m_elems{};
  u32 m_num_elems = 0;
  // Owns one reference, released in the destructor. Being an atomic raw pointer, it can be
  // published with a single compare-exchange.
  std::atomic<ID3D11InputLayout*> m_layout{nullptr};
};
} // namespace D3D
