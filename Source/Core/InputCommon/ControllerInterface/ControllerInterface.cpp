#include "InputCommon/ControllerInterface/ControllerInterface.h"

ControllerInterface g_controller_interface;
