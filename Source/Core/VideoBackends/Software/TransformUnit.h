#pragma once

namespace Software
{
struct LoadedVertex;
struct TransformedVertex;

// The console's transform hardware on the CPU, one vertex at a time, from the XF and BP
// register state. Call the four steps in this order: later ones read what earlier ones wrote.
namespace TransformUnit
{
void TransformPosition(const LoadedVertex* src, TransformedVertex* dst);
void TransformNormal(const LoadedVertex* src, TransformedVertex* dst);
void TransformColor(const LoadedVertex* src, TransformedVertex* dst);
void TransformTexCoord(const LoadedVertex* src, TransformedVertex* dst);
} // namespace TransformUnit
} // namespace Software
