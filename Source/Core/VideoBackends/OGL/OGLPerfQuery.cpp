/*
 * Counts the pixels that pass the depth test by putting a GPU query around the draws of the
 * measured groups. EnableQuery takes the next slot of a ring and DisableQuery ends that query;
 * results are read back oldest first and added to per-group sums, which GetQueryResult reports.
 * The base class owns the ring and the sums, while the two subclasses supply the GL calls for
 * their kind of query.
 */
#include "VideoBackends/OGL/OGLPerfQuery.h"

#include "Common/GL/GLExtensions/GLExtensions.h"
#include "Common/GL/GLUtil.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Presentation/FramebufferManager.h"

// GL_NV_occlusion_query_samples, which the core-profile header leaves out.
#ifndef GL_PIXEL_COUNT_NV
#define GL_PIXEL_COUNT_NV 0x8866
#endif
#ifndef GL_PIXEL_COUNT_AVAILABLE_NV
#define GL_PIXEL_COUNT_AVAILABLE_NV 0x8867
#endif

namespace OGL
{
namespace
{
// The EFB's native size: counts are scaled to it from the host EFB's.
constexpr u64 kNativeEfbPixels = 640 * 528;
// Up to this many in flight, results are collected only when they are ready.
constexpr u32 kQueryReadbackThreshold = PerfQuery::kQueryCount / 2;

// Multiplies before dividing to keep precision, in 64 bits so that a 32-bit count cannot overflow.
// With a 1280x1056 EFB, 4000 counted pixels become 4000 * 337920 / 1351680 = 1000.
u64 ScaleToNativeEfb(u64 count)
{
  const u64 width = g_framebuffer_manager ? g_framebuffer_manager->GetEFBWidth() : 640;
  const u64 height = g_framebuffer_manager ? g_framebuffer_manager->GetEFBHeight() : 528;
  const u64 pixels = width * height;
  return pixels != 0 ? count * kNativeEfbPixels / pixels : count;
}

bool IsMeasured(PerfQueryGroup group)
{
  return group == PerfQueryGroup::ZCompZCompLoc || group == PerfQueryGroup::ZComp;
}
} // namespace

std::unique_ptr<PerfQueryBase> CreatePerfQuery(bool is_gles)
{
  if (is_gles && GLExtensions::Supports("GL_NV_occlusion_query_samples"))
    return std::make_unique<NVOcclusionPerfQuery>();
  return std::make_unique<QueryObjectPerfQuery>(is_gles);
}

// Needs at least one query in flight, or the unsigned count would wrap. The count drops last, so
// once IsFlushed sees zero the sums already hold every result.
void PerfQuery::FlushOne()
{
  ActiveQuery& entry = m_query_buffer[m_query_read_pos];
  const u64 scaled = ScaleResult(ScaleToNativeEfb(ReadResult(entry.query_id)));
  m_results[entry.query_group] += static_cast<u32>(scaled);
  m_query_read_pos = (m_query_read_pos + 1) % kQueryCount;
  m_query_count--;
}

void PerfQuery::EnableQuery(PerfQueryGroup group)
{
  if (m_query_count > kQueryReadbackThreshold)
  {
    // Stops at the first query that is not ready, so this loop never stalls on the GPU.
    while (m_query_count > 0 && IsResultAvailable(m_query_buffer[m_query_read_pos].query_id))
      FlushOne();
    // The ring is full: the oldest query's slot is needed now.
    if (m_query_count == kQueryCount)
      FlushOne();
  }

  if (!IsMeasured(group))
    return;

  // The first free slot follows the queries in flight: read position 510 with 5 in flight gives
  // 515 % 512 = 3.
  ActiveQuery& entry = m_query_buffer[(m_query_read_pos + m_query_count) % kQueryCount];
  entry.query_group = static_cast<u32>(group);
  BeginQuery(entry.query_id);
  m_query_count++;
}

void PerfQuery::DisableQuery(PerfQueryGroup group)
{
  // The group must be the one given to EnableQuery, so that begin and end stay paired.
  if (IsMeasured(group))
    EndQuery();
}

void PerfQuery::ResetQuery()
{
  // Queries in flight are dropped unread. The read position can stay where it is, since new slots
  // are counted from it.
  m_query_count = 0;
  for (std::atomic<u32>& result : m_results)
    result = 0;
}

// Reports only what has been read back; call FlushResults first to include the queries in flight.
u32 PerfQuery::GetQueryResult(PerfQueryType type)
{
  switch (type)
  {
  case PerfQueryType::ZCompInputZCompLoc:
  case PerfQueryType::ZCompOutputZCompLoc:
    return m_results[0] / 4;
  case PerfQueryType::ZCompInput:
  case PerfQueryType::ZCompOutput:
    return m_results[1] / 4;
  case PerfQueryType::BlendInput:
    return (m_results[0] + m_results[1]) / 4;
  case PerfQueryType::EFBCopyClocks:
    return m_results[2] / 4;
  default:
    return 0;
  }
}

void PerfQuery::FlushResults()
{
  while (m_query_count > 0)
    FlushOne();
}

bool PerfQuery::IsFlushed() const
{
  return m_query_count == 0;
}

// ES 3.0 has no GL_SAMPLES_PASSED target. The choice is kept because glBeginQuery and glEndQuery
// must name the same target.
QueryObjectPerfQuery::QueryObjectPerfQuery(bool is_gles)
    : m_query_type(is_gles ? GL_ANY_SAMPLES_PASSED : GL_SAMPLES_PASSED)
{
  for (ActiveQuery& query : m_query_buffer)
    glGenQueries(1, &query.query_id);
}

QueryObjectPerfQuery::~QueryObjectPerfQuery()
{
  for (ActiveQuery& query : m_query_buffer)
    glDeleteQueries(1, &query.query_id);
}

void QueryObjectPerfQuery::BeginQuery(u32 query_id)
{
  glBeginQuery(m_query_type, query_id);
}

void QueryObjectPerfQuery::EndQuery()
{
  glEndQuery(m_query_type);
}

bool QueryObjectPerfQuery::IsResultAvailable(u32 query_id)
{
  GLuint available = GL_FALSE;
  glGetQueryObjectuiv(query_id, GL_QUERY_RESULT_AVAILABLE, &available);
  return available != GL_FALSE;
}

u32 QueryObjectPerfQuery::ReadResult(u32 query_id)
{
  GLuint result = 0;
  glGetQueryObjectuiv(query_id, GL_QUERY_RESULT, &result);
  return result;
}

// GL_SAMPLES_PASSED counts samples, not pixels: at 4 samples per pixel, 1000 becomes 250.
u64 QueryObjectPerfQuery::ScaleResult(u64 scaled) const
{
  const u32 samples = g_active_config.iMultisamples;
  return samples > 1 ? scaled / samples : scaled;
}

NVOcclusionPerfQuery::NVOcclusionPerfQuery()
{
  for (ActiveQuery& query : m_query_buffer)
    glGenOcclusionQueriesNV(1, &query.query_id);
}

NVOcclusionPerfQuery::~NVOcclusionPerfQuery()
{
  for (ActiveQuery& query : m_query_buffer)
    glDeleteOcclusionQueriesNV(1, &query.query_id);
}

void NVOcclusionPerfQuery::BeginQuery(u32 query_id)
{
  glBeginOcclusionQueryNV(query_id);
}

void NVOcclusionPerfQuery::EndQuery()
{
  glEndOcclusionQueryNV();
}

bool NVOcclusionPerfQuery::IsResultAvailable(u32 query_id)
{
  GLuint available = GL_FALSE;
  glGetOcclusionQueryuivNV(query_id, GL_PIXEL_COUNT_AVAILABLE_NV, &available);
  return available != GL_FALSE;
}

u32 NVOcclusionPerfQuery::ReadResult(u32 query_id)
{
  GLuint result = 0;
  glGetOcclusionQueryuivNV(query_id, GL_PIXEL_COUNT_NV, &result);
  return result;
}
} // namespace OGL
