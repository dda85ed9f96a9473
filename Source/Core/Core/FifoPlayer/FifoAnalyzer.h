#pragma once

#include <vector>

#include "Common/CommonTypes.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"
#include "VideoCommon/Registers/CPMemory.h"

class FifoDataFile;
namespace VideoCommon
{
class ConsoleServices;
}

enum class FramePartKind : u32
{
  Commands = 0,
  Primitives = 1,
  EfbCopy = 2,
};

// A run of a frame's FIFO bytes [start, end), with the CP vertex state it was recorded under.
struct FramePart
{
  FramePart(FramePartKind kind_, u32 start_, u32 end_, const CPState& cpmem_)
      : kind(kind_), start(start_), end(end_), cpmem(cpmem_)
  {
  }

  FramePartKind kind;
  u32 start;
  u32 end;
  CPState cpmem;
};

struct AnalyzedFrame
{
  std::vector<FramePart> parts;
  // Parts of each kind, by FramePartKind.
  u32 part_type_counts[3] = {};

  void AddPart(FramePartKind kind, u32 start, u32 end, const CPState& cpmem)
  {
    parts.emplace_back(kind, start, end, cpmem);
    ++part_type_counts[static_cast<u32>(kind)];
  }
};

// Splits each frame of a log into command, primitive and EFB-copy parts, decoding it against
// its own copy of the CP state.
class FifoPlaybackAnalyzer final : public OpcodeDecoder::Callback
{
public:
  static void AnalyzeFrames(VideoCommon::ConsoleServices& console, const FifoDataFile& file,
                            std::vector<AnalyzedFrame>& frame_info);

  void OnXF(u16, u8, const u8*) override {}
  void OnCP(u8 command, u32 value) override;
  void OnBP(u8 command, u32 value) override;
  void OnIndexedLoad(u32, u32, u16, u8) override {}
  void OnPrimitiveCommand(OpcodeDecoder::Primitive, u8, u32, u16, const u8*) override
  {
    m_is_primitive = true;
  }
  void OnDisplayList(u32, u32) override {}
  void OnNop(u32) override { m_is_nop = true; }
  void OnUnknown(u8, const u8*) override {}
  void OnCommand(const u8* data, u32 size) override;
  CPState& GetCPState() override { return m_cpmem; }
  u32 GetVertexSize(u8 vat) override;

private:
  FifoPlaybackAnalyzer(VideoCommon::ConsoleServices& console, const u32* cpmem);

  VideoCommon::ConsoleServices& m_console;
  CPState m_cpmem;
  bool m_start_of_primitives = false;
  bool m_end_of_primitives = false;
  bool m_efb_copy = false;
  bool m_was_primitive = false;
  bool m_is_primitive = false;
  bool m_is_copy = false;
  bool m_is_nop = false;
};
