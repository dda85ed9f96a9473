/*
 * Encodes EFB copies on the CPU and, while coverage is enabled, pairs each display copy's coverage
 * plane with the frame later fetched for dumping. CopyRenderTargetToTexture notes the destination
 * address, CopyEFB files the plane under it, and FetchXfbTexture looks it up by the same address.
 * The list is ordered oldest first and holds at most one plane per address.
 */
#include "VideoBackends/Software/SWTextureCache.h"

#include <algorithm>
#include <utility>

#include "Common/SaturatingCast.h"
#include "VideoBackends/Software/SWCoverage.h"
#include "VideoBackends/Software/SWTexture.h"
#include "VideoBackends/Software/TextureEncoder.h"
#include "VideoCommon/Presentation/FrameDumper.h"
#include "VideoCommon/Shaders/TextureConversionShader.h"
#include "VideoCommon/Textures/TextureDecoder.h"

namespace Software
{
namespace
{
constexpr std::size_t kCoverageCopies = 4;
}

void TextureCache::CopyEFB(AbstractStagingTexture* dst, const EFBCopyParams& params,
                           u32 native_width, u32 bytes_per_row, u32 num_blocks_y, u32 memory_stride,
                           const Rectangle& src_rect, bool scale_by_half, bool /*linear_filter*/,
                           float y_scale, float gamma, bool /*clamp_top*/, bool /*clamp_bottom*/,
                           const EFBCopyFilterCoefficients&)
{
  // Every staging texture of this backend is a SWStagingTexture (SWGfx makes them).
  TextureEncoder::Encode(static_cast<SWStagingTexture*>(dst), params, native_width, bytes_per_row,
                         num_blocks_y, memory_stride, src_rect, scale_by_half, y_scale, gamma);

  if (params.copy_format != EFBCopyFormat::XFB)
    return;
  if (Coverage::IsEnabled())
  {
    // The rows the display copy wrote (see EfbInterface::WriteXfbCopy).
    const int rows = std::min(Common::SaturatingCast<int>(src_rect.GetHeight() * y_scale),
                              static_cast<int>(num_blocks_y));
    // The width starts at 0 and is worked out from the plane, at one byte a pixel: 307200 bytes
    // over 480 rows make 640. Zero rows must not reach the division.
    CoverageCopy copy{m_copy_address, 0, rows, Coverage::MapDisplayCopy(src_rect, rows)};
    copy.width = rows > 0 ? static_cast<int>(copy.plane.size()) / rows : 0;
    // Done even when the new plane is empty, so that an older plane for this address cannot be
    // matched to the new picture. It also makes a repeated address the newest entry.
    std::erase_if(m_coverage_copies,
                  [&copy](const CoverageCopy& c) { return c.address == copy.address; });
    // Makes room before the push, so the list never grows past kCoverageCopies.
    if (m_coverage_copies.size() >= kCoverageCopies)
      m_coverage_copies.erase(m_coverage_copies.begin());
    if (!copy.plane.empty())
      m_coverage_copies.push_back(std::move(copy));
  }
  Coverage::Refresh();
  // Asked again because the state may differ after Refresh; once it is off, the kept planes are
  // dropped.
  if (!Coverage::IsEnabled())
    m_coverage_copies.clear();
}

void TextureCache::CopyRenderTargetToTexture(const CopyRequest& request)
{
  // Has to be set before the base call, since CopyEFB files its plane under this address.
  m_copy_address = request.dst_addr;
  TextureCacheBase::CopyRenderTargetToTexture(request);
}

RcTcacheEntry TextureCache::FetchXfbTexture(u32 address, u32 width, u32 height, u32 stride,
                                            Rectangle* display_rect)
{
  RcTcacheEntry entry =
      TextureCacheBase::FetchXfbTexture(address, width, height, stride, display_rect);
  if (!entry || !g_frame_dumper || m_coverage_copies.empty())
    return entry;
  const auto copy = std::find_if(m_coverage_copies.begin(), m_coverage_copies.end(),
                                 [address](const CoverageCopy& c) { return c.address == address; });
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  // A frame without a plane of its own gets none, never the plane of an earlier one.
  std::vector<u8> plane;
  // The width must match exactly, as the plane is cut by length alone. Surplus rows are fine: for
  // a 640 x 480 frame, a 640 x 528 plane gives its first 307200 bytes, the top 480 rows.
  if (copy != m_coverage_copies.end() && copy->width == w && copy->rows >= h &&
      entry->GetWidth() == width && entry->GetHeight() == height)
  {
    plane.assign(copy->plane.begin(), copy->plane.begin() + static_cast<std::ptrdiff_t>(w) * h);
  }
  // Called with an empty plane too, which tells the dumper that this frame has none.
  g_frame_dumper->SetNextFrameCoverage(std::move(plane), w, h);
  return entry;
}
} // namespace Software
