/*
 * Saves or loads the video state through one sequence of calls, with PointerWrap's mode deciding
 * the direction. The order of the sections is the savestate format, so moving, adding or removing
 * one breaks existing states. Register memory comes first, then the console's own parts mixed with
 * the global backend objects, and a load ends by rebuilding what is derived from the registers.
 */
#include "VideoCommon/Backend/VideoState.h"

#include "Common/ChunkFile.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Fifo/CommandProcessor.h"
#include "VideoCommon/Fifo/Fifo.h"
#include "VideoCommon/Fifo/PixelEngine.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/Present.h"
#include "VideoCommon/Presentation/Widescreen.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/BPStructs.h"
#include "VideoCommon/Registers/BoundingBox.h"
#include "VideoCommon/Registers/CPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Registers/XFStateManager.h"
#include "VideoCommon/Shaders/GeometryShaderManager.h"
#include "VideoCommon/Shaders/PixelShaderManager.h"
#include "VideoCommon/Shaders/VertexShaderManager.h"
#include "VideoCommon/Textures/TMEM.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Textures/TextureDecoder.h"
#include "VideoCommon/Vertex/VertexLoaderManager.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

void VideoCommon_DoState(VideoCommon::ConsoleServices& console, PointerWrap& p)
{
  // A state written with this flag set is only checked, never applied.
  bool software = false;
  p.Do(software);
  // Measure mode ends read mode, so the read-only steps further down are skipped as well.
  if (p.IsReadMode() && software)
    p.SetMeasureMode();

  p.DoArray(bpmem.data(), bpmem.size());
  p.DoMarker("BP Memory");

  p.Do(g_main_cp_state);
  p.DoMarker("CP Memory");
  // The preprocessing copy of the CP state has no section beside the main one; a load makes it
  // from the values just read.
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
  // The marker stays outside the null check: a missing object leaves out its data but not its
  // marker.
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
    // Runs after every section is loaded, since it works from the restored registers. Marking the
    // vertex loaders dirty keeps them from being used with the CP state from before the load.
    BPReload();
    VertexLoaderManager::SetAllDirty();
  }
}
