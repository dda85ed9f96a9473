/* Many short native dispatches: each call goes through a function pointer that the compiler
 * cannot see through, so the generated code hands every call and every return back to the
 * runtime's dispatcher. The work per call is a few instructions. Built for the guest and for
 * the host from this one source. */
#include "diff_kernel.h"

#define CALLS 2000000

typedef u32 (*Step)(u32);

__attribute__((noinline)) static u32 StepA(u32 x)
{
  return x * 2654435761u + 1;
}

__attribute__((noinline)) static u32 StepB(u32 x)
{
  return (x ^ (x >> 7)) + 3;
}

static Step volatile s_steps[2] = {StepA, StepB};

u32 kernel_main(u32* out)
{
  u32 x = 1;
  for (u32 i = 0; i < CALLS; ++i)
    x = s_steps[i & 1](x);
  out[0] = x;
  return 1;
}
