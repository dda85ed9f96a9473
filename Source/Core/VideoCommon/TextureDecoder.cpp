/*
 * Holds the zero-initialised texture memory and the overlay settings. One call replaces both flags
 * together, and the two getters report what it stored last.
 */
#include "VideoCommon/TextureDecoder.h"

alignas(16) std::array<u8, TMEM_SIZE> s_tex_mem{};

namespace TextureDecoder
{
namespace
{
bool s_format_overlay_enable = false;
bool s_format_overlay_center = false;
} // namespace

void SetFormatOverlayOptions(bool enable, bool center)
{
  s_format_overlay_enable = enable;
  s_format_overlay_center = center;
}

bool IsFormatOverlayEnabled()
{
  return s_format_overlay_enable;
}

bool IsFormatOverlayCentered()
{
  return s_format_overlay_center;
}
} // namespace TextureDecoder
