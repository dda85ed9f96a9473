/*
 * Collects GX commands into one byte buffer while recording is on. StartRecording empties the
 * buffer and clears the skip flags, the decoder passes in complete commands through
 * WriteGPCommand, and StopRecording sets the flags again but leaves the buffer to be read.
 */
#include "VideoCommon/FifoRecorder.h"

#include "Common/MsgHandler.h"
#include "VideoCommon/CPMemory.h"
#include "VideoCommon/OpcodeDecoding.h"
#include "VideoCommon/VertexLoaderBase.h"

std::atomic<bool> FifoRecorder::s_recording{false};

namespace
{
// Sizes commands and nothing more: the GPU pass has already applied them, so the main CP state
// is the one each primitive command was decoded with.
class CommandAnalyzer final : public OpcodeDecoder::Callback
{
public:
  void OnXF(u16, u8, const u8*) override {}
  void OnCP(u8, u32) override {}
  void OnBP(u8, u32) override {}
  void OnIndexedLoad(u32, u32, u16, u8) override {}
  void OnPrimitiveCommand(OpcodeDecoder::Primitive, u8, u32, u16, const u8*) override {}
  void OnDisplayList(u32, u32) override {}
  void OnNop(u32) override {}
  void OnUnknown(u8, const u8*) override {}
  void OnCommand(const u8*, u32) override {}
  CPState& GetCPState() override { return g_main_cp_state; }
  // A primitive command's length depends on its vertex size, so this has to use the descriptor and
  // attribute table the GPU pass used.
  u32 GetVertexSize(u8 vat) override
  {
    return VertexLoaderBase::GetVertexSize(g_main_cp_state.vtx_desc, g_main_cp_state.vtx_attr[vat]);
  }
};
} // namespace

FifoRecorder::FifoRecorder() : m_analyzer(std::make_unique<CommandAnalyzer>()) {}

// Defined here, where the callback type is complete, as the unique_ptr's deleter needs.
FifoRecorder::~FifoRecorder() = default;

void FifoRecorder::StartRecording()
{
  m_fifo_data.clear();
  m_skip_next_data = false;
  m_skip_future_data = false;
  s_recording.store(true, std::memory_order_relaxed);
}

void FifoRecorder::StopRecording()
{
  s_recording.store(false, std::memory_order_relaxed);
  // Set directly, so that a command still arriving after the stop is dropped too.
  m_skip_next_data = true;
  m_skip_future_data = true;
}

void FifoRecorder::WriteGPCommand(const u8* data, u32 size)
{
  if (!m_skip_next_data)
  {
    const u32 analyzed = OpcodeDecoder::RunCommand(data, size, *m_analyzer);
    if (analyzed != 0)
      m_analyzer->OnCommand(data, analyzed);
    // A mismatch only raises the alert: if 3 of 5 bytes are analyzed, all 5 are still kept.
    if (analyzed != size)
    {
      PanicAlertFmtT(VIDEO,
                     "FifoRecorder: Expected command to be {} bytes long, we were given {} "
                     "bytes",
                     analyzed, size);
    }
    m_fifo_data.insert(m_fifo_data.end(), data, data + size);
  }
  m_skip_next_data = m_skip_future_data;
}
