/*
 * Runs the Python server as a child process and talks to it over two pipes, one to its standard
 * input and one from its standard output. The constructor blocks until the child's first line,
 * which carries the port. After that each command line is answered by one reply line, so the two
 * sides stay in step. The destructor asks the child to quit and reaps it.
 */
#include "TestSupport/DsuServer.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>

extern char** environ;

DsuServer::DsuServer()
{
  int to_child[2];
  int from_child[2];
  if (pipe(to_child) != 0)
    return;
  if (pipe(from_child) != 0)
  {
    close(to_child[0]);
    close(to_child[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_child[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, from_child[1], STDOUT_FILENO);
  // The child must not keep the parent's ends: holding the write end of its own input would keep
  // it from ever seeing end of file.
  posix_spawn_file_actions_addclose(&actions, to_child[1]);
  posix_spawn_file_actions_addclose(&actions, from_child[0]);
  const std::string script = std::string(VELMORA_TEST_SOURCE_DIR) + "/InputCommon/dsu_server.py";
  std::array<char*, 3> argv{const_cast<char*>("python3"), const_cast<char*>(script.c_str()),
                            nullptr};
  const int spawned = posix_spawnp(&m_pid, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With the parent's copy of the child's output end closed, ReadReply gets end of file if the
  // child dies, instead of blocking forever.
  close(to_child[0]);
  close(from_child[1]);
  m_in = fdopen(to_child[1], "w");
  m_out = fdopen(from_child[0], "r");
  if (spawned != 0)
  {
    // Keeps the destructor from waiting for a child that does not exist; the streams are still
    // closed there.
    m_pid = -1;
    return;
  }
  const picojson::object first = ReadReply();
  if (const auto port = first.find("port"); port != first.end() && port->second.is<double>())
    m_port = static_cast<int>(port->second.get<double>());
}

DsuServer::~DsuServer()
{
  if (m_in)
  {
    std::fputs("{\"cmd\": \"quit\"}\n", m_in);
    // Closing flushes the buffered quit command, so it has to come before waitpid.
    std::fclose(m_in);
  }
  if (m_pid > 0)
    waitpid(m_pid, nullptr, 0);
  if (m_out)
    std::fclose(m_out);
}

picojson::object DsuServer::Command(std::string json)
{
  if (!m_in)
    return {};
  // One command a line.
  std::replace(json.begin(), json.end(), '\n', ' ');
  std::fputs((json + "\n").c_str(), m_in);
  std::fflush(m_in);
  return ReadReply();
}

// An unknown name throws from at(), as does an empty reply.
int DsuServer::Stat(const std::string& name)
{
  const picojson::object stats = Command(R"({"cmd": "stats"})");
  return static_cast<int>(stats.at(name).get<double>());
}

picojson::object DsuServer::ReadReply()
{
  std::string line;
  for (int c; m_out && (c = std::fgetc(m_out)) != EOF && c != '\n';)
    line.push_back(static_cast<char>(c));
  picojson::value value;
  // parse returns an error text, empty on success. End of file before any byte leaves an empty
  // line, which fails to parse and gives an empty object.
  if (!picojson::parse(value, line).empty() || !value.is<picojson::object>())
    return {};
  return value.get<picojson::object>();
}
