/*
 * Owns one dlopen handle and looks up symbols in it. Open closes an earlier library first, a move
 * hands the handle over and leaves the source empty, and the destructor closes what is left.
 * LoadEntryPoints fills a table of function pointers through GetSymbolAddress.
 */
#include "Common/DynamicLibrary.h"

#include <cstring>
#include <utility>

#include <dlfcn.h>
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
    Close();
    m_handle = std::exchange(other.m_handle, nullptr);
  }
  return *this;
}

// Negative numbers drop their part: ("foo", 2, -1) gives "foo-2.so" and ("foo", 2, 1) gives
// "foo-2-1.so". A negative major drops the minor too.
std::string DynamicLibrary::GetVersionedName(const char* libname, int major, int minor)
{
  if (major < 0)
    return fmt::format("{}.so", libname);
  if (minor < 0)
    return fmt::format("{}-{}.so", libname, major);
  return fmt::format("{}-{}-{}.so", libname, major, minor);
}

bool DynamicLibrary::Open(const char* filename)
{
  Close();
  // An empty name would give the program itself rather than fail.
  if (filename == nullptr || *filename == '\0')
    return false;
  // RTLD_NOW makes unresolved functions fail here rather than at a later call.
  m_handle = dlopen(filename, RTLD_NOW | RTLD_LOCAL);
  return m_handle != nullptr;
}

void DynamicLibrary::Close()
{
  if (m_handle == nullptr)
    return;
  dlclose(m_handle);
  m_handle = nullptr;
}

void* DynamicLibrary::GetSymbolAddress(const char* name) const
{
  if (m_handle == nullptr || name == nullptr)
    return nullptr;
  return dlsym(m_handle, name);
}

bool DynamicLibrary::LoadEntryPoints(std::span<const EntryPoint> entry_points) const
{
  for (const EntryPoint& entry : entry_points)
  {
    void* address = GetSymbolAddress(entry.name);
    // All or nothing: one missing symbol clears the whole table, so callers are not left with a
    // partly filled one.
    if (address == nullptr)
    {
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
