/* Builds the thread records of a guest operating system the way its scheduler keeps them: an
 * active-thread list whose head is at 0x800000DC, each thread with a saved context and a stack
 * whose lowest word is the guard 0xDEADBABE. The fourth thread's guard has been overwritten. */
#include "guest.h"

typedef unsigned int u32;
typedef unsigned short u16;
typedef unsigned long long u64;

typedef struct OSThread OSThread;
struct OSThread
{
  u32 gpr[32];
  u32 cr, lr, ctr, xer;
  u64 fpr[32];
  u64 fpscr;
  u32 srr0, srr1;
  u16 mode, state_word;
  u32 gqr[8];
  u32 pad;
  u64 psf[32];
  u16 state;
  u16 attributes;
  int suspend;
  int priority;
  int base_priority;
  u32 exit_value;
  u32 queue, queue_next, queue_prev;
  u32 join_head, join_tail;
  u32 mutex;
  u32 owned_head, owned_tail;
  OSThread* next_active;
  OSThread* prev_active;
  u32* stack_start;
  u32* stack_end;
  int error;
  const char* specific[2];
};

_Static_assert(__builtin_offsetof(OSThread, state) == 712, "thread state");
_Static_assert(__builtin_offsetof(OSThread, next_active) == 764, "active link");
_Static_assert(__builtin_offsetof(OSThread, specific) == 784, "specific");
_Static_assert(sizeof(OSThread) == 792, "record size");

#define THREADS 4
#define STACK_WORDS 1024

static OSThread g_threads[THREADS];
static u32 g_stacks[THREADS][STACK_WORDS] __attribute__((aligned(32)));
static const char* const g_names[THREADS] = {"idle", "main", "audio", "broken"};

int main(void)
{
  for (u32 t = 0; t < THREADS; ++t)
  {
    OSThread* thread = &g_threads[t];
    for (u32 i = 0; i < 32; ++i)
    {
      thread->gpr[i] = (t << 16) | i;
      /* Bit patterns of doubles: the program is built without an FPU. */
      thread->fpr[i] = ((u64)(0x40000000u + t) << 32) | i;
      thread->psf[i] = ((u64)0x3FF00000u << 32) | (t << 8) | i;
    }
    thread->lr = 0x80003000u + t * 4;
    thread->srr0 = 0x80004000u + t * 4;
    thread->gqr[0] = 0x00040004u * t;
    thread->state = (u16)(t + 1);
    thread->attributes = t == 2;
    thread->suspend = t == 0 ? 1 : 0;
    thread->priority = (int)(10 + t);
    thread->base_priority = (int)(16 + t);
    thread->error = -(int)t;
    thread->stack_start = &g_stacks[t][STACK_WORDS];
    thread->stack_end = &g_stacks[t][0];
    g_stacks[t][0] = t == 3 ? 0x12345678u : 0xDEADBABEu;
    thread->specific[0] = g_names[t];
    thread->specific[1] = (const char*)0x0BAD0000u;
    thread->prev_active = t > 0 ? &g_threads[t - 1] : 0;
    thread->next_active = t + 1 < THREADS ? &g_threads[t + 1] : 0;
  }
  /* The scheduler's list head points at the thread that runs now. */
  *(OSThread* volatile*)0x800000DCu = &g_threads[1];
  GUEST_RESULTS[0] = (u32)&g_threads[0];
  GUEST_RESULTS[1] = sizeof(OSThread);
  return 0;
}
