/*
 * Counts the samples that pass the depth test, using a ring of occlusion queries in one Vulkan
 * query pool. A draw is bracketed by enabling and disabling a query, which fills one slot and
 * stamps it with the fence counter of its command buffer. Once that fence has completed, the
 * readback scales the slot's result to native resolution, adds it to a counter per group and frees
 * the slot. The next position advances as queries end, the readback position as they are
 * collected, and the pending count is the distance between them.
 */
#include "VideoBackends/Vulkan/VKPerfQuery.h"

#include "Common/Assert.h"
#include "Common/MsgHandler.h"
#include "VideoBackends/Vulkan/CommandBufferManager.h"
#include "VideoBackends/Vulkan/StateTracker.h"
#include "VideoBackends/Vulkan/VKGfx.h"
#include "VideoBackends/Vulkan/VulkanContext.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"

namespace Vulkan
{
VKPerfQuery::VKPerfQuery() = default;

VKPerfQuery::~VKPerfQuery()
{
  if (m_query_pool != VK_NULL_HANDLE)
    vkDestroyQueryPool(g_vulkan_context->GetDevice(), m_query_pool, nullptr);
}

bool VKPerfQuery::Initialize()
{
  const VkQueryPoolCreateInfo info = {VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO,
                                      nullptr,
                                      0,
                                      VK_QUERY_TYPE_OCCLUSION,
                                      PERF_QUERY_BUFFER_SIZE,
                                      0};
  if (const VkResult res =
          vkCreateQueryPool(g_vulkan_context->GetDevice(), &info, nullptr, &m_query_pool);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkCreateQueryPool failed: ");
    PanicAlertFmt("Failed to create query pool");
    // A null handle marks the pool as absent, which the destructor tests before destroying it.
    m_query_pool = VK_NULL_HANDLE;
    return false;
  }
  ResetQuery();
  return true;
}

void VKPerfQuery::EnableQuery(PerfQueryGroup group)
{
  // Past half the ring, read back what the GPU finished. When the oldest
  // pending query is in the recording itself, nothing can finish without a
  // submission; with the ring full, wait for it.
  const u32 pending = m_query_count.load(std::memory_order_relaxed);
  if (pending > PERF_QUERY_BUFFER_SIZE / 2)
  {
    const bool full = pending == PERF_QUERY_BUFFER_SIZE;
    if (full || m_query_buffer[m_query_readback_pos].fence_counter ==
                    g_command_buffer_mgr->GetCurrentFenceCounter())
    {
      // A full ring submits on this thread and waits, so the readback below is sure to free slots.
      // Otherwise the submission goes off thread without waiting, and its results may only be
      // collected by a later call.
      VKGfx::GetInstance()->ExecuteCommandBuffer(!full, full);
    }
    ReadbackQueries();
  }

  // Framebuffer and state are bound before the query begins, and after the readback above, which
  // ends the render pass.
  VKGfx::GetInstance()->ApplyFramebuffer();
  StateTracker::GetInstance()->Bind();
  if (group != PerfQueryGroup::ZCompZCompLoc && group != PerfQueryGroup::ZComp)
    return;

  // The slot is filled in but not yet counted as pending; that happens when the query ends, so a
  // readback cannot reach an open query.
  ActiveQuery& entry = m_query_buffer[m_query_next_pos];
  entry.has_value = true;
  entry.query_group = group;
  // Vulkan requires a query begun inside a render pass to end inside the same one, so the pass is
  // started first and must stay open until the query is disabled.
  StateTracker::GetInstance()->BeginRenderPass();
  // Without the precise bit, a driver may report any nonzero value once a sample passes, so the
  // counts are then only approximate.
  vkCmdBeginQuery(
      g_command_buffer_mgr->GetCurrentCommandBuffer(), m_query_pool, m_query_next_pos,
      g_vulkan_context->GetDeviceInfo().occlusionQueryPrecise ? VK_QUERY_CONTROL_PRECISE_BIT : 0);
}

void VKPerfQuery::DisableQuery(PerfQueryGroup group)
{
  if (group != PerfQueryGroup::ZCompZCompLoc && group != PerfQueryGroup::ZComp)
    return;
  // The position still names the slot opened by the enabling call, so both calls must be given the
  // same group. The fence counter is stored before the slot is counted, as the readback relies on
  // it for every pending slot.
  vkCmdEndQuery(g_command_buffer_mgr->GetCurrentCommandBuffer(), m_query_pool, m_query_next_pos);
  m_query_buffer[m_query_next_pos].fence_counter = g_command_buffer_mgr->GetCurrentFenceCounter();
  m_query_next_pos = (m_query_next_pos + 1) % PERF_QUERY_BUFFER_SIZE;
  m_query_count.fetch_add(1, std::memory_order_relaxed);
}

void VKPerfQuery::ResetQuery()
{
  m_query_count.store(0, std::memory_order_relaxed);
  m_query_readback_pos = 0;
  m_query_next_pos = 0;
  for (std::atomic<u32>& result : m_results)
    result.store(0, std::memory_order_relaxed);

  // Vulkan allows a pool reset only outside a render pass, and a query must be reset before it is
  // used. Starting up goes through here too, which makes the new pool usable.
  StateTracker::GetInstance()->EndRenderPass();
  vkCmdResetQueryPool(g_command_buffer_mgr->GetCurrentCommandBuffer(), m_query_pool, 0,
                      PERF_QUERY_BUFFER_SIZE);
  m_query_buffer.fill({});
}

u32 VKPerfQuery::GetQueryResult(PerfQueryType type)
{
  // The counters are indexed by the numeric value of the query group. Relaxed loads give a whole
  // value for each counter but no common snapshot across them.
  const auto counter = [this](size_t index)
  { return m_results[index].load(std::memory_order_relaxed); };
  switch (type)
  {
  case PerfQueryType::ZCompInputZCompLoc:
  case PerfQueryType::ZCompOutputZCompLoc:
    return counter(0) / 4;
  case PerfQueryType::ZCompInput:
  case PerfQueryType::ZCompOutput:
    return counter(1) / 4;
  case PerfQueryType::BlendInput:
    // The sum is taken before the division: counters of 3 and 2 give 5 / 4 = 1, where dividing
    // each first would give 0.
    return (counter(0) + counter(1)) / 4;
  case PerfQueryType::EFBCopyClocks:
    return counter(2) / 4;
  }
  return 0;
}

void VKPerfQuery::FlushResults()
{
  if (!IsFlushed())
  {
    // After the submission and the wait, each pending fence has completed, so a single readback
    // empties the ring.
    VKGfx::GetInstance()->ExecuteCommandBuffer(false, true);
    ReadbackQueries();
  }
  ASSERT(IsFlushed());
}

bool VKPerfQuery::IsFlushed() const
{
  return m_query_count.load(std::memory_order_relaxed) == 0;
}

void VKPerfQuery::ReadbackQueries()
{
  const u64 completed = g_command_buffer_mgr->GetCompletedFenceCounter();
  const u32 pending = m_query_count.load(std::memory_order_relaxed);
  // Each read covers a contiguous range of the pool: a run that reaches the
  // ring's end is read before the walk goes on from its start.
  u32 run = 0;
  // In a ring of 8 with the readback position at 6 and 4 queries pending, slots 6 and 7 are read
  // first, the position wraps to 0, and slots 0 and 1 follow. The pending count was copied
  // beforehand because each read lowers the live one.
  for (u32 walked = 0; walked < pending; ++walked)
  {
    if (m_query_readback_pos + run == PERF_QUERY_BUFFER_SIZE)
    {
      ReadbackQueries(run);
      run = 0;
    }
    // Slots are stamped in submission order, so the first unfinished one ends the walk; those
    // behind it cannot have finished earlier.
    if (m_query_buffer[m_query_readback_pos + run].fence_counter > completed)
      break;
    ++run;
  }
  if (run > 0)
    ReadbackQueries(run);
}

void VKPerfQuery::ReadbackQueries(u32 query_count)
{
  ASSERT(query_count <= m_query_count.load(std::memory_order_relaxed) &&
         (m_query_readback_pos + query_count) <= PERF_QUERY_BUFFER_SIZE);
  if (query_count == 0 || query_count > m_query_count.load(std::memory_order_relaxed) ||
      m_query_readback_pos + query_count > PERF_QUERY_BUFFER_SIZE)
  {
    return;
  }

  // Results arrive as tightly packed 32-bit values, one per query, starting at index 0 of the
  // buffer whatever the pool position.
  if (const VkResult res = vkGetQueryPoolResults(
          g_vulkan_context->GetDevice(), m_query_pool, m_query_readback_pos, query_count,
          query_count * sizeof(u32), m_query_result_buffer.data(), sizeof(u32),
          VK_QUERY_RESULT_WAIT_BIT);
      res != VK_SUCCESS)
  {
    LOG_VULKAN_ERROR(res, "vkGetQueryPoolResults failed: ");
  }

  // The slots must be reset before reuse, again outside a render pass, so a readback interrupts
  // the current pass.
  StateTracker::GetInstance()->EndRenderPass();
  vkCmdResetQueryPool(g_command_buffer_mgr->GetCurrentCommandBuffer(), m_query_pool,
                      m_query_readback_pos, query_count);

  // Counts are of the native EFB: scaled down from the internal resolution and
  // the samples.
  constexpr u64 native_width = FramebufferManager::EFB_WIDTH;
  constexpr u64 native_height = FramebufferManager::EFB_HEIGHT;
  const u64 efb_width = g_framebuffer_manager ? g_framebuffer_manager->GetEFBWidth() : native_width;
  const u64 efb_height =
      g_framebuffer_manager ? g_framebuffer_manager->GetEFBHeight() : native_height;
  for (u32 i = 0; i < query_count; ++i)
  {
    ActiveQuery& entry = m_query_buffer[m_query_readback_pos + i];
    const bool has_value = entry.has_value;
    const PerfQueryGroup group = entry.query_group;
    // The slot is cleared for its next use, after its fields have been copied out.
    entry = {};
    if (!has_value)
      continue;
    // At twice the native width and height, 4000 samples become 2000 and then 1000, and 4x
    // multisampling brings that to 250. Multiplying in 64 bits keeps a large count from
    // overflowing, and each division truncates.
    u64 value = static_cast<u64>(m_query_result_buffer[i]) * native_width / efb_width *
                native_height / efb_height;
    if (g_active_config.iMultisamples > 1)
      value /= g_active_config.iMultisamples;
    m_results[static_cast<size_t>(group)].fetch_add(static_cast<u32>(value),
                                                    std::memory_order_relaxed);
  }

  m_query_readback_pos = (m_query_readback_pos + query_count) % PERF_QUERY_BUFFER_SIZE;
  m_query_count.fetch_sub(query_count, std::memory_order_relaxed);
}
} // namespace Vulkan
