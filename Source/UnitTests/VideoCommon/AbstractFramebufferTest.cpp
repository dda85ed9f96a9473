/*
 * Runs a table of attachment sets through two checks that must agree: the validation function and
 * the null backend's framebuffer creation. Each row describes its textures as small parameter
 * sets, which are turned into null textures just for that row. For the valid sets the
 * framebuffer's formats, size, layers and samples are then compared with the row.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "VideoCommon/Backend/AbstractFramebuffer.h"
#include "VideoCommon/Backend/NullTexture.h"

namespace
{
using F = AbstractTextureFormat;

// The defaults form a valid colour target, so a row names only the fields in which it departs from
// them.
struct Target
{
  u32 width = 64;
  u32 height = 32;
  u32 levels = 1;
  u32 layers = 1;
  u32 samples = 1;
  bool render_target = true;
  F format = F::RGBA8;
};

std::unique_ptr<AbstractTexture> Make(const Target& t)
{
  return std::make_unique<Null::NullTexture>(
      TextureConfig(t.width, t.height, t.levels, t.layers, t.samples, t.format,
                    t.render_target ? AbstractTextureFlag_RenderTarget : 0u,
                    AbstractTextureType::Texture_2DArray));
}
} // namespace

TEST(AbstractFramebufferTest, ValidateConfig)
{
  const Target depth{.format = F::D32F};
  // Layer counts are treated unequally: depth must match the colour's, while an additional colour
  // may have another count and the set stays valid.
  const struct
  {
    const char* name;
    bool has_color;
    Target color;
    bool has_depth;
    Target depth;
    std::vector<Target> extra;
    bool valid;
  } cases[] = {
      {"colour alone", true, {}, false, {}, {}, true},
      {"depth alone", false, {}, true, depth, {}, true},
      {"colour and depth", true, {}, true, depth, {}, true},
      {"nothing", false, {}, false, {}, {}, false},
      {"depth with an additional colour", false, {}, true, depth, {Target{}}, false},
      {"colour with two mip levels", true, {.levels = 2}, false, {}, {}, false},
      {"depth without the render-target flag",
       true,
       {},
       true,
       {.render_target = false, .format = F::D32F},
       {},
       false},
      {"additional colour without the flag",
       true,
       {},
       false,
       {},
       {{.render_target = false}},
       false},
      {"colour and depth of other widths",
       true,
       {},
       true,
       {.width = 32, .format = F::D32F},
       {},
       false},
      {"colour and depth of other layer counts",
       true,
       {},
       true,
       {.layers = 2, .format = F::D32F},
       {},
       false},
      {"colour and depth of other sample counts", true, {.samples = 4}, true, depth, {}, false},
      {"additional colour of another layer count", true, {}, false, {}, {{.layers = 2}}, true},
      {"additional colour of another height", true, {}, false, {}, {{.height = 16}}, false},
      {"additional colour of another sample count", true, {}, false, {}, {{.samples = 2}}, false},
  };
  for (const auto& c : cases)
  {
    const auto color = c.has_color ? Make(c.color) : nullptr;
    const auto depth_texture = c.has_depth ? Make(c.depth) : nullptr;
    // Owns the additional textures while extra holds plain pointers to them. Growing this vector
    // moves the owners, not the textures, so the pointers stay good.
    std::vector<std::unique_ptr<AbstractTexture>> owned;
    std::vector<AbstractTexture*> extra;
    for (const Target& t : c.extra)
      extra.push_back(owned.emplace_back(Make(t)).get());
    // Has to come before the creation below, which moves extra away.
    EXPECT_EQ(AbstractFramebuffer::ValidateConfig(color.get(), depth_texture.get(), extra), c.valid)
        << c.name;

    // The null device creates exactly the valid sets, described by their first attachment.
    const auto framebuffer =
        Null::NullFramebuffer::Create(color.get(), depth_texture.get(), std::move(extra));
    ASSERT_EQ(framebuffer != nullptr, c.valid) << c.name;
    if (!framebuffer)
      continue;
    EXPECT_EQ(framebuffer->GetColorFormat(), c.has_color ? c.color.format : F::Undefined);
    EXPECT_EQ(framebuffer->GetDepthFormat(), c.has_depth ? c.depth.format : F::Undefined);
    // Size, layers and samples come from the colour if there is one, otherwise from the depth.
    // Depth alone therefore gives the rectangle 0,0,64,32, and the row whose additional colour has
    // 2 layers still expects 1.
    const Target& base = c.has_color ? c.color : c.depth;
    EXPECT_EQ(framebuffer->GetRect(),
              (Rectangle{0, 0, static_cast<int>(base.width), static_cast<int>(base.height)}));
    EXPECT_EQ(framebuffer->GetLayers(), base.layers);
    EXPECT_EQ(framebuffer->GetSamples(), base.samples);
  }
}
