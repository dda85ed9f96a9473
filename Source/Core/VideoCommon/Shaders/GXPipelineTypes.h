#pragma once

#include <bit>
#include <compare>
#include <cstddef>
#include <cstring>
#include <optional>
#include <type_traits>

#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Shaders/GeometryShaderGen.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"
#include "VideoCommon/Shaders/UberShaderPixel.h"
#include "VideoCommon/Shaders/UberShaderVertex.h"
#include "VideoCommon/Shaders/VertexShaderGen.h"
#include "VideoCommon/Vertex/NativeVertexFormat.h"

// Cache files hold these records as their bytes in memory, and the files are little-endian.
static_assert(std::endian::native == std::endian::little);

// The pipeline identities, like the shader identities, are all zero when new, are compared
// byte for byte over the whole record, and have no padding, so that equal state is equal bytes.
// The vertex format pointer is part of an in-memory identity, which is therefore valid only
// within one run; files hold the serialized forms, where the format's declaration stands instead.

// A specialized GX pipeline.
struct GXPipelineUid
{
  GXPipelineUid() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

  bool operator==(const GXPipelineUid& other) const
  {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
  }
  std::strong_ordering operator<=>(const GXPipelineUid& other) const
  {
    return std::memcmp(this, &other, sizeof(*this)) <=> 0;
  }

  NativeVertexFormat* vertex_format;
  VertexShaderUid vs_uid;
  GeometryShaderUid gs_uid;
  PixelShaderUid ps_uid;
  RasterizationState rasterization_state;
  DepthState depth_state;
  BlendingState blending_state;
};

// A pipeline of uber shaders.
struct GXUberPipelineUid
{
  GXUberPipelineUid() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

  bool operator==(const GXUberPipelineUid& other) const
  {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
  }
  std::strong_ordering operator<=>(const GXUberPipelineUid& other) const
  {
    return std::memcmp(this, &other, sizeof(*this)) <=> 0;
  }

  NativeVertexFormat* vertex_format;
  UberShader::VertexShaderUid vs_uid;
  GeometryShaderUid gs_uid;
  UberShader::PixelShaderUid ps_uid;
  RasterizationState rasterization_state;
  DepthState depth_state;
  BlendingState blending_state;
};

// The file forms.
struct SerializedGXPipelineUid
{
  SerializedGXPipelineUid() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

  bool operator==(const SerializedGXPipelineUid& other) const
  {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
  }

  VertexDeclaration vertex_decl;
  VertexShaderUid vs_uid;
  GeometryShaderUid gs_uid;
  PixelShaderUid ps_uid;
  RasterizationState rasterization_state;
  DepthState depth_state;
  BlendingState blending_state;
};

struct SerializedGXUberPipelineUid
{
  SerializedGXUberPipelineUid() { std::memset(static_cast<void*>(this), 0, sizeof(*this)); }

  bool operator==(const SerializedGXUberPipelineUid& other) const
  {
    return std::memcmp(this, &other, sizeof(*this)) == 0;
  }

  VertexDeclaration vertex_decl;
  UberShader::VertexShaderUid vs_uid;
  GeometryShaderUid gs_uid;
  UberShader::PixelShaderUid ps_uid;
  RasterizationState rasterization_state;
  DepthState depth_state;
  BlendingState blending_state;
};

static_assert(std::is_trivially_copyable_v<GXPipelineUid>);
static_assert(std::is_trivially_copyable_v<GXUberPipelineUid>);
static_assert(std::is_trivially_copyable_v<SerializedGXPipelineUid>);
static_assert(std::is_trivially_copyable_v<SerializedGXUberPipelineUid>);

static_assert(sizeof(GXPipelineUid) == 456);
static_assert(offsetof(GXPipelineUid, vs_uid) == 8);
static_assert(offsetof(GXPipelineUid, gs_uid) == 92);
static_assert(offsetof(GXPipelineUid, ps_uid) == 96);
static_assert(offsetof(GXPipelineUid, rasterization_state) == 444);
static_assert(offsetof(GXPipelineUid, depth_state) == 448);
static_assert(offsetof(GXPipelineUid, blending_state) == 452);

static_assert(sizeof(GXUberPipelineUid) == 32);
static_assert(offsetof(GXUberPipelineUid, vs_uid) == 8);
static_assert(offsetof(GXUberPipelineUid, gs_uid) == 12);
static_assert(offsetof(GXUberPipelineUid, ps_uid) == 16);
static_assert(offsetof(GXUberPipelineUid, rasterization_state) == 20);
static_assert(offsetof(GXUberPipelineUid, depth_state) == 24);
static_assert(offsetof(GXUberPipelineUid, blending_state) == 28);

static_assert(sizeof(SerializedGXPipelineUid) == 692);
static_assert(offsetof(SerializedGXPipelineUid, vs_uid) == 244);
static_assert(offsetof(SerializedGXPipelineUid, gs_uid) == 328);
static_assert(offsetof(SerializedGXPipelineUid, ps_uid) == 332);
static_assert(offsetof(SerializedGXPipelineUid, rasterization_state) == 680);
static_assert(offsetof(SerializedGXPipelineUid, depth_state) == 684);
static_assert(offsetof(SerializedGXPipelineUid, blending_state) == 688);

static_assert(sizeof(SerializedGXUberPipelineUid) == 268);
static_assert(offsetof(SerializedGXUberPipelineUid, vs_uid) == 244);
static_assert(offsetof(SerializedGXUberPipelineUid, gs_uid) == 248);
static_assert(offsetof(SerializedGXUberPipelineUid, ps_uid) == 252);
static_assert(offsetof(SerializedGXUberPipelineUid, rasterization_state) == 256);
static_assert(offsetof(SerializedGXUberPipelineUid, depth_state) == 260);
static_assert(offsetof(SerializedGXUberPipelineUid, blending_state) == 264);

// An identity without a vertex format serializes with an all-zero declaration.
SerializedGXPipelineUid SerializePipelineUid(const GXPipelineUid& uid);
SerializedGXUberPipelineUid SerializePipelineUid(const GXUberPipelineUid& uid);

// The vertex format comes from the vertex loader manager, which creates it through the backend
// when none matches the declaration: call on the thread that owns the video objects. Records
// come from files, so a declaration that no vertex loader makes (an attribute of an unknown
// format or component count, a flag byte other than 0 or 1) gives nothing rather than reaching
// the backend.
std::optional<GXPipelineUid> DeserializePipelineUid(const SerializedGXPipelineUid& uid);
std::optional<GXUberPipelineUid> DeserializePipelineUid(const SerializedGXUberPipelineUid& uid);
