/*
 * Takes a finished XFB image from the texture cache, works out where it belongs in the window,
 * then draws, paces and dumps it. ViSwap and PresentXfbCopy lead in through FetchXFB, which sets
 * m_xfb_entry and m_xfb_rect; unless a repeated or capped frame is dropped, Present and DumpFrame
 * follow, between BeforePresentEvent and AfterPresentEvent. CalculateDrawAspectRatio and
 * UpdateDrawRectangle produce m_target_rectangle, which clipping, drawing, the automatic
 * resolution and dumps share. Initialize creates the post-processor, without which
 * RenderXFBToScreen draws nothing. The parameters of the last XFB stay in members so that DoState
 * can show it again after a load.
 */
#include "VideoCommon/Presentation/Present.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "Common/ChunkFile.h"
#include "Common/Config/Config.h"
#include "Core/Config/GraphicsSettings.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/ControllerInterface/ControllerInterface.h"
#include "VideoCommon/Backend/AbstractGfx.h"
#include "VideoCommon/Backend/ConsoleServices.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Backend/VideoEvents.h"
#include "VideoCommon/Presentation/FrameDumper.h"
#include "VideoCommon/Presentation/FramebufferManager.h"
#include "VideoCommon/Presentation/OnScreenUI.h"
#include "VideoCommon/Presentation/PostProcessing.h"
#include "VideoCommon/Presentation/Widescreen.h"
#include "VideoCommon/Textures/TextureCacheBase.h"
#include "VideoCommon/Vertex/VertexManagerBase.h"

std::unique_ptr<VideoCommon::Presenter> g_presenter;

namespace VideoCommon
{
namespace
{
// The numbers are compared with the plain int aspect_mode of the settings, so renumbering one
// changes what a setting means. Unlisted values reach the default branches, which keep the ratio
// of the video interface as it is.
enum AspectMode : int
{
  kAspectAuto = 0,
  kAspectForce16By9 = 1,
  kAspectForce4By3 = 2,
  kAspectStretch = 3,
  kAspectCustom = 4,
  kAspectCustomStretch = 5,
  kAspectRaw = 6,
};

// The stereo modes that need their own drawing or ratio here. Other values end in the last branch
// of RenderXFBToScreen, which blits once with layer -1.
enum StereoMode : int
{
  kStereoSideBySide = 1,
  kStereoTopAndBottom = 2,
  kStereoQuadBuffer = 4,
};

// 16:9 over 4:3, as the single-precision constant the aspect rules multiply by.
constexpr float kWidescreenFactor = 1.3333333f;
// 4:3 as the divisor of the custom ratio relative to 4:3.
constexpr float kStandardRatio = 1.3333334f;
constexpr float kWideRatio = 1.7777778f;

constexpr ClearColor kBackbufferClear = {0.0f, 0.0f, 0.0f, 1.0f};

// The clock used when the constructor is given none. It keeps a reference to the console services,
// which therefore have to outlive the presenter.
class SteadyPresentClock final : public PresentClock
{
public:
  explicit SteadyPresentClock(ConsoleServices& console) : m_console(console) {}
  TimePoint Now() override { return std::chrono::steady_clock::now(); }
  void SleepUntil(TimePoint time) override { m_console.SleepUntil(time); }

private:
  ConsoleServices& m_console;
};

bool IsWidescreenDetected()
{
  return g_widescreen && g_widescreen->IsWidescreen();
}

int EFBScale()
{
  return g_framebuffer_manager ? g_framebuffer_manager->GetEFBScale() : 1;
}

// A custom ratio from the settings, or none when either side is not positive.
std::optional<float> CustomRatio()
{
  if (g_active_config.custom_aspect_width <= 0 || g_active_config.custom_aspect_height <= 0)
    return std::nullopt;
  return static_cast<float>(g_active_config.custom_aspect_width) /
         static_cast<float>(g_active_config.custom_aspect_height);
}

// The ratio the picture is cut to when "Crop" is on.
float CropRatio(int mode, float draw_ratio)
{
  // Stretch and raw do not get here: the callers either skip cropping for them or pass the
  // automatic mode instead. A custom mode with an unusable ratio falls back to draw_ratio, which
  // makes the crop a no-op.
  switch (mode)
  {
  case kAspectForce16By9:
    return kWideRatio;
  case kAspectForce4By3:
    return kStandardRatio;
  case kAspectCustom:
  case kAspectCustomStretch:
    return CustomRatio().value_or(draw_ratio);
  default:
    return IsWidescreenDetected() ? kWideRatio : kStandardRatio;
  }
}

int ToInt(float value)
{
  // Sizes come from settings and window sizes; a value that is not a size counts as none.
  if (!std::isfinite(value) || value <= 0.0f)
    return 0;
  // The cap is half the int range, which leaves room for sums such as left + width. As a float it
  // rounds to 2^30, which still fits an int.
  return static_cast<int>(std::min(value, static_cast<float>(std::numeric_limits<int>::max() / 2)));
}

// Absorbs the small error of float sizing so that the picture can be shown without resampling. One
// side has to match exactly and the other may be off by up to the EFB scale: at scale 2, 1278x960
// becomes 1280x960 for a 1280x960 source, but 1278x958 stays as it is.
std::tuple<int, int> SnapToSourceSize(int width, int height, int source_width, int source_height)
{
  if (source_width == 0 || source_height == 0)
    return {width, height};
  const int scale = EFBScale();
  if ((std::abs(source_width - width) <= scale && source_height == height) ||
      (std::abs(source_height - height) <= scale && source_width == width))
  {
    return {source_width, source_height};
  }
  return {width, height};
}

// A size of zero or less still yields one full multiple, so a dump does not get an empty image.
// Otherwise 853 with a multiple of 4 gives (853 + 3) / 4 * 4 = 856. The multiple must not be zero.
int RoundUpToMultiple(int value, int multiple)
{
  if (value <= 0)
    return multiple;
  return (value + multiple - 1) / multiple * multiple;
}
} // namespace

// Tries the four pairings of rounded-up and rounded-down sides and keeps the one whose ratio is
// closest to aspect_ratio. For 853.33x480 at 1.7777778, 854x480 is off by about 0.08% and 853x480
// by about 0.04%, so 853x480 wins. On a tie the earlier, larger candidate stays.
std::tuple<int, int> FindClosestIntegerResolution(float width, float height, float aspect_ratio)
{
  const int int_width = ToInt(std::floor(width));
  const int int_height = ToInt(std::floor(height));
  const int ceil_width = ToInt(std::ceil(width));
  const int ceil_height = ToInt(std::ceil(height));
  const std::tuple<int, int> candidates[] = {{ceil_width, ceil_height},
                                             {ceil_width, int_height},
                                             {int_width, ceil_height},
                                             {int_width, int_height}};
  std::tuple<int, int> best{int_width, int_height};
  float best_error = std::numeric_limits<float>::max();
  for (const auto& [w, h] : candidates)
  {
    const float error =
        std::abs(static_cast<float>(w) / static_cast<float>(h) / aspect_ratio - 1.0f);
    // A candidate of height zero gives infinity or NaN here and fails this comparison, so a
    // degenerate size ends as the rounded-down pair set above.
    if (error < best_error)
    {
      best = {w, h};
      best_error = error;
    }
  }
  return best;
}

Presenter::Presenter(ConsoleServices& console, std::unique_ptr<PresentClock> clock)
    : m_console(console),
      m_clock(clock ? std::move(clock) : std::make_unique<SteadyPresentClock>(console))
{
  // Gives an immediate swap a usable planned time even if it comes before the first
  // SetNextSwapTicks.
  m_next_swap_estimated_time = m_clock->Now();
  m_config_changed = g_config_changed_event.Register([this](u32 bits) { ConfigChanged(bits); });
  // The end of a field re-arms PresentXfbCopy, which lets one immediate swap through per field
  // when the cap is on.
  m_end_field_hook = VideoEvents::VIEndFieldEvent.Register(
      [this] { m_immediate_swap_happened_this_field.store(false); });
}

Presenter::~Presenter()
{
  g_controller_interface.SetAspectRatioAdjustment(1.0f);
  // Both hooks call back into this object, and ConfigChanged uses the overlay and the
  // post-processor, so the hooks go before what they touch.
  m_config_changed.reset();
  m_end_field_hook.reset();
  m_onscreen_ui.reset();
  m_post_processor.reset();
  // Gives back the lock that FetchXFB took on the current entry; without this the cache entry
  // would keep a lock count that nobody releases.
  if (m_xfb_entry && m_xfb_entry->lock_count > 0)
    --m_xfb_entry->lock_count;
  m_xfb_entry.reset();
}

bool Presenter::Initialize()
{
  UpdateDrawRectangle();
  m_immediate_swap_happened_this_field.store(false);

  // Without a window there is no post-processor and no overlay. Present returns early in that
  // case, so neither is missed.
  if (g_gfx->IsHeadless())
    return true;

  // Has to come before the two objects below: the post-processor is built for the surface format,
  // the overlay for its size and scale.
  UpdateSurfaceInfo();

  m_post_processor = std::make_unique<VideoCommon::PostProcessing>();
  if (!m_post_processor->Initialize(m_backbuffer_format))
    return false;

  m_onscreen_ui = std::make_unique<OnScreenUI>(&m_console.GetPerformanceMetrics(),
                                               [this] { return m_console.GetMovieStatus(); });
  if (!m_onscreen_ui->Initialize(static_cast<u32>(m_backbuffer_width),
                                 static_cast<u32>(m_backbuffer_height), m_backbuffer_scale))
    return false;

  // The window shows one black frame right after initialisation.
  g_gfx->BindBackbuffer(kBackbufferClear);
  g_gfx->PresentBackbuffer();
  return true;
}

void Presenter::UpdateSurfaceInfo()
{
  const AbstractGfx::SurfaceInfo info = g_gfx->GetSurfaceInfo();
  const int width = static_cast<int>(info.width);
  const int height = static_cast<int>(info.height);
  // Both flags compare against the old size and must be computed before the members are
  // overwritten.
  const bool is_first_size = m_backbuffer_width == 0 && m_backbuffer_height == 0;
  const bool size_changed = width != m_backbuffer_width || height != m_backbuffer_height;
  m_backbuffer_width = width;
  m_backbuffer_height = height;
  m_backbuffer_scale = info.scale;
  m_backbuffer_format = info.format;
  if (m_onscreen_ui)
    m_onscreen_ui->SetScale(info.scale);
  OnBackbufferSet(size_changed, is_first_size);
}

void Presenter::SetBackbuffer(int backbuffer_width, int backbuffer_height)
{
  const bool is_first_size = m_backbuffer_width == 0 && m_backbuffer_height == 0;
  const bool size_changed =
      backbuffer_width != m_backbuffer_width || backbuffer_height != m_backbuffer_height;
  m_backbuffer_width = backbuffer_width;
  m_backbuffer_height = backbuffer_height;
  OnBackbufferSet(size_changed, is_first_size);
}

// Common end of both size updates. The draw rectangle is refreshed first because
// GetAutoResolutionScale measures m_target_rectangle. The first size merely records the scale; a
// later change recreates the EFB if the setting is automatic and the scale really differs, which
// spares the work while a window is dragged within one scale step.
void Presenter::OnBackbufferSet(bool size_changed, bool is_first_size)
{
  UpdateDrawRectangle();
  const int fresh_scale = GetAutoResolutionScale();
  // An automatic internal resolution follows the window.
  if (size_changed && !is_first_size && g_active_config.iEFBScale == 0 &&
      m_auto_resolution_scale != fresh_scale && g_framebuffer_manager)
  {
    g_framebuffer_manager->RecreateEFBFramebuffer(g_active_config.iEFBScale);
  }
  if (size_changed || is_first_size)
    m_auto_resolution_scale = fresh_scale;
}

// Hands the pending handle over once: a second call before the next ChangeSurface returns null.
void* Presenter::GetNewSurfaceHandle()
{
  void* handle = m_new_surface_handle;
  m_new_surface_handle = nullptr;
  return handle;
}

// Present holds the same mutex while it paces and presents, so this call can block for the length
// of that wait, and the flag is not raised in the middle of a swap.
void Presenter::ResizeSurface()
{
  std::lock_guard lock(m_swap_mutex);
  m_surface_resized.store(true);
}

void Presenter::ChangeSurface(void* new_surface_handle)
{
  std::lock_guard lock(m_swap_mutex);
  // The handle is stored before the flag is raised, so whoever sees the flag finds the matching
  // handle.
  m_new_surface_handle = new_surface_handle;
  m_surface_changed.store(true);
}

void Presenter::ConfigChanged(u32 changed_bits)
{
  if ((changed_bits & CONFIG_CHANGE_BIT_POST_PROCESSING_SHADER) && m_post_processor)
  {
    // Recompiling replaces GPU objects that submitted work may still be using, so the GPU has to
    // finish first.
    g_gfx->WaitForGPUIdle();
    m_post_processor->RecompileShader();
  }
  if (changed_bits & CONFIG_CHANGE_BIT_STEREO_MODE)
  {
    if (m_onscreen_ui)
      m_onscreen_ui->RecompileImGuiPipeline();
    if (m_post_processor)
      m_post_processor->RecompilePipeline();
  }
}

// Finds the smallest whole scale at which the XFB, cut to the ratio of the target, is at least as
// large as the target. A 640x480 XFB for a 1920x1080 target is cut to 640x360, and both 1920 / 640
// and 1080 / 360 give 3. The result lies between 1 and the configured maximum; an empty target or
// XFB gives 1.
int Presenter::GetAutoResolutionScale() const
{
  const u32 target_width = static_cast<u32>(m_target_rectangle.GetWidth());
  const u32 target_height = static_cast<u32>(m_target_rectangle.GetHeight());
  if (target_width == 0 || target_height == 0)
    return 1;
  const float target_ratio = static_cast<float>(target_width) / static_cast<float>(target_height);

  u32 width = m_last_xfb_width;
  u32 height = m_last_xfb_height;
  if (height == 0 || static_cast<float>(width) / static_cast<float>(height) >= target_ratio)
    width = static_cast<u32>(std::lround(static_cast<float>(height) * target_ratio));
  else
    height = static_cast<u32>(std::lround(static_cast<float>(width) / target_ratio));

  const u32 scale_x = width == 0 ? 1 : (target_width + width - 1) / width;
  const u32 scale_y = height == 0 ? 1 : (target_height + height - 1) / height;
  const int max_scale = std::max(1, Config::Get(Config::GFX_MAX_INTERNAL_RESOLUTION));
  return static_cast<int>(std::min<u32>(std::max(scale_x, scale_y), static_cast<u32>(max_scale)));
}

// Crop amounts are set in unscaled pixels and multiplied by the EFB scale, in 64 bits so that a
// large setting does not overflow.
Rectangle Presenter::CropSourceRect(const Rectangle& rect) const
{
  if (!g_active_config.bCropCustom)
    return rect;
  const int scale = EFBScale();
  const int width = rect.GetWidth();
  const int height = rect.GetHeight();
  // Negative amounts would widen the picture past the XFB texture: they crop nothing.
  const auto amount = [scale](int pixels, int limit)
  { return static_cast<int>(std::clamp<s64>(s64{pixels} * scale, 0, limit)); };
  const int left = amount(g_active_config.iCropCustomLeft, width);
  const int top = amount(g_active_config.iCropCustomTop, height);
  // Bottom and right are limited to what top and left have left over, so the result can become
  // empty but not inverted. With a width of 1280 at scale 2, a left crop of 400 takes 800, and a
  // right crop of 400 is cut from 800 to the remaining 480.
  const int bottom = amount(g_active_config.iCropCustomBottom, height - top);
  const int right = amount(g_active_config.iCropCustomRight, width - left);
  return {rect.left + left, rect.top + top, rect.right - right, rect.bottom - bottom};
}

// Width over height at which the picture should appear. The base is the ratio of the video
// interface, which the mode then scales or replaces. Without allow_stretch, stretch counts as
// automatic, for callers that need the picture's own shape instead of the window's.
float Presenter::CalculateDrawAspectRatio(bool allow_stretch) const
{
  int mode = g_active_config.aspect_mode;
  if (mode == kAspectStretch && !allow_stretch)
    mode = kAspectAuto;

  float ratio;
  if (mode == kAspectStretch)
  {
    ratio = m_backbuffer_height > 0
                ? static_cast<float>(m_backbuffer_width) / static_cast<float>(m_backbuffer_height)
                : 1.0f;
  }
  else
  {
    ratio = m_console.GetVideoInterfaceAspectRatio();
    if (g_active_config.bCropCustom && m_xfb_rect.GetWidth() > 0 && m_xfb_rect.GetHeight() > 0)
    {
      const Rectangle cropped = CropSourceRect(m_xfb_rect);
      if (cropped.GetWidth() > 0 && cropped.GetHeight() > 0)
      {
        // Scales the ratio by the share kept on each axis, so that cropping does not distort
        // pixels. Keeping 480 of 640 columns and all rows turns 1.3333 into 1.0.
        ratio *= (static_cast<float>(cropped.GetWidth()) / m_xfb_rect.GetWidth()) /
                 (static_cast<float>(cropped.GetHeight()) / m_xfb_rect.GetHeight());
      }
    }

    switch (mode)
    {
    case kAspectAuto:
      if (IsWidescreenDetected())
        ratio *= kWidescreenFactor;
      break;
    case kAspectForce16By9:
      ratio *= kWidescreenFactor;
      break;
    // The custom ratio acts as a factor relative to 4:3 and keeps the deviations of the video
    // interface: 16:10 multiplies the ratio by 1.2. The custom stretch mode below takes the ratio
    // literally and so discards the crop correction as well.
    case kAspectCustom:
      if (const std::optional<float> custom = CustomRatio())
        ratio = *custom / kStandardRatio * ratio;
      break;
    case kAspectCustomStretch:
      if (const std::optional<float> custom = CustomRatio())
        ratio = *custom;
      break;
    case kAspectRaw:
      ratio = m_xfb_entry && m_last_xfb_height != 0
                  ? static_cast<float>(m_last_xfb_width) / static_cast<float>(m_last_xfb_height)
                  : 1.0f;
      break;
    default:
      break;
    }
  }

  // With full resolution per eye the two views lie next to each other, so the whole picture is
  // twice as wide, or twice as high, as one view.
  if (g_active_config.stereo_per_eye_resolution_full)
  {
    if (g_active_config.stereo_mode == kStereoSideBySide)
      ratio *= 2.0f;
    else if (g_active_config.stereo_mode == kStereoTopAndBottom)
      ratio *= 0.5f;
  }
  return ratio;
}

// Computes the centred rectangle of the picture in window pixels. With cropping, or in raw mode,
// it may extend past the window; ClipToBackbuffer cuts it before drawing. It also updates the
// widescreen hack factors and the pointer adjustment of the controllers, so it must run again when
// the ratio, the window or the XFB changes.
void Presenter::UpdateDrawRectangle()
{
  const int mode = g_active_config.aspect_mode;
  const float draw_ratio = CalculateDrawAspectRatio(true);
  const float backbuffer_width = static_cast<float>(m_backbuffer_width);
  const float backbuffer_height = static_cast<float>(m_backbuffer_height);
  const bool has_backbuffer = m_backbuffer_width > 0 && m_backbuffer_height > 0;
  const float backbuffer_ratio = has_backbuffer ? backbuffer_width / backbuffer_height : 1.0f;

  if (g_active_config.bWidescreenHack)
  {
    float source_ratio = m_console.GetVideoInterfaceAspectRatio();
    if (IsWidescreenDetected())
      source_ratio *= kWidescreenFactor;
    // One factor stays at 1 and the other shrinks. A 4:3 source drawn at 16:9 gives 0.75, so the
    // width factor is 0.75; the reverse gives 1.3333, so the height factor is 0.75.
    const float diff = source_ratio / draw_ratio;
    g_config.fAspectRatioHackW = diff > 1.0f ? 1.0f : diff;
    g_config.fAspectRatioHackH = diff > 1.0f ? 1.0f / diff : 1.0f;
  }
  else
  {
    g_config.fAspectRatioHackW = 1.0f;
    g_config.fAspectRatioHackH = 1.0f;
  }

  g_controller_interface.SetAspectRatioAdjustment(draw_ratio / backbuffer_ratio);

  float crop_ratio = draw_ratio;
  float crop_factor = 1.0f;
  if (g_active_config.bCrop && mode != kAspectStretch && mode != kAspectRaw)
  {
    crop_ratio = CropRatio(mode, draw_ratio);
    // A picture narrower than the crop shape overflows vertically. With draw 4:3, crop 16:9 and a
    // 1920x1080 window, the factor is 0.75 and the height 1080 / 0.75 = 1440, so 1920x1440 is
    // drawn. A wider picture keeps factor 1 and overflows at the sides: 16:9 cropped to 4:3 in
    // 1440x1080 becomes 1920x1080.
    if (draw_ratio <= crop_ratio)
    {
      crop_factor = draw_ratio / crop_ratio;
      crop_ratio = draw_ratio;
    }
  }

  const float draw_height = crop_ratio / crop_factor <= backbuffer_ratio
                                ? backbuffer_height / crop_factor
                                : backbuffer_width / crop_ratio;

  const Rectangle cropped_xfb = CropSourceRect(m_xfb_rect);
  int width;
  int height;
  if (mode == kAspectRaw && m_xfb_entry)
  {
    // Raw mode maps one XFB pixel to one window pixel, whatever the window size.
    width = cropped_xfb.GetWidth();
    height = cropped_xfb.GetHeight();
  }
  else
  {
    std::tie(width, height) =
        FindClosestIntegerResolution(draw_height * draw_ratio, draw_height, draw_ratio);
    if (!g_active_config.bCrop)
    {
      if (mode != kAspectStretch)
      {
        std::tie(width, height) =
            SnapToSourceSize(width, height, cropped_xfb.GetWidth(), cropped_xfb.GetHeight());
      }
      // Rounding up or snapping can exceed the window slightly. With "Crop" on, the excess is
      // intended and is kept.
      width = std::min(width, m_backbuffer_width);
      height = std::min(height, m_backbuffer_height);
    }
  }

  // Negative when the picture is larger than the window: 1440 rows in a 1080-row window start at
  // -180. Right and bottom are derived from left and top, so rounding shifts the picture but does
  // not change its size.
  const int left = static_cast<int>(
      std::round(static_cast<double>(m_backbuffer_width) * 0.5 - static_cast<double>(width) * 0.5));
  const int top = static_cast<int>(std::round(static_cast<double>(m_backbuffer_height) * 0.5 -
                                              static_cast<double>(height) * 0.5));
  m_target_rectangle = {left, top, left + width, top + height};
}

// Grows one side of the given size until it has the draw ratio, so no source pixels are lost:
// 640x480 at 16:9 becomes 853x480. With "Crop" on, one side is then shrunk to the crop ratio.
// Sizes below 1 count as 1, which keeps the divisions valid.
void Presenter::SetSuggestedWindowSize(int width, int height)
{
  const int mode = g_active_config.aspect_mode;
  const float draw_ratio = CalculateDrawAspectRatio(false);
  float w = static_cast<float>(std::max(width, 1));
  float h = static_cast<float>(std::max(height, 1));
  if (draw_ratio <= w / h)
    h = w / draw_ratio;
  else
    w = draw_ratio * h;

  int out_width;
  int out_height;
  if (g_active_config.bCrop && mode != kAspectRaw)
  {
    const float ratio = CropRatio(mode == kAspectStretch ? kAspectAuto : mode, draw_ratio);
    if (w / h > ratio)
      w = ratio * h;
    else
      h = w / ratio;
    out_width = ToInt(std::ceil(w));
    out_height = ToInt(std::ceil(h));
  }
  else
  {
    std::tie(out_width, out_height) = FindClosestIntegerResolution(w, h, draw_ratio);
    if (mode != kAspectRaw)
    {
      std::tie(out_width, out_height) =
          SnapToSourceSize(out_width, out_height, m_xfb_rect.GetWidth(), m_xfb_rect.GetHeight());
    }
  }

  // The host's window-size request is where a window would follow the picture; this
  // system's windows keep the size the user gives them.
  if (out_width != m_last_window_request_width || out_height != m_last_window_request_height)
  {
    m_last_window_request_width = out_width;
    m_last_window_request_height = out_height;
  }
}

// Makes the requested XFB the current one and returns whether it is the same entry as before,
// judged by its serial. An empty size or a failed fetch clears the entry and sets a reserved id,
// so two failures in a row count as a repeat. The parameters are remembered in either case, for
// DoState and the automatic resolution.
bool Presenter::FetchXFB(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks)
{
  const u64 old_id = m_xfb_entry_id;
  // Releases the lock before the fetch; the shared pointer still keeps the old texture alive until
  // it is replaced below.
  if (m_xfb_entry && m_xfb_entry->lock_count > 0)
    --m_xfb_entry->lock_count;

  std::shared_ptr<TCacheEntry> entry;
  Rectangle xfb_rect;
  if (fb_width != 0 && fb_height != 0 && g_texture_cache)
    entry = g_texture_cache->FetchXfbTexture(xfb_addr, fb_width, fb_height, fb_stride, &xfb_rect);

  if (entry)
  {
    m_xfb_entry = std::move(entry);
    m_xfb_rect = xfb_rect;
    m_xfb_entry_id = m_xfb_entry->serial;
    ++m_xfb_entry->lock_count;
  }
  else
  {
    m_xfb_entry.reset();
    m_xfb_rect = {};
    m_xfb_entry_id = ~u64{0};
  }

  m_last_xfb_ticks = ticks;
  m_last_xfb_addr = xfb_addr;
  m_last_xfb_width = fb_width;
  m_last_xfb_stride = fb_stride;
  m_last_xfb_height = fb_height;
  return old_id == m_xfb_entry_id;
}

void Presenter::ViSwap(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks,
                       TimePoint presentation_time)
{
  const bool is_duplicate = FetchXFB(xfb_addr, fb_width, fb_stride, fb_height, ticks);

  PresentInfo present_info;
  present_info.present_count = m_present_count++;
  present_info.emulated_timestamp = ticks;
  present_info.planned_present_time = presentation_time;
  if (is_duplicate)
  {
    // m_frame_count is the number of the next new frame, so a repeat reports the one before: after
    // frames 0 to 4 it is 5, and the repeat carries 4.
    present_info.frame_count = m_frame_count - 1;
    present_info.reason = PresentInfo::PresentReason::VideoInterfaceDuplicate;
  }
  else
  {
    present_info.frame_count = m_frame_count++;
    present_info.reason = PresentInfo::PresentReason::VideoInterface;
  }

  if (m_xfb_entry)
  {
    // An XFB put together from several copies is reported by the names of its parts; its own name
    // is used when it has none.
    if (!m_xfb_entry->linked_entries.empty())
    {
      for (const TCacheEntry* linked : m_xfb_entry->linked_entries)
      {
        if (!linked->texture_name.empty())
          present_info.xfb_copy_hashes.push_back(linked->texture_name);
      }
    }
    else if (!m_xfb_entry->texture_name.empty())
    {
      present_info.xfb_copy_hashes.push_back(m_xfb_entry->texture_name);
    }
  }

  VideoEvents::BeforePresentEvent.Trigger(present_info);

  // Listeners of BeforePresentEvent still hear of a skipped repeat, but no AfterPresentEvent
  // follows it.
  if (is_duplicate && g_active_config.bSkipPresentingDuplicateXFBs)
    return;

  Present(&present_info);
  DumpFrame();
  VideoEvents::AfterPresentEvent.Trigger(present_info);
}

void Presenter::PresentXfbCopy(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height)
{
  // The exchange stands first so that the flag is set even with the cap off. The first copy of a
  // field sees false and passes; later ones are dropped if the cap is on.
  if (m_immediate_swap_happened_this_field.exchange(true) &&
      Config::Get(Config::GFX_HACK_CAP_IMMEDIATE_XFB))
  {
    return;
  }
  ImmediateSwap(xfb_addr, fb_width, fb_stride, fb_height, m_next_swap_estimated_ticks);
}

// Counts as a new frame even if the fetch returns the same entry, unlike ViSwap. Its planned time
// is the last one given to SetNextSwapTicks.
void Presenter::ImmediateSwap(u32 xfb_addr, u32 fb_width, u32 fb_stride, u32 fb_height, u64 ticks)
{
  FetchXFB(xfb_addr, fb_width, fb_stride, fb_height, ticks);

  PresentInfo present_info;
  present_info.frame_count = m_frame_count++;
  present_info.present_count = m_present_count++;
  present_info.reason = PresentInfo::PresentReason::Immediate;
  present_info.emulated_timestamp = ticks;
  present_info.planned_present_time = m_next_swap_estimated_time;

  VideoEvents::BeforePresentEvent.Trigger(present_info);
  Present(&present_info);
  DumpFrame();
  VideoEvents::AfterPresentEvent.Trigger(present_info);
}

void Presenter::SetNextSwapTicks(u64 ticks, TimePoint time)
{
  m_next_swap_estimated_ticks = ticks;
  m_next_swap_estimated_time = time;
}

std::tuple<Rectangle, Rectangle> Presenter::ClipToBackbuffer(Rectangle target,
                                                             Rectangle source) const
{
  // Sizes are taken before an edge moves, so the four cuts share one scale, and the products are
  // formed in 64 bits. A target from -180 to 1260 in a 1080-row window with 480 source rows loses
  // 180 * 480 / 1440 = 60 rows at the top and 60 at the bottom.
  const s64 target_width = target.GetWidth();
  const s64 target_height = target.GetHeight();
  const s64 source_width = source.GetWidth();
  const s64 source_height = source.GetHeight();
  if (target_width == 0 || target_height == 0)
    return {target, source};

  if (target.left < 0)
  {
    source.left += static_cast<int>(-s64{target.left} * source_width / target_width);
    target.left = 0;
  }
  if (target.right > m_backbuffer_width)
  {
    source.right -=
        static_cast<int>((s64{target.right} - m_backbuffer_width) * source_width / target_width);
    target.right = m_backbuffer_width;
  }
  if (target.top < 0)
  {
    source.top += static_cast<int>(-s64{target.top} * source_height / target_height);
    target.top = 0;
  }
  if (target.bottom > m_backbuffer_height)
  {
    source.bottom -= static_cast<int>((s64{target.bottom} - m_backbuffer_height) * source_height /
                                      target_height);
    target.bottom = m_backbuffer_height;
  }
  return {target, source};
}

// Draws and shows the current XFB. A null present_info skips pacing and time stamps. Backends
// without utility drawing get the plain image, without post-processing, overlay or pacing.
void Presenter::Present(PresentInfo* present_info)
{
  m_present_count++;

  if (g_gfx->IsHeadless() || (!m_onscreen_ui && !m_xfb_entry))
    return;

  const Rectangle xfb_rect = CropSourceRect(m_xfb_rect);

  if (!g_gfx->SupportsUtilityDrawing())
  {
    if (m_xfb_entry)
    {
      g_gfx->ShowImage(m_xfb_entry->texture.get(), xfb_rect);
      SetSuggestedWindowSize(xfb_rect.GetWidth(), xfb_rect.GetHeight());
    }
    return;
  }

  if (g_vertex_manager)
    g_vertex_manager->Flush();
  UpdateDrawRectangle();
  g_gfx->BeginUtilityDrawing();
  const bool backbuffer_bound = g_gfx->BindBackbuffer(kBackbufferClear);

  if (backbuffer_bound && m_xfb_entry)
  {
    const auto [target_rc, source_rc] = ClipToBackbuffer(m_target_rectangle, xfb_rect);
    RenderXFBToScreen(target_rc, m_xfb_entry->texture.get(), source_rc);
  }

  // The performance overlay and the messages, over the picture.
  if (m_onscreen_ui)
  {
    // Finalize closes the overlay frame begun at the end of the previous Present or at start-up,
    // so it runs even when there is no backbuffer to draw on.
    m_onscreen_ui->Finalize();
    if (backbuffer_bound)
      m_onscreen_ui->DrawImGui();
  }

  {
    // Held through the wait and the swap, so that a surface change is not announced between them.
    std::lock_guard lock(m_swap_mutex);
    if (present_info)
      PaceAndStamp(*present_info);
    g_gfx->PresentBackbuffer();
  }

  if (m_xfb_entry)
    SetSuggestedWindowSize(xfb_rect.GetWidth(), xfb_rect.GetHeight());
  if (m_onscreen_ui)
    m_onscreen_ui->BeginImGuiFrame(static_cast<u32>(m_backbuffer_width),
                                   static_cast<u32>(m_backbuffer_height));
  g_gfx->EndUtilityDrawing();
}

// Waits until the frame is due and records when it was. The variable early is zero for a late
// frame and negative for one ready ahead of time, for example -10 ms.
void Presenter::PaceAndStamp(PresentInfo& present_info)
{
  const TimePoint now = m_clock->Now();
  const std::chrono::nanoseconds early =
      std::min(std::chrono::nanoseconds{0}, now - present_info.planned_present_time);

  TimePoint target = present_info.planned_present_time;
  if (Config::Get(Config::MAIN_SMOOTH_EARLY_PRESENTATION))
  {
    // Becomes earlier slowly and later quickly, so one late frame does not stall the next.
    const s64 delta = (early - m_present_offset).count();
    // From an offset of 0, a frame 10 ms early moves it by a hundredth, to -0.1 ms. From -8 ms, a
    // late frame halves it at once to -4 ms.
    m_present_offset +=
        std::chrono::nanoseconds{early < m_present_offset ? delta / 100 : delta / 2};
    target += m_present_offset;
  }
  else
  {
    // Kept current while smoothing is off, so that switching it on starts from the last measured
    // value.
    m_present_offset = early;
    if (g_active_config.bImmediateXFB || Config::Get(Config::MAIN_RUSH_FRAME_PRESENTATION))
      target = now;
  }

  m_clock->SleepUntil(target);
  present_info.actual_present_time = m_clock->Now();
  present_info.present_time_accuracy = PresentInfo::PresentTimeAccuracy::PresentCallTime;
}

// Layers 0 and 1 hold the two eyes. Quad buffering without explicit backend support falls through
// to the single blit with layer -1.
void Presenter::RenderXFBToScreen(const Rectangle& target_rc, const AbstractTexture* source_texture,
                                  const Rectangle& source_rc)
{
  if (!m_post_processor)
    return;

  const int stereo_mode = g_active_config.stereo_mode;
  if (stereo_mode == kStereoQuadBuffer && g_backend_info.bUsesExplicitQuadBuffering)
  {
    g_gfx->SelectLeftBuffer();
    m_post_processor->BlitFromTexture(target_rc, source_rc, source_texture, 0);
    g_gfx->SelectRightBuffer();
    m_post_processor->BlitFromTexture(target_rc, source_rc, source_texture, 1);
    g_gfx->SelectMainBuffer();
  }
  else if (stereo_mode == kStereoSideBySide || stereo_mode == kStereoTopAndBottom)
  {
    // Each eye gets the middle half of the target, moved by a quarter of the window, not of the
    // picture, which centres it in its half. In a 1920-wide window a target from 240 to 1680
    // becomes 600 to 1320, then 120 to 840 and 1080 to 1800.
    const bool side_by_side = stereo_mode == kStereoSideBySide;
    Rectangle eye = target_rc;
    int offset;
    if (side_by_side)
    {
      const int quarter = (target_rc.right - target_rc.left) / 4;
      eye.left += quarter;
      eye.right -= quarter;
      offset = m_backbuffer_width / 4;
    }
    else
    {
      const int quarter = (target_rc.bottom - target_rc.top) / 4;
      eye.top += quarter;
      eye.bottom -= quarter;
      offset = m_backbuffer_height / 4;
    }
    const auto moved = [&eye, side_by_side](int by)
    {
      Rectangle r = eye;
      if (side_by_side)
      {
        r.left += by;
        r.right += by;
      }
      else
      {
        r.top += by;
        r.bottom += by;
      }
      return r;
    };
    m_post_processor->BlitFromTexture(moved(-offset), source_rc, source_texture, 0);
    m_post_processor->BlitFromTexture(moved(offset), source_rc, source_texture, 1);
  }
  else
  {
    m_post_processor->BlitFromTexture(target_rc, source_rc, source_texture, -1);
  }
}

void Presenter::DumpFrame()
{
  if (!g_frame_dumper || !g_frame_dumper->IsFrameDumping() || !m_xfb_entry)
    return;

  int width;
  int height;
  int resolution_type = Config::Get(Config::GFX_FRAME_DUMPS_RESOLUTION_TYPE);
  // Headless runs have no window whose size could be used, so the dump size is taken from the XFB
  // and the draw ratio instead.
  if (resolution_type == 0 && g_gfx->IsHeadless())
    resolution_type = 1;
  switch (resolution_type)
  {
  case 2:
    width = m_xfb_rect.GetWidth();
    height = m_xfb_rect.GetHeight();
    break;
  case 0:
    width = m_target_rectangle.GetWidth();
    height = m_target_rectangle.GetHeight();
    break;
  default:
  {
    // Enlarges the side that is too short for the ratio and keeps the other: 640x480 at 16:9 is
    // dumped as 853x480 before the rounding below.
    const float ratio = CalculateDrawAspectRatio(false);
    const float xfb_width = static_cast<float>(m_xfb_rect.GetWidth());
    const float xfb_height = static_cast<float>(m_xfb_rect.GetHeight());
    if (xfb_height > 0.0f && ratio > xfb_width / xfb_height)
      std::tie(width, height) = FindClosestIntegerResolution(ratio * xfb_height, xfb_height, ratio);
    else
      std::tie(width, height) = FindClosestIntegerResolution(xfb_width, xfb_width / ratio, ratio);
    break;
  }
  }

  const int multiple = g_frame_dumper->GetRequiredResolutionLeastCommonMultiple();
  width = RoundUpToMultiple(width, multiple);
  height = RoundUpToMultiple(height, multiple);
  g_frame_dumper->DumpCurrentFrame(m_xfb_entry->texture.get(), m_xfb_rect, {0, 0, width, height});
}

// Saving and loading run through the same calls, so their order is the layout of the state. The
// image itself is not stored here, just the parameters needed to fetch it again.
void Presenter::DoState(PointerWrap& p)
{
  p.Do(m_frame_count);
  p.Do(m_last_xfb_ticks);
  p.Do(m_last_xfb_addr);
  p.Do(m_last_xfb_width);
  p.Do(m_last_xfb_stride);
  p.Do(m_last_xfb_height);

  if (p.IsReadMode() && m_last_xfb_stride != 0)
  {
    // The load ends the frame that was running, and the restored XFB is shown at once.
    VideoEvents::FrameEndEvent.Trigger(m_console);
    // The planned time must be the present moment, as the old estimate belongs to the session
    // before the load. Clearing the flag keeps the cap on immediate swaps from dropping the
    // restored picture.
    m_next_swap_estimated_ticks = m_last_xfb_ticks;
    m_next_swap_estimated_time = m_clock->Now();
    m_immediate_swap_happened_this_field.store(false);
    PresentXfbCopy(m_last_xfb_addr, m_last_xfb_width, m_last_xfb_stride, m_last_xfb_height);
  }
}
} // namespace VideoCommon
