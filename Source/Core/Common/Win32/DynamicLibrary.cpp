#include "Common/Host/DynamicLibrary.h"

#include <windows.h>

#include "Common/Text/StringUtil.h"

namespace Common
{
bool DynamicLibrary::Open(const char* filename)
{
  Close();
  // An empty name is refused on every host.
  if (filename == nullptr || *filename == '\0')
    return false;
  m_handle = LoadLibraryW(UTF8ToWString(filename).c_str());
  return m_handle != nullptr;
}

void DynamicLibrary::Close()
{
  if (m_handle == nullptr)
    return;
  FreeLibrary(static_cast<HMODULE>(m_handle));
  m_handle = nullptr;
}

void* DynamicLibrary::GetSymbolAddress(const char* name) const
{
  if (m_handle == nullptr || name == nullptr)
    return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(m_handle), name));
}
} // namespace Common
