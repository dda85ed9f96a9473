#pragma once

// The log capture is shared by every suite.
#include "Common/LogCapture.h"
