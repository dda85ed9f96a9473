/*
 * Carries writes from the command stream into transform memory while keeping drawing order intact.
 * LoadXFReg takes words from the stream and LoadIndexedXF takes them from a guest array; both
 * announce a change before they store it, so that vertices already queued are flushed with the old
 * values still in xfmem. XFRegWritten decides for each register whether to flush and what to mark.
 * With the deterministic GPU thread, PreprocessIndexedXF fetches the array data ahead of time and
 * LoadIndexedXF later takes it from the auxiliary buffer.
 */
#include "VideoCommon/Registers/XFStructs.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
void Flush()
{
  if (g_vertex_manager)
    g_vertex_manager->Flush();
}

u32 ReadWord(const u8* data, u32 index)
{
  u32 value;
  // Copying the bytes avoids any alignment demand on data. The swap turns the guest's big-endian
  // order around, so on a little-endian host the bytes 3F 80 00 00 give 0x3F800000, the float 1.0.
  std::memcpy(&value, data + 4 * index, 4);
  return Common::swap32(value);
}
} // namespace

u32 IndexedAddress(const CPState& state, u32 array, u32 index)
{
  // With a base of 0x1000 and a stride of 48, index 2 gives 0x1060.
  return state.array_bases[array] + state.array_strides[array] * index;
}

// Must run before the new value is stored: several cases compare it with the word still in xfmem,
// and the flush relies on the old contents.
void XFRegWritten(VideoCommon::ConsoleServices& console, u32 address, u32 value)
{
  XFStateManager& xf_state = console.GetXFStateManager();

  // The register blocks are handled ahead of the switch. They flush and mark on each write,
  // without checking whether the value differs.
  if (address >= XFMEM_SETTEXMTXINFO && address < XFMEM_SETTEXMTXINFO + 8)
  {
    Flush();
    xf_state.SetTexMatrixInfoChanged(static_cast<int>(address - XFMEM_SETTEXMTXINFO));
    return;
  }
  if (address >= XFMEM_SETPOSTMTXINFO && address < XFMEM_SETPOSTMTXINFO + 8)
  {
    Flush();
    xf_state.SetTexMatrixInfoChanged(static_cast<int>(address - XFMEM_SETPOSTMTXINFO));
    return;
  }
  if (address >= XFMEM_SETVIEWPORT && address < XFMEM_SETVIEWPORT + 6)
  {
    Flush();
    xf_state.SetViewportChanged();
    console.GetPixelShaderManager().SetViewportChanged();
    console.GetGeometryShaderManager().SetViewportChanged();
    return;
  }
  if (address >= XFMEM_SETPROJECTION && address <= XFMEM_SETPROJECTIONTYPE)
  {
    Flush();
    xf_state.SetProjectionChanged();
    console.GetGeometryShaderManager().SetProjectionChanged();
    return;
  }
  // These eight addresses lie between the two matrix info blocks; a write to them is reported as a
  // quirk and marks nothing.
  if (address >= 0x1048 && address < 0x1050)
  {
    ReportGameQuirk(GameQuirk::UsesUnknownXFCommand);
    return;
  }

  switch (address)
  {
  case XFMEM_ERROR:
  case XFMEM_DIAG:
  case XFMEM_STATE0:
  case XFMEM_STATE1:
  case XFMEM_CLOCK:
  case XFMEM_SETGPMETRIC:
    break;
  case XFMEM_CLIPDISABLE:
    if (value & 1)
      ReportGameQuirk(GameQuirk::SetsXFClipDisableBit0);
    if (value & 2)
      ReportGameQuirk(GameQuirk::SetsXFClipDisableBit1);
    if (value & 4)
      ReportGameQuirk(GameQuirk::SetsXFClipDisableBit2);
    break;
  case XFMEM_VTXSPECS:
    VertexLoaderManager::s_check_configuration = true;
    break;
  case XFMEM_SETNUMCHAN:
    // Only the low two bits decide whether to flush, so a write that changes just the upper bits
    // keeps the batch. The mark is set in either case.
    if ((xfmem[address] & 3) != (value & 3))
      Flush();
    xf_state.SetLightingConfigChanged();
    break;
  case XFMEM_SETCHAN0_AMBCOLOR:
  case XFMEM_SETCHAN1_AMBCOLOR:
  case XFMEM_SETCHAN0_MATCOLOR:
  case XFMEM_SETCHAN1_MATCOLOR:
    if (xfmem[address] != value)
    {
      Flush();
      // The four colour registers are consecutive, so the difference is 0 to 3 and serves as the
      // bit number: 0x100D gives 3.
      xf_state.SetMaterialColorChanged(static_cast<int>(address - XFMEM_SETCHAN0_AMBCOLOR));
    }
    break;
  case XFMEM_SETCHAN0_COLOR:
  case XFMEM_SETCHAN1_COLOR:
  case XFMEM_SETCHAN0_ALPHA:
  case XFMEM_SETCHAN1_ALPHA:
    if (xfmem[address] != (value & 0x7FFF))
      Flush();
    xf_state.SetLightingConfigChanged();
    break;
  case XFMEM_DUALTEX:
    if ((xfmem[address] & 1) != (value & 1))
      Flush();
    xf_state.SetTexMatrixInfoChanged(-1);
    break;
  case XFMEM_SETMATRIXINDA:
    // The setter compares, flushes and stores the value in g_main_cp_state itself, so no flush is
    // needed here. It also brings the command processor's copy of the index into line with this
    // register.
    xf_state.SetTexMatrixChangedA(value);
    VertexLoaderManager::s_check_configuration = true;
    break;
  case XFMEM_SETMATRIXINDB:
    xf_state.SetTexMatrixChangedB(value);
    VertexLoaderManager::s_check_configuration = true;
    break;
  case XFMEM_SETNUMTEXGENS:
    // A changed count ends the batch but sets no mark in the state manager.
    if ((xfmem[address] & 0xF) != (value & 0xF))
      Flush();
    break;
  default:
    ReportGameQuirk(GameQuirk::UsesUnknownXFCommand);
    WARN_LOG_FMT(VIDEO, "Unknown XF Reg: {:x}={:x}", address, value);
    break;
  }
}

void LoadXFReg(VideoCommon::ConsoleServices& console, u16 base_address, u8 transfer_size,
               const u8* data)
{
  if (base_address > XFMEM_REGISTERS_END)
  {
    WARN_LOG_FMT(VIDEO, "XF load base address past end of address space: {:x} {} bytes",
                 base_address, transfer_size);
    return;
  }

  // The size counts words. The sum is formed in a wider type than the 16-bit address, so it cannot
  // wrap.
  u32 end_address = base_address + transfer_size;
  if (end_address > XFMEM_REGISTERS_END)
  {
    WARN_LOG_FMT(VIDEO, "XF load ends past end of address space: {:x} {} bytes", base_address,
                 transfer_size);
    end_address = XFMEM_REGISTERS_END;
  }

  u32 address = base_address;
  u32 word = 0;
  // A load may start in memory and run on into the registers. With base 0xFFE and four words, two
  // go to memory here and the loop below sends the others to 0x1000 and 0x1001; word keeps its
  // place in the data.
  if (address < XFMEM_REGISTERS_START)
  {
    const u32 count = std::min<u32>(end_address, XFMEM_REGISTERS_START) - address;
    // Memory words are flushed and marked once for the whole run, even if the values are the same.
    Flush();
    console.GetXFStateManager().InvalidateXFRange(address, address + count);
    for (; word < count; ++word)
      xfmem[address + word] = ReadWord(data, word);
    address += count;
  }

  for (; address < end_address; ++address, ++word)
  {
    const u32 value = ReadWord(data, word);
    // The register is announced first and stored second, as XFRegWritten needs the old word.
    XFRegWritten(console, address, value);
    xfmem[address] = value;
  }
}

void LoadIndexedXF(VideoCommon::ConsoleServices& console, u32 array, u32 index, u16 address,
                   u16 size)
{
  Fifo::FifoManager& fifo = console.GetFifo();

  // A range without memory reads as zeros, on both sides of the deterministic split.
  static const std::array<u8, 16 * 4> kZeros{};
  const u8* source;
  // Each load takes one block from the buffer, even if the data then proves unchanged. Blocks must
  // therefore be pushed in the same order and with the same sizes as they are taken.
  if (fifo.UseDeterministicGPUThread())
    source = static_cast<const u8*>(fifo.PopFifoAuxBuffer(size * 4u));
  else
    source = console.GetPointerForRange(IndexedAddress(g_main_cp_state, array, index), size * 4u);
  if (!source)
    source = kZeros.data();

  const u32 first = address & 0xFFF;
  const u32 count = std::min<u32>(size, XFMEM_SIZE - first);
  for (u32 i = 0; i < count; ++i)
  {
    // Nothing happens while the words match, so loading the same matrix again does not break the
    // batch. The first difference flushes once, marks the full range and copies all of it, after
    // which the work is done.
    if (xfmem[first + i] == ReadWord(source, i))
      continue;
    Flush();
    console.GetXFStateManager().InvalidateXFRange(first, first + count);
    for (u32 j = 0; j < count; ++j)
      xfmem[first + j] = ReadWord(source, j);
    return;
  }
}

// The destination address is unused because this step just copies guest memory for later; xfmem is
// not touched.
void PreprocessIndexedXF(VideoCommon::ConsoleServices& console, u32 array, u32 index, u16, u16 size)
{
  // The address comes from the preprocess state, which holds the array bases as they stand at this
  // point of the preprocessing, not those of the main state.
  const u8* source =
      console.GetPointerForRange(IndexedAddress(g_preprocess_cp_state, array, index), size * 4u);
  console.GetFifo().PushFifoAuxBuffer(source, size * 4u);
}
