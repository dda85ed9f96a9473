#pragma once

#include <functional>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

class VertexCapture;

// A backend's vertex manager on the base's CPU buffers that records what the batching asks of
// it and lets tests read the batch it holds.
class RecordingVertexManager final : public VertexManagerBase
{
public:
  struct Request
  {
    OpcodeDecoder::Primitive primitive;
    u32 count;
    u32 stride;
    bool cull_all;
    bool operator==(const Request&) const = default;
  };
  struct Commit
  {
    u32 num_vertices;
    u32 vertex_stride;
    u32 num_indices;
    bool operator==(const Commit&) const = default;
  };

  WritableRegion PrepareForAdditionalData(OpcodeDecoder::Primitive primitive, u32 count, u32 stride,
                                          bool cull_all) override;
  void UploadUtilityUniforms(const void* data, u32 data_size) override;

  // The open batch.
  std::vector<u16> BatchIndices() const;
  u32 BatchVertices() const { return m_index_generator.GetNumVerts(); }
  bool ExpandsLinesAndPoints() const { return m_index_generator.UsesVSExpansion(); }
  const u8* BatchStart() const { return m_base_buffer_pointer; }
  const u8* BatchCurrent() const { return m_cur_buffer_pointer; }

  const std::vector<u32>& ScheduledKicks() const { return m_scheduled_kicks; }
  u32 DrawCounter() const { return m_draw_counter; }
  bool PendingEFBCopyKick() const { return m_pending_efb_copy_kick; }
  void SetDepthSlope(const std::array<std::array<float, 3>, 3>& points)
  {
    VertexManagerBase::SetDepthSlope(points);
  }

  std::vector<Request> requests;
  // Batches opened in the backend's buffers.
  u32 buffer_resets = 0;
  std::vector<Commit> commits;
  // Each block of utility uniforms uploaded, byte for byte.
  std::vector<std::vector<u8>> utility_uniforms;
  // When set, sees every run the batching takes in, before and after the loader writes it.
  VertexCapture* capture = nullptr;
  // When set, called as each run arrives, while the register state is the run's.
  std::function<void(OpcodeDecoder::Primitive)> on_run;

protected:
  void ResetBuffer(u32 vertex_stride) override;
  void CommitBuffer(u32 num_vertices, u32 vertex_stride, u32 num_indices, u32* out_base_vertex,
                    u32* out_base_index) override;
};
