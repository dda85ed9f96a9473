/* Drives the HLE DSP as a game's start-up does, through the DSP interface's registers only:
 * reset with halt cleared, the boot ROM's greeting, an upload of code whose rotate-xor hash is an
 * AX hash (the last nine bytes chosen to give it), AX's greeting, then one command list.
 * GUEST_RESULTS:
 *   [0] 1 once done   [1] control before the reset   [2] the boot ROM's mail
 *   [3] the hash of the uploaded code                 [4] AX's first mail
 *   [5] the mail answering the command list           [6] time-base ticks from the list's
 *       address mail to the DSP interrupt             [7] whether AX's greeting interrupted */
#include "guest.h"

#define REG16(a) (*(volatile unsigned short*)(a))
#define MAIL_TO_DSP_HI REG16(0xCC005000)
#define MAIL_TO_DSP_LO REG16(0xCC005002)
#define MAIL_FROM_DSP_HI REG16(0xCC005004)
#define MAIL_FROM_DSP_LO REG16(0xCC005006)
#define DSP_CONTROL REG16(0xCC00500A)

#define CONTROL_RESET 0x0001u
#define CONTROL_DSP_INT 0x0080u
#define CONTROL_INIT 0x0800u
#define AX_HASH 0x3DAF59B9u
#define CODE_LENGTH 256u

static unsigned char code[CODE_LENGTH] __attribute__((aligned(32)));
static unsigned short list[16] __attribute__((aligned(32))) = {2, 0, 0, 3, 15};

static unsigned int physical(const void* p)
{
  return (unsigned int)p & 0x3FFFFFFFu;
}

static unsigned int time_base(void)
{
  unsigned int t;
  __asm__ volatile("mftb %0" : "=r"(t));
  return t;
}

static unsigned int rotl(unsigned int x, unsigned int n)
{
  return n == 0 ? x : (x << n) | (x >> (32 - n));
}

static unsigned int hash(const unsigned char* data, unsigned int length)
{
  unsigned int h = 0;
  for (unsigned int i = 0; i < length; ++i)
    h = rotl(h ^ data[i], 3);
  return h;
}

static void send(unsigned int mail)
{
  MAIL_TO_DSP_HI = (unsigned short)(mail >> 16);
  MAIL_TO_DSP_LO = (unsigned short)mail;
}

static unsigned int receive(void)
{
  unsigned int high;
  while (((high = MAIL_FROM_DSP_HI) & 0x8000u) == 0)
  {
  }
  return (high << 16) | MAIL_FROM_DSP_LO;
}

int main(void)
{
  GUEST_RESULTS[1] = DSP_CONTROL;
  DSP_CONTROL = CONTROL_INIT | CONTROL_RESET;
  GUEST_RESULTS[2] = receive();

  for (unsigned int i = 0; i < CODE_LENGTH - 9; ++i)
    code[i] = (unsigned char)(i * 5 + 1);
  const unsigned int need = AX_HASH ^ rotl(hash(code, CODE_LENGTH - 9), 27);
  unsigned char* tail = code + CODE_LENGTH - 9;
  tail[0] = (unsigned char)rotl(need, 5);
  for (unsigned int k = 1; k <= 8; ++k)
    tail[9 - k] = (unsigned char)((need >> (3 * k)) & 7);
  GUEST_RESULTS[3] = hash(code, CODE_LENGTH);

  send(0x80F3A001u);
  send(physical(code));
  send(0x80F3A002u);
  send(CODE_LENGTH);
  send(0x80F3C002u);
  send(0);
  send(0x80F3B002u);
  send(0);
  send(0x80F3D001u);
  send(0x0010u);
  GUEST_RESULTS[4] = receive();
  while ((DSP_CONTROL & CONTROL_DSP_INT) == 0)
  {
  }
  GUEST_RESULTS[7] = 1;
  DSP_CONTROL = CONTROL_INIT | CONTROL_DSP_INT;

  send(0xBABE0005u);
  send(physical(list));
  const unsigned int sent = time_base();
  while ((DSP_CONTROL & CONTROL_DSP_INT) == 0)
  {
  }
  GUEST_RESULTS[6] = time_base() - sent;
  DSP_CONTROL = CONTROL_INIT | CONTROL_DSP_INT;
  GUEST_RESULTS[5] = receive();
  GUEST_RESULTS[0] = 1;
  return 0;
}
