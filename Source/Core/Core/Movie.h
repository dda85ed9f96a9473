#pragma once

#include "Common/CommonTypes.h"

struct BootParameters;

namespace Core
{
class System;
}

namespace Movie
{
// Input recording and playback. Nothing records or plays yet: every query answers for a run
// without a movie.
class MovieManager
{
public:
  explicit MovieManager(Core::System& system);
  MovieManager(const MovieManager&) = delete;
  MovieManager& operator=(const MovieManager&) = delete;

  // Called by the emulation thread at start-up and teardown.
  void Init(const BootParameters& boot);
  void Shutdown();

  bool IsRecordingInput() const { return false; }
  bool IsPlayingInput() const { return false; }
  bool IsMovieActive() const { return IsRecordingInput() || IsPlayingInput(); }
  // Whether the movie being played saved the console settings of its recording.
  bool IsConfigSaved() const { return false; }
  // Whether the movie uses a memory card in slot 0 (A) or 1 (B), and starts from a clear save.
  bool IsUsingMemcard(int slot) const;
  bool IsStartingFromClearSave() const { return false; }

private:
  Core::System& m_system;
};
} // namespace Movie
