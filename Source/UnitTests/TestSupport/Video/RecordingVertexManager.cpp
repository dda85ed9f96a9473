#include "TestSupport/Video/RecordingVertexManager.h"

RecordingVertexManager::WritableRegion
RecordingVertexManager::PrepareForAdditionalData(OpcodeDecoder::Primitive primitive, u32 count,
                                                 u32 stride, bool cull_all)
{
  requests.push_back({primitive, count, stride, cull_all});
  return VertexManagerBase::PrepareForAdditionalData(primitive, count, stride, cull_all);
}

std::vector<u16> RecordingVertexManager::BatchIndices() const
{
  const u16* start = m_cpu_index_buffer.get();
  return {start, start + m_index_generator.GetIndexLen()};
}

void RecordingVertexManager::ResetBuffer(u32 vertex_stride)
{
  ++buffer_resets;
  VertexManagerBase::ResetBuffer(vertex_stride);
}

void RecordingVertexManager::CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices,
                                          u32* out_base_vertex, u32* out_base_index)
{
  commits.push_back({num_vertices, vertex_stride, num_indices});
  VertexManagerBase::CommitBuffer(num_vertices, vertex_stride, num_indices, out_base_vertex,
                                  out_base_index);
}
