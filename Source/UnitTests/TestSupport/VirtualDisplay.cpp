/*
 * Runs Xvfb as a child process and reads the display number it picked from a pipe. The constructor
 * blocks until the number's line or the end of the pipe arrives.
 */
#include "TestSupport/VirtualDisplay.h"

#include <csignal>
#include <sstream>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport/PeerProcess.h"

VirtualDisplay::VirtualDisplay(const std::string& screen, int dpi, bool core_fonts)
{
  int fds[2];
  if (pipe(fds) != 0)
    return;
  std::vector<std::string> arguments = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                        "-screen",   "0",          screen,
                                        "-nolisten", "tcp",        "-noreset"};
  if (dpi > 0)
    arguments.insert(arguments.end(), {"-dpi", std::to_string(dpi)});
  if (!core_fonts)
    arguments.insert(arguments.end(), {"-fp", "built-ins"});
  // These pointers lead into the strings of arguments, which must not change from here until the
  // exec.
  std::vector<char*> argv;
  for (std::string& argument : arguments)
    argv.push_back(argument.data());
  argv.push_back(nullptr);
  m_pid = fork();
  if (m_pid == 0)
  {
    close(fds[0]);
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // Without this the parent would hold the pipe open itself, and a server that failed to start
  // would leave the read below waiting forever.
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n')
    number.push_back(c);
  close(fds[0]);
  if (!number.empty())
    m_name = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
  // Also guards against a pid of -1, which kill would take as every process it may signal.
  if (m_pid > 0)
  {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

bool VirtualDisplay::Available(const std::string& tools)
{
  std::string command = "command -v Xvfb >/dev/null";
  std::istringstream names(tools);
  for (std::string name; names >> name;)
    command += " && command -v " + name + " >/dev/null";
  return TestPeer::RunCommand(command).status == 0;
}
