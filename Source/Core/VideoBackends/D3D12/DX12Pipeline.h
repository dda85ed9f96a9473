/*
 * Declares the objects that hold compiled state for draws and dispatches: shader bytecode, a
 * vertex layout and the finished graphics pipeline. Shaders and pipelines have private
 * constructors and come from static factories, which give null on failure. Shaders and vertex
 * formats lend pointers to their own storage when a pipeline description is filled, so they must
 * stay alive until the device has used it.
 */
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoBackends/D3D12/D3D12Api.h"
#include "VideoBackends/D3DCommon/Shader.h"
#include "VideoCommon/Backend/AbstractPipeline.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

// Declared with its underlying type, which is enough for the signature below without the full
// definition.
enum class ComponentFormat : u32;

namespace DX12
{
// HLSL bytecode; a compute shader also carries its compute pipeline state.
class DX12Shader final : public D3DCommon::Shader
{
public:
  ~DX12Shader() override;

  static std::unique_ptr<DX12Shader> CreateFromSource(ShaderStage stage, std::string_view source,
                                                      std::string_view name);
  static std::unique_ptr<DX12Shader> CreateFromBytecode(ShaderStage stage, BinaryData bytecode,
                                                        std::string_view name);

  D3D12_SHADER_BYTECODE GetD3DByteCode() const { return {m_bytecode.data(), m_bytecode.size()}; }
  // Null for any stage but compute.
  ID3D12PipelineState* GetComputePipeline() const { return m_compute_pipeline.Get(); }

private:
  DX12Shader(ShaderStage stage, BinaryData bytecode, std::string_view name);
  bool CreateComputePipeline();

  ComPtr<ID3D12PipelineState> m_compute_pipeline;
  std::wstring m_name;
};

class DX12VertexFormat final : public NativeVertexFormat
{
public:
  static constexpr u32 MAX_VERTEX_ATTRIBUTES = 16;

  explicit DX12VertexFormat(const VertexDeclaration& vtx_decl);

  // Hands out a pointer into this object, not a copy, so desc is good only as long as the format
  // lives.
  void GetInputLayoutDesc(D3D12_INPUT_LAYOUT_DESC* desc) const
  {
    desc->pInputElementDescs = m_attribute_descriptions.data();
    desc->NumElements = m_num_attributes;
  }
  u32 GetAttributeCount() const { return m_num_attributes; }
  // The index is not range-checked against the count; entries from GetAttributeCount() on are
  // still zeroed.
  const D3D12_INPUT_ELEMENT_DESC& GetAttribute(u32 index) const
  {
    return m_attribute_descriptions[index];
  }

  static DXGI_FORMAT VarToDXGIFormat(ComponentFormat type, u32 components, bool integer);

private:
  void MapAttributes();
  void AddAttribute(u32 semantic_index, const VertexAttribute& attribute);

  std::array<D3D12_INPUT_ELEMENT_DESC, MAX_VERTEX_ATTRIBUTES> m_attribute_descriptions{};
  u32 m_num_attributes = 0;
};

class DX12Pipeline final : public AbstractPipeline
{
public:
  ~DX12Pipeline() override;

  static std::unique_ptr<DX12Pipeline> Create(const AbstractPipelineConfig& config,
                                              const void* cache_data, std::size_t cache_data_size);
  // The description the pipeline is created from (the shaders' bytecode included).
  static bool FillDesc(const AbstractPipelineConfig& config,
                       D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc);

  ID3D12PipelineState* GetPipeline() const { return m_pipeline.Get(); }
  ID3D12RootSignature* GetRootSignature() const { return m_root_signature; }
  AbstractPipelineUsage GetUsage() const { return m_usage; }
  D3D12_PRIMITIVE_TOPOLOGY GetPrimitiveTopology() const { return m_primitive_topology; }
  // True when the pipeline runs a logic op, that is, when blending is off and the logic op is on.
  bool UseIntegerRTV() const { return m_use_integer_rtv; }

  std::vector<u8> GetCacheData() const override;

private:
  DX12Pipeline(ID3D12PipelineState* pipeline, ID3D12RootSignature* root_signature,
               AbstractPipelineUsage usage, D3D12_PRIMITIVE_TOPOLOGY primitive_topology,
               bool use_integer_rtv);

  ComPtr<ID3D12PipelineState> m_pipeline;
  // Borrowed from the context without a reference of its own, unlike m_pipeline; it is the root
  // signature the state was created with.
  ID3D12RootSignature* m_root_signature;
  AbstractPipelineUsage m_usage;
  D3D12_PRIMITIVE_TOPOLOGY m_primitive_topology;
  bool m_use_integer_rtv;
};
} // namespace DX12
