#pragma once

#include <span>

namespace GLExtensions
{
// One row of the loader's table: the variable it fills, the name passed to GetFuncAddress and
// the requirement string that decides whether the row is loaded.
struct EntryPointRow
{
  void** address;
  const char* name;
  const char* requirements;
};

std::span<const EntryPointRow> EntryPointTable();
} // namespace GLExtensions
