#pragma once

#include <string>
#include <vector>

namespace Common
{
// The arguments as the host gives them, in UTF-8 (a Posix/ and a Win32/ form).
std::vector<std::string> ReadUTF8Arguments(int argc, char** argv);

// The process's arguments as UTF-8, taken once where main starts so that the rest of the
// program reads UTF-8 names only. On Windows main's narrow arguments come in the ANSI code page,
// which holds few of the names a user may give: the arguments are read again from the process's
// UTF-16 command line. Elsewhere they are main's own.
class UTF8CommandLine
{
public:
  UTF8CommandLine(int argc, char** argv);
  UTF8CommandLine(const UTF8CommandLine&) = delete;
  UTF8CommandLine& operator=(const UTF8CommandLine&) = delete;

  int Count() const { return static_cast<int>(m_arguments.size()); }
  // argv's form: Count() texts and a null after them, alive as long as this object.
  char** Arguments() { return m_pointers.data(); }

private:
  std::vector<std::string> m_arguments;
  std::vector<char*> m_pointers;
};
} // namespace Common
