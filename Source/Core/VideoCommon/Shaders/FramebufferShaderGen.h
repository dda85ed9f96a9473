#pragma once

#include <string>

#include "Common/CommonTypes.h"
#include "VideoCommon/Backend/EnumFormatter.h"

enum class TextureFormat : u32;

// The EFB pixel-format conversions, numbered as the framebuffer manager indexes its pipelines.
enum class EFBReinterpretType : u32
{
  RGB8ToRGB565 = 0,
  RGB8ToRGBA6 = 1,
  RGBA6ToRGB8 = 2,
  RGBA6ToRGB565 = 3,
  RGB565ToRGB8 = 4,
  RGB565ToRGBA6 = 5,
};
template <>
struct fmt::formatter<EFBReinterpretType> : EnumFormatter<EFBReinterpretType::RGB565ToRGBA6>
{
  constexpr formatter()
      : EnumFormatter({"RGB8 to RGB565", "RGB8 to RGBA6", "RGBA6 to RGB8", "RGB6 to RGB565",
                       "RGB565 to RGB8", "RGB565 to RGBA6"})
  {
  }
};

// The source text of the video core's fixed utility shaders, for the active backend's API.
// Stateless; nothing is compiled here.
namespace FramebufferShaderGen
{
std::string GenerateScreenQuadVertexShader();
std::string GenerateTextureCopyVertexShader();
std::string GenerateClearVertexShader();
std::string GenerateEFBPokeVertexShader();
std::string GenerateImGuiVertexShader();

std::string GenerateColorPixelShader();
std::string GenerateTextureCopyPixelShader();
std::string GenerateImGuiPixelShader(bool linear_space_output);
std::string GenerateEFBRestorePixelShader();
std::string GenerateResolveColorPixelShader(u32 samples);
std::string GenerateResolveDepthPixelShader(u32 samples);
std::string GenerateFormatConversionShader(EFBReinterpretType convtype, u32 samples);
// Empty, with a warning, for a pair it cannot convert.
std::string GenerateTextureReinterpretShader(TextureFormat from_format, TextureFormat to_format);

// Renders each triangle into layers 0 and 1 of a stereo target.
std::string GeneratePassthroughGeometryShader(u32 num_tex, u32 num_colors);
} // namespace FramebufferShaderGen
