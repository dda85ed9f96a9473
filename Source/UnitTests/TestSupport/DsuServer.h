#pragma once

// The Python DSU server on loopback (InputCommon/dsu_server.py), written from the protocol:
// the DSU client's peer, driven by one JSON command per line.

#include <cstdio>
#include <string>

#include <sys/types.h>

#include <picojson.h>

class DsuServer
{
public:
  DsuServer();
  ~DsuServer();
  DsuServer(const DsuServer&) = delete;
  DsuServer& operator=(const DsuServer&) = delete;

  // The UDP port it serves on 127.0.0.1; 0 when it did not start.
  int Port() const { return m_port; }

  // Sends one command and returns the server's reply.
  picojson::object Command(std::string json);
  int Stat(const std::string& name);

private:
  picojson::object ReadReply();

  pid_t m_pid = -1;
  FILE* m_in = nullptr;
  FILE* m_out = nullptr;
  int m_port = 0;
};
