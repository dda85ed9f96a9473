#include "Common/Host/DynamicLibrary.h"

#include <dlfcn.h>

namespace Common
{
bool DynamicLibrary::Open(const char* filename)
{
  Close();
  // An empty name would give the program itself rather than fail.
  if (filename == nullptr || *filename == '\0')
    return false;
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
} // namespace Common
