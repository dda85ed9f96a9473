/*
 * Turns one loaded vertex into view-space and clip-space positions, normals, lit colours and
 * texture coordinates, reading matrices, lights and control words straight from XF memory and
 * texture sizes from BP memory. The four entry points at the end share only the destination record
 * and those register arrays: lighting needs the view-space position and the normals, and texture
 * coordinates may be built from these and from the finished colours. Nothing is cached between
 * vertices, so a register change takes effect at the next call.
 */
#include "VideoBackends/Software/TransformUnit.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "Common/Assert.h"
#include "Common/CommonTypes.h"
#include "Common/Logging/Log.h"
#include "Common/MsgHandler.h"
#include "Common/SaturatingCast.h"
#include "VideoBackends/Software/VertexRecords.h"
#include "VideoCommon/Registers/BPMemory.h"
#include "VideoCommon/Registers/XFMemory.h"

namespace Software::TransformUnit
{
namespace
{
using Vec3 = std::array<float, 3>;

// Bytes of an ABGR colour (the memory image of 0xRRGGBBAA).
enum : u32
{
  // The values serve both as byte positions in memory and as shift counts in units of eight bits.
  // Colour is the run kBlue to kRed, and alpha stands alone at 0.
  kAlpha = 0,
  kBlue = 1,
  kGreen = 2,
  kRed = 3,
};

// Fields of a lighting channel control word (XF 0x100E-0x1011).
struct ChannelControl
{
  explicit ChannelControl(u32 hex) : word(hex) {}
  bool MaterialFromVertex() const { return (word & 1) != 0; }
  bool LightingEnabled() const { return (word >> 1 & 1) != 0; }
  bool AmbientFromVertex() const { return (word >> 6 & 1) != 0; }
  u32 DiffuseFunc() const { return word >> 7 & 3; }
  u32 AttenuationFunc() const { return word >> 9 & 3; }
  // The light bits lie in two groups: bits 2-5 are lights 0-3 and bits 11-14 are lights 4-7. With
  // only bit 11 set the mask is 0x10, which is light 4.
  u32 LightMask() const { return (word >> 2 & 0xF) | (word >> 11 & 0xF) << 4; }
  u32 word;
};

// Fields of a texture-coordinate generation control (XF 0x1040-0x1047).
struct TexGenControl
{
  explicit TexGenControl(u32 hex) : word(hex) {}
  bool Stq() const { return (word >> 1 & 1) != 0; }
  TexInputForm InputForm() const { return static_cast<TexInputForm>(word >> 2 & 1); }
  u32 Type() const { return word >> 4 & 7; }
  u32 SourceRowValue() const { return word >> 7 & 0x1F; }
  u32 EmbossSource() const { return word >> 12 & 7; }
  u32 EmbossLight() const { return word >> 15 & 7; }
  u32 word;
};

// Word offsets within one light's block of 16: the position of light 2 starts 2 * 16 + 10 = 42
// words after XFMEM_LIGHTS.
constexpr u32 kLightWords = 16;
constexpr u32 kLightColor = 3;
constexpr u32 kLightCosAtt = 4;
constexpr u32 kLightDistAtt = 7;
constexpr u32 kLightPosition = 10;
constexpr u32 kLightDirection = 13;

float Word(u32 address)
{
  return XFFloat(address);
}

Vec3 LightVector(u32 light, u32 field)
{
  const u32 base = XFMEM_LIGHTS + light * kLightWords + field;
  return {Word(base), Word(base + 1), Word(base + 2)};
}

// One row of a matrix of four columns at `base`: m0*x + m1*y + m2*z + m3, in that order.
float Row4(u32 base, float x, float y, float z)
{
  return Word(base) * x + Word(base + 1) * y + Word(base + 2) * z + Word(base + 3);
}

float Dot(const Vec3& a, const Vec3& b)
{
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

Vec3 Sub(const Vec3& a, const Vec3& b)
{
  return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

Vec3 Scale(const Vec3& a, float s)
{
  return {a[0] * s, a[1] * s, a[2] * s};
}

float Length(const Vec3& a)
{
  return std::sqrt(Dot(a, a));
}

Vec3 Normalized(const Vec3& a)
{
  const float length = Length(a);
  return {a[0] / length, a[1] / length, a[2] / length};
}

// Keeps a zero denominator from putting infinity or NaN into the attenuation: 3 / 0 gives 1 and 0
// / 0 gives 0.
float GuardedDivide(float n, float m)
{
  if (m != 0.0f)
    return n / m;
  return n > 0.0f ? 1.0f : 0.0f;
}

// The attenuation of light `light` for the vertex; also turns `ldir` (light position minus
// vertex) into the unit direction the diffuse term uses.
float Attenuation(const ChannelControl& control, u32 light, const TransformedVertex& vertex,
                  Vec3& ldir)
{
  const Vec3& normal = vertex.normal[0];
  const Vec3 cos_att = LightVector(light, kLightCosAtt);
  const Vec3 dist_att = LightVector(light, kLightDistAtt);
  const Vec3 direction = LightVector(light, kLightDirection);
  switch (control.AttenuationFunc())
  {
  case 1:
  {
    ldir = Normalized(ldir);
    // The cosine is taken between the normal and the light's direction vector, and counts only
    // when the light lies on the normal's side of the surface. Otherwise a is 0 and just the
    // constant terms remain.
    const float a = Dot(ldir, normal) >= 0.0f ? std::max(0.0f, Dot(normal, direction)) : 0.0f;
    // Here the distance coefficients form a polynomial in a, not in the distance, and are made a
    // unit vector unless the diffuse function is 0.
    const Vec3 k = control.DiffuseFunc() != 0 ? Normalized(dist_att) : dist_att;
    return GuardedDivide(std::max(0.0f, cos_att[0] + cos_att[1] * a + cos_att[2] * a * a),
                         k[0] + k[1] * a + k[2] * a * a);
  }
  case 3:
  {
    // The quadratic term needs the squared length itself, so the root is taken separately. With
    // distance coefficients 1, 0, 1 and dist 2 the denominator is 1 + 0 + 4 = 5.
    const float s = Dot(ldir, ldir);
    const float dist = std::sqrt(s);
    ldir = Scale(ldir, 1.0f / dist);
    const float a = std::max(0.0f, Dot(ldir, direction));
    return GuardedDivide(std::max(0.0f, cos_att[0] + cos_att[1] * a + cos_att[2] * a * a),
                         dist_att[0] + dist_att[1] * dist + dist_att[2] * s);
  }
  default:
    ldir = Normalized(ldir);
    if (ldir[0] == 0.0f && ldir[1] == 0.0f && ldir[2] == 0.0f)
      ldir = normal;
    return 1.0f;
  }
}

// The diffuse factor of one light, or false for the invalid diffuse function.
bool LightFactor(const ChannelControl& control, u32 light, const TransformedVertex& vertex,
                 float* factor)
{
  Vec3 ldir = Sub(LightVector(light, kLightPosition), vertex.mvPosition);
  const float attn = Attenuation(control, light, vertex, ldir);
  switch (control.DiffuseFunc())
  {
  case 0:
    *factor = attn;
    return true;
  // Signed: a light behind the surface gives a negative factor and darkens the sum. Case 2
  // prevents that by clamping the cosine at 0.
  case 1:
    *factor = attn * Dot(ldir, vertex.normal[0]);
    return true;
  case 2:
    *factor = attn * std::max(0.0f, Dot(ldir, vertex.normal[0]));
    return true;
  default:
    PanicAlertFmtT(VIDEO, "Invalid diffusefunc: {}", control.DiffuseFunc());
    return false;
  }
}

u8 ColorByte(u32 abgr_word, u32 byte)
{
  return static_cast<u8>(abgr_word >> (8 * byte));
}

// The clamp comes after all lights are summed, so a negative light can offset a bright one. Adding
// light >> 7 turns 255 into 256, so full light leaves the material unchanged: 200 * 256 >> 8 =
// 200, while light 128 gives 200 * 129 >> 8 = 100.
u8 Modulate(u8 material, float sum)
{
  const int light = Common::ClampedCast<int>(sum, 0, 255);
  return static_cast<u8>((material * (light + (light >> 7))) >> 8);
}

// Register value 0xRRGGBBAA as it lies in memory: bytes A, B, G, R.
u32 VertexColorWord(const std::array<u8, 4>& color)
{
  // Built with shifts, so the host's byte order does not matter: bytes 0x44, 0x33, 0x22, 0x11 give
  // 0x11223344.
  return static_cast<u32>(color[0]) | static_cast<u32>(color[1]) << 8 |
         static_cast<u32>(color[2]) << 16 | static_cast<u32>(color[3]) << 24;
}

// The lit bytes `first`..`last` of the ABGR colour of one channel part (colour or alpha).
void LightChannelPart(const ChannelControl& control, u32 vertex_color, u32 material_register,
                      u32 ambient_register, const TransformedVertex& vertex, u32 first, u32 last,
                      std::array<u8, 4>& abgr)
{
  const u32 material = control.MaterialFromVertex() ? vertex_color : material_register;
  // With lighting off the material passes through unchanged, and neither the ambient colour nor
  // the lights are read.
  if (!control.LightingEnabled())
  {
    for (u32 byte = first; byte <= last; ++byte)
      abgr[byte] = ColorByte(material, byte);
    return;
  }
  const u32 ambient = control.AmbientFromVertex() ? vertex_color : ambient_register;
  // Sums stay on the 0-255 scale and are not clamped between lights: ambient 40 plus a light byte
  // of 100 at factor 0.5 gives 90.
  std::array<float, 4> sum{};
  for (u32 byte = first; byte <= last; ++byte)
    sum[byte] = ColorByte(ambient, byte);
  const u32 mask = control.LightMask();
  for (u32 light = 0; light < 8; ++light)
  {
    if ((mask >> light & 1) == 0)
      continue;
    float factor;
    // A light whose diffuse function is invalid adds nothing.
    if (!LightFactor(control, light, vertex, &factor))
      continue;
    const u32 light_color = xfmem[XFMEM_LIGHTS + light * kLightWords + kLightColor];
    for (u32 byte = first; byte <= last; ++byte)
      sum[byte] += ColorByte(light_color, byte) * factor;
  }
  for (u32 byte = first; byte <= last; ++byte)
    abgr[byte] = Modulate(ColorByte(material, byte), sum[byte]);
}

u32 TexCoordCount()
{
  // The four register bits can say up to 15; the clamp keeps the loops inside the eight entries of
  // the vertex records.
  return std::min<u32>(xfmem[XFMEM_SETNUMTEXGENS] & 0xF, kMaxTexCoords);
}

// Picks the source vector, multiplies it by the matrix rows chosen for this coordinate, applies
// the post matrix if enabled, and last treats a zero q.
void TransformTexCoordRegular(const TexGenControl& texinfo, u32 coord, const LoadedVertex& src,
                              TransformedVertex& dst)
{
  Vec3 in{};
  const u32 row = texinfo.SourceRowValue();
  const u32 tex0 = static_cast<u32>(SourceRow::Tex0);
  switch (row)
  {
  case static_cast<u32>(SourceRow::Geometry):
    in = src.position;
    break;
  case static_cast<u32>(SourceRow::Normal):
    in = src.normal[0];
    break;
  case static_cast<u32>(SourceRow::BinormalT):
    in = src.normal[1];
    break;
  case static_cast<u32>(SourceRow::BinormalB):
    in = src.normal[2];
    break;
  default:
    // Colours and the undefined rows have no vector here: they read as zero.
    ASSERT(row >= tex0 && row <= static_cast<u32>(SourceRow::Tex7));
    // A texture coordinate has two components, so the third is set to 1 and the matrix's third
    // column acts as a second offset.
    if (row >= tex0 && row <= static_cast<u32>(SourceRow::Tex7))
      in = {src.texCoords[row - tex0][0], src.texCoords[row - tex0][1], 1.0f};
    break;
  }
  for (float& component : in)
  {
    // A NaN would spread through each matrix product it enters, so it is replaced before the
    // multiplication.
    if (std::isnan(component))
      component = 1.0f;
  }

  // The index counts rows of four words: index 30 starts at word 120, and the rows used are 30, 31
  // and 32.
  const u32 base = XFMEM_POSMATRICES + src.texMtx[coord] * 4u;
  std::array<float, 3>& out = dst.texCoords[coord];
  // AB11 uses two source components and takes 1 for the rest, so the third is ignored even when
  // the source is the position.
  if (texinfo.InputForm() == TexInputForm::AB11)
  {
    out[0] = Word(base) * in[0] + Word(base + 1) * in[1] + Word(base + 2) + Word(base + 3);
    out[1] = Word(base + 4) * in[0] + Word(base + 5) * in[1] + Word(base + 6) + Word(base + 7);
    out[2] = texinfo.Stq() ? Word(base + 8) * in[0] + Word(base + 9) * in[1] + Word(base + 10) +
                                 Word(base + 11)
                           : 1.0f;
  }
  else
  {
    out[0] = Row4(base, in[0], in[1], in[2]);
    out[1] = Row4(base + 4, in[0], in[1], in[2]);
    out[2] = texinfo.Stq() ? Row4(base + 8, in[0], in[1], in[2]) : 1.0f;
  }

  if ((xfmem[XFMEM_DUALTEX] & 1) != 0)
  {
    const u32 post_info = xfmem[XFMEM_SETPOSTMTXINFO + coord];
    // The post matrix reads a copy, since each of its rows needs the values from before this step.
    // It also replaces q, even when Stq is off.
    Vec3 v = out;
    if ((post_info >> 8 & 1) != 0)
      v = Normalized(v);
    const u32 post = post_info & 0x3F;
    const auto row = [post](u32 r)
    { return XFMEM_POSTMATRICES + PostTransformMatrixRow(post, r) * 4; };
    out = {Row4(row(0), v[0], v[1], v[2]), Row4(row(1), v[0], v[1], v[2]),
           Row4(row(2), v[0], v[1], v[2])};
  }

  // The hardware divides by q later; a zero q would give infinities.
  if (out[2] == 0.0f)
  {
    // Halving and clamping keep s and t bounded: 3 becomes 1 and 0.5 becomes 0.25. q itself stays
    // 0.
    out[0] = std::clamp(out[0] * 0.5f, -1.0f, 1.0f);
    out[1] = std::clamp(out[1] * 0.5f, -1.0f, 1.0f);
  }
}
} // namespace

void TransformPosition(const LoadedVertex* src, TransformedVertex* dst)
{
  const u32 base = XFMEM_POSMATRICES + src->posMtx * 4u;
  const Vec3& p = src->position;
  dst->mvPosition = {Row4(base, p[0], p[1], p[2]), Row4(base + 4, p[0], p[1], p[2]),
                     Row4(base + 8, p[0], p[1], p[2])};
  const Vec3& view = dst->mvPosition;
  std::array<float, 6> proj;
  for (u32 i = 0; i < 6; ++i)
    proj[i] = Word(XFMEM_SETPROJECTION + i);
  std::array<float, 4>& clip = dst->projectedPosition;
  if (xfmem[XFMEM_SETPROJECTIONTYPE] == 0)
  {
    // The hardware's depth is a hair short of the exact perspective value.
    constexpr float kDepthScale = std::bit_cast<float>(0x3F7FFFFEu);
    // In perspective the second coefficient of x and y is multiplied by z, and w is -z, which is
    // positive in front of a viewer looking down negative z.
    clip[0] = proj[0] * view[0] + proj[1] * view[2];
    clip[1] = proj[2] * view[1] + proj[3] * view[2];
    clip[2] = (proj[4] * view[2] + proj[5]) * kDepthScale;
    clip[3] = -view[2];
  }
  else
  {
    // In the other projection the second coefficients are plain offsets, and with w = 1 a divide
    // by w changes nothing.
    clip[0] = proj[0] * view[0] + proj[1];
    clip[1] = proj[2] * view[1] + proj[3];
    clip[2] = proj[4] * view[2] + proj[5];
    clip[3] = 1.0f;
  }
}

void TransformNormal(const LoadedVertex* src, TransformedVertex* dst)
{
  // Normal matrices have three words a row, and only the low five bits of posMtx select the row:
  // 33 gives row 1, which starts at word 3.
  const u32 base = XFMEM_NORMALMATRICES + (src->posMtx & 31u) * 3u;
  for (u32 n = 0; n < 3; ++n)
  {
    const Vec3& in = src->normal[n];
    for (u32 row = 0; row < 3; ++row)
    {
      const u32 r = base + row * 3;
      dst->normal[n][row] = Word(r) * in[0] + Word(r + 1) * in[1] + Word(r + 2) * in[2];
    }
  }
  // Only the normal is made unit length. Tangent and binormal keep the matrix's scale, and so do
  // the emboss offsets computed from them.
  dst->normal[0] = Normalized(dst->normal[0]);
}

void TransformColor(const LoadedVertex* src, TransformedVertex* dst)
{
  for (u32 chan = 0; chan < kMaxColorChannels; ++chan)
  {
    const u32 vertex_color = VertexColorWord(src->color[chan]);
    const u32 material = xfmem[XFMEM_SETCHAN0_MATCOLOR + chan];
    const u32 ambient = xfmem[XFMEM_SETCHAN0_AMBCOLOR + chan];
    std::array<u8, 4> abgr{};
    // Colour and alpha have control words of their own, so they may use different sources and
    // lights. The two calls fill separate bytes of abgr.
    LightChannelPart(ChannelControl(xfmem[XFMEM_SETCHAN0_COLOR + chan]), vertex_color, material,
                     ambient, *dst, kBlue, kRed, abgr);
    LightChannelPart(ChannelControl(xfmem[XFMEM_SETCHAN0_ALPHA + chan]), vertex_color, material,
                     ambient, *dst, kAlpha, kAlpha, abgr);
    dst->color[chan] = {abgr[kRed], abgr[kGreen], abgr[kBlue], abgr[kAlpha]};
  }
}

void TransformTexCoord(const LoadedVertex* src, TransformedVertex* dst)
{
  const u32 count = TexCoordCount();
  for (u32 coord = 0; coord < count; ++coord)
  {
    const TexGenControl texinfo(xfmem[XFMEM_SETTEXMTXINFO + coord]);
    switch (texinfo.Type())
    {
    case static_cast<u32>(TexGenType::Regular):
      TransformTexCoordRegular(texinfo, coord, *src, *dst);
      break;
    case static_cast<u32>(TexGenType::EmbossMap):
    {
      const Vec3 light = LightVector(texinfo.EmbossLight(), kLightPosition);
      const Vec3 l = Normalized(Sub(light, dst->mvPosition));
      // Read from the destination record, so the source coordinate needs a lower index to be
      // ready. It is still unscaled at this point.
      const std::array<float, 3> source = dst->texCoords[texinfo.EmbossSource()];
      dst->texCoords[coord] = {Dot(l, dst->normal[1]) + source[0],
                               Dot(l, dst->normal[2]) + source[1], source[2]};
      break;
    }
    case static_cast<u32>(TexGenType::Color0):
    case static_cast<u32>(TexGenType::Color1):
    {
      ASSERT(texinfo.InputForm() == TexInputForm::AB11);
      // Types 2 and 3 select colours 0 and 1. Red becomes s and green becomes t, with 255 mapped
      // to 1.0.
      const std::array<u8, 4>& color = dst->color[texinfo.Type() - 2];
      dst->texCoords[coord] = {color[0] / 255.0f, color[1] / 255.0f, 1.0f};
      break;
    }
    default:
      ERROR_LOG_FMT(VIDEO, "Bad tex gen type {}", texinfo.Type());
      break;
    }
  }

  // Scaling waits until the coordinates are all made; otherwise emboss would copy a scaled source
  // and scale it again. The registers hold size minus one, S then T for each coordinate: 255 gives
  // a factor of 256.
  for (u32 coord = 0; coord < count; ++coord)
  {
    dst->texCoords[coord][0] *=
        static_cast<float>((bpmem[BPMEM_SU_SSIZE + 2 * coord] & 0xFFFF) + 1);
    dst->texCoords[coord][1] *=
        static_cast<float>((bpmem[BPMEM_SU_SSIZE + 2 * coord + 1] & 0xFFFF) + 1);
  }
}
} // namespace Software::TransformUnit
