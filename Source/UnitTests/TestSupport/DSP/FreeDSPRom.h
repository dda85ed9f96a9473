#pragma once

#include <string>
#include <vector>

#include "Common/CommonTypes.h"

// The project's own DSP ROM set as the files in Data/Sys/GC hold it: the boot ROM assembled from
// its source there, padded with HALT, and the resampling coefficients (four tables of 128 phases
// of a four-tap cubic interpolator), both as big-endian words. Empty on an error, which is put
// in error.
std::vector<u8> BuildFreeDSPRom(std::string& error);
std::vector<u8> BuildFreeDSPCoef();

// The shipped folder, Data/Sys/GC of the source tree, with its trailing slash.
std::string ShippedDSPRomFolder();
