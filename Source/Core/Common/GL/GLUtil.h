#pragma once

#include <string>
#include <string_view>

#include "Common/GL/GLExtensions/GLFunctions.h"

class GLContext;

namespace GLSupport
{
// Primitive restart at index 0xFFFF, in the form the context offers.
void EnablePrimitiveRestart(const GLContext& context);
// Compiles and links a vertex and a fragment shader; checks no status (callers that need to know
// query the program).
GLuint CompileProgram(const std::string& vertex_source, const std::string& fragment_source);
// Names the object for debug output; a name longer than the context takes is cut to fit, as a
// longer one is refused with an error.
void SetObjectLabel(GLenum identifier, GLuint name, std::string_view label);
} // namespace GLSupport
