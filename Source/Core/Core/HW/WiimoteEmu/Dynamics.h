#pragma once

#include <string_view>

#include "Common/CommonTypes.h"
#include "Common/Math/Matrix.h"
#include "Core/HW/WiimoteEmu/InputSnapshot.h"
#include "InputCommon/EmulatedControllers/ControlGroup.h"

namespace ControllerEmu
{
class Cursor;
class Force;
class IMUAccelerometer;
class IMUCursor;
class IMUGyroscope;
class Shake;
class Tilt;
} // namespace ControllerEmu

namespace WiimoteEmu
{
// The simulated body of a remote or an accessory, in metres, seconds and radians. The sensor
// values a game reads are derived from it once per input period.
struct PositionalState
{
  Common::Vec3 position;
  Common::Vec3 velocity;
  Common::Vec3 acceleration;
};

struct RotationalState
{
  // Angles about X, Y and Z.
  Common::Vec3 angle;
  Common::Vec3 angular_velocity;
};

struct MotionState
{
  PositionalState positional;
  RotationalState rotational;
};

struct ImuCursorState
{
  Common::Quaternion orientation = Common::Quaternion::Identity();
  float recentering_pitch = 0;
};

constexpr float kGravity = 9.80665f;
// The sensor bar's lights lie at ±kSensorBarHalfWidth on X; the pointer puts the remote this far
// in front of it.
constexpr float kSensorBarHalfWidth = 0.1f;
constexpr float kPointerDistance = 2;
// The pointer turns with this angular acceleration (16π rad/s²).
constexpr float kPointerAngularAcceleration = 50.265484f;
// One input period.
constexpr float kUpdateInterval = 0.005f;

// The gyroscope's two ranges: slow rotations are reported with the finer scale.
constexpr float kMotionPlusSlowThreshold = 8.87038f;
constexpr float kMotionPlusSlowScale = 923.523f;
constexpr float kMotionPlusFastScale = 207.79268f;
constexpr u16 kMotionPlusCentre = 0x2000;
constexpr u16 kMotionPlusMaximum = 0x3FFF;

// Moves each angle towards the target with the angular acceleration bounded by max_accel,
// braking in time so it does not overshoot.
void StepAngleTowards(RotationalState& state, const Common::Vec3& target, float max_accel,
                      float dt);
// Moves each position towards the target with the jerk bounded per axis, braking in time.
void StepPositionTowards(PositionalState& state, const Common::Vec3& target,
                         const Common::Vec3& max_jerk, float dt);

void SimulateSwing(MotionState& state, const ControllerEmu::Force& swing, float dt);
void SimulateTilt(RotationalState& state, const ControllerEmu::Tilt& tilt, float dt);
void SimulateShake(PositionalState& state, const ControllerEmu::Shake& shake, float dt);
// A hidden cursor puts the remote far below the bar, still.
void SimulatePointer(MotionState& state, ControllerEmu::Cursor& cursor,
                     const ControllerEmu::InputOverrideFunction& override, float dt);
void SimulateImuCursor(ImuCursorState& state, const ControllerEmu::IMUCursor& cursor,
                       const ControllerEmu::IMUAccelerometer& accelerometer,
                       ControllerEmu::IMUGyroscope& gyroscope, float dt);

// Angles of the orientation: pitch and roll of its up vector, yaw of its forward vector.
float PitchOf(const Common::Quaternion& q);
float RollOf(const Common::Quaternion& q);
float YawOf(const Common::Quaternion& q);
// Turns q by the fraction of the angle that takes q applied to p onto the target's direction.
Common::Quaternion RotateTowards(const Common::Quaternion& q, const Common::Vec3& target,
                                 float fraction, const Common::Vec3& p);

// Rz(a.z) × Ry(a.y) × Rx(a.x).
Common::Matrix33 EulerToMatrix(const Common::Vec3& angles);

// Acceleration in m/s² to the 10-bit counts of an accelerometer with these zero and one-g counts.
AccelData AccelToRaw(const Common::Vec3& accel, u16 zero_g, u16 one_g);
// Angular velocity in rad/s about X, Y and Z to the gyroscope's values and range flags.
MotionPlusSnapshot GyroToRaw(const Common::Vec3& rate);

// Lets the input override replace the group's "X", "Y" and "Z" components.
void ApplyVectorOverride(std::string_view group, Common::Vec3& vector,
                         const ControllerEmu::InputOverrideFunction& override);
} // namespace WiimoteEmu
