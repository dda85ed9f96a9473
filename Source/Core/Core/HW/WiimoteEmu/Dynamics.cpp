/*
 * Simulates the movement of a remote from controller input and converts motion to sensor counts.
 * The swing, tilt, shake and pointer functions derive a target from a control group and approach
 * it through StepAngleTowards or StepPositionTowards, which bound the angular acceleration or the
 * jerk. Each continues from the state of the previous step, so the caller has to keep that state
 * and pass it in again. SimulateImuCursor instead integrates measured rotation into a quaternion
 * and corrects it with gravity.
 */
#include "Core/HW/WiimoteEmu/Dynamics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "Common/Config/Config.h"
#include "Core/Config/MainSettings.h"
#include "InputCommon/EmulatedControllers/Cursor.h"
#include "InputCommon/EmulatedControllers/Force.h"
#include "InputCommon/EmulatedControllers/IMUAccelerometer.h"
#include "InputCommon/EmulatedControllers/IMUCursor.h"
#include "InputCommon/EmulatedControllers/IMUGyroscope.h"
#include "InputCommon/EmulatedControllers/Shake.h"
#include "InputCommon/EmulatedControllers/Tilt.h"

namespace WiimoteEmu
{
namespace
{
// 0 is X, 1 is Y and every other index is Z. The reference lets the per-axis loops change the
// vector in place.
float& Axis(Common::Vec3& v, int axis)
{
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

float Axis(const Common::Vec3& v, int axis)
{
  return axis == 0 ? v.x : axis == 1 ? v.y : v.z;
}

// -1, 0 or +1; 0 for NaN, so an undefined braking distance brakes nothing.
template <typename T> T Sign(T value)
{
  return static_cast<T>((value > 0) - (value < 0));
}

// How far the axis travels before it stands still when braking at full jerk.
double StopDistance(double v, double a, double max_jerk)
{
  if (max_jerk <= 0)
    return 0;
  // Mirroring by the sign of the velocity leaves one case to solve, motion in the positive
  // direction; the result is mirrored back at the end.
  const double s = v < 0 ? -1.0 : 1.0;
  const double b = s * a;
  const double d = b / max_jerk;
  // e is the speed left at the moment the acceleration has been brought to 0, which takes |d|
  // seconds.
  double e = std::abs(d) * b + s * v - std::copysign(d * max_jerk * d * 0.5, d);
  // The power is taken of the magnitude and the sign restored, since a negative base would give
  // NaN. From v = 4 and a = 0 with a jerk of 1, the distance is 8.
  e = std::copysign(std::pow(std::abs(e), 1.5), e);
  return (e / std::sqrt(max_jerk) + b * b * b / (3 * max_jerk * max_jerk) + b * s * v / max_jerk) *
         s;
}
} // namespace

void StepAngleTowards(RotationalState& state, const Common::Vec3& target, float max_accel, float dt)
{
  for (int i = 0; i < 3; ++i)
  {
    float& angle = Axis(state.angle, i);
    float& velocity = Axis(state.angular_velocity, i);
    // Signed like the velocity: at 2 rad/s and a bound of 4 rad/s² the axis needs 0.5 rad to stop.
    // Both values being 0 gives NaN, which Sign turns into no change.
    const double stop =
        double(velocity) * velocity / (2 * std::copysign(double(max_accel), double(velocity)));
    const float offset = Axis(target, i) - angle;
    // Accelerates while the target lies beyond the stopping point and brakes once it lies before
    // it.
    const float dv = static_cast<float>(Sign(offset - stop)) * max_accel * dt;
    velocity += dv;
    const float change = velocity * dt + dv * dt * 0.5f;
    // A ratio above 1 means this step would pass the target. The first test also keeps a zero
    // offset out of the division.
    if (std::abs(offset) < 0.0001f || change / offset > 1)
    {
      // The velocity that covers the remaining offset in exactly this step, so the angular
      // velocity still matches the movement made.
      velocity = offset / dt;
      angle = Axis(target, i);
    }
    else
    {
      angle += change;
    }
  }
}

void StepPositionTowards(PositionalState& state, const Common::Vec3& target,
                         const Common::Vec3& max_jerk, float dt)
{
  for (int i = 0; i < 3; ++i)
  {
    float& position = Axis(state.position, i);
    float& velocity = Axis(state.velocity, i);
    float& acceleration = Axis(state.acceleration, i);
    const float jerk = Axis(max_jerk, i);
    const double stop = StopDistance(velocity, acceleration, jerk);
    const float offset = Axis(target, i) - position;
    // The bound applies to the change of acceleration, so the acceleration itself ramps up and
    // down without jumps.
    const float dj = static_cast<float>(Sign(offset - stop)) * jerk * dt;
    acceleration += dj;
    velocity += acceleration * dt + dj * dt * 0.5f;
    const float change = velocity * dt + acceleration * dt * dt * 0.5f + dj * dt * dt / 6;
    if (change / offset > 1)
    {
      // Arriving ends the movement at once: the body rests on the target, whatever speed it had.
      acceleration = 0;
      velocity = 0;
      position = Axis(target, i);
    }
    else
    {
      position += change;
    }
  }
}

void SimulateSwing(MotionState& state, const ControllerEmu::Force& swing, float dt)
{
  const Common::Vec3 s = swing.GetState();
  const float distance = static_cast<float>(swing.GetMaxDistance());
  const float max_angle = static_cast<float>(swing.GetTwistAngle());
  const float speed = static_cast<float>(swing.GetSpeed());
  const float return_speed = static_cast<float>(swing.GetReturnSpeed());
  // The code below divides by the distance. The state stays as it was.
  if (distance <= 0)
    return;

  // Blends from the return speed at rest to the full speed at full deflection: with speeds 2 and
  // 16 and half the distance, the result is 9.
  const float speed_xz =
      return_speed + (speed - return_speed) * std::sqrt(s.x * s.x + s.y * s.y) / distance;
  const float speed_y = return_speed + (speed - return_speed) * std::abs(s.z) / distance;

  RotationalState& rotation = state.rotational;
  // The acceleration bound grows with the square of the speed, and the jerk bound below with its
  // cube, so doubling the speed halves the time a move from rest to rest takes.
  StepAngleTowards(rotation, {-s.y / distance * max_angle, 0, -s.x / distance * max_angle},
                   2 * speed_xz * speed_xz * max_angle, dt);
  // Past the full angle the swing stops turning further out.
  for (int i : {0, 2})
  {
    const float angle = Axis(rotation.angle, i);
    float& velocity = Axis(rotation.angular_velocity, i);
    // Only outward rotation is stopped; a velocity that leads back inside is kept.
    if (std::abs(angle / max_angle) > 1 && Sign(velocity) == Sign(angle))
      velocity = 0;
  }

  // The larger of the two new angles sets how far the body follows an arc with the swing distance
  // as radius: at 90 degrees it has moved one full distance along Y. This is why the rotation is
  // stepped first.
  const float m = std::max(std::abs(rotation.angle.x), std::abs(rotation.angle.z));
  PositionalState& body = state.positional;
  const float jerk_xz = 4 * speed_xz * speed_xz * speed_xz;
  StepPositionTowards(body, {-s.x, (1 - std::cos(m)) * distance - s.z, s.y},
                      {jerk_xz, 4 * speed_y * speed_y * speed_y, jerk_xz}, dt);

  const float radius =
      std::sqrt(body.position.x * body.position.x + body.position.z * body.position.z);
  // X and Z are limited together to a circle, so a diagonal swing reaches no further than a
  // straight one. Scaling both by the same factor keeps the direction.
  if (radius > distance)
  {
    body.position.x *= distance / radius;
    body.position.z *= distance / radius;
    body.velocity.x = body.velocity.z = 0;
    body.acceleration.x = body.acceleration.z = 0;
  }
  // The arc's height at the full angle, 1 - cos(max_angle), plus 1 for a full thrust along Y, in
  // units of the distance. At 90 degrees that is 2.
  const float y_max = 2 - std::cos(max_angle);
  const float y = body.position.y / distance;
  if (y > y_max || y < -1)
  {
    body.position.y = std::clamp(y, -1.0f, y_max) * distance;
    body.velocity.y = 0;
    body.acceleration.y = 0;
  }
}

void SimulateTilt(RotationalState& state, const ControllerEmu::Tilt& tilt, float dt)
{
  constexpr float kPi = std::numbers::pi_v<float>;
  const auto t = tilt.GetState();
  const Common::Vec3 target{static_cast<float>(t.y) * kPi, static_cast<float>(-t.x) * kPi, 0};
  // Turning the short way round.
  for (int i = 0; i < 3; ++i)
  {
    float& angle = Axis(state.angle, i);
    // From 3.0 to a target of -3.0 the angle is restated as -3.28, leaving about 0.28 to turn
    // where it would have been 6.
    if (std::abs(angle - Axis(target, i)) > kPi)
      angle -= std::copysign(2 * kPi, angle);
  }
  const float max_velocity = static_cast<float>(tilt.GetMaxRotationalVelocity());
  // The speed is limited through the acceleration: from rest, a travel of 2π would peak halfway at
  // exactly max_velocity, and shorter ones stay below it.
  StepAngleTowards(state, target, max_velocity * max_velocity / (2 * kPi), dt);
}

void SimulateShake(PositionalState& state, const ControllerEmu::Shake& shake, float dt)
{
  const Common::Vec3 s = shake.GetState();
  const float intensity = static_cast<float>(shake.GetIntensity());
  const float frequency = static_cast<float>(shake.GetFrequency());
  // The cube of a quarter period. Dividing a length by it gives a jerk, so the amplitude can
  // change without changing the rhythm.
  const float g = std::pow(0.5f / frequency * 0.5f, 3.0f);
  Common::Vec3 target;
  Common::Vec3 jerk;
  for (int i = 0; i < 3; ++i)
  {
    float& axis_target = Axis(target, i);
    const float position = Axis(state.position, i);
    // The intensity spans the whole stroke, half of it to each side of the centre.
    axis_target = intensity / 2 * Axis(s, i);
    // At the turning point, or once the body runs back, it heads for the other side.
    if (Sign(axis_target) * Axis(state.velocity, i) < 0 || position / axis_target > 0.5f)
      axis_target = -axis_target;
    // Once the shake input ends the target is 0; the position then still supplies a jerk that
    // brings the body back.
    Axis(jerk, i) = std::max(std::abs(position), std::abs(axis_target)) / g;
  }
  StepPositionTowards(state, target, jerk, dt);
}

void SimulatePointer(MotionState& state, ControllerEmu::Cursor& cursor,
                     const ControllerEmu::InputOverrideFunction& override, float dt)
{
  const auto c = cursor.GetState(true, override);
  if (!ControllerEmu::Cursor::IsVisible(c))
  {
    // This clears the rotation as well, so a cursor that reappears turns from the centre.
    state = {};
    state.positional.position = {0, -1000, 0};
    return;
  }
  // The bar below or above the screen moves the remote's height the other way.
  const float sign = Config::Get(Config::SYSCONF_BT_BAR) != 0 ? 1.0f : -1.0f;
  // The position is set directly, without velocity or acceleration; only the rotation below is
  // smoothed.
  state.positional = {};
  state.positional.position = {0, kPointerDistance,
                               -static_cast<float>(cursor.GetVerticalOffset()) * sign};
  const float pitch = static_cast<float>(cursor.GetTotalPitch());
  const float yaw = static_cast<float>(cursor.GetTotalYaw());
  // The cursor's range of -1 to 1 covers the total angle, hence the halves: a total yaw of 0.5 rad
  // puts c.x = 1 at -0.25 about Z.
  StepAngleTowards(state.rotational,
                   {static_cast<float>(-c.y) * pitch / 2, 0, static_cast<float>(-c.x) * yaw / 2},
                   kPointerAngularAcceleration, dt);
}

void SimulateImuCursor(ImuCursorState& state, const ControllerEmu::IMUCursor& cursor,
                       const ControllerEmu::IMUAccelerometer& accelerometer,
                       ControllerEmu::IMUGyroscope& gyroscope, float dt)
{
  const auto gyro = gyroscope.GetState();
  if (!cursor.enabled.GetValue() || !gyro)
  {
    // Disabling the cursor or losing the gyroscope discards the orientation, so it starts from
    // identity afterwards.
    state = {};
    return;
  }
  // The orientation maps world directions into the remote's frame, so it turns opposite to the
  // remote, and the new rotation is multiplied on the left.
  const Common::Vec3 r{-gyro->x * dt, -gyro->y * dt, -gyro->z * dt};
  state.orientation =
      Common::Quaternion::Multiply(Common::Quaternion::FromRotationVector(r), state.orientation);

  // Gravity pulls pitch and roll back so they do not drift.
  const Common::Vec3 accel = accelerometer.GetState().value_or(Common::Vec3{});
  if (accel.x != 0 || accel.y != 0 || accel.z != 0)
  {
    state.orientation = RotateTowards(
        state.orientation, accel, static_cast<float>(cursor.GetAccelerometerWeight()), {0, 0, 1});
  }

  const float yaw = YawOf(state.orientation);
  const float max_yaw = static_cast<float>(cursor.GetTotalYaw()) / 2;
  // Gravity says nothing about yaw, so it is held within the limit. Turning back from beyond the
  // edge then takes effect at once.
  float target_yaw = std::clamp(yaw, -max_yaw, max_yaw);
  if (std::lround(cursor.controls[0]->control_ref->State()) >= 1)
  {
    // Yaw can be turned to 0, but gravity would pull a removed pitch back in, so the current pitch
    // is remembered as a reference.
    state.recentering_pitch = PitchOf(state.orientation);
    target_yaw = 0;
  }
  if (target_yaw != yaw)
  {
    // Multiplying on the right turns about the world's vertical, which leaves pitch and roll as
    // they are.
    state.orientation = Common::Quaternion::Multiply(state.orientation,
                                                     Common::Quaternion::RotateZ(target_yaw - yaw));
  }
  // Rounding errors of the repeated products would otherwise build up in the quaternion's length.
  state.orientation = state.orientation.Normalized();
}

float PitchOf(const Common::Quaternion& q)
{
  // The world's up direction as seen from the remote. A result of (0, 0.5, 0.866) is a pitch of 30
  // degrees.
  const Common::Vec3 v = q.Rotate({0, 0, 1});
  return std::atan2(v.y, std::sqrt(v.x * v.x + v.z * v.z));
}

float RollOf(const Common::Quaternion& q)
{
  const Common::Vec3 v = q.Rotate({0, 0, 1});
  return std::atan2(v.x, v.z);
}

float YawOf(const Common::Quaternion& q)
{
  // The inverse takes the remote's forward axis into the world, where its heading can be read off
  // X and Y.
  const Common::Vec3 v = q.InverseNormalized().Rotate({0, 1, 0});
  return std::atan2(v.x, v.y);
}

Common::Quaternion RotateTowards(const Common::Quaternion& q, const Common::Vec3& target,
                                 float fraction, const Common::Vec3& p)
{
  const Common::Vec3 v = q.Rotate(p);
  const float length = std::sqrt(target.x * target.x + target.y * target.y + target.z * target.z);
  const Common::Vec3 t{target.x / length, target.y / length, target.z / length};
  const float x = t.x * v.x + t.y * v.y + t.z * v.z;
  // The negated test also catches the NaN that a target of zero length produces. At 1 or beyond,
  // acos has no usable angle.
  if (!(std::abs(x) > 0 && std::abs(x) < 1))
    return q;
  // The cross product of v and t, so a positive angle turns v towards the target.
  Common::Vec3 axis{v.y * t.z - v.z * t.y, v.z * t.x - v.x * t.z, v.x * t.y - v.y * t.x};
  const float axis_length = std::sqrt(axis.x * axis.x + axis.y * axis.y + axis.z * axis.z);
  // A rotated reference a little short of unit length can give a cosine below 1 while it lies
  // along the target: there is no axis to turn about then.
  if (!(axis_length > 0))
    return q;
  axis = {axis.x / axis_length, axis.y / axis_length, axis.z / axis_length};
  // With a fraction of 0.02, an error of 0.5 rad is reduced by 0.01 rad in this call.
  return Common::Quaternion::Multiply(Common::Quaternion::RotateAxis(std::acos(x) * fraction, axis),
                                      q);
}

Common::Matrix33 EulerToMatrix(const Common::Vec3& angles)
{
  return Common::Matrix33::Multiply(
      Common::Matrix33::RotateZ(angles.z),
      Common::Matrix33::Multiply(Common::Matrix33::RotateY(angles.y),
                                 Common::Matrix33::RotateX(angles.x)));
}

AccelData AccelToRaw(const Common::Vec3& accel, u16 zero_g, u16 one_g)
{
  const auto convert = [&](float a)
  {
    // With counts of 512 at zero and 616 at one g, 9.80665 gives 616 and -9.80665 gives 408.
    const long counts = std::lroundf(float(one_g - zero_g) * a / kGravity + zero_g);
    return static_cast<u16>(std::clamp(counts, 0L, 1023L));
  };
  return {convert(accel.x), convert(accel.y), convert(accel.z)};
}

MotionPlusSnapshot GyroToRaw(const Common::Vec3& rate)
{
  MotionPlusSnapshot raw;
  for (int i = 0; i < 3; ++i)
  {
    const float r = Axis(rate, i);
    // Chosen per axis. 1 rad/s is slow and becomes 8192 + 924 = 9116; 10 rad/s is fast and becomes
    // 8192 + 2078 = 10270.
    const bool slow = std::abs(r) < kMotionPlusSlowThreshold;
    const long value =
        std::lroundf(r * (slow ? kMotionPlusSlowScale : kMotionPlusFastScale)) + kMotionPlusCentre;
    // Needed even in the slow range: just below the threshold the sum can round to 0x4000, one
    // above the maximum.
    raw.gyro[i] = static_cast<u16>(std::clamp(value, 0L, long(kMotionPlusMaximum)));
    raw.slow[i] = slow;
  }
  return raw;
}

void ApplyVectorOverride(std::string_view group, Common::Vec3& vector,
                         const ControllerEmu::InputOverrideFunction& override)
{
  if (!override)
    return;
  static constexpr std::array<std::string_view, 3> kNames{"X", "Y", "Z"};
  for (int i = 0; i < 3; ++i)
  {
    float& component = Axis(vector, i);
    // The override is given the current component, and one it returns no value for stays
    // unchanged.
    if (const auto value = override(group, kNames[i], component))
      component = static_cast<float>(*value);
  }
}
} // namespace WiimoteEmu
