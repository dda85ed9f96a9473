/* Boots a DSP program through the free DSP boot ROM, as a game's start-up does, through the DSP
 * interface's registers only: reset with halt cleared, the ROM's greeting, one mail the ROM
 * echoes, the boot parameters, then a mail exchange with the booted program, which copies its
 * answer into main memory and raises the DSP interrupt. The test places the DSP program at
 * physical PROGRAM and its length in bytes at PROGRAM_LENGTH.
 * GUEST_RESULTS:
 *   [0] 1 once done        [1] the ROM's greeting      [2] the ROM's echo of 0x00001234
 *   [3] the program's mail [4] its answer to 41        [5] 1 once the DSP interrupt came
 *   [6] the answer's copy in main memory */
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
#define PROGRAM 0x00300000u
#define PROGRAM_LENGTH (*(volatile unsigned int*)0x802FFFFCu)
#define ANSWER_COPY (*(volatile unsigned short*)0x80302000u)

/* The DSP takes a mail when it gets to it: the next waits until it has. */
static void send(unsigned int mail)
{
  while ((MAIL_TO_DSP_HI & 0x8000u) != 0)
  {
  }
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
  DSP_CONTROL = CONTROL_INIT | CONTROL_RESET;
  GUEST_RESULTS[1] = receive();
  send(0x00001234u);
  GUEST_RESULTS[2] = receive();

  send(0x80F3A001u);
  send(PROGRAM);
  send(0x80F3A002u);
  send(PROGRAM_LENGTH);
  send(0x80F3C002u);
  send(0);
  send(0x80F3B002u);
  send(0);
  send(0x80F3D001u);
  send(0x0000u);

  GUEST_RESULTS[3] = receive();
  send(41);
  GUEST_RESULTS[4] = receive();
  while ((DSP_CONTROL & CONTROL_DSP_INT) == 0)
  {
  }
  GUEST_RESULTS[5] = 1;
  DSP_CONTROL = CONTROL_INIT | CONTROL_DSP_INT;
  GUEST_RESULTS[6] = ANSWER_COPY;
  GUEST_RESULTS[0] = 1;
  return 0;
}
