/*
 * Builds the Vulkan objects that the rest of the backend shares, and keeps them until shutdown.
 * Initialize makes the descriptor set layouts first, then the pipeline layouts that refer to them,
 * the two fixed samplers, the upload buffer and last the pipeline cache. Samplers and render
 * passes are made on demand and kept in maps keyed by their full description, so equal requests
 * share one handle. The pipeline cache travels between the driver and a disk file, and data read
 * back is checked against the current device before the driver sees it. Everything here reaches
 * the device through g_vulkan_context.
 */
#include "VideoBackends/Vulkan/ObjectCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "Common/FileSystem/FileUtil.h"
#include "Common/FileSystem/LinearDiskCache.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/VKStreamBuffer.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Shaders/ShaderCache.h"

namespace Vulkan
{
// Owns the single instance. The destructor calls into g_vulkan_context, so this pointer has to be
// reset while the context still exists.
std::unique_ptr<ObjectCache> g_object_cache;

namespace
{
constexpr VkShaderStageFlags kFragment = VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kVertexFragment =
    VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT;
constexpr VkShaderStageFlags kCompute = VK_SHADER_STAGE_COMPUTE_BIT;

// The trailing nullptr means no immutable samplers: samplers are supplied when descriptors are
// written, not baked into the layout.
VkDescriptorSetLayoutBinding Binding(u32 binding, VkDescriptorType type, u32 count,
                                     VkShaderStageFlags stages)
{
  return {binding, type, count, stages, nullptr};
}

// The name follows the configuration at the moment of the call. Callers store the result in
// m_pipeline_cache_filename, so a later save still goes to the file that belongs to the cache in
// memory even if the configuration has changed since.
std::string PipelineCacheFileName()
{
  return VideoCommon::GetDiskShaderCacheFileName(APIType::Vulkan, "Pipeline", false, true);
}

// The wrap modes of a sampler state; the unused value 3 repeats.
constexpr VkSamplerAddressMode kAddressModes[] = {
    VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_REPEAT,
    VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_SAMPLER_ADDRESS_MODE_REPEAT};
} // namespace

ObjectCache::ObjectCache() = default;

// Copes with an Initialize that stopped halfway: handles not yet created are still null and are
// skipped. The render pass map is walked without its mutex, so no other thread may still be asking
// for passes, and the GPU must have finished with all these objects.
ObjectCache::~ObjectCache()
{
  const VkDevice device = g_vulkan_context->GetDevice();
  if (m_pipeline_cache != VK_NULL_HANDLE)
    vkDestroyPipelineCache(device, m_pipeline_cache, nullptr);
  ClearSamplerCache();
  if (m_point_sampler != VK_NULL_HANDLE)
    vkDestroySampler(device, m_point_sampler, nullptr);
  if (m_linear_sampler != VK_NULL_HANDLE)
    vkDestroySampler(device, m_linear_sampler, nullptr);
  DestroyPipelineLayouts();
  DestroyDescriptorSetLayouts();
  for (const auto& [key, render_pass] : m_render_pass_cache)
    vkDestroyRenderPass(device, render_pass, nullptr);
  m_render_pass_cache.clear();
  m_texture_upload_buffer.reset();
}

bool ObjectCache::Initialize()
{
  // The order matters: CreatePipelineLayouts reads the handles that CreateDescriptorSetLayouts
  // stores. The short-circuit stops at the first failure, and what was already made is left for
  // the destructor to release.
  if (!CreateDescriptorSetLayouts() || !CreatePipelineLayouts() || !CreateStaticSamplers())
    return false;

  m_texture_upload_buffer =
      StreamBuffer::Create(VK_BUFFER_USAGE_TRANSFER_SRC_BIT, TEXTURE_UPLOAD_BUFFER_SIZE);
  if (!m_texture_upload_buffer)
  {
    PanicAlertFmt("Failed to create texture upload buffer");
    return false;
  }
  return CreatePipelineCacheForCurrentConfig();
}

// Describes each set as a list of bindings, then creates them all in one loop. The binding numbers
// must agree with the macros in the shader headers: UBO_BINDING subtracts one, for example, so a
// shader's uniform block 1 lives at binding 0 here.
bool ObjectCache::CreateDescriptorSetLayouts()
{
  // Binding 3 of the standard uniform buffers feeds the line and point expansion, in the vertex
  // shader, the geometry shader or both.
  VkShaderStageFlags expansion_stages = VK_SHADER_STAGE_GEOMETRY_BIT;
  // The stage mask starts as geometry only. Without geometry shaders it becomes vertex only; with
  // both features and bPreferVSForLinePointExpansion set it covers both stages; with both features
  // and the preference off it stays geometry only.
  if (g_backend_info.bSupportsVSLinePointExpand)
  {
    if (!g_backend_info.bSupportsGeometryShaders)
      expansion_stages = VK_SHADER_STAGE_VERTEX_BIT;
    else if (g_active_config.bPreferVSForLinePointExpansion)
      expansion_stages = VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT;
  }
  // Dynamic uniform buffers take their offset when the set is bound, so one descriptor set can
  // serve many draws that read from different places in the same buffer.
  std::vector<VkDescriptorSetLayoutBinding> standard_ubos = {
      Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kFragment),
      Binding(1, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kVertexFragment),
      Binding(2, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kVertexFragment),
  };
  // With neither expansion feature there is no stage to read binding 3, so the layout ends at
  // binding 2.
  if (g_backend_info.bSupportsGeometryShaders || g_backend_info.bSupportsVSLinePointExpand)
    standard_ubos.push_back(
        Binding(3, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, expansion_stages));

  // Binding 0 is an array of eight samplers, and bindings 8 to 15 hold one each, sixteen
  // descriptors in all. Bindings 1 to 7 do not exist in this set, so code that writes descriptors
  // must address the first eight as array elements of binding 0.
  std::vector<VkDescriptorSetLayoutBinding> standard_samplers = {
      Binding(0, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 8, kFragment)};
  for (u32 i = 8; i < 16; ++i)
    standard_samplers.push_back(
        Binding(i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment));

  std::vector<VkDescriptorSetLayoutBinding> standard_ssbos = {
      Binding(0, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, kFragment)};
  // Uber pipelines may read their vertices from a storage buffer.
  if (g_backend_info.bSupportsDynamicVertexLoader)
  {
    standard_ssbos.push_back(
        Binding(1, VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 1, VK_SHADER_STAGE_VERTEX_BIT));
  }

  const std::vector<VkDescriptorSetLayoutBinding> utility_ubo = {
      Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1,
              VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_GEOMETRY_BIT | kFragment)};

  // Unlike the standard set, the utility set gives each of its eight samplers its own binding, 0
  // to 7. The texel buffer follows at 8, where TEXEL_BUFFER_BINDING(0) of the graphics header
  // places it.
  std::vector<VkDescriptorSetLayoutBinding> utility_samplers;
  for (u32 i = 0; i < 8; ++i)
    utility_samplers.push_back(Binding(i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kFragment));
  utility_samplers.push_back(Binding(8, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, kFragment));

  // Compute keeps everything in one set, so the ranges must not overlap: uniform buffer 0,
  // samplers 1 to 8, texel buffers 9 and 10, storage images 11 to 18. The compute header adds the
  // same bases, so IMAGE_BINDING with x = 2 lands on binding 13.
  std::vector<VkDescriptorSetLayoutBinding> compute = {
      Binding(0, VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER_DYNAMIC, 1, kCompute)};
  for (u32 i = 1; i <= 8; ++i)
    compute.push_back(Binding(i, VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 1, kCompute));
  for (u32 i = 9; i <= 10; ++i)
    compute.push_back(Binding(i, VK_DESCRIPTOR_TYPE_UNIFORM_TEXEL_BUFFER, 1, kCompute));
  for (u32 i = 11; i <= 18; ++i)
    compute.push_back(Binding(i, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 1, kCompute));

  // The position in this array is the DESCRIPTOR_SET_LAYOUT value under which the handle is
  // stored, so the order must match that enum. The pointers refer to the local vectors, which must
  // be complete by now because the loop reads their sizes and data.
  const std::array<const std::vector<VkDescriptorSetLayoutBinding>*, NUM_DESCRIPTOR_SET_LAYOUTS>
      layouts = {&standard_ubos, &standard_samplers, &standard_ssbos,
                 &utility_ubo,   &utility_samplers,  &compute};
  for (size_t i = 0; i < layouts.size(); ++i)
  {
    VkDescriptorSetLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO;
    info.bindingCount = static_cast<u32>(layouts[i]->size());
    info.pBindings = layouts[i]->data();
    if (const VkResult res = vkCreateDescriptorSetLayout(g_vulkan_context->GetDevice(), &info,
                                                         nullptr, &m_descriptor_set_layouts[i]);
        res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkCreateDescriptorSetLayout failed: ");
      // After a failed call the output handle has no dependable value. Null keeps
      // DestroyDescriptorSetLayouts from passing it to the driver.
      m_descriptor_set_layouts[i] = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

// Resets each handle to null after destroying it, so a second call does nothing.
void ObjectCache::DestroyDescriptorSetLayouts()
{
  for (VkDescriptorSetLayout& layout : m_descriptor_set_layouts)
  {
    if (layout != VK_NULL_HANDLE)
      vkDestroyDescriptorSetLayout(g_vulkan_context->GetDevice(), layout, nullptr);
    layout = VK_NULL_HANDLE;
  }
}

// Combines the set layouts into one pipeline layout per kind of pipeline. The index of a set
// within its array becomes the set number in the shader, so uniform buffers are set 0, samplers
// set 1 and storage buffers set 2, as the graphics header's macros expect.
bool ObjectCache::CreatePipelineLayouts()
{
  const auto& sets = m_descriptor_set_layouts;
  // The storage-buffer set serves the bounding box and vertex-shader expansion, and uber
  // pipelines' own vertex fetch.
  const bool standard_ssbo =
      g_backend_info.bSupportsBBox || g_active_config.UseVSForLinePointExpand();
  // Uber pipelines need the storage set in every case where standard ones do, and also for the
  // dynamic vertex loader. With only that loader available, standard pipelines get two sets and
  // uber pipelines three.
  const bool uber_ssbo = standard_ssbo || g_backend_info.bSupportsDynamicVertexLoader;
  const VkDescriptorSetLayout standard[] = {
      sets[DESCRIPTOR_SET_LAYOUT_STANDARD_UNIFORM_BUFFERS],
      sets[DESCRIPTOR_SET_LAYOUT_STANDARD_SAMPLERS],
      sets[DESCRIPTOR_SET_LAYOUT_STANDARD_SHADER_STORAGE_BUFFERS]};
  const VkDescriptorSetLayout utility[] = {sets[DESCRIPTOR_SET_LAYOUT_UTILITY_UNIFORM_BUFFER],
                                           sets[DESCRIPTOR_SET_LAYOUT_UTILITY_SAMPLERS]};
  const VkDescriptorSetLayout compute[] = {sets[DESCRIPTOR_SET_LAYOUT_COMPUTE]};
  // Indexed by PIPELINE_LAYOUT, so the rows must keep that enum's order. Standard and uber share
  // one array and differ only in how many entries are used; sets 0 and 1 are therefore defined
  // alike in both, which keeps those two sets compatible across a switch between the layouts.
  const std::pair<const VkDescriptorSetLayout*, u32> layouts[NUM_PIPELINE_LAYOUTS] = {
      {standard, standard_ssbo ? 3u : 2u},
      {standard, uber_ssbo ? 3u : 2u},
      {utility, 2u},
      {compute, 1u},
  };
  for (size_t i = 0; i < std::size(layouts); ++i)
  {
    VkPipelineLayoutCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    info.pSetLayouts = layouts[i].first;
    info.setLayoutCount = layouts[i].second;
    if (const VkResult res = vkCreatePipelineLayout(g_vulkan_context->GetDevice(), &info, nullptr,
                                                    &m_pipeline_layouts[i]);
        res != VK_SUCCESS)
    {
      LOG_VULKAN_ERROR(res, "vkCreatePipelineLayout failed: ");
      m_pipeline_layouts[i] = VK_NULL_HANDLE;
      return false;
    }
  }
  return true;
}

void ObjectCache::DestroyPipelineLayouts()
{
  for (VkPipelineLayout& layout : m_pipeline_layouts)
  {
    if (layout != VK_NULL_HANDLE)
      vkDestroyPipelineLayout(g_vulkan_context->GetDevice(), layout, nullptr);
    layout = VK_NULL_HANDLE;
  }
}

// Creates the point and linear samplers from one description, changing only the three filter
// fields in between. Both return transparent black outside the texture in U and V, and clamp to
// the edge in W.
bool ObjectCache::CreateStaticSamplers()
{
  VkSamplerCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  info.magFilter = VK_FILTER_NEAREST;
  info.minFilter = VK_FILTER_NEAREST;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_NEAREST;
  info.addressModeU = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeV = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER;
  info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  info.maxAnisotropy = 1.0f;
  info.compareOp = VK_COMPARE_OP_ALWAYS;
  // The smallest positive normal float, not 0.
  info.minLod = std::numeric_limits<float>::min();
  info.maxLod = std::numeric_limits<float>::max();
  info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
  const VkDevice device = g_vulkan_context->GetDevice();
  if (const VkResult res = vkCreateSampler(device, &info, nullptr, &m_point_sampler);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateSampler failed: ");
    m_point_sampler = VK_NULL_HANDLE;
    return false;
  }
  info.magFilter = VK_FILTER_LINEAR;
  info.minFilter = VK_FILTER_LINEAR;
  info.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
  if (const VkResult res = vkCreateSampler(device, &info, nullptr, &m_linear_sampler);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateSampler failed: ");
    m_linear_sampler = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

// Creates a cache with no initial data. It is used when the disk cache is off and as the fallback
// when stored data cannot be used.
bool ObjectCache::CreateEmptyPipelineCache()
{
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  if (const VkResult res =
          vkCreatePipelineCache(g_vulkan_context->GetDevice(), &info, nullptr, &m_pipeline_cache);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreatePipelineCache failed: ");
    m_pipeline_cache = VK_NULL_HANDLE;
    return false;
  }
  return true;
}

bool ObjectCache::CreatePipelineCacheForCurrentConfig()
{
  if (g_active_config.bShaderCache)
    return LoadPipelineCache();
  m_pipeline_cache_filename = PipelineCacheFileName();
  return CreateEmptyPipelineCache();
}

// A missing file, a file with no record and one with several all end the same way, with an empty
// cache. Only a failure to create even an empty cache makes this return false.
bool ObjectCache::LoadPipelineCache()
{
  m_pipeline_cache_filename = PipelineCacheFileName();

  // The file holds one record: the driver's data.
  class Reader final : public Common::LinearDiskCacheReader<u32>
  {
  public:
    // Called for each record in the file. A further record would replace the data of the one
    // before, so the count is kept to tell that case apart.
    void Read(const u32&, const u8* value, u32 value_size) override
    {
      data.assign(value, value + value_size);
      ++count;
    }
    std::vector<u8> data;
    u32 count = 0;
  };
  // The inner block ends the life of disk_cache before the code below may delete the same file.
  Reader reader;
  {
    Common::LinearDiskCache<u32> disk_cache;
    disk_cache.OpenAndRead(m_pipeline_cache_filename, reader);
  }
  // Anything but exactly one record is not what SavePipelineCache writes, so the data is dropped.
  if (reader.count != 1)
    reader.data.clear();
  if (!reader.data.empty() && !ValidatePipelineCache(reader.data.data(), reader.data.size()))
  {
    // Written on another device or driver: useless here, and rewritten at the next save.
    File::Delete(m_pipeline_cache_filename);
    return CreateEmptyPipelineCache();
  }

  // With no data the size is 0, which asks the driver for an empty cache, so a first run needs no
  // branch of its own.
  VkPipelineCacheCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_PIPELINE_CACHE_CREATE_INFO;
  info.initialDataSize = reader.data.size();
  info.pInitialData = reader.data.data();
  if (const VkResult res =
          vkCreatePipelineCache(g_vulkan_context->GetDevice(), &info, nullptr, &m_pipeline_cache);
      res != VK_SUCCESS)
  {
    // A matching header does not oblige the driver to accept the rest, so a refusal here costs
    // only the cached pipelines and not the start of the backend.
    LOG_VULKAN_ERROR(res, "vkCreatePipelineCache failed, trying empty cache: ");
    return CreateEmptyPipelineCache();
  }
  return true;
}

bool ObjectCache::ValidatePipelineCache(const u8* data, size_t data_length) const
{
  // The header every driver puts first: length, version, vendor, device and cache UUID.
  struct Header
  {
    u32 header_length;
    u32 header_version;
    u32 vendor_id;
    u32 device_id;
    u8 uuid[VK_UUID_SIZE];
  };
  static_assert(sizeof(Header) == 32);
  // Checked before the copy below, which reads a full 32 bytes.
  if (data_length < sizeof(Header))
  {
    ERROR_LOG_FMT(VIDEO, "Pipeline cache failed validation: Invalid header");
    return false;
  }
  // Copied out because the byte buffer carries no promise of alignment for u32 fields.
  Header header;
  std::memcpy(&header, data, sizeof(header));
  const VulkanContext::PhysicalDeviceInfo& device = g_vulkan_context->GetDeviceInfo();
  // A longer header is accepted; only a length too short for the fields compared below is refused.
  if (header.header_length < sizeof(Header))
  {
    ERROR_LOG_FMT(VIDEO, "Pipeline cache failed validation: Invalid header length");
    return false;
  }
  if (header.header_version != VK_PIPELINE_CACHE_HEADER_VERSION_ONE)
  {
    ERROR_LOG_FMT(VIDEO, "Pipeline cache failed validation: Invalid header version");
    return false;
  }
  if (header.vendor_id != device.vendorID)
  {
    ERROR_LOG_FMT(
        VIDEO, "Pipeline cache failed validation: Incorrect vendor ID (file: {:#X}, device: {:#X})",
        header.vendor_id, device.vendorID);
    return false;
  }
  if (header.device_id != device.deviceID)
  {
    ERROR_LOG_FMT(
        VIDEO, "Pipeline cache failed validation: Incorrect device ID (file: {:#X}, device: {:#X})",
        header.device_id, device.deviceID);
    return false;
  }
  // The driver reports this UUID to identify compatible cache data, so it can differ between
  // drivers even when vendor and device IDs match.
  if (std::memcmp(header.uuid, device.pipelineCacheUUID, VK_UUID_SIZE) != 0)
  {
    ERROR_LOG_FMT(VIDEO, "Pipeline cache failed validation: Incorrect UUID");
    return false;
  }
  return true;
}

// Asks the driver for the size first and then for the bytes. The old file is deleted only after
// both calls succeed, so an error leaves it as it was.
void ObjectCache::SavePipelineCache()
{
  const VkDevice device = g_vulkan_context->GetDevice();
  size_t data_size = 0;
  VkResult res = vkGetPipelineCacheData(device, m_pipeline_cache, &data_size, nullptr);
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkGetPipelineCacheData failed: ");
    return;
  }
  std::vector<u8> data(data_size);
  // If the cache has grown since the size was read, the driver answers VK_INCOMPLETE. That is not
  // VK_SUCCESS, so truncated data is never written.
  res = vkGetPipelineCacheData(device, m_pipeline_cache, &data_size, data.data());
  if (res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkGetPipelineCacheData failed: ");
    return;
  }
  // The second call stores the number of bytes it really wrote, which may be less than the buffer
  // holds.
  data.resize(data_size);

  // A fresh file: its header, then the one record.
  File::Delete(m_pipeline_cache_filename);
  // OpenAndRead needs a reader even though the file was just deleted and there is nothing to read
  // back.
  class NoRecords final : public Common::LinearDiskCacheReader<u32>
  {
  public:
    void Read(const u32&, const u8*, u32) override {}
  };
  NoRecords no_records;
  Common::LinearDiskCache<u32> disk_cache;
  disk_cache.OpenAndRead(m_pipeline_cache_filename, no_records);
  // The key has no meaning of its own: the reader in LoadPipelineCache ignores it and only counts
  // records.
  disk_cache.Append(1, data.data(), static_cast<u32>(data.size()));
  disk_cache.Close();
}

void ObjectCache::ReloadPipelineCache()
{
  // Must come first, since CreatePipelineCacheForCurrentConfig overwrites the stored file name and
  // the old data would otherwise land under the new name.
  SavePipelineCache();
  if (m_pipeline_cache != VK_NULL_HANDLE)
    vkDestroyPipelineCache(g_vulkan_context->GetDevice(), m_pipeline_cache, nullptr);
  m_pipeline_cache = VK_NULL_HANDLE;
  CreatePipelineCacheForCurrentConfig();
}

// Looks the state up by value and creates the sampler on a miss. The map owns the handle; callers
// may use it until ClearSamplerCache runs. There is no lock here, so calls must stay on one
// thread.
VkSampler ObjectCache::GetSampler(const SamplerState& info)
{
  if (const auto it = m_sampler_cache.find(info); it != m_sampler_cache.end())
    return it->second;

  VkSamplerCreateInfo create_info{};
  create_info.sType = VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO;
  create_info.minFilter = info.tm0.min_filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  create_info.magFilter = info.tm0.mag_filter ? VK_FILTER_LINEAR : VK_FILTER_NEAREST;
  create_info.mipmapMode =
      info.tm0.mipmap_filter ? VK_SAMPLER_MIPMAP_MODE_LINEAR : VK_SAMPLER_MIPMAP_MODE_NEAREST;
  // The wrap value indexes a table of four entries, so it must lie between 0 and 3; a value of 2,
  // for instance, selects mirrored repeat.
  create_info.addressModeU = kAddressModes[info.tm0.wrap_u];
  create_info.addressModeV = kAddressModes[info.tm0.wrap_v];
  create_info.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
  // The state holds fixed-point numbers: a bias of 128 becomes 0.5 levels, and a minimum or
  // maximum LOD of 24 becomes 1.5.
  create_info.mipLodBias = info.tm0.lod_bias / 256.0f;
  create_info.minLod = info.tm1.min_lod / 16.0f;
  create_info.maxLod = info.tm1.max_lod / 16.0f;
  create_info.maxAnisotropy = 1.0f;
  // The field is an exponent: 3 asks for 2^3 = 8 samples, which a device limited to 4 reduces to
  // 4. Without the device feature, anisotropy must stay disabled, and the ratio remains 1.
  if (info.tm0.anisotropic_filtering != 0 && g_vulkan_context->GetDeviceInfo().samplerAnisotropy)
  {
    create_info.anisotropyEnable = VK_TRUE;
    create_info.maxAnisotropy =
        std::min(g_vulkan_context->GetDeviceInfo().maxSamplerAnisotropy,
                 std::ldexp(1.0f, static_cast<int>(info.tm0.anisotropic_filtering)));
  }
  create_info.compareOp = VK_COMPARE_OP_ALWAYS;
  create_info.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;

  VkSampler sampler = VK_NULL_HANDLE;
  if (const VkResult res =
          vkCreateSampler(g_vulkan_context->GetDevice(), &create_info, nullptr, &sampler);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateSampler failed: ");
    sampler = VK_NULL_HANDLE;
  }
  // Stored even when null, so a state the driver refuses is not tried again on every request until
  // the cache is cleared.
  m_sampler_cache.emplace(info, sampler);
  return sampler;
}

// Destroys the cached samplers but not the fixed point and linear ones. Handles returned earlier
// by GetSampler are dead afterwards, so no pending GPU work or descriptor in use may still refer
// to them.
void ObjectCache::ClearSamplerCache()
{
  for (const auto& [state, sampler] : m_sampler_cache)
  {
    if (sampler != VK_NULL_HANDLE)
      vkDestroySampler(g_vulkan_context->GetDevice(), sampler, nullptr);
  }
  m_sampler_cache.clear();
}

VkRenderPass ObjectCache::GetRenderPass(VkFormat color_format, VkFormat depth_format,
                                        u32 multisamples, VkAttachmentLoadOp load_op,
                                        u8 additional_attachment_count)
{
  const RenderPassCacheKey key(color_format, depth_format, multisamples, load_op,
                               additional_attachment_count);
  // Held through creation as well as lookup, so two threads asking for the same pass at once
  // cannot both create it.
  std::lock_guard lock(m_render_pass_mutex);
  if (const auto it = m_render_pass_cache.find(key); it != m_render_pass_cache.end())
    return it->second;

  // Initial and final layout are the same, so the pass does no layout transition of its own:
  // images must already be in the attachment layout when it begins. The load operation applies to
  // colour and depth alike.
  const auto attachment = [&](VkFormat format, VkImageLayout layout)
  {
    VkAttachmentDescription description{};
    description.format = format;
    // Vulkan's sample count bits equal the counts themselves, so 4 samples converts directly to
    // VK_SAMPLE_COUNT_4_BIT.
    description.samples = static_cast<VkSampleCountFlagBits>(multisamples);
    description.loadOp = load_op;
    description.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
    description.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    description.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    description.initialLayout = layout;
    description.finalLayout = layout;
    return description;
  };
  std::vector<VkAttachmentDescription> attachments;
  std::vector<VkAttachmentReference> color_references;
  VkAttachmentReference depth_reference{};
  if (color_format != VK_FORMAT_UNDEFINED)
  {
    // Each reference takes the current size of the attachment list as its index, so it must be
    // added before the attachment itself. With colour, depth and one additional target, the
    // attachments are 0, 1 and 2, and the colour references are 0 and 2.
    color_references.push_back(
        {static_cast<u32>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    attachments.push_back(attachment(color_format, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
  }
  if (depth_format != VK_FORMAT_UNDEFINED)
  {
    depth_reference = {static_cast<u32>(attachments.size()),
                       VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    attachments.push_back(
        attachment(depth_format, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL));
  }
  for (u8 i = 0; i < additional_attachment_count; ++i)
  {
    color_references.push_back(
        {static_cast<u32>(attachments.size()), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    attachments.push_back(attachment(color_format, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL));
  }

  // The pointers into the vectors are taken only now that both are complete, since another
  // push_back could move their storage.
  VkSubpassDescription subpass{};
  subpass.pipelineBindPoint = VK_PIPELINE_BIND_POINT_GRAPHICS;
  subpass.colorAttachmentCount = static_cast<u32>(color_references.size());
  subpass.pColorAttachments = color_references.data();
  subpass.pDepthStencilAttachment =
      depth_format != VK_FORMAT_UNDEFINED ? &depth_reference : nullptr;
  VkRenderPassCreateInfo info{};
  info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
  info.attachmentCount = static_cast<u32>(attachments.size());
  info.pAttachments = attachments.data();
  info.subpassCount = 1;
  info.pSubpasses = &subpass;

  VkRenderPass pass = VK_NULL_HANDLE;
  if (const VkResult res = vkCreateRenderPass(g_vulkan_context->GetDevice(), &info, nullptr, &pass);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateRenderPass failed: ");
    return VK_NULL_HANDLE;
  }
  m_render_pass_cache.emplace(key, pass);
  return pass;
}
} // namespace Vulkan
