#pragma once

#include <string_view>

#include "Common/CommonTypes.h"
#include "Common/GL/GLExtensions/GLFunctions.h"

class GLContext;

namespace GLExtensions
{
// Loads the entry points of the current context and records its version and extensions. Must
// run with the context current, before any other thread uses the entry points.
bool Init(GLContext& context);
// Whether the context offers the extension or version token; false for a name never seen.
bool Supports(std::string_view name);
// 100 * major + 10 * minor of the context (210 when the version query failed).
u32 Version();
// A requirement string of the entry-point table against the recorded extensions: "A !B |C" is
// (A and not B) or C.
bool RequirementsMet(std::string_view requirements);
} // namespace GLExtensions
