/*
 * Turns up to four light points into the packed object bytes that a game reads from the IR camera
 * over I2C. The points come either from projecting the two sensor bar lights or from the
 * passthrough controls, and Update packs them into the register bank. Bus reads and writes work on
 * that same bank, so the control and mode values the game last wrote decide how the next Update
 * packs.
 */
#include "Core/HW/WiimoteEmu/CameraLogic.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Common/ChunkFile.h"
#include "Common/Math/Matrix.h"
#include "InputCommon/EmulatedControllers/IRPassthrough.h"

namespace WiimoteEmu
{
namespace
{
constexpr std::size_t kExtendedObjectSize = 3;
constexpr std::size_t kFullObjectSize = 9;
constexpr std::size_t kBasicPairSize = 5;

// x and y low bytes, then the high bits of both beside the size.
void PutExtended(u8* out, const CameraPoint& point)
{
  out[0] = static_cast<u8>(point.x);
  out[1] = static_cast<u8>(point.y);
  // A present point has x below 1024, so the high bits of x fit in two bits. For x 0x234, y 0x156
  // and size 5 this byte is 0x40 | 0x20 | 0x05 = 0x65.
  out[2] = static_cast<u8>(((point.y >> 8) << 6) | ((point.x >> 8) << 4) | (point.size & 0x0F));
}

// Two points share the middle byte and their sizes are dropped. Absent points get here too, so the
// masks keep their larger coordinates out of the neighbouring bits. With a at (0x234, 0x156) and b
// at (0x105, 0x2A0) that byte is 0x69.
void PutBasicPair(u8* out, const CameraPoint& a, const CameraPoint& b)
{
  out[0] = static_cast<u8>(a.x);
  out[1] = static_cast<u8>(a.y);
  out[2] = static_cast<u8>(((a.y >> 8) << 6) | (((a.x >> 8) & 3) << 4) | (((b.y >> 8) & 3) << 2) |
                           ((b.x >> 8) & 3));
  out[3] = static_cast<u8>(b.x);
  out[4] = static_cast<u8>(b.y);
}

// The extended bytes, then the bounding box in 7 bits a side, a zero byte and the intensity.
void PutFull(u8* out, const CameraPoint& point)
{
  PutExtended(out, point);
  const int x = point.x;
  const int y = point.y;
  const int size = point.size;
  const int xmin = std::max(x - size, 0);
  const int ymin = std::max(y - size, 0);
  const int xmax = x + size > CameraLogic::kResolutionX ? 0 : x + size;
  const int ymax = y + size > CameraLogic::kResolutionY ? 0 : y + size;
  const std::array<u8, 4> box{static_cast<u8>(xmin & 0x7F), static_cast<u8>(ymin & 0x7F),
                              static_cast<u8>(xmax & 0x7F), static_cast<u8>(ymax & 0x7F)};
  std::copy(box.begin(), box.end(), out + 3);
  out[7] = 0;
  // The integer division drops the remainder first: a box of 90 to 110 on both axes has area 400,
  // 400 / 64 gives 6, and the intensity rounds to 5.
  const int area = (static_cast<s8>(box[3]) - static_cast<s8>(box[1])) *
                   (static_cast<s8>(box[2]) - static_cast<s8>(box[0]));
  const long intensity = std::lround((area / 64) * 2 * std::numbers::pi * 0.125);
  out[8] = static_cast<u8>(std::clamp(intensity, 0L, 255L));
}
} // namespace

int CameraLogic::BusRead(u8 slave_addr, u8 addr, int count, u8* data_out)
{
  if (slave_addr != kCameraSlaveAddress || !m_enabled)
    return 0;
  return RegisterRead(m_registers, addr, count, data_out);
}

int CameraLogic::BusWrite(u8 slave_addr, u8 addr, int count, const u8* data_in)
{
  if (slave_addr != kCameraSlaveAddress || !m_enabled)
    return 0;
  return RegisterWrite(m_registers, addr, count, data_in);
}

void CameraLogic::Reset()
{
  m_registers.fill(0);
  m_enabled = false;
}

void CameraLogic::DoState(PointerWrap& p)
{
  // m_enabled is not part of the state, so loading one leaves the flag as it is.
  p.Do(m_registers);
}

void CameraLogic::Update(const std::array<CameraPoint, 4>& points)
{
  u8* const data = m_registers.data() + kObjectData;
  // Whatever is not packed below stays 0xFF: absent objects, unused trailing bytes, and the whole
  // area while the camera is off or the mode is unknown.
  std::fill_n(data, kObjectDataSize, 0xFF);
  if (m_registers[kControlRegister] != kControlOn)
    return;
  switch (m_registers[kModeRegister])
  {
  case kModeBasic:
    PutBasicPair(data, points[0], points[1]);
    PutBasicPair(data + kBasicPairSize, points[2], points[3]);
    break;
  case kModeExtended:
  case kModeFull:
  {
    const bool full = m_registers[kModeRegister] == kModeFull;
    const std::size_t object_size = full ? kFullObjectSize : kExtendedObjectSize;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
      if (points[i].x >= kResolutionX)
        continue;
      u8* const out = data + i * object_size;
      full ? PutFull(out, points[i]) : PutExtended(out, points[i]);
    }
    break;
  }
  default:
    break;
  }
}

std::array<CameraPoint, 4> CameraLogic::GetCameraPoints(const Common::Matrix44& transform,
                                                        float field_of_view_x,
                                                        float field_of_view_y)
{
  static constexpr std::array<Common::Vec3, 2> kLights{{{-0.1f, 0, 0}, {0.1f, 0, 0}}};
  static constexpr float kNearPlane = 0.001f;
  static constexpr float kFarPlane = 1000;
  // The quarter turn about X brings the Y axis, along which the remote faces the bar, onto the
  // depth axis of the projection.
  const Common::Matrix44 camera = Common::Matrix44::Multiply(
      Common::Matrix44::Multiply(
          Common::Matrix44::Perspective(field_of_view_y, field_of_view_x / field_of_view_y,
                                        kNearPlane, kFarPlane),
          Common::Matrix44::FromMatrix33(
              Common::Matrix33::RotateX(static_cast<float>(std::numbers::pi / 2)))),
      transform);

  std::array<CameraPoint, 4> points{};
  for (std::size_t i = 0; i < kLights.size(); ++i)
  {
    const Common::Vec4 p =
        Common::Matrix44::MultiplyVec4(camera, {kLights[i].x, kLights[i].y, kLights[i].z, 1});
    if (p.z < 0)
      continue;
    // The image is mirrored on both axes: a quotient of 0 lands on x 512, one of 0.5 on x 256.
    const int x = static_cast<int>((1 - p.x / p.w) * kResolutionX * 0.5);
    const int y = static_cast<int>((1 - p.y / p.w) * kResolutionY * 0.5);
    if (x < 0 || x >= kResolutionX || y < 0 || y >= kResolutionY)
      continue;
    // A light exactly on the camera's plane would be infinitely large.
    const float scaled = std::pow(p.z, -0.778f) * 2.37f;
    // Nearer lights look larger: a depth of 2 gives size 1, 0.5 gives 4 and 0.1 gives 14.
    const long size = std::isfinite(scaled) ? std::lroundf(scaled) : 15;
    // A light keeps its own slot even when the other one is out of view.
    points[i] = {static_cast<u16>(x), static_cast<u16>(y),
                 static_cast<u8>(std::clamp(size, 1L, 15L))};
  }
  return points;
}

std::array<CameraPoint, 4> CameraPointsFromPassthrough(const ControllerEmu::IRPassthrough& group)
{
  std::array<CameraPoint, 4> points{};
  for (std::size_t i = 0; i < points.size(); ++i)
  {
    const double size = group.GetObjectSize(i);
    // Written as a negation so that NaN counts as absent too.
    if (!(size > 0))
      continue;
    // Positions off the image are clamped to its edge, not dropped. A tiny size such as 0.02
    // rounds to 0, yet the object stays present because its x is valid.
    points[i] = {
        static_cast<u16>(std::clamp(std::lround(group.GetObjectPositionX(i) * 1023), 0L, 1023L)),
        static_cast<u16>(std::clamp(std::lround(group.GetObjectPositionY(i) * 767), 0L, 767L)),
        static_cast<u8>(std::clamp(std::lround(size * 15), 0L, 15L))};
  }
  return points;
}
} // namespace WiimoteEmu
