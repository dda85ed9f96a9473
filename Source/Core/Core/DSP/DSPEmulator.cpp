#include "Core/DSP/DSPEmulator.h"

#include "Common/Logging/Log.h"
#include "Core/HW/DSPHLE/DSPHLE.h"

namespace DSP
{
std::unique_ptr<DSPEmulator> CreateDSPEmulator(Core::System& system, bool hle)
{
  if (!hle)
    WARN_LOG_FMT(DSPLLE, "The low-level DSP is not available in this build; using the HLE DSP");
  return std::make_unique<DSP::HLE::DSPHLE>(system);
}
} // namespace DSP
