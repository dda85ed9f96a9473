#include "TestSupport/ScratchWiiRoot.h"

#include "Common/FileSystem/FileUtil.h"

ScratchWiiRoot::ScratchWiiRoot(const std::string& root)
    : m_saved_root(File::GetUserPath(File::D_WIIROOT_IDX)),
      m_saved_session_root(File::GetUserPath(File::D_SESSION_WIIROOT_IDX))
{
  File::SetUserPath(File::D_WIIROOT_IDX, root + "/");
  File::SetUserPath(File::D_SESSION_WIIROOT_IDX, root + "/");
}

ScratchWiiRoot::~ScratchWiiRoot()
{
  File::SetUserPath(File::D_WIIROOT_IDX, m_saved_root);
  // No session root is the state outside a run; the table keeps an empty path only by clearing.
  if (m_saved_session_root.empty())
    File::ClearUserPath(File::D_SESSION_WIIROOT_IDX);
  else
    File::SetUserPath(File::D_SESSION_WIIROOT_IDX, m_saved_session_root);
}
