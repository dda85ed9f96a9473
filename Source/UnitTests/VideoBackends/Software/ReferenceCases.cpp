/*
 * Builds the list of scenes that the rasterizer and its reference model both draw, and writes them
 * as JSON for the model. Each scene is a depth clear value and an ordered list of draws, where
 * later draws may rely on planes or state left by earlier ones. Serialising a draw combines its
 * own register values with the viewport currently in the global XF memory, so that memory must
 * already hold the viewport used for rendering. Scenes are identified in the JSON only by their
 * position.
 */
#include "ReferenceCases.h"

#include <bit>
#include <cstddef>

#include <fmt/format.h>

#include "VideoCommon/Registers/BPFunctions.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace SoftwareRender
{
using OpcodeDecoder::Primitive;

namespace
{
// Writes the float's bit pattern as a decimal integer, so the reader rebuilds exactly the same
// value with no rounding through decimal text. For example, -0.5 is 0xBF000000 and becomes
// 3204448256.
std::string Bits(float value)
{
  return fmt::format("{}", std::bit_cast<u32>(value));
}

// Vertices and scissor rectangles are written as bare arrays, so the order of their elements is
// part of the format the reader relies on.
std::string DrawJson(const Draw& draw)
{
  std::string vertices;
  for (const InputVertex& v : draw.vertices)
  {
    vertices += fmt::format("{}[{}, {}, {}, {}]", vertices.empty() ? "" : ", ", Bits(v.x),
                            Bits(v.y), Bits(v.z), v.rgba);
  }
  std::string projection;
  for (float p : draw.projection)
    projection += (projection.empty() ? "" : ", ") + Bits(p);
  std::string viewport;
  // These registers are already raw words, so they are written as they are, without Bits.
  for (u32 i = 0; i < 6; ++i)
    viewport += fmt::format("{}{}", i ? ", " : "", xfmem[XFMEM_SETVIEWPORT + i]);
  // The rectangle list is the shared scissor computation's, an input of the model.
  std::string scissors;
  for (const BPFunctions::ScissorRect& r :
       BPFunctions::ComputeScissorRects(draw.scissor_tl, draw.scissor_br, draw.scissor_offset,
                                        GetXFViewport())
           .m_result)
  {
    // The order is left, top, right, bottom, then the two offsets.
    scissors += fmt::format("{}[{}, {}, {}, {}, {}, {}]", scissors.empty() ? "" : ", ", r.rect.left,
                            r.rect.top, r.rect.right, r.rect.bottom, r.x_off, r.y_off);
  }
  // Doubled braces produce literal ones. The placeholders are filled by position, so a new key
  // needs its argument at the same place in the list below.
  return fmt::format("{{\"primitive\": {}, \"vertices\": [{}], \"projection\": [{}], "
                     "\"viewport\": [{}], \"genmode\": {}, \"zmode\": {}, \"zcompare\": {}, "
                     "\"lineptwidth\": {}, \"scissor_tl\": {}, \"scissor_br\": {}, "
                     "\"scissor_offset\": {}, \"clip_disable\": {}, \"scissors\": [{}]}}",
                     static_cast<u32>(draw.primitive), vertices, projection, viewport, draw.genmode,
                     draw.zmode, draw.zcompare, draw.lineptwidth, draw.scissor_tl, draw.scissor_br,
                     draw.scissor_offset, draw.clip_disable, scissors);
}
} // namespace

// Case names are left out: the reader numbers its results by array index. Inserting or reordering
// cases is harmless as long as the same vector is used for writing the file and for comparing.
std::string CaseFileJson(const std::vector<RenderCase>& cases)
{
  std::string json = "{\"cases\": [\n";
  for (std::size_t i = 0; i < cases.size(); ++i)
  {
    std::string draws;
    for (const Draw& draw : cases[i].draws)
      draws += (draws.empty() ? "" : ", ") + DrawJson(draw);
    json += fmt::format("{}{{\"depth_clear\": {}, \"draws\": [{}]}}", i ? ",\n" : "",
                        cases[i].depth_clear, draws);
  }
  return json + "\n]}\n";
}

// Coordinates are EFB pixels, and z runs from -1 to 0 within the view volume. Cases that need
// several draws to interact keep them in one entry, because the caller clears the planes between
// entries.
std::vector<RenderCase> ReferenceCases()
{
  std::vector<RenderCase> cases;
  // Packed with red in the highest byte and alpha in the lowest.
  const u32 red = 0xFF0000FF, green = 0x00FF00FF, blue = 0x0000FFFF, white = 0xFFFFFFFF;

  // Two triangles sharing a diagonal, and a fan around a centre: every pixel is drawn once.
  cases.push_back(
      {"shared edges",
       0xFFFFFF,
       {Primitives({At(10, 10, -0.5f, red), At(60, 10, -0.5f, red), At(10, 50, -0.5f, red),
                    At(60, 10, -0.25f, green), At(60, 50, -0.25f, green),
                    At(10, 50, -0.25f, green)}),
        Primitives({At(100, 100, -0.5f, white), At(130, 100, -0.5f, red),
                    At(130, 130, -0.5f, green), At(100, 130, -0.5f, blue), At(70, 130, -0.5f, red),
                    At(70, 100, -0.5f, green), At(70, 70, -0.5f, blue), At(100, 70, -0.5f, red),
                    At(130, 70, -0.5f, green), At(130, 100, -0.5f, red)},
                   Primitive::GX_DRAW_TRIANGLE_FAN)}});

  // Vertices between pixel centres, exactly on them, and a hair either side.
  cases.push_back(
      {"sub-pixel vertices",
       0xFFFFFF,
       {Primitives({At(20.3f, 20.7f, -0.1f, red), At(50.5f, 21.5f, -0.9f, green),
                    At(30.49f, 60.51f, -0.5f, blue), At(70.0f, 20.0f, -0.3f, white),
                    At(90.0625f, 40.0f, -0.3f, red), At(70.4375f, 50.9375f, -0.3f, green)}),
        Primitives({At(100.25f, 10.75f, -0.2f, red), At(140.125f, 12.5f, -0.2f, red),
                    At(101.0f, 40.0f, -0.2f, blue), At(141.0f, 41.0f, -0.2f, green)},
                   Primitive::GX_DRAW_TRIANGLE_STRIP)}});

  // Both windings under each cull mode; culled triangles still move the depth plane.
  for (u32 mode = 0; mode < 4; ++mode)
  {
    Draw front =
        Primitives({At(10, 10, -0.5f, red), At(40, 10, -0.5f, red), At(10, 40, -0.5f, red)});
    // Wound the opposite way to the front triangle. Its z slopes from -0.2 to -0.8 where the other
    // is flat, so the two leave different depth planes.
    Draw back =
        Primitives({At(60, 10, -0.2f, green), At(60, 40, -0.2f, green), At(90, 10, -0.8f, green)});
    front.genmode |= CullModeBits(mode);
    back.genmode |= CullModeBits(mode);
    // Lines are never culled.
    Draw line =
        Primitives({At(10, 60, -0.5f, blue), At(90, 60, -0.5f, blue)}, Primitive::GX_DRAW_LINES);
    line.genmode |= CullModeBits(mode);
    cases.push_back({fmt::format("cull mode {}", mode), 0xFFFFFF, {front, back, line}});
  }

  // A triangle across each plane in turn (x = +-1, y = +-1, z = -1, w = 0 by z > 0), and one
  // across the right edge with clipping disabled.
  {
    // The first four draws cross the right, left, top and bottom edges of the 640 x 528 area, the
    // next two the z limits.
    RenderCase planes{"clipping by each plane", 0xFFFFFF, {}};
    planes.draws.push_back(Primitives(
        {At(600, 100, -0.5f, red), At(700, 120, -0.5f, green), At(610, 160, -0.5f, blue)}));
    planes.draws.push_back(Primitives(
        {At(-60, 200, -0.5f, red), At(30, 210, -0.5f, green), At(20, 260, -0.5f, blue)}));
    planes.draws.push_back(Primitives(
        {At(200, -40, -0.5f, red), At(260, 30, -0.5f, green), At(180, 20, -0.5f, blue)}));
    // Two vertices lie below row 528, so clipping leaves a triangle. The other five clipped draws
    // have one vertex outside and leave a four-sided shape that must be split again.
    planes.draws.push_back(Primitives(
        {At(300, 500, -0.5f, red), At(360, 560, -0.5f, green), At(280, 580, -0.5f, blue)}));
    planes.draws.push_back(Primitives(
        {At(400, 300, -0.5f, red), At(460, 300, -1.5f, green), At(400, 360, -0.7f, blue)}));
    planes.draws.push_back(Primitives(
        {At(400, 400, 0.5f, red), At(460, 400, -0.5f, green), At(400, 460, -0.5f, blue)}));
    Draw unclipped = Primitives(
        {At(560, 300, -0.5f, white), At(700, 320, -0.5f, white), At(580, 360, -0.5f, white)});
    unclipped.clip_disable = 1;
    planes.draws.push_back(unclipped);
    // Entirely beyond one plane: rejected.
    planes.draws.push_back(
        Primitives({At(700, 10, -0.5f, red), At(760, 10, -0.5f, red), At(700, 60, -0.5f, red)}));
    cases.push_back(planes);
  }

  // Lines and points of several widths; horizontal, vertical, steep and shallow.
  {
    RenderCase lines{"lines and points", 0xFFFFFF, {}};
    // Sixths of a pixel: 1, 2, a half and 3 1/3 pixels.
    const u32 widths[] = {6, 12, 3, 20};
    for (u32 i = 0; i < 4; ++i)
    {
      // Rows start at 20, 60, 100 and 140. The tallest line drops 30 pixels, so the rows stay
      // apart.
      const float y0 = 20.0f + 40.0f * i;
      // The first line falls half a pixel over 100 columns, while the second moves 10 columns over
      // 30 rows, so both the mostly horizontal and the mostly vertical case are drawn.
      Draw line = Primitives({At(20, y0, -0.5f, red), At(120, y0 + 0.5f, -0.5f, green),
                              At(140, y0, -0.5f, blue), At(150, y0 + 30, -0.5f, white),
                              At(200, y0 + 3, -0.5f, red), At(210.5f, y0 + 25, -0.5f, green)},
                             Primitive::GX_DRAW_LINES);
      // Line width sits in the low byte and point width in the next one, which is why the strip
      // and the points below each set just their own.
      line.lineptwidth = widths[i] | widths[i] << 8;
      lines.draws.push_back(line);
      Draw strip = Primitives(
          {At(250, y0, -0.5f, red), At(300, y0 + 20, -0.5f, green), At(320, y0, -0.5f, blue)},
          Primitive::GX_DRAW_LINE_STRIP);
      strip.lineptwidth = widths[i];
      lines.draws.push_back(strip);
      // Centres on whole, half and quarter pixels exercise the rounding of a point's edges.
      Draw points = Primitives({At(350, y0, -0.5f, red), At(370.5f, y0 + 0.5f, -0.5f, green),
                                At(390.25f, y0 + 0.75f, -0.5f, blue)},
                               Primitive::GX_DRAW_POINTS);
      points.lineptwidth = widths[i] << 8;
      lines.draws.push_back(points);
    }
    // A line leaving the view volume is cut at the plane.
    lines.draws.push_back(Primitives({At(600, 300, -0.5f, red), At(700, 320, -0.5f, green)},
                                     Primitive::GX_DRAW_LINES));
    cases.push_back(lines);
  }

  // Scissor offsets and a narrow scissor rectangle.
  {
    RenderCase scissor{"scissor offsets", 0xFFFFFF, {}};
    Draw shifted =
        Primitives({At(100, 100, -0.5f, red), At(200, 100, -0.5f, green), At(100, 200, -0.5f, blue),
                    At(0, 0, -0.5f, white), At(30, 0, -0.5f, white), At(0, 30, -0.5f, white)});
    // The offset is stored in units of two pixels, x in the low ten bits and y above it. The extra
    // 5 and 3 shift the picture 10 pixels left and 6 up, so the white triangle's corner at (0, 0)
    // would land at (-10, -6), off the EFB.
    shifted.scissor_offset = (kOrigin / 2 + 5) | (kOrigin / 2 + 3) << 10;
    scissor.draws.push_back(shifted);
    Draw narrow = Primitives(
        {At(300, 100, -0.5f, red), At(400, 100, -0.5f, green), At(300, 200, -0.5f, blue)});
    // The rectangle starts at (320, 120), well inside the triangle. The sloped edge, where the
    // distances from (300, 100) add up to 100, cuts only its lower right corner, since 60 + 50 is
    // more than that.
    narrow.scissor_tl = (kOrigin + 320) << 12 | (kOrigin + 120);
    narrow.scissor_br = (kOrigin + 360) << 12 | (kOrigin + 150);
    scissor.draws.push_back(narrow);
    cases.push_back(scissor);
  }

  // Z-freeze: the second triangle takes the first one's depth plane, and a culled triangle
  // drawn while frozen does not change it.
  {
    RenderCase freeze{"z-freeze", 0xFFFFFF, {}};
    // Sloped in both x and y, so its depth plane can be told apart from a flat one.
    Draw first =
        Primitives({At(10, 10, -0.1f, red), At(100, 10, -0.9f, red), At(10, 100, -0.5f, red)});
    first.zmode = DepthMode(7);
    Draw culled = Primitives(
        {At(200, 10, 0.0f, green), At(200, 100, -1.0f, green), At(300, 10, -0.3f, green)});
    culled.genmode |= kZFreeze | CullModeBits(3);
    culled.zmode = DepthMode(7);
    // Its own z is flat at -1. Under the frozen plane its corner at (20, 120) gets -0.1 - 0.8 * 10
    // / 90 - 0.4 * 110 / 90, about -0.68, so using its own depth would show up in the comparison.
    Draw second =
        Primitives({At(20, 120, -1.0f, blue), At(120, 120, -1.0f, blue), At(20, 220, -1.0f, blue)});
    second.genmode |= kZFreeze;
    second.zmode = DepthMode(7);
    // The order is the test: set the plane, try to disturb it, then use it.
    freeze.draws = {first, culled, second};
    cases.push_back(freeze);
    // Unfrozen, a culled triangle sets the plane that the next frozen draw uses.
    Draw culled_unfrozen = culled;
    // Clears just the freeze bit; the cull bits stay, so the triangle still draws no pixels.
    culled_unfrozen.genmode &= ~kZFreeze;
    cases.push_back(
        {"culled triangle sets the depth plane", 0xFFFFFF, {first, culled_unfrozen, second}});
  }

  // Each depth function, early and late, over a sloped triangle on a half-filled depth plane.
  for (u32 function = 0; function < 8; ++function)
  {
    for (bool early : {false, true})
    {
      Draw base =
          Primitives({At(10, 10, -0.5f, red), At(70, 10, -0.5f, red), At(10, 70, -0.5f, red)});
      base.zmode = DepthMode(7);
      // Covers the same pixels as the flat base at -0.5 and crosses its depth along the line from
      // (40, 10) to (10, 70), so nearer and farther pixels occur in one draw.
      Draw test = Primitives(
          {At(10, 10, -0.2f, green), At(70, 10, -0.8f, green), At(10, 70, -0.5f, green)});
      test.zmode = DepthMode(function, function != 3);
      test.zcompare = early ? kEarlyDepth : 0;
      // The test triangle is drawn twice, so the second pass is compared with the depths the first
      // one left, including equal values.
      cases.push_back({fmt::format("depth function {} {}", function, early ? "early" : "late"),
                       0x400000,
                       {base, test, test}});
    }
  }

  // Quads of both forms.
  cases.push_back(
      {"quads",
       0xFFFFFF,
       {Primitives({At(10, 300, -0.5f, red), At(60, 300, -0.5f, green), At(60, 340.5f, -0.5f, blue),
                    At(10, 340, -0.5f, white), At(100, 300, -0.5f, red), At(150, 310, -0.5f, green),
                    At(140, 350, -0.5f, blue), At(90, 345, -0.5f, white)},
                   Primitive::GX_DRAW_QUADS),
        Primitives({At(200, 300, -0.5f, blue), At(250, 300, -0.5f, green), At(250, 340, -0.5f, red),
                    At(200, 340, -0.5f, white)},
                   Primitive::GX_DRAW_QUADS_2)}});
  return cases;
}
} // namespace SoftwareRender
