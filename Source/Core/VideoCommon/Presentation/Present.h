#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "Common/CommonTypes.h"
#include "Common/HookableEvent.h"
#include "VideoCommon/Backend/Rectangle.h"
#include "VideoCommon/Textures/TextureConfig.h"

class AbstractTexture;
class OnScreenUI;
class PointerWrap;
struct PresentInfo;
struct TCacheEntry;
namespace VideoCommon
{
class ConsoleServices;
class PostProcessing;
} // namespace VideoCommon

namespace VideoCommon
{
// The host time and the wait that pacing uses: the steady clock and the console's scheduler,
// which counts the wait as throttling. Tests hand the presenter a clock of their own.
class PresentClock
{
public:
  using TimePoint = std::chrono::steady_clock::time_point;
  virtual ~PresentClock() = default;
  virtual TimePoint Now() = 0;
  virtual void SleepUntil(TimePoint time) = 0;
};

// Turns the guest's XFB into what the window shows: fetches it from the texture cache, places
// it in the window, draws it through the post-processor, paces and presents, and hands it to
// the frame dumper. All on the GPU-loop thread but ResizeSurface and the surface handover.
class Presenter
{
public:
  using TimePoint = PresentClock::TimePoint;

  explicit Presenter(ConsoleServices& console, std::unique_ptr<PresentClock> clock = nullptr);
  virtual ~Presenter();
  Presenter(const Presenter&) = delete;
  Presenter& operator=(const Presenter&) = delete;

  bool Initialize();

  void ViSwap(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks,
              TimePoint presentation_time);
  void PresentXfbCopy(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height);
  void SetNextSwapTicks(u64 ticks, TimePoint time);
  // Without a record only the counter moves and no pacing happens.
  void Present(PresentInfo* present_info = nullptr);

  void SetBackbuffer(int backbuffer_width, int backbuffer_height);
  void* GetNewSurfaceHandle();
  // Host window thread: the window's size changed.
  void ResizeSurface();
  // Host window thread: a new window surface for the backend to take.
  void ChangeSurface(void* new_surface_handle);
  bool SurfaceChangedTestAndClear() { return m_surface_changed.exchange(false); }
  bool SurfaceResizedTestAndClear() { return m_surface_resized.exchange(false); }

  void DoState(PointerWrap& p);

  int GetAutoResolutionScale() const;
  float CalculateDrawAspectRatio(bool allow_stretch = true) const;
  Rectangle CropSourceRect(const Rectangle& rect) const;
  void UpdateDrawRectangle();
  void SetSuggestedWindowSize(int width, int height);
  // Moves a target rectangle that reaches past the backbuffer inside it, and the source edges
  // inwards by the same share.
  std::tuple<Rectangle, Rectangle> ClipToBackbuffer(Rectangle target, Rectangle source) const;

  const Rectangle& GetTargetRectangle() const { return m_target_rectangle; }
  int GetBackbufferWidth() const { return m_backbuffer_width; }
  int GetBackbufferHeight() const { return m_backbuffer_height; }
  float GetBackbufferScale() const { return m_backbuffer_scale; }
  AbstractTextureFormat GetBackbufferFormat() const { return m_backbuffer_format; }
  u64 GetFrameCount() const { return m_frame_count; }
  u64 GetPresentCount() const { return m_present_count; }
  std::tuple<int, int> GetSuggestedWindowSize() const
  {
    return {m_last_window_request_width, m_last_window_request_height};
  }
  const Rectangle& GetXFBRectangle() const { return m_xfb_rect; }
  bool HasXFBEntry() const { return m_xfb_entry != nullptr; }
  s64 GetPresentOffsetNs() const { return m_present_offset.count(); }
  VideoCommon::PostProcessing* GetPostProcessor() const { return m_post_processor.get(); }
  OnScreenUI* GetOnScreenUI() const { return m_onscreen_ui.get(); }

protected:
  // Draws the XFB through the post-processor, once or once per eye.
  virtual void RenderXFBToScreen(const Rectangle& target_rc, const AbstractTexture* source_texture,
                                 const Rectangle& source_rc);

private:
  bool FetchXFB(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks);
  void ImmediateSwap(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks);
  void DumpFrame();
  void PaceAndStamp(PresentInfo& present_info);
  void ConfigChanged(u32 changed_bits);
  void OnBackbufferSet(bool size_changed, bool is_first_size);
  void UpdateSurfaceInfo();

  ConsoleServices& m_console;
  std::unique_ptr<PresentClock> m_clock;

  std::mutex m_swap_mutex;
  int m_backbuffer_width = 0;
  int m_backbuffer_height = 0;
  float m_backbuffer_scale = 1.0f;
  AbstractTextureFormat m_backbuffer_format = AbstractTextureFormat::Undefined;
  void* m_new_surface_handle = nullptr;
  std::atomic<bool> m_surface_changed{false};
  std::atomic<bool> m_surface_resized{false};

  Rectangle m_target_rectangle;
  int m_auto_resolution_scale = 1;

  std::shared_ptr<TCacheEntry> m_xfb_entry;
  Rectangle m_xfb_rect{0, 0, 720, 576};
  u64 m_xfb_entry_id = ~u64{0};

  int m_last_window_request_width = 0;
  int m_last_window_request_height = 0;

  std::unique_ptr<VideoCommon::PostProcessing> m_post_processor;
  std::unique_ptr<OnScreenUI> m_onscreen_ui;

  u64 m_frame_count = 0;
  u64 m_present_count = 0;

  u64 m_last_xfb_ticks = 0;
  u32 m_last_xfb_addr = 0;
  u32 m_last_xfb_width = 720;
  u32 m_last_xfb_stride = 0;
  u32 m_last_xfb_height = 576;

  Common::EventHook m_config_changed;
  Common::EventHook m_end_field_hook;

  std::chrono::nanoseconds m_present_offset{0};
  u64 m_next_swap_estimated_ticks = 0;
  TimePoint m_next_swap_estimated_time;

  std::atomic<bool> m_immediate_swap_happened_this_field{false};
};

// Among the four integer sizes around (width, height), the first whose ratio is nearest.
std::tuple<int, int> FindClosestIntegerResolution(float width, float height, float aspect_ratio);
} // namespace VideoCommon

extern std::unique_ptr<VideoCommon::Presenter> g_presenter;
