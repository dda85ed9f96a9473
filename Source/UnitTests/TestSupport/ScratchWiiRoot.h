#pragma once

#include <string>

// Points the configured and the session Wii roots at a folder for the object's life, so that a
// kernel started meanwhile keeps its NAND there; the roots before it come back at the end.
class ScratchWiiRoot
{
public:
  explicit ScratchWiiRoot(const std::string& root);
  ~ScratchWiiRoot();
  ScratchWiiRoot(const ScratchWiiRoot&) = delete;
  ScratchWiiRoot& operator=(const ScratchWiiRoot&) = delete;

private:
  std::string m_saved_root;
  std::string m_saved_session_root;
};
