#pragma once

#include <string>

#include "Common/GL/GLExtensions/GLFunctions.h"

class GLContext;

namespace GLSupport
{
// Primitive restart at index 0xFFFF, in the form the context offers.
void EnablePrimitiveRestart(const GLContext& context);
// Compiles and links a vertex and a fragment shader; checks no status (callers that need to know
// query the program).
GLuint CompileProgram(const std::string& vertex_source, const std::string& fragment_source);
} // namespace GLSupport
