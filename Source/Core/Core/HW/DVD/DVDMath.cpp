/*
 * Turns raw disc offsets into radii and derives read, rotation and seek times from them. The
 * functions keep no state, so equal inputs give equal timings.
 */
#include "Core/HW/DVD/DVDMath.h"

#include <cmath>

namespace DVD
{
namespace
{
constexpr u64 kLayerSize = 4699979776;
// Both layers; the second layer runs from the outside in.
constexpr u64 kTwoLayersSize = 2 * kLayerSize;
constexpr double kInnerRadius = 0.024;
constexpr double kInnerRadiusSquared = 0.000576;
constexpr double kRadiusSquaredSpan = 0.003364 - kInnerRadiusSquared;
constexpr double kTrackPitch = 7.4e-7;

// Data fills area evenly, so the squared radius grows linearly with the offset. Half a layer gives
// sqrt(0.00197), about 0.0444 m.
double Radius(u64 offset)
{
  u64 position = offset % kTwoLayersSize;
  if (position > kLayerSize)
    position = kTwoLayersSize - position;
  const double radius_squared =
      static_cast<double>(position) / static_cast<double>(kLayerSize) * kRadiusSquaredSpan +
      kInnerRadiusSquared;
  return std::sqrt(radius_squared);
}

double FractionalPart(double value)
{
  return value - std::trunc(value);
}
} // namespace

double RawReadSeconds(u64 offset, u64 length, bool wii_disc)
{
  // The radius at the middle of the read stands for the whole of it.
  const double radius = Radius(offset + length / 2);
  const double speed = wii_disc ? (radius - kInnerRadius) / 0.034 * 5169479.68 + 3649044.48
                                : (radius - kInnerRadius) / 0.014 * 1284505.6 + 2202009.6;
  return static_cast<double>(length) / speed;
}

double RotationalLatencySeconds(u64 offset, double time, bool wii_disc)
{
  const double revolutions_per_second = wii_disc ? 57.0 : 28.5;
  const double target_angle = FractionalPart(Radius(offset) / kTrackPitch);
  const double current_angle = FractionalPart(revolutions_per_second * time);
  // Adding 1 keeps the difference positive: target 0.2 and current 0.7 leave half a turn, about
  // 17.5 ms at 28.5 turns per second.
  return FractionalPart(target_angle + 1 - current_angle) / revolutions_per_second;
}

double SeekSeconds(u64 offset_from, u64 offset_to)
{
  const double distance = std::abs(Radius(offset_from) - Radius(offset_to));
  return distance < 0.001 ? 50 * distance + 0.035 : 4.5 * distance + 0.075;
}
} // namespace DVD
