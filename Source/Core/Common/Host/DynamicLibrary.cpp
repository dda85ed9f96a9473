/*
 * Manages ownership of a library handle and the lookup of its functions. A move empties its
 * source, so a handle is closed by one owner only. LoadEntryPoints resolves names through
 * GetSymbolAddress and delivers all of them or none.
 */
#include "Common/Host/DynamicLibrary.h"

#include <cstring>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace Common
{
DynamicLibrary::DynamicLibrary(const char* filename)
{
  Open(filename);
}

DynamicLibrary::~DynamicLibrary()
{
  Close();
}

DynamicLibrary::DynamicLibrary(DynamicLibrary&& other) noexcept
    : m_handle(std::exchange(other.m_handle, nullptr))
{
}

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept
{
  if (this != &other)
  {
    // Overwriting the handle without closing it would leak the library; the self test keeps a
    // self-move from unloading it.
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

std::string DynamicLibrary::GetVersionedName(const char* libname, int major, int minor)
{
#ifdef _WIN32
  constexpr std::string_view suffix = ".dll";
#else
  constexpr std::string_view suffix = ".so";
#endif
  if (major < 0)
    return fmt::format("{}{}", libname, suffix);
  if (minor < 0)
    return fmt::format("{}-{}{}", libname, major, suffix);
  return fmt::format("{}-{}-{}{}", libname, major, minor, suffix);
}

bool DynamicLibrary::LoadEntryPoints(std::span<const EntryPoint> entry_points) const
{
  for (const EntryPoint& entry : entry_points)
  {
    void* address = GetSymbolAddress(entry.name);
    if (address == nullptr)
    {
      // Slots filled before the miss are cleared too: if the third of five names is absent, all
      // five end up null.
      for (const EntryPoint& cleared : entry_points)
        std::memset(cleared.slot, 0, sizeof(void*));
      return false;
    }
    // A function pointer has an object pointer's size and form on this host.
    std::memcpy(entry.slot, &address, sizeof(address));
  }
  return true;
}
} // namespace Common
