/*
 * Reads and writes PNG through libpng and unpacks tiled RGB5A3 pixels. LoadPNG and SavePNG each
 * own a libpng struct, set the setjmp point and hand the work to DecodeRows or EncodeRows. A
 * libpng error goes through OnError, which saves the message and jumps back, so the struct is
 * destroyed in one place after either outcome. SaveRGBAAsRGBPNG repacks its pixels and passes them
 * on to SavePNG.
 */
#include "Common/Formats/Image.h"

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <png.h>

#include "Common/Assert.h"
#include "Common/FileSystem/IOFile.h"
#include "Common/Logging/Log.h"
#include "Common/Swap.h"
#include "Common/Thread/Timer.h"

namespace Common
{
namespace
{
struct ReadCursor
{
  std::span<const u8> input;
  size_t offset = 0;
  // Kept here, outside the decoding frame that a libpng error leaves by longjmp, so that it is
  // freed normally.
  std::vector<png_bytep> rows;
};

void ReadFromSpan(png_structp png, png_bytep out, png_size_t length)
{
  auto* cursor = static_cast<ReadCursor*>(png_get_io_ptr(png));
  // The offset never exceeds the size, so this subtraction cannot wrap, while offset + length
  // might. png_error does not return.
  if (cursor->input.size() - cursor->offset < length)
    png_error(png, "read past the end of the input");
  std::memcpy(out, cursor->input.data() + cursor->offset, length);
  cursor->offset += length;
}

// libpng reports errors by longjmp; the message is kept for the log line.
struct ErrorState
{
  char message[256] = "";
};

// libpng requires that its error handler not return. A message longer than 255 characters is cut
// and still terminated.
[[noreturn]] void OnError(png_structp png, png_const_charp message)
{
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof(state->message), "%s", message);
  png_longjmp(png, 1);
}

void OnWarning(png_structp, png_const_charp) {}

// Decoding is kept out of the function that calls setjmp, so no local of that frame changes
// between setjmp and a longjmp.
bool DecodeRows(png_structp png, png_infop info, ReadCursor* cursor, std::vector<u8>* data_out,
                u32* width_out, u32* height_out)
{
  png_read_info(png, info);
  const u32 width = png_get_image_width(png, info);
  const u32 height = png_get_image_height(png, info);
  const int color_type = png_get_color_type(png, info);
  // Palettes, low-depth grey and a tRNS chunk are expanded, and 16-bit samples cut to 8. All these
  // requests must come before png_read_update_info, which works out the new row size.
  png_set_expand(png);
  png_set_strip_16(png);
  if (color_type == PNG_COLOR_TYPE_GRAY || color_type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(png);
  // Opaque alpha is added only where neither the colour type nor a tRNS chunk supplies alpha.
  if (!(color_type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // libpng writes this many bytes through each row pointer, so the buffer below, at 4 bytes a
  // pixel, fits only if the two agree.
  if (png_get_rowbytes(png, info) != size_t{width} * 4)
    return false;
  data_out->assign(size_t{width} * height * 4, 0);
  cursor->rows.resize(height);
  for (u32 y = 0; y < height; ++y)
    cursor->rows[y] = data_out->data() + size_t{y} * width * 4;
  png_read_image(png, cursor->rows.data());
  // The sizes are stored only after this returns, so a libpng error leaves them untouched, though
  // data_out may already have been resized.
  png_read_end(png, nullptr);
  *width_out = width;
  *height_out = height;
  return true;
}
} // namespace

bool LoadPNG(std::span<const u8> input, std::vector<u8>* data_out, u32* width_out, u32* height_out)
{
  if (input.size() < 8 || png_sig_cmp(input.data(), 0, 8) != 0)
    return false;
  ErrorState errors;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  ReadCursor cursor;
  cursor.input = input;
  bool ok = false;
  if (info && setjmp(png_jmpbuf(png)) == 0)
  {
    png_set_read_fn(png, &cursor, ReadFromSpan);
    ok = DecodeRows(png, info, &cursor, data_out, width_out, height_out);
  }
  // Reached on success and after a longjmp alike. ok is assigned only when DecodeRows returns, so
  // a jump leaves it false.
  png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
  return ok;
}

namespace
{
// SetupFailed remains when the info struct could not be created; RowFailed stands for a libpng
// error at any step of EncodeRows, header included.
enum class WriteResult
{
  Ok,
  SetupFailed,
  RowFailed,
};

WriteResult EncodeRows(png_structp png, png_infop info, std::FILE* file, const u8* pixels,
                       int color_type, u32 width, u32 height, u32 stride, int level)
{
  png_init_io(png, file);
  png_set_compression_level(png, level);
  png_set_IHDR(png, info, width, height, 8, color_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (u32 y = 0; y < height; ++y)
    png_write_row(png, pixels + size_t{stride} * y);
  png_write_end(png, nullptr);
  return WriteResult::Ok;
}
} // namespace

// stride is the distance in bytes between row starts, so rows may carry padding that is not
// written.
bool SavePNG(const std::string& path, const u8* pixels, PngPixelFormat format, u32 width,
             u32 height, u32 stride, int level)
{
  Common::Timer timer;
  timer.Start();

  int color_type;
  switch (format)
  {
  case PngPixelFormat::RGB8:
    color_type = PNG_COLOR_TYPE_RGB;
    break;
  case PngPixelFormat::RGBA8:
    color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    break;
  default:
    ASSERT_MSG(FRAMEDUMP, false, "Invalid format {}", static_cast<int>(format));
    return false;
  }

  File::IOFile file(path, "wb");
  if (!file.IsOpen())
    return false;
  ErrorState errors;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &errors, OnError, OnWarning);
  if (!png)
    return false;
  png_infop info = png_create_info_struct(png);
  WriteResult result = WriteResult::SetupFailed;
  if (info)
  {
    if (setjmp(png_jmpbuf(png)) == 0)
    {
      result =
          EncodeRows(png, info, file.GetHandle(), pixels, color_type, width, height, stride, level);
    }
    else
    {
      result = WriteResult::RowFailed;
    }
  }
  png_destroy_write_struct(&png, info ? &info : nullptr);

  if (result == WriteResult::RowFailed)
  {
    ERROR_LOG_FMT(FRAMEDUMP, "Failed to save {} by {} image to {} at level {}: error {}", width,
                  height, path, level, errors.message);
    return false;
  }
  // libpng wrote through the stdio handle, so a write failure may show only when the buffer is
  // flushed.
  if (result != WriteResult::Ok || !file.Flush())
    return false;
  const size_t image_size = size_t{width} * (color_type == PNG_COLOR_TYPE_RGB ? 3 : 4) * height;
  INFO_LOG_FMT(FRAMEDUMP, "{} byte {} by {} image saved to {} at level {} in {} ms", image_size,
               width, height, path, level, timer.ElapsedMs());
  return true;
}

bool SaveRGBAAsRGBPNG(const std::string& path, const u8* pixels, u32 width, u32 height, u32 stride,
                      int level)
{
  std::vector<u8> rgb(size_t{width} * height * 3);
  for (u32 y = 0; y < height; ++y)
  {
    for (u32 x = 0; x < width; ++x)
      std::memcpy(&rgb[(size_t{y} * width + x) * 3], pixels + size_t{y} * stride + x * 4, 3);
  }
  return SavePNG(path, rgb.data(), PngPixelFormat::RGB8, width, height, width * 3, level);
}

// Scales a value of the given bit width to 0-255, rounding down: 16 in 5 bits gives 16 * 255 / 31
// = 131, and the maximum gives 255.
static constexpr u32 Expand(u32 value, u32 bits)
{
  return value * 255 / ((1u << bits) - 1);
}

// The source is read straight through, tile after tile, while the destination index is computed:
// at width 8, source pixel 16 lands in destination[4]. Whole tiles are written, so width and
// height must be multiples of 4.
void DecodeRGB5A3Tiles(u32* destination, const u16* source, u32 width, u32 height)
{
  for (u32 y = 0; y < height; y += 4)
  {
    for (u32 x = 0; x < width; x += 4)
    {
      for (u32 i = 0; i < 4; ++i)
      {
        for (u32 j = 0; j < 4; ++j)
        {
          const u16 v = Common::swap16(*source++);
          u32 r, g, b;
          if (v & 0x8000)
          {
            r = Expand((v >> 10) & 31, 5);
            g = Expand((v >> 5) & 31, 5);
            b = Expand(v & 31, 5);
          }
          else
          {
            // For example, 0x4F00 has alpha 4 of 7, scaled to 145, and full red, so it becomes
            // 0xFF910000.
            const u32 a = Expand((v >> 12) & 7, 3);
            r = a * Expand((v >> 8) & 15, 4) / 255;
            g = a * Expand((v >> 4) & 15, 4) / 255;
            b = a * Expand(v & 15, 4) / 255;
          }
          destination[(y + i) * width + x + j] = 0xFF000000 | r << 16 | g << 8 | b;
        }
      }
    }
  }
}
} // namespace Common
