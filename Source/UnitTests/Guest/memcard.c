/* Drives the memory card in slot A (EXI channel 0, device 0) through the channel's registers as
 * a game's card library would, and records the card's answers in GUEST_RESULTS:
 *   [0]  1 once every step below has run
 *   [1]  replies to identify (0x00), positions 1-4; [2] position 5 in bits 31-24
 *   [3]  status (0x83) after reset, in bits 31-24
 *   [4]  card ID (0x85), positions 1-4
 *   [5]  channel status once the erase has raised the card's interrupt; [6] polls until then
 *   [7]  card status after the erase, in bits 31-24
 *   [8]  channel status after clear-status (0x89)
 *   [9]  read from 0x3FE: positions 9-12, which wrap inside the 512-byte page
 *   [10] sum of the 512 bytes a DMA read from 0x400 brought; [11] polls until its completion */
#include "guest.h"
#include "exi_channel0.h"

#define SELECT_CARD ((1u << 7) | (4u << 4))
#define EXI_INT 0x2u

static unsigned char s_buffer[512] __attribute__((aligned(32)));

static void select_card(void)
{
  EXI0_STATUS = SELECT_CARD;
}

static void deselect(void)
{
  EXI0_STATUS = 0;
}

int main(void)
{
  unsigned int i, polls, sum;
  for (i = 0; i < 16; ++i)
    GUEST_RESULTS[i] = 0;

  select_card();
  write_bytes(0x00000000, 1);
  GUEST_RESULTS[1] = read_bytes(4);
  GUEST_RESULTS[2] = read_bytes(1);
  deselect();

  select_card();
  write_bytes(0x83000000, 1);
  GUEST_RESULTS[3] = read_bytes(1);
  deselect();

  select_card();
  write_bytes(0x85000000, 1);
  GUEST_RESULTS[4] = read_bytes(4);
  deselect();

  /* Interrupt switch on, then erase the sector at 0x2000. */
  select_card();
  write_bytes(0x81010000, 2);
  deselect();
  select_card();
  write_bytes(0xF1001000, 3);
  deselect();
  for (polls = 0; !(EXI0_STATUS & EXI_INT) && polls < 1000000; ++polls)
    ;
  GUEST_RESULTS[5] = EXI0_STATUS;
  GUEST_RESULTS[6] = polls;
  select_card();
  write_bytes(0x83000000, 1);
  GUEST_RESULTS[7] = read_bytes(1);
  deselect();
  /* Clear-status lowers the card's line; then the channel's bit can be acknowledged. */
  select_card();
  write_bytes(0x89000000, 1);
  deselect();
  EXI0_STATUS = EXI_INT;
  GUEST_RESULTS[8] = EXI0_STATUS;

  select_card();
  write_bytes(0x52000103, 4);
  write_bytes(0x7E000000, 1);
  read_bytes(4);
  GUEST_RESULTS[9] = read_bytes(4);
  deselect();

  select_card();
  write_bytes(0x52000200, 4);
  write_bytes(0x00000000, 1);
  for (i = 0; i < 512; ++i)
    s_buffer[i] = 0;
  __asm__ volatile("dcbf 0,%0" : : "r"(s_buffer));
  EXI0_MAR = (unsigned int)s_buffer & 0x1FFFFFFF;
  EXI0_LENGTH = sizeof(s_buffer);
  EXI0_CONTROL = 0x3; /* DMA read, start */
  for (polls = 0; !(EXI0_STATUS & TC_INT) && polls < 10000000; ++polls)
    ;
  deselect();
  sum = 0;
  for (i = 0; i < 512; i += 32)
    __asm__ volatile("dcbi 0,%0" : : "r"(s_buffer + i));
  for (i = 0; i < 512; ++i)
    sum += s_buffer[i];
  GUEST_RESULTS[10] = sum;
  GUEST_RESULTS[11] = polls;
  GUEST_RESULTS[0] = 1;
  for (;;)
    __asm__ volatile("nop");
  return 0;
}
