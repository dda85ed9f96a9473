#pragma once

// What the real path did with each primitive run while it was attached to the recording vertex
// manager: the CP state the run used, the guest memory its indexed arrays read, and the host
// vertices, declaration and indices the batch received. Paired with the primitive commands the
// FIFO recorder kept (their raw vertex bytes), it becomes a case file of the Python reference
// decoder.

#include <span>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

class RecordingVertexManager;

class VertexCapture
{
public:
  // Watches the manager's runs until stopped.
  explicit VertexCapture(RecordingVertexManager& manager);
  ~VertexCapture();
  VertexCapture(const VertexCapture&) = delete;
  VertexCapture& operator=(const VertexCapture&) = delete;

  // Takes the last run and lets the manager go.
  void Stop();

  // A copy of guest memory from an indexed array's base, clipped at the end of its memory.
  struct Window
  {
    u32 array;
    u32 address;
    const u8* host;
    std::vector<u8> data;
  };
  struct Run
  {
    OpcodeDecoder::Primitive primitive{};
    u32 count = 0;
    CPState cp{};
    // As far as the largest index can reach; trimmed to the indices used once paired.
    std::vector<Window> windows{};
    VertexDeclaration declaration{};
    u32 base_vertex = 0;
    bool restart = false;
    bool vs_expansion = false;
    u32 written = 0;
    std::vector<u8> vertices{};
    std::vector<u16> indices{};
    // Filled when paired with its command.
    u8 vat = 0;
    std::vector<u8> guest_vertices{};
  };

  // Called by the vertex manager: a run of count vertices is about to be loaded into the batch.
  void BeginRun(const RecordingVertexManager& manager, OpcodeDecoder::Primitive primitive,
                u32 count);
  // The open run, if any, has been loaded completely; nothing has replaced it yet.
  void EndRun(const RecordingVertexManager& manager);

  const std::vector<Run>& Runs() const { return m_runs; }

  // Pairs the runs, in order, with the primitive commands among the recorded commands and gives
  // the case file; an error text instead when they do not match.
  struct Cases
  {
    std::string json;
    std::string error;
  };
  Cases ToReferenceCases(std::span<const u8> commands);

private:
  RecordingVertexManager* m_manager;
  std::vector<Run> m_runs;
  bool m_open = false;
  std::size_t m_start_offset = 0;
  std::size_t m_start_indices = 0;
};
