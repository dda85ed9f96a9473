/*
 * Appends the kind of each recorded call to one ordered list and, for kinds with arguments, an
 * entry to a list of their own. The nth call of such a kind therefore matches the nth entry of its
 * list. Each recording method holds the same lock for both appends, which keeps the lists in step
 * when several threads call in. Tests read the public lists directly and need that lock themselves
 * while another thread may still record.
 */
#include "TestSupport/Video/RecordingGfx.h"

#include <algorithm>
#include <mutex>
#include <utility>

void RecordingGfx::SetPipeline(const AbstractPipeline* pipeline)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::SetPipeline);
  pipelines_set.push_back(pipeline);
  // DrawIndexed copies this pointer into its record, which ties a draw to its pipeline. The
  // pointers are not owned, so after the pipeline is gone they are good for comparing only.
  current_pipeline = pipeline;
}

void RecordingGfx::SetScissorRect(const Rectangle& rect)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::SetScissorRect);
  scissors_set.push_back(rect);
}

void RecordingGfx::SetTexture(u32 index, const AbstractTexture* texture)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::SetTexture);
  textures_set.emplace_back(index, texture);
}

void RecordingGfx::SetSamplerState(u32 index, const SamplerState& state)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::SetSamplerState);
  samplers_set.emplace_back(index, state);
}

void RecordingGfx::SetViewport(float x, float y, float width, float height, float near_depth,
                               float far_depth)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::SetViewport);
  viewports_set.push_back({x, y, width, height, near_depth, far_depth});
}

void RecordingGfx::BeginUtilityDrawing()
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::BeginUtilityDrawing);
  // The call is recorded before the base runs, so whatever the base calls on this device in turn
  // lands after it in the list.
  AbstractGfx::BeginUtilityDrawing();
}

void RecordingGfx::EndUtilityDrawing()
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::EndUtilityDrawing);
  AbstractGfx::EndUtilityDrawing();
}

void RecordingGfx::SetFramebuffer(AbstractFramebuffer* framebuffer)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::SetFramebuffer);
  framebuffers_set.push_back(framebuffer);
  AbstractGfx::SetFramebuffer(framebuffer);
}

void RecordingGfx::SetAndDiscardFramebuffer(AbstractFramebuffer* framebuffer)
{
  // Appears in the records as a plain SetFramebuffer, with nothing to show the discard. The lock
  // is taken there.
  SetFramebuffer(framebuffer);
}

void RecordingGfx::SetAndClearFramebuffer(AbstractFramebuffer* framebuffer, const ClearColor&,
                                          float)
{
  // The clear colour and depth are not kept either; a test sees only which framebuffer was set.
  SetFramebuffer(framebuffer);
}

void RecordingGfx::Draw(u32 base_vertex, u32 num_vertices)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::Draw);
  // Unlike an indexed draw, this record does not hold the pipeline; it has to be worked out from
  // the order of the calls.
  draws.push_back({base_vertex, num_vertices});
}

void RecordingGfx::DrawIndexed(u32 base_index, u32 num_indices, u32 base_vertex)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::DrawIndexed);
  indexed_draws.push_back({base_index, num_indices, base_vertex, current_pipeline});
}

void RecordingGfx::Flush()
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::Flush);
}

std::unique_ptr<NativeVertexFormat>
RecordingGfx::CreateNativeVertexFormat(const VertexDeclaration& vtx_decl)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::CreateNativeVertexFormat);
  vertex_formats_created.push_back(vtx_decl);
  return NullGfx::CreateNativeVertexFormat(vtx_decl);
}

std::unique_ptr<AbstractPipeline> RecordingGfx::CreatePipeline(const AbstractPipelineConfig& config,
                                                               const void* cache_data,
                                                               std::size_t cache_data_length)
{
  const std::lock_guard lock(record_mutex);
  calls.push_back(Call::CreatePipeline);
  // With several threads creating pipelines, the order of this list depends on their timing.
  pipelines_created.push_back(config);
  return NullGfx::CreatePipeline(config, cache_data, cache_data_length);
}

void RecordingGfx::Clear()
{
  const std::lock_guard lock(record_mutex);
  // All lists are emptied together, or their entries would no longer line up with the calls. The
  // current pipeline is kept, since it is still bound: an indexed draw after this records it
  // although no SetPipeline is listed.
  calls.clear();
  pipelines_set.clear();
  indexed_draws.clear();
  draws.clear();
  vertex_formats_created.clear();
  pipelines_created.clear();
  framebuffers_set.clear();
  scissors_set.clear();
  viewports_set.clear();
  textures_set.clear();
  samplers_set.clear();
}

std::size_t RecordingGfx::Count(Call call) const
{
  // Reads the list without the lock, so call it when no other thread is recording.
  return static_cast<std::size_t>(std::count(calls.begin(), calls.end(), call));
}
