/*
 * Splits each frame of a recorded FIFO into parts: runs of commands, runs of primitives and EFB
 * copies. AnalyzeFrames feeds one command at a time to the decoder, whose callbacks track the CP
 * state and note what was seen; OnCommand then turns those notes into boundary flags that the loop
 * uses to close parts. One analyzer serves all frames, so CP state carries over and frames must be
 * taken in order.
 */
#include "Core/FifoPlayer/FifoAnalyzer.h"

#include "Common/Assert.h"
#include "VideoCommon/FifoLog/FifoDataFile.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Vertex/VertexLoaderBase.h"

FifoPlaybackAnalyzer::FifoPlaybackAnalyzer(VideoCommon::ConsoleServices& console, const u32* cpmem)
    : m_console(console), m_cpmem(cpmem)
{
}

void FifoPlaybackAnalyzer::AnalyzeFrames(VideoCommon::ConsoleServices& console,
                                         const FifoDataFile& file,
                                         std::vector<AnalyzedFrame>& frame_info)
{
  FifoPlaybackAnalyzer analyzer(console, file.GetCPMem());
  // Clearing before the resize discards parts left from an earlier analysis.
  frame_info.clear();
  frame_info.resize(file.GetFrameCount());

  for (u32 frame_idx = 0; frame_idx < file.GetFrameCount(); ++frame_idx)
  {
    const FifoFrameInfo& frame = file.GetFrame(frame_idx);
    AnalyzedFrame& analyzed = frame_info[frame_idx];
    const u32 size = static_cast<u32>(frame.fifo_data.size());
    u32 part_start = 0;
    u32 offset = 0;
    CPState cpmem = analyzer.m_cpmem;

    while (offset < size)
    {
      const u8* data = frame.fifo_data.data() + offset;
      const u32 cmd_size = OpcodeDecoder::RunCommand(data, size - offset, analyzer);
      // A size of zero would never advance the offset; after this break the asserts below see the
      // undecoded rest.
      if (cmd_size == 0)
        break;
      analyzer.OnCommand(data, cmd_size);

      if (analyzer.m_start_of_primitives)
      {
        analyzed.AddPart(FramePartKind::Commands, part_start, offset, analyzer.m_cpmem);
        // Saved because a run's end shows only at the next command, which may already have changed
        // the state. With primitives at bytes 100 to 179 and a CP load at 180, the run is closed
        // after that load was decoded.
        cpmem = analyzer.m_cpmem;
        part_start = offset;
      }
      if (analyzer.m_end_of_primitives)
      {
        // The vertex state the run was drawn with, not the one after it.
        analyzed.AddPart(FramePartKind::Primitives, part_start, offset, cpmem);
        part_start = offset;
      }
      offset += cmd_size;
      if (analyzer.m_efb_copy)
      {
        analyzed.AddPart(FramePartKind::EfbCopy, part_start, offset, analyzer.m_cpmem);
        part_start = offset;
      }
    }

    ASSERT(part_start == frame.fifo_data.size());
    ASSERT(offset == frame.fifo_data.size());
  }
}

void FifoPlaybackAnalyzer::OnCP(u8 command, u32 value)
{
  LoadCPReg(m_console, m_cpmem, command, value);
}

void FifoPlaybackAnalyzer::OnBP(u8 command, u32)
{
  if (command == BPMEM_TRIGGER_EFB_COPY)
    m_is_copy = true;
}

void FifoPlaybackAnalyzer::OnCommand(const u8*, u32)
{
  m_start_of_primitives = false;
  m_end_of_primitives = false;
  m_efb_copy = false;
  // A NOP leaves m_was_primitive alone, so one between two draws does not split the run.
  if (!m_is_nop)
  {
    if (m_is_primitive && !m_was_primitive)
      m_start_of_primitives = true;
    else if (m_was_primitive && !m_is_primitive)
      m_end_of_primitives = true;
    else if (m_is_copy)
      m_efb_copy = true;
    m_was_primitive = m_is_primitive;
  }
  // Cleared for the next command; a leftover copy flag would make later commands look like copies.
  m_is_primitive = false;
  m_is_copy = false;
  m_is_nop = false;
}

// Depends on the CP state gathered so far, so the loads before a draw must have passed through
// OnCP first.
u32 FifoPlaybackAnalyzer::GetVertexSize(u8 vat)
{
  return VertexLoaderBase::GetVertexSize(m_cpmem.vtx_desc, m_cpmem.vtx_attr[vat]);
}
