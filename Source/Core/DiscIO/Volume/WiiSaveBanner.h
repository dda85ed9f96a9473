#pragma once

#include <array>
#include <string>
#include <vector>

#include "Common/CommonTypes.h"

namespace DiscIO
{
// The "banner.bin" of a title's save data: a header and a 192 x 64 RGB5A3 picture.
class WiiSaveBanner
{
public:
  static constexpr u32 BANNER_WIDTH = 192;
  static constexpr u32 BANNER_HEIGHT = 64;
  static constexpr u32 BANNER_SIZE = BANNER_WIDTH * BANNER_HEIGHT * 2;
  static constexpr size_t HEADER_SIZE = 0xA0;
  // A header, the picture and the icons: what a complete file holds at least.
  static constexpr u64 MINIMUM_FILE_SIZE = 29344;

  explicit WiiSaveBanner(u64 title_id);

  bool IsValid() const { return m_valid; }
  const std::string& GetPath() const { return m_path; }
  // Reads the picture again on every call; empty (and both sizes 0) when it cannot be read.
  std::vector<u32> GetBanner(u32* width, u32* height) const;

private:
  std::array<u8, HEADER_SIZE> m_header{};
  bool m_valid = true;
  std::string m_path;
};
} // namespace DiscIO
