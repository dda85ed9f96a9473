#pragma once

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "Common/CommonTypes.h"
#include "VideoCommon/Registers/CPMemory.h"

// Bits of the host vertex component mask. The same bits are the vertex shader constant
// `components`, so their names are also the names in generated shader text.
enum : u32
{
  VB_HAS_POSMTXIDX = 1u << 1,
  VB_HAS_TEXMTXIDX0 = 1u << 2,
  VB_HAS_TEXMTXIDX1 = 1u << 3,
  VB_HAS_TEXMTXIDX2 = 1u << 4,
  VB_HAS_TEXMTXIDX3 = 1u << 5,
  VB_HAS_TEXMTXIDX4 = 1u << 6,
  VB_HAS_TEXMTXIDX5 = 1u << 7,
  VB_HAS_TEXMTXIDX6 = 1u << 8,
  VB_HAS_TEXMTXIDX7 = 1u << 9,
  VB_HAS_TEXMTXIDXALL = 0xFFu << 2,
  VB_HAS_NORMAL = 1u << 10,
  VB_HAS_TANGENT = 1u << 11,
  VB_HAS_BINORMAL = 1u << 12,
  VB_COL_SHIFT = 13,
  VB_HAS_COL0 = 1u << 13,
  VB_HAS_COL1 = 1u << 14,
  VB_HAS_UV0 = 1u << 15,
  VB_HAS_UV1 = 1u << 16,
  VB_HAS_UV2 = 1u << 17,
  VB_HAS_UV3 = 1u << 18,
  VB_HAS_UV4 = 1u << 19,
  VB_HAS_UV5 = 1u << 20,
  VB_HAS_UV6 = 1u << 21,
  VB_HAS_UV7 = 1u << 22,
  VB_HAS_UVALL = 0xFFu << 15,
  VB_HAS_UVTEXMTXSHIFT = 13,
};

// One attribute of the host vertex. Compared and hashed as raw bytes, so the padding after
// `integer` is part of the record and always zero.
struct VertexAttribute
{
  ComponentFormat type;
  int components;
  int offset;
  bool enable;
  bool integer;
  u8 padding[2];
};

// The host vertex layout. Always zero-filled as a whole before any field is set: it is
// compared and hashed byte for byte and stored inside the pipeline identities.
struct VertexDeclaration
{
  int stride;
  VertexAttribute position;
  VertexAttribute normals[3];
  VertexAttribute colors[2];
  VertexAttribute texcoords[8];
  VertexAttribute posmtx;

  // Byte for byte, as the record is hashed.
  bool operator==(const VertexDeclaration& other) const
  {
    return std::memcmp(this, &other, sizeof(VertexDeclaration)) == 0;
  }
  bool operator!=(const VertexDeclaration& other) const { return !(*this == other); }
};

static_assert(std::is_trivially_copyable_v<VertexDeclaration>);
static_assert(sizeof(VertexAttribute) == 16);
static_assert(sizeof(VertexDeclaration) == 244);
static_assert(offsetof(VertexDeclaration, posmtx) == 4 + 16 * 14);

// The backend's input layout made from one declaration; the vertex loader manager owns every
// instance and loaders only point at them.
class NativeVertexFormat
{
public:
  explicit NativeVertexFormat(const VertexDeclaration& declaration) : m_decl(declaration) {}
  virtual ~NativeVertexFormat() = default;

  NativeVertexFormat(const NativeVertexFormat&) = delete;
  NativeVertexFormat& operator=(const NativeVertexFormat&) = delete;

  const VertexDeclaration& GetVertexDeclaration() const { return m_decl; }

protected:
  VertexDeclaration m_decl;
};
