/*
 * Turns a stream of single vertices into clipper calls. Init starts a batch; after that the caller
 * takes a slot from NextVertex, fills it and calls PushVertex, which picks the assembly rule for
 * the primitive type. The rules for lines, triangles and quads count vertices, submit a primitive
 * once enough have arrived, and aim the write pointer at a slot that is free again. A primitive
 * left incomplete at the end of a batch is not drawn.
 */
#include "VideoBackends/Software/SetupUnit.h"

#include <cstring>
#include <utility>

#include "Common/Logging/Log.h"
#include "VideoBackends/Software/Clipper.h"
#include "VideoCommon/Fifo/OpcodeDecoding.h"

namespace Software
{
using OpcodeDecoder::Primitive;

void SetupUnit::Init(u32 primitive)
{
  m_prim_type = primitive;
  m_vertex_counter = 0;
  // Strips and fans leave the pointers rotated, so a new batch has to restore them as well as the
  // counter.
  for (u32 i = 0; i < 3; ++i)
    m_vert_pointer[i] = &m_vertices[i];
  m_vert_write_pointer = m_vert_pointer[0];
}

TransformedVertex* SetupUnit::NextVertex()
{
  // Slots are reused, so without the clear a field left unset would keep an older vertex's value.
  std::memset(static_cast<void*>(m_vert_write_pointer), 0, sizeof(TransformedVertex));
  return m_vert_write_pointer;
}

void SetupUnit::PushVertex()
{
  switch (static_cast<Primitive>(m_prim_type))
  {
  case Primitive::GX_DRAW_QUADS_2:
    WARN_LOG_FMT(VIDEO, "Non-standard primitive drawing command GL_DRAW_QUADS_2");
    PushQuad();
    break;
  case Primitive::GX_DRAW_QUADS:
    PushQuad();
    break;
  case Primitive::GX_DRAW_TRIANGLES:
    PushTriangle();
    break;
  case Primitive::GX_DRAW_TRIANGLE_STRIP:
    PushTriangleStrip();
    break;
  case Primitive::GX_DRAW_TRIANGLE_FAN:
    PushTriangleFan();
    break;
  case Primitive::GX_DRAW_LINES:
    PushLine();
    break;
  case Primitive::GX_DRAW_LINE_STRIP:
    PushLineStrip();
    break;
  case Primitive::GX_DRAW_POINTS:
    PushPoint();
    break;
  default:
    // Codes are three bits wide; nothing else reaches here.
    break;
  }
}

void SetupUnit::PushQuad()
{
  if (m_vertex_counter < 2)
  {
    m_vert_write_pointer = m_vert_pointer[++m_vertex_counter];
    return;
  }
  Clipper::ProcessTriangle(m_vert_pointer[0], m_vert_pointer[1], m_vert_pointer[2]);
  // Puts V2 in the middle and frees V1's slot for V3. The same swap after V3 restores the order
  // for the next quad.
  std::swap(m_vert_pointer[1], m_vert_pointer[2]);
  // (V0, V1, V2) then (V0, V2, V3): the second triangle reuses V0 and V2.
  const u32 old = m_vertex_counter;
  m_vertex_counter = (m_vertex_counter + 1) & 3;
  m_vert_write_pointer = &m_vertices[(old & 1) != 0 ? 0 : 1];
}

void SetupUnit::PushTriangle()
{
  if (m_vertex_counter > 1)
  {
    Clipper::ProcessTriangle(m_vert_pointer[0], m_vert_pointer[1], m_vert_pointer[2]);
    m_vertex_counter = 0;
  }
  else
  {
    ++m_vertex_counter;
  }
  m_vert_write_pointer = m_vert_pointer[m_vertex_counter];
}

void SetupUnit::PushTriangleStrip()
{
  if (m_vertex_counter <= 1)
  {
    m_vert_write_pointer = m_vert_pointer[++m_vertex_counter];
    return;
  }
  Clipper::ProcessTriangle(m_vert_pointer[0], m_vert_pointer[1], m_vert_pointer[2]);
  // Odd triangles swap their last two vertices so that all keep the strip's winding.
  const u32 n = m_vertex_counter;
  m_vertex_counter = n + 1;
  // After (V0, V1, V2) at n = 2, V3 overwrites V0 as the middle vertex, giving (V1, V3, V2). At n
  // = 3, V4 overwrites V1 as the last, giving (V2, V3, V4).
  m_vert_pointer[1 + (n & 1)] = m_vert_pointer[0];
  m_vert_write_pointer = m_vert_pointer[0];
  m_vert_pointer[0] = &m_vertices[(n + 2) % 3];
}

void SetupUnit::PushTriangleFan()
{
  if (m_vertex_counter < 2)
  {
    m_vert_write_pointer = m_vert_pointer[++m_vertex_counter];
    return;
  }
  Clipper::ProcessTriangle(m_vert_pointer[0], m_vert_pointer[1], m_vert_pointer[2]);
  const u32 n = m_vertex_counter;
  m_vertex_counter = n + 1;
  m_vert_pointer[1] = m_vert_pointer[2];
  // Slot 0 keeps V0. V3 goes into slot 1, V4 into slot 2 and so on, each replacing the vertex the
  // next triangle no longer needs.
  m_vert_pointer[2] = &m_vertices[(n & 1) != 0 ? 2 : 1];
  m_vert_write_pointer = m_vert_pointer[2];
}

void SetupUnit::PushLine()
{
  if (m_vertex_counter < 1)
  {
    ++m_vertex_counter;
  }
  else
  {
    Clipper::ProcessLine(m_vert_pointer[0], m_vert_pointer[1]);
    m_vertex_counter = 0;
  }
  m_vert_write_pointer = m_vert_pointer[m_vertex_counter];
}

void SetupUnit::PushLineStrip()
{
  const u32 n = m_vertex_counter;
  m_vertex_counter = n + 1;
  if (n < 1)
  {
    m_vert_write_pointer = m_vert_pointer[n + 1];
    return;
  }
  Clipper::ProcessLine(m_vert_pointer[0], m_vert_pointer[1]);
  // V2 overwrites V0 once (V0, V1) is submitted, and the next line is (V1, V2).
  m_vert_write_pointer = m_vert_pointer[0];
  m_vert_pointer[0] = m_vert_pointer[1];
  m_vert_pointer[1] = &m_vertices[m_vertex_counter & 1];
}

void SetupUnit::PushPoint()
{
  Clipper::ProcessPoint(m_vert_pointer[0]);
}
} // namespace Software
