/*
 * Turns shaders, vertex declarations and the renderer's abstract state into the Direct3D 12
 * objects a draw or dispatch needs. Bytecode, compiled here or handed in ready, is kept in a
 * shader object, and a compute shader builds its pipeline state at once. For graphics, Create has
 * FillDesc gather root signature, bytecode, input layout and fixed-function state into one
 * description for the device. The device and root signatures come from g_dx_context, so they have
 * to exist first.
 */
#include "VideoBackends/D3D12/DX12Pipeline.h"

#include <utility>

#include "Common/Assert.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Text/StringUtil.h"
#include "VideoBackends/D3D12/DX12Context.h"
#include "VideoBackends/D3DCommon/D3DCommon.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Textures/TextureConfig.h"

namespace DX12
{
DX12Shader::DX12Shader(ShaderStage stage, BinaryData bytecode, std::string_view name)
    : D3DCommon::Shader(stage, std::move(bytecode)), m_name(Common::UTF8ToWString(name))
{
}

DX12Shader::~DX12Shader() = default;

// Compiles for the device's feature level, then joins the path that ready-made bytecode takes. A
// source that does not compile gives null.
std::unique_ptr<DX12Shader> DX12Shader::CreateFromSource(ShaderStage stage, std::string_view source,
                                                         std::string_view name)
{
  std::optional<BinaryData> bytecode =
      CompileShader(g_dx_context->GetFeatureLevel(), stage, source);
  if (!bytecode)
    return nullptr;
  return CreateFromBytecode(stage, std::move(*bytecode), name);
}

std::unique_ptr<DX12Shader> DX12Shader::CreateFromBytecode(ShaderStage stage, BinaryData bytecode,
                                                           std::string_view name)
{
  std::unique_ptr<DX12Shader> shader(new DX12Shader(stage, std::move(bytecode), name));
  // Compute state needs nothing beyond the bytecode and the shared compute root signature, so it
  // is built with the shader. If that fails, the unique_ptr frees the shader and the caller gets
  // null.
  if (stage == ShaderStage::Compute && !shader->CreateComputePipeline())
    return nullptr;
  return shader;
}

bool DX12Shader::CreateComputePipeline()
{
  D3D12_COMPUTE_PIPELINE_STATE_DESC desc = {};
  desc.pRootSignature = g_dx_context->GetComputeRootSignature();
  desc.CS = GetD3DByteCode();
  desc.NodeMask = 1;
  const HRESULT hr = g_dx_context->GetDevice()->CreateComputePipelineState(
      &desc, IID_PPV_ARGS(&m_compute_pipeline));
  ASSERT_MSG_WHERE(VIDEO, SUCCEEDED(hr), "Creating compute pipeline failed: {}", DX12HRWrap(hr));
  if (FAILED(hr))
    return false;
  if (!m_name.empty())
    m_compute_pipeline->SetName(m_name.c_str());
  return true;
}

// Picks the format by type (row) and components - 1 (column). Type 0 with three components and
// integer false gives normalized[0][2], R8G8B8A8_UNORM. The rows need the types below Float to be
// numbered 0 to 3, in the order unsigned 8, signed 8, unsigned 16, signed 16 bits.
DXGI_FORMAT DX12VertexFormat::VarToDXGIFormat(ComponentFormat type, u32 components, bool integer)
{
  // Three components of 8 or 16 bits take the four-component format.
  static constexpr std::array<std::array<DXGI_FORMAT, 4>, 4> normalized = {{
      {DXGI_FORMAT_R8_UNORM, DXGI_FORMAT_R8G8_UNORM, DXGI_FORMAT_R8G8B8A8_UNORM,
       DXGI_FORMAT_R8G8B8A8_UNORM},
      {DXGI_FORMAT_R8_SNORM, DXGI_FORMAT_R8G8_SNORM, DXGI_FORMAT_R8G8B8A8_SNORM,
       DXGI_FORMAT_R8G8B8A8_SNORM},
      {DXGI_FORMAT_R16_UNORM, DXGI_FORMAT_R16G16_UNORM, DXGI_FORMAT_R16G16B16A16_UNORM,
       DXGI_FORMAT_R16G16B16A16_UNORM},
      {DXGI_FORMAT_R16_SNORM, DXGI_FORMAT_R16G16_SNORM, DXGI_FORMAT_R16G16B16A16_SNORM,
       DXGI_FORMAT_R16G16B16A16_SNORM},
  }};
  static constexpr std::array<std::array<DXGI_FORMAT, 4>, 4> integers = {{
      {DXGI_FORMAT_R8_UINT, DXGI_FORMAT_R8G8_UINT, DXGI_FORMAT_R8G8B8A8_UINT,
       DXGI_FORMAT_R8G8B8A8_UINT},
      {DXGI_FORMAT_R8_SINT, DXGI_FORMAT_R8G8_SINT, DXGI_FORMAT_R8G8B8A8_SINT,
       DXGI_FORMAT_R8G8B8A8_SINT},
      {DXGI_FORMAT_R16_UINT, DXGI_FORMAT_R16G16_UINT, DXGI_FORMAT_R16G16B16A16_UINT,
       DXGI_FORMAT_R16G16B16A16_UINT},
      {DXGI_FORMAT_R16_SINT, DXGI_FORMAT_R16G16_SINT, DXGI_FORMAT_R16G16B16A16_SINT,
       DXGI_FORMAT_R16G16B16A16_SINT},
  }};
  static constexpr std::array<DXGI_FORMAT, 4> floats = {
      DXGI_FORMAT_R32_FLOAT, DXGI_FORMAT_R32G32_FLOAT, DXGI_FORMAT_R32G32B32_FLOAT,
      DXGI_FORMAT_R32G32B32A32_FLOAT};

  ASSERT(components > 0 && components <= 4);
  // Zero would wrap components - 1 to a huge index and five would run past the row, so both end
  // here with an unknown format.
  if (components == 0 || components > 4)
    return DXGI_FORMAT_UNKNOWN;
  const u32 type_index = static_cast<u32>(type);
  // Float and whatever is numbered above it take the 32-bit float formats, and integer is ignored
  // for them. This has to come before the table lookup, which has just four rows.
  if (type_index >= static_cast<u32>(ComponentFormat::Float))
    return floats[components - 1];
  return integer ? integers[type_index][components - 1] : normalized[type_index][components - 1];
}

DX12VertexFormat::DX12VertexFormat(const VertexDeclaration& vtx_decl) : NativeVertexFormat(vtx_decl)
{
  MapAttributes();
}

// Appends one element at the next free slot, so disabled attributes leave no gaps in the array. An
// attribute beyond the sixteenth is dropped.
void DX12VertexFormat::AddAttribute(u32 semantic_index, const VertexAttribute& attribute)
{
  ASSERT(m_num_attributes < MAX_VERTEX_ATTRIBUTES);
  if (m_num_attributes >= MAX_VERTEX_ATTRIBUTES)
    return;
  D3D12_INPUT_ELEMENT_DESC& desc = m_attribute_descriptions[m_num_attributes++];
  // All attributes share this semantic name and are told apart by index: the second color, for
  // example, is TEXCOORD6. The literal lives as long as the program, so the stored pointer stays
  // valid.
  desc.SemanticName = "TEXCOORD";
  desc.SemanticIndex = semantic_index;
  desc.Format =
      VarToDXGIFormat(attribute.type, static_cast<u32>(attribute.components), attribute.integer);
  desc.InputSlot = 0;
  desc.AlignedByteOffset = static_cast<UINT>(attribute.offset);
  desc.InputSlotClass = D3D12_INPUT_CLASSIFICATION_PER_VERTEX_DATA;
  desc.InstanceDataStepRate = 0;
}

// An index belongs to an attribute whether or not the others are enabled: 0 position, 1 posmtx, 2
// to 4 normals, 5 and 6 colors, 8 to 15 texture coordinates. With everything enabled that makes 1
// + 3 + 2 + 8 + 1 = 15 elements, within MAX_VERTEX_ATTRIBUTES.
void DX12VertexFormat::MapAttributes()
{
  // The semantic indices the generated vertex shaders read.
  m_num_attributes = 0;
  if (m_decl.position.enable)
    AddAttribute(0, m_decl.position);
  for (u32 i = 0; i < 3; i++)
  {
    if (m_decl.normals[i].enable)
      AddAttribute(2 + i, m_decl.normals[i]);
  }
  for (u32 i = 0; i < 2; i++)
  {
    if (m_decl.colors[i].enable)
      AddAttribute(5 + i, m_decl.colors[i]);
  }
  for (u32 i = 0; i < 8; i++)
  {
    if (m_decl.texcoords[i].enable)
      AddAttribute(8 + i, m_decl.texcoords[i]);
  }
  // Appended last although its index is 1: elements are matched to shader inputs by semantic, not
  // by array position.
  if (m_decl.posmtx.enable)
    AddAttribute(1, m_decl.posmtx);
}

DX12Pipeline::DX12Pipeline(ID3D12PipelineState* pipeline, ID3D12RootSignature* root_signature,
                           AbstractPipelineUsage usage, D3D12_PRIMITIVE_TOPOLOGY primitive_topology,
                           bool use_integer_rtv)
    : m_pipeline(pipeline), m_root_signature(root_signature), m_usage(usage),
      m_primitive_topology(primitive_topology), m_use_integer_rtv(use_integer_rtv)
{
}

DX12Pipeline::~DX12Pipeline() = default;

namespace
{
// The exact topology, which Direct3D 12 sets on the command list and not in the pipeline state.
// Other values fall back to a triangle list.
D3D12_PRIMITIVE_TOPOLOGY GetD3DTopology(const RasterizationState& state)
{
  switch (static_cast<PrimitiveType>(state.primitive))
  {
  case PrimitiveType::Points:
    return D3D_PRIMITIVE_TOPOLOGY_POINTLIST;
  case PrimitiveType::Lines:
    return D3D_PRIMITIVE_TOPOLOGY_LINELIST;
  case PrimitiveType::TriangleStrip:
    return D3D_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP;
  case PrimitiveType::Triangles:
  default:
    return D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST;
  }
}

// The coarse class the pipeline state records. Strips and lists both count as triangles, and the
// topology set for a draw has to belong to this class.
D3D12_PRIMITIVE_TOPOLOGY_TYPE GetD3DTopologyType(const RasterizationState& state)
{
  switch (static_cast<PrimitiveType>(state.primitive))
  {
  case PrimitiveType::Points:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_POINT;
  case PrimitiveType::Lines:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_LINE;
  default:
    return D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  }
}

void GetD3DRasterizerDesc(D3D12_RASTERIZER_DESC* desc, const RasterizationState& rs_state,
                          const FramebufferState& fb_state)
{
  // Back faces are culled as the front ones in the reversed winding; "all" culls the front.
  static constexpr std::array<D3D12_CULL_MODE, 4> cull_modes = {
      D3D12_CULL_MODE_NONE, D3D12_CULL_MODE_BACK, D3D12_CULL_MODE_FRONT, D3D12_CULL_MODE_FRONT};
  desc->FillMode = D3D12_FILL_MODE_SOLID;
  desc->CullMode = cull_modes[rs_state.cullmode];
  desc->FrontCounterClockwise = FALSE;
  desc->DepthClipEnable = FALSE;
  // Agrees with SampleDesc.Count in FillDesc, where a sample count of 0 is raised to 1: both 0 and
  // 1 mean no multisampling.
  desc->MultisampleEnable = fb_state.samples > 1;
}

// Translates the depth test with less and greater exchanged: func 1 becomes GREATER and func 4
// becomes LESS, while the equality tests, NEVER and ALWAYS keep their meaning. Stencil stays
// disabled from the zeroed description.
void GetD3DDepthDesc(D3D12_DEPTH_STENCIL_DESC* desc, const DepthState& state)
{
  // The depth range is reversed.
  static constexpr std::array<D3D12_COMPARISON_FUNC, 8> compare_funcs = {
      D3D12_COMPARISON_FUNC_NEVER,      D3D12_COMPARISON_FUNC_GREATER,
      D3D12_COMPARISON_FUNC_EQUAL,      D3D12_COMPARISON_FUNC_GREATER_EQUAL,
      D3D12_COMPARISON_FUNC_LESS,       D3D12_COMPARISON_FUNC_NOT_EQUAL,
      D3D12_COMPARISON_FUNC_LESS_EQUAL, D3D12_COMPARISON_FUNC_ALWAYS};
  // Turning the test off also stops depth writes in Direct3D, whatever the write mask says;
  // writing without comparing takes an enabled test with ALWAYS.
  desc->DepthEnable = state.testenable;
  desc->DepthFunc = compare_funcs[state.func];
  desc->DepthWriteMask =
      state.updateenable ? D3D12_DEPTH_WRITE_MASK_ALL : D3D12_DEPTH_WRITE_MASK_ZERO;
}

// Gives up to eight targets the same blend state. It needs a zeroed desc: alpha is ORed into the
// write mask, so with alpha_update alone the mask must start from 0, and with neither update flag
// it stays 0 and nothing is written.
void GetD3DBlendDesc(D3D12_BLEND_DESC* desc, const BlendingState& state, u32 num_targets)
{
  // The dual-source tables differ from the plain ones at entries 4 and 5, where alpha comes from
  // the pixel shader's second output (SRC1). Source and destination tables differ at entries 2 and
  // 3, where each names the other side's color.
  static constexpr std::array<D3D12_BLEND, 8> src_dual_src_factors = {
      D3D12_BLEND_ZERO,           D3D12_BLEND_ONE,           D3D12_BLEND_DEST_COLOR,
      D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_SRC1_ALPHA,    D3D12_BLEND_INV_SRC1_ALPHA,
      D3D12_BLEND_DEST_ALPHA,     D3D12_BLEND_INV_DEST_ALPHA};
  static constexpr std::array<D3D12_BLEND, 8> dst_dual_src_factors = {
      D3D12_BLEND_ZERO,          D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,
      D3D12_BLEND_INV_SRC_COLOR, D3D12_BLEND_SRC1_ALPHA,    D3D12_BLEND_INV_SRC1_ALPHA,
      D3D12_BLEND_DEST_ALPHA,    D3D12_BLEND_INV_DEST_ALPHA};
  static constexpr std::array<D3D12_BLEND, 8> src_factors = {
      D3D12_BLEND_ZERO,           D3D12_BLEND_ONE,           D3D12_BLEND_DEST_COLOR,
      D3D12_BLEND_INV_DEST_COLOR, D3D12_BLEND_SRC_ALPHA,     D3D12_BLEND_INV_SRC_ALPHA,
      D3D12_BLEND_DEST_ALPHA,     D3D12_BLEND_INV_DEST_ALPHA};
  static constexpr std::array<D3D12_BLEND, 8> dst_factors = {
      D3D12_BLEND_ZERO,          D3D12_BLEND_ONE,           D3D12_BLEND_SRC_COLOR,
      D3D12_BLEND_INV_SRC_COLOR, D3D12_BLEND_SRC_ALPHA,     D3D12_BLEND_INV_SRC_ALPHA,
      D3D12_BLEND_DEST_ALPHA,    D3D12_BLEND_INV_DEST_ALPHA};
  static constexpr std::array<D3D12_LOGIC_OP, 16> logic_ops = {
      D3D12_LOGIC_OP_CLEAR,         D3D12_LOGIC_OP_AND,
      D3D12_LOGIC_OP_AND_REVERSE,   D3D12_LOGIC_OP_COPY,
      D3D12_LOGIC_OP_AND_INVERTED,  D3D12_LOGIC_OP_NOOP,
      D3D12_LOGIC_OP_XOR,           D3D12_LOGIC_OP_OR,
      D3D12_LOGIC_OP_NOR,           D3D12_LOGIC_OP_EQUIV,
      D3D12_LOGIC_OP_INVERT,        D3D12_LOGIC_OP_OR_REVERSE,
      D3D12_LOGIC_OP_COPY_INVERTED, D3D12_LOGIC_OP_OR_INVERTED,
      D3D12_LOGIC_OP_NAND,          D3D12_LOGIC_OP_SET};

  desc->AlphaToCoverageEnable = FALSE;
  // When this is off Direct3D applies RenderTarget[0] to all targets, and it has to be off for a
  // logic op to be used.
  desc->IndependentBlendEnable = FALSE;
  for (u32 i = 0; i < num_targets && i < 8; i++)
  {
    D3D12_RENDER_TARGET_BLEND_DESC* rtblend = &desc->RenderTarget[i];
    if (state.color_update)
    {
      rtblend->RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_RED |
                                       D3D12_COLOR_WRITE_ENABLE_GREEN |
                                       D3D12_COLOR_WRITE_ENABLE_BLUE;
    }
    if (state.alpha_update)
      rtblend->RenderTargetWriteMask |= D3D12_COLOR_WRITE_ENABLE_ALPHA;

    rtblend->BlendEnable = state.blend_enable;
    // Blending wins over the logic op, since Direct3D does not accept both on one target. The
    // reversed subtraction computes destination minus source.
    if (state.blend_enable)
    {
      rtblend->BlendOp = state.subtract ? D3D12_BLEND_OP_REV_SUBTRACT : D3D12_BLEND_OP_ADD;
      rtblend->BlendOpAlpha =
          state.subtract_alpha ? D3D12_BLEND_OP_REV_SUBTRACT : D3D12_BLEND_OP_ADD;
      const auto& srcs = state.use_dual_src ? src_dual_src_factors : src_factors;
      const auto& dsts = state.use_dual_src ? dst_dual_src_factors : dst_factors;
      rtblend->SrcBlend = srcs[state.src_factor];
      rtblend->SrcBlendAlpha = srcs[state.src_factor_alpha];
      rtblend->DestBlend = dsts[state.dst_factor];
      rtblend->DestBlendAlpha = dsts[state.dst_factor_alpha];
    }
    else
    {
      rtblend->LogicOpEnable = state.logic_op_enable;
      if (state.logic_op_enable)
        rtblend->LogicOp = logic_ops[state.logic_mode];
    }
  }
}
} // namespace

// The result borrows memory: the bytecode pointers lead into the shader objects and the input
// elements into the vertex format, so these must outlive the use of desc. After a false return
// desc has no root signature and must not be used.
bool DX12Pipeline::FillDesc(const AbstractPipelineConfig& config,
                            D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc)
{
  *desc = {};
  switch (config.usage)
  {
  case AbstractPipelineUsage::GX:
  case AbstractPipelineUsage::GXUber:
    desc->pRootSignature = g_dx_context->GetGXRootSignature();
    break;
  case AbstractPipelineUsage::Utility:
    desc->pRootSignature = g_dx_context->GetUtilityRootSignature();
    break;
  default:
    PanicAlertFmt("Unknown pipeline layout.");
    return false;
  }

  // A missing shader leaves its stage with null bytecode, which Direct3D takes as an unused stage.
  // The casts rely on the config holding shaders of this backend.
  if (config.vertex_shader)
    desc->VS = static_cast<const DX12Shader*>(config.vertex_shader)->GetD3DByteCode();
  if (config.geometry_shader)
    desc->GS = static_cast<const DX12Shader*>(config.geometry_shader)->GetD3DByteCode();
  if (config.pixel_shader)
    desc->PS = static_cast<const DX12Shader*>(config.pixel_shader)->GetD3DByteCode();

  const u32 num_targets = 1 + config.framebuffer_state.additional_color_attachment_count;
  GetD3DBlendDesc(&desc->BlendState, config.blending_state, num_targets);
  // A zeroed mask would discard all samples, so all bits are set.
  desc->SampleMask = 0xFFFFFFFF;
  GetD3DRasterizerDesc(&desc->RasterizerState, config.rasterization_state,
                       config.framebuffer_state);
  GetD3DDepthDesc(&desc->DepthStencilState, config.depth_state);
  if (config.vertex_format)
    static_cast<const DX12VertexFormat*>(config.vertex_format)
        ->GetInputLayoutDesc(&desc->InputLayout);
  // In a strip, index 0xFFFF ends the current strip and starts a new one; with the other
  // topologies the cut is disabled.
  desc->IBStripCutValue =
      config.rasterization_state.primitive == static_cast<u32>(PrimitiveType::TriangleStrip)
          ? D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_0xFFFF
          : D3D12_INDEX_BUFFER_STRIP_CUT_VALUE_DISABLED;
  desc->PrimitiveTopologyType = GetD3DTopologyType(config.rasterization_state);

  const auto color_format =
      static_cast<AbstractTextureFormat>(config.framebuffer_state.color_texture_format);
  const auto depth_format =
      static_cast<AbstractTextureFormat>(config.framebuffer_state.depth_texture_format);
  // With no color attachment NumRenderTargets stays 0. Otherwise two additional attachments, for
  // example, give 3 targets in the same format.
  if (color_format != AbstractTextureFormat::Undefined)
  {
    desc->NumRenderTargets = std::min(num_targets, 8u);
    const DXGI_FORMAT rtv_format = D3DCommon::GetRTVFormatForAbstractFormat(
        color_format, config.blending_state.logic_op_enable);
    for (u32 i = 0; i < desc->NumRenderTargets; i++)
      desc->RTVFormats[i] = rtv_format;
  }
  if (depth_format != AbstractTextureFormat::Undefined)
    desc->DSVFormat = D3DCommon::GetDSVFormatForAbstractFormat(depth_format);
  desc->SampleDesc.Count = std::max<u32>(config.framebuffer_state.samples, 1);
  desc->NodeMask = 1;
  return true;
}

std::unique_ptr<DX12Pipeline> DX12Pipeline::Create(const AbstractPipelineConfig& config,
                                                   const void* cache_data,
                                                   std::size_t cache_data_size)
{
  D3D12_GRAPHICS_PIPELINE_STATE_DESC desc;
  if (!FillDesc(config, &desc))
    return nullptr;
  desc.CachedPSO.pCachedBlob = cache_data;
  desc.CachedPSO.CachedBlobSizeInBytes = cache_data ? cache_data_size : 0;

  ComPtr<ID3D12PipelineState> pso;
  const HRESULT hr =
      g_dx_context->GetDevice()->CreateGraphicsPipelineState(&desc, IID_PPV_ARGS(&pso));
  // Logged without an alert: a driver may refuse a blob made by another driver version or adapter,
  // and the caller can still try again with null cache_data.
  if (FAILED(hr))
  {
    WARN_LOG_FMT(VIDEO, "CreateGraphicsPipelineState() {}failed: {}",
                 cache_data ? "with cache data " : "", DX12HRWrap(hr));
    return nullptr;
  }

  // True just where GetD3DBlendDesc enables the logic op; Direct3D logic ops work on unsigned
  // integer targets.
  const bool use_integer_rtv =
      !config.blending_state.blend_enable && config.blending_state.logic_op_enable;
  return std::unique_ptr<DX12Pipeline>(
      new DX12Pipeline(pso.Get(), desc.pRootSignature, config.usage,
                       GetD3DTopology(config.rasterization_state), use_integer_rtv));
}

// The driver's blob is released on return, so its bytes are copied out; they can be handed to
// Create as cache_data. A failure gives an empty vector.
std::vector<u8> DX12Pipeline::GetCacheData() const
{
  ComPtr<ID3DBlob> blob;
  const HRESULT hr = m_pipeline->GetCachedBlob(&blob);
  if (FAILED(hr))
  {
    WARN_LOG_FMT(VIDEO, "ID3D12Pipeline::GetCachedBlob() failed: {}", DX12HRWrap(hr));
    return {};
  }
  const u8* const data = static_cast<const u8*>(blob->GetBufferPointer());
  return std::vector<u8>(data, data + blob->GetBufferSize());
}
} // namespace DX12
