#include "TestSupport/VirtualDisplay.h"

#include <csignal>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

#include "TestSupport/PeerProcess.h"

VirtualDisplay::VirtualDisplay()
{
  int fds[2];
  if (pipe(fds) != 0)
    return;
  m_pid = fork();
  if (m_pid == 0)
  {
    close(fds[0]);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x720x24", "-nolisten",
           "tcp", "-noreset", static_cast<char*>(nullptr));
    _exit(127);
  }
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
