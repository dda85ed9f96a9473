#pragma once

#include <string>

namespace Recompiler
{
class EmitContext;

// rA = expr of s (rS) and b (rB), with CR0 when Rc is set: the logical operations and the
// shifts by a register.
std::string Logical(const EmitContext& e, const char* expr);
} // namespace Recompiler
