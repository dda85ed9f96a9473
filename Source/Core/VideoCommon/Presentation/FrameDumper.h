#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "Common/Thread/Event.h"
#include "VideoCommon/Backend/Rectangle.h"

class AbstractFramebuffer;
class AbstractStagingTexture;
class AbstractTexture;

// Saves presented frames as PNG images: every frame while "DumpFrames" is on, and single
// screenshots. The GPU thread reads frames back through two staging textures; the
// "FrameDumping" thread encodes and writes them, so the GPU thread never waits for the disk.
class FrameDumper
{
public:
  FrameDumper();
  ~FrameDumper();
  FrameDumper(const FrameDumper&) = delete;
  FrameDumper& operator=(const FrameDumper&) = delete;

  // A screenshot is pending or "DumpFrames" is on.
  bool IsFrameDumping() const;
  // Dumps are raised to a multiple of this size.
  int GetRequiredResolutionLeastCommonMultiple() const;

  // Queues the source rectangle of the texture, scaled to the target rectangle's size.
  void DumpCurrentFrame(const AbstractTexture* src_texture, const Rectangle& src_rect,
                        const Rectangle& target_rect);
  // Video thread: the next frame dumped from a texture of width x height pixels takes this
  // plane (one byte a pixel, row after row; non-zero marks a pixel), cut to the frame's source
  // rectangle, and saves it beside the frame as "framedump_N_coverage.png". A plane of another
  // size, or one whose frame is scaled, is dropped.
  void SetNextFrameCoverage(std::vector<u8> plane, int width, int height);
  // Any thread: the next dumped frame goes to path.
  void SaveScreenshot(std::string path);

  // After each frame: hands the frame read back to the worker.
  void FlushFrameDump();
  void ShutdownFrameDumping();
  bool CheckFrameDumpRenderTexture(u32 target_width, u32 target_height);

  // Set each time a requested screenshot has been handled.
  Common::Event& GetScreenshotSavedEvent() { return m_screenshot_completed; }

private:
  // Passed along with the pixels; nothing fills it in this system.
  using FrameState = std::array<u8, 24>;

  struct FrameData
  {
    const u8* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
    FrameState state{};
    // The frame's coverage plane (width x height bytes), or empty.
    std::vector<u8> coverage;
  };

  void FrameDumpThreadFunc();
  bool StartFrameDumpToImage();
  bool SaveFrame(const FrameData& frame, const std::string& path) const;
  bool SaveCoverage(const FrameData& frame, const std::string& path) const;
  std::string GetFrameDumpPath(int index, const char* suffix = "") const;

  std::thread m_frame_dump_thread;
  std::atomic<bool> m_frame_dump_thread_running{false};
  Common::Event m_frame_dump_start;
  Common::Event m_frame_dump_done;
  FrameState m_last_frame_state{};
  FrameData m_frame_dump_data;
  // Set by SetNextFrameCoverage, taken by the next DumpCurrentFrame.
  std::vector<u8> m_next_coverage;
  int m_next_coverage_width = 0;
  int m_next_coverage_height = 0;
  // The coverage of the frame in the readback texture, cut to its rectangle.
  std::vector<u8> m_readback_coverage;

  std::unique_ptr<AbstractTexture> m_frame_dump_render_texture;
  std::unique_ptr<AbstractFramebuffer> m_frame_dump_render_framebuffer;
  std::unique_ptr<AbstractStagingTexture> m_frame_dump_readback_texture;
  std::unique_ptr<AbstractStagingTexture> m_frame_dump_output_texture;
  bool m_frame_dump_needs_flush = false;
  bool m_frame_dumping_active = false;

  int m_frame_dump_image_counter = 0;

  std::atomic<bool> m_screenshot_request{false};
  Common::Event m_screenshot_completed;
  std::mutex m_screenshot_lock;
  std::string m_screenshot_name;

  Common::EventHook m_frame_end_handle;
};

extern std::unique_ptr<FrameDumper> g_frame_dumper;
