/*
 * Picks the identity of the geometry shader a draw needs and writes the shader text for such an
 * identity. The identity holds just the primitive kind and the texgen count; stereo, wireframe,
 * multisampling and backend abilities arrive through the host config, so one identity can give
 * different text under different hosts. GenerateGeometryShaderCode writes the declarations first,
 * then a main in which an optional eye loop encloses an optional loop over the input vertices.
 * Lines and points are widened there into strips of four vertices, and GeometryWriter turns each
 * finished vertex into the API's own emit statements.
 */
#include "VideoCommon/Shaders/GeometryShaderGen.h"

#include <iterator>
#include <string_view>

#include "VideoCommon/Backend/DriverDetails.h"
#include "VideoCommon/Backend/RenderState.h"
#include "VideoCommon/Backend/VideoBackendBase.h"
#include "VideoCommon/Backend/VideoConfig.h"
#include "VideoCommon/Registers/XFMemory.h"
#include "VideoCommon/Shaders/PixelShaderGen.h"

GeometryShaderUid GetGeometryShaderUid(PrimitiveType primitive_type)
{
  GeometryShaderUid out;
  geometry_shader_uid_data* const uid_data = out.GetUidData();
  // The count is kept as the register gives it, and clamping waits until text is generated. Counts
  // 8 and 12 are therefore distinct identities that lead to the same text.
  uid_data->num_texgens = xfmem[XFMEM_SETNUMTEXGENS] & 0xF;
  uid_data->primitive = static_cast<u32>(primitive_type);
  return out;
}

bool IsGeometryPassthrough(const GeometryShaderUid& uid)
{
  const auto primitive = static_cast<PrimitiveType>(uid.GetUidData()->primitive);
  const bool triangles =
      primitive == PrimitiveType::Triangles || primitive == PrimitiveType::TriangleStrip;
  // Both settings come from the live configuration, so the answer for one identity can change when
  // the configuration does.
  return triangles && g_active_config.stereo_mode == 0 && !g_active_config.bWireFrame;
}

void EnumerateGeometryShaderUids(const std::function<void(const GeometryShaderUid&)>& callback)
{
  const PrimitiveType primitives[] = {g_backend_info.bSupportsPrimitiveRestart
                                          ? PrimitiveType::TriangleStrip
                                          : PrimitiveType::Triangles,
                                      PrimitiveType::Lines, PrimitiveType::Points};
  for (const PrimitiveType primitive : primitives)
  {
    for (u32 texgens = 0; texgens <= ClampTexGenCount(0xF); ++texgens)
    {
      GeometryShaderUid uid;
      uid.GetUidData()->primitive = static_cast<u32>(primitive);
      uid.GetUidData()->num_texgens = texgens;
      callback(uid);
    }
  }
}

namespace
{
// What each primitive kind gives the geometry stage, indexed by the identity's primitive.
struct PrimitiveShape
{
  u32 vertices_in;
  // A declared maximum: a shader may emit fewer vertices than this, but not more.
  u32 vertices_out; // before the wireframe closing vertex and stereo doubling
  const char* glsl_layout;
  const char* hlsl_type;
};
// The identity's field indexes this table directly, so the rows must stay in the numeric order of
// PrimitiveType.
constexpr PrimitiveShape s_primitive_shapes[] = {
    {1, 4, "points", "point"},
    {2, 4, "lines", "line"},
    {3, 4, "triangles", "triangle"},
    {3, 3, "triangles", "triangle"},
};
static_assert(std::size(s_primitive_shapes) == 4, "one row per value of the 2-bit field");

// Holds what the emit statements depend on. It writes through a reference to the caller's
// ShaderCode, so it must not outlive that object.
struct GeometryWriter
{
  ShaderCode& out;
  APIType api_type;
  ShaderHostConfig host;
  u32 texgens;

  bool Glsl() const { return api_type == APIType::OpenGL || api_type == APIType::Vulkan; }

  // Here vertex is the name of a variable in the generated text. The wireframe copy is taken
  // before any API-specific change, so emitting it later through this method flips y once, not
  // twice. That closing call must pass first_vertex as false, because i is out of scope once the
  // vertex loop has ended.
  void EmitVertex(std::string_view vertex, bool first_vertex) const
  {
    if (host.wireframe && first_vertex)
      out.Write("\tif (i == 0) first = {};\n", vertex);

    if (Glsl())
    {
      // Vulkan's clip space has y pointing the other way from OpenGL's. Only gl_Position is
      // negated; the vertex record keeps its sign.
      if (api_type == APIType::Vulkan)
        out.Write("\tgl_Position = float4({0}.pos.x, -{0}.pos.y, {0}.pos.z, {0}.pos.w);\n", vertex);
      else
        out.Write("\tgl_Position = {}.pos;\n", vertex);
      if (host.backend_depth_clamp)
      {
        out.Write("\tgl_ClipDistance[0] = {}.clipDist0;\n", vertex);
        out.Write("\tgl_ClipDistance[1] = {}.clipDist1;\n", vertex);
      }
      AssignVSOutputMembers(out, "ps", vertex, texgens, host);
    }
    else
    {
      out.Write("\tps.o = {};\n", vertex);
      out.Write("\tps.posout = {}.pos;\n", vertex);
    }

    // GLSL leaves outputs undefined after EmitVertex, so the layer is written again for each
    // vertex.
    if (host.stereo)
    {
      if (Glsl())
        out.Write("\tgl_Layer = eye;\n");
      else
        out.Write("\tps.layer = eye;\n");
      // Only GLSL declares the separate layer output (a fragment stage that cannot read gl_Layer
      // takes it instead); HLSL carries the layer in the vertex record.
      if (!host.backend_gl_layer_in_fs && Glsl())
        out.Write("\tlayer = eye;\n");
    }

    if (Glsl())
      out.Write("\tEmitVertex();\n");
    else
      out.Write("\toutput.Append(ps);\n");
  }
};
} // namespace

ShaderCode GenerateGeometryShaderCode(APIType api_type, const ShaderHostConfig& host_config,
                                      const geometry_shader_uid_data* uid_data)
{
  ShaderCode out;
  const GeometryWriter writer{out, api_type, host_config, ClampTexGenCount(uid_data->num_texgens)};
  const bool glsl = writer.Glsl();
  const bool wireframe = host_config.wireframe;
  const bool stereo = host_config.stereo;
  const bool instancing = host_config.backend_gs_instancing;
  const u32 texgens = writer.texgens;
  const auto primitive = static_cast<PrimitiveType>(uid_data->primitive);
  const PrimitiveShape& shape = s_primitive_shapes[uid_data->primitive];
  const u32 vertex_in = shape.vertices_in;
  const u32 invocations = stereo ? 2 : 1;
  // Wireframe adds the closing vertex, and a single invocation that draws both eyes emits
  // everything twice. Stereo wireframe lines need (4 + 1) * 2 = 10 without instancing but 5 with
  // it, as the limit applies per invocation.
  u32 vertex_out = shape.vertices_out + (wireframe ? 1 : 0);
  if (stereo && !instancing)
    vertex_out *= 2;
  const char* const output_kind = wireframe ? "line" : "triangle";

  if (glsl)
  {
    if (instancing)
      out.Write("layout({}, invocations = {}) in;\n", shape.glsl_layout, invocations);
    else
      out.Write("layout({}) in;\n", shape.glsl_layout);
    out.Write("layout({}_strip, max_vertices = {}) out;\n", output_kind, vertex_out);
  }

  // Passed as an argument so that braces inside the text are not parsed as format fields. Literal
  // braces in the format strings are doubled for the same reason.
  out.Write("{}", s_lighting_struct);
  if (glsl)
    out.Write("UBO_BINDING(std140, 4) uniform GSBlock {{\n");
  else
    out.Write("cbuffer GSBlock {{\n");
  // GeometryShaderManager fills these values: cstereo has the two eye offsets and the convergence,
  // clinept the viewport scale and the line and point sizes, ctexoffset two texcoord bit masks
  // followed by two divisors.
  out.Write("\tfloat4 cstereo;\n\tfloat4 clinept;\n\tint4 ctexoffset;\n\tuint vs_expand;\n");
  out.Write("}};\n");

  out.Write("struct VS_OUTPUT {{\n");
  GenerateVSOutputMembers(out, api_type, texgens, host_config, "", ShaderStage::Geometry);
  out.Write("}};\n");

  if (glsl)
  {
    if (instancing)
      out.Write("#define InstanceID gl_InvocationID\n");

    out.Write("VARYING_LOCATION(0) in VertexData {{\n");
    GenerateVSOutputMembers(
        out, api_type, texgens, host_config,
        GetInterpolationQualifier(host_config.msaa, host_config.ssaa, true, true),
        ShaderStage::Geometry);
    out.Write("}} vs[{}];\n", vertex_in);

    out.Write("VARYING_LOCATION(0) out VertexData {{\n");
    GenerateVSOutputMembers(
        out, api_type, texgens, host_config,
        GetInterpolationQualifier(host_config.msaa, host_config.ssaa, true, false),
        ShaderStage::Geometry);
    out.Write("}} ps;\n");

    if (stereo && !host_config.backend_gl_layer_in_fs)
      out.Write("flat out int layer;");

    out.Write("void main()\n{{\n");
  }
  else
  {
    const char* const stream_kind = wireframe ? "Line" : "Triangle";
    out.Write("struct VertexData {{\n");
    out.Write("\tVS_OUTPUT o;\n");
    if (stereo)
      out.Write("\tuint layer : SV_RenderTargetArrayIndex;\n");
    out.Write("\tfloat4 posout : SV_Position;\n");
    out.Write("}};\n");

    if (instancing)
    {
      out.Write("[maxvertexcount({})]\n[instance({})]\n", vertex_out, invocations);
      out.Write("void main({} VS_OUTPUT o[{}], inout {}Stream<VertexData> output, in uint "
                "InstanceID : SV_GSInstanceID)\n{{\n",
                shape.hlsl_type, vertex_in, stream_kind);
    }
    else
    {
      out.Write("[maxvertexcount({})]\n", vertex_out);
      out.Write("void main({} VS_OUTPUT o[{}], inout {}Stream<VertexData> output)\n{{\n",
                shape.hlsl_type, vertex_in, stream_kind);
    }

    out.Write("\tVertexData ps;\n");
  }

  // The line offset needs both end points, while the vertex loop sees one at a time, so it is
  // worked out beforehand. It uses positions without the stereo shift, which gives both eyes the
  // same offset.
  if (primitive == PrimitiveType::Lines)
  {
    if (glsl)
    {
      out.Write("\tVS_OUTPUT start, end;\n");
      AssignVSOutputMembers(out, "start", "vs[0]", texgens, host_config);
      AssignVSOutputMembers(out, "end", "vs[1]", texgens, host_config);
    }
    else
    {
      out.Write("\tVS_OUTPUT start = o[0];\n\tVS_OUTPUT end = o[1];\n");
    }
    WriteLineOffsetCalculation(out, "\t", "\t\t", "start.pos", "end.pos", "");
  }
  else if (primitive == PrimitiveType::Points)
  {
    if (glsl)
    {
      out.Write("\tVS_OUTPUT center;\n");
      AssignVSOutputMembers(out, "center", "vs[0]", texgens, host_config);
    }
    else
    {
      out.Write("\tVS_OUTPUT center = o[0];\n");
    }
    // The quotient is half the point size in normalized coordinates. With size 2 and a viewport
    // half width of 320, clinept.x is 640 and the offset 2 / 640 = 0.003125, one pixel to each
    // side. Multiplying by w cancels the later perspective divide.
    out.Write("\tfloat2 offset = float2(clinept.w / clinept.x, -clinept.w / clinept.y) * "
              "center.pos.w;\n");
  }

  if (stereo)
  {
    // The text that follows uses eye the same way whether it is the invocation number or a loop
    // counter. Only the loop opens a brace, which is closed near the end under the same condition.
    if (instancing)
      out.Write("\tint eye = InstanceID;\n");
    else
      out.Write("\tfor (int eye = 0; eye < 2; ++eye) {{\n");
  }

  // Declared outside the vertex loop because it is emitted after that loop ends.
  if (wireframe)
    out.Write("\tVS_OUTPUT first;\n");

  // Points have one input vertex and need no loop, but i must still exist for the code below that
  // names it.
  if (vertex_in >= 2)
    out.Write("\tfor (int i = 0; i < {}; ++i) {{\n", vertex_in);
  else
    out.Write("\tint i = 0;\n");

  if (glsl)
  {
    out.Write("\tVS_OUTPUT f;\n");
    AssignVSOutputMembers(out, "f", "vs[i]", texgens, host_config);
    if (host_config.backend_depth_clamp &&
        DriverDetails::HasBug(DriverDetails::BUG_CLIP_DISTANCE_COPY))
    {
      // The driver loses the clip distances passed through the block; take them from gl_in.
      out.Write("\tf.clipDist0 = gl_in[i].gl_ClipDistance[0];\n");
      out.Write("\tf.clipDist1 = gl_in[i].gl_ClipDistance[1];\n");
    }
  }
  else
  {
    out.Write("\tVS_OUTPUT f = o[i];\n");
  }

  if (stereo)
  {
    // The shift is zero where w equals the convergence in cstereo.z and changes direction on
    // either side of it. It has to come before the copies of f below, so that every widened vertex
    // inherits it.
    out.Write("\tfloat hoffset = (eye == 0) ? cstereo.x : cstereo.y;\n");
    out.Write("\tf.pos.x += hoffset * (f.pos.w - cstereo.z);\n");
  }

  if (primitive == PrimitiveType::Lines)
  {
    out.Write("\tVS_OUTPUT l = f;\n\tVS_OUTPUT r = f;\n");
    out.Write("\tl.pos.xy -= offset * l.pos.w;\n\tr.pos.xy += offset * r.pos.w;\n");
    // Zero means no offset, and the test also prevents a division by zero. A divisor of 16 adds
    // 0.0625 to x on the r side, for texcoords whose bit is set in ctexoffset[0].
    out.Write("\tif (ctexoffset[2] != 0) {{\n");
    out.Write("\tfloat texOffset = 1.0 / float(ctexoffset[2]);\n");
    for (u32 i = 0; i < texgens; ++i)
    {
      out.Write("\tif (((ctexoffset[0] >> {}) & 0x1) != 0)\n", i);
      out.Write("\t\tr.tex{}.x += texOffset;\n", i);
    }
    out.Write("\t}}\n");
    writer.EmitVertex("l", true);
    writer.EmitVertex("r", false);
  }
  else if (primitive == PrimitiveType::Points)
  {
    out.Write(
        "\tVS_OUTPUT ll = f;\n\tVS_OUTPUT lr = f;\n\tVS_OUTPUT ul = f;\n\tVS_OUTPUT ur = f;\n");
    out.Write("\tll.pos.xy += float2(-1,-1) * offset;\n\tlr.pos.xy += float2(1,-1) * offset;\n"
              "\tul.pos.xy += float2(-1,1) * offset;\n\tur.pos.xy += offset;\n");
    // The ll corner keeps its coordinates and the others move by the reciprocal of the divisor, so
    // a divisor of 1 spreads a full 0 to 1 range across the point.
    out.Write("\tif (ctexoffset[3] != 0) {{\n");
    out.Write(
        "\tfloat2 texOffset = float2(1.0 / float(ctexoffset[3]), 1.0 / float(ctexoffset[3]));\n");
    for (u32 i = 0; i < texgens; ++i)
    {
      out.Write("\tif (((ctexoffset[1] >> {}) & 0x1) != 0) {{\n", i);
      out.Write("\t\tul.tex{}.xy += float2(0,1) * texOffset;\n", i);
      out.Write("\t\tur.tex{}.xy += texOffset;\n", i);
      out.Write("\t\tlr.tex{}.xy += float2(1,0) * texOffset;\n", i);
      out.Write("\t}}\n");
    }
    out.Write("\t}}\n");
    // Strip order: the two triangles share the edge from lr to ul.
    writer.EmitVertex("ll", true);
    writer.EmitVertex("lr", false);
    writer.EmitVertex("ul", false);
    writer.EmitVertex("ur", false);
  }
  else
  {
    writer.EmitVertex("f", true);
  }

  if (vertex_in > 1)
    out.Write("\t}}\n");

  // A line strip does not close itself, so the first vertex is repeated before the strip ends.
  if (wireframe)
    writer.EmitVertex("first", false);

  // Ending the strip inside the eye loop keeps the second eye's vertices from joining the first
  // eye's strip.
  if (glsl)
    out.Write("\tEndPrimitive();\n");
  else
    out.Write("\toutput.RestartStrip();\n");

  if (stereo && !instancing)
    out.Write("\t}}\n");

  out.Write("}}\n");
  return out;
}
