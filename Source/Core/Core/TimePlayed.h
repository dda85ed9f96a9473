#pragma once

#include <string>

#include "Common/CommonTypes.h"
#include "Common/Formats/IniFile.h"

// The total time each game has been emulated, in "Config/TimePlayed.ini". Each use re-reads
// the file; AddTime writes it back.
class TimePlayed
{
public:
  TimePlayed();
  ~TimePlayed();

  void AddTime(const std::string& game_id, u64 milliseconds);
  // The total of the game, 0 when none is recorded or the value is damaged.
  u64 GetTimePlayed(const std::string& game_id) const;

private:
  std::string m_ini_path;
  Common::IniFile m_ini;
  Common::IniFile::Section* m_time_list;
};
