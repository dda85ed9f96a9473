#include "Common/Math/Matrix.h"

#include <cmath>
#include <numbers>

namespace Common
{
Quaternion Quaternion::Identity()
{
  return {0, 0, 0, 1};
}

Quaternion Quaternion::RotateX(float angle)
{
  return {std::sin(angle / 2), 0, 0, std::cos(angle / 2)};
}

Quaternion Quaternion::RotateY(float angle)
{
  return {0, std::sin(angle / 2), 0, std::cos(angle / 2)};
}

Quaternion Quaternion::RotateZ(float angle)
{
  return {0, 0, std::sin(angle / 2), std::cos(angle / 2)};
}

Quaternion Quaternion::RotateAxis(float angle, const Vec3& axis)
{
  const float s = std::sin(angle / 2);
  return {axis.x * s, axis.y * s, axis.z * s, std::cos(angle / 2)};
}

Quaternion Quaternion::FromRotationVector(const Vec3& v)
{
  const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  if (length == 0)
    return Identity();
  return RotateAxis(length, {v.x / length, v.y / length, v.z / length});
}

Quaternion Quaternion::Multiply(const Quaternion& p, const Quaternion& q)
{
  return {
      p.w * q.x + p.x * q.w + p.y * q.z - p.z * q.y, p.w * q.y - p.x * q.z + p.y * q.w + p.z * q.x,
      p.w * q.z + p.x * q.y - p.y * q.x + p.z * q.w, p.w * q.w - p.x * q.x - p.y * q.y - p.z * q.z};
}

void Quaternion::MultiplyInPlace(const Quaternion& q)
{
  *this = Multiply(*this, q);
}

Quaternion Quaternion::Inverted() const
{
  return {-x, -y, -z, w};
}

static float Length(const Quaternion& q)
{
  return std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
}

Quaternion Quaternion::InverseNormalized() const
{
  const float length = Length(*this);
  return {-x / length, -y / length, -z / length, w / length};
}

Quaternion Quaternion::Normalized() const
{
  const float length = Length(*this);
  return {x / length, y / length, z / length, w / length};
}

Vec3 Quaternion::Rotate(const Vec3& v) const
{
  const Quaternion result = Multiply(Multiply(*this, {v.x, v.y, v.z, 0}), Inverted());
  return {result.x, result.y, result.z};
}

Vec3 Quaternion::ToEulerAngles() const
{
  const float pitch_term = 2 * (w * y - z * x);
  const float pitch = std::abs(pitch_term) >= 1
                          ? std::copysign(std::numbers::pi_v<float> / 2, pitch_term)
                          : std::asin(pitch_term);
  return {std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)), pitch,
          std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z))};
}

Matrix33 Matrix33::Identity()
{
  return {{1, 0, 0, 0, 1, 0, 0, 0, 1}};
}

Matrix33 Matrix33::RotateX(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return {{1, 0, 0, 0, c, -s, 0, s, c}};
}

Matrix33 Matrix33::RotateY(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return {{c, 0, s, 0, 1, 0, -s, 0, c}};
}

Matrix33 Matrix33::RotateZ(float angle)
{
  const float c = std::cos(angle), s = std::sin(angle);
  return {{c, -s, 0, s, c, 0, 0, 0, 1}};
}

Matrix33 Matrix33::FromQuaternion(const Quaternion& q)
{
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  return {{1 - 2 * y * y - 2 * z * z, 2 * x * y - 2 * z * w, 2 * x * z + 2 * y * w,
           2 * x * y + 2 * z * w, 1 - 2 * x * x - 2 * z * z, 2 * y * z - 2 * x * w,
           2 * x * z - 2 * y * w, 2 * y * z + 2 * x * w, 1 - 2 * x * x - 2 * y * y}};
}

template <int N, typename Matrix> static Matrix MultiplySquare(const Matrix& a, const Matrix& b)
{
  Matrix result;
  for (int r = 0; r < N; ++r)
  {
    for (int c = 0; c < N; ++c)
    {
      float sum = 0;
      for (int k = 0; k < N; ++k)
        sum += a.data[r * N + k] * b.data[k * N + c];
      result.data[r * N + c] = sum;
    }
  }
  return result;
}

Matrix33 Matrix33::Multiply(const Matrix33& a, const Matrix33& b)
{
  return MultiplySquare<3>(a, b);
}

Vec3 Matrix33::MultiplyVec3(const Matrix33& m, const Vec3& v)
{
  const auto& d = m.data;
  return {d[0] * v.x + d[1] * v.y + d[2] * v.z, d[3] * v.x + d[4] * v.y + d[5] * v.z,
          d[6] * v.x + d[7] * v.y + d[8] * v.z};
}

Matrix44 Matrix44::Identity()
{
  return {{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
}

Matrix44 Matrix44::FromArray(const std::array<float, 16>& values)
{
  return {values};
}

Matrix44 Matrix44::FromMatrix33(const Matrix33& m)
{
  Matrix44 result{};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      result.data[r * 4 + c] = m.data[r * 3 + c];
  result.data[15] = 1;
  return result;
}

Matrix44 Matrix44::FromQuaternion(const Quaternion& q)
{
  return FromMatrix33(Matrix33::FromQuaternion(q));
}

Matrix44 Matrix44::Translate(const Vec3& t)
{
  Matrix44 result = Identity();
  result.data[3] = t.x;
  result.data[7] = t.y;
  result.data[11] = t.z;
  return result;
}

Matrix44 Matrix44::Perspective(float fov_y, float aspect, float z_near, float z_far)
{
  Matrix44 result{};
  const float t = std::tan(fov_y / 2);
  result.data[0] = 1 / (t * aspect);
  result.data[5] = 1 / t;
  result.data[10] = -(z_near + z_far) / (z_far - z_near);
  result.data[11] = -2 * z_far * z_near / (z_far - z_near);
  result.data[14] = -1;
  return result;
}

Matrix44 Matrix44::Multiply(const Matrix44& a, const Matrix44& b)
{
  return MultiplySquare<4>(a, b);
}

Vec4 Matrix44::MultiplyVec4(const Matrix44& m, const Vec4& v)
{
  const auto& d = m.data;
  return {d[0] * v.x + d[1] * v.y + d[2] * v.z + d[3] * v.w,
          d[4] * v.x + d[5] * v.y + d[6] * v.z + d[7] * v.w,
          d[8] * v.x + d[9] * v.y + d[10] * v.z + d[11] * v.w,
          d[12] * v.x + d[13] * v.y + d[14] * v.z + d[15] * v.w};
}

Vec3 Matrix44::Transform(const Matrix44& m, const Vec3& v, float w)
{
  const Vec4 result = MultiplyVec4(m, {v.x, v.y, v.z, w});
  return {result.x, result.y, result.z};
}
} // namespace Common
