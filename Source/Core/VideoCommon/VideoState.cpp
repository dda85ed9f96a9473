/*
 * Reads, writes or measures the GPU side of a savestate with one sequence of calls, the direction
 * coming from the PointerWrap's mode. That sequence is the data layout, so saving and loading have
 * to make the same calls in the same order. Raw register and texture memory goes first, then the
 * console's services and the global renderer objects, and the refresh from loaded registers comes
 * last.
 */
#include "VideoCommon/VideoState.h"

#include "Common/ChunkFile.h"
#include "VideoCommon/BPMemory.h"
#include "VideoCommon/BPStructs.h"
#include "VideoCommon/BoundingBox.h"
#include "VideoCommon/CPMemory.h"
#include "VideoCommon/CommandProcessor.h"
#include "VideoCommon/ConsoleServices.h"
#include "VideoCommon/Fifo.h"
#include "VideoCommon/FramebufferManager.h"
#include "VideoCommon/GeometryShaderManager.h"
#include "VideoCommon/PixelEngine.h"
#include "VideoCommon/PixelShaderManager.h"
#include "VideoCommon/Present.h"
#include "VideoCommon/TMEM.h"
#include "VideoCommon/TextureCacheBase.h"
#include "VideoCommon/TextureDecoder.h"
#include "VideoCommon/VertexLoaderManager.h"
#include "VideoCommon/VertexManagerBase.h"
#include "VideoCommon/VertexShaderManager.h"
#include "VideoCommon/Widescreen.h"
#include "VideoCommon/XFMemory.h"
#include "VideoCommon/XFStateManager.h"

void VideoCommon_DoState(VideoCommon::ConsoleServices& console, PointerWrap& p)
{
  // A state written with this flag set is only checked, never applied.
  bool software = false;
  // Saving stores false here; a true value read back turns the rest of the pass into a measuring
  // one.
  p.Do(software);
  if (p.IsReadMode() && software)
    p.SetMeasureMode();

  p.DoArray(bpmem.data(), bpmem.size());
  p.DoMarker("BP Memory");

  p.Do(g_main_cp_state);
  p.DoMarker("CP Memory");
  // The preprocess copy has no section of its own: it is taken from the CP state just loaded, so
  // it must follow that Do.
  if (p.IsReadMode())
    CopyPreprocessCPStateFromMain();

  p.DoArray(xfmem.data(), xfmem.size());
  p.DoMarker("XF Memory");

  p.DoArray(s_tex_mem.data(), s_tex_mem.size());
  p.DoMarker("texMem");

  TMEM::DoState(p);
  p.DoMarker("TMEM");

  console.GetFifo().DoState(p);
  p.DoMarker("Fifo");

  console.GetCommandProcessor().DoState(p);
  p.DoMarker("CommandProcessor");

  console.GetPixelEngine().DoState(p);
  p.DoMarker("PixelEngine");

  console.GetPixelShaderManager().DoState(p);
  p.DoMarker("PixelShaderManager");

  console.GetVertexShaderManager().DoState(p);
  p.DoMarker("VertexShaderManager");

  console.GetGeometryShaderManager().DoState(p);
  p.DoMarker("GeometryShaderManager");

  // Every started backend installs each object below.
  if (g_vertex_manager)
    g_vertex_manager->DoState(p);
  // The marker is passed even for a null object, but nothing in the data records the skipped
  // section, so the loading side needs the same objects as the saving side.
  p.DoMarker("VertexManager");

  if (g_framebuffer_manager)
    g_framebuffer_manager->DoState(p);
  p.DoMarker("FramebufferManager");

  if (g_texture_cache)
    g_texture_cache->DoState(p);
  p.DoMarker("TextureCache");

  if (g_presenter)
    g_presenter->DoState(p);
  p.DoMarker("Presenter");

  if (g_bounding_box)
    g_bounding_box->DoState(p);
  p.DoMarker("Bounding Box");

  if (g_widescreen)
    g_widescreen->DoState(p);
  p.DoMarker("Widescreen");

  console.GetXFStateManager().DoState(p);
  p.DoMarker("XFStateManager");

  if (p.IsReadMode())
  {
    // Runs after the last section, since the copies above only fill memory and trigger no register
    // handling.
    BPReload();
    VertexLoaderManager::SetAllDirty();
  }
}
