/*
 * Checks the quaternion and matrix operations against the same formulas worked out by a Python
 * interpreter, and then against a few edge cases with known answers. Mine and the Python script
 * build the same flat list of 51 numbers in the same order, and the first test compares the two
 * position by position. A calculation added to one must therefore be added to the other at the
 * same place.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Common/Math/Matrix.h"
#include "TestSupport/PeerProcess.h"

using namespace Common;

namespace
{
constexpr float kPi = std::numbers::pi_v<float>;

// The same operations written out in plain Python (double precision), printed as one number per
// line, so a transposed index or a sign in a product shows as a mismatch.
constexpr const char* kReference = R"PY(
import math
def qmul(p, q):
    px, py, pz, pw = p; qx, qy, qz, qw = q
    return (pw*qx + px*qw + py*qz - pz*qy, pw*qy - px*qz + py*qw + pz*qx,
            pw*qz + px*qy - py*qx + pz*qw, pw*qw - px*qx - py*qy - pz*qz)
def axis(a, u):
    s = math.sin(a/2); return (u[0]*s, u[1]*s, u[2]*s, math.cos(a/2))
def conj(q): return (-q[0], -q[1], -q[2], q[3])
def rot(q, v): return qmul(qmul(q, (v[0], v[1], v[2], 0.0)), conj(q))[:3]
def m33q(q):
    x, y, z, w = q
    return [1-2*y*y-2*z*z, 2*x*y-2*z*w, 2*x*z+2*y*w, 2*x*y+2*z*w, 1-2*x*x-2*z*z, 2*y*z-2*x*w,
            2*x*z-2*y*w, 2*y*z+2*x*w, 1-2*x*x-2*y*y]
def mmul(a, b, n): return [sum(a[r*n+k]*b[k*n+c] for k in range(n)) for r in range(n) for c in range(n)]
def euler(q):
    x, y, z, w = q; t = 2*(w*y - z*x)
    p = math.copysign(math.pi/2, t) if abs(t) >= 1 else math.asin(t)
    return (math.atan2(2*(w*x+y*z), 1-2*(x*x+y*y)), p, math.atan2(2*(w*z+x*y), 1-2*(y*y+z*z)))
n = 1/math.sqrt(14)
p = axis(0.7, (n, 2*n, 3*n)); q = axis(-1.9, (0.0, 0.6, 0.8))
out = list(qmul(p, q)) + list(rot(p, (1.5, -2.0, 0.25))) + list(euler(qmul(p, q)))
a = m33q(p); b = m33q(q)
out += mmul(a, b, 3)
ma = [1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16]; mb = [0.5,-1,2,0, 3,0.25,-2,1, 1,1,1,1, -4,2,0,0.5]
out += mmul(ma, mb, 4)
f, asp, zn, zf = 1.1, 16/9, 0.1, 100.0
t = math.tan(f/2)
persp = [0.0]*16; persp[0] = 1/(t*asp); persp[5] = 1/t; persp[10] = -(zn+zf)/(zf-zn)
persp[11] = -2*zf*zn/(zf-zn); persp[14] = -1.0
out += mmul(persp, ma, 4)
for v in out: print(repr(v))
)PY";

std::vector<float> Mine()
{
  // Both axes must have length 1: 1 + 4 + 9 = 14 explains the factor for the first, and 0.36 +
  // 0.64 = 1 holds for the second.
  const float n = 1 / std::sqrt(14.0f);
  const Quaternion p = Quaternion::RotateAxis(0.7f, {n, 2 * n, 3 * n});
  const Quaternion q = Quaternion::RotateAxis(-1.9f, {0, 0.6f, 0.8f});
  std::vector<float> out;
  // The order of the factors matters, as quaternion products do not commute; the product is used
  // again for the Euler angles below.
  const Quaternion pq = Quaternion::Multiply(p, q);
  out.insert(out.end(), {pq.x, pq.y, pq.z, pq.w});
  const Vec3 r = p.Rotate({1.5f, -2.0f, 0.25f});
  out.insert(out.end(), {r.x, r.y, r.z});
  const Vec3 e = pq.ToEulerAngles();
  out.insert(out.end(), {e.x, e.y, e.z});
  // The elements are appended as they are stored, so the comparison also fixes the storage as row
  // by row, like the script's r*n+c.
  const Matrix33 m = Matrix33::Multiply(Matrix33::FromQuaternion(p), Matrix33::FromQuaternion(q));
  out.insert(out.end(), m.data.begin(), m.data.end());
  const Matrix44 ma = Matrix44::FromArray({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16});
  const Matrix44 mb =
      Matrix44::FromArray({0.5f, -1, 2, 0, 3, 0.25f, -2, 1, 1, 1, 1, 1, -4, 2, 0, 0.5f});
  const Matrix44 ab = Matrix44::Multiply(ma, mb);
  out.insert(out.end(), ab.data.begin(), ab.data.end());
  // Multiplying by a matrix whose entries all differ makes a perspective term in the wrong row or
  // column change the result.
  const Matrix44 pm = Matrix44::Multiply(Matrix44::Perspective(1.1f, 16.0f / 9, 0.1f, 100), ma);
  out.insert(out.end(), pm.data.begin(), pm.data.end());
  return out;
}
} // namespace

TEST(MatrixTest, AgreesWithPlainPythonReference)
{
  TestPeer::ScratchDir dir;
  const std::string script = dir.File("reference.py");
  {
    // The temporary stream is closed at the end of the statement, so the whole script is on disk
    // before the interpreter opens it.
    std::ofstream(script) << kReference;
  }
  bool ok = false;
  std::istringstream lines(TestPeer::Run("python3 " + script, &ok));
  ASSERT_TRUE(ok);
  std::vector<double> expected;
  for (double value; lines >> value;)
    expected.push_back(value);
  const std::vector<float> mine = Mine();
  // This must stop the test on a mismatch, since the loop below indexes both lists by the length
  // of one.
  ASSERT_EQ(expected.size(), mine.size());
  // The tolerance is absolute up to a magnitude of 1 and relative above it: an expected 50 allows
  // 0.005. This leaves room for single precision against the script's double precision.
  for (size_t i = 0; i < mine.size(); ++i)
    EXPECT_NEAR(mine[i], expected[i], 1e-4 * std::max(1.0, std::abs(expected[i]))) << "value " << i;
}

TEST(MatrixTest, EdgeCases)
{
  // A rotation vector of length zero has no axis to divide out, and must still give the identity.
  const Quaternion identity = Quaternion::FromRotationVector({0, 0, 0});
  EXPECT_EQ(identity.x, 0);
  EXPECT_EQ(identity.w, 1);

  const Quaternion zero{0, 0, 0, 0};
  // Length zero is not treated specially: the division gives infinity or NaN, which callers must
  // expect.
  EXPECT_FALSE(std::isfinite(zero.Normalized().w));
  EXPECT_FALSE(std::isfinite(zero.InverseNormalized().w));

  // A pitch term of exactly 1 gives pi/2 without asin.
  const Quaternion gimbal{0, 0.5f, 0, 1};
  // Here 2*(w*y - z*x) is 2*(1*0.5 - 0) = 1. The quaternion is not of unit length, which lets the
  // term be exact in floating point.
  EXPECT_FLOAT_EQ(gimbal.ToEulerAngles().y, kPi / 2);

  const Vec3 turned = Quaternion::RotateZ(kPi / 2).Rotate({1, 0, 0});
  EXPECT_NEAR(turned.x, 0, 1e-6);
  EXPECT_NEAR(turned.y, 1, 1e-6);
  EXPECT_NEAR(turned.z, 0, 1e-6);

  const Matrix44 p = Matrix44::Perspective(1.0f, 1.5f, 0.5f, 20.0f);
  // The camera looks along negative z, so the near plane is at -0.5 and lands on -1 after the
  // division by w. With these planes z becomes (10.25 - 20) / 19.5 = -0.5 and w is 0.5.
  const Vec4 near_point = Matrix44::MultiplyVec4(p, {0, 0, -0.5f, 1});
  const Vec4 far_point = Matrix44::MultiplyVec4(p, {0, 0, -20.0f, 1});
  EXPECT_NEAR(near_point.z / near_point.w, -1, 1e-5);
  EXPECT_NEAR(far_point.z / far_point.w, 1, 1e-5);

  // The last argument is the w of the vector: with 1 the translation applies and z is 1 + 3 = 4,
  // with 0 it is left out and z stays 1.
  const Vec3 moved = Matrix44::Transform(Matrix44::Translate({1, 2, 3}), {1, 1, 1}, 1);
  EXPECT_FLOAT_EQ(moved.z, 4);
  const Vec3 direction = Matrix44::Transform(Matrix44::Translate({1, 2, 3}), {1, 1, 1}, 0);
  EXPECT_FLOAT_EQ(direction.z, 1);

  const Matrix44 embedded = Matrix44::FromQuaternion(Quaternion::RotateX(0.3f));
  const Matrix33 rx = Matrix33::RotateX(0.3f);
  // The rotation fills the upper left 3 by 3 part, so the same element is at r * 4 + c in one
  // matrix and at r * 3 + c in the other.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      EXPECT_NEAR(embedded.data[r * 4 + c], rx.data[r * 3 + c], 1e-6);
  EXPECT_EQ(embedded.data[15], 1);
  EXPECT_EQ(embedded.data[3], 0);
}
