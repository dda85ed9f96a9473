/*
 * Translates a backend-neutral pipeline configuration into Vulkan's create-info structures and
 * builds a graphics pipeline from them. VKPipeline::Create drives the work: it takes a render pass
 * and a layout from the object cache, has the GetVulkan functions fill in the fixed-function
 * states, gathers the shader stages and hands everything to the driver in one call. Several
 * helpers read g_backend_info, so one configuration can give different Vulkan state on different
 * devices, and the flags must be set before pipelines are made. The structures point at each other
 * and at locals of Create, so these have to live until the driver call returns.
 */
#include "VideoBackends/Vulkan/VKPipeline.h"

#include <array>
#include <bit>

#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/ObjectCache.h"
#include "VideoBackends/Vulkan/VKShader.h"
#include "VideoBackends/Vulkan/VKTexture.h"
#include "VideoBackends/Vulkan/VKVertexFormat.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Registers/BPMemory.h"

namespace Vulkan
{
namespace
{
// VK_EXT_depth_clamp_control, which Debian's headers (1.3.239) predate.
constexpr VkStructureType STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLAMP_CONTROL_CREATE_INFO_EXT =
    static_cast<VkStructureType>(1000582001);
// Passed as a plain u32 in the structure below, where the extension has an enum of the same size.
constexpr u32 DEPTH_CLAMP_MODE_USER_DEFINED_RANGE_EXT = 1;

// Laid out as the extension defines it, because the driver reads it through a raw pointer; the
// order and types of the fields must not change.
struct DepthClampRangeEXT
{
  float minDepthClamp;
  float maxDepthClamp;
};

// Also read by the driver as raw memory, by way of the pNext chain. It recognises the structure by
// sType, which therefore has to stay first.
struct PipelineViewportDepthClampControlCreateInfoEXT
{
  VkStructureType sType;
  const void* pNext;
  u32 depthClampMode;
  const DepthClampRangeEXT* pDepthClampRange;
};

// The largest float below 1.0: the depth range the shaders write into when clamping is theirs.
constexpr float kMaxDepthBelowOne = std::bit_cast<float>(0x3F7FFFFFu);

// Keeps the viewport state together with everything it points to. The pointers set in the
// constructor refer to members of the same object, so a copy would still point into the original;
// the record is meant to stay where it was built.
struct ViewportRecord
{
  DepthClampRangeEXT range{0.0f, kMaxDepthBelowOne};
  PipelineViewportDepthClampControlCreateInfoEXT clamp_control{};
  // Placeholder rectangles: with viewport and scissor dynamic, Vulkan ignores these values and
  // uses those set in the command buffer. The counts of 1 below still apply.
  VkViewport viewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f};
  VkRect2D scissor{{0, 0}, {1, 1}};
  VkPipelineViewportStateCreateInfo info{};

  ViewportRecord()
  {
    clamp_control.sType = STRUCTURE_TYPE_PIPELINE_VIEWPORT_DEPTH_CLAMP_CONTROL_CREATE_INFO_EXT;
    clamp_control.depthClampMode = DEPTH_CLAMP_MODE_USER_DEFINED_RANGE_EXT;
    clamp_control.pDepthClampRange = &range;
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    // The clamp range is chained in only when the device allows unrestricted depth ranges. Depth
    // is then clamped to 0.0 up to just below 1.0 rather than to the depth range of the viewport.
    // Without the chain, the viewport's own range applies.
    info.pNext = g_backend_info.bSupportsUnrestrictedDepthRange ? &clamp_control : nullptr;
    info.viewportCount = 1;
    info.pViewports = &viewport;
    info.scissorCount = 1;
    info.pScissors = &scissor;
  }
};

// Built on first use, which may happen on several compiler threads at once.
const VkPipelineViewportStateCreateInfo& GetViewportState()
{
  // C++ runs the initialisation of a local static once, and other threads wait for it to finish.
  // The backend flag read in the constructor is thus fixed by the first pipeline; a later change
  // to it has no effect here.
  static const ViewportRecord record;
  return record.info;
}

VkPrimitiveTopology GetVkPrimitiveTopology(PrimitiveType primitive)
{
  // Indexed by the numeric value of PrimitiveType, so the order of the table must follow that
  // enum. The mask keeps the index within the four entries: 3 selects the triangle strip.
  static constexpr std::array<VkPrimitiveTopology, 4> topologies = {
      VK_PRIMITIVE_TOPOLOGY_POINT_LIST, VK_PRIMITIVE_TOPOLOGY_LINE_LIST,
      VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP};
  return topologies[static_cast<u32>(primitive) & 3];
}

// Of the topologies GetVkPrimitiveTopology can return, only the triangle strip passes this test;
// the other strip kinds are listed so that the test stays right if the table grows.
bool IsStripTopology(VkPrimitiveTopology topology)
{
  return topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP ||
         topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP ||
         topology == VK_PRIMITIVE_TOPOLOGY_LINE_STRIP_WITH_ADJACENCY ||
         topology == VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP_WITH_ADJACENCY;
}

VkCompareOp GetVkCompareOp(CompareMode mode)
{
  // Without a reversed depth range the depth values are flipped, so the ordered tests flip too.
  const bool reversed = g_backend_info.bSupportsReversedDepthRange;
  // Flipping turns a nearer value into a larger one: 0.2 < 0.7 becomes 0.8 > 0.3, so Less has to
  // be GREATER. Equal, NEqual, Never and Always do not depend on the direction and stay as they
  // are. A value outside the enum passes every fragment, like Always.
  switch (mode)
  {
  case CompareMode::Never:
    return VK_COMPARE_OP_NEVER;
  case CompareMode::Less:
    return reversed ? VK_COMPARE_OP_LESS : VK_COMPARE_OP_GREATER;
  case CompareMode::Equal:
    return VK_COMPARE_OP_EQUAL;
  case CompareMode::LEqual:
    return reversed ? VK_COMPARE_OP_LESS_OR_EQUAL : VK_COMPARE_OP_GREATER_OR_EQUAL;
  case CompareMode::Greater:
    return reversed ? VK_COMPARE_OP_GREATER : VK_COMPARE_OP_LESS;
  case CompareMode::NEqual:
    return VK_COMPARE_OP_NOT_EQUAL;
  case CompareMode::GEqual:
    return reversed ? VK_COMPARE_OP_GREATER_OR_EQUAL : VK_COMPARE_OP_LESS_OR_EQUAL;
  case CompareMode::Always:
  default:
    return VK_COMPARE_OP_ALWAYS;
  }
}

// Blend factors by the 3-bit value; the alpha rows of values 4 and 5 differ with dual source.
VkBlendFactor GetBlendFactor(u32 value, bool source, bool dual_source)
{
  // The two tables differ only at values 2 and 3, where a factor refers to the colour of the
  // opposite side: the destination colour for a source factor, the source colour for a destination
  // factor.
  static constexpr std::array<VkBlendFactor, 8> src_factors = {
      VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_DST_COLOR, VK_BLEND_FACTOR_ONE_MINUS_DST_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  static constexpr std::array<VkBlendFactor, 8> dst_factors = {
      VK_BLEND_FACTOR_ZERO,      VK_BLEND_FACTOR_ONE,
      VK_BLEND_FACTOR_SRC_COLOR, VK_BLEND_FACTOR_ONE_MINUS_SRC_COLOR,
      VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA,
      VK_BLEND_FACTOR_DST_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_DST_ALPHA};
  value &= 7;
  // With dual source blending the alpha that weighs the blend comes from the shader's second
  // output, while the first output keeps the alpha to be written. Value 5, for example, gives
  // ONE_MINUS_SRC1_ALPHA here and ONE_MINUS_SRC_ALPHA without dual source, for both sides and for
  // both the colour and alpha factors.
  if (dual_source && value == 4)
    return VK_BLEND_FACTOR_SRC1_ALPHA;
  if (dual_source && value == 5)
    return VK_BLEND_FACTOR_ONE_MINUS_SRC1_ALPHA;
  return source ? src_factors[value] : dst_factors[value];
}

// The cast is unchecked, so the shader must be a non-null VKShader; add_stage in Create tests for
// null first. A compute VKShader has no module and would give a null handle.
VkShaderModule ModuleOf(const AbstractShader* shader)
{
  return static_cast<const VKShader*>(shader)->GetShaderModule();
}
} // namespace

VkPipelineInputAssemblyStateCreateInfo GetVulkanInputAssemblyState(const RasterizationState& state)
{
  VkPipelineInputAssemblyStateCreateInfo input_assembly{};
  input_assembly.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
  input_assembly.topology = GetVkPrimitiveTopology(static_cast<PrimitiveType>(state.primitive));
  // Restart is limited to strips because Vulkan does not allow it for list topologies without a
  // further device feature. A triangle list therefore gets VK_FALSE even where the backend
  // supports restart.
  input_assembly.primitiveRestartEnable =
      g_backend_info.bSupportsPrimitiveRestart && IsStripTopology(input_assembly.topology)
          ? VK_TRUE
          : VK_FALSE;
  return input_assembly;
}

VkPipelineRasterizationStateCreateInfo GetVulkanRasterizationState(const RasterizationState& state)
{
  // Indexed by the configuration's cull mode: 0 culls nothing, 1 back faces, 2 front faces and 3
  // both. Which side counts as front is settled by the clockwise frontFace below, so the two have
  // to be changed together.
  static constexpr std::array<VkCullModeFlags, 4> cull_modes = {
      VK_CULL_MODE_NONE, VK_CULL_MODE_BACK_BIT, VK_CULL_MODE_FRONT_BIT,
      VK_CULL_MODE_FRONT_AND_BACK};
  VkPipelineRasterizationStateCreateInfo rasterization{};
  rasterization.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
  // With clamping off, Vulkan clips primitives at the near and far planes instead of clamping
  // their depth.
  rasterization.depthClampEnable = g_backend_info.bSupportsDepthClamp ? VK_TRUE : VK_FALSE;
  rasterization.rasterizerDiscardEnable = VK_FALSE;
  rasterization.polygonMode = VK_POLYGON_MODE_FILL;
  rasterization.cullMode = cull_modes[state.cullmode & 3];
  rasterization.frontFace = VK_FRONT_FACE_CLOCKWISE;
  rasterization.depthBiasEnable = VK_FALSE;
  // Widths other than 1.0 need the wideLines device feature.
  rasterization.lineWidth = 1.0f;
  return rasterization;
}

VkPipelineDepthStencilStateCreateInfo GetVulkanDepthStencilState(const DepthState& state)
{
  VkPipelineDepthStencilStateCreateInfo depth_stencil{};
  depth_stencil.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
  depth_stencil.depthTestEnable = state.testenable ? VK_TRUE : VK_FALSE;
  // Vulkan writes no depth while the depth test is disabled, whatever this flag says. To write
  // depth unconditionally, a configuration needs testenable set together with the Always
  // comparison.
  depth_stencil.depthWriteEnable = state.updateenable ? VK_TRUE : VK_FALSE;
  depth_stencil.depthCompareOp = GetVkCompareOp(static_cast<CompareMode>(state.func));
  depth_stencil.depthBoundsTestEnable = VK_FALSE;
  depth_stencil.stencilTestEnable = VK_FALSE;
  depth_stencil.minDepthBounds = 0.0f;
  depth_stencil.maxDepthBounds = 1.0f;
  return depth_stencil;
}

VkPipelineColorBlendAttachmentState GetVulkanAttachmentBlendState(const BlendingState& state)
{
  // One flag steers all four factors, so colour and alpha cannot differ in which shader output
  // they take their source alpha from.
  const bool dual_source = state.use_dual_src != 0;
  VkPipelineColorBlendAttachmentState attachment{};
  attachment.blendEnable = state.blend_enable ? VK_TRUE : VK_FALSE;
  attachment.srcColorBlendFactor = GetBlendFactor(state.src_factor, true, dual_source);
  attachment.dstColorBlendFactor = GetBlendFactor(state.dst_factor, false, dual_source);
  // Reverse subtract computes destination minus source, not source minus destination. With both
  // factors ONE, a source of 0.25 and a destination of 0.75 give 0.5.
  attachment.colorBlendOp = state.subtract ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
  attachment.srcAlphaBlendFactor = GetBlendFactor(state.src_factor_alpha, true, dual_source);
  attachment.dstAlphaBlendFactor = GetBlendFactor(state.dst_factor_alpha, false, dual_source);
  attachment.alphaBlendOp = state.subtract_alpha ? VK_BLEND_OP_REVERSE_SUBTRACT : VK_BLEND_OP_ADD;
  // The mask starts at zero from the value initialisation, and the alpha bit is added separately
  // below. With both updates off it stays zero and the draw leaves the colour attachment
  // unchanged.
  if (state.color_update)
  {
    attachment.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT;
  }
  if (state.alpha_update)
    attachment.colorWriteMask |= VK_COLOR_COMPONENT_A_BIT;
  return attachment;
}

// The result keeps the attachments pointer and does not copy the array, so the caller must keep
// the array alive until the pipeline has been created.
VkPipelineColorBlendStateCreateInfo
GetVulkanColorBlendState(const BlendingState& state,
                         const VkPipelineColorBlendAttachmentState* attachments,
                         u32 num_attachments)
{
  VkPipelineColorBlendStateCreateInfo blend_state{};
  blend_state.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
  // While a logic operation is enabled Vulkan treats blending as disabled for the attachments. On
  // devices without logic operations the request is dropped, and the blend states of the
  // attachments stay in effect.
  const bool logic_op = state.logic_op_enable && g_backend_info.bSupportsLogicOp;
  blend_state.logicOpEnable = logic_op ? VK_TRUE : VK_FALSE;
  // The console's logic operations are in Vulkan's order.
  blend_state.logicOp = logic_op ? static_cast<VkLogicOp>(state.logic_mode) : VK_LOGIC_OP_CLEAR;
  blend_state.attachmentCount = num_attachments;
  blend_state.pAttachments = attachments;
  // None of the factors in GetBlendFactor refers to the blend constants, so their value does not
  // influence the result.
  for (float& constant : blend_state.blendConstants)
    constant = 1.0f;
  return blend_state;
}

// Takes over the pipeline handle, which the destructor destroys. The layout is merely remembered
// for later binding; Create gets it from the object cache, which hands the same kind of layout to
// other pipelines.
VKPipeline::VKPipeline(const AbstractPipelineConfig& config, VkPipeline pipeline,
                       VkPipelineLayout pipeline_layout, AbstractPipelineUsage usage)
    : m_config(config), m_pipeline(pipeline), m_pipeline_layout(pipeline_layout), m_usage(usage)
{
}

VKPipeline::~VKPipeline()
{
  vkDestroyPipeline(g_vulkan_context->GetDevice(), m_pipeline, nullptr);
}

std::unique_ptr<VKPipeline> VKPipeline::Create(const AbstractPipelineConfig& config)
{
  const FramebufferState& fb_state = config.framebuffer_state;
  const u32 samples = fb_state.samples;
  // Load operations play no part in render pass compatibility, so a pipeline made against this
  // pass also works in a compatible pass that clears its attachments. Formats, sample count and
  // number of attachments do have to match.
  const VkRenderPass render_pass = g_object_cache->GetRenderPass(
      GetVkFormatForHostTextureFormat(
          static_cast<AbstractTextureFormat>(fb_state.color_texture_format)),
      GetVkFormatForHostTextureFormat(
          static_cast<AbstractTextureFormat>(fb_state.depth_texture_format)),
      samples, VK_ATTACHMENT_LOAD_OP_LOAD,
      static_cast<u8>(fb_state.additional_color_attachment_count));
  if (render_pass == VK_NULL_HANDLE)
  {
    PanicAlertFmt("Failed to get render pass");
    return nullptr;
  }

  VkPipelineLayout pipeline_layout;
  // The layout has to agree with the descriptor sets and push constants the shaders of that usage
  // declare. An unknown usage stops here, before anything has been created that would need
  // releasing.
  switch (config.usage)
  {
  case AbstractPipelineUsage::GX:
    pipeline_layout = g_object_cache->GetPipelineLayout(PIPELINE_LAYOUT_STANDARD);
    break;
  case AbstractPipelineUsage::GXUber:
    pipeline_layout = g_object_cache->GetPipelineLayout(PIPELINE_LAYOUT_UBER);
    break;
  case AbstractPipelineUsage::Utility:
    pipeline_layout = g_object_cache->GetPipelineLayout(PIPELINE_LAYOUT_UTILITY);
    break;
  default:
    PanicAlertFmt("Unknown pipeline layout.");
    return nullptr;
  }

  // Used when the configuration has no vertex format. No bindings or attributes are declared then,
  // so the vertex shader must produce its positions without vertex buffer input.
  static constexpr VkPipelineVertexInputStateCreateInfo empty_vertex_input = {
      VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO,
      nullptr,
      0,
      0,
      nullptr,
      0,
      nullptr};
  const VkPipelineVertexInputStateCreateInfo& vertex_input =
      config.vertex_format
          ? static_cast<const VKVertexFormat*>(config.vertex_format)->GetVertexInputStateInfo()
          : empty_vertex_input;

  const VkPipelineInputAssemblyStateCreateInfo input_assembly =
      GetVulkanInputAssemblyState(config.rasterization_state);

  std::array<VkPipelineShaderStageCreateInfo, 3> stages{};
  u32 num_stages = 0;
  // Missing shaders are skipped and leave no gap, since Vulkan reads the first num_stages entries.
  // With no geometry shader, the vertex stage is entry 0, the pixel stage entry 1 and the count 2.
  const auto add_stage = [&](const AbstractShader* shader, VkShaderStageFlagBits stage)
  {
    if (!shader)
      return;
    VkPipelineShaderStageCreateInfo& info = stages[num_stages++];
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
    info.stage = stage;
    info.module = ModuleOf(shader);
    info.pName = "main";
  };
  add_stage(config.vertex_shader, VK_SHADER_STAGE_VERTEX_BIT);
  add_stage(config.geometry_shader, VK_SHADER_STAGE_GEOMETRY_BIT);
  add_stage(config.pixel_shader, VK_SHADER_STAGE_FRAGMENT_BIT);

  const VkPipelineRasterizationStateCreateInfo rasterization =
      GetVulkanRasterizationState(config.rasterization_state);

  VkPipelineMultisampleStateCreateInfo multisample{};
  multisample.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
  // The cast works because each Vulkan sample count bit has the value of its count: 4 samples is
  // VK_SAMPLE_COUNT_4_BIT, which is 4. The count must be a power of two, and is the same one the
  // render pass was requested with.
  multisample.rasterizationSamples = static_cast<VkSampleCountFlagBits>(samples);
  multisample.sampleShadingEnable = fb_state.per_sample_shading ? VK_TRUE : VK_FALSE;
  // Takes effect only with sample shading enabled, where 1.0 asks for the pixel shader to run
  // separately for every sample.
  multisample.minSampleShading = 1.0f;

  const VkPipelineDepthStencilStateCreateInfo depth_stencil =
      GetVulkanDepthStencilState(config.depth_state);

  const BlendingState& blend = config.blending_state;
  // A depth-only render pass has no colour attachment to blend.
  const bool has_color = static_cast<AbstractTextureFormat>(fb_state.color_texture_format) !=
                         AbstractTextureFormat::Undefined;
  // Counts the main colour attachment plus the additional ones: with 2 additional attachments the
  // pipeline gets 3 blend states. The array below holds 8, which the total must not exceed.
  const u32 num_attachments = has_color ? 1 + fb_state.additional_color_attachment_count : 0;
  std::array<VkPipelineColorBlendAttachmentState, 8> blend_attachments{};
  // All attachments get the same state. Vulkan requires that unless the independentBlend feature
  // is enabled.
  blend_attachments.fill(GetVulkanAttachmentBlendState(blend));
  const VkPipelineColorBlendStateCreateInfo blend_state =
      GetVulkanColorBlendState(blend, blend_attachments.data(), num_attachments);

  // Since these two are left out of the pipeline, a command buffer must set both before it draws
  // with it.
  static constexpr std::array<VkDynamicState, 2> dynamic_states = {VK_DYNAMIC_STATE_VIEWPORT,
                                                                   VK_DYNAMIC_STATE_SCISSOR};
  VkPipelineDynamicStateCreateInfo dynamic_state{};
  dynamic_state.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
  dynamic_state.dynamicStateCount = static_cast<u32>(dynamic_states.size());
  dynamic_state.pDynamicStates = dynamic_states.data();

  VkGraphicsPipelineCreateInfo pipeline_info{};
  pipeline_info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
  pipeline_info.stageCount = num_stages;
  pipeline_info.pStages = stages.data();
  pipeline_info.pVertexInputState = &vertex_input;
  pipeline_info.pInputAssemblyState = &input_assembly;
  // This state lives in a static record, unlike the other structures, which are locals of this
  // function.
  pipeline_info.pViewportState = &GetViewportState();
  pipeline_info.pRasterizationState = &rasterization;
  pipeline_info.pMultisampleState = &multisample;
  pipeline_info.pDepthStencilState = &depth_stencil;
  pipeline_info.pColorBlendState = &blend_state;
  pipeline_info.pDynamicState = &dynamic_state;
  pipeline_info.layout = pipeline_layout;
  pipeline_info.renderPass = render_pass;
  // The null base handle and index -1 below mean that the pipeline is not derived from another
  // one.
  pipeline_info.subpass = 0;
  pipeline_info.basePipelineHandle = VK_NULL_HANDLE;
  pipeline_info.basePipelineIndex = -1;

  VkPipeline pipeline = VK_NULL_HANDLE;
  // The shared pipeline cache lets the driver reuse work from earlier pipelines. On failure no
  // VKPipeline object is made, so callers have to be ready for null.
  if (const VkResult res = vkCreateGraphicsPipelines(g_vulkan_context->GetDevice(),
                                                     g_object_cache->GetPipelineCache(), 1,
                                                     &pipeline_info, nullptr, &pipeline);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateGraphicsPipelines failed: ");
    return nullptr;
  }
  return std::make_unique<VKPipeline>(config, pipeline, pipeline_layout, config.usage);
}
} // namespace Vulkan
