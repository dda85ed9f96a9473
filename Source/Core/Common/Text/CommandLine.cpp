/*
 * Collects the UTF-8 arguments first, then points an argv-style array into them, so the texts must
 * not be resized afterwards.
 */
#include "Common/Text/CommandLine.h"

namespace Common
{
UTF8CommandLine::UTF8CommandLine(int argc, char** argv) : m_arguments(ReadUTF8Arguments(argc, argv))
{
  m_pointers.reserve(m_arguments.size() + 1);
  for (std::string& argument : m_arguments)
    m_pointers.push_back(argument.data());
  m_pointers.push_back(nullptr);
}
} // namespace Common
