#pragma once

namespace Software
{
struct TransformedVertex;

// Rejects, culls and clips primitives in clip space, divides by w, maps to the viewport and
// turns lines and points into triangles for the rasterizer. Its vertex table is process-wide.
namespace Clipper
{
// Points the table's clip entries at the clip vertices; once, at backend start.
void Init();

void ProcessTriangle(TransformedVertex* v0, TransformedVertex* v1, TransformedVertex* v2);
void ProcessLine(TransformedVertex* v0, TransformedVertex* v1);
void ProcessPoint(TransformedVertex* center);

// Perspective divide and viewport: fills the vertex's screen position.
void ProjectToScreen(TransformedVertex* vertex);
} // namespace Clipper
} // namespace Software
