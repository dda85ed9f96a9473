/*
 * Builds the frames of a FIFO log out of executed commands and the guest memory they read.
 * WriteGPCommand first runs a command through CommandAnalyzer, which calls back into UseMemory for
 * indexed loads and vertex arrays, and then appends the bytes to m_fifo_data. UseMemory compares a
 * range with a shadow copy and adds an update to m_current_frame when they differ. Ending a frame
 * just sets a flag, so it is the next WriteGPCommand that hands the frame to m_file, under
 * m_mutex. StartRecording has to come first, because the skip flags start out set and the shadows
 * empty.
 */
#include "VideoCommon/Fifo/FifoRecorder.h"

#include <algorithm>
#include <cstring>

#include "Common/MsgHandler.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFStructs.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

std::atomic<bool> FifoRecorder::s_recording{false};

namespace
{
// Sizes commands and records the guest memory they read outside the texture cache: the ranges of
// indexed XF loads and the vertex arrays primitives index. The GPU pass has already applied the
// commands, so the main CP state is the one each command was decoded with.
class CommandAnalyzer final : public OpcodeDecoder::Callback
{
public:
  explicit CommandAnalyzer(FifoRecorder& recorder) : m_recorder(recorder) {}

  void OnXF(u16, u8, const u8*) override {}
  void OnCP(u8, u32) override {}
  void OnBP(u8, u32) override {}
  void OnIndexedLoad(u32 array, u32 index, u16, u8 size) override
  {
    // `size` counts 32-bit words, so a 12-word load covers 48 bytes.
    m_recorder.UseMemory(IndexedAddress(g_main_cp_state, array, index), size * 4u,
                         MemoryUpdate::XF_DATA);
  }
  void OnPrimitiveCommand(OpcodeDecoder::Primitive, u8 vat, u32, u16 num_vertices,
                          const u8* vertex_data) override
  {
    const auto reads = VertexLoaderBase::GetIndexedArrayReads(
        g_main_cp_state.vtx_desc, g_main_cp_state.vtx_attr[vat], vertex_data, num_vertices);
    for (const VertexLoaderBase::IndexedArrayRead& read : reads)
    {
      // The range runs from the array base to the end of the highest element: with stride 16,
      // highest index 9 and 12-byte elements, 16 * 9 + 12 = 156 bytes.
      const u64 bytes =
          static_cast<u64>(g_main_cp_state.array_strides[read.array]) * read.highest_index +
          read.element_bytes;
      m_recorder.UseMemoryUpToItsEnd(g_main_cp_state.array_bases[read.array], bytes,
                                     MemoryUpdate::VERTEX_STREAM);
    }
  }
  void OnDisplayList(u32, u32) override {}
  void OnNop(u32) override {}
  void OnUnknown(u8, const u8*) override {}
  void OnCommand(const u8*, u32) override {}
  CPState& GetCPState() override { return g_main_cp_state; }
  u32 GetVertexSize(u8 vat) override
  {
    return VertexLoaderBase::GetVertexSize(g_main_cp_state.vtx_desc, g_main_cp_state.vtx_attr[vat]);
  }

private:
  FifoRecorder& m_recorder;
};
} // namespace

FifoRecorder::FifoRecorder(VideoCommon::ConsoleServices& console)
    : m_console(console), m_analyzer(std::make_unique<CommandAnalyzer>(*this))
{
}

FifoRecorder::~FifoRecorder() = default;

void FifoRecorder::StartRecording(std::unique_ptr<FifoDataFile> log)
{
  {
    std::lock_guard lock(m_mutex);
    m_file = std::move(log);
  }
  m_fifo_data.clear();
  m_current_frame = {};
  m_frame_ended = false;
  // Nothing counts as recorded yet: the first read of any range that holds data records it.
  m_ram.live = m_console.GetSpanForAddress(0);
  // Off Wii the empty span leaves m_exram.copy empty too, and UseMemory then turns away ranges
  // with the 0x10000000 bit.
  m_exram.live = m_console.IsWii() ? m_console.GetSpanForAddress(0x10000000) : std::span<u8>();
  m_ram.copy.assign(m_ram.live.size(), 0);
  m_exram.copy.assign(m_exram.live.size(), 0);
  m_skip_next_data = false;
  m_skip_future_data = false;
  s_recording.store(true, std::memory_order_relaxed);
}

std::unique_ptr<FifoDataFile> FifoRecorder::StopRecording()
{
  s_recording.store(false, std::memory_order_relaxed);
  m_skip_next_data = true;
  m_skip_future_data = true;
  // With the copies empty, the bounds test in UseMemory rejects further ranges.
  m_ram = {};
  m_exram = {};
  std::lock_guard lock(m_mutex);
  return std::move(m_file);
}

u32 FifoRecorder::GetFrameCount() const
{
  std::lock_guard lock(m_mutex);
  return m_file ? m_file->GetFrameCount() : 0;
}

void FifoRecorder::WriteGPCommand(const u8* data, u32 size)
{
  if (!m_skip_next_data)
  {
    // Analysis has to precede the append: UseMemory stamps updates with m_fifo_data.size(), so
    // with 100 bytes kept, the updates of the next command get position 100, its first byte.
    const u32 analyzed = OpcodeDecoder::RunCommand(data, size, *m_analyzer);
    if (analyzed != 0)
      m_analyzer->OnCommand(data, analyzed);
    // A mismatch raises an alert, but the given bytes are still kept whole.
    if (analyzed != size)
    {
      PanicAlertFmtT(VIDEO,
                     "FifoRecorder: Expected command to be {} bytes long, we were given {} "
                     "bytes",
                     analyzed, size);
    }
    m_fifo_data.insert(m_fifo_data.end(), data, data + size);
  }

  // The command just appended belongs to the frame being closed. If nothing has been kept, the
  // flag stays set until a command is.
  if (m_frame_ended && !m_fifo_data.empty())
  {
    m_current_frame.fifo_data = m_fifo_data;
    const CommandProcessor::CPFifo& fifo = m_console.GetCommandProcessor().GetFifo();
    m_current_frame.fifo_start = fifo.CPBase.load();
    m_current_frame.fifo_end = fifo.CPEnd.load();
    {
      std::lock_guard lock(m_mutex);
      // m_file is null once StopRecording has handed the log back; the frame is then dropped.
      if (m_file)
        m_file->AddFrame(m_current_frame);
    }
    m_current_frame.memory_updates.clear();
    m_fifo_data.clear();
    m_frame_ended = false;
  }

  m_skip_next_data = m_skip_future_data;
}

void FifoRecorder::UseMemory(u32 address, u32 size, MemoryUpdate::Type type, bool shadow_only)
{
  // The memory's own report covers a range that no memory holds whole.
  const u8* const live = m_console.GetPointerForRange(address, size);
  if (live == nullptr || size == 0)
    return;
  Shadow& shadow = (address & 0x10000000) != 0 ? m_exram : m_ram;
  if (live < shadow.live.data() || live + size > shadow.live.data() + shadow.copy.size())
    return;
  u8* const copy = shadow.copy.data() + (live - shadow.live.data());

  if (!shadow_only && std::memcmp(copy, live, size) == 0)
    return;
  // A shadow-only call stops after this refresh, so a later read of bytes the GPU wrote compares
  // equal and adds no update.
  std::memcpy(copy, live, size);
  if (shadow_only)
    return;

  MemoryUpdate& update = m_current_frame.memory_updates.emplace_back();
  update.fifo_position = static_cast<u32>(m_fifo_data.size());
  update.address = address;
  update.type = type;
  update.data.assign(live, live + size);
}

void FifoRecorder::UseMemoryUpToItsEnd(u32 address, u64 size, MemoryUpdate::Type type)
{
  // A high index reads past the memory's end as the loaders do: only the bytes that exist count.
  const std::span<u8> region = m_console.GetSpanForAddress(address);
  const u8* const start = m_console.GetPointerForRange(address, 1);
  if (start == nullptr || region.empty())
    return;
  // If 64 bytes remain before the end of the memory and 156 are asked for, 64 are recorded.
  const u64 room = static_cast<u64>(region.data() + region.size() - start);
  UseMemory(address, static_cast<u32>(std::min(size, room)), type);
}
