/* The guest floating-point library, compiled into the module with the module's flags: the module
   links against nothing of the system, so it shares the rules by compiling the same source. Every
   module build takes the module folder's sources, this one among them. */

#include "Source/Core/GuestFloat/GuestFloat.c"
