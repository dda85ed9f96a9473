#pragma once

// The software renderer's geometry path with the EFB and TEV behind it, set up for flat-shaded
// drawing (FlatShaded::Apply). Draws run through the transform unit
// and the setup unit as the vertex loader drives them.

#include <array>
#include <vector>

#include "Common/CommonTypes.h"
#include "FlatShadedState.h"
#include "TestSupport/Video/VideoFixture.h"
#include "VideoBackends/Software/SetupUnit.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"

namespace SoftwareRender
{
using FlatShaded::kFullScissorBR;
using FlatShaded::kFullScissorTL;
using FlatShaded::kGenModeOneColor;
using FlatShaded::kOrigin;
using FlatShaded::kScissorOffset;

constexpr u32 kZFreeze = 1u << 19;
constexpr u32 kEarlyDepth = 1u << 6;
constexpr u32 CullModeBits(u32 mode)
{
  return mode << 14;
}
constexpr u32 DepthMode(u32 function, bool update = true)
{
  return 1u | function << 1 | (update ? 1u << 4 : 0u);
}

struct InputVertex
{
  float x, y, z;
  u32 rgba;
};

// One draw: registers, then a primitive run.
struct Draw
{
  OpcodeDecoder::Primitive primitive = OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES;
  std::vector<InputVertex> vertices;
  u32 genmode = kGenModeOneColor;
  u32 zmode = 0;
  u32 zcompare = 0;
  u32 lineptwidth = 6 | 6 << 8;
  u32 scissor_tl = kFullScissorTL;
  u32 scissor_br = kFullScissorBR;
  u32 scissor_offset = kScissorOffset;
  u32 clip_disable = 0;
  std::array<float, 6> projection = {1, 0, 1, 0, 1, 0};
};

// A vertex at EFB pixel (px, py) under the fixture's viewport, depth z in [-1, 0].
InputVertex At(float px, float py, float z, u32 rgba);
Draw Primitives(std::vector<InputVertex> vertices,
                OpcodeDecoder::Primitive primitive = OpcodeDecoder::Primitive::GX_DRAW_TRIANGLES);

class SoftwareRenderTest : public VideoFixture
{
protected:
  void SetUp() override;
  void TearDown() override;

  // Sets the draw's registers and rebuilds the scissor list.
  static void ApplyRegisters(const Draw& draw);
  void Run(const Draw& draw);

  static void ClearEfb(u32 depth);
  static std::vector<u8> Plane(bool depth);
  // Pixels of the colour plane that are not black.
  static u32 LitPixels();
  // 0xRRGGBB at (x, y).
  static u32 ColorAt(u32 x, u32 y);

  Software::SetupUnit m_setup;

private:
  std::vector<u32> m_saved_xf;
  std::array<u32, 256> m_saved_bp{};
};
} // namespace SoftwareRender
