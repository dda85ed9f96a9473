/*
 * Runs the BP register writes of the emulated GPU. LoadBPReg merges a write with the old value
 * under the write mask, then BPWritten flushes pending vertices, stores the result in bpmem and
 * passes the change to the shader managers, texture memory or host state. Some registers are
 * commands instead, which start an EFB copy, load texture memory or signal the CPU, using
 * parameters stored by earlier writes. LoadBPRegPreprocess raises only the CPU signals, for the
 * deterministic GPU thread, and BPReload applies host state from bpmem again.
 */
#include "VideoCommon/Registers/BPStructs.h"

#include <algorithm>

#include "Common/Logging/Log.h"
#include "GameQuirks/GameQuirk.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Fifo/PixelEngine.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Statistics.h"
#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

namespace
{
// The embedded framebuffer's size in pixels, to which EFBCopy clamps its source rectangle.
constexpr u32 kEFBWidth = 640;
constexpr u32 kEFBHeight = 528;

// For these registers the write itself is the event, so BPWritten must act even when the value is
// the same as before. Two identical EFB copy triggers are two copies.
bool IsCommandRegister(u32 address)
{
  switch (address)
  {
  case BPMEM_SETDRAWDONE:
  case BPMEM_PE_TOKEN_ID:
  case BPMEM_PE_TOKEN_INT_ID:
  case BPMEM_TRIGGER_EFB_COPY:
  case BPMEM_CLEARBBOX1:
  case BPMEM_CLEARBBOX2:
  case BPMEM_CLEAR_PIXEL_PERF:
  case BPMEM_PRELOAD_MODE:
  case BPMEM_LOADTLUT0:
  case BPMEM_LOADTLUT1:
  case BPMEM_TEXINVALIDATE:
    return true;
  default:
    return false;
  }
}

// Lists the gaps in the register map. BPWritten asks twice: inside the texture range, which
// returns early, and in the default case for the rest.
bool IsUnknownRegister(u32 address)
{
  return address == 0x05 || address == 0x4C || (address >= 0x5A && address <= 0x5F) ||
         (address >= 0x6A && address <= 0x7F) || (address >= 0x9C && address <= 0x9F) ||
         (address >= 0xBC && address <= 0xBF) || address == 0xFF;
}

s32 SignExtend11(u32 value)
{
  // Moves bit 10 up to the sign bit and shifts back arithmetically: 0x3FF gives 1023, 0x400 gives
  // -1024 and 0x7FF gives -1.
  return static_cast<s32>(value << 21) >> 21;
}

// The GPU has flushed its pending EFB work before it signals the CPU.
void SignalPipelineDone()
{
  if (g_texture_cache)
  {
    // Pending copies must reach memory before the finish or token is raised, because the CPU may
    // read them as soon as it sees the signal.
    g_texture_cache->FlushEFBCopies();
    g_texture_cache->ResetUncachedBindings();
  }
  if (g_framebuffer_manager)
  {
    // The old peek data is dropped before the refresh, so later CPU reads of the framebuffer see
    // the finished drawing.
    g_framebuffer_manager->InvalidatePeekCache(false);
    g_framebuffer_manager->RefreshPeekCache();
  }
}

// The destination range must already lie inside texture memory, since only an empty size is
// handled here. TmemPreload does its own clamping before it calls.
void CopyToTexMem(VideoCommon::ConsoleServices& console, u32 tmem_address, u32 source, u32 size)
{
  if (size == 0)
    return;
  console.CopyFromEmu(&s_tex_mem[tmem_address], source, size);
}

// Takes the source rectangle, destination, filter and clear values from bpmem, so a game must
// write those registers before the trigger. The copy comes first and the optional clear last, as
// the clear destroys the pixels being copied.
void EFBCopy(VideoCommon::ConsoleServices& console, PixelShaderManager& pixel_shader_manager,
             u32 trigger)
{
  // Address and stride are stored in units of 32 bytes: a stride register of 40 means 1280 bytes.
  const u32 dst_addr = bpmem[BPMEM_EFB_ADDR] * 32;
  const u32 dst_stride = bpmem[BPMEM_EFB_STRIDE] * 32;
  const bool to_display = (trigger >> 14) & 1;

  Rectangle src;
  src.left = static_cast<int>(bpmem[BPMEM_EFB_TL] & 0x3FF);
  src.top = static_cast<int>((bpmem[BPMEM_EFB_TL] >> 10) & 0x3FF);
  // The size fields hold the size minus one, and right and bottom are exclusive: left 0 with a
  // width field of 639 gives right 640.
  src.right = src.left + static_cast<int>(bpmem[BPMEM_EFB_WH] & 0x3FF) + 1;
  src.bottom = src.top + static_cast<int>((bpmem[BPMEM_EFB_WH] >> 10) & 0x3FF) + 1;

  if (src.right > static_cast<int>(kEFBWidth) || src.bottom > static_cast<int>(kEFBHeight))
  {
    WARN_LOG_FMT(VIDEO, "Oversized EFB copy: {}x{} (offset {},{} stride {})", src.GetWidth(),
                 src.GetHeight(), src.left, src.top, dst_stride);
    // A rectangle that starts outside the framebuffer has nothing to copy or clear. A display copy
    // still turns the bounding box off, as it would on the normal path.
    if (src.left >= static_cast<int>(kEFBWidth) || src.top >= static_cast<int>(kEFBHeight))
    {
      if (to_display && g_bounding_box)
        g_bounding_box->Disable(pixel_shader_manager);
      return;
    }
    // A partly outside rectangle is cut: left 600 with width 100 ends at 640 instead of 700,
    // leaving 40 pixels.
    src.right = std::min<int>(src.right, kEFBWidth);
    src.bottom = std::min<int>(src.bottom, kEFBHeight);
  }

  // Measured after the clamp, so the copy never reads past the framebuffer's edge.
  const u32 width = static_cast<u32>(src.GetWidth());
  const u32 height = static_cast<u32>(src.GetHeight());
  const bool is_depth_copy = (bpmem[BPMEM_ZCOMPARE] & 7) == static_cast<u32>(PixelFormat::Z24);
  // The last entry repeats so that each value of the two-bit index has one.
  static constexpr float kGamma[4] = {1.0f, 1.7f, 2.2f, 2.2f};
  const float gamma = kGamma[(trigger >> 7) & 3];
  const u32 f0 = bpmem[BPMEM_COPYFILTER0];
  const u32 f1 = bpmem[BPMEM_COPYFILTER1];
  // Seven six-bit filter weights, four from the first register and three from the second.
  const std::array<u32, 7> coefficients{f0 & 0x3F,         (f0 >> 6) & 0x3F, (f0 >> 12) & 0x3F,
                                        (f0 >> 18) & 0x3F, f1 & 0x3F,        (f1 >> 6) & 0x3F,
                                        (f1 >> 12) & 0x3F};

  // A zero stride skips the copy and the end of frame, but the clear further down still runs.
  if (dst_stride != 0)
  {
    if (!to_display)
    {
      // Bits 4 to 6 become the low three bits of the format and bit 3 stays in place as the
      // highest: 0x68 gives 6 | 8 = 14.
      const u32 copy_format = ((trigger >> 4) & 7) | (trigger & 8);
      if (g_texture_cache)
      {
        g_texture_cache->CopyRenderTargetToTexture(
            {dst_addr, copy_format, width, height, dst_stride, is_depth_copy, src,
             ((trigger >> 15) & 3) == 3, static_cast<bool>((trigger >> 9) & 1), 1.0f, gamma,
             static_cast<bool>(trigger & 1), static_cast<bool>((trigger >> 1) & 1), coefficients});
      }
    }
    else
    {
      // A display copy ends bounding box tracking until a game writes one of the box registers
      // again.
      if (g_bounding_box)
        g_bounding_box->Disable(pixel_shader_manager);
      const u32 scale_reg = bpmem[BPMEM_DISPLAYCOPYYSCALE];
      float y_scale;
      // Bit 10 selects the inverse scale: a register of 128 means 256 / 128 = 2.0 with the bit set
      // and 0.5 without it. Zero is caught to avoid a division by zero, and the copy is then one
      // line high.
      if ((trigger >> 10) & 1)
        y_scale = scale_reg != 0 ? 256.0f / static_cast<float>(scale_reg) : 0.0f;
      else
        y_scale = static_cast<float>(scale_reg) / 256.0f;
      // The height field is one less than the height, so it is scaled first and one line is added
      // after. A field of 447 at 256 / 240 gives 476.8 + 1, truncated to 477 lines.
      const u32 lines = static_cast<u32>(
          1.0f + static_cast<float>((bpmem[BPMEM_EFB_WH] >> 10) & 0x3FF) * y_scale);
      if (g_texture_cache)
      {
        g_texture_cache->CopyRenderTargetToTexture(
            {dst_addr, 15, width, lines, dst_stride, is_depth_copy, src, false, false, y_scale,
             gamma, static_cast<bool>(trigger & 1), static_cast<bool>((trigger >> 1) & 1),
             coefficients});
      }
      // Triggered after the copy has been handed over, so listeners run once the frame's output
      // has been requested.
      VideoEvents::FrameEndEvent.Trigger(console);
      // The width in pixels is half the stride: two bytes a pixel.
      if (g_active_config.bImmediateXFB)
      {
        if (g_presenter)
          g_presenter->PresentXfbCopy(dst_addr, dst_stride / 2, dst_stride, lines);
      }
      else if (console.IsFifoPlayerPlaying())
      {
        // During FIFO playback the copy itself stands in for the video interface update that would
        // show the frame.
        console.FakeVIUpdate(dst_addr, width, dst_stride, lines);
      }
    }
  }

  if ((trigger >> 11) & 1)
  {
    // The write enables of the blend and depth registers decide which channels are cleared, so a
    // masked channel keeps its contents.
    BPFunctions::ClearScreen(g_framebuffer_manager.get(), src, (bpmem[BPMEM_BLENDMODE] >> 3) & 1,
                             (bpmem[BPMEM_BLENDMODE] >> 4) & 1, (bpmem[BPMEM_ZMODE] >> 4) & 1,
                             bpmem[BPMEM_ZCOMPARE] & 7, bpmem[BPMEM_CLEAR_AR],
                             bpmem[BPMEM_CLEAR_GB], bpmem[BPMEM_CLEAR_Z]);
    // Sets both from the registers again, so the next draw does not depend on what the clear left
    // behind.
    BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), bpmem[BPMEM_SCISSORTL],
                                       bpmem[BPMEM_SCISSORBR], bpmem[BPMEM_SCISSOROFFSET],
                                       GetXFViewport());
  }
}

// Runs on a write to BPMEM_LOADTLUT1; the source address must have been stored in BPMEM_LOADTLUT0
// earlier.
void TlutLoad(VideoCommon::ConsoleServices& console, u32 value)
{
  // The field widths bound the copy: the highest address is 1023 * 512 = 523776 and the largest
  // count 2047 * 32 = 65504 bytes, so it ends at 589280 at most.
  const u32 tmem_address = (value & 0x3FF) * 512;
  const u32 count = ((value >> 10) & 0x7FF) * 32;
  u32 source = bpmem[BPMEM_LOADTLUT0] * 32;
  // Without the Wii's larger memory map, the address is kept to 25 bits, below 32 MiB.
  if (!console.IsWii())
    source &= 0x01FFFFFF;
  CopyToTexMem(console, tmem_address, source, count);
  // Texture memory has changed, so state derived from its old contents can no longer be used.
  TMEM::InvalidateAll();
}

void TmemPreload(VideoCommon::ConsoleServices& console, u32 value)
{
  const u32 source = bpmem[BPMEM_PRELOAD_ADDR] * 32;
  u32 even = bpmem[BPMEM_PRELOAD_TMEMEVEN] * 32;
  const u32 lines = value & 0x7FFF;
  // The value 3 in bits 15 and 16 selects the two-bank layout; the others are one contiguous copy.
  if (((value >> 15) & 3) != 3)
  {
    // The test comes before the subtraction, which would wrap round for a start beyond the end. A
    // copy that is too long is shortened to fit.
    if (even < TMEM_SIZE)
      CopyToTexMem(console, even, source, std::min(lines * 32, TMEM_SIZE - even));
  }
  else
  {
    // RGBA8 data: alternating 32-byte lines to the even and the odd bank.
    u32 odd = bpmem[BPMEM_PRELOAD_TMEMODD] * 32;
    u32 bytes_read = 0;
    for (u32 i = 0; i < lines; ++i)
    {
      // Both banks must have room for a whole line; otherwise loading stops and the lines already
      // copied stay.
      if (even + 32 > TMEM_SIZE || odd + 32 > TMEM_SIZE)
        break;
      // Each pass takes 64 source bytes, so a count of 2 reads 128 bytes and fills 64 in each
      // bank.
      CopyToTexMem(console, even, source + bytes_read, 32);
      CopyToTexMem(console, odd, source + bytes_read + 32, 32);
      even += 32;
      odd += 32;
      bytes_read += 64;
    }
  }
  TMEM::InvalidateAll();
}

// A colour is split over two registers: the even address carries components 0 and 3, the odd one 1
// and 2. Each is a signed 11-bit number.
void TevRegister(PixelShaderManager& pixel_shader_manager, u32 address, u32 value)
{
  // Address 0xE3 gives colour 1 and is the odd half of its pair.
  const int n = static_cast<int>((address >> 1) & 3);
  const bool konst = (value >> 23) & 1;
  auto set = [&](int component, s32 v)
  {
    if (konst)
      pixel_shader_manager.SetTevKonstColor(n, component, v);
    else
      pixel_shader_manager.SetTevColor(n, component, v);
  };
  // The odd register holds its lower-numbered component in the upper field, the reverse of the
  // even one.
  if ((address & 1) == 0)
  {
    set(0, SignExtend11(value & 0x7FF));
    set(3, SignExtend11((value >> 12) & 0x7FF));
  }
  else
  {
    set(1, SignExtend11((value >> 12) & 0x7FF));
    set(2, SignExtend11(value & 0x7FF));
  }
}
} // namespace

void BPInit()
{
  bpmem.fill(0);
  // A mask of zero would make LoadBPReg discard every bit of the first write.
  bpmem[BPMEM_BP_MASK] = 0xFFFFFF;
}

// Applies the write mask and leaves the storing to BPWritten, which needs the old value still in
// bpmem for its comparison.
void LoadBPReg(VideoCommon::ConsoleServices& console, u8 reg, u32 value, int cycles_into_future)
{
  // Read before the reset below, which would otherwise replace the mask this write has to use.
  const u32 mask = bpmem[BPMEM_BP_MASK];
  const u32 old_value = bpmem[reg];
  // Masked-out bits keep their old value: old 0x123456, value 0xABCDEF and mask 0x0000FF give
  // 0x1234EF.
  const u32 new_value = (old_value & ~mask) | (value & mask);
  const u32 changes = (old_value ^ new_value) & 0xFFFFFF;
  // The mask lasts for one write to another register, then all 24 bits are writable again.
  if (reg != BPMEM_BP_MASK)
    bpmem[BPMEM_BP_MASK] = 0xFFFFFF;

  BPWritten(console, console.GetPixelShaderManager(), console.GetXFStateManager(),
            console.GetGeometryShaderManager(), {reg, changes, new_value}, cycles_into_future);
}

// Sees the raw value and leaves bpmem alone. It raises the same finish and token signals that
// BPWritten holds back when the deterministic GPU thread is in use.
void LoadBPRegPreprocess(VideoCommon::ConsoleServices& console, u8 reg, u32 value,
                         int cycles_into_future)
{
  PixelEngine::PixelEngineManager& pixel_engine = console.GetPixelEngine();
  switch (reg)
  {
  case BPMEM_SETDRAWDONE:
    if ((value & 0xFF) == 2)
      pixel_engine.SetFinish(cycles_into_future);
    break;
  case BPMEM_PE_TOKEN_ID:
  case BPMEM_PE_TOKEN_INT_ID:
    pixel_engine.SetToken(static_cast<u16>(value & 0xFFFF), reg == BPMEM_PE_TOKEN_INT_ID,
                          cycles_into_future);
    break;
  default:
    break;
  }
}

// Registers that form ranges are handled first, each with its own return, and the switch takes the
// single ones. Most branches only mark state as changed.
void BPWritten(VideoCommon::ConsoleServices& console, PixelShaderManager& pixel_shader_manager,
               XFStateManager& xf_state_manager, GeometryShaderManager& geometry_shader_manager,
               const BPCmd& bp, int cycles_into_future)
{
  // Repeated writes end here, before the flush, so they do not break up a batch of vertices.
  if (bpmem[bp.address] == bp.newvalue && !IsCommandRegister(bp.address))
    return;

  // Vertices collected so far belong to the old register values, so they must be drawn before
  // bpmem changes.
  if (g_vertex_manager)
    g_vertex_manager->Flush();
  bpmem[bp.address] = bp.newvalue;

  const u32 a = bp.address;

  if (a >= BPMEM_IND_MTXA && a <= BPMEM_IND_MTX_END)
  {
    // Three registers make one matrix: address 0x0A gives (10 - 6) / 3 = 1.
    if (bp.changes)
      pixel_shader_manager.SetIndMatrixChanged(static_cast<int>((a - BPMEM_IND_MTXA) / 3));
    return;
  }
  if (a >= BPMEM_IND_CMD && a < BPMEM_IND_CMD + 16)
  {
    pixel_shader_manager.SetTevIndirectChanged();
    return;
  }
  if (a >= BPMEM_TREF && a < BPMEM_TREF + 8)
  {
    pixel_shader_manager.SetTevOrder(static_cast<int>(a - BPMEM_TREF), bp.newvalue);
    return;
  }
  if (a >= BPMEM_SU_SSIZE && a < BPMEM_SU_SSIZE + 16)
  {
    if (bp.changes)
    {
      // Two registers share a coordinate, so 0x32 and 0x33 both give 1.
      const u8 coord = static_cast<u8>((a - BPMEM_SU_SSIZE) >> 1);
      pixel_shader_manager.SetTexCoordChanged(coord);
      geometry_shader_manager.SetTexCoordChanged(coord);
    }
    return;
  }
  if (a >= BPMEM_TX_SETMODE0 && a < 0xC0)
  {
    // Checked here because this branch returns before the default case of the switch could report
    // the gap.
    if (IsUnknownRegister(a))
    {
      ReportGameQuirk(GameQuirk::UsesUnknownBPCommand);
      WARN_LOG_FMT(VIDEO, "Unknown BP opcode: address = {:#010x} value = {:#010x}", a, bp.newvalue);
      return;
    }
    // The low six bits are the offset inside the texture register block: 0x94 gives 0x14.
    TMEM::ConfigurationChanged(a & 0x3F, bp.newvalue);
    return;
  }
  if (a >= BPMEM_TEV_COLOR_ENV && a < BPMEM_TEV_COLOR_RA)
  {
    // Address 0xC5 is offset 5, which gives stage 2 and half 1.
    pixel_shader_manager.SetTevCombiner(static_cast<int>((a - BPMEM_TEV_COLOR_ENV) >> 1),
                                        static_cast<int>((a - BPMEM_TEV_COLOR_ENV) & 1),
                                        bp.newvalue);
    return;
  }
  if (a >= BPMEM_TEV_COLOR_RA && a < BPMEM_FOGRANGE)
  {
    TevRegister(pixel_shader_manager, a, bp.newvalue);
    return;
  }
  if (a >= BPMEM_FOGRANGE && a < BPMEM_FOGPARAM0)
  {
    if (bp.changes)
      pixel_shader_manager.SetFogRangeAdjustChanged();
    return;
  }
  if (a >= BPMEM_FOGPARAM0 && a <= BPMEM_FOGPARAM3)
  {
    if (bp.changes)
      pixel_shader_manager.SetFogParamChanged();
    return;
  }
  if (a >= BPMEM_TEV_KSEL && a < BPMEM_TEV_KSEL + 8)
  {
    pixel_shader_manager.SetTevKSel(static_cast<int>(a - BPMEM_TEV_KSEL), bp.newvalue);
    return;
  }

  switch (a)
  {
  case BPMEM_GENMODE:
    if (bp.changes)
      pixel_shader_manager.SetGenModeChanged();
    // Only the cull-mode bits matter to the host's generation mode; other changes concern the
    // pixel shader.
    if (bp.changes & 0xC000)
      BPFunctions::SetGenerationMode();
    break;
  case BPMEM_SCISSORTL:
  case BPMEM_SCISSORBR:
  case BPMEM_SCISSOROFFSET:
    // The scissor is not applied here: both managers are told that the viewport changed, as
    // scissor and viewport are set together.
    xf_state_manager.SetViewportChanged();
    geometry_shader_manager.SetViewportChanged();
    break;
  case BPMEM_LINEPTWIDTH:
    geometry_shader_manager.SetLinePtWidthChanged();
    break;
  case BPMEM_RAS1_SS0:
  case BPMEM_RAS1_SS1:
    if (bp.changes)
      pixel_shader_manager.SetIndTexScaleChanged(a == BPMEM_RAS1_SS1);
    break;
  case BPMEM_IREF:
    if (bp.changes)
      pixel_shader_manager.SetTevIndirectChanged();
    break;
  case BPMEM_ZMODE:
    BPFunctions::SetDepthMode();
    pixel_shader_manager.SetZModeControl();
    break;
  case BPMEM_BLENDMODE:
    if (bp.changes & 0xFFFF)
    {
      BPFunctions::SetBlendMode();
      pixel_shader_manager.SetBlendModeChanged();
    }
    break;
  case BPMEM_CONSTANTALPHA:
    if (bp.changes)
    {
      pixel_shader_manager.SetAlpha();
      pixel_shader_manager.SetDestAlphaChanged();
    }
    // Bit 8 also affects the host's blend mode, while a change of the other bits needs new shader
    // constants only.
    if (bp.changes & 0x100)
      BPFunctions::SetBlendMode();
    break;
  case BPMEM_ZCOMPARE:
    BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), bp.newvalue & 7,
                                     (bp.newvalue >> 3) & 7);
    // The blend mode depends on the pixel format in the low three bits, not on the depth format
    // above them.
    if (bp.changes & 7)
      BPFunctions::SetBlendMode();
    pixel_shader_manager.SetZModeControl();
    break;
  case BPMEM_SETDRAWDONE:
    // Only 2 in the low byte means that drawing is done; other values are logged and raise no
    // signal.
    if ((bp.newvalue & 0xFF) == 2)
    {
      ++g_stats.this_frame.num_draw_done;
      SignalPipelineDone();
      // In deterministic mode the signal is left to LoadBPRegPreprocess, so that it is not raised
      // twice.
      if (!console.GetFifo().UseDeterministicGPUThread())
        console.GetPixelEngine().SetFinish(cycles_into_future);
    }
    else
    {
      WARN_LOG_FMT(VIDEO, "GXSetDrawDone ??? (value {:#04X})", bp.newvalue & 0xFFFF);
    }
    break;
  case BPMEM_PE_TOKEN_ID:
  case BPMEM_PE_TOKEN_INT_ID:
    if (a == BPMEM_PE_TOKEN_ID)
      ++g_stats.this_frame.num_token;
    else
      ++g_stats.this_frame.num_token_int;
    // As with draw done, finished work has to be visible before the CPU learns of the token.
    SignalPipelineDone();
    if (!console.GetFifo().UseDeterministicGPUThread())
    {
      console.GetPixelEngine().SetToken(static_cast<u16>(bp.newvalue & 0xFFFF),
                                        a == BPMEM_PE_TOKEN_INT_ID, cycles_into_future);
    }
    break;
  case BPMEM_TRIGGER_EFB_COPY:
    EFBCopy(console, pixel_shader_manager, bp.newvalue);
    break;
  case BPMEM_CLEARBBOX1:
  case BPMEM_CLEARBBOX2:
    if (g_bounding_box)
    {
      // Writing a box register is what starts tracking; a display copy stops it.
      g_bounding_box->Enable(pixel_shader_manager);
      // Address 0x55 gives a & 2 = 0 and sets values 0 and 1, while 0x56 gives 2 and sets values 2
      // and 3.
      g_bounding_box->Set(a & 2, static_cast<u16>(bp.newvalue & 0x3FF));
      g_bounding_box->Set((a & 2) | 1, static_cast<u16>(bp.newvalue >> 10));
    }
    break;
  case BPMEM_CLEAR_PIXEL_PERF:
    // Nothing counts pixels until a backend's performance queries exist.
    break;
  case BPMEM_PRELOAD_MODE:
    // A zero value starts no load; the register is merely stored.
    if (bp.newvalue != 0)
      TmemPreload(console, bp.newvalue);
    break;
  case BPMEM_LOADTLUT1:
    TlutLoad(console, bp.newvalue);
    break;
  case BPMEM_TEXINVALIDATE:
    TMEM::InvalidateAll();
    break;
  case BPMEM_FOGCOLOR:
    if (bp.changes)
      pixel_shader_manager.SetFogColorChanged();
    break;
  case BPMEM_ALPHACOMPARE:
    if (bp.changes & 0xFFFF)
      pixel_shader_manager.SetAlpha();
    // Any change to the test may alter its outcome, so the blend mode is worked out again too.
    if (bp.changes)
    {
      pixel_shader_manager.SetAlphaTestChanged();
      BPFunctions::SetBlendMode();
    }
    break;
  case BPMEM_BIAS:
    if (bp.changes)
      pixel_shader_manager.SetZTextureBias();
    break;
  case BPMEM_ZTEX2:
    // The type and the operation are neighbouring two-bit fields, each with its own notice.
    if (bp.changes & 3)
      pixel_shader_manager.SetZTextureTypeChanged();
    if (bp.changes & 0xC)
      pixel_shader_manager.SetZTextureOpChanged();
    break;
  default:
    // Known registers without a case need no more than the store above; they are read when a
    // command uses them.
    if (IsUnknownRegister(a))
    {
      ReportGameQuirk(GameQuirk::UsesUnknownBPCommand);
      WARN_LOG_FMT(VIDEO, "Unknown BP opcode: address = {:#010x} value = {:#010x}", a, bp.newvalue);
    }
    break;
  }
}

// Sends the host state from bpmem as it stands, without the change tests of BPWritten, so it also
// works when no register has been written since.
void BPReload()
{
  BPFunctions::SetGenerationMode();
  BPFunctions::SetScissorAndViewport(g_framebuffer_manager.get(), bpmem[BPMEM_SCISSORTL],
                                     bpmem[BPMEM_SCISSORBR], bpmem[BPMEM_SCISSOROFFSET],
                                     GetXFViewport());
  BPFunctions::SetDepthMode();
  BPFunctions::SetBlendMode();
  BPFunctions::OnPixelFormatChange(g_framebuffer_manager.get(), bpmem[BPMEM_ZCOMPARE] & 7,
                                   (bpmem[BPMEM_ZCOMPARE] >> 3) & 7);
}
