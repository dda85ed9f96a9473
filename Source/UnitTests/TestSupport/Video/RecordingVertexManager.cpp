/*
 * Notes each request, buffer reset and commit, then passes it to VertexManagerBase, which does the
 * real batching. An optional capture is told where each run begins and ends; a run is closed
 * before the base can reset or commit the buffer holding it. Utility uniforms are only recorded.
 */
#include "TestSupport/Video/RecordingVertexManager.h"

#include "TestSupport/Video/VertexCapture.h"

RecordingVertexManager::WritableRegion
RecordingVertexManager::PrepareForAdditionalData(OpcodeDecoder::Primitive primitive, u32 count,
                                                 u32 stride, bool cull_all)
{
  requests.push_back({primitive, count, stride, cull_all});
  if (on_run)
    on_run(primitive);
  // The previous run is complete now, and still in the batch until the base resets it.
  if (capture)
    capture->EndRun(*this);
  const WritableRegion region =
      VertexManagerBase::PrepareForAdditionalData(primitive, count, stride, cull_all);
  // Begun after the base call, because a reset inside that call would close the new run at once.
  // EndRun also arrives when no run is open, as on the first request.
  if (capture && region.current)
    capture->BeginRun(*this, primitive, count);
  return region;
}

std::vector<u16> RecordingVertexManager::BatchIndices() const
{
  const u16* start = m_cpu_index_buffer.get();
  return {start, start + m_index_generator.GetIndexLen()};
}

void RecordingVertexManager::ResetBuffer(u32 vertex_stride)
{
  ++buffer_resets;
  if (capture)
    capture->EndRun(*this);
  VertexManagerBase::ResetBuffer(vertex_stride);
}

void RecordingVertexManager::CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                                          u32* out_base_vertex, u32* out_base_index)
{
  commits.push_back({num_vertices, vertex_stride, num_indices});
  if (capture)
    capture->EndRun(*this);
  VertexManagerBase::CommitBuffer(num_vertices, vertex_stride, num_indices, out_base_vertex,
                                  out_base_index);
}

void RecordingVertexManager::UploadUtilityUniforms(const void* data, u32 data_size)
{
  const u8* bytes = static_cast<const u8*>(data);
  // Copied, since the caller's data need not outlive the call.
  utility_uniforms.emplace_back(bytes, bytes + data_size);
}
