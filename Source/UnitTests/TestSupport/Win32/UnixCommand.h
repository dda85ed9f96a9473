#pragma once

#include <string>

// The Linux programs that the Windows suites use as peers under wine (parec, sox, xdotool):
// a shell command line started through wine's process creation, which runs Unix programs, and
// a scratch folder both sides name. Commands take no double quotes.
class UnixCommand
{
public:
  // Starts "/bin/sh -c command"; false when it could not be started.
  explicit UnixCommand(const std::string& command);
  ~UnixCommand();
  UnixCommand(const UnixCommand&) = delete;
  UnixCommand& operator=(const UnixCommand&) = delete;

  bool Started() const { return m_started; }
  // Waits for the command's end; false when it still runs after that many milliseconds.
  bool Wait(unsigned int milliseconds);

private:
  // Wine's handle of a Unix process cannot be waited for: the command leaves a file behind
  // when it ends.
  std::string m_marker;
  bool m_started = false;
};

// Runs the command to its end (at most the given time); its standard output, read back from a
// file of the scratch folder. Wine gives no exit status of a Unix program, so a command reports
// through what it prints.
std::string RunUnixCommand(const std::string& command, unsigned int milliseconds = 20000);

// A folder under /tmp, named the same from both sides (Z: is wine's drive of the Unix root),
// removed with the object.
class UnixScratchFolder
{
public:
  UnixScratchFolder();
  ~UnixScratchFolder();
  UnixScratchFolder(const UnixScratchFolder&) = delete;
  UnixScratchFolder& operator=(const UnixScratchFolder&) = delete;

  bool Exists(const std::string& name) const;

  // The Unix path of a file in the folder, and the same file's Windows path.
  std::string Unix(const std::string& name) const { return m_unix + "/" + name; }
  std::string Windows(const std::string& name) const { return "Z:" + Unix(name); }
  std::string ReadFile(const std::string& name) const;

private:
  std::string m_unix;
};
