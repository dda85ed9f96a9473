/*
 * Copies presented frames off the GPU and writes them as PNG images on a worker thread, for frame
 * dumps and screenshots. DumpCurrentFrame queues a copy into a staging texture; at frame end
 * FlushFrameDump swaps the two staging textures, maps the filled one and wakes the worker. The
 * start and done events pass m_frame_dump_data back and forth, so the texture stays mapped until
 * the worker is done with it. SetNextFrameCoverage has to come before the DumpCurrentFrame call it
 * belongs to.
 */
#include "VideoCommon/Presentation/FrameDumper.h"

#include <algorithm>
#include <cstddef>
#include <utility>

#include <fmt/format.h>

#include "Common/Assert.h"
#include "Common/Config/Config.h"
#include "Common/FileSystem/FileUtil.h"
#include "Common/Formats/Image.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/Thread/Thread.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/AbstractStagingTexture.h"
#include "VideoCommon/Backend/AbstractTexture.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/OnScreenDisplay.h"

std::unique_ptr<FrameDumper> g_frame_dumper;

namespace
{
constexpr u32 kScreenshotMessageMs = 2000;
constexpr u32 kScreenshotMessageColor = 0xFFFFFF30;
// The multiple of dump sizes that video encoders want.
constexpr int kDumpSizeMultiple = 4;
} // namespace

FrameDumper::FrameDumper()
{
  m_frame_end_handle = VideoEvents::FrameEndEvent.Register([this](VideoCommon::ConsoleServices&)
                                                           { FlushFrameDump(); });
}

// ShutdownFrameDumping hands over the pending frame and joins the worker, which uses this object.
// The frame-end handler captures this, so its handle must go as well.
FrameDumper::~FrameDumper()
{
  ShutdownFrameDumping();
  m_frame_end_handle.reset();
}

bool FrameDumper::IsFrameDumping() const
{
  return m_screenshot_request.load() || Config::Get(Config::MAIN_MOVIE_DUMP_FRAMES);
}

// Only movie dumps need the multiple; a lone screenshot keeps its exact size, hence 1.
int FrameDumper::GetRequiredResolutionLeastCommonMultiple() const
{
  return Config::Get(Config::MAIN_MOVIE_DUMP_FRAMES) ? kDumpSizeMultiple : 1;
}

void FrameDumper::DumpCurrentFrame(const AbstractTexture* src_texture, const Rectangle& src_rect,
                                   const Rectangle& target_rect)
{
  const int target_width = target_rect.GetWidth();
  const int target_height = target_rect.GetHeight();
  // Taken before the early return, so a mask cannot carry over to a later frame.
  std::vector<u8> coverage = std::exchange(m_next_coverage, {});
  if (!src_texture || target_width <= 0 || target_height <= 0)
    return;

  m_readback_coverage.clear();
  // The mask must match the output pixel for pixel, so it is used only when nothing is scaled and
  // the source rectangle lies inside the plane. With a 640-wide plane, left 8 and top 2, the first
  // row starts at byte 2 * 640 + 8 = 1288.
  if (!coverage.empty() && src_rect.GetWidth() == target_width &&
      src_rect.GetHeight() == target_height && src_rect.left >= 0 && src_rect.top >= 0 &&
      src_rect.right <= m_next_coverage_width && src_rect.bottom <= m_next_coverage_height)
  {
    m_readback_coverage.resize(static_cast<std::size_t>(target_width) * target_height);
    for (int y = 0; y < target_height; ++y)
    {
      const u8* row = coverage.data() +
                      static_cast<std::size_t>(src_rect.top + y) * m_next_coverage_width +
                      src_rect.left;
      std::copy(row, row + target_width,
                m_readback_coverage.begin() + static_cast<std::ptrdiff_t>(y) * target_width);
    }
  }

  // Scale on the GPU when the output size differs from the XFB's.
  const AbstractTexture* source = src_texture;
  Rectangle copy_rect = src_rect;
  if (src_rect.GetWidth() != target_width || src_rect.GetHeight() != target_height)
  {
    if (!CheckFrameDumpRenderTexture(target_width, target_height))
      return;
    g_gfx->ScaleTexture(m_frame_dump_render_framebuffer.get(),
                        m_frame_dump_render_framebuffer->GetRect(), src_texture, src_rect);
    source = m_frame_dump_render_texture.get();
    copy_rect = m_frame_dump_render_texture->GetConfig().GetRect();
  }

  // The swap in FlushFrameDump can leave this texture null or at an older frame's size, so it is
  // checked for each frame.
  if (!m_frame_dump_readback_texture ||
      m_frame_dump_readback_texture->GetConfig().width != static_cast<u32>(target_width) ||
      m_frame_dump_readback_texture->GetConfig().height != static_cast<u32>(target_height))
  {
    m_frame_dump_readback_texture.reset();
    const TextureConfig config(target_width, target_height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                               0, AbstractTextureType::Texture_2DArray);
    m_frame_dump_readback_texture =
        g_gfx->CreateStagingTexture(StagingTextureType::Readback, config);
    if (!m_frame_dump_readback_texture)
      return;
  }

  m_frame_dump_readback_texture->CopyFromTexture(
      source, copy_rect, 0, 0, m_frame_dump_readback_texture->GetConfig().GetRect());
  m_last_frame_state = {};
  // Another call before the frame end overwrites the same readback texture, so only the last copy
  // reaches the worker.
  m_frame_dump_needs_flush = true;
}

bool FrameDumper::CheckFrameDumpRenderTexture(u32 target_width, u32 target_height)
{
  if (m_frame_dump_render_texture && m_frame_dump_render_texture->GetWidth() == target_width &&
      m_frame_dump_render_texture->GetHeight() == target_height)
  {
    return true;
  }

  m_frame_dump_render_framebuffer.reset();
  m_frame_dump_render_texture.reset();
  const TextureConfig config(target_width, target_height, 1, 1, 1, AbstractTextureFormat::RGBA8,
                             AbstractTextureFlag_RenderTarget,
                             AbstractTextureType::Texture_2DArray);
  m_frame_dump_render_texture = g_gfx->CreateTexture(config, "Frame dump render texture");
  if (!m_frame_dump_render_texture)
  {
    PanicAlertFmt("Failed to allocate frame dump render texture");
    return false;
  }
  m_frame_dump_render_framebuffer =
      g_gfx->CreateFramebuffer(m_frame_dump_render_texture.get(), nullptr, {});
  ASSERT(m_frame_dump_render_framebuffer);
  return m_frame_dump_render_framebuffer != nullptr;
}

void FrameDumper::SetNextFrameCoverage(std::vector<u8> plane, int width, int height)
{
  // The plane holds one byte per pixel, row after row without padding. A mismatched size empties
  // it, which DumpCurrentFrame treats as no coverage.
  if (width <= 0 || height <= 0 || plane.size() != static_cast<std::size_t>(width) * height)
    plane.clear();
  m_next_coverage = std::move(plane);
  m_next_coverage_width = width;
  m_next_coverage_height = height;
}

void FrameDumper::FlushFrameDump()
{
  if (!m_frame_dump_needs_flush)
    return;

  // At most one frame is with the worker: wait for it before its texture is touched again.
  if (m_frame_dumping_active)
  {
    m_frame_dump_done.Wait();
    m_frame_dumping_active = false;
    m_frame_dump_output_texture->Unmap();
  }

  std::swap(m_frame_dump_readback_texture, m_frame_dump_output_texture);
  m_frame_dump_output_texture->Flush();
  if (m_frame_dump_output_texture->Map())
  {
    // Only the pointer is handed over, not the pixels, so unmapping has to wait for the worker's
    // done event.
    m_frame_dump_data.data =
        reinterpret_cast<const u8*>(m_frame_dump_output_texture->GetMappedPointer());
    m_frame_dump_data.width = static_cast<int>(m_frame_dump_output_texture->GetConfig().width);
    m_frame_dump_data.height = static_cast<int>(m_frame_dump_output_texture->GetConfig().height);
    m_frame_dump_data.stride = static_cast<int>(m_frame_dump_output_texture->GetMappedStride());
    m_frame_dump_data.state = m_last_frame_state;
    m_frame_dump_data.coverage = std::move(m_readback_coverage);
    m_readback_coverage.clear();

    if (!m_frame_dump_thread_running.load())
    {
      // Assigning to a joinable std::thread would terminate the program, hence the join. The
      // running flag is raised before the new thread starts, or the worker could wake, see false
      // and leave its loop.
      if (m_frame_dump_thread.joinable())
        m_frame_dump_thread.join();
      m_frame_dump_thread_running.store(true);
      m_frame_dump_thread = std::thread(&FrameDumper::FrameDumpThreadFunc, this);
    }
    m_frame_dump_start.Set();
    m_frame_dumping_active = true;
  }
  else
  {
    ERROR_LOG_FMT(VIDEO, "Failed to map texture for dumping.");
  }

  // Has to be cleared before the call below, because ShutdownFrameDumping calls this method again
  // and that inner call must return at its first check.
  m_frame_dump_needs_flush = false;

  if (!IsFrameDumping())
    ShutdownFrameDumping();
}

void FrameDumper::ShutdownFrameDumping()
{
  FlushFrameDump();
  if (!m_frame_dump_thread_running.load())
    return;

  if (m_frame_dumping_active)
  {
    m_frame_dump_done.Wait();
    m_frame_dumping_active = false;
    m_frame_dump_output_texture->Unmap();
  }

  // The flag drops before the event is set, so the worker wakes, sees it and leaves its loop. The
  // textures are freed only after the join.
  m_frame_dump_thread_running.store(false);
  m_frame_dump_start.Set();
  if (m_frame_dump_thread.joinable())
    m_frame_dump_thread.join();
  m_frame_dump_render_framebuffer.reset();
  m_frame_dump_render_texture.reset();
  m_frame_dump_readback_texture.reset();
  m_frame_dump_output_texture.reset();
}

void FrameDumper::FrameDumpThreadFunc()
{
  Common::SetCurrentThreadName("FrameDumping");

  if (!Config::Get(Config::GFX_DUMP_FRAMES_AS_IMAGES))
  {
    WARN_LOG_FMT(FRAMEDUMP, "FrameDump: Orvex was not compiled with FFmpeg, using fallback "
                            "option. Frames will be saved as PNG images instead.");
  }

  // Local to the worker, so a new thread restarts the numbering at 1 and checks for existing
  // images again.
  bool dump_to_image_started = false;
  while (true)
  {
    m_frame_dump_start.Wait();
    if (!m_frame_dump_thread_running.load())
      break;

    const FrameData frame = m_frame_dump_data;

    bool expected = true;
    // Takes the request and clears it in one step, so one request yields one screenshot even while
    // frames keep coming.
    if (m_screenshot_request.compare_exchange_strong(expected, false))
    {
      std::lock_guard lock(m_screenshot_lock);
      if (SaveFrame(frame, m_screenshot_name))
      {
        OSD::AddMessage("Screenshot saved to " + m_screenshot_name, kScreenshotMessageMs,
                        kScreenshotMessageColor);
      }
      m_screenshot_name.clear();
      // Set after a failed save as well: it means that the request is finished, not that a file
      // exists.
      m_screenshot_completed.Set();
    }

    if (Config::Get(Config::MAIN_MOVIE_DUMP_FRAMES))
    {
      if (!dump_to_image_started)
      {
        // A refusal turns the setting off, so the question does not come back with the next frame.
        if (StartFrameDumpToImage())
          dump_to_image_started = true;
        else
          Config::SetCurrent(Config::MAIN_MOVIE_DUMP_FRAMES, false);
      }
      if (dump_to_image_started)
      {
        SaveFrame(frame, GetFrameDumpPath(m_frame_dump_image_counter));
        if (!frame.coverage.empty())
          SaveCoverage(frame, GetFrameDumpPath(m_frame_dump_image_counter, "_coverage"));
        ++m_frame_dump_image_counter;
      }
    }

    // Signalled even if nothing was saved, since the other side waits for it after each frame it
    // hands over.
    m_frame_dump_done.Set();
  }
}

// The directory is joined without a separator, so it has to end in one. Index 7 with the suffix
// _coverage gives framedump_7_coverage.png.
std::string FrameDumper::GetFrameDumpPath(int index, const char* suffix) const
{
  return fmt::format("{}framedump_{}{}.png", File::GetUserPath(File::D_DUMPFRAMES_IDX), index,
                     suffix);
}

bool FrameDumper::StartFrameDumpToImage()
{
  m_frame_dump_image_counter = 1;
  if (!Config::Get(Config::MAIN_MOVIE_DUMP_FRAMES_SILENT))
  {
    // Only the first image is checked, so one answer covers the whole run. The question holds up
    // the worker, and with it the next flush that waits for this frame.
    const std::string first_path = GetFrameDumpPath(1);
    if (File::Exists(first_path) &&
        !AskYesNoFmt("Frame dump image(s) '{0}' already exists. Overwrite?", first_path))
    {
      return false;
    }
  }
  return true;
}

bool FrameDumper::SaveFrame(const FrameData& frame, const std::string& path) const
{
  // Pixels take four bytes, so a 640-wide frame needs a stride of at least 2560.
  if (!frame.data || frame.width <= 0 || frame.height <= 0 || frame.stride < frame.width * 4)
    return false;
  const int level = Config::Get(Config::GFX_PNG_COMPRESSION_LEVEL);
  return Common::SaveRGBAAsRGBPNG(path, frame.data, static_cast<u32>(frame.width),
                                  static_cast<u32>(frame.height), static_cast<u32>(frame.stride),
                                  level);
}

bool FrameDumper::SaveCoverage(const FrameData& frame, const std::string& path) const
{
  if (frame.coverage.size() != static_cast<std::size_t>(frame.width) * frame.height)
    return false;
  // Marked pixels white, the rest black, in the frame's own PNG form.
  std::vector<u8> rgba(frame.coverage.size() * 4);
  for (std::size_t i = 0; i < frame.coverage.size(); ++i)
  {
    const u8 value = frame.coverage[i] ? 0xFF : 0x00;
    rgba[i * 4] = rgba[i * 4 + 1] = rgba[i * 4 + 2] = value;
    rgba[i * 4 + 3] = 0xFF;
  }
  const int level = Config::Get(Config::GFX_PNG_COMPRESSION_LEVEL);
  // The buffer built here is packed, so its stride is width * 4 and not the mapped texture's
  // frame.stride.
  return Common::SaveRGBAAsRGBPNG(path, rgba.data(), static_cast<u32>(frame.width),
                                  static_cast<u32>(frame.height), static_cast<u32>(frame.width) * 4,
                                  level);
}

// Returns before the file is written; the worker saves it with a frame it receives later. The path
// is stored before the flag is raised, and the lock keeps the worker from reading a half-changed
// name. Another call before the worker takes the request replaces the path.
void FrameDumper::SaveScreenshot(std::string path)
{
  std::lock_guard lock(m_screenshot_lock);
  m_screenshot_name = std::move(path);
  m_screenshot_request.store(true);
}
