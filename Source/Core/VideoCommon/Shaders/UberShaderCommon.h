#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>

#include "Common/CommonTypes.h"
#include "Common/EnumMap.h"
#include "VideoCommon/Shaders/ShaderGenCommon.h"

enum class APIType : u32;

namespace UberShader
{
// A register field the uber shaders extract at run time: first bit and width.
struct ShaderField
{
  u32 start;
  u32 width;
};

// The extraction text of `field` from the shader expression `source`; the source is converted to
// uint first so that any integer expression works.
std::string BitfieldExtract(ShaderField field, std::string_view source);

// Writes a dispatch over `variable` that runs the table entry of its value: nested ifs that halve
// the value range, since drivers handle those better than switches on uniforms. `api` and
// `add_break` do not change the text.
template <auto LastMember>
void WriteSwitch(ShaderCode& out, APIType api, std::string_view variable,
                 const Common::EnumMap<std::string_view, LastMember>& values, int indent,
                 bool add_break)
{
  using Enum = decltype(LastMember);
  constexpr u32 count = static_cast<u32>(LastMember) + 1;
  (void)api;
  (void)add_break;

  auto write_range = [&](auto& self, int level, u32 first, u32 end) -> void
  {
    if (end == first + 1)
    {
      const Enum value = static_cast<Enum>(first);
      out.Write("{:{}}{}  // {}\n", "", level, values[value], value);
      return;
    }
    const u32 mid = first + ((end - first) >> 1);
    out.Write("{:{}}if ({} < {}u) {{\n", "", level, variable, mid);
    self(self, level + 2, first, mid);
    out.Write("{:{}}}} else {{\n", "", level);
    self(self, level + 2, mid, end);
    out.Write("{:{}}}}\n", "", level);
  };
  write_range(write_range, indent, 0, count);
}
} // namespace UberShader
