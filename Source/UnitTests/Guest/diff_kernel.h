/* Kernels run twice: freestanding in the interpreter and as a Linux program under qemu-ppc.
 * kernel_main writes result words to out and returns how many it wrote. */
#pragma once

typedef unsigned int u32;

/* A program with few results may define a smaller buffer (and so a smaller zeroed BSS). */
#ifndef DIFF_MAX_RESULTS
#define DIFF_MAX_RESULTS (1u << 18)
#endif

u32 kernel_main(u32* out);
