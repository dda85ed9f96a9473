/*
 * Counts pixels through occlusion queries held in a ring and turns them into totals at the guest's
 * scale. EnableQuery begins a query in the slot after the newest one, DisableQuery ends that same
 * slot, and the flush methods read from the oldest slot forward, adding each count to its group's
 * total. GetQueryResult reads only the totals, so queries still in the ring are missing from it
 * until FlushResults has run.
 */
#include "VideoBackends/D3D/D3DPerfQuery.h"

#include "Common/Logging/Log.h"
#include "VideoBackends/D3D/D3DBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"

namespace D3D
{
namespace
{
// EnableQuery and DisableQuery must share this test, or End would reach a slot that the matching
// Begin never opened.
bool IsCounted(PerfQueryGroup group)
{
  return group == PerfQueryGroup::ZCompZCompLoc || group == PerfQueryGroup::ZComp;
}
} // namespace

D3DPerfQuery::D3DPerfQuery()
{
  D3D11_QUERY_DESC desc = {D3D11_QUERY_OCCLUSION, 0};
  for (ActiveQuery& entry : m_query_buffer)
    device->CreateQuery(&desc, entry.query.GetAddressOf());
  ResetQuery();
}

D3DPerfQuery::~D3DPerfQuery() = default;

u64 D3DPerfQuery::ScaleResult(u64 pixels, bool divide_by_samples)
{
  u32 efb_width = 640;
  u32 efb_height = 528;
  if (g_framebuffer_manager)
  {
    efb_width = g_framebuffer_manager->GetEFBWidth();
    efb_height = g_framebuffer_manager->GetEFBHeight();
  }
  // Evaluated left to right in 64 bits, each division rounding down. With a 1280 x 1056 EFB, 4000
  // pixels give 4000 * 640 / 1280 = 2000, then 2000 * 528 / 1056 = 1000.
  u64 result = pixels * 640 / efb_width * 528 / efb_height;
  if (divide_by_samples && g_active_config.iMultisamples > 1)
    result /= g_active_config.iMultisamples;
  return result;
}

void D3DPerfQuery::EnableQuery(PerfQueryGroup group)
{
  // Half the ring open: collect what has finished without waiting.
  if (m_query_count > m_query_buffer.size() / 2)
    WeakFlush();

  // Still full means WeakFlush freed nothing. Waiting for the oldest query keeps the next Begin
  // from reusing a slot whose result is unread.
  if (m_query_count == m_query_buffer.size())
  {
    FlushOne();
    ERROR_LOG_FMT(VIDEO, "Flushed query buffer early!");
  }

  if (IsCounted(group))
  {
    // With a read position of 510 and 3 queries held, the new one goes to (510 + 3) % 512 = slot
    // 1.
    ActiveQuery& entry = m_query_buffer[(m_query_read_pos + m_query_count) % RING_SIZE];
    context->Begin(entry.query.Get());
    entry.query_group = group;
    m_query_count++;
  }
}

void D3DPerfQuery::DisableQuery(PerfQueryGroup group)
{
  if (IsCounted(group) && m_query_count > 0)
  {
    // The count already includes the open query, hence the - 1.
    const ActiveQuery& entry = m_query_buffer[(m_query_read_pos + m_query_count - 1) % RING_SIZE];
    context->End(entry.query.Get());
  }
}

void D3DPerfQuery::ResetQuery()
{
  // Held queries are dropped unread. The read position can stay, since new slots are counted from
  // it.
  m_query_count = 0;
  for (std::atomic<u32>& result : m_results)
    result = 0;
}

u32 D3DPerfQuery::GetQueryResult(PerfQueryType type)
{
  u32 result = 0;
  switch (type)
  {
  case PerfQueryType::ZCompInputZCompLoc:
  case PerfQueryType::ZCompOutputZCompLoc:
    result = m_results[0];
    break;
  case PerfQueryType::ZCompInput:
  case PerfQueryType::ZCompOutput:
    result = m_results[1];
    break;
  case PerfQueryType::BlendInput:
    result = m_results[0] + m_results[1];
    break;
  case PerfQueryType::EFBCopyClocks:
    result = m_results[2];
    break;
  default:
    return 0;
  }
  return result / 4;
}

void D3DPerfQuery::FlushOne()
{
  ActiveQuery& entry = m_query_buffer[m_query_read_pos];
  UINT64 pixels = 0;
  // A query that failed is dropped uncounted.
  if (WaitForQueryData([&]
                       { return context->GetData(entry.query.Get(), &pixels, sizeof(pixels), 0); }))
  {
    m_results[static_cast<u32>(entry.query_group)] += static_cast<u32>(ScaleResult(pixels, true));
  }
  m_query_read_pos = (m_query_read_pos + 1) % RING_SIZE;
  m_query_count--;
}

bool D3DPerfQuery::WaitForQueryData(const std::function<HRESULT()>& get_data)
{
  HRESULT hr;
  while ((hr = get_data()) == S_FALSE)
  {
  }
  return hr == S_OK;
}

void D3DPerfQuery::WeakFlush()
{
  while (!IsFlushed())
  {
    ActiveQuery& entry = m_query_buffer[m_query_read_pos];
    UINT64 pixels = 0;
    if (context->GetData(entry.query.Get(), &pixels, sizeof(pixels),
                         D3D11_ASYNC_GETDATA_DONOTFLUSH) != S_OK)
    {
      // Either the data is not ready or the query failed; a failed one stays at the head until
      // FlushOne drops it.
      break;
    }
    m_results[static_cast<u32>(entry.query_group)] += static_cast<u32>(ScaleResult(pixels, false));
    m_query_read_pos = (m_query_read_pos + 1) % RING_SIZE;
    m_query_count--;
  }
}

void D3DPerfQuery::FlushResults()
{
  // This ends because FlushOne removes one query each time, whether it succeeded or failed.
  while (!IsFlushed())
    FlushOne();
}

bool D3DPerfQuery::IsFlushed() const
{
  return m_query_count == 0;
}
} // namespace D3D
