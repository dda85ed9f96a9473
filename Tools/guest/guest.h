/* Shared by the freestanding guest programs of the CPU tests. */
#pragma once

/* Results area read back by the harness (4 KiB below the text). */
#define GUEST_RESULTS ((volatile unsigned int*)0x80002000)
#define GUEST_EXIT_CODE (*(volatile unsigned int*)0x80002ffc)
