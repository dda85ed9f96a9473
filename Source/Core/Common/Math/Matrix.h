#pragma once

#include <array>

namespace Common
{
struct Vec3
{
  float x = 0, y = 0, z = 0;
};

struct Vec4
{
  float x = 0, y = 0, z = 0, w = 0;
};

// Rotation quaternion: vector part first, scalar last.
struct Quaternion
{
  static Quaternion Identity();
  static Quaternion RotateX(float angle);
  static Quaternion RotateY(float angle);
  static Quaternion RotateZ(float angle);
  static Quaternion RotateAxis(float angle, const Vec3& axis);
  static Quaternion FromRotationVector(const Vec3& v);
  static Quaternion Multiply(const Quaternion& p, const Quaternion& q);

  void MultiplyInPlace(const Quaternion& q);
  Quaternion Inverted() const;
  Quaternion InverseNormalized() const;
  Quaternion Normalized() const;
  Vec3 Rotate(const Vec3& v) const;
  Vec3 ToEulerAngles() const;

  float x = 0, y = 0, z = 0, w = 1;
};

// Row-major; matrices act on column vectors.
struct Matrix33
{
  static Matrix33 Identity();
  static Matrix33 RotateX(float angle);
  static Matrix33 RotateY(float angle);
  static Matrix33 RotateZ(float angle);
  static Matrix33 FromQuaternion(const Quaternion& q);
  static Matrix33 Multiply(const Matrix33& a, const Matrix33& b);
  static Vec3 MultiplyVec3(const Matrix33& m, const Vec3& v);

  std::array<float, 9> data{};
};

struct Matrix44
{
  static Matrix44 Identity();
  static Matrix44 FromArray(const std::array<float, 16>& values);
  static Matrix44 FromMatrix33(const Matrix33& m);
  static Matrix44 FromQuaternion(const Quaternion& q);
  static Matrix44 Translate(const Vec3& t);
  static Matrix44 Perspective(float fov_y, float aspect, float z_near, float z_far);
  static Matrix44 Multiply(const Matrix44& a, const Matrix44& b);
  static Vec4 MultiplyVec4(const Matrix44& m, const Vec4& v);
  static Vec3 Transform(const Matrix44& m, const Vec3& v, float w);

  std::array<float, 16> data{};
};
} // namespace Common
