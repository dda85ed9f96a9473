#pragma once

#include "Common/Config/ConfigInfo.h"

namespace Config
{
// Settings of the free-look camera (file FreeLook.ini).

// Section General

extern const Info<bool> FREE_LOOK_ENABLED;

// Section Camera1

// A FreeLookControlType value; values the camera does not know select its default controller.
extern const Info<int> FL1_CONTROL_TYPE;
} // namespace Config
