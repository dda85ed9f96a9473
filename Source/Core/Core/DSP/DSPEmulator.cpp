/*
 * Creates the high-level or low-level DSP behind one common interface; the caller owns the result.
 */
#include "Core/DSP/DSPEmulator.h"

#include "Core/HW/DSPHLE/DSPHLE.h"
#include "Core/HW/DSPLLE/DSPLLE.h"

namespace DSP
{
std::unique_ptr<DSPEmulator> CreateDSPEmulator(Core::System& system, bool hle)
{
  if (hle)
    return std::make_unique<HLE::DSPHLE>(system);
  return std::make_unique<LLE::DSPLLE>(system);
}
} // namespace DSP
