#include "Core/Movie.h"

namespace Movie
{
MovieManager::MovieManager(Core::System& system) : m_system(system) {}

void MovieManager::Init(const BootParameters&) {}

void MovieManager::Shutdown() {}

bool MovieManager::IsUsingMemcard(int) const
{
  return false;
}
} // namespace Movie
