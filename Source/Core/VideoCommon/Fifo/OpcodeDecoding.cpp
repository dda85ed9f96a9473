/*
 * Runs decoded commands through one callback template in two passes. The GPU pass changes the main
 * CP, XF and BP state, runs vertices and counts statistics, while the preprocess pass keeps its
 * own CP state and calls the preprocess variants. Handlers add to a cycle estimate that Run hands
 * back. In deterministic mode the preprocess pass pushes display lists into the aux FIFO and the
 * GPU pass pops them, so both passes have to meet the same lists in the same order with the same
 * sizes.
 */
#include "VideoCommon/Fifo/OpcodeDecoding.h"

#include "Common/Logging/Log.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Fifo/FifoRecorder.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Registers/XFStructs.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"

namespace OpcodeDecoder
{
namespace
{
template <bool is_preprocess> class RunCallback final : public Callback
{
public:
  explicit RunCallback(VideoCommon::ConsoleServices& console) : m_console(console) {}

  void OnXF(u16 address, u8 count, const u8* data) override
  {
    // Four words cost 18 + 6 * 4 = 42 cycles; the preprocess pass counts them too but loads
    // nothing.
    m_cycles += 18 + 6 * count;
    if constexpr (!is_preprocess)
    {
      LoadXFReg(m_console, address, count, data);
      ++g_stats.this_frame.num_xf_loads;
    }
  }

  void OnCP(u8 command, u32 value) override
  {
    m_cycles += 12;
    const u8 group = command & 0xF0;
    if constexpr (is_preprocess)
    {
      // Groups 0x50 and 0x60 set all eight dirty bits, while 0x70 to 0x90 set one, picked by the
      // low three bits: command 0x72 sets bit 2.
      if (group == 0x50 || group == 0x60)
        VertexLoaderManager::s_preprocess_group_dirty = 0xFF;
      else if (group == 0x70 || group == 0x80 || group == 0x90)
        VertexLoaderManager::s_preprocess_group_dirty |= 1u << (command & 7);
      LoadCPReg(m_console, g_preprocess_cp_state, command, value);
    }
    else
    {
      // The dirty marks and XF notices come before LoadCPReg, so the matrix setters run while the
      // main CP state still holds the previous value.
      XFStateManager& xf_state = m_console.GetXFStateManager();
      switch (group)
      {
      case 0x30:
        VertexLoaderManager::s_check_configuration = true;
        xf_state.SetTexMatrixChangedA(value);
        break;
      case 0x40:
        VertexLoaderManager::s_check_configuration = true;
        xf_state.SetTexMatrixChangedB(value);
        break;
      case 0x50:
      case 0x60:
        VertexLoaderManager::s_main_group_dirty = 0xFF;
        VertexLoaderManager::s_array_bases_dirty = true;
        VertexLoaderManager::s_check_configuration = true;
        break;
      case 0x70:
      case 0x80:
      case 0x90:
        VertexLoaderManager::s_main_group_dirty |= 1u << (command & 7);
        VertexLoaderManager::s_check_configuration = true;
        break;
      case 0xA0:
        VertexLoaderManager::s_array_bases_dirty = true;
        break;
      default:
        break;
      }
      ++g_stats.this_frame.num_cp_loads;
      LoadCPReg(m_console, g_main_cp_state, command, value);
    }
  }

  void OnBP(u8 command, u32 value) override
  {
    m_cycles += 12;
    if constexpr (is_preprocess)
    {
      // m_cycles already includes this command: after a run of two NOPs, 12 cycles, a BP load
      // passes on 24.
      LoadBPRegPreprocess(m_console, command, value, static_cast<int>(m_cycles));
    }
    else
    {
      LoadBPReg(m_console, command, value, static_cast<int>(m_cycles));
      ++g_stats.this_frame.num_bp_loads;
    }
  }

  void OnIndexedLoad(u32 array, u32 index, u16 address, u8 size) override
  {
    m_cycles += 6;
    if constexpr (is_preprocess)
      PreprocessIndexedXF(m_console, array, index, address, size);
    else
      LoadIndexedXF(m_console, array, index, address, size);
  }

  void OnPrimitiveCommand(Primitive primitive, u8 vat, u32 vertex_size, u16 num_vertices,
                          const u8* vertex_data) override
  {
    m_cycles += 6 + 12 * u32{num_vertices};
    const int bytes = VertexLoaderManager::RunVertices<is_preprocess>(m_console, vat, primitive,
                                                                      num_vertices, vertex_data);
    const int size = static_cast<int>(num_vertices * vertex_size);
    // RunCommand steps over the vertices by vertex_size, so if the loader consumed another amount,
    // the next command would be looked for at the wrong offset.
    ASSERT(bytes == size);
  }

  void OnDisplayList(u32 address, u32 size) override
  {
    m_cycles += 6;
    // Both passes ignore a nested call before touching the aux FIFO, which keeps pushes and pops
    // matched.
    if (m_in_display_list)
    {
      WARN_LOG_FMT(VIDEO, "recursive display list detected");
      return;
    }
    m_in_display_list = true;

    Fifo::FifoManager& fifo = m_console.GetFifo();
    if constexpr (is_preprocess)
    {
      // A list without memory behind it still fills its place in the aux FIFO, as the GPU
      // pass takes exactly that many bytes for it.
      const u8* list = m_console.GetPointerForRange(address, size);
      // Pushed before the list runs, because the GPU pass pops the list before running its
      // commands.
      fifo.PushFifoAuxBuffer(list, size);
      if (list)
        RunCommands(list, list + size, *this);
    }
    else
    {
      const u8* list;
      if (fifo.UseDeterministicGPUThread())
        list = static_cast<const u8*>(fifo.PopFifoAuxBuffer(size));
      else
        list = m_console.GetPointerForRange(address, size);
      if (list)
      {
        // The two swaps must stay paired around the list, or later commands would be counted in
        // the other set of counters.
        g_stats.SwapDisplayListCounters();
        RunCommands(list, list + size, *this);
        g_stats.SwapDisplayListCounters();
        ++g_stats.this_frame.num_dlists_called;
      }
    }
    m_in_display_list = false;
  }

  void OnNop(u32 count) override { m_cycles += 6 * count; }

  void OnUnknown(u8 opcode, const u8* data) override
  {
    // RunCommand has no branch for these two one-byte commands, so they arrive here as unknown and
    // just cost time.
    if (opcode == static_cast<u8>(Opcode::GX_CMD_UNKNOWN_METRICS) ||
        opcode == static_cast<u8>(Opcode::GX_CMD_INVL_VC))
    {
      m_cycles += 6;
      return;
    }
    m_console.GetCommandProcessor().HandleUnknownOpcode(opcode, data, is_preprocess);
    m_cycles += 1;
  }

  void OnCommand(const u8* data, u32 size) override
  {
    ASSERT(size >= 1);
    if constexpr (!is_preprocess)
    {
      // This runs after the command's handler, so the state the recorder measures against is
      // already updated, and a list's contents have been recorded by the time the call itself
      // arrives.
      if (FifoRecorder::IsRecording() && data[0] != static_cast<u8>(Opcode::GX_CMD_CALL_DL))
        m_console.GetFifoRecorder().WriteGPCommand(data, size);
    }
  }

  CPState& GetCPState() override { return is_preprocess ? g_preprocess_cp_state : g_main_cp_state; }

  u32 GetVertexSize(u8 vat) override
  {
    return VertexLoaderManager::GetVertexSize(m_console, vat, is_preprocess);
  }

  VideoCommon::ConsoleServices& m_console;
  u32 m_cycles = 0;
  bool m_in_display_list = false;
};

template <bool is_preprocess>
const u8* Run(VideoCommon::ConsoleServices& console, const u8* start, const u8* end, u32* cycles)
{
  RunCallback<is_preprocess> callback(console);
  // `stop` is the first byte of an incomplete command, or `end` if nothing was left over.
  const u8* const stop = RunCommands(start, end, callback);
  if (cycles)
    *cycles = callback.m_cycles;
  return stop;
}
} // namespace

const u8* RunFifo(VideoCommon::ConsoleServices& console, const u8* start, const u8* end,
                  u32* cycles)
{
  return Run<false>(console, start, end, cycles);
}

const u8* RunPreprocess(VideoCommon::ConsoleServices& console, const u8* start, const u8* end,
                        u32* cycles)
{
  return Run<true>(console, start, end, cycles);
}
} // namespace OpcodeDecoder
